// The bridge's readers of request texts on arbitrary bytes, as any local program or page may send them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qor::bridge;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto body = findBody(text)) {
    // The body is always the tail of the request, and the headers before it end with a line feed.
    if (body->data() + body->size() != text.data() + text.size()) std::abort();
    if (headerPart(text).size() + body->size() != text.size() || headerPart(text).back() != '\n') std::abort();
  }
  if (contentLength(text) < 0) std::abort();
  const std::string path = requestPath(text);
  if (path.size() >= kRequestLineLimit || path.find('\n') != std::string::npos) std::abort();
  (void)headerValue(text, "Origin");
  (void)headerValue(text, "Host");
  if (parseMethodMask(text) > 0x7FFFFFFFu) std::abort();
  for (char c : jsonEscape(text))
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) std::abort();
  const std::string xml = xmlText(text);
  if (xml.find_first_of("<>\"'") != std::string::npos) std::abort();
  const std::string origin = originOf(text);
  if (!origin.empty() && origin.find("://") == std::string::npos) std::abort();
  (void)isLoopbackHost(hostOfHostHeader(text));
  return 0;
}
