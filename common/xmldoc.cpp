#include "common/xmldoc.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/xml_check.h"

namespace qor {

namespace {

// The failure texts of an operation: the fixed one, and the one for anything unexpected inside it.
struct OpTexts {
  const char* error;
  const char* unknown;
};

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_doctype |
                                   // keeps stray text at the top level, so that it can be refused
                                   pugi::parse_fragment;

bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlName(std::string_view name) {
  if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!isNameChar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool startsWith(std::string_view s, size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

bool isControl(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// A reference at s[i] == '&': one of the five predefined entities, or a character reference to a
// character XML allows.
bool referenceIsSound(std::string_view s, size_t i, size_t& after) {
  // Looked for within a short reach only: a text full of bare ampersands must not cost quadratic time.
  size_t semi = s.substr(0, i + 42).find(';', i + 1);
  if (semi == std::string_view::npos) return false;
  after = semi + 1;
  std::string_view ref = s.substr(i + 1, semi - i - 1);
  if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
  return characterReferenceAllowed(ref);
}

// The checks of a well-formed text that pugixml leaves out: control characters, "--" inside comments,
// "<" inside attribute values, and references that are not one of the five predefined entities or a
// character reference. A document with its own DTD may declare entities, so references are left alone
// there. The text is walked the way the parser cuts it: text, tags with quoted values, comments, CDATA,
// processing instructions and the DOCTYPE.
// Characters the scan has to look at: markup, references, quotes and the control characters; all
// others are passed over in a tight loop.
constexpr std::array<bool, 256> makeScanStops() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
  for (unsigned char c : {'<', '>', '&', '\'', '"'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kScanStops = makeScanStops();

bool rawTextIsSound(std::string_view s) {
  bool checkReferences = s.find("<!DOCTYPE") == std::string_view::npos;
  size_t i = 0;
  auto skipPlain = [&] {
    while (i < s.size() && !kScanStops[static_cast<unsigned char>(s[i])]) ++i;
  };
  while (i < s.size()) {
    skipPlain();
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isControl(c)) return false;
    if (c == '&') {
      if (checkReferences && !referenceIsSound(s, i, i)) return false;
      if (!checkReferences) ++i;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    std::string_view close;
    size_t from = 0;
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '?') {
      close = "?>";
      from = i + 2;
    } else if (next == '!' && startsWith(s, i, "<!--")) {
      close = "-->";
      from = i + 4;
    } else if (next == '!' && startsWith(s, i, "<![CDATA[")) {
      close = "]]>";
      from = i + 9;
    }
    if (!close.empty()) {
      size_t end = s.find(close, from);
      if (end == std::string_view::npos) return false;
      for (size_t k = from; k < end; ++k)
        if (isControl(static_cast<unsigned char>(s[k]))) return false;
      if (close == "-->" && s.substr(from, end - from).find("--") != std::string_view::npos) return false;
      i = end + close.size();
      continue;
    }
    if (next == '!') {
      // DOCTYPE: up to its '>' after the internal subset; the parser has checked its shape.
      size_t gt = s.find('>', i);
      size_t bracket = s.substr(0, gt).find('[', i);
      if (bracket != std::string_view::npos) {
        size_t closeBracket = s.find(']', bracket);
        gt = closeBracket == std::string_view::npos ? closeBracket : s.find('>', closeBracket);
      }
      if (gt == std::string_view::npos) return false;
      i = gt + 1;
      continue;
    }
    // A tag: up to '>' outside quotes; values hold no '<' and only sound references.
    ++i;
    char quote = 0;
    while (i < s.size()) {
      skipPlain();
      if (i >= s.size()) break;
      unsigned char t = static_cast<unsigned char>(s[i]);
      if (isControl(t)) return false;
      if (quote) {
        if (t == static_cast<unsigned char>(quote))
          quote = 0;
        else if (t == '<')
          return false;
        else if (t == '&' && checkReferences) {
          if (!referenceIsSound(s, i, i)) return false;
          continue;
        }
      } else if (t == '\'' || t == '"') {
        quote = static_cast<char>(t);
      } else if (t == '>') {
        break;
      }
      ++i;
    }
    if (i >= s.size()) return false;
    ++i;
  }
  return true;
}

// A name or value as the parser left it (references decoded) must be one the wrapper can write out
// and read again: UTF-8 (the engine's texts are UTF-16, which holds nothing else) without the control
// characters XML forbids. A reference can bring those in where the raw scan leaves references alone
// (a document with its own DTD).
bool valueIsWritable(const char* value) {
  const auto* p = reinterpret_cast<const unsigned char*>(value);
  bool ascii = true;
  for (; *p; ++p) {
    if (isControl(*p)) return false;
    if (*p >= 0x80) ascii = false;
  }
  return ascii ||
         isValidUtf8(std::string_view(value, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(value))));
}

// pugixml accepts a few things a strict parser refuses: several top-level elements, text at the top
// level, an attribute given twice, and texts it could not write back (see valueIsWritable). Walks the
// tree without recursion (answers may nest deeply).
bool treeIsSound(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++elements;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return false;
  }
  if (elements != 1) return false;
  std::unordered_set<std::string_view> seen;
  // Everything at the top level (declaration, comments, processing instructions) is written back too.
  for (pugi::xml_node top = doc.first_child(); top; top = top.next_sibling()) {
    if (top.type() == pugi::node_element) continue;
    if (!valueIsWritable(top.name()) || !valueIsWritable(top.value())) return false;
    for (pugi::xml_attribute a = top.first_attribute(); a; a = a.next_attribute())
      if (!valueIsWritable(a.name()) || !valueIsWritable(a.value())) return false;
  }
  pugi::xml_node n = doc.document_element();
  while (n) {
    if (!valueIsWritable(n.name()) || !valueIsWritable(n.value())) return false;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      if (!valueIsWritable(a.name()) || !valueIsWritable(a.value())) return false;
    if (n.type() == pugi::node_element && n.first_attribute() && n.first_attribute().next_attribute()) {
      // Elements carry a handful of attributes: compare pairwise, and hash only long lists.
      int count = 0;
      for (pugi::xml_attribute a = n.first_attribute(); a && count <= 8; a = a.next_attribute()) ++count;
      if (count <= 8) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
          for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::strcmp(a.name(), b.name()) == 0) return false;
      } else {
        seen.clear();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
          if (!seen.insert(a.name()).second) return false;
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return true;
}

std::string nodeName(const pugi::xpath_node& x) {
  if (x.attribute()) return x.attribute().name();
  pugi::xml_node n = x.node();
  switch (n.type()) {
    case pugi::node_document:
      return "#document";
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_declaration:
      return "xml";
    case pugi::node_doctype: {
      std::string_view v = n.value();
      return std::string(v.substr(0, v.find(' ')));
    }
    default:
      return n.name();
  }
}

// Text and CDATA of the node and all its descendants, in document order.
std::string concatenatedText(pugi::xml_node start) {
  std::string out;
  pugi::xml_node n = start.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != start && !n.next_sibling()) n = n.parent();
    if (!n || n == start) break;
    n = n.next_sibling();
  }
  return out;
}

std::string_view baseName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A file's bytes as UTF-8: byte-order marks of UTF-8 and UTF-16 honoured, UTF-16 without one recognised
// by its first character.
std::string fileTextAsUtf8(const std::string& bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
  bool le = bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0));
  bool be = bytes.size() >= 2 && ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<'));
  if (!le && !be) return bytes;
  size_t from = (at(0) == '<' || at(1) == '<') ? 0 : 2;
  std::string swapped;
  std::string_view units(bytes.data() + from, (bytes.size() - from) & ~size_t{1});
  if (be) {
    swapped.assign(units);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    units = swapped;
  }
  return utf16ToUtf8(fromUtf16leBytes(units));
}

enum OpIndex {
  kLoad,
  kLoadXml,
  kSave,
  kToChild,
  kToNext,
  kToParent,
  kGetAttribute,
  kGetText,
  kGetXml,
  kSetText,
  kSetCData,
  kSetAttribute,
  kAddChild
};

// The texts of the wrapper, as the tools have always logged them.
const OpTexts& op(int i) {
  static const OpTexts ops[] = {
      {"Error load", "Error load loadXML"},
      {"Error loadXML", "Unknown error loadXML"},
      {"Error save", "Unknown error save"},
      {"Error toChild", "Unknown error toChild"},
      {"Error toNext", "Unknown error toNext"},
      {"Error toParent", "Unknown error toParent"},
      {"Error getAttribute", "Unknown error getAttribute"},
      {"Error getText", "Unknown error getText"},
      {"Error getXml", "Unknown error getXml"},
      {"Error setText", "Unknown error setText"},
      {"Error setCData", "Unknown error setCData"},
      {"Error getAttribute", "Unknown error getAttribute"},
      {"Unknown error getAttribute", "Unknown error getAttribute"},
  };
  return ops[i];
}

}  // namespace

XmlDoc::XmlDoc() {
  create();
}
XmlDoc::XmlDoc(DeferCreate) {}
XmlDoc::~XmlDoc() = default;

HResult XmlDoc::create() {
  ready_ = false;
  lastError_.clear();
  creationResult_ = hr::E_HANDLE;
  root_ = pugi::xml_node();
  current_ = pugi::xpath_node();
  document_.reset();
  try {
    document_ = std::make_unique<pugi::xml_document>();
  } catch (const std::bad_alloc&) {
    creationResult_ = hr::E_OUTOFMEMORY;
    return creationResult_;
  }
  creationResult_ = hr::S_OK;
  ready_ = true;
  return creationResult_;
}

// The edge of every operation: the not-ready answer, and exceptions turned into a status with the
// operation's texts. An exception never passes for success here: it answers E_UNEXPECTED (or
// E_OUTOFMEMORY), whatever the operation had reached.
template <class Fn>
HResult XmlDoc::run(int opIndex, Fn&& body) {
  const OpTexts& o = op(opIndex);
  if (!ready_) {
    lastError_ = o.error;
    return creationResult_;
  }
  try {
    return body();
  } catch (const pugi::xpath_exception& e) {
    // The engine's own description of a bad expression.
    lastError_ = e.what();
    return hr::E_FAIL;
  } catch (const std::bad_alloc&) {
    lastError_ = o.unknown;
    return hr::E_OUTOFMEMORY;
  } catch (...) {
    lastError_ = o.unknown;
    return hr::E_UNEXPECTED;
  }
}

HResult XmlDoc::adopt(bool cursorOnRoot) {
  root_ = document_->document_element();
  current_ = cursorOnRoot ? pugi::xpath_node(root_) : pugi::xpath_node();
  return hr::S_OK;
}

HResult XmlDoc::load(const std::string& path) {
  const OpTexts& o = op(kLoad);
  return run(kLoad, [&]() -> HResult {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text = fileTextAsUtf8(bytes);
    auto fresh = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result parsed = fresh->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed || !treeIsSound(*fresh) || !rawTextIsSound(text)) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    // The same document object lives on: a pointer from getDocument stays good.
    *document_ = std::move(*fresh);
    return adopt(true);
  });
}

HResult XmlDoc::loadXML(std::string_view xml) {
  const OpTexts& o = op(kLoadXml);
  return run(kLoadXml, [&]() -> HResult {
    if (xml.size() >= 3 && xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    auto fresh = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result parsed = fresh->load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed || !treeIsSound(*fresh) || !rawTextIsSound(xml)) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    // A failed load keeps the previous document; a good one replaces it with root and cursor.
    *document_ = std::move(*fresh);
    return adopt(false);
  });
}

HResult XmlDoc::save(const std::string& path) {
  const OpTexts& o = op(kSave);
  return run(kSave, [&]() -> HResult {
    if (!root_) {
      // Nothing to write is a failure, not a silent success.
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (!document_->save_file(path.c_str(), "\t", pugi::format_raw, pugi::encoding_utf8)) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    return hr::S_OK;
  });
}

HResult XmlDoc::toChild(std::string_view xpath) {
  const OpTexts& o = op(kToChild);
  return run(kToChild, [&]() -> HResult {
    bool hadCursor = static_cast<bool>(current_);
    pugi::xpath_node context = hadCursor ? current_ : pugi::xpath_node(root_);
    if (!context) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    pugi::xpath_query query(std::string(xpath).c_str());
    pugi::xpath_node found = query.evaluate_node(context);
    if (!found) {
      if (hadCursor) return hr::S_FALSE;
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    current_ = found;
    return hr::S_OK;
  });
}

HResult XmlDoc::toNext(std::string_view name) {
  const OpTexts& o = op(kToNext);
  return run(kToNext, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (current_.attribute()) return hr::S_FALSE;
    for (pugi::xml_node n = current_.node().next_sibling(); n; n = n.next_sibling()) {
      if (nodeName(pugi::xpath_node(n)) == name) {
        current_ = pugi::xpath_node(n);
        return hr::S_OK;
      }
    }
    return hr::S_FALSE;
  });
}

HResult XmlDoc::toNext() {
  if (ready_ && current_) return toNext(nodeName(current_));
  return toNext(std::string_view());
}

HResult XmlDoc::toParent() {
  const OpTexts& o = op(kToParent);
  return run(kToParent, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    pugi::xml_node parent = current_.parent();
    if (!parent) return hr::S_FALSE;
    current_ = pugi::xpath_node(parent);
    return hr::S_OK;
  });
}

HResult XmlDoc::getAttribute(std::string_view name, std::string& value) {
  const OpTexts& o = op(kGetAttribute);
  return run(kGetAttribute, [&]() -> HResult {
    pugi::xpath_node target = current_ ? current_ : pugi::xpath_node(root_);
    if (!target) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    value.clear();
    if (target.attribute()) return hr::S_OK;
    for (pugi::xml_attribute a = target.node().first_attribute(); a; a = a.next_attribute()) {
      if (baseName(a.name()) == name) {
        value = a.value();
        break;
      }
    }
    return hr::S_OK;
  });
}

HResult XmlDoc::getText(std::string& text) {
  const OpTexts& o = op(kGetText);
  return run(kGetText, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (current_.attribute()) {
      text = current_.attribute().value();
      return hr::S_OK;
    }
    pugi::xml_node n = current_.node();
    switch (n.type()) {
      case pugi::node_element:
      case pugi::node_document:
        text = concatenatedText(n);
        break;
      case pugi::node_declaration:
      case pugi::node_doctype:
        text.clear();
        break;
      default:
        text = n.value();
    }
    return hr::S_OK;
  });
}

HResult XmlDoc::getNodeName(std::string& name) {
  // The table gives this operation the texts of getText.
  const OpTexts& o = op(kGetText);
  return run(kGetText, [&]() -> HResult {
    pugi::xpath_node target = current_ ? current_ : pugi::xpath_node(root_);
    if (!target) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    name = nodeName(target);
    return hr::S_OK;
  });
}

HResult XmlDoc::getXml(std::string& xml) {
  const OpTexts& o = op(kGetXml);
  return run(kGetXml, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    std::ostringstream out;
    if (current_.attribute()) {
      pugi::xml_document scratch;
      pugi::xml_node holder = scratch.append_child("a");
      holder.append_attribute(current_.attribute().name()).set_value(current_.attribute().value());
      holder.print(out, "", pugi::format_raw);
      // "<a name=\"value\"/>" -> name="value"
      std::string s = out.str();
      xml = s.size() > 5 ? s.substr(3, s.size() - 5) : std::string();
      return hr::S_OK;
    }
    current_.node().print(out, "", pugi::format_raw, pugi::encoding_utf8);
    xml = out.str();
    return hr::S_OK;
  });
}

HResult XmlDoc::getDocument(pugi::xml_document*& document) {
  return run(kGetXml, [&]() -> HResult {
    document = document_.get();
    return hr::S_OK;
  });
}

HResult XmlDoc::setText(std::string_view text) {
  const OpTexts& o = op(kSetText);
  return run(kSetText, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (current_.attribute()) {
      current_.attribute().set_value(std::string(text).c_str());
      return hr::S_OK;
    }
    pugi::xml_node n = current_.node();
    switch (n.type()) {
      case pugi::node_element: {
        n.remove_children();
        if (!text.empty() && !n.append_child(pugi::node_pcdata).set_value(std::string(text).c_str())) {
          lastError_ = o.error;
          return hr::E_FAIL;
        }
        return hr::S_OK;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi:
        n.set_value(std::string(text).c_str());
        return hr::S_OK;
      default:
        lastError_ = o.error;
        return hr::E_FAIL;
    }
  });
}

HResult XmlDoc::setCData(std::string_view text) {
  const OpTexts& o = op(kSetCData);
  return run(kSetCData, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    pugi::xml_node n = current_.node();
    if (current_.attribute() || n.type() != pugi::node_element) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    pugi::xml_node section = n.append_child(pugi::node_cdata);
    if (!section || !section.set_value(std::string(text).c_str())) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    return hr::S_OK;
  });
}

HResult XmlDoc::setAttribute(std::string_view name, std::string_view value) {
  const OpTexts& o = op(kSetAttribute);
  return run(kSetAttribute, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (current_.attribute() || current_.node().type() != pugi::node_element) return hr::S_FALSE;
    if (!isXmlName(name)) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    std::string key(name);
    pugi::xml_node n = current_.node();
    pugi::xml_attribute a = n.attribute(key.c_str());
    if (!a) a = n.append_attribute(key.c_str());
    if (!a || !a.set_value(std::string(value).c_str())) {
      lastError_ = o.error;
      return hr::E_FAIL;
    }
    return hr::S_OK;
  });
}

HResult XmlDoc::addChild(std::string_view name) {
  const OpTexts& o = op(kAddChild);
  return run(kAddChild, [&]() -> HResult {
    if (!current_) {
      lastError_ = o.error;
      return hr::E_HANDLE;
    }
    if (current_.attribute() || !isXmlName(name)) return hr::S_FALSE;
    pugi::xml_node n = current_.node();
    bool intoDocument = n.type() == pugi::node_document;
    // A document holds one element only.
    if (n.type() != pugi::node_element &&
        !(intoDocument && !n.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; })))
      return hr::S_FALSE;
    pugi::xml_node child = n.append_child(std::string(name).c_str());
    if (!child) return hr::S_FALSE;
    if (intoDocument) root_ = child;
    current_ = pugi::xpath_node(child);
    return hr::S_OK;
  });
}

}  // namespace qor
