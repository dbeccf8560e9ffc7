/*
 * Finds the version stamp in a file's bytes and splits version text into numbers. readFileVersion
 * scans the file for the unmasked marker and returns the digits-and-dots text up to the next 0x03
 * byte. VersionNumber::parse fills at most four parts.
 */
#include "platform/version_stamp.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace qor {

namespace {
// The marker "\x01QOR-VERSION-STAMP\x02FileVersion=" is kept masked (xor 0x5A) so that the
// reader's own code never contains it and is never mistaken for a stamp.
const std::string& stampMarker() {
  // Built once on first use and shared by every later call.
  static const std::string marker = [] {
    static constexpr unsigned char masked[] = {0x5b, 0x0b, 0x15, 0x08, 0x77, 0x0c, 0x1f, 0x08, 0x09, 0x13, 0x15,
                                               0x14, 0x77, 0x09, 0x0e, 0x1b, 0x17, 0x0a, 0x58, 0x1c, 0x33, 0x36,
                                               0x3f, 0x0c, 0x3f, 0x28, 0x29, 0x33, 0x35, 0x34, 0x67};
    std::string m;
    for (unsigned char c : masked) m += static_cast<char>(c ^ 0x5A);
    return m;
  }();
  return marker;
}

// For example, "1.2.3" passes, while "" and "1.2a" fail.
bool isVersionText(std::string_view v) {
  return !v.empty() && v.find_first_not_of("0123456789.") == std::string_view::npos;
}
}  // namespace

std::optional<std::string> readFileVersion(std::string_view path) {
  std::ifstream in(std::string(path), std::ios::binary);
  if (!in) return std::nullopt;
  // Scan in chunks, keeping an overlap so a marker across a chunk boundary is still found.
  std::vector<char> buf(1 << 16);
  std::string window;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    window.append(buf.data(), static_cast<size_t>(in.gcount()));
    size_t pos = window.find(stampMarker());
    if (pos != std::string::npos) {
      size_t start = pos + stampMarker().size();
      // After the marker, reads 64 more bytes at a time until a 0x03 byte shows up or the file
      // ends.
      while (window.find('\x03', start) == std::string::npos && in) {
        in.read(buf.data(), 64);
        window.append(buf.data(), static_cast<size_t>(in.gcount()));
      }
      size_t end = window.find('\x03', start);
      // A value over 40 bytes or with other characters means no stamp; the search does not go on
      // past the first marker.
      if (end != std::string::npos && end - start <= 40 && isVersionText(window.substr(start, end - start)))
        return window.substr(start, end - start);
      return std::nullopt;
    }
    // Keeps the last marker-length bytes, so a marker split across two reads is still found.
    if (window.size() > stampMarker().size()) window.erase(0, window.size() - stampMarker().size());
  }
  return std::nullopt;
}

VersionNumber VersionNumber::parse(std::string_view text) {
  VersionNumber v;
  size_t part = 0, i = 0;
  // Stops after four pieces; "2.5" sets only parts 0 and 1.
  while (part < 4 && i <= text.size()) {
    size_t dot = text.find('.', i);
    std::string piece(text.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i));
    // An empty or non-numeric piece gives 0, so "1..3" yields 1, 0, 3.
    v.parts[part++] = static_cast<unsigned>(std::strtoul(piece.c_str(), nullptr, 10));
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return v;
}

}  // namespace qor
