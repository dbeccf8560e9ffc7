// The ZQ server: account and security control (check page actions, AD login) and the version pages.
#include <sstream>

#include "platform/codepage.h"
#include "sim/office_sim.h"
#include "sim/sim_texts.h"
#include "sim/signature_check.h"

namespace qor::sim {
namespace {

// Gives the account its fixed token and verify code when the scenario set them, otherwise fresh
// ones from newToken with the prefixes TK and VC, and stores the login under the uid as typed.
// When the account's ZQ employee number differs from that uid ignoring ASCII case, a copy of the
// same login is also stored under the employee number, so both names carry the same token and
// code.
Login issueLogin(State& state, const Account& account, const std::string& uid) {
  Login l;
  l.uid = uid;
  l.token = account.token.empty() ? state.newToken("TK") : account.token;
  l.verifyCode = account.verifyCode.empty() ? state.newToken("VC") : account.verifyCode;
  state.addLogin(l);
  // Later pages are asked with the ZQ employee number as well as the account typed.
  if (!account.zqEmpNo.empty() && asciiLower(account.zqEmpNo) != asciiLower(uid)) {
    Login alias = l;
    alias.uid = account.zqEmpNo;
    state.addLogin(alias);
  }
  return l;
}

// The employee number reported to the tool: zqEmpNo, or the account's own uid when that is empty.
std::string empNoOf(const Account& a) {
  return a.zqEmpNo.empty() ? a.uid : a.zqEmpNo;
}

// A refusal is a response marked "false" that carries the escaped message in a MESSAGE element;
// the actions below use it for unknown accounts, bad tokens and rejected challenges.
SimAnswer refuse(const std::string& message) {
  return xmlAnswer(response("false", {}, "<MESSAGE>" + xmlEscape(message) + "</MESSAGE>"));
}

// Lists every configured element inside GET_CONFIG, in the order config() yields them.
SimAnswer getConfig(Exchange& ex) {
  std::string inner;
  for (const auto& e : ex.sim.state().config()) inner += elementXml(e);
  return xmlAnswer(response("true", {}, "<GET_CONFIG>" + inner + "</GET_CONFIG>"));
}

SimAnswer getOrgs(Exchange& ex) {
  std::string inner;
  for (const auto& [name, code] : ex.sim.state().orgs())
    inner += "<I" + xmlAttrs({{"name", name}, {"code", code}}) + "/>";
  return xmlAnswer(response("true", {}, "<MOJ_ORG>" + inner + "</MOJ_ORG>"));
}

// Picks the return code: 10 for an unknown account, the account's returnCode when the scenario set
// one, else 0 for a matching password and 20 otherwise. A set returnCode wins even over the right
// password, so an account with returnCode 30 answers 30 and gets no login. The response itself is
// always "true"; the outcome travels in RETURN_VALUE.
SimAnswer checkPwd(Exchange& ex) {
  auto uid = ex.attr("UID");
  auto pwd = ex.attr("PWD");
  Account a;
  std::string code;
  bool known = ex.sim.state().findAccount(uid, a);
  if (!known)
    code = "10";
  else if (!a.returnCode.empty())
    code = a.returnCode;
  else
    code = a.password == pwd ? "0" : "20";
  std::string inner = "<RETURN_VALUE>" + xmlEscape(code) + "</RETURN_VALUE>";
  // Only code 0 issues a login and adds the login type, employee number, token and verify code.
  if (code == "0") {
    auto login = issueLogin(ex.sim.state(), a, uid);
    inner += "<LOGIN_TYPE>" + xmlEscape(a.loginType) + "</LOGIN_TYPE>";
    inner += "<ZQ_EMP_NO>" + xmlEscape(empNoOf(a)) + "</ZQ_EMP_NO>";
    inner += "<LOGIN_TOKEN_STR>" + xmlEscape(login.token) + "</LOGIN_TOKEN_STR>";
    inner += "<VERIFY_CODE>" + xmlEscape(login.verifyCode) + "</VERIFY_CODE>";
  }
  return xmlAnswer(response("true", {}, "<CHECK_PWD>" + inner + "</CHECK_PWD>"));
}

// Reads LOGIN_ID and LOGIN_PWD as child elements of the root. A non-XML request, an unknown
// account, an account without an AD password (so even an empty password cannot match) or a wrong
// password all give CHECK_RESULT false inside a "true" response. On success the token, verify code
// and employee number go into attributes of CHECK_RESULT.
SimAnswer adLogin(Exchange& ex) {
  auto id = std::string(ex.root().child("LOGIN_ID").text().as_string());
  auto pwd = std::string(ex.root().child("LOGIN_PWD").text().as_string());
  Account a;
  if (!ex.isXml || !ex.sim.state().findAccount(id, a) || a.adPassword.empty() || a.adPassword != pwd)
    return xmlAnswer(response("true", {}, "<CHECK_RESULT>false</CHECK_RESULT>"));
  auto login = issueLogin(ex.sim.state(), a, id);
  Attributes attrs{{"login_token_str", login.token}, {"verify_code", login.verifyCode}, {"zq_user_emp_no", empNoOf(a)}};
  return xmlAnswer(response("true", {}, "<CHECK_RESULT" + xmlAttrs(attrs) + ">true</CHECK_RESULT>"));
}

SimAnswer userGroup(Exchange& ex) {
  Account a;
  if (!ex.sim.state().findAccount(ex.attr("UID"), a)) return refuse(text::kNoSuchAccount);
  return xmlAnswer(response("true", {}, "<ZQ_EMP_NO>" + xmlEscape(empNoOf(a)) + "</ZQ_EMP_NO>"));
}

SimAnswer fileServerUrl(Exchange& ex) {
  Account a;
  auto uid = ex.attr("UID");
  if (!ex.sim.state().findAccount(uid, a)) return refuse(text::kNoSuchAccount);
  auto servers = a.servers;
  if (servers.empty()) {
    ServerEntry e;
    e.empNo = empNoOf(a);
    servers.push_back(e);
  }
  std::string inner;
  for (const auto& s : servers) {
    // An entry without its own employee number falls back to the account's. Both URLs pass through
    // expandBase with the current request, and WF2_URL is added only when the entry has one.
    Attributes attrs{{"EMP_NO", s.empNo.empty() ? empNoOf(a) : s.empNo},
                     {"PAPYRA_URL", expandBase(s.papyraUrl, ex.request)},
                     {"SERVER_URL", expandBase(s.serverUrl, ex.request)}};
    if (!s.wf2Url.empty()) attrs.emplace_back("WF2_URL", expandBase(s.wf2Url, ex.request));
    inner += "<I" + xmlAttrs(attrs) + "/>";
  }
  return xmlAnswer(response("true", {}, "<GET_FILESERVERURL>" + inner + "</GET_FILESERVERURL>"));
}

// Hands UID, TOKEN and VERIFY_CODE to loginValid together; a false result is refused with the
// token text.
SimAnswer checkToken(Exchange& ex) {
  bool ok = ex.sim.state().loginValid(ex.attr("UID"), ex.attr("TOKEN"), ex.attr("VERIFY_CODE"));
  return ok ? xmlAnswer(response("true")) : refuse(text::kTokenNotValid);
}

// Looks the card up by SN and cardNo. An unknown card is not refused: it gets an empty GET_USERS
// without the temp_card attributes. Every lookup, known or not, is recorded in the cardLookups
// ledger.
SimAnswer getUsers(Exchange& ex) {
  Card card;
  auto sn = ex.attr("SN");
  auto cardNo = ex.attr("cardNo");
  std::string items;
  Attributes attrs;
  if (ex.sim.state().findCard(sn, cardNo, card)) {
    for (const auto& u : card.users) items += "<I" + xmlAttrs({{"EMP_NO", u.empNo}, {"DN", u.dn}}) + "/>";
    attrs = {{"temp_card", card.tempCard}, {"temp_reason", card.tempReason}};
  }
  // The certificate checks the signed challenge of this card later.
  std::string certificate = ex.root().text().as_string();
  // The certificate is stored only when both the SN and the certificate text are present;
  // checkSignStr later verifies signatures against it.
  if (!sn.empty() && !certificate.empty()) ex.sim.state().putCertificate(sn, certificate);
  ex.sim.state().record("cardLookups", [&] {
    Json::Value j;
    j["sn"] = sn;
    j["cardNo"] = cardNo;
    j["cardType"] = ex.attr("cardType");
    j["certificate"] = std::string(ex.root().text().as_string());
    return j;
  }());
  return xmlAnswer(response("true", {}, "<GET_USERS" + xmlAttrs(attrs) + ">" + items + "</GET_USERS>"));
}

SimAnswer getSignStr(Exchange& ex) {
  // Each challenge is new and stays in the open set until a verified signature takes it.
  auto challenge = ex.sim.state().newToken("CHALLENGE-");
  ex.sim.state().addChallenge(challenge);
  return xmlAnswer(response("true", {}, "<SIGN_STR>" + xmlEscape(challenge) + "</SIGN_STR>"));
}

// Records every attempt in the challenges ledger before any check, so refused attempts show too.
// The checks run in this order: an empty RESULT or a card flagged refuseChallenge; then the
// signature, only when get_users stored a certificate for this SN; then that UID is one of the
// card's users, only for a card the scenario knows.
SimAnswer checkSignStr(Exchange& ex) {
  auto uid = ex.attr("UID");
  auto sn = ex.attr("SN");
  auto result = ex.attr("RESULT");
  Json::Value j;
  j["uid"] = uid;
  j["sn"] = sn;
  j["result"] = result;
  ex.sim.state().record("challenges", j);
  Card card;
  // With an empty cardNo the card is looked up by SN alone.
  bool cardKnown = ex.sim.state().findCard(sn, "", card);
  if (result.empty() || (cardKnown && card.refuseChallenge)) return refuse(text::kChallengeRefused);
  // A card that sent its certificate must have signed one of the open challenges with its key: the
  // Base64 text of the challenge, SHA-256.
  auto certificate = ex.sim.state().certificateOf(sn);
  if (!certificate.empty()) {
    bool verified = false;
    // Tries each open challenge in turn. The first one the signature verifies is removed from the
    // open set, so the same signed challenge cannot pass twice, and the loop stops right after
    // that removal.
    for (const auto& challenge : ex.sim.state().openChallenges()) {
      if (!verifyChallengeSignature(certificate, base64Text(challenge), result)) continue;
      ex.sim.state().takeChallenge(challenge);
      verified = true;
      break;
    }
    if (!verified) return refuse(text::kSignatureNotValid);
  }
  if (cardKnown) {
    bool listed = false;
    // Employee numbers are compared ignoring ASCII case.
    for (const auto& u : card.users) listed = listed || asciiLower(u.empNo) == asciiLower(uid);
    if (!listed) return refuse(text::kAccountNotOnCard);
  }
  Account a;
  // An account the scenario does not know still logs in: a bare account holding only the uid gets
  // a fresh token and code and no alias.
  if (!ex.sim.state().findAccount(uid, a)) a.uid = uid;
  auto login = issueLogin(ex.sim.state(), a, uid);
  return xmlAnswer(response("true", {},
                            "<LOGIN_TOKEN_STR>" + xmlEscape(login.token) + "</LOGIN_TOKEN_STR><VERIFY_CODE>" +
                                xmlEscape(login.verifyCode) + "</VERIFY_CODE>"));
}

// Records the registration, with the whole request body, before the account check, so a refused
// registration still appears in the ledger. On success the account's stored uid, not the typed
// one, joins the card's users with an empty DN.
SimAnswer registerCard(Exchange& ex) {
  auto uid = ex.attr("UID");
  Json::Value j;
  j["uid"] = uid;
  j["sn"] = ex.attr("SN");
  j["request"] = ex.request.body;
  ex.sim.state().record("registrations", j);
  Account a;
  if (!ex.sim.state().findAccount(uid, a)) return refuse(text::kNoSuchAccount);
  ex.sim.state().addCardUser(ex.attr("SN"), {a.uid, ""});
  return xmlAnswer(response("true"));
}

// Only records SN and UID in the certGroups ledger; the answer is always "true".
SimAnswer certGroup(Exchange& ex) {
  Json::Value j;
  j["sn"] = ex.attr("SN");
  j["uid"] = ex.attr("UID");
  ex.sim.state().record("certGroups", j);
  return xmlAnswer(response("true"));
}

SimAnswer toolsConfig(Exchange& ex) {
  Json::Value j;
  j["tool"] = ex.attr("tool_name");
  j["uid"] = ex.attr("UID");
  // A profile holding "]]>" arrives in several CDATA sections; the upload is all of them.
  std::string profile;
  // Joins the CDATA and plain-text children in document order and skips every other node type.
  for (const auto& child : ex.root().children())
    if (child.type() == pugi::node_cdata || child.type() == pugi::node_pcdata) profile += child.value();
  j["profile"] = profile;
  ex.sim.state().record("configUploads", j);
  return xmlAnswer(response("true"));
}

// "1.0.3.189" < "1.0.3.200", compared number by number.
bool newer(const std::string& have, const std::string& server) {
  std::istringstream a(have), b(server);
  std::string x, y;
  for (int i = 0; i < 4; ++i) {
    long u = 0, v = 0;
    if (std::getline(a, x, '.')) u = std::strtol(x.c_str(), nullptr, 10);
    if (std::getline(b, y, '.')) v = std::strtol(y.c_str(), nullptr, 10);
    if (u != v) return v > u;
  }
  return false;
}

// Takes the path segment just before the last slash, so "/zq/sign/chk_curver.aspx" gives "sign". A
// path with no slash, or with only a leading one, gives an empty name. With a single inner slash,
// as in "sign/chk_curver.aspx", start is npos and start + 1 wraps to 0, which again gives "sign".
std::string toolOf(const SimRequest& r) {
  auto end = r.path.find_last_of('/');
  if (end == std::string::npos || end == 0) return {};
  auto start = r.path.find_last_of('/', end - 1);
  return r.path.substr(start + 1, end - start - 1);
}

// Records every check. An unknown tool gets a bare "no". A known tool gets "yes" and its VER
// element only when the server version is newer, and its INI elements are listed either way.
SimAnswer checkVersion(Exchange& ex) {
  VersionEntry v;
  auto tool = toolOf(ex.request);
  std::string have = ex.isXml ? ex.root().text().as_string() : "";
  Json::Value j;
  j["tool"] = tool;
  j["version"] = have;
  j["ip"] = ex.attr("ip");
  ex.sim.state().record("versionChecks", j);
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE value=\"";
  if (!ex.sim.state().findVersion(tool, v)) return xmlAnswer(out + "no\"/>");
  bool yes = newer(have, v.version);
  out += yes ? "yes\">" : "no\">";
  if (yes) out += "<VER" + xmlAttrs({{"file", v.file}, {"action", v.action}, {"ignore", v.ignore}}) + "/>";
  for (const auto& [file, method] : v.ini) out += "<INI" + xmlAttrs({{"file", file}, {"method", method}}) + "/>";
  return xmlAnswer(out + "</RESPONSE>");
}

// An unknown tool gets the same wrapper elements with no VER inside.
SimAnswer dependencyList(Exchange& ex) {
  VersionEntry v;
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESOULT><DEPANDENCE>";
  if (ex.sim.state().findVersion(toolOf(ex.request), v))
    for (const auto& d : v.dependencies)
      out += "<VER" + xmlAttrs({{"value", d.value}, {"name", d.name}, {"file", d.file}}) + "/>";
  return xmlAnswer(out + "</DEPANDENCE></RESOULT>");
}

}  // namespace

// The four addPage names are pages. check_certification.aspx hands each request to sim.runAction,
// and the addAction names below are action types such as check_pwd; confirm is the card
// registration. The lambda holds a reference to sim, so sim must outlive its pages.
void registerZqPages(OfficeSim& sim) {
  sim.addPage("check_certification.aspx", [&sim](Exchange& ex) { return sim.runAction(ex); });
  sim.addPage("ad_login_ws.aspx", adLogin);
  sim.addPage("chk_curver.aspx", checkVersion);
  sim.addPage("version.xml", dependencyList);
  sim.addAction("get_config", getConfig);
  sim.addAction("get_moj_org", getOrgs);
  sim.addAction("check_pwd", checkPwd);
  sim.addAction("get_user_group", userGroup);
  sim.addAction("get_fileserverurl", fileServerUrl);
  sim.addAction("check_token", checkToken);
  sim.addAction("get_users", getUsers);
  sim.addAction("get_signstr", getSignStr);
  sim.addAction("check_signstr", checkSignStr);
  sim.addAction("set_cert_group", certGroup);
  sim.addAction("set_user_tools_config", toolsConfig);
  sim.addAction("confirm", registerCard);
}

}  // namespace qor::sim
