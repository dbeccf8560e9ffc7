// Tracepane: the console message window of the tray tools.
#include <clocale>
#include <string>
#include <vector>

#include "msgwindow/console.h"
#include "msgwindow/tracepane.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv, argv + argc);
  qor::tracepane::TerminalConsole console;
  return qor::tracepane::run(args, console);
}
