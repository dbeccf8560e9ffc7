#pragma once
// A text as the inside of a JSON string, in one place (the bridge's replies, the printer list as
// JSON). Header-only, like the XML escape beside it.
#include <cstdio>
#include <string>
#include <string_view>

namespace qor {

// The double quote, the backslash and every character below U+0020 become "\u" and four lower-case
// hexadecimal digits; everything else (UTF-8 included) passes unchanged.
inline std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qor
