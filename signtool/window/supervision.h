#pragma once
// Restart supervision of the signing tool (timer 101): the periodic restart with its announcements,
// the signing-count limit and the WaitSign time-out, plus the forced restart (timer 107). The signing
// loops and the card login report to it through the hooks below; it restarts the tool through the
// routine it is given. Only the window thread calls tick() and forceRestart(); the hooks may be called
// from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/log_sink.h"
#include "platform/clock.h"

namespace qor::sign {

struct SupervisionSettings {
  bool on = false;                // AUTO_REBOOT is exactly "YES"
  int64_t intervalTicks = 36000;  // 100-ms ticks
  int rebootCount = 0;            // REBOOT_COUNT: > 0 restarts after that many signed documents
  bool waitSignTimeout = false;   // REBOOT_OUT_WAITTIME is 1
  int waitSignSeconds = 200;      // WAIT_SIGN
  std::string title;              // the window title, for "自動重啟:%s服務。"
};

class RestartSupervision {
 public:
  // restartSelf: RestartSelf of the main window; false when the new copy could not be started.
  RestartSupervision(LogSink& log, Clock& clock, std::function<bool()> restartSelf);

  void configure(const SupervisionSettings& settings);
  const SupervisionSettings& settings() const { return settings_; }

  // One tick of timer 101 (every 100 ms). True when it restarted the tool. A restart that failed starts
  // the counts over, so the next try comes after a whole interval rather than at every tick.
  bool tick();
  // Timer 107: the restart counter jumps to the interval, so the next tick restarts (when supervision is on).
  void forceRestart();

  // --- hooks of the signing loops (Part of the signing work) ---
  // One document signed.
  void documentSigned() { signed_.fetch_add(1); }
  // Around one signing: no count-limit restart happens in the middle of it.
  void signingStarted() { signing_.store(true); }
  void signingEnded() { signing_.store(false); }
  // A WaitSign call began / returned; the time-out measures the call that is running.
  void waitSignStarted();
  void waitSignEnded() { waitSignStartMs_.store(0); }

  // Reset at window initialisation.
  void resetCounters();
  int64_t restartTicks() const { return ticks_; }
  int documentsSigned() const { return signed_.load(); }

 private:
  void announce();
  bool restart();

  LogSink& log_;
  Clock& clock_;
  std::function<bool()> restartSelf_;
  SupervisionSettings settings_;
  int64_t ticks_ = 0;
  int countdown_ = 1000;
  std::atomic<int> signed_{0};
  std::atomic<bool> signing_{false};
  std::atomic<uint64_t> waitSignStartMs_{0};  // 0 = no call running
};

}  // namespace qor::sign
