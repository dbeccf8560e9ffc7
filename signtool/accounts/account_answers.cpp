/*
 * Turns the ZQ server's XML answers into plain structs. A shared helper parses the text with
 * pugixml and sets the loaded and accepted flags. Each reader then walks its own element path in
 * the same document. A text that does not parse comes back with both flags false and nothing else
 * filled.
 */
#include "signtool/accounts/account_answers.h"

#include <pugixml.hpp>

namespace qor::sign {
namespace {

// The caller's document is filled here so the reader can keep walking it afterwards. A missing
// returnValue attribute reads as an empty string, so accepted stays false.
bool load(std::string_view xml, pugi::xml_document& doc, AccountAnswer& answer) {
  answer.loaded = static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
  if (!answer.loaded) return false;
  answer.accepted = std::string_view(doc.document_element().attribute("returnValue").as_string()) == "true";
  return true;
}

}  // namespace

OrgListAnswer readOrgListAnswer(std::string_view xml) {
  OrgListAnswer a;
  pugi::xml_document doc;
  if (!load(xml, doc, a)) return a;
  for (pugi::xml_node i : doc.child("RESPONSE").child("MOJ_ORG").children("I")) {
    pugi::xml_attribute name = i.attribute("name"), code = i.attribute("code");
    if (!name || !code) break;
    a.orgs.emplace_back(name.as_string(), code.as_string());
  }
  return a;
}

CheckPwdAnswer readCheckPwdAnswer(std::string_view xml) {
  CheckPwdAnswer a;
  pugi::xml_document doc;
  if (!load(xml, doc, a)) return a;
  if (pugi::xml_node value = doc.child("RESPONSE").child("CHECK_PWD").child("RETURN_VALUE"))
    a.returnValue = value.child_value();
  return a;
}

RegistrationAnswer readRegistrationAnswer(std::string_view xml) {
  RegistrationAnswer a;
  pugi::xml_document doc;
  if (!load(xml, doc, a)) return a;
  if (auto m = doc.select_node("/*//MESSAGE")) a.message = m.node().child_value();
  return a;
}

}  // namespace qor::sign
