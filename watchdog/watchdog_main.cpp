// watchQor and watchQorPrint: one source, built twice; QOR_WATCHDOG_PRINT_TOOL picks the names.
#include <string>
#include <vector>

#include "platform/process.h"
#include "watchdog/watchdog.h"

int main(int argc, char** argv) {
  // The whole command line, nothing trimmed and no quotes removed, is the watched file's name.
  const std::string commandLine = qor::joinCommandLinePlain(std::vector<std::string>(argv + 1, argv + argc));
#if QOR_WATCHDOG_PRINT_TOOL
  const qor::watchdog::Names names = qor::watchdog::printToolNames();
#else
  const qor::watchdog::Names names = qor::watchdog::signToolNames();
#endif
  qor::watchdog::Watchdog watchdog(names, commandLine);
  return watchdog.run();
}
