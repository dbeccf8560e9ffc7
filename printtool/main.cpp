// QorPrint: the print tool. Start-up runs before the window exists; then the tool, built by PrintTool,
// lives on the Qt event loop until it ends.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "platform/window_messages.h"
#include "printtool/print_tool.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "printtool/startup/tool_update.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"

namespace {

int signalPipe[2] = {-1, -1};

// Start-up runs before the tool's log exists: what its update step logs goes to the standard error stream.
class StartupLog final : public qor::LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
};

void onTerminate(int signalNumber) {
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

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string commandLine = qor::joinCommandLineQuoted(arguments, qor::print::commandLineSwitches());

  qor::ui::QtUi ui;
  qor::ui::QtTimerTable timers;
  qor::print::LinuxStartupPlatform platform;
  StartupLog startupLog;
  qor::print::ToolSelfUpdate selfUpdate(ui, startupLog, qor::executablePath());
  qor::print::Startup startup(platform, selfUpdate, ui);
  qor::print::StartupOutcome outcome = startup.run(commandLine);
  if (!outcome.run) return 0;

  qor::print::PrintTool tool(outcome.context, ui, timers, [&] { app.quit(); });

  // Other copies and the watchdog reach the main window through its window endpoint.
  auto endpoint =
      qor::win::MessageWindow::create(qor::print::kMainWindowClass, qor::print::text::kToolTitle,
                                      [&](const qor::win::Message& m) -> intptr_t { return tool.onWindowMessage(m); });
  std::unique_ptr<QSocketNotifier> endpointNotifier;
  if (endpoint) {
    endpointNotifier = std::make_unique<QSocketNotifier>(endpoint->notifyFd(), QSocketNotifier::Read);
    QObject::connect(endpointNotifier.get(), &QSocketNotifier::activated, [&] { endpoint->dispatchPending(); });
  }

  // SIGTERM and SIGINT end the tool as its exit command would, on the event loop.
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

  tool.open();
  app.exec();
  tool.close();
  startup.finish(outcome.context);
  return 0;
}
