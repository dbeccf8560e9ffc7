#pragma once
// Small helpers of every request builder: XML escaping, local time stamps in the tools' fixed formats
// and reading a server date-time text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// full: & < > " ' become entities (so the text can stand in an attribute); otherwise only < and >.
std::string xmlEscape(std::string_view text, bool full);

// True when the text is not empty and holds an XML declaration ("<?xml ").
bool isXml(std::string_view text);

// The local time now (through qor::clock()) in the format of the kind:
//   0 "%Y-%m-%d", 1 "%H:%M:%S", 2 "%Y%m%d", 3 "%H%M%S", 4 "%Y%m%d-%H%M%S", 5 "%Y%m%d%H%M%S",
//   any other kind "%Y-%m-%d %H:%M:%S". Never longer than 25 characters.
std::string timeStamp(int kind = -1);
std::u16string timeStampU16(int kind = -1);

// "year-month-day" or "year-month-day hour:minute:second" as seconds since 1970, read as local
// standard time (daylight saving off). -1 for an empty text and for a text without a date in front.
int64_t parseDateTime(std::string_view text);

}  // namespace qor
