#pragma once
// The supervision of the print work: per-thread wait starts and learned wait lengths, the pause while a
// job runs, and the rules of the main window's timers 202 (per-thread waits), 203 (network and the
// current engine's wait) and 200 (lost work state). A restart it decides on goes to the host's restart
// routine. The timers run on the main window's thread; the wait data is written by the workers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/log_sink.h"
#include "platform/net_probe.h"
#include "printtool/startup/timer_ids.h"
#include "printtool/work/tray_icons.h"
#include "printtool/work/work_state.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::print {

struct SupervisionSettings {
  bool watchdocSleep = false;    // WATCHDOC_SLEEP
  int waitTimeoutDefault = 180;  // WAIT_TIMEOUT_DEFAULT, seconds
  int waitTimeoutExtend = 20;    // WAIT_TIMEOUT_EXTEND, seconds
  int waitTimeoutDisable = 0;    // WAITTIMEOUT_DISABLE
  int waitPrint = 200;           // WAIT_PRINT, seconds
  long watchdogOverflowMs = 0;   // WATCHDOG_OVERFLOW in milliseconds
  int lookNetStatus = 0;         // LOOK_NET_STATUS
  std::string windowTitle = "墨舟工具";
};

class WaitSupervision {
 public:
  struct Hooks {
    std::function<void()> restart;           // the restart routine
    std::function<std::string()> loginHost;  // host of the current login
    std::function<void(const std::string&)> setLoginHost;
    std::function<std::string()> zqUrl;
    std::function<void()> refreshServingTooltip;
  };

  WaitSupervision(PrintWorkState& state, ui::TimerTable& timers, ui::Ui& ui, LogSink& log, NetProbe& probe,
                  Hooks hooks);

  void configure(const SupervisionSettings& settings);
  SupervisionSettings settings() const;

  // Called by the wait cycle.
  void setWaitStart(uint32_t threadId);
  void learnWait(uint32_t threadId);
  void pause(bool paused);
  // StopThread: both tables cleared, timers 200 and 202 stopped.
  void clear();
  // Arms 200 after a login or switch when WATCHDOG_OVERFLOW > 0 (the counter starts again).
  void armWorkState();

  // Timer dispatch; false when the id is not one of the supervision's.
  bool onTimer(int id);
  void onThreadWaitTimer();  // 202
  void onNetworkTimer();     // 203
  void onWorkStateTimer();   // 200

  // For the tests and the tooltip.
  bool paused() const { return paused_; }
  bool networkUp() const { return networkUp_; }
  bool hasWaitStart(uint32_t threadId) const;
  int64_t learnedWait(uint32_t threadId) const;  // -1 when none
  bool firstCheckPending() const { return firstCheck_; }

 private:
  int64_t now() const;
  // The wait-time half of timer 203; false when it restarted the tool or stopped the timer.
  bool watchCurrentWait();

  PrintWorkState& state_;
  ui::TimerTable& timers_;
  ui::Ui& ui_;
  LogSink& log_;
  NetProbe& probe_;
  Hooks hooks_;
  mutable std::mutex settingsMutex_;
  SupervisionSettings settings_;

  mutable std::mutex waitTablesMutex_;
  std::map<uint32_t, int64_t> waitStart_;
  std::map<uint32_t, int64_t> learned_;

  std::atomic<bool> paused_{false};
  std::atomic<bool> firstCheck_{true};
  std::atomic<bool> networkUp_{true};
  bool watchFormatError_ = false;  // timer thread only
};

}  // namespace qor::print
