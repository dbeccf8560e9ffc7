// The main window's power and session events.
#include "common/xml_util.h"
#include "platform/session_events.h"
#include "printtool/format.h"
#include "printtool/window/main_window.h"
#include "printtool/window/session_texts.h"

namespace qor::print {
namespace {
constexpr uint64_t kWakeRestartDelayMs = 5000;
}  // namespace

void PrintToolWindow::onPowerEvent(int event) {
  switch (event) {
    case power_event::kResumeAutomatic:
      log_.log(text::kPowerResume);
      // Only the first wake-up restarts: the restarted copy counts its own.
      if (settings_.autoRebootOnWakeup && wakeCount_ == 0) timers_.arm(timer::kRestartAfterWake, kWakeRestartDelayMs);
      ++wakeCount_;
      break;
    case power_event::kSuspend:
      log_.log(text::kPowerSuspend);
      break;
    default:
      log_.log(format(text::kPowerOther, event));
      break;
  }
}

void PrintToolWindow::onSessionChange(int change) {
  constexpr int count = static_cast<int>(std::size(text::kSessionChanges));
  if (change < 1 || change > count) return;
  log_.log(format(text::kSessionChanges[change - 1], timeStamp(stamp::kDateTime).c_str()));
}

}  // namespace qor::print
