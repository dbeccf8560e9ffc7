#pragma once
// Every program and library of the suite embeds "FileVersion=a.b.c.d" behind a fixed marker
// (see cmake/version_stamp.cpp.in); it can be read back from the file on disk.
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The FileVersion ("a.b.c.d") stamped into a file; nullopt when the file cannot be read or has no stamp.
std::optional<std::string> readFileVersion(std::string_view path);
// The four parts of a version text ("1.0.3.189"); missing or bad parts read as 0.
struct VersionNumber {
  unsigned parts[4] = {0, 0, 0, 0};
  static VersionNumber parse(std::string_view text);
  auto operator<=>(const VersionNumber&) const = default;
};

}  // namespace qor
