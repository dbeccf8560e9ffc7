/*
 * Builds and reads the exchange file's bytes: image puts the UTF-8 byte-order mark before the text
 * and one zero byte after it, and text takes both off again.
 */
#include "platform/relay_file.h"

namespace qor::relay_file {

namespace {
constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr std::string_view kSwappedMark = "\xEF\xBF\xBE";
}  // namespace

std::string image(std::string_view textUtf8) {
  std::string bytes;
  bytes.reserve(textUtf8.size() + kMark.size() + 1);
  bytes.append(kMark).append(textUtf8).push_back('\0');
  return bytes;
}

std::string_view text(std::string_view fileBytes) {
  if (size_t zero = fileBytes.find('\0'); zero != std::string_view::npos) fileBytes = fileBytes.substr(0, zero);
  // Only one leading mark is removed; a second one stays part of the text.
  if (fileBytes.substr(0, 3) == kMark || fileBytes.substr(0, 3) == kSwappedMark) fileBytes.remove_prefix(3);
  return fileBytes;
}

}  // namespace qor::relay_file
