#pragma once
// The system's power and session events for a tool's main window. The subscription's own thread queues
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

namespace qor::ui {

// Logged once at start-up when the system gives no (or only some) of these events.
namespace sessiontext {
inline constexpr const char* kEventsMissing = "Power and session events are not available: %s";
inline constexpr const char* kChangesMissing = "Session events are not available: %s";
}  // namespace sessiontext

class SessionWatch {
 public:
  using Handler = std::function<void(int code)>;
  // The hand-over timer's id, unless the window names another.
  static constexpr int kDefaultTimer = 2020;
  // ending: the system shuts down (the session ends with it); none leaves that event unheard.
  SessionWatch(TimerTable& timers, LogSink& log, Handler power, Handler session, std::function<void()> ending = {},
               int timerId = kDefaultTimer);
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
  enum class Kind { Power, Session, Ending };
  void queue(Kind kind, int code);

  TimerTable& timers_;
  LogSink& log_;
  Handler power_;
  Handler session_;
  std::function<void()> ending_;
  const int timerId_;
  std::unique_ptr<SessionEvents> source_;
  std::mutex queueMutex_;
  std::vector<std::pair<Kind, int>> queue_;
};

}  // namespace qor::ui
