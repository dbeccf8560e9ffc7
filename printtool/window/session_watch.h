#pragma once
// The system's power and session events for the main window. The subscription's own thread queues
// them and a short timer of the window hands them over on the window's thread, in the order they came,
// as the window system posts its broadcasts to the window.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log_sink.h"
#include "platform/session_events.h"
#include "ui/timer_table.h"

namespace qor::print {

namespace timer {
inline constexpr int kSystemEvents = 2020;  // hands queued power and session events to the window
}  // namespace timer

class SessionWatch {
 public:
  using Handler = std::function<void(int code)>;
  SessionWatch(ui::TimerTable& timers, LogSink& log, Handler power, Handler session);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // Subscribes (again after stop); logs one line when the system gives none of the events, or only
  // the power events.
  void start();
  // Ends the subscription; events not yet handed over are dropped.
  void stop();
  bool running() const { return source_ != nullptr; }
  // The hand-over timer; false for other ids.
  bool onTimer(int id);

 private:
  void queue(bool power, int code);

  ui::TimerTable& timers_;
  LogSink& log_;
  Handler power_;
  Handler session_;
  std::unique_ptr<SessionEvents> source_;
  std::mutex queueMutex_;
  std::vector<std::pair<bool, int>> queue_;  // (power event?, code)
};

}  // namespace qor::print
