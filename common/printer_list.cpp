/*
 * Builds the printer list in its XML and JSON forms from the platform printer queries, keeps each
 * printer's port cached in a profile section, and converts XML to JSON by a fixed element rule.
 * enumeratePrinters fills and uses the port cache while listing. cachedPrinterList reads that
 * cache instead of enumerating, and startupPrinterList picks between the two by a debug key. When
 * capabilities cannot be read they fall back to an empty set, so the printer is still listed
 * without duplex, colour or trays. xmlToJson bounds the nesting depth before parsing and then
 * walks the parsed tree recursively.
 */
#include "common/printer_list.h"

#include <cstdarg>
#include <cstdio>
#include <rapidxml/rapidxml.hpp>
#include <vector>

#include "platform/codepage.h"
#include "platform/printers.h"
#include "platform/profile_ini.h"
#include "platform/text_format.h"
#include "platform/xml_escape.h"

namespace qor::printerlist {
namespace {

// This is the nesting limit for xmlToJson's pre-scan.
constexpr int kMaxDepth = 256;

std::string listEntry(const std::string& name, const std::string& port, bool duplex, bool color,
                      const std::string& sources, bool isDefault) {
  // Ports are device URIs here, and a URI's query may hold "&": escaped like the name so the list stays XML.
  return format(isDefault ? text::kDefaultEntry : text::kOtherEntry, xmlEscapeName(name).c_str(),
                xmlEscapeName(port).c_str(), duplex ? 1 : 0, color ? 1 : 0, sources.c_str());
}

// The profile's zero-separated name list as names.
std::vector<std::string> splitNameList(const std::string& list) {
  std::vector<std::string> names;
  size_t pos = 0;
  // A zero byte where a name should start ends the list, so "a\0b\0\0" gives a and b.
  while (pos < list.size() && list[pos] != '\0') {
    size_t end = list.find('\0', pos);
    if (end == std::string::npos) end = list.size();
    names.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

std::string defaultName() {
  std::string name;
  printers::defaultPrinter(name);
  // The platform's default-printer query fills a buffer of 256 characters.
  return cutToUtf16Units(name, 255);
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  out += jsonEscape(s);
  out += '"';
}

bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One element by the XML-to-JSON rule (values are strings; see the header).
void elementToJson(const rapidxml::xml_node<char>* node, std::string& out) {
  std::string textValue;
  bool hasText = false;
  std::vector<std::pair<std::string, std::vector<const rapidxml::xml_node<char>*>>> children;
  for (auto* c = node->first_node(); c; c = c->next_sibling()) {
    if (c->type() == rapidxml::node_element) {
      // Children with the same name are grouped by a linear search in first-seen order, so
      // repeated elements become one array member.
      std::string name(c->name(), c->name_size());
      auto it = children.begin();
      while (it != children.end() && it->first != name) ++it;
      if (it == children.end())
        children.push_back({name, {c}});
      else
        it->second.push_back(c);
    } else if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata) {
      textValue.append(c->value(), c->value_size());
      // hasText needs a non-empty value, so an empty CDATA section alone adds no text.
      hasText = hasText || c->value_size() > 0;
    }
  }
  const bool hasAttributes = node->first_attribute() != nullptr;
  // Layout white space between child elements is not text of the element.
  if (!children.empty() && isBlank(textValue)) hasText = false;
  // An element with neither attributes nor children becomes a bare string, or null without text:
  // <A>x</A> gives "x" and <A/> gives null.
  if (!hasAttributes && children.empty()) {
    if (hasText)
      appendJsonString(out, textValue);
    else
      out += "null";
    return;
  }
  out += '{';
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
  };
  for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
    // Attributes come first with a leading @, then children in first-seen order, then #text.
    member("@" + std::string(a->name(), a->name_size()));
    appendJsonString(out, std::string_view(a->value(), a->value_size()));
  }
  for (const auto& [name, nodes] : children) {
    member(name);
    // A name seen once becomes a single value. A name seen more often becomes an array in document
    // order, so two <P> children give "P":[..,..].
    if (nodes.size() == 1) {
      elementToJson(nodes[0], out);
    } else {
      out += '[';
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ',';
        elementToJson(nodes[i], out);
      }
      out += ']';
    }
  }
  // Text that sits beside attributes, or non-blank text mixed with children, is kept under #text.
  if (hasText) {
    member("#text");
    appendJsonString(out, textValue);
  }
  out += '}';
}

}  // namespace

std::string xmlEscapeName(std::string_view s) {
  return xmlEscaped(s, kXmlKeepApostrophe);
}

bool printerPort(std::string_view printer, std::string& port) {
  return printers::printerPort(printer, port).ok();
}

std::string sourcesXml(const std::vector<printers::PaperSource>& sources) {
  std::string out = "<PAPER_SOURCE>";
  size_t n = 0;
  for (const auto& src : sources) {
    // n++ compares before it increments, so exactly kMaxPaperSources items are written before the
    // break.
    if (n++ == printers::kMaxPaperSources) break;
    // The name sits in single quotes: an apostrophe in it is escaped as well.
    std::string name = xmlEscaped(src.name, kXmlFull);
    out += format("<ITEM NAME='%s' ID='%d' />", name.c_str(), src.id);
  }
  return out + "</PAPER_SOURCE>";
}

std::string sourcesJson(const std::vector<printers::PaperSource>& sources) {
  std::string out = "{";
  size_t n = 0;
  for (const auto& src : sources) {
    // This form uses the same limit as the XML form, and the comma goes only before the second and
    // later items.
    if (n == printers::kMaxPaperSources) break;
    if (n++) out += ',';
    out += format("\"ITEM\":{\"NAME\":\"%s\",\"ID\":\"%d\"}", jsonEscape(src.name).c_str(), src.id);
  }
  return out + "}";
}

namespace {

// The queue's capabilities; none (no duplex, no colour, no trays) when it cannot be asked.
printers::Capabilities capabilitiesOf(std::string_view printer) {
  printers::Capabilities caps;
  // The result is reset on failure, so a partly filled set never reaches the list.
  if (!printers::capabilities(printer, caps).ok()) caps = printers::Capabilities{};
  return caps;
}

}  // namespace

void paperSourcesXml(std::string& out, std::string_view printer, std::string_view /*port*/) {
  out = sourcesXml(capabilitiesOf(printer).paperSources);
}

void paperSourcesJson(std::string& out, std::string_view printer, std::string_view /*port*/) {
  out = sourcesJson(capabilitiesOf(printer).paperSources);
}

void enumeratePrinters(std::string& listText, std::string_view profilePath, bool portsOnly) {
  const std::string defName = defaultName();
  std::vector<printers::PrinterEntry> all;
  listText = text::kListBegin;
  if (!printers::listPrinters(all).ok()) all.clear();
  const std::string profile(profilePath);
  // With portsOnly, the null key and value remove the whole port section so that every port is
  // asked anew. This is skipped when enumeration found nothing, which leaves the cache as it was.
  if (portsOnly && !all.empty()) ini::writeString(text::kPortSection, std::nullopt, std::nullopt, profile);
  for (const auto& printer : all) {
    std::string port = ini::getString(text::kPortSection, printer.name, "", 256, profile);
    // A printer is asked only when no port is cached. Its answer, or an empty port on failure, is
    // written back to the section.
    if (port.empty()) {
      if (!printerPort(printer.name, port)) port.clear();
      ini::writeString(text::kPortSection, printer.name, port, profile);
    }
    if (portsOnly) continue;
    const printers::Capabilities caps = capabilitiesOf(printer.name);
    listText +=
        listEntry(printer.name, port, caps.duplex, caps.color, sourcesXml(caps.paperSources), printer.name == defName);
  }
  listText += text::kListEnd;
}

void cachedPrinterList(std::string& listText, std::string_view profilePath) {
  const std::string defName = defaultName();
  const std::string profile(profilePath);
  listText = text::kListBegin;
  // Names are the keys of the cached section. Capabilities are not asked, so these entries carry
  // no duplex, colour or trays. A name with an empty cached port is asked for it, but nothing is
  // written back.
  for (const auto& name : splitNameList(ini::getNameList(std::string_view(text::kPortSection), 4096, profile))) {
    std::string port = ini::getString(text::kPortSection, name, "", 256, profile);
    if (port.empty() && !printerPort(name, port)) port.clear();
    listText += listEntry(name, port, false, false, "", name == defName);
  }
  listText += text::kListEnd;
}

std::string startupPrinterList(std::string_view profilePath, LogSink& log) {
  log.log(text::kSearchStart);
  std::string list;
  if (ini::getInt(text::kDebugSection, text::kReadCacheKey, 0, std::string(profilePath)) != 0) {
    cachedPrinterList(list, profilePath);
    log.log(format(text::kSearchDone, text::kFromProfile));
  } else {
    enumeratePrinters(list, profilePath, false);
    log.log(format(text::kSearchDone, text::kFromNetwork));
  }
  return list;
}

void printerEntries(EntryForm form, std::map<int, std::string>& out) {
  out.clear();
  const std::string defName = defaultName();
  std::vector<printers::PrinterEntry> all;
  // A failed enumeration leaves out empty.
  if (!printers::listPrinters(all).ok()) return;
  int index = 0;
  for (const auto& printer : all) {
    std::string port;
    if (!printerPort(printer.name, port)) port.clear();
    const printers::Capabilities caps = capabilitiesOf(printer.name);
    const bool isDefault = printer.name == defName;
    if (form == EntryForm::Json) {
      const std::string sources = sourcesJson(caps.paperSources);
      // Keys count from 0 in enumeration order. Neither this form nor the XML one carries colour,
      // unlike the <LIST> entries.
      out[index++] =
          format(isDefault ? text::kJsonDefaultEntry : text::kJsonOtherEntry, jsonEscape(printer.name).c_str(),
                 jsonEscape(port).c_str(), caps.duplex ? 1 : 0, sources.c_str());
    } else {
      const std::string sources = sourcesXml(caps.paperSources);
      out[index++] =
          format(isDefault ? text::kXmlDefaultEntry : text::kXmlOtherEntry, xmlEscapeName(printer.name).c_str(),
                 xmlEscapeName(port).c_str(), caps.duplex ? 1 : 0, sources.c_str());
    }
  }
}

bool xmlToJson(std::string_view xml, std::string& out) {
  out.clear();
  // Both the parser and the conversion recurse per level: refuse absurd nesting up front.
  int depth = 0;
  // The pre-scan counts opening tags minus closing ones. Tags ending in "/>" and <? or <!
  // constructs add no depth, so "<a><b/><c>" reaches 2.
  for (size_t i = 0; i + 1 < xml.size(); ++i) {
    if (xml[i] != '<') continue;
    char next = xml[i + 1];
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      size_t close = xml.find('>', i);
      // An unclosed tag ends the scan, and the parser then decides.
      if (close == std::string_view::npos) break;
      if (xml[close - 1] != '/') ++depth;
      i = close;
    }
    if (depth > kMaxDepth) return false;
  }
  // rapidxml parses in place, so it gets a writable, zero-terminated copy.
  std::vector<char> buffer(xml.begin(), xml.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return false;
  }
  // The document itself follows the element rule: one member per top-level element.
  std::string json;
  // The document node is converted like an element, so "<A>x</A>" gives {"A":"x"}.
  elementToJson(&doc, json);
  // An empty document converts to null, which is returned as an empty object.
  if (json == "null") json = "{}";
  out = std::move(json);
  return true;
}

}  // namespace qor::printerlist
