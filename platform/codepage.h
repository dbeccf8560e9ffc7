#pragma once
// Text conversions. Inside the suite text is UTF-8 (std::string); the profile, the log files and
// other processes' records use the machine's ANSI code page (950 unless QOR_CODEPAGE says otherwise),
// and a few shared layouts use UTF-16LE.
#include <string>
#include <string_view>

namespace qor {

// The iconv name of the ANSI code page in use: "CP950" by default; QOR_CODEPAGE may give a number
// ("950", "65001") or an iconv name ("UTF-8", "BIG5-HKSCS").
const std::string& ansiCodePageName();

// Bytes that cannot be converted never fail a conversion: each becomes '?' in ANSI output
// and U+FFFD in UTF-8 / UTF-16 output.
std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view ansi);

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// UTF-16LE byte image of a text (no terminator), and back.
std::string utf16leBytes(std::u16string_view text);
std::u16string fromUtf16leBytes(std::string_view bytes);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Number of UTF-16 code units of a UTF-8 text (the "characters" of the tools' buffer sizes).
size_t utf16Length(std::string_view utf8);
// Writes a UTF-8 text as UTF-16LE into `out`, which has room for maxUnits code units, stopping before
// a character that would not fit; `consumed` tells the input bytes used. The code units written.
size_t utf8ToUtf16le(std::string_view utf8, unsigned char* out, size_t maxUnits, size_t& consumed);
// Cuts a UTF-8 text to at most maxUnits UTF-16 code units without splitting a character.
std::string cutToUtf16Units(std::string_view utf8, size_t maxUnits);

// ASCII-only case helpers (names, keys, switches).
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
// Position of needle in hay compared case-insensitively (ASCII), or npos.
size_t ifindAscii(std::string_view hay, std::string_view needle, size_t from = 0);

}  // namespace qor
