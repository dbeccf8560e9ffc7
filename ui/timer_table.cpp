/*
 * Keeps periodic timers by id in one map under a mutex, moved forward by a ManualClock. arm stores
 * each timer's period, deadline and sequence number. advanceMs repeatedly fires the earliest due
 * timer, moves it to its next period, and calls the handler outside the lock.
 */
#include "ui/timer_table.h"

#include <algorithm>
#include <limits>

namespace qor::ui {

ManualTimerTable::ManualTimerTable(ManualClock& clock) : clock_(clock) {}

void ManualTimerTable::setHandler(Handler handler) {
  std::lock_guard lock(timersMutex_);
  handler_ = std::move(handler);
}

void ManualTimerTable::arm(int id, uint64_t periodMs) {
  std::lock_guard lock(timersMutex_);
  // A zero period would fire without end at one instant.
  periodMs = std::max(periodMs, kMinimumTimerPeriodMs);
  // Re-arming overwrites the entry and gives it a fresh sequence number. Example: at tick 1000, a
  // period of 5 is raised to 10, so the deadline is 1010.
  timers_[id] = Entry{periodMs, clock_.tickMs() + periodMs, ++sequence_};
}

void ManualTimerTable::kill(int id) {
  std::lock_guard lock(timersMutex_);
  timers_.erase(id);
}

bool ManualTimerTable::armed(int id) {
  std::lock_guard lock(timersMutex_);
  return timers_.count(id) != 0;
}

uint64_t ManualTimerTable::periodOf(int id) {
  std::lock_guard lock(timersMutex_);
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.periodMs;
}

uint64_t ManualTimerTable::msUntilNext() {
  std::lock_guard lock(timersMutex_);
  uint64_t now = clock_.tickMs();
  uint64_t best = std::numeric_limits<uint64_t>::max();
  // An overdue timer counts as 0.
  for (auto& [id, e] : timers_) best = std::min(best, e.deadline > now ? e.deadline - now : 0);
  return best;
}

void ManualTimerTable::advanceMs(uint64_t ms) {
  const uint64_t target = clock_.tickMs() + ms;
  for (;;) {
    int dueId = 0;
    Handler handler;
    {
      std::lock_guard lock(timersMutex_);
      const Entry* best = nullptr;
      for (auto& [id, e] : timers_) {
        if (e.deadline > target) continue;
        if (!best || e.deadline < best->deadline || (e.deadline == best->deadline && e.order < best->order)) {
          best = &e;
          dueId = id;
        }
      }
      if (!best) break;
      uint64_t now = clock_.tickMs();
      // The clock never moves back: an overdue timer fires at the current tick.
      if (best->deadline > now) clock_.advanceMs(best->deadline - now);
      // The next period counts from this firing, as a message-driven timer does.
      Entry& e = timers_[dueId];
      e.deadline = clock_.tickMs() + e.periodMs;
      e.order = ++sequence_;
      handler = handler_;
    }
    // Without the lock, the handler may arm or kill timers. Example: a 10 ms timer and
    // advanceMs(25) from tick 0 fire at 10 and 20, then stop at 25.
    if (handler) handler(dueId);
  }
  uint64_t now = clock_.tickMs();
  if (target > now) clock_.advanceMs(target - now);
}

}  // namespace qor::ui
