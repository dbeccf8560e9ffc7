#pragma once
// What both tools' main() put around the Qt event loop: no display means offscreen, the window
// endpoint's messages and the ending signals are handled on the event loop.
#include <QSocketNotifier>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "common/log_sink.h"
#include "platform/window_messages.h"

namespace qor::ui {

// Without a display the tool still runs (a session without a desktop, the tests): Qt goes offscreen.
// Before the QApplication is made.
void offscreenWithoutDisplay();

// Start-up runs before the tool's log exists: what it logs goes to the standard error stream.
class StderrLog final : public LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
};

// One per process, made after the QApplication.
class ToolEventLoop {
 public:
  ToolEventLoop() = default;
  ~ToolEventLoop();
  ToolEventLoop(const ToolEventLoop&) = delete;
  ToolEventLoop& operator=(const ToolEventLoop&) = delete;

  // Other copies and the watchdog reach the main window through its endpoint: its messages are
  // dispatched on the event loop.
  void serve(win::MessageWindow& endpoint);
  // SIGTERM and SIGINT end the tool as its exit command would: `end` is called on the event loop
  // with "SIGTERM" or "SIGINT". `stopping`, when given, is raised by the signal handler itself, for
  // a window thread that waits on a server and so cannot reach the event loop in time.
  void endOnSignals(std::function<void(const char* signal)> end, std::atomic<bool>* stopping = nullptr);
  // The flag is no longer there to raise (the objects that own it are going).
  void forgetStopping();

 private:
  std::unique_ptr<QSocketNotifier> endpointNotifier_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  std::function<void(const char*)> end_;
};

}  // namespace qor::ui
