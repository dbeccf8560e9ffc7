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

// The kinds of timeStamp, as the tools number them.
namespace stamp {
inline constexpr int kDate = 0;             // "%Y-%m-%d"
inline constexpr int kTime = 1;             // "%H:%M:%S"
inline constexpr int kDigitsDate = 2;       // "%Y%m%d"
inline constexpr int kDigitsTime = 3;       // "%H%M%S"
inline constexpr int kDigitsDateTime = 4;   // "%Y%m%d-%H%M%S"
inline constexpr int kDigitsTimestamp = 5;  // "%Y%m%d%H%M%S"
inline constexpr int kDateTime = -1;        // "%Y-%m-%d %H:%M:%S", as is any kind not named here
}  // namespace stamp

// The local time now (through qor::clock()) in the format of the kind. Never longer than 25 characters.
std::string timeStamp(int kind = stamp::kDateTime);
std::u16string timeStampU16(int kind = stamp::kDateTime);

// "year-month-day" or "year-month-day hour:minute:second" as seconds since 1970, read as local
// standard time (daylight saving off). -1 for an empty text and for a text without a date in front.
int64_t parseDateTime(std::string_view text);

}  // namespace qor
