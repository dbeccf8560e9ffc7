/*
 * Carries power and session events from the event source's own thread to the timer's thread. Each
 * listener callback queues its event under queueMutex_ and arms kSystemEvents; onTimer then takes
 * the whole queue and calls the power or session handler for each event in arrival order. stop,
 * also run by the destructor, destroys the source before clearing the queue.
 */
#include "printtool/window/session_watch.h"

#include "printtool/format.h"
#include "printtool/window/session_texts.h"

namespace qor::print {

SessionWatch::SessionWatch(ui::TimerTable& timers, LogSink& log, Handler power, Handler session)
    : timers_(timers), log_(log), power_(std::move(power)), session_(std::move(session)) {}

SessionWatch::~SessionWatch() {
  stop();
}

void SessionWatch::start() {
  // A second call while a source is open does nothing.
  if (source_) return;
  SessionEventListener listener;
  listener.power = [this](int event) { queue(true, event); };
  listener.session = [this](SessionChange change) { queue(false, static_cast<int>(change)); };
  std::string note;
  source_ = openSessionEvents(std::move(listener), note);
  if (!source_)
    log_.log(format(text::kSessionEventsMissing, note.c_str()));
  else if (!note.empty())
    log_.log(format(text::kSessionChangesMissing, note.c_str()));
}

void SessionWatch::stop() {
  // The source's thread is gone once it is destroyed: nothing queues or arms after this.
  source_.reset();
  timers_.kill(timer::kSystemEvents);
  std::lock_guard lock(queueMutex_);
  queue_.clear();
}

void SessionWatch::queue(bool power, int code) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.emplace_back(power, code);
  }
  timers_.arm(timer::kSystemEvents, ui::kMinimumTimerPeriodMs);
}

bool SessionWatch::onTimer(int id) {
  if (id != timer::kSystemEvents) return false;
  timers_.kill(id);
  std::vector<std::pair<bool, int>> events;
  {
    std::lock_guard lock(queueMutex_);
    // Swapping the queue out lets the handlers run without the lock held; events that arrive in
    // the meantime wait for the next timer.
    events.swap(queue_);
  }
  for (auto [power, code] : events) {
    const Handler& handler = power ? power_ : session_;
    if (handler) handler(code);
  }
  return true;
}

}  // namespace qor::print
