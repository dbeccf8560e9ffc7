/*
 * Runs numbered repeating timers on the thread that owns the table's context object, while other
 * threads may arm, kill and query them. armedIds, under its own mutex, is what callers see, and it
 * changes at once. The QTimer map is changed only by work posted to the context's thread, so fire
 * drops a tick from a timer that was killed but not yet stopped. The handler is copied under its
 * own mutex and called outside any lock, so it may arm or kill timers itself.
 */
#include "ui/qt/qt_timer_table.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qor::ui {

class QtTimerTablePrivate {
 public:
  QObject context;
  std::map<int, std::unique_ptr<QTimer>> timers;  // touched on the user-interface thread only
  std::mutex armedMutex;
  std::set<int> armedIds;  // what callers on any thread see
  std::mutex handlerMutex;
  TimerTable::Handler handler;

  void start(int id, uint64_t periodMs) {
    // A QTimer is made once per id and reused by later arms; its timeout connection captures the
    // id it reports.
    auto& timer = timers[id];
    if (!timer) {
      timer = std::make_unique<QTimer>();
      QObject::connect(timer.get(), &QTimer::timeout, &context, [this, id] { fire(id); });
    }
    // QTimer takes an int, so the period is held between the minimum and INT32_MAX; for example
    // 5000000000 becomes 2147483647, and 0 becomes kMinimumTimerPeriodMs.
    periodMs = std::clamp<uint64_t>(periodMs, kMinimumTimerPeriodMs, INT32_MAX);
    timer->start(static_cast<int>(periodMs));
  }
  void stop(int id) {
    auto it = timers.find(id);
    if (it != timers.end()) it->second->stop();
  }
  void fire(int id) {
    {
      std::lock_guard lock(armedMutex);
      if (!armedIds.count(id)) return;  // killed while the tick was on its way
    }
    TimerTable::Handler h;
    {
      std::lock_guard lock(handlerMutex);
      h = handler;
    }
    if (h) h(id);
  }
  template <typename F>
  void post(F&& work) {
    // On the context's thread the work runs at once; from any other thread it is queued and runs
    // when that thread's event loop next serves the context.
    if (QThread::currentThread() == context.thread()) work();
    else QMetaObject::invokeMethod(&context, std::forward<F>(work), Qt::QueuedConnection);
  }
};

QtTimerTable::QtTimerTable() : d_(std::make_unique<QtTimerTablePrivate>()) {}
QtTimerTable::~QtTimerTable() = default;

void QtTimerTable::setHandler(Handler handler) {
  std::lock_guard lock(d_->handlerMutex);
  d_->handler = std::move(handler);
}

void QtTimerTable::arm(int id, uint64_t periodMs) {
  {
    std::lock_guard lock(d_->armedMutex);
    d_->armedIds.insert(id);
  }
  // The id is marked armed before the start is posted, so armed() answers true at once, even
  // before the timer is running.
  d_->post([p = d_.get(), id, periodMs] { p->start(id, periodMs); });
}

void QtTimerTable::kill(int id) {
  {
    std::lock_guard lock(d_->armedMutex);
    d_->armedIds.erase(id);
  }
  // Erasing first means a tick that is already queued is dropped by fire, even though stop() has
  // not run yet.
  d_->post([p = d_.get(), id] { p->stop(id); });
}

bool QtTimerTable::armed(int id) {
  std::lock_guard lock(d_->armedMutex);
  return d_->armedIds.count(id) != 0;
}

}  // namespace qor::ui
