// The print tool's command line comes from whoever starts it: switches, login arguments and the
// restart's process id must be read from any text without a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto sw = qor::print::detectSwitches(text);
  for (bool reboot : {false, true})
    for (bool watch : {false, true}) qor::print::parseLoginArguments(text, reboot || sw.reboot, watch);
  qor::print::rebootProcessId(text);
  qor::print::parseWebAuth(text);
  qor::print::documentSystemUrl(text);
  qor::print::zqServerRoot(text);
  qor::print::expandLineBreaks(text);
  return 0;
}
