// The signing pages of the document system (WaitSign long poll, StopSign, Sign, Signed, PackSign,
// PackSigned, query_file_info) and the WF2 organisation work server.
#include <sstream>

#include "sim/office_sim.h"
#include "sim/signature_check.h"
#include "sim/sim_texts.h"

namespace qor::sim {
namespace {

// Builds the keys a WaitSign hold waits on: one "sign:" key per non-empty account in the comma
// list, so "a,,b" gives "sign:a" and "sign:b". This is the same key form that StopSign releases
// for its single UID.
std::vector<std::string> signKeys(const std::string& uidList) {
  std::vector<std::string> keys;
  std::istringstream in(uidList);
  std::string uid;
  while (std::getline(in, uid, ','))
    if (!uid.empty()) keys.push_back("sign:" + uid);
  return keys;
}

// An item to sign: its attributes, SIGN_ALG and one SignedInfo per text. An item that follows
// another in a Signed answer must carry SIGN_ALG, or the tool takes the chain as ended.
std::string itemAnswer(const SignItem& item, bool following) {
  Attributes attrs = item.attributes;
  // SIGN_ALG is filled in only for a following item. An item with no algorithm that Sign or
  // PackSign hands out first goes without the attribute, while a following one gets "sha256". An
  // item that names "sha384" keeps it in both cases.
  std::string alg = item.signAlg.empty() && following ? "sha256" : item.signAlg;
  if (!alg.empty()) attrs.emplace_back("SIGN_ALG", alg);
  std::string inner;
  // Each text is escaped and wrapped on its own, so an item with two texts yields two SignedInfo
  // elements in order. signatureRecord pairs the returned signatures with the texts in that same
  // order.
  for (const auto& text : item.signedInfo) inner += "<SignedInfo>" + xmlEscape(text) + "</SignedInfo>";
  return response("true", attrs, inner);
}

// What a Signed / PackSigned report carried, each signature checked with the certificate sent beside
// it against the SignedInfo text it answers. `asked` is the item handed out, or nullptr when the tool
// reported an item nobody asked it to sign.
Json::Value signatureRecord(Exchange& ex, const char* page, const SignItem* asked) {
  Json::Value j;
  j["page"] = page;
  for (const char* name : {"UID", "GID", "SID", "SIGN_POINT", "LID", "SignResult", "temp_card", "temp_reason"})
    j[name] = ex.attr(name);
  // Token and verify code are each read under whichever of two spellings the root carries, and the
  // upper-case one wins whenever it is present.
  j["token"] = ex.attr(ex.root().attribute("TOKEN_STR") ? "TOKEN_STR" : "login_token_str");
  j["verifyCode"] = ex.attr(ex.root().attribute("VERIFY_CODE") ? "VERIFY_CODE" : "verify_code");
  Json::Value values(Json::arrayValue);
  // Signatures are collected from any depth in document order, while the certificate is read only
  // from a direct child of the root.
  for (auto node : ex.root().select_nodes(".//SignatureValue")) values.append(node.node().text().as_string());
  j["signatures"] = values;
  j["certificate"] = ex.root().child("X509Certificate").text().as_string();
  j["asked"] = asked != nullptr;
  Json::Value valid(Json::arrayValue);
  // allValid can only stay true when the asked item is known and there are as many signatures as
  // SignedInfo texts, and at least one. Two texts with one good signature still give false.
  bool all = asked && values.size() == asked->signedInfo.size() && !values.empty();
  for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
    // Signature i is checked against text i with the asked item's algorithm. A report for an
    // unknown item, or a signature beyond the last text, is recorded as false.
    bool ok = asked && i < asked->signedInfo.size() &&
              verifySignature(j["certificate"].asString(), asked->signedInfo[i], values[i].asString(), asked->signAlg);
    valid.append(ok);
    all = all && ok;
  }
  j["valid"] = valid;
  j["allValid"] = all;
  return j;
}

SimAnswer waitSign(Exchange& ex) {
  auto uids = ex.attr("UID");
  auto settings = ex.sim.state().settings();
  // With token checks on, a TOKEN_STR that no recorded login carries is answered false at once,
  // without holding the request.
  if (settings.checkTokens && !ex.sim.state().anyLoginWithToken(ex.attr("TOKEN_STR")))
    return xmlAnswer(response("false", {}, std::string("<MESSAGE>") + text::kNotLogin + "</MESSAGE>"));
  return ex.sim.hold(
      ex.request, "waitsign.aspx", signKeys(uids), settings.signHoldMs,
      [&](SimAnswer& a) {
        SignTask task;
        // Accounts are tried in the listed order, so with "a,b" a task of a is offered before one
        // of b. When the callback returns false it leaves the answer untouched.
        if (!ex.sim.state().hasSignTask(uids, task)) return false;
        a = xmlAnswer(response("true", {{"TASK", "Y"}, {"UID", task.uid}, {"LID", task.lid}}));
        return true;
      },
      [] {
        // Both remaining callbacks give the same no-work answer, TASK=N.
        return xmlAnswer(response("true", {{"TASK", "N"}}));
      },
      [] {
        return xmlAnswer(response("true", {{"TASK", "N"}}));
      });
}

SimAnswer stopSign(Exchange& ex) {
  auto uid = ex.attr("UID");
  Json::Value j;
  j["page"] = "StopSign";
  j["uid"] = uid;
  ex.sim.state().record("stops", j);
  // Bumps the release count of the key that signKeys builds for this account.
  ex.sim.state().release("sign:" + uid);
  int count = ex.sim.state().signTaskCount(uid);
  // COUNT is the number of this account's tasks that still have items. For example, 2 gives "2"
  // followed by kDocumentsWaiting as the text, and 0 gives an empty text.
  std::string text = count > 0 ? std::to_string(count) + text::kDocumentsWaiting : "";
  return xmlAnswer(response("true", {{"COUNT", std::to_string(count)}}, xmlEscape(text)));
}

SimAnswer sign(Exchange& ex) {
  SignTask task;
  SignItem item;
  // Sign reads the item at the task's cursor without moving it, so a repeated Sign returns the
  // same item. A failure echoes the SID that was sent.
  if (!ex.sim.state().currentSignItem(ex.attr("UID"), ex.attr("LID"), task, item))
    return xmlAnswer(response("false", {{"SID", ex.attr("SID")}}));
  return xmlAnswer(itemAnswer(item, false));
}

SimAnswer signed_(Exchange& ex) {
  SignTask task;
  SignItem asked;
  // The report counts as answering the asked item only when a task matches and its current item
  // carries the reported SID. Otherwise the signatures are recorded unchecked.
  bool known = ex.sim.state().currentSignItem(ex.attr("UID"), ex.attr("LID"), task, asked) &&
               attribute(asked.attributes, "SID") == ex.attr("SID");
  ex.sim.state().record("signatures", signatureRecord(ex, "Signed", known ? &asked : nullptr));
  SignItem next;
  // The cursor moves on whether or not the signatures matched or verified. After the last item,
  // advanceSignTask drops the task but still fills task, so its url can be sent below.
  if (ex.sim.state().advanceSignTask(ex.attr("UID"), ex.attr("LID"), task, next))
    return xmlAnswer(itemAnswer(next, true));
  Attributes attrs;
  if (!task.url.empty()) attrs.emplace_back("url", expandBase(task.url, ex.request));
  return xmlAnswer(response("true", attrs));
}

SimAnswer packSign(Exchange& ex) {
  SignItem item;
  auto settings = ex.sim.state().settings();
  // Only items already handed out by a wf2 poll are found by SID. An item still waiting gives
  // false with ERROR, plus the notify url when one is set.
  if (!ex.sim.state().issuedOrganItem(ex.attr("SID"), item)) {
    Attributes attrs;
    if (!settings.wf2NotifyUrl.empty()) attrs.emplace_back("url", expandBase(settings.wf2NotifyUrl, ex.request));
    return xmlAnswer(response("false", attrs, std::string("<ERROR>") + text::kNoSuchItem + "</ERROR>"));
  }
  return xmlAnswer(itemAnswer(item, false));
}

SimAnswer packSigned(Exchange& ex) {
  SignItem asked;
  // PackSigned does not remove the issued item, so a second report for the same SID is checked
  // against it again.
  bool known = ex.sim.state().issuedOrganItem(ex.attr("SID"), asked);
  ex.sim.state().record("signatures", signatureRecord(ex, "PackSigned", known ? &asked : nullptr));
  auto settings = ex.sim.state().settings();
  Attributes attrs;
  if (!settings.signedUrl.empty()) attrs.emplace_back("url", expandBase(settings.signedUrl, ex.request));
  return xmlAnswer(response("true", attrs));
}

SimAnswer queryFileInfo(Exchange& ex) {
  // Answers true whatever the request carries.
  return xmlAnswer(response("true"));
}

// The organisation work server: a poll (REQUEST with VERIFY_TYPE) hands out the waiting items;
// anything else posted here is a notification forwarded by the signing tool.
SimAnswer wf2(Exchange& ex) {
  // A root without VERIFY_TYPE is taken as a notification: its path, raw body and user_id are
  // logged under "notifications".
  if (!ex.root().attribute("VERIFY_TYPE")) {
    Json::Value j;
    j["path"] = ex.request.path;
    j["body"] = ex.request.body;
    j["userId"] = ex.attr("user_id");
    ex.sim.state().record("notifications", j);
    return xmlAnswer(response("true"));
  }
  auto settings = ex.sim.state().settings();
  Attributes attrs;
  if (!settings.wf2NotifyUrl.empty()) attrs.emplace_back("url", expandBase(settings.wf2NotifyUrl, ex.request));
  // PAPYRA_SYSTEM and FILE_SYSTEM_IMG are always sent, whereas url and token_str appear only when
  // their settings are set.
  attrs.emplace_back("PAPYRA_SYSTEM", expandBase(settings.wf2Papyra, ex.request));
  attrs.emplace_back("FILE_SYSTEM_IMG", expandBase(settings.wf2Images, ex.request));
  if (!settings.wf2Token.empty()) attrs.emplace_back("token_str", settings.wf2Token);
  std::string inner;
  // takeOrganItems empties the waiting list, so each item goes out in exactly one poll and becomes
  // findable by SID for PackSign and PackSigned.
  for (const auto& item : ex.sim.state().takeOrganItems()) inner += "<ITEM" + xmlAttrs(item.attributes) + "/>";
  return xmlAnswer(response("true", attrs, inner));
}

}  // namespace

void registerSignPages(OfficeSim& sim) {
  sim.addPage("WaitSign.aspx", waitSign);
  sim.addPage("StopSign.aspx", stopSign);
  sim.addPage("Sign.aspx", sign);
  sim.addPage("Signed.aspx", signed_);
  sim.addPage("PackSign.aspx", packSign);
  sim.addPage("PackSigned.aspx", packSigned);
  sim.addPage("query_file_info.aspx", queryFileInfo);
  sim.addPage("{wf2}", wf2);
}

}  // namespace qor::sim
