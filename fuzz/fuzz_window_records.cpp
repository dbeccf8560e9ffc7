// What other processes hand a window: message frame heads and window description files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace qor::win::wire;
  if (size >= kHeaderSize) {
    uint32_t length = 0;
    if (auto m = decodeHeader(bytes.substr(0, kHeaderSize), length)) {
      // A head we accept re-encodes to itself.
      if (encodeHeader(*m, length) != bytes.substr(0, kHeaderSize)) {
        // The flags word may carry bits we ignore; only the known ones must survive.
        uint32_t again = 0;
        auto m2 = decodeHeader(encodeHeader(*m, length), again);
        if (!m2 || again != length || m2->msg != m->msg || m2->posted != m->posted) __builtin_trap();
      }
    }
  }
  if (auto info = decodeInfo(bytes)) {
    auto back = decodeInfo(encodeInfo(info->first, info->second));
    if (!back || *back != *info) __builtin_trap();
  }
  return 0;
}
