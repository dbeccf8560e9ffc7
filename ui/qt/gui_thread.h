#pragma once
// Runs a piece of work on the user-interface thread and waits for it: directly when already there,
// else queued to the thread and blocking the caller until it ran.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>

namespace qor::ui {

template <typename F>
auto onGuiThread(QObject* context, F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (QThread::currentThread() == context->thread()) return work();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(context, [&] { work(); }, Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(context, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

}  // namespace qor::ui
