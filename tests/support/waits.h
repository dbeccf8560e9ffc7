#pragma once
// Waiting in tests. A test's ManualClock does not move by itself, so these wait in real time, read
// through a RealClock of their own rather than the process-wide clock the test may have replaced.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"

namespace qor::test {

// Polls the condition every stepMs until it holds or limitMs have passed; a last look at the end.
template <class F>
bool waitUntil(F condition, uint64_t limitMs = 30000, uint64_t stepMs = 5) {
  RealClock real;
  const uint64_t end = real.tickMs() + limitMs;
  while (real.tickMs() < end) {
    if (condition()) return true;
    real.sleepMs(stepMs);
  }
  return condition();
}

// The wait of a test that runs real programs: a generous limit, a look every 50 ms.
template <class F>
bool eventually(F condition, uint64_t limitMs = 60000) {
  return waitUntil(condition, limitMs, 50);
}

// Ends a process: asked first (SIGTERM), killed when it has not ended within limitMs; waits for it
// (and reaps it when it is a child of the test).
inline void endProcess(long pid, uint64_t limitMs = 20000) {
  if (pid <= 0 || processHasEnded(pid)) return;
  terminateProcess(pid, true);
  if (!waitUntil([&] { return processHasEnded(pid); }, limitMs, 20)) terminateProcess(pid, false);
  waitUntil([&] { return processHasEnded(pid); }, limitMs, 20);
}

// Runs action (typically a shutdown) on a thread of its own while moving the manual clock on by
// stepMs at a time: workers holding on the clock see their waits end and can finish.
inline void runWhileMovingClock(ManualClock& clock, const std::function<void()>& action, uint64_t stepMs = 1000) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    action();
    done = true;
  });
  RealClock real;
  while (!done) {
    clock.advanceMs(stepMs);
    real.sleepMs(1);
  }
  worker.join();
}

}  // namespace qor::test
