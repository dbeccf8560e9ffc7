// The signing tool's readers of outside input at start-up: its command line (the restart's process
// id), the ZQ server's get_config answer, the profile's server URLs and the download URLs a version
// answer names. None may crash on any text, and each keeps its promise about what it returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "signtool/startup/settings.h"
#include "signtool/startup/startup.h"
#include "signtool/startup/startup_platform.h"
#include "signtool/startup/tool_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qor::rebootProcessId(text);
  for (bool autoLogin : {false, true})
    for (bool menu : {false, true}) {
      const qor::sign::ConfigDecision d = qor::sign::readConfigAnswer(text, autoLogin, menu);
      // Without a "true" answer nothing changes; the menu option never loses a set flag.
      if (!d.answered && d.autoLogin != autoLogin) std::abort();
      if (menu && autoLogin && !d.autoLogin) std::abort();
    }
  const std::string base = qor::sign::documentSystemBase(text);
  if (std::string_view(text).substr(0, base.size()) != base) std::abort();
  if (auto uptime = qor::sign::parseUptime(text); uptime && *uptime < 0) std::abort();
  if (auto parts = qor::sign::splitUrl(text)) {
    if (parts->port < 1 || parts->port > 65535 || parts->host.empty() || parts->path.empty() || parts->path[0] != '/')
      std::abort();
  }
  return 0;
}
