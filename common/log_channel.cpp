/*
 * Formats the stamp and the day, month and hour log file names from a LocalTime, collapses doubled
 * slashes in a path, and unpacks an intake record read from the shared area into UTF-8 text. Each
 * function stands alone and keeps no state.
 */
#include "common/log_channel.h"

#include <cstdio>

#include "platform/codepage.h"

namespace qor::logchannel {

std::string logStamp(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d  ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string dayFileName(const LocalTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d.log", t.year, t.month, t.day);
  return buf;
}

std::string monthFileName(const LocalTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%02d.log", t.year, t.month);
  return buf;
}

std::string hourFileName(const LocalTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d-%02d.log", t.year, t.month, t.day, t.hour);
  return buf;
}

std::string monthFolderName(const LocalTime& t) {
  char buf[32];
  // Only the year is shifted and the month is zero-padded, so December 2024 gives "11312".
  std::snprintf(buf, sizeof buf, "%d%02d", t.year - 1911, t.month);
  return buf;
}

std::string collapseSeparators(std::string path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // A slash is skipped only when the last kept character is also a slash, so "a//b///c" becomes
    // "a/b/c" and a leading "//" becomes "/".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> parseIntakeRecord(std::string_view record) {
  // Kind (2 bytes), 2 unused bytes, then zero-terminated ANSI text. A record too short to hold the
  // header carries no line, whatever its first bytes say.
  if (record.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(record.data());
  // The kind is little-endian: bytes 04 00 give 4.
  uint16_t kind = static_cast<uint16_t>(b[0] | (b[1] << 8));
  if (kind != kIntakeKindText) return std::nullopt;
  std::string_view text = record.substr(4);
  // The text stops at the first zero byte; with none, the whole rest of the record is the line.
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  // The record text is ANSI, so it is converted before it is returned as UTF-8.
  return ansiToUtf8(text);
}

}  // namespace qor::logchannel
