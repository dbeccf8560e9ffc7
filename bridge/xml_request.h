#pragma once
// Reading a bridge request's XML body, as both tools' method tables do:
// "<REQUEST><ITEM method='…' STRVALUE1='…' …/></REQUEST>". Header-only, as json_request.h.
#include <pugixml.hpp>
#include <string_view>

#include "common/xmldoc.h"

namespace qor::bridge {

// The replies of both tools to an XML body that names no method.
namespace xmlreply {
inline constexpr const char* kEmpty = "<RESPONSE return='false'>unknow method</RESPONSE>";
inline constexpr const char* kUnreadable = "<RESPONSE return='false'>read param fail</RESPONSE>";
inline constexpr const char* kFalse = "<RESPONSE return='false'/>";
}  // namespace xmlreply

// Loads the body into `doc` (which owns the nodes) and finds its ITEM with a `method` attribute.
// nullptr when found; otherwise the reply for the body.
inline const char* readXmlItem(std::string_view body, XmlDoc& doc, pugi::xml_node& item) {
  if (body.empty()) return xmlreply::kEmpty;
  if (failed(doc.loadXML(body))) return xmlreply::kUnreadable;
  pugi::xml_document* document = nullptr;
  if (failed(doc.getDocument(document)) || !document) return xmlreply::kUnreadable;
  pugi::xml_node root = document->document_element();
  if (std::string_view(root.name()) != "REQUEST") return xmlreply::kFalse;
  item = root.child("ITEM");
  if (!item || !item.attribute("method")) return xmlreply::kFalse;
  return nullptr;
}

}  // namespace qor::bridge
