// QorSignTSR: the signing tool. Start-up runs before the window exists; then the tool, built by
// SignTool, lives on the Qt event loop until its main window ends.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/log_sink.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "signtool/reader/sign_window.h"
#include "signtool/sign_tool.h"
#include "signtool/startup/startup_platform.h"
#include "signtool/startup/tool_update.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"

namespace {

int signalPipe[2] = {-1, -1};
// Raised by the signal handler itself: a login waiting for the server on the window thread would
// otherwise keep the event loop (and with it the pipe's reader) from ever seeing the signal.
std::atomic<bool>* stoppingFlag = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into the flag");

// Start-up runs before the tool's log exists: what its update step logs goes to the standard error stream.
class StartupLog final : public qor::LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
};

void onTerminate(int signalNumber) {
  if (stoppingFlag) stoppingFlag->store(true);
  char c = static_cast<char>(signalNumber);
  ssize_t ignored = write(signalPipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the tool still runs (a session without a desktop, the tests).
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  // The tool tests its command line by substring ("REBOOT", "VERSION").
  const std::string commandLine = qor::joinCommandLinePlain(std::vector<std::string>(argv + 1, argv + argc));

  qor::ui::QtUi ui(qor::sign::signWindowLayout());
  qor::ui::QtTimerTable timers;
  qor::sign::LinuxSignStartupPlatform platform;
  StartupLog startupLog;
  qor::sign::SignToolUpdate update(ui, startupLog, qor::executablePath());
  qor::sign::SignStartup startup(platform, update, ui);
  qor::sign::StartupOutcome outcome = startup.run(commandLine);
  if (!outcome.run) return 0;

  qor::sign::SignTool tool(
      outcome.context, ui, timers, [&] { app.quit(); }, qor::sign::SignTool::WithCard{});
  stoppingFlag = &tool.card()->stoppingFlag();
  // Qt ends the process with exit() when its display goes away: the monitor thread must be ended
  // before the objects it uses are destroyed (the tool itself, on this stack, stays until then).
  static qor::sign::CardParts* cardParts = tool.card();
  std::atexit([] {
    if (cardParts) cardParts->stop();
  });

  // Other copies find the main window by its title, set once the settings gave the service kind.
  auto endpoint = qor::win::MessageWindow::create(
      qor::sign::kMainWindowClass, "", [&](const qor::win::Message& m) -> intptr_t { return tool.onWindowMessage(m); });
  std::unique_ptr<QSocketNotifier> endpointNotifier;
  if (endpoint) {
    endpointNotifier = std::make_unique<QSocketNotifier>(endpoint->notifyFd(), QSocketNotifier::Read);
    QObject::connect(endpointNotifier.get(), &QSocketNotifier::activated, [&] { endpoint->dispatchPending(); });
  }

  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
      char c;
      ssize_t ignored = read(signalPipe[0], &c, 1);
      (void)ignored;
      tool.end(c == SIGINT ? "SIGINT" : "SIGTERM");
    });
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }

  if (tool.open()) {
    if (endpoint) endpoint->setTitle(tool.window().title());
    // The window may have ended already (a restart during initialisation); quit() before exec() is lost.
    if (tool.result() < 0) app.exec();
  }
  tool.close();
  // The tool and the interface end with this function; the exit handler must not reach them then.
  cardParts = nullptr;
  startup.finish();
  return 0;
}
