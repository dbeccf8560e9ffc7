#pragma once
// Runs a piece of work on the user-interface thread and waits for it: directly when already there,
// else queued to the thread with the caller blocked until it ran.
//
// Once the tool is closing nobody is kept waiting: the user-interface thread may itself be waiting
// for the workers that call it (or have left its event loop), so every waiting caller is released
// with its call's fallback answer and later calls get the fallback at once. Queued work must own
// what it reads (capture by value): a released caller's frame is gone when the work runs.
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace qor::ui {

class GuiCalls {
 public:
  explicit GuiCalls(QObject* context) : context_(context), shared_(std::make_shared<Shared>()) {}

  bool onGuiThread() const { return QThread::currentThread() == context_->thread(); }

  template <typename F, typename R = std::invoke_result_t<F>>
  R call(F work, R fallback) {
    if (onGuiThread()) return work();
    auto slot = std::make_shared<Slot<R>>();
    auto shared = shared_;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closing) return fallback;
    }
    QMetaObject::invokeMethod(
        context_,
        [shared, slot, work = std::move(work)]() mutable {
          {
            std::lock_guard lock(shared->mutex);
            if (shared->closing) return;  // the caller has been released already
          }
          R value = work();
          std::lock_guard lock(shared->mutex);
          slot->value = std::move(value);
          slot->done = true;
          shared->moved.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->moved.wait(lock, [&] { return slot->done || shared->closing; });
    return slot->done ? std::move(slot->value) : fallback;
  }

  template <typename F>
  void run(F work) {
    call(
        [work = std::move(work)]() mutable {
          work();
          return true;
        },
        false);
  }

  // From now on no caller waits. Returns false when it was closing already.
  bool close() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closing) return false;
    shared_->closing = true;
    shared_->moved.notify_all();
    return true;
  }
  bool closing() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closing;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable moved;
    bool closing = false;
  };
  template <typename R>
  struct Slot {
    bool done = false;
    R value{};
  };

  QObject* context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qor::ui
