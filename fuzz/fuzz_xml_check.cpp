// The request texts' well-formedness check on arbitrary bytes: whatever it takes is UTF-8 and one
// whole document, so a second root after it is always refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/xml_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qor::isWellFormedXml(text)) return 0;
  if (!qor::isValidUtf8(text)) std::abort();
  if (qor::isWellFormedXml(std::string(text) + "<X/>")) std::abort();
  return 0;
}
