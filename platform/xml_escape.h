#pragma once
// Escaping text for XML (and the document library's HTML) in one place. Header-only: the relay, the
// office simulator and the document library use it without linking the tools' foundation.
//
// One loop, several rules: each rule names what every special character becomes (none: kept).
#include <string>
#include <string_view>

namespace qor {

struct XmlEscapeRule {
  const char* amp = "&amp;";
  const char* lt = "&lt;";
  const char* gt = "&gt;";
  const char* quot = "&quot;";
  const char* apos = "&apos;";
  const char* cr = nullptr;
  const char* lf = nullptr;
  const char* tab = nullptr;
};

// & < > " ': safe in element text and in attribute values in either quote.
inline constexpr XmlEscapeRule kXmlFull{};

// Only < and >: the tools' short escape, for text whose ampersands already start references.
inline constexpr XmlEscapeRule kXmlAnglesOnly{nullptr, "&lt;", "&gt;", nullptr, nullptr};

// & < > ", apostrophe kept: printer names and ports in the printer list, which sit in double quotes
// or element text and are compared by the page as written. A name inside single quotes takes
// kXmlFull instead.
inline constexpr XmlEscapeRule kXmlKeepApostrophe{"&amp;", "&lt;", "&gt;", "&quot;", nullptr};

// The full escape, and line breaks and tabs as character references: a parser folds them to blanks
// inside an attribute value, and a report's message must keep its lines.
inline constexpr XmlEscapeRule kXmlAttributeLines{"&amp;",  "&lt;",  "&gt;",  "&quot;",
                                                  "&apos;", "&#13;", "&#10;", "&#9;"};

// HTML text and attribute values: HTML 4 readers know no &apos;, so the apostrophe is a numeric
// reference; a line break becomes <br> so multi-line texts keep their lines on the page.
inline constexpr XmlEscapeRule kHtmlText{"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", nullptr, "<br>", nullptr};

inline void appendXmlEscaped(std::string& out, std::string_view text, const XmlEscapeRule& rule = kXmlFull) {
  out.reserve(out.size() + text.size() + text.size() / 8);
  for (char c : text) {
    const char* ref = nullptr;
    switch (c) {
      case '&':
        ref = rule.amp;
        break;
      case '<':
        ref = rule.lt;
        break;
      case '>':
        ref = rule.gt;
        break;
      case '"':
        ref = rule.quot;
        break;
      case '\'':
        ref = rule.apos;
        break;
      case '\r':
        ref = rule.cr;
        break;
      case '\n':
        ref = rule.lf;
        break;
      case '\t':
        ref = rule.tab;
        break;
      default:
        break;
    }
    if (ref)
      out += ref;
    else
      out += c;
  }
}

inline std::string xmlEscaped(std::string_view text, const XmlEscapeRule& rule = kXmlFull) {
  std::string out;
  appendXmlEscaped(out, text, rule);
  return out;
}

// The short escape (< and >) and an ampersand that starts no character or entity reference: for a
// text that may hold references already (a card's information text) but whose bare ampersand
// ("O=A&B") would make the request no XML at all.
inline std::string xmlEscapedKeepingReferences(std::string_view text) {
  const auto alnum = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      appendXmlEscaped(out, text.substr(i, 1), kXmlAnglesOnly);
      continue;
    }
    size_t j = i + 1;
    const bool numeric = j < text.size() && text[j] == '#';
    if (numeric) ++j;
    const size_t start = j;
    while (j < text.size() && (alnum(text[j]) || (!numeric && text[j] == '_'))) ++j;
    const bool reference = j > start && j < text.size() && text[j] == ';';
    out += reference ? "&" : "&amp;";
  }
  return out;
}

}  // namespace qor
