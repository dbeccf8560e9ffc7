/*
 * Provides the suite's time sources. RealClock reads the system and steady clocks and really
 * sleeps. ManualClock keeps a millisecond counter and a start epoch under one mutex: sleepers wait
 * on a condition variable until advanceMs moves the counter past their deadline, and tests can
 * wait for sleepers to appear. clock() returns the process-wide instance through an atomic pointer
 * that setClock replaces.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace qor {

LocalTime LocalTime::fromEpoch(std::time_t seconds, int millisecond) {
  std::tm tm{};
  // localtime_r applies the process time zone; the struct's fields are then shifted to a full year
  // and a 1-based month.
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millisecond;
  t.dayOfWeek = tm.tm_wday;
  t.dayOfYear = tm.tm_yday;
  return t;
}

std::time_t RealClock::epochSeconds() { return std::time(nullptr); }

LocalTime RealClock::localTime() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The millisecond count is split into seconds and a remainder; for example, 1500 ms gives 1 s
  // and 500 ms.
  return LocalTime::fromEpoch(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

uint64_t RealClock::tickMs() {
  // steady_clock is used because it never goes back when the system time is changed.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RealClock::sleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ManualClock::ManualClock(std::time_t startEpoch) : startEpoch_(startEpoch) {}

std::time_t ManualClock::epochSeconds() {
  std::lock_guard lock(timeMutex_);
  // For example, with nowMs_ at 2500 this returns startEpoch_ + 2.
  return startEpoch_ + static_cast<std::time_t>(nowMs_ / 1000);
}

LocalTime ManualClock::localTime() {
  std::lock_guard lock(timeMutex_);
  return LocalTime::fromEpoch(startEpoch_ + static_cast<std::time_t>(nowMs_ / 1000), static_cast<int>(nowMs_ % 1000));
}

uint64_t ManualClock::tickMs() {
  std::lock_guard lock(timeMutex_);
  return nowMs_ + 1000000;  // a tick count well away from zero, as on a running machine
}

void ManualClock::sleepMs(uint64_t ms) {
  std::unique_lock lock(timeMutex_);
  // In auto-advance mode the sleep moves time itself and returns without blocking.
  if (autoAdvance_) {
    nowMs_ += ms;
    moved_.notify_all();
    return;
  }
  const uint64_t deadline = nowMs_ + ms;
  ++sleepers_;
  // The notify wakes any waitForSleepers call, which is watching sleepers_.
  moved_.notify_all();
  // The sleeper wakes only once advanceMs or a later auto-advancing sleep reaches its deadline.
  moved_.wait(lock, [&] { return nowMs_ >= deadline; });
  --sleepers_;
}

void ManualClock::advanceMs(uint64_t ms) {
  std::lock_guard lock(timeMutex_);
  nowMs_ += ms;
  moved_.notify_all();
}

void ManualClock::setEpoch(std::time_t epoch) {
  std::lock_guard lock(timeMutex_);
  // The counter is kept and the start is shifted instead; for example, with nowMs_ 5000,
  // startEpoch_ becomes epoch - 5, so epochSeconds() returns epoch.
  startEpoch_ = epoch - static_cast<std::time_t>(nowMs_ / 1000);
  moved_.notify_all();
}

int ManualClock::sleepers() {
  std::lock_guard lock(timeMutex_);
  return sleepers_;
}

bool ManualClock::waitForSleepers(int n, int realTimeoutMs) {
  std::unique_lock lock(timeMutex_);
  // Returns false when the real-time timeout passes first.
  return moved_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return sleepers_ >= n; });
}

void ManualClock::setAutoAdvance(bool on) {
  std::lock_guard lock(timeMutex_);
  // Threads already asleep keep waiting; only later calls to sleepMs auto-advance.
  autoAdvance_ = on;
}

namespace {
RealClock realClock;
// Acquire and release ordering make a clock installed on one thread fully visible to readers on
// other threads.
std::atomic<Clock*> currentClock{&realClock};
}  // namespace

Clock& clock() { return *currentClock.load(std::memory_order_acquire); }
// A null argument restores the real clock.
void setClock(Clock* c) { currentClock.store(c ? c : &realClock, std::memory_order_release); }

}  // namespace qor
