// The relay's strict UTF-8 reader on arbitrary request-file bytes: it either refuses them with one of
// its texts or gives text that turns back into exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "relay/utf8cvt.h"
#include "relay/wirebox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::u16string text = qor::relay::utf8cvt::decode(bytes);
    // Only shortest forms of real characters pass, so the way back is exact.
    if (qor::utf16ToUtf8(text) != bytes) std::abort();
    if (!qor::isValidUtf8(bytes)) std::abort();
  } catch (const qor::relay::utf_error& e) {
    if (std::string_view(e.what()).empty()) std::abort();
  }
  const auto request = qor::relay::decodeRequest(bytes);
  if (request && !qor::isValidUtf8(*request)) std::abort();
  return 0;
}
