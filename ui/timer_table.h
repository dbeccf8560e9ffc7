#pragma once
// The main window's timer table: timers armed by id with a period, killed by id, all dispatched to
// one handler that switches on the id. Re-arming an armed id restarts it with the new period.
// A timer keeps firing every period until it is killed; handlers that want one shot kill their own
// timer first. arm/kill may be called from any thread; the handler runs on the table's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock.h"

namespace qor::ui {

// Periods shorter than this are raised to it, as the window system does.
inline constexpr uint64_t kMinimumTimerPeriodMs = 10;

class TimerTable {
 public:
  using Handler = std::function<void(int id)>;
  virtual ~TimerTable() = default;
  virtual void setHandler(Handler handler) = 0;
  virtual void arm(int id, uint64_t periodMs) = 0;
  virtual void kill(int id) = 0;
  virtual bool armed(int id) = 0;
};

// The same table driven by a ManualClock: advancing it fires the due timers on the caller's thread,
// in the order of their deadlines (timers due at the same moment in the order they were armed).
class ManualTimerTable final : public TimerTable {
 public:
  explicit ManualTimerTable(ManualClock& clock);
  void setHandler(Handler handler) override;
  void arm(int id, uint64_t periodMs) override;
  void kill(int id) override;
  bool armed(int id) override;

  // Moves the clock forward by ms, stopping at every deadline on the way to fire it.
  void advanceMs(uint64_t ms);
  // Milliseconds until the next timer is due, or nullopt-like UINT64_MAX when none is armed.
  uint64_t msUntilNext();
  // Period of an armed timer (0 when not armed).
  uint64_t periodOf(int id);

 private:
  struct Entry {
    uint64_t periodMs = 0;
    uint64_t deadline = 0;
    uint64_t order = 0;  // arm sequence, breaks ties between equal deadlines
  };
  ManualClock& clock_;
  std::mutex timersMutex_;
  std::map<int, Entry> timers_;
  uint64_t sequence_ = 0;
  Handler handler_;
};

}  // namespace qor::ui
