// QorImage: `QorImage /pt "file" "printer"` prints one image file on the named printer.
#include <dlfcn.h>

#include <QApplication>
#include <string>
#include <vector>

#include "imageprint/command_line.h"
#include "imageprint/image_print.h"
#include "ui/qt/qt_text_window.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"

int main(int argc, char** argv) {
  // The tools test one command line as a whole; Linux hands over a vector, so the line is rebuilt
  // from it with the switches bare and everything else quoted, which keeps blanks inside a value.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string commandLine = qor::imageprint::commandLineFromArguments(arguments);
  if (commandLine.empty()) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(qor::imageprint::text::kClassName));
  qor::ui::QtUi ui;
  qor::ui::QtTextWindow window;
  qor::ui::QtTimerTable timers;
  // The program's own module, as the library's resources come from it.
  void* instance = dlopen(nullptr, RTLD_NOW);
  qor::imageprint::CQorImageWnd wnd({ui, window, timers, "", instance}, commandLine);
  if (!wnd.start()) return 0;
  // Closing the window (by the program after the call, or by the user) ends the event loop.
  if (!wnd.ended()) app.exec();
  return 0;
}
