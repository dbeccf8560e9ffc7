#pragma once
// The in-memory form of a .ddd document (see README.md for the file format) and its loader.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "components/pgx32u/pgx32u.h"

namespace pgx {

// Limits that keep a hostile or broken file from exhausting the process.
inline constexpr size_t kMaxFileBytes = 64u << 20;
inline constexpr size_t kMaxPages = 5000;
inline constexpr size_t kMaxBlocksPerPage = 10000;
inline constexpr size_t kMaxTableRows = 2000;
inline constexpr size_t kMaxTableColumns = 64;
inline constexpr size_t kMaxImageBytes = 16u << 20;
inline constexpr int kMaxImageSide = 10000;
// Images are decoded to 4 bytes a pixel when laid out: a small PNG may unpack to a great deal.
inline constexpr uint64_t kMaxImagePixels = uint64_t(16) << 20;
inline constexpr uint64_t kMaxDocumentImagePixels = uint64_t(64) << 20;
inline constexpr int kMaxInlineDepth = 16;
inline constexpr int kMaxStrikeMode = 32;

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// "#RRGGBB", "RRGGBB", "r,g,b" or a decimal COLORREF (0x00BBGGRR); false when none of these.
bool parseColor(std::string_view text, Rgb& out);

struct Run {
  enum class Kind { Text, Topic, Variable, LineBreak };
  Kind kind = Kind::Text;
  std::string text;  // the text, or the topic / variable name
  bool bold = false, italic = false, underline = false;
  int strikeMode = -1;  // 0..32: struck through in that mode's colour
};

enum class Align { Left, Center, Right };

struct Paragraph {
  std::vector<Run> runs;
  Align align = Align::Left;
  double size = 12;  // points
  double spaceAfter = 4;
};

struct Table {
  std::vector<std::vector<Paragraph>> rows;
  size_t columns = 0;
};

struct Image {
  std::string png;  // the PNG bytes
  int pixelWidth = 0, pixelHeight = 0;
  double widthMm = 0, heightMm = 0;  // 0: from the pixels at 96 dpi, shrunk to the page
  Align align = Align::Left;
};

using Block = std::variant<Paragraph, Table, Image>;

struct Page {
  double widthMm = 210, heightMm = 297, marginMm = 20;
  std::vector<Block> blocks;
};

struct Header {
  std::string keyword, author, title, subject, docNo, organ, created, modified;
};

struct Variable {
  std::string name, mark, sample, value;
  bool written = false;
};

struct Stamp {
  bool present = false;
  std::string text;
  int rotate = 15, vpos = 0, hpos = 0;
  bool merge = false, total = true, noskip = true;
};

struct Document {
  Header header;
  std::vector<std::pair<std::string, std::string>> topics;  // name, text (document order)
  std::vector<Variable> variables;
  std::map<int, Rgb> strikeColors;
  Stamp stamp;
  std::vector<Page> pages;

  std::string* topic(std::string_view name);
  Variable* variable(std::string_view name);
  // What a variable shows: its written value, else its sample, else its mark.
  std::string variableText(std::string_view name) const;
  std::string topicText(std::string_view name) const;
};

// Parses the bytes of a .ddd file; images named by file are read relative to baseFolder.
// Returns PGX_OK or an error code with a reason in `error`.
int loadDocument(std::string_view bytes, const std::string& baseFolder, Document& doc, std::string& error);
// Reads and parses a file (size checked before reading).
int loadDocumentFile(const std::string& path, Document& doc, std::string& error);

// Standard base64 without line breaks (decoding: qor::base64Decode in platform/base64.h).
std::string encodeBase64(std::string_view in);

// The plain text of a paragraph with topics and variables filled in.
std::string paragraphText(const Document& doc, const Paragraph& p);

}  // namespace pgx
