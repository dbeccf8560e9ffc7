/*
 * Reads the server's XML answers into the answer structs, and trims account names to a byte budget
 * in the system code page. Each reader parses into a document it owns and lets loadAnswer fill the
 * shared accepted flag and message. It then reads its own nodes. When the text does not parse, the
 * caller gets the default answer: not accepted, with an empty message.
 */
#include "signtool/login/server_answers.h"

#include <pugixml.hpp>

#include "platform/codepage.h"

namespace qor::sign {
namespace {

// The document belongs to the caller because the caller's node queries run after this returns.
// accepted needs returnValue to be exactly "true". message takes the first MESSAGE element found
// at any depth.
bool loadAnswer(std::string_view xml, pugi::xml_document& doc, ServerAnswer& answer) {
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  pugi::xml_node root = doc.document_element();
  answer.accepted = std::string_view(root.attribute("returnValue").as_string()) == "true";
  if (auto m = doc.select_node("//MESSAGE")) answer.message = m.node().child_value();
  return true;
}

std::string textOf(const pugi::xml_document& doc, const char* xpath) {
  auto found = doc.select_node(xpath);
  return found ? found.node().child_value() : std::string();
}

}  // namespace

UsersAnswer readUsersAnswer(std::string_view xml) {
  UsersAnswer a;
  pugi::xml_document doc;
  if (!loadAnswer(xml, doc, a)) return a;
  pugi::xml_node users = doc.child("RESPONSE").child("GET_USERS");
  // The optionals stay empty when the attribute is absent, which is different from an attribute
  // that is present but empty.
  if (auto t = users.attribute("temp_card")) a.tempCard = t.as_string();
  if (auto t = users.attribute("temp_reason")) a.tempReason = t.as_string();
  for (pugi::xml_node i : users.children("I"))
    a.items.push_back({i.attribute("EMP_NO").as_string(), i.attribute("DN").as_string()});
  return a;
}

SignStrAnswer readSignStrAnswer(std::string_view xml) {
  SignStrAnswer a;
  pugi::xml_document doc;
  if (!loadAnswer(xml, doc, a)) return a;
  a.signStr = doc.child("RESPONSE").child("SIGN_STR").child_value();
  return a;
}

CheckSignAnswer readCheckSignAnswer(std::string_view xml) {
  CheckSignAnswer a;
  pugi::xml_document doc;
  if (!loadAnswer(xml, doc, a)) return a;
  a.token = textOf(doc, "//LOGIN_TOKEN_STR");
  a.verifyCode = textOf(doc, "//VERIFY_CODE");
  return a;
}

std::string cutToAnsiBytes(std::string_view utf8, size_t maxBytes) {
  std::string out;
  size_t bytes = 0;
  for (size_t at = 0; at < utf8.size();) {
    size_t len = 1;
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // Only the lead byte decides the length. A stray continuation byte counts as one byte, and the
    // min below keeps a sequence cut short at the end inside the view.
    if (lead >= 0xF0)
      len = 4;
    else if (lead >= 0xE0)
      len = 3;
    else if (lead >= 0xC0)
      len = 2;
    len = std::min(len, utf8.size() - at);
    const std::string_view ch = utf8.substr(at, len);
    // A character that converts to nothing still counts as one byte. With maxBytes 31 and 30
    // already used, a character of two code-page bytes stops the loop, so the result never ends
    // inside a character.
    const size_t ansi = std::max<size_t>(1, utf8ToAnsi(ch).size());
    if (bytes + ansi > maxBytes) break;
    bytes += ansi;
    out += ch;
    at += len;
  }
  return out;
}

}  // namespace qor::sign
