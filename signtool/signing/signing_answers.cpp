/*
 * Turns server XML answers into plain structs through XmlDoc and pugixml, and builds the small
 * texts sent back to the servers. Each reader loads the answer into its own local document. When
 * loading fails it returns its struct with default values; otherwise it reads attributes of the
 * root element. A missing attribute reads as an empty string. readWf2 also changes each ITEM node
 * before printing it back to text.
 */
#include "signtool/signing/signing_answers.h"

#include <cstdlib>

#include "common/xmldoc.h"
#include "platform/int_text.h"

namespace qor::sign {
namespace {

// Loads through the document wrapper; the root element, or an empty node.
pugi::xml_node load(XmlDoc& doc, std::string_view answer, std::string* error = nullptr) {
  // On a load failure the error text is copied only when a target was given. The empty node
  // returned converts to false, which callers test.
  if (failed(doc.loadXML(answer))) {
    if (error) *error = doc.lastError();
    return {};
  }
  pugi::xml_document* d = nullptr;
  if (failed(doc.getDocument(d)) || !d) return {};
  return d->document_element();
}

bool has(pugi::xml_node node, const char* name) {
  return static_cast<bool>(node.attribute(name));
}

}  // namespace

uint16_t hashCodeFor(std::string_view signAlg) {
  // Only these exact lowercase names match, so an empty or absent SIGN_ALG, or "SHA256", yields
  // kHashDefault.
  if (signAlg == "sha256") return 64;
  if (signAlg == "sha384") return 65;
  if (signAlg == "sha512") return 66;
  return kHashDefault;
}

std::string randValue(const LocalTime& t) {
  // Fields are joined without padding: hour 9, minute 5 and second 30 contribute "9530".
  return std::to_string(t.year) + std::to_string(t.month) + std::to_string(t.day) + std::to_string(t.hour) +
         std::to_string(t.minute) + std::to_string(t.second);
}

std::string reduceDoubledTags(std::string text) {
  for (std::string_view doubled : {"<SignatureValue><SignatureValue>", "</SignatureValue></SignatureValue>"}) {
    const size_t half = doubled.size() / 2;
    // Each match loses its first half, that is one tag. The search resumes at the same position,
    // so a tripled run collapses fully: three opening tags become two, then one.
    for (size_t at = text.find(doubled); at != std::string::npos; at = text.find(doubled, at)) text.erase(at, half);
  }
  return text;
}

std::string withUserId(const std::string& answer, std::string_view uid) {
  // Any "user_id=" anywhere in the text leaves the answer untouched.
  if (answer.find("user_id=") != std::string::npos) return answer;
  std::string out = answer;
  // When there is no "/>", nothing is removed and the attribute text is appended after the whole
  // answer.
  if (auto end = out.rfind("/>"); end != std::string::npos) out.erase(end, 2);
  out += " user_id=\"";
  out += uid;
  out += "\" />";
  return out;
}

WaitSignAnswer readWaitSign(std::string_view answer) {
  XmlDoc doc;
  WaitSignAnswer out;
  auto root = load(doc, answer);
  // A missing root or returnValue "false" leaves kind at its default, Refused.
  if (!root || std::string_view(root.attribute("returnValue").as_string()) == "false") return out;
  // TASK must be exactly "Y"; any other value, including none, means no task.
  if (std::string_view(root.attribute("TASK").as_string()) != "Y") {
    out.kind = WaitSignAnswer::Kind::NoTask;
    return out;
  }
  if (!has(root, "UID") || !has(root, "LID")) {
    out.kind = WaitSignAnswer::Kind::Incomplete;
    return out;
  }
  out.kind = WaitSignAnswer::Kind::Task;
  out.uid = root.attribute("UID").as_string();
  out.lid = root.attribute("LID").as_string();
  return out;
}

SignItemAnswer readSignItem(std::string_view answer) {
  XmlDoc doc;
  SignItemAnswer out;
  auto root = load(doc, answer, &out.loadError);
  if (!root) return out;
  out.loaded = true;
  out.refused = std::string_view(root.attribute("returnValue").as_string()) == "false";
  out.url = root.attribute("url").as_string();
  // hashCode is computed even when SIGN_ALG is absent; the empty value then maps to the default.
  out.hasSignAlg = has(root, "SIGN_ALG");
  out.hashCode = hashCodeFor(root.attribute("SIGN_ALG").as_string());
  // A missing field only sets the flag. Reading continues, and absent values come out empty.
  out.incomplete = !has(root, "GID") || !has(root, "SID") || !has(root, "SIGN_POINT");
  out.gid = root.attribute("GID").as_string();
  out.sid = root.attribute("SID").as_string();
  out.uid = root.attribute("UID").as_string();
  out.signPoint = root.attribute("SIGN_POINT").as_string();
  // "//SignedInfo" searches the whole document, not only the root's children.
  for (auto node : root.select_nodes("//SignedInfo")) out.signedInfo.emplace_back(node.node().text().as_string());
  // Only the first SignedInfo is tested for text; later empty ones still count as present.
  out.hasSignedInfo = !out.signedInfo.empty() && !out.signedInfo.front().empty();
  return out;
}

Wf2Answer readWf2(std::string_view answer, bool imageVariant, const std::string& token, const std::string& verifyCode) {
  XmlDoc doc;
  Wf2Answer out;
  auto root = load(doc, answer);
  if (!root) return out;
  out.loaded = true;
  if (std::string_view(root.attribute("returnValue").as_string()) == "false") {
    out.refused = true;
    if (auto error = root.select_node("//ERROR")) out.error = error.node().text().as_string();
    return out;
  }
  out.url = root.attribute("url").as_string();
  const char* baseName = imageVariant ? "FILE_SYSTEM_IMG" : "PAPYRA_SYSTEM";
  // Only the attribute chosen by imageVariant sets base. When it is absent, base stays empty and
  // the caller does nothing with the answer.
  if (has(root, baseName)) out.base = std::string(root.attribute(baseName).as_string()) + "batch/";
  out.token = root.attribute("token_str").as_string();
  // The caller's token takes precedence; the answer's token_str is used only when the caller
  // passes an empty one.
  const std::string& itemToken = token.empty() ? out.token : token;
  for (auto node : root.select_nodes("//ITEM")) {
    pugi::xml_node item = node.node();
    if (std::string_view(item.attribute("FTYPE").as_string()) == "2") continue;
    for (const char* name : {"TOKEN_STR", "VERIFY_CODE"})
      if (!item.attribute(name)) item.append_attribute(name);
    item.attribute("TOKEN_STR").set_value(itemToken.c_str());
    item.attribute("VERIFY_CODE").set_value(verifyCode.c_str());
    struct Writer : pugi::xml_writer {
      std::string text;
      void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    } writer;
    // format_raw prints without indentation or line breaks, so each item becomes one compact
    // element text.
    item.print(writer, "", pugi::format_raw);
    out.items.push_back(std::move(writer.text));
  }
  return out;
}

StopAnswer readStop(std::string_view answer) {
  XmlDoc doc;
  StopAnswer out;
  auto root = load(doc, answer, &out.loadError);
  if (!root) return out;
  out.loaded = true;
  // A COUNT that is missing or does not start with a number reads as 0.
  out.count = leadingInt(root.attribute("COUNT").as_string(), 0);
  if (auto response = root.select_node("//RESPONSE")) out.text = response.node().text().as_string();
  return out;
}

std::string rootAttribute(std::string_view answer, const char* name) {
  XmlDoc doc;
  auto root = load(doc, answer);
  // Gives an empty string both when the answer is not XML and when the attribute is absent.
  return root ? root.attribute(name).as_string() : std::string();
}

}  // namespace qor::sign
