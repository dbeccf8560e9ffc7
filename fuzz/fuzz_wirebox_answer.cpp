// The relay's reading of an HTTP answer on arbitrary bytes, handed over in pieces of any size: it
// ends, and a whole answer never holds more body than the bytes it came in.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/http_post.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 17 + 1;
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const qor::relay::HttpAnswer a = qor::relay::parseAnswer(raw, piece);
  if (a.completed && (a.status < 200 || a.status > 999 || a.body.size() > raw.size())) std::abort();
  if (!a.completed && a.error.empty()) std::abort();
  if (a.completed != qor::relay::parseAnswer(raw, raw.size() + 1).completed) std::abort();
  return 0;
}
