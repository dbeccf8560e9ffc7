#pragma once
// The timer table on the Qt event loop. Construct it on the user-interface thread; the handler runs
// there. arm/kill from other threads are posted to it (as a window timer would be set by message).
#include <memory>

#include "ui/timer_table.h"

namespace qor::ui {

class QtTimerTablePrivate;

class QtTimerTable final : public TimerTable {
 public:
  QtTimerTable();
  ~QtTimerTable() override;
  void setHandler(Handler handler) override;
  void arm(int id, uint64_t periodMs) override;
  void kill(int id) override;
  bool armed(int id) override;

 private:
  std::unique_ptr<QtTimerTablePrivate> d_;
};

}  // namespace qor::ui
