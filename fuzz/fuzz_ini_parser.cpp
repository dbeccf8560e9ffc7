// Any bytes as a profile: parsing never fails, and a write changes only what it names.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/profile_ini.h"

namespace {

using Settings = std::map<std::pair<std::string, std::string>, std::string>;

// Everything a reader can see, under lower-cased names (names compare case-insensitively).
Settings readAll(const std::string& image) {
  Settings all;
  for (const qor::ini::Setting& s : qor::ini::imageSettings(image))
    if (!all.emplace(std::make_pair(qor::asciiLower(s.section), qor::asciiLower(s.key)), s.value).second) std::abort();
  return all;
}

// Names taken from the input where they are plain printable ASCII, so that they survive the
// conversion to the ANSI code page unchanged.
std::string nameFrom(const uint8_t* data, size_t size, size_t at, const char* fallback) {
  std::string name;
  for (size_t i = at; i < size && i < at + 8; ++i) {
    char c = static_cast<char>(data[i]);
    if (c < 0x21 || c > 0x7e) break;
    name += c;
  }
  return name.empty() ? fallback : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string image(reinterpret_cast<const char*>(data), size);
  Settings before = readAll(image);
  std::string section = nameFrom(data, size, 1, "FUZZ");
  std::string key = nameFrom(data, size, 9, "Key");

  std::optional<std::string> written = qor::ini::imageWrite(image, section, key, std::string("v=1"));
  if (written) {
    Settings after = readAll(*written);
    Settings expected = before;
    expected[{qor::asciiLower(section), qor::asciiLower(key)}] = "v=1";
    if (after != expected) std::abort();

    std::optional<std::string> removed = qor::ini::imageWrite(*written, section, key, std::nullopt);
    if (!removed) std::abort();
    expected.erase({qor::asciiLower(section), qor::asciiLower(key)});
    if (readAll(*removed) != expected) std::abort();

    std::optional<std::string> dropped = qor::ini::imageWrite(*written, section, std::nullopt, std::nullopt);
    if (!dropped) std::abort();
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first.first == qor::asciiLower(section) ? expected.erase(it) : std::next(it);
    if (readAll(*dropped) != expected) std::abort();
  }
  return 0;
}
