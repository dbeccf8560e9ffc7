/*
 * Counts 100 ms supervision ticks and decides when the tool restarts itself. It restarts when the
 * configured interval is reached, when the signed count reaches the limit while no signing runs,
 * or when a WaitSign call lasts too long. A restart calls the window's restartSelf; if that fails,
 * the tick count, the countdown, the signed count and the WaitSign start all begin again.
 */
#include "signtool/window/supervision.h"

#include "signtool/format.h"
#include "signtool/startup/texts.h"

namespace qor::sign {

RestartSupervision::RestartSupervision(LogSink& log, Clock& clock, std::function<bool()> restartSelf)
    : log_(log), clock_(clock), restartSelf_(std::move(restartSelf)) {}

void RestartSupervision::configure(const SupervisionSettings& settings) {
  settings_ = settings;
}

void RestartSupervision::resetCounters() {
  signed_.store(0);
}

void RestartSupervision::waitSignStarted() {
  // 0 stands for "no call": a clock that starts at 0 still records a call.
  const uint64_t now = clock_.tickMs();
  waitSignStartMs_.store(now == 0 ? 1 : now);
}

// After each log line the countdown is set to 1000, so one line follows every 1001 ticks (about
// 100 s). The remaining time in ticks decides the unit: 7200 logs 12 minutes, 500 logs 50 seconds.
void RestartSupervision::announce() {
  if (countdown_ > 0) {
    --countdown_;
    return;
  }
  countdown_ = 1000;
  const int64_t remaining = settings_.intervalTicks - ticks_;
  if (remaining / 10 > 60)
    log_.log(format(text::kRestartInMinutes, static_cast<int>(remaining / 600)), false);
  else
    log_.log(format(text::kRestartInSeconds, static_cast<int>(remaining / 10)), false);
}

bool RestartSupervision::restart() {
  log_.log(format(text::kAutoRestart, settings_.title.c_str()), false);
  if (restartSelf_ && restartSelf_()) return true;
  ticks_ = 0;
  countdown_ = 1000;
  signed_.store(0);
  waitSignStartMs_.store(0);
  return false;
}

bool RestartSupervision::tick() {
  if (!settings_.on) return false;
  announce();
  ++ticks_;
  if (ticks_ >= settings_.intervalTicks) return restart();
  if (!signing_.load() && settings_.rebootCount > 0 && signed_.load() >= settings_.rebootCount) {
    log_.log(format(text::kCountLimitReached, settings_.rebootCount), false);
    return restart();
  }
  const uint64_t start = waitSignStartMs_.load();
  if (settings_.waitSignTimeout && start != 0) {
    const uint64_t now = clock_.tickMs();
    // A clock reading at or before the start counts as 0 seconds elapsed.
    const int64_t elapsed = now > start ? static_cast<int64_t>((now - start) / 1000) : 0;
    if (elapsed >= settings_.waitSignSeconds) {
      log_.log(format(text::kWaitSignTimeout, static_cast<int>(elapsed)), false);
      return restart();
    }
  }
  return false;
}

void RestartSupervision::forceRestart() {
  // Takes effect at the next tick, and only while supervision is on.
  ticks_ = settings_.intervalTicks;
}

}  // namespace qor::sign
