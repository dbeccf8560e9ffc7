/*
 * Turns the raw bytes of the shared message area into console text. batchText reads UTF-16LE up to
 * the first zero unit, batchPieces splits the result at CR LF, and batchOutput prefixes each piece
 * with "C:>" and converts it to UTF-8. historyPieces applies the same split to ANSI bytes of a log
 * copy.
 */
#include "msgwindow/batch.h"

#include "platform/codepage.h"

namespace qor::tracepane {

std::u16string batchText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // The condition i + 1 < size drops an odd trailing byte; for example, 5 bytes yield 2 units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::vector<std::u16string> batchPieces(std::u16string_view text) {
  std::vector<std::u16string> out;
  // Without any CR LF the result is empty, so an unterminated fragment is not printed.
  if (text.find(u"\r\n") == std::u16string_view::npos) return out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(u"\r\n", start);
    if (at == std::u16string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    // For u"a\r\nb\r\n" the pieces are "a", "b" and "", so the last "C:>" line is an empty prompt.
    out.emplace_back(text.substr(start, at - start));
    start = at + 2;
  }
  return out;
}

std::string batchOutput(std::string_view bytes) {
  std::string out;
  for (const auto& piece : batchPieces(batchText(bytes))) {
    out += "C:>";
    out += utf16ToUtf8(piece);
    out.push_back('\n');
  }
  return out;
}

// At least one piece is always returned, even for empty input, so callers may use back().
std::vector<std::string_view> historyPieces(std::string_view bytes) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = bytes.find("\r\n", start);
    if (at == std::string_view::npos) {
      out.push_back(bytes.substr(start));
      break;
    }
    out.push_back(bytes.substr(start, at - start));
    start = at + 2;
  }
  return out;
}

}  // namespace qor::tracepane
