/*
 * Hands the platform's power, session and shutdown events to the window thread. The listener
 * callbacks run on the source's thread and only append the kind and code to queue_ under
 * queueMutex_, then arm the hand-over timer. onTimer kills the timer, takes the whole queue and
 * calls the matching handler for each event, in arrival order. stop destroys the source before
 * clearing the queue, so no callback can add to it afterwards.
 */
#include "ui/session_watch.h"

#include <cstdio>
#include <string>

namespace qor::ui {
namespace {

std::string withNote(const char* format, const std::string& note) {
  // The first call only measures the length. A negative result (format error) gives an empty
  // string.
  const int n = std::snprintf(nullptr, 0, format, note.c_str());
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // Writes size plus one bytes, because std::string keeps a terminator slot after its last
  // character.
  if (n > 0) std::snprintf(out.data(), out.size() + 1, format, note.c_str());
  return out;
}

}  // namespace

SessionWatch::SessionWatch(TimerTable& timers, LogSink& log, Handler power, Handler session,
                           std::function<void()> ending, int timerId)
    : timers_(timers),
      log_(log),
      power_(std::move(power)),
      session_(std::move(session)),
      ending_(std::move(ending)),
      timerId_(timerId) {}

SessionWatch::~SessionWatch() {
  stop();
}

void SessionWatch::start() {
  // Already subscribed: does nothing, so there is never a second subscription.
  if (source_) return;
  SessionEventListener listener;
  listener.power = [this](int event) { queue(Kind::Power, event); };
  listener.session = [this](SessionChange change) { queue(Kind::Session, static_cast<int>(change)); };
  // Shutdown is subscribed only when an ending handler exists.
  if (ending_) listener.shutdown = [this] { queue(Kind::Ending, 0); };
  std::string note;
  source_ = openSessionEvents(std::move(listener), note);
  if (!source_)
    log_.log(withNote(sessiontext::kEventsMissing, note));
  else if (!note.empty())
    log_.log(withNote(sessiontext::kChangesMissing, note));
}

void SessionWatch::stop() {
  // The source's thread is gone once it is destroyed: nothing queues or arms after this.
  source_.reset();
  timers_.kill(timerId_);
  std::lock_guard lock(queueMutex_);
  queue_.clear();
}

void SessionWatch::queue(Kind kind, int code) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.emplace_back(kind, code);
  }
  timers_.arm(timerId_, kMinimumTimerPeriodMs);
}

bool SessionWatch::onTimer(int id) {
  if (id != timerId_) return false;
  // The timer fires once per batch. Events queued while the handlers run arm it again.
  timers_.kill(id);
  std::vector<std::pair<Kind, int>> events;
  {
    std::lock_guard lock(queueMutex_);
    // The queue is swapped out so the lock is not held while handlers run.
    events.swap(queue_);
  }
  for (auto [kind, code] : events) {
    if (kind == Kind::Ending) {
      if (ending_) ending_();
      continue;
    }
    const Handler& handler = kind == Kind::Power ? power_ : session_;
    if (handler) handler(code);
  }
  return true;
}

}  // namespace qor::ui
