#pragma once
// Decoding standard base64 in one place. Header-only: the document library uses it without linking
// the tools' foundation. (Encoding goes through OpenSSL in platform/file_digest.h.)
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Standard base64 with "=" padding; white space is skipped, anything else outside the alphabet, or
// data after the padding, fails. `out` holds the bytes decoded so far on failure.
inline bool base64Decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      return false;
    if (pad) return false;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return pad <= 2;
}

}  // namespace qor
