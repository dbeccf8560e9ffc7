/*
 * Decides whether a text is well-formed XML without building any tree. isWellFormedXml first
 * requires the whole text to be shortest-form UTF-8 of characters XML allows, then runs a Scanner
 * that moves one cursor forward through it: an optional byte order mark and declaration, comments,
 * processing instructions and at most one DOCTYPE, exactly one root element, then only comments,
 * processing instructions and whitespace. The DOCTYPE pass records which general entities may be
 * referenced, and references in text and attribute values are checked against that record. Names
 * and attributes are kept as views into the text, so the text must outlive the Scanner.
 */
#include "platform/xml_check.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace qor {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Names are judged on their ASCII part; any character beyond ASCII counts as a letter.
bool isNameStart(char c) {
  // Bytes from 0x80 up are only ever parts of multibyte sequences, which charactersAreAllowed has
  // already validated before scanning starts.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Leaves out the surrogates D800 to DFFF, FFFE and FFFF, and anything past 10FFFF.
bool isXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Every byte sequence must be shortest-form UTF-8 of a character XML allows.
bool charactersAreAllowed(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Control bytes other than tab, LF and CR are refused; a NUL byte, for example, fails here.
      if (c < 0x20 && !isSpace(static_cast<char>(c))) return false;
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes C0 and C1 could only encode values below 0x80, so leaving them out rejects
    // two-byte overlong forms. F5 and above would start values past 10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (f & 0x3Fu);
    }
    // Catches the remaining overlong and disallowed forms: E0 80 80 decodes to 0, below 0x800; ED
    // A0 80 decodes to D800, a surrogate; F4 90 80 80 decodes past 10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || !isXmlChar(cp)) return false;
    i += len;
  }
  return true;
}

// One pass over the text, the way a strict parser cuts it; open elements on an explicit stack, so a
// deeply nested text costs memory, not the call stack.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool document() {
    if (at("\xEF\xBB\xBF")) i_ += 3;
    // The declaration is taken only when "<?xml" is followed by whitespace; "<?xml-stylesheet"
    // falls through to processingInstruction below.
    if (at("<?xml") && i_ + 5 < s_.size() && isSpace(s_[i_ + 5]) && !declaration()) return false;
    bool sawDoctype = false;
    for (;;) {
      space();
      if (at("<!--")) {
        if (!comment()) return false;
      } else if (at("<?")) {
        if (!processingInstruction()) return false;
      } else if (at("<!DOCTYPE")) {
        if (sawDoctype || !doctype()) return false;
        sawDoctype = true;
      } else {
        break;
      }
    }
    // A missing root, such as an empty text or one holding only comments, fails here.
    if (peek() != '<' || !element()) return false;
    for (;;) {
      space();
      if (eof()) return true;
      if (at("<!--")) {
        if (!comment()) return false;
      } else if (at("<?")) {
        if (!processingInstruction()) return false;
      } else {
        return false;  // a second root, or text after the root
      }
    }
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool at(std::string_view w) const { return s_.substr(i_, w.size()) == w; }
  bool space() {
    const size_t from = i_;
    while (!eof() && isSpace(s_[i_])) ++i_;
    return i_ != from;
  }
  bool name(std::string_view& out) {
    if (eof() || !isNameStart(s_[i_])) return false;
    const size_t from = i_++;
    while (!eof() && isNameChar(s_[i_])) ++i_;
    out = s_.substr(from, i_ - from);
    return true;
  }
  bool expect(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool quoted(std::string_view& out) {
    const char q = peek();
    if (q != '\'' && q != '"') return false;
    // The literal runs to the next matching quote; its content is not checked here.
    const size_t end = s_.find(q, i_ + 1);
    if (end == std::string_view::npos) return false;
    out = s_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    return true;
  }

  // <?xml version='1.x' [encoding='...'] [standalone='yes|no']?>
  bool declaration() {
    i_ += 5;
    // The three pseudo-attributes must come in this order, each at most once. For "version='1.0'
    // standalone='yes'", version matches at 0, then the search skips encoding and matches
    // standalone at 2. A later repeat of any of them pushes next to 3 and fails.
    const char* const names[] = {"version", "encoding", "standalone"};
    int next = 0;
    for (;;) {
      const bool hadSpace = space();
      if (at("?>")) {
        i_ += 2;
        // At least the version must have been read, so "<?xml ?>" is refused.
        return next > 0;
      }
      std::string_view n, v;
      // Each pseudo-attribute must be preceded by whitespace.
      if (!hadSpace || !name(n)) return false;
      while (next < 3 && n != names[next]) {
        if (next == 0) return false;  // the version comes first and is required
        ++next;
      }
      if (next == 3) return false;
      space();
      if (!expect('=')) return false;
      space();
      if (!quoted(v)) return false;
      if (next == 0 &&
          (v.size() < 3 || v.substr(0, 2) != "1." || v.find_first_not_of("0123456789", 2) != std::string_view::npos))
        return false;
      if (next == 1 &&
          (v.empty() || v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
                            std::string_view::npos))
        return false;
      if (next == 2 && v != "yes" && v != "no") return false;
      ++next;
    }
  }

  bool comment() {
    // The first "--" after the opening must be the one that closes the comment, so a "--" inside a
    // comment fails. For "<!---->", the search starts right at the closing dashes.
    const size_t end = s_.find("--", i_ + 4);
    if (end == std::string_view::npos || end + 2 >= s_.size() || s_[end + 2] != '>') return false;
    i_ = end + 3;
    return true;
  }

  bool processingInstruction() {
    i_ += 2;
    std::string_view target;
    if (!name(target)) return false;
    // OR-ing 0x20 lowercases ASCII letters, so "XML", "Xml" and "xml" are all refused as targets.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
      return false;  // a declaration anywhere but at the very start
    // The target must be followed by whitespace or directly by "?>".
    if (!at("?>") && !space()) return false;
    const size_t end = s_.find("?>", i_);
    if (end == std::string_view::npos) return false;
    i_ = end + 2;
    return true;
  }

  bool cdata() {
    // The search starts after the nine characters of "<![CDATA[".
    const size_t end = s_.find("]]>", i_ + 9);
    if (end == std::string_view::npos) return false;
    i_ = end + 3;
    return true;
  }

  // Up to the '>' that ends a markup declaration, passing over quoted literals.
  bool skipDeclaration() {
    // A '>' inside a quoted literal does not end the declaration.
    while (!eof() && peek() != '>') {
      std::string_view literal;
      if (peek() == '\'' || peek() == '"') {
        if (!quoted(literal)) return false;
      } else {
        ++i_;
      }
    }
    return expect('>');
  }

  bool doctype() {
    i_ += 9;
    std::string_view n, literal;
    if (!space() || !name(n)) return false;
    space();
    // An external ID takes one literal after SYSTEM and two after PUBLIC.
    if (at("SYSTEM") || at("PUBLIC")) {
      const bool isPublic = at("PUBLIC");
      i_ += 6;
      if (!space() || !quoted(literal)) return false;
      if (isPublic && (!space() || !quoted(literal))) return false;
      anyEntity_ = true;  // the outside DTD may declare any entity
      space();
    }
    if (peek() == '[') {
      ++i_;
      for (;;) {
        space();
        if (eof()) return false;
        if (peek() == ']') {
          ++i_;
          break;
        }
        if (at("<!--")) {
          if (!comment()) return false;
        } else if (at("<?")) {
          if (!processingInstruction()) return false;
        } else if (at("<!ENTITY")) {
          i_ += 8;
          if (!space()) return false;
          // Parameter entity declarations are skipped without being recorded, because references
          // in content can only name general entities.
          if (peek() != '%') {
            std::string_view entity;
            if (!name(entity)) return false;
            declared_.push_back(entity);
          }
          if (!skipDeclaration()) return false;
        } else if (at("<!")) {
          if (!skipDeclaration()) return false;
        } else if (peek() == '%') {
          ++i_;
          std::string_view pe;
          if (!name(pe) || !expect(';')) return false;
          anyEntity_ = true;  // a parameter entity may bring declarations of its own
        } else {
          return false;
        }
      }
      space();
    }
    return expect('>');
  }

  // At '&': a predefined or declared entity, or a reference to an allowed character.
  bool reference() {
    ++i_;
    if (peek() == '#') {
      const size_t start = i_;
      // Reads the run of letters and digits after '#'. For "&#x41;" the body is "#x41", which
      // checkReferenceAllowed accepts as 0x41.
      for (++i_; !eof() && peek() != ';' && std::isalnum(static_cast<unsigned char>(peek())); ++i_) {
      }
      const std::string_view body = s_.substr(start, i_ - start);
      // The ';' is checked before the number, so a reference without ';' fails either way.
      return expect(';') && characterReferenceAllowed(body);
    }
    std::string_view n;
    if (!name(n) || !expect(';')) return false;
    if (n == "amp" || n == "lt" || n == "gt" || n == "quot" || n == "apos" || anyEntity_) return true;
    for (std::string_view d : declared_)
      if (d == n) return true;
    return false;
  }

  bool attributeValue() {
    const char q = peek();
    if (q != '\'' && q != '"') return false;
    ++i_;
    for (;;) {
      if (eof()) return false;
      const char c = peek();
      if (c == q) {
        ++i_;
        return true;
      }
      // A raw '<' is never allowed inside an attribute value.
      if (c == '<') return false;
      if (c == '&') {
        if (!reference()) return false;
      } else {
        ++i_;
      }
    }
  }

  bool startTag(std::string_view& n, bool& empty) {
    ++i_;
    if (!name(n)) return false;
    // Duplicate checks are done per tag; the hash set is cleared only when the previous tag used
    // it.
    attributes_.clear();
    if (!manyAttributes_.empty()) manyAttributes_.clear();
    for (;;) {
      const bool hadSpace = space();
      if (at("/>")) {
        i_ += 2;
        empty = true;
        return true;
      }
      if (peek() == '>') {
        ++i_;
        empty = false;
        return true;
      }
      std::string_view attribute;
      // Each attribute needs whitespace before it, so `<a b='1'c='2'>` fails.
      if (!hadSpace || !name(attribute)) return false;
      if (!firstSighting(attribute)) return false;
      space();
      if (!expect('=')) return false;
      space();
      if (!attributeValue()) return false;
    }
  }

  // Elements carry a handful of attributes: compared pairwise, and hashed only for long lists, so a
  // text with thousands of attributes costs no quadratic time.
  bool firstSighting(std::string_view attribute) {
    // The first 16 names are compared directly. The 17th moves those 16 into the hash set once,
    // and every later name is only inserted there.
    if (attributes_.size() < 16) {
      for (std::string_view seen : attributes_)
        if (seen == attribute) return false;
      attributes_.push_back(attribute);
      return true;
    }
    if (manyAttributes_.empty()) manyAttributes_.insert(attributes_.begin(), attributes_.end());
    return manyAttributes_.insert(attribute).second;
  }

  bool endTag(std::string_view open) {
    i_ += 2;
    std::string_view n;
    // Only the innermost open element may be closed, so `<a><b></a>` fails on "a" against "b".
    if (!name(n) || n != open) return false;
    space();
    return expect('>');
  }

  bool characterData() {
    while (!eof() && peek() != '<') {
      if (peek() == '&') {
        if (!reference()) return false;
      } else if (peek() == ']' && at("]]>")) {
        return false;
      } else {
        ++i_;
      }
    }
    return true;
  }

  bool element() {
    // Open element names kept on an explicit stack. The loop returns once the stack empties, after
    // the root closes.
    std::vector<std::string_view> open;
    for (;;) {
      std::string_view n;
      bool empty = false;
      if (!startTag(n, empty)) return false;
      // A self-closing tag leaves nothing open, so a root such as "<a/>" returns at once.
      if (!empty) open.push_back(n);
      while (!open.empty()) {
        if (eof()) return false;
        if (peek() != '<') {
          if (!characterData()) return false;
        } else if (at("</")) {
          if (!endTag(open.back())) return false;
          open.pop_back();
        } else if (at("<!--")) {
          if (!comment()) return false;
        } else if (at("<![CDATA[")) {
          if (!cdata()) return false;
        } else if (at("<?")) {
          if (!processingInstruction()) return false;
        } else {
          // Anything else starting with '<' goes to startTag. There, something like "<!DOCTYPE"
          // inside an element fails because '!' cannot start a name.
          break;  // a child's start tag
        }
      }
      if (open.empty()) return true;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  // General entity names declared in the internal subset.
  std::vector<std::string_view> declared_;
  std::vector<std::string_view> attributes_;
  std::unordered_set<std::string_view> manyAttributes_;
  // Set by an external DTD or a parameter entity reference, since either could declare entities
  // not visible here; after that, any entity name is accepted.
  bool anyEntity_ = false;
};

}  // namespace

bool characterReferenceAllowed(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return false;
  // Only a lowercase 'x' marks a hexadecimal reference.
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  uint32_t cp = 0;
  for (char d : digits) {
    uint32_t v;
    if (d >= '0' && d <= '9')
      v = static_cast<uint32_t>(d - '0');
    else if (hex && d >= 'a' && d <= 'f')
      v = static_cast<uint32_t>(d - 'a' + 10);
    else if (hex && d >= 'A' && d <= 'F')
      v = static_cast<uint32_t>(d - 'A' + 10);
    else
      return false;
    cp = cp * (hex ? 16 : 10) + v;
    // Checked on every digit, so a long run of digits stops before uint32_t can wrap. For
    // "#x110000", the last digit pushes the value past 10FFFF.
    if (cp > 0x10FFFF) return false;
  }
  return isXmlChar(cp);
}

bool isWellFormedXml(std::string_view text) {
  // Characters are checked across the whole text before the scanner runs, so the scanner never has
  // to decode UTF-8.
  if (!charactersAreAllowed(text)) return false;
  return Scanner(text).document();
}

}  // namespace qor
