// QorSignTSR: the signing tool. Start-up runs before the window exists; then the tool, built by
// SignTool, lives on the Qt event loop until its main window ends.
#include <QApplication>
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
#include "ui/qt/tool_event_loop.h"

int main(int argc, char** argv) {
  qor::ui::offscreenWithoutDisplay();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  // The tool tests its command line by substring ("REBOOT", "VERSION").
  const std::string commandLine = qor::joinCommandLinePlain(std::vector<std::string>(argv + 1, argv + argc));

  qor::ui::QtUi ui(qor::sign::signWindowLayout());
  qor::ui::QtTimerTable timers;
  qor::sign::LinuxSignStartupPlatform platform;
  qor::ui::StderrLog startupLog;  // start-up's update step logs before the tool's log exists
  qor::sign::SignToolUpdate update(ui, startupLog, qor::executablePath());
  qor::sign::SignStartup startup(platform, update, ui);
  qor::sign::StartupOutcome outcome = startup.run(commandLine);
  if (!outcome.run) return 0;

  qor::sign::SignTool tool(
      outcome.context, ui, timers, [&] { app.quit(); }, qor::sign::SignTool::WithCard{});
  // Qt ends the process with exit() when its display goes away: the monitor thread must be ended
  // before the objects it uses are destroyed (the tool itself, on this stack, stays until then).
  static qor::sign::CardParts* cardParts = tool.card();
  std::atexit([] {
    if (cardParts) cardParts->stop();
  });

  // Other copies find the main window by its title, set once the settings gave the service kind.
  auto endpoint = qor::win::MessageWindow::create(
      qor::sign::kMainWindowClass, "", [&](const qor::win::Message& m) -> intptr_t { return tool.onWindowMessage(m); });
  qor::ui::ToolEventLoop loop;
  if (endpoint) loop.serve(*endpoint);
  // The card part's stop flag is raised by the signal handler itself: a login waiting for the server
  // on the window thread would otherwise keep the event loop from ever seeing the signal.
  loop.endOnSignals([&](const char* signal) { tool.end(signal); }, &tool.card()->stoppingFlag());

  if (tool.open()) {
    if (endpoint) endpoint->setTitle(tool.window().title());
    // The window may have ended already (a restart during initialisation); quit() before exec() is lost.
    if (tool.result() < 0) app.exec();
  }
  tool.close();
  // The tool and the interface end with this function; the exit handler must not reach them then.
  cardParts = nullptr;
  loop.forgetStopping();
  startup.finish();
  return 0;
}
