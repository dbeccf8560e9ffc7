// QorPrint: the print tool. Start-up runs before the window exists; then the tool, built by PrintTool,
// lives on the Qt event loop until it ends.
#include <QApplication>

#include "platform/process.h"
#include "platform/window_messages.h"
#include "printtool/print_tool.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "printtool/startup/tool_update.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/tool_event_loop.h"

int main(int argc, char** argv) {
  qor::ui::offscreenWithoutDisplay();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string commandLine = qor::joinCommandLineQuoted(arguments, qor::print::commandLineSwitches());

  qor::ui::QtUi ui;
  qor::ui::QtTimerTable timers;
  qor::print::LinuxStartupPlatform platform;
  qor::ui::StderrLog startupLog;  // start-up's update step logs before the tool's log exists
  qor::print::ToolSelfUpdate selfUpdate(ui, startupLog, qor::executablePath());
  qor::print::Startup startup(platform, selfUpdate, ui);
  qor::print::StartupOutcome outcome = startup.run(commandLine);
  if (!outcome.run) return 0;

  qor::print::PrintTool tool(outcome.context, ui, timers, [&] { app.quit(); });

  // Other copies and the watchdog reach the main window through its window endpoint.
  auto endpoint =
      qor::win::MessageWindow::create(qor::print::kMainWindowClass, qor::print::text::kToolTitle,
                                      [&](const qor::win::Message& m) -> intptr_t { return tool.onWindowMessage(m); });
  qor::ui::ToolEventLoop loop;
  if (endpoint) loop.serve(*endpoint);
  // SIGTERM and SIGINT end the tool as its exit command would, on the event loop.
  loop.endOnSignals([&](const char* signal) { tool.end(signal); });

  tool.open();
  app.exec();
  tool.close();
  startup.finish(outcome.context);
  return 0;
}
