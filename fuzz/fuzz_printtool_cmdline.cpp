// The print tool's command line comes from whoever starts it: switches, login arguments and the
// restart's process id must be read from any text without a crash; and whatever login a restart
// hands on, its successor reads back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto sw = qor::print::detectSwitches(text);
  for (bool reboot : {false, true})
    for (bool watch : {false, true}) qor::print::parseLoginArguments(text, reboot || sw.reboot, watch);
  qor::rebootProcessId(text);
  qor::print::documentSystemUrl(text);
  qor::print::zqServerRoot(text);
  qor::print::expandLineBreaks(text);

  // Four values, zero bytes between them, through the restart's command line and back.
  std::array<std::string, 4> values;
  size_t at = 0;
  for (auto& v : values) {
    size_t end = std::min(text.find('\0', at), text.size());
    v = text.substr(at, end - at);
    at = std::min(end + 1, text.size());
  }
  std::vector<std::string> argv{"REBOOT(1)", "/login"};
  argv.insert(argv.end(), values.begin(), values.end());
  const std::string line = qor::joinCommandLineQuoted(
      qor::splitCommandLine(qor::joinCommandLineQuoted(argv, qor::print::commandLineSwitches())),
      qor::print::commandLineSwitches());
  auto s = qor::print::detectSwitches(line);
  if (!s.reboot || !s.login || s.watchLogin) std::abort();
  if (qor::print::parseLoginArguments(line, true, false).values != values) std::abort();
  return 0;
}
