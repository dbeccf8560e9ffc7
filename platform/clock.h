#pragma once
// The one source of time for the suite: every timer, sleep and time read goes through a Clock,
// so tests can run long holds and day changes on a ManualClock in milliseconds.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace qor {

// Broken-down local time, as the tools format it (month 1-12, day of week 0 = Sunday).
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 4, dayOfYear = 0;
  static LocalTime fromEpoch(std::time_t seconds, int millisecond = 0);
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970 (UTC epoch) and the same instant as local time.
  virtual std::time_t epochSeconds() = 0;
  virtual LocalTime localTime() = 0;
  // Milliseconds since an arbitrary start; never goes back, never wraps.
  virtual uint64_t tickMs() = 0;
  virtual void sleepMs(uint64_t ms) = 0;
};

class RealClock final : public Clock {
 public:
  std::time_t epochSeconds() override;
  LocalTime localTime() override;
  uint64_t tickMs() override;
  void sleepMs(uint64_t ms) override;
};

// Time stands still until advanced; sleepers wake as soon as the clock has moved past their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::time_t startEpoch = 1744243200 /* 2025-04-10 00:00 UTC */);
  std::time_t epochSeconds() override;
  LocalTime localTime() override;
  uint64_t tickMs() override;
  void sleepMs(uint64_t ms) override;

  void advanceMs(uint64_t ms);
  void setEpoch(std::time_t epoch);
  // Number of threads currently inside sleepMs (lets a test wait until a worker is holding).
  int sleepers();
  // Blocks the calling (test) thread until at least n threads are asleep, or the real timeout passes.
  bool waitForSleepers(int n, int realTimeoutMs = 5000);
  // When set, every sleepMs advances the clock itself instead of waiting (single-threaded tests).
  void setAutoAdvance(bool on);

 private:
  std::mutex timeMutex_;
  std::condition_variable moved_;
  uint64_t nowMs_ = 0;
  std::time_t startEpoch_;
  int sleepers_ = 0;
  bool autoAdvance_ = false;
};

// The process-wide clock; RealClock unless a test installs another one.
Clock& clock();
void setClock(Clock* clock);  // nullptr restores the real clock

}  // namespace qor
