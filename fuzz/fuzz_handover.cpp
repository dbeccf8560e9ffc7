// Hand-over input comes from other processes: the signing tool's WM_COPYDATA block, and the login
// values a bridge page or the watchdog hands over, which end up in the watchdog block and the ZQ URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "printtool/login/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto args = qor::print::copyDataLoginArguments(bytes)) {
    std::string block = qor::print::watchdogBlock((*args)[0], (*args)[1], (*args)[2], std::string(bytes));
    if (block.size() != qor::print::kWatchdogBlockSize || block.back() != '\0') __builtin_trap();
  }
  const std::string text(bytes);
  const size_t half = text.size() / 2;
  qor::print::zqUrlForHost(text.substr(0, half), text.substr(half));
  return 0;
}
