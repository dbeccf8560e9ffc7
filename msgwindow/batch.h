#pragma once
// Reading what a tool placed in the message-window area.
#include <string>
#include <string_view>
#include <vector>

namespace qor::tracepane {

// The batch text of the area bytes: UTF-16LE up to the first zero character (an odd last byte is
// not part of any character).
std::u16string batchText(std::string_view bytes);

// The pieces a batch prints, each to become one "C:>" line: the text split at every CR LF, with the
// text after the last CR LF as the final piece (empty for a complete batch). A text without any
// CR LF prints nothing.
std::vector<std::u16string> batchPieces(std::u16string_view text);

// What the console shows of a batch read from the area: "C:>" + piece + line feed for every piece,
// in UTF-8.
std::string batchOutput(std::string_view bytes);

// The same split for the history copy (ANSI bytes, split at CR LF; the rest after the last one is
// always a piece).
std::vector<std::string_view> historyPieces(std::string_view bytes);

}  // namespace qor::tracepane
