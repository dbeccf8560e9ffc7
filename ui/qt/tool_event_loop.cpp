/*
 * Carries a message endpoint's traffic and SIGTERM and SIGINT into the Qt event loop through
 * socket notifiers. The signal handler only stores into a lock-free flag and writes one byte to a
 * socket pair. The notifier on the pair's other end reads that byte and calls end_ on the
 * event-loop thread. forgetStopping, which the destructor also calls, stops the handler from
 * touching a flag whose owner is going.
 */
#include "ui/qt/tool_event_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace qor::ui {
namespace {

int signalPipe[2] = {-1, -1};
std::atomic<std::atomic<bool>*> stoppingFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into the flag");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the signal handler reads the pointer");

void onTerminate(int signalNumber) {
  if (std::atomic<bool>* stopping = stoppingFlag.load()) stopping->store(true);
  // The signal number travels as one byte and is read back below.
  char c = static_cast<char>(signalNumber);
  ssize_t ignored = write(signalPipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

void offscreenWithoutDisplay() {
  // Offscreen is chosen only when none of the three variables is set.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

ToolEventLoop::~ToolEventLoop() {
  forgetStopping();
}

void ToolEventLoop::serve(win::MessageWindow& endpoint) {
  endpointNotifier_ = std::make_unique<QSocketNotifier>(endpoint.notifyFd(), QSocketNotifier::Read);
  QObject::connect(endpointNotifier_.get(), &QSocketNotifier::activated, [&endpoint] { endpoint.dispatchPending(); });
}

void ToolEventLoop::endOnSignals(std::function<void(const char* signal)> end, std::atomic<bool>* stopping) {
  end_ = std::move(end);
  stoppingFlag = stopping;
  // If the pair cannot be made, no handlers are installed, although end_ and the flag are already
  // stored.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
    char c;
    ssize_t ignored = read(signalPipe[0], &c, 1);
    (void)ignored;
    // Any byte other than SIGINT is reported as SIGTERM.
    end_(c == SIGINT ? "SIGINT" : "SIGTERM");
  });
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);
}

void ToolEventLoop::forgetStopping() {
  stoppingFlag = nullptr;
}

}  // namespace qor::ui
