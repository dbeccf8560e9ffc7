/*
 * Escapes text for XML, formats the local time in the fixed stamp layouts and turns a date-time
 * text into seconds since 1970. The escaping and UTF-16 conversion go through the platform
 * helpers; the clock comes from qor::clock().
 */
#include "common/xml_util.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/xml_escape.h"

namespace qor {

std::string xmlEscape(std::string_view text, bool full) {
  // The flag only picks which character set the platform escaper replaces.
  return xmlEscaped(text, full ? kXmlFull : kXmlAnglesOnly);
}

bool isXml(std::string_view text) {
  return !text.empty() && text.find("<?xml ") != std::string_view::npos;
}

std::string timeStamp(int kind) {
  LocalTime t = clock().localTime();
  // 96 bytes hold every format below even when a field prints more digits than its usual width.
  char buf[96];
  switch (kind) {
    case stamp::kDate:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      break;
    case stamp::kTime:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
      break;
    case stamp::kDigitsDate:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
      break;
    case stamp::kDigitsTime:
      std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour, t.minute, t.second);
      break;
    case stamp::kDigitsDateTime:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
      break;
    case stamp::kDigitsTimestamp:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
  }
  std::string s(buf);
  // The default layout is 19 characters for ordinary dates; wider fields are cut here so the
  // result never exceeds 25.
  if (s.size() > 25) s.resize(25);
  return s;
}

std::u16string timeStampU16(int kind) {
  return utf8ToUtf16(timeStamp(kind));
}

int64_t parseDateTime(std::string_view text) {
  if (text.empty()) return -1;
  std::string s(text);
  // A date alone gets a zero time so the six-field scan reads alike, e.g. "7-1-2" becomes "7-1-2
  // 0:0:0".
  if (s.find(' ') == std::string::npos) s += " 0:0:0";
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Fields the text does not give stay 0; without a whole date there is no time to give.
  int read = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  if (read < 3) return -1;
  // Far-out numbers would overflow the broken-down time; no server sends them.
  for (int v : {year, month, day, hour, minute, second})
    if (v < -1000000 || v > 1000000) return -1;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Daylight saving is off, so the text is read as standard time; mktime normalises out-of-range
  // fields (month 13 rolls into the next year) and its -1 on failure passes through unchanged.
  tm.tm_isdst = 0;
  std::time_t t = std::mktime(&tm);
  return static_cast<int64_t>(t);
}

}  // namespace qor
