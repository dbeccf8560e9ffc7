/*
 * Turns the bytes of a .ddd XML file into a Document: header fields, topics, variables, stamp and
 * strike-colour settings, and pages made of paragraph, table and image blocks. The helpers in the
 * unnamed namespace report every content problem by throwing LoadError, and loadDocument is the
 * only place that catches it, returning its code and reason and leaving the Document empty.
 * loadDocumentFile checks and peeks at a file before handing its bytes and its folder to
 * loadDocument, which uses the folder to resolve image names. The rest is lookups of topics and
 * variables by name, plain-text flattening of a paragraph, a colour parser and a base64 encoder.
 */
#include "components/pgx32u/ddd_document.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>

#include "platform/base64.h"
#include "platform/codepage.h"

namespace pgx {
namespace {

// Thrown from anywhere inside load(); code becomes loadDocument's return value and reason its
// error text.
struct LoadError {
  int code;
  std::string reason;
};

// A null pointer becomes an empty string before sanitizing, so a missing attribute or child value
// always reads as "".
std::string clean(const char* s) {
  return qor::sanitizeUtf8(s ? s : "");
}

// Spaces and tabs around the value are ignored, but the rest must parse completely and be finite:
// " 12.5 " gives 12.5, "12pt" fails because parsing stops at 'p', and "inf" parses but is rejected
// by isfinite.
bool parseNumber(std::string_view s, double& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// A numeric attribute within [lo, hi]; missing gives def, anything else is a content error.
double number(const pugi::xml_node& n, const char* name, double def, double lo, double hi) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return def;
  double v = 0;
  // An attribute that is present but empty also fails here, so size="" is an error rather than the
  // default; size="300" with [4, 200] fails the range test.
  if (!parseNumber(a.value(), v) || v < lo || v > hi)
    throw LoadError{PGX_ERR_BAD_CONTENT, std::string("<") + n.name() + "> " + name + "=\"" + clean(a.value()) +
                                             "\" is not a number in [" + std::to_string(lo) + ", " +
                                             std::to_string(hi) + "]"};
  return v;
}

// Only "1", "true" and "yes" mean true; any other present value, including "TRUE" or "", is false
// rather than the default.
bool flag(const pugi::xml_node& n, const char* name, bool def) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return def;
  std::string_view v = a.value();
  return v == "1" || v == "true" || v == "yes";
}

// A missing or unrecognised align value falls back to Left.
Align alignOf(const pugi::xml_node& n) {
  std::string_view a = n.attribute("align").value();
  if (a == "center") return Align::Center;
  if (a == "right") return Align::Right;
  return Align::Left;
}

// Walks the children of node and appends flat runs to out, each carrying a copy of the inherited
// style. Text and CDATA become Text runs; br, field and var are leaves handled at any depth; any
// other element, known or not, is descended into with its style adjusted. Once depth reaches
// kMaxInlineDepth, such nesting elements are skipped together with everything inside them.
void appendRuns(const Document& doc, const pugi::xml_node& node, Run style, int depth, std::vector<Run>& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      Run r = style;
      r.kind = Run::Kind::Text;
      r.text = clean(c.value());
      out.push_back(std::move(r));
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    if (name == "br") {
      Run r = style;
      r.kind = Run::Kind::LineBreak;
      out.push_back(std::move(r));
    } else if (name == "field" || name == "var") {
      Run r = style;
      r.kind = name == "field" ? Run::Kind::Topic : Run::Kind::Variable;
      r.text = clean(c.attribute("name").value());
      out.push_back(std::move(r));
    } else if (depth < kMaxInlineDepth) {
      Run inner = style;
      if (name == "b")
        inner.bold = true;
      else if (name == "i")
        inner.italic = true;
      else if (name == "u")
        inner.underline = true;
      else if (name == "s")
        inner.strikeMode = static_cast<int>(number(c, "mode", 0, 0, kMaxStrikeMode));
      appendRuns(doc, c, inner, depth + 1, out);
    }
  }
}

// The font size falls back to the enclosing page's or table's size; the runs start from an
// unformatted Run.
Paragraph paragraph(const Document& doc, const pugi::xml_node& n, double defaultSize) {
  Paragraph p;
  p.align = alignOf(n);
  p.size = number(n, "size", defaultSize, 4, 200);
  p.spaceAfter = number(n, "space", 4, 0, 200);
  appendRuns(doc, n, Run{}, 0, p.runs);
  return p;
}

// Width and height of a PNG from its IHDR chunk, before anything is decoded.
bool pngSize(std::string_view png, int& w, int& h) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // At least 24 bytes are needed: the 8-byte signature, then the first chunk's 4-byte length and
  // 4-byte type, then width at offset 16 and height at offset 20, both big-endian.
  if (png.size() < 24 || std::memcmp(png.data(), sig, 8) != 0 || png.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  uint32_t uw = be32(16), uh = be32(20);
  // Zero sides and sides above kMaxImageSide are rejected, which also keeps the values in range
  // for the int conversion.
  if (uw == 0 || uh == 0 || uw > uint32_t(kMaxImageSide) || uh > uint32_t(kMaxImageSide)) return false;
  w = int(uw);
  h = int(uh);
  return true;
}

// Embedded data is used whenever present, even if src is also given. Only the PNG header is
// checked here; full decoding happens when the page is laid out.
Image image(const pugi::xml_node& n, const std::string& baseFolder) {
  Image img;
  img.align = alignOf(n);
  img.widthMm = number(n, "width", 0, 0, 2000);
  img.heightMm = number(n, "height", 0, 0, 2000);
  std::string_view data = n.attribute("data").value();
  std::string src = clean(n.attribute("src").value());
  if (!data.empty()) {
    // Base64 needs 4 characters per 3 bytes, so with 16 MiB the bound is 16777216 / 3 * 4 + 4 =
    // 22369624 characters, checked before decoding allocates anything.
    if (data.size() > kMaxImageBytes / 3 * 4 + 4) throw LoadError{PGX_ERR_TOO_LARGE, "embedded image too large"};
    if (!qor::base64Decode(data, img.png)) throw LoadError{PGX_ERR_IMAGE, "embedded image is not base64"};
  } else if (!src.empty()) {
    // Images lie beside the document; a name may not climb out of that folder.
    if (src.front() == '/' || src.find("..") != std::string::npos)
      throw LoadError{PGX_ERR_IMAGE, "image name not inside the document folder: " + src};
    // Plain concatenation: baseFolder must end in a separator or be empty, as loadDocumentFile
    // passes it.
    std::string path = baseFolder + src;
    struct stat st {};
    // S_ISREG turns away directories and devices, and the size is checked before any byte is read.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw LoadError{PGX_ERR_IMAGE, "image missing: " + src};
    if (static_cast<size_t>(st.st_size) > kMaxImageBytes) throw LoadError{PGX_ERR_TOO_LARGE, "image too large: " + src};
    std::ifstream in(path, std::ios::binary);
    img.png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Stopping at end of file is the normal outcome; any other stream failure means the image
    // could not be read.
    if (!in && !in.eof()) throw LoadError{PGX_ERR_IMAGE, "image unreadable: " + src};
  } else {
    throw LoadError{PGX_ERR_IMAGE, "image without src or data"};
  }
  if (!pngSize(img.png, img.pixelWidth, img.pixelHeight))
    throw LoadError{PGX_ERR_IMAGE, "image is not a PNG of a usable size" + (src.empty() ? "" : ": " + src)};
  // 16 << 20 is 16777216, so 4096 x 4096 is the largest square accepted and 4097 x 4096 is
  // refused.
  if (uint64_t(img.pixelWidth) * uint64_t(img.pixelHeight) > kMaxImagePixels)
    throw LoadError{PGX_ERR_TOO_LARGE, "image of more than 16 million pixels" + (src.empty() ? "" : ": " + src)};
  return img;
}

// A named size replaces the dimensions, while "A4" or no size keeps the Page defaults; explicit
// width and height then override either, and landscape swaps the sides only when the page is
// currently portrait.
void pageSize(const pugi::xml_node& n, Page& page) {
  std::string_view size = n.attribute("size").value();
  if (size == "A3")
    page.widthMm = 297, page.heightMm = 420;
  else if (size == "B4")
    page.widthMm = 257, page.heightMm = 364;
  else if (size == "A5")
    page.widthMm = 148, page.heightMm = 210;
  else if (size == "Letter")
    page.widthMm = 215.9, page.heightMm = 279.4;
  else if (!size.empty() && size != "A4")
    throw LoadError{PGX_ERR_BAD_CONTENT, "unknown page size " + clean(size.data())};
  page.widthMm = number(n, "width", page.widthMm, 50, 1000);
  page.heightMm = number(n, "height", page.heightMm, 50, 1000);
  if (std::string_view(n.attribute("orientation").value()) == "landscape" && page.widthMm < page.heightMm)
    std::swap(page.widthMm, page.heightMm);
  // The margin bound follows the final size: for a 210 mm side it is 210 / 2 - 10 = 95 mm, for a
  // 50 mm side only 15 mm.
  page.marginMm = number(n, "margin", 20, 0, std::min(page.widthMm, page.heightMm) / 2 - 10);
}

// Fills doc in place and throws at the first problem, leaving doc partly filled; loadDocument
// resets it in that case.
void load(std::string_view bytes, const std::string& baseFolder, Document& doc) {
  pugi::xml_document xml;
  pugi::xml_parse_result parsed = xml.load_buffer(
      bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!parsed)
    throw LoadError{PGX_ERR_NOT_DOCUMENT, std::string("not a well-formed document: ") + parsed.description() +
                                              " at byte " + std::to_string(parsed.offset)};
  pugi::xml_node root = xml.child("ddd");
  if (!root) throw LoadError{PGX_ERR_NOT_DOCUMENT, "the root element is not <ddd>"};

  // A missing <header> or missing child element leaves the corresponding field empty.
  pugi::xml_node h = root.child("header");
  doc.header.keyword = clean(h.child_value("keyword"));
  doc.header.author = clean(h.child_value("author"));
  doc.header.title = clean(h.child_value("title"));
  doc.header.subject = clean(h.child_value("subject"));
  doc.header.docNo = clean(h.child_value("docno"));
  doc.header.organ = clean(h.child_value("organ"));
  doc.header.created = clean(h.child_value("created"));
  doc.header.modified = clean(h.child_value("modified"));

  // Duplicate names are kept in document order; the lookups by name all return the first match.
  for (pugi::xml_node t : root.child("topics").children("topic"))
    doc.topics.emplace_back(clean(t.attribute("name").value()), clean(t.child_value()));
  for (pugi::xml_node v : root.child("variables").children("variable")) {
    Variable var;
    var.name = clean(v.attribute("name").value());
    var.mark = clean(v.attribute("mark").value());
    var.sample = clean(v.attribute("sample").value());
    doc.variables.push_back(std::move(var));
  }
  pugi::xml_node settings = root.child("settings");
  // The stamp counts as present only when <stamp> exists; its attributes then override the Stamp
  // defaults one by one.
  if (pugi::xml_node s = settings.child("stamp")) {
    doc.stamp.present = true;
    doc.stamp.text = clean(s.attribute("text").value());
    doc.stamp.rotate = static_cast<int>(number(s, "rotate", 15, -360, 360));
    doc.stamp.vpos = static_cast<int>(number(s, "vpos", 0, -1000, 1000));
    doc.stamp.hpos = static_cast<int>(number(s, "hpos", 0, -1000, 1000));
    doc.stamp.merge = flag(s, "merge", false);
    doc.stamp.total = flag(s, "total", true);
    doc.stamp.noskip = flag(s, "noskip", true);
  }
  // Each <strike> maps one mode to a colour; a later entry for the same mode replaces an earlier
  // one, and a missing color attribute is an error because parseColor rejects "".
  for (pugi::xml_node s : settings.children("strike")) {
    int mode = static_cast<int>(number(s, "mode", 0, 0, kMaxStrikeMode));
    Rgb c;
    if (!parseColor(s.attribute("color").value(), c))
      throw LoadError{PGX_ERR_BAD_CONTENT, "strike colour unreadable: " + clean(s.attribute("color").value())};
    doc.strikeColors[mode] = c;
  }

  // Summed over the images of every page, so the document-wide limit applies beyond any single
  // image.
  uint64_t imagePixels = 0;
  for (pugi::xml_node pn : root.children("page")) {
    // Checked before adding, so exactly kMaxPages pages are allowed.
    if (doc.pages.size() == kMaxPages) throw LoadError{PGX_ERR_TOO_LARGE, "more than 5000 pages"};
    Page page;
    pageSize(pn, page);
    double size = number(pn, "font-size", 12, 4, 200);
    // Only element children are blocks; text and comments between blocks are ignored.
    for (pugi::xml_node b = pn.first_child(); b; b = b.next_sibling()) {
      if (b.type() != pugi::node_element) continue;
      if (page.blocks.size() == kMaxBlocksPerPage) throw LoadError{PGX_ERR_TOO_LARGE, "too many blocks on a page"};
      std::string_view name = b.name();
      if (name == "p") {
        page.blocks.emplace_back(paragraph(doc, b, size));
      } else if (name == "table") {
        Table t;
        double cellSize = number(b, "size", size, 4, 200);
        for (pugi::xml_node tr : b.children("tr")) {
          if (t.rows.size() == kMaxTableRows) throw LoadError{PGX_ERR_TOO_LARGE, "too many table rows"};
          std::vector<Paragraph> row;
          for (pugi::xml_node td : tr.children("td")) {
            if (row.size() == kMaxTableColumns) throw LoadError{PGX_ERR_TOO_LARGE, "too many table columns"};
            row.push_back(paragraph(doc, td, cellSize));
          }
          // columns is the widest row, so rows may be ragged; a table with no cells at all is
          // dropped rather than kept with zero columns.
          t.columns = std::max(t.columns, row.size());
          t.rows.push_back(std::move(row));
        }
        if (t.columns > 0) page.blocks.emplace_back(std::move(t));
      } else if (name == "image") {
        Image img = image(b, baseFolder);
        imagePixels += uint64_t(img.pixelWidth) * uint64_t(img.pixelHeight);
        if (imagePixels > kMaxDocumentImagePixels)
          throw LoadError{PGX_ERR_TOO_LARGE, "images of more than 64 million pixels in all"};
        page.blocks.emplace_back(std::move(img));
      }
      // Unknown blocks are left out: a newer writer's additions should not stop an older reader.
    }
    doc.pages.push_back(std::move(page));
  }
  // A document without any <page> is refused, so every loaded Document has at least one page.
  if (doc.pages.empty()) throw LoadError{PGX_ERR_BAD_CONTENT, "the document has no pages"};
}

}  // namespace

// Accepts four forms after trimming spaces: "#FF8000", "ff8000" (six hex digits including a
// letter), "255, 128, 0", and a decimal COLORREF. Each is reduced to 0xRRGGBB in v and then split
// into fractions of 255.
bool parseColor(std::string_view text, Rgb& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  auto hex = [](std::string_view s, unsigned& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return ec == std::errc() && end == s.data() + s.size();
  };
  unsigned v = 0;
  if (text.front() == '#') {
    if (text.size() != 7 || !hex(text.substr(1), v)) return false;
  } else if (text.find(',') != std::string_view::npos) {
    unsigned parts[3];
    for (int i = 0; i < 3; ++i) {
      size_t comma = text.find(',');
      std::string_view part = text.substr(0, comma);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
      if (ec != std::errc() || end != part.data() + part.size() || parts[i] > 255) return false;
      // The first two parts must be followed by a comma and the third must not: "1,2" fails at the
      // third part, "1,2,3,4" fails because a comma follows the third.
      if ((i < 2) != (comma != std::string_view::npos)) return false;
      if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    v = (parts[0] << 16) | (parts[1] << 8) | parts[2];
  } else if (text.size() == 6 && hex(text, v) && text.find_first_not_of("0123456789") != std::string_view::npos) {
    // six hex digits with a letter: RRGGBB
  } else {
    // A decimal COLORREF as the Windows side writes it: 0x00BBGGRR.
    unsigned long ref = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ref);
    if (ec != std::errc() || end != text.data() + text.size() || ref > 0xFFFFFFul) return false;
    // Byte order is reversed: ref 255 (0x0000FF, red in COLORREF) becomes v 0xFF0000.
    v = unsigned(((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF));
  }
  if (v > 0xFFFFFF) return false;
  // Example: 0xFF8000 gives r 1.0, g 128/255 (about 0.502), b 0.
  out = {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
  return true;
}

// Returns a pointer into topics, which stays valid only until the vector reallocates; nullptr when
// no topic has that name.
std::string* Document::topic(std::string_view name) {
  for (auto& [n, t] : topics)
    if (n == name) return &t;
  return nullptr;
}

Variable* Document::variable(std::string_view name) {
  for (auto& v : variables)
    if (v.name == name) return &v;
  return nullptr;
}

// A written variable shows its value even if that value is empty; otherwise the sample, else the
// mark; an unknown name gives "".
std::string Document::variableText(std::string_view name) const {
  for (const auto& v : variables)
    if (v.name == name) return v.written ? v.value : (!v.sample.empty() ? v.sample : v.mark);
  return {};
}

std::string Document::topicText(std::string_view name) const {
  for (const auto& [n, t] : topics)
    if (n == name) return t;
  return {};
}

// Formatting is dropped; topics and variables are resolved as in rendering and line breaks become
// '\n'.
std::string paragraphText(const Document& doc, const Paragraph& p) {
  std::string s;
  for (const Run& r : p.runs) {
    switch (r.kind) {
      case Run::Kind::Text:
        s += r.text;
        break;
      case Run::Kind::Topic:
        s += doc.topicText(r.text);
        break;
      case Run::Kind::Variable:
        s += doc.variableText(r.text);
        break;
      case Run::Kind::LineBreak:
        s += '\n';
        break;
    }
  }
  return s;
}

// doc is reset on entry and again on every failure, so callers never see a partly loaded document.
// Running out of memory while parsing is reported as PGX_ERR_TOO_LARGE rather than escaping.
int loadDocument(std::string_view bytes, const std::string& baseFolder, Document& doc, std::string& error) {
  doc = Document{};
  error.clear();
  if (bytes.size() > kMaxFileBytes) {
    error = "document larger than 64 MB";
    return PGX_ERR_TOO_LARGE;
  }
  try {
    load(bytes, baseFolder, doc);
    return PGX_OK;
  } catch (const LoadError& e) {
    error = e.reason;
    doc = Document{};
    return e.code;
  } catch (const std::bad_alloc&) {
    error = "out of memory while reading the document";
    doc = Document{};
    return PGX_ERR_TOO_LARGE;
  }
}

int loadDocumentFile(const std::string& path, Document& doc, std::string& error) {
  struct stat st {};
  // Any stat failure, not only a missing file, is reported as PGX_ERR_NOT_FOUND.
  if (stat(path.c_str(), &st) != 0) {
    error = "no such file: " + path;
    return PGX_ERR_NOT_FOUND;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a file: " + path;
    return PGX_ERR_READ;
  }
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    error = "document larger than 64 MB: " + path;
    return PGX_ERR_TOO_LARGE;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return PGX_ERR_READ;
  }
  // Folder listings ask every file for its header: anything that does not start like XML is
  // turned away before the rest of it is read.
  char head[64];
  in.read(head, sizeof head);
  std::string_view start(head, static_cast<size_t>(in.gcount()));
  // A UTF-8 byte order mark is skipped; a head that is empty or all whitespace passes on, leaving
  // the parser to report it.
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  size_t first = start.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && start[first] != '<') {
    error = "not a document (no XML): " + path;
    return PGX_ERR_NOT_DOCUMENT;
  }
  // A file shorter than 64 bytes sets eof and fail on the first read; clearing them lets seekg
  // return to the start.
  in.clear();
  in.seekg(0);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t slash = path.rfind('/');
  // The folder keeps its trailing slash; a bare file name gives an empty folder, so images resolve
  // against the current directory.
  return loadDocument(bytes, slash == std::string::npos ? "" : path.substr(0, slash + 1), doc, error);
}

// Each 3 input bytes become 4 characters; a trailing 1 or 2 bytes are padded with "==" or "=", so
// "M" encodes as "TQ==" and "Ma" as "TWE=".
std::string encodeBase64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += abc[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace pgx
