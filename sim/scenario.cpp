// Scenario files and control API bodies: JSON read into the simulator's state. Everything is read
// and checked first and only then applied, so a bad scenario changes nothing.
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/codepage.h"
#include "sim/office_sim.h"
#include "sim/sim_texts.h"

namespace qor::sim {
namespace {

// Thrown by every reader below and caught only in applyScenario, so reading stops at the first
// problem and its message becomes the error.
struct BadScenario : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An absent key reads as the shared null value; asking for a key of anything but an object throws,
// so a list entry that is not an object fails at its first field.
const Json::Value& member(const Json::Value& v, const char* key) {
  static const Json::Value null;
  if (!v.isObject()) throw BadScenario(std::string("expected an object around \"") + key + "\"");
  return v.isMember(key) ? v[key] : null;
}

std::string scalar(const Json::Value& v, const std::string& where) {
  // JSON null reads as "", booleans as "true" or "false" and numbers as their text; lists and
  // objects are refused.
  if (v.isNull()) return {};
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isNumeric()) return v.asString();
  throw BadScenario("\"" + where + "\" must be a text or a number");
}

std::string text(const Json::Value& v, const char* key, const std::string& def = {}) {
  const auto& m = member(v, key);
  // An explicit JSON null is treated like an absent key and gives def.
  return m.isNull() ? def : scalar(m, key);
}

int64_t number(const Json::Value& v, const char* key, int64_t def) {
  const auto& m = member(v, key);
  if (m.isNull()) return def;
  if (m.isNumeric() && !m.isBool()) {
    double d = m.asDouble();
    // The bound keeps the value inside what a double holds exactly; a fraction is cut toward zero,
    // so 2.9 gives 2.
    if (d < -9e15 || d > 9e15) throw BadScenario(std::string("\"") + key + "\" is out of range");
    return static_cast<int64_t>(d);
  }
  if (m.isString()) {
    char* end = nullptr;
    auto s = m.asString();
    long long n = std::strtoll(s.c_str(), &end, 10);
    // A string counts only when all of it is a decimal number: "250" gives 250, while "25ms" and
    // "" are refused.
    if (!s.empty() && end && *end == '\0') return n;
  }
  throw BadScenario(std::string("\"") + key + "\" must be a number");
}

bool flag(const Json::Value& v, const char* key, bool def) {
  const auto& m = member(v, key);
  if (m.isNull()) return def;
  if (m.isBool()) return m.asBool();
  // A number counts as true unless it is zero; a string such as "true" is refused.
  if (m.isNumeric()) return m.asDouble() != 0;
  throw BadScenario(std::string("\"") + key + "\" must be true or false");
}

const Json::Value& list(const Json::Value& v, const char* key) {
  const auto& m = member(v, key);
  // An absent list comes back as null, over which the callers' loops run zero times.
  if (!m.isNull() && !m.isArray()) throw BadScenario(std::string("\"") + key + "\" must be a list");
  return m;
}

bool hasContent(const Json::Value& v) {
  return !member(v, "content").isNull() || !member(v, "contentBase64").isNull() || !member(v, "contentFile").isNull();
}

// A body given as "content" (UTF-8 text), "contentBase64" (any bytes) or "contentFile" (the bytes of a
// file on this machine, read when the scenario is applied: a test serves a real program that way).
std::string content(const Json::Value& v, const char* textKey = "content", const char* b64Key = "contentBase64") {
  // contentFile wins over the base64 key, which wins over the text key; the file is read while
  // parsing, so an unreadable file rejects the whole scenario.
  const auto& path = member(v, "contentFile");
  if (!path.isNull()) {
    std::ifstream in(path.isString() ? path.asString() : std::string(), std::ios::binary);
    if (!path.isString() || !in) throw BadScenario("\"contentFile\" cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto& b64 = member(v, b64Key);
  if (!b64.isNull()) {
    std::string out;
    if (!b64.isString() || !base64Decode(b64.asString(), out))
      throw BadScenario(std::string("\"") + b64Key + "\" is not base64");
    return out;
  }
  return text(v, textKey);
}

// {"NAME": "HP", "MERGE": {"#text": "1", "merge_page": "2"}, "STAMP": {"rotate": "15"}}
std::vector<XmlElement> elements(const Json::Value& v, const char* where, int depth = 0) {
  // Each nested object adds one level; past 16 levels the whole scenario is refused.
  if (depth > 16) throw BadScenario(std::string("\"") + where + "\" is nested too deeply");
  std::vector<XmlElement> out;
  if (v.isNull()) return out;
  if (!v.isObject()) throw BadScenario(std::string("\"") + where + "\" must be an object");
  for (const auto& name : v.getMemberNames()) {
    // Top-level names beginning with # are skipped, and so is an empty name.
    if (name.empty() || name[0] == '#') continue;
    XmlElement e;
    e.name = name;
    const auto& value = v[name];
    if (value.isObject()) {
      for (const auto& key : value.getMemberNames()) {
        const auto& inner = value[key];
        // Inside an element, #text becomes its text, a nested object a child element and any other
        // value an attribute: {"MERGE": {"#text": "1", "merge_page": "2"}} gives <MERGE
        // merge_page="2">1</MERGE>.
        if (key == "#text")
          e.text = scalar(inner, key);
        else if (inner.isObject()) {
          // The child is wrapped in a one-member object so the same code builds it, one level
          // deeper.
          Json::Value wrap(Json::objectValue);
          wrap[key] = inner;
          for (auto& c : elements(wrap, where, depth + 1)) e.children.push_back(c);
        } else
          e.attributes.emplace_back(key, scalar(inner, key));
      }
    } else {
      // A plain value becomes the element's text, so "NAME": "HP" gives <NAME>HP</NAME>.
      e.text = scalar(value, name);
    }
    out.push_back(e);
  }
  return out;
}

// Every member but the named ones becomes an XML attribute, in the order given.
Attributes attributesExcept(const Json::Value& v, std::initializer_list<const char*> skip) {
  Attributes out;
  if (!v.isObject()) throw BadScenario("expected an object");
  for (const auto& key : v.getMemberNames()) {
    bool skipped = false;
    for (const char* s : skip) skipped = skipped || key == s;
    // Empty keys are dropped; a list or object value is refused by scalar.
    if (!skipped && !key.empty()) out.emplace_back(key, scalar(v[key], key));
  }
  return out;
}

SignItem signItem(const Json::Value& v) {
  SignItem item;
  // Every member but signAlg and signedInfo is carried through as an attribute of the item.
  item.attributes = attributesExcept(v, {"signAlg", "signedInfo"});
  item.signAlg = text(v, "signAlg");
  for (const auto& s : list(v, "signedInfo")) item.signedInfo.push_back(scalar(s, "signedInfo"));
  return item;
}

Fault fault(const Json::Value& v) {
  Fault f;
  // A fault without a page gets the target "*".
  f.target = asciiLower(text(v, "page", "*"));
  auto mode = text(v, "mode");
  // A mode only sets starting values that the explicit fields below override, so {"mode": "slow",
  // "delayMs": 100} waits 100 ms and {"mode": "status", "status": 503} answers 503.
  if (mode == "status") {
    f.status = 500;
  } else if (mode == "slow") {
    f.delayMs = 2000;
  } else if (mode == "notxml") {
    f.hasBody = true;
    f.body = text::kNotXmlBody;
  } else if (mode == "empty") {
    // The empty mode sets hasBody with an empty body, so handle sends an empty body with the
    // fault's status in place of the page.
    f.hasBody = true;
  } else if (mode == "notutf8") {
    f.hasBody = true;
    f.body = text::kNotUtf8Body;
  } else if (mode == "cut") {
    f.cut = true;
  } else if (mode == "hang") {
    f.hang = true;
  } else if (mode == "drop") {
    f.drop = true;
  } else if (!mode.empty() && mode != "answer") {
    throw BadScenario("unknown fault mode \"" + mode + "\"");
  }
  f.status = static_cast<int>(number(v, "status", f.status));
  // Any status outside 100 to 599, whether given or set by the mode, rejects the fault.
  if (f.status < 100 || f.status > 599) throw BadScenario("\"status\" must be an HTTP status");
  f.delayMs = number(v, "delayMs", f.delayMs);
  // A body is taken only when body or bodyBase64 is a string; even then content reads a
  // contentFile first when one is present.
  if (member(v, "body").isString() || member(v, "bodyBase64").isString()) {
    f.hasBody = true;
    f.body = content(v, "body", "bodyBase64");
  }
  // -1 means no byte count, which handle reads as half the body.
  f.cutAfter = number(v, "cutAfter", -1);
  f.skip = static_cast<int>(number(v, "skip", 0));
  f.scheme = asciiLower(text(v, "scheme"));
  if (!f.scheme.empty() && f.scheme != "http" && f.scheme != "https")
    throw BadScenario("\"scheme\" must be http or https");
  // 0 is stored as -1, the same as leaving times out.
  f.times = static_cast<int>(number(v, "times", -1));
  if (f.times == 0) f.times = -1;
  return f;
}

DocDir docDir(const Json::Value& v, const std::string& uid, std::vector<std::pair<std::string, ServedFile>>& files,
              int depth) {
  // Beyond 32 nested levels of dirs the scenario is refused.
  if (depth > 32) throw BadScenario("\"dirs\" are nested too deeply");
  DocDir d;
  d.id = text(v, "id");
  d.name = text(v, "name");
  for (const auto& doc : list(v, "docs")) {
    DocEntry e;
    e.name = text(doc, "name");
    for (const auto& f : list(doc, "files")) {
      DocFile df;
      df.name = text(f, "name");
      df.url = text(f, "url");
      auto body = content(f);
      // A file is served only when it has content or contentBase64.
      bool hasBody = !member(f, "content").isNull() || !member(f, "contentBase64").isNull();
      if (hasBody) {
        // Example: uid "u1", dir id "d", doc "n" and file "a.pdf" are served at
        // /_docs/u1/d/n/a.pdf, and a file without a url points to {base}/_docs/u1/d/n/a.pdf, which
        // expandBase fills in with the asking host.
        auto path = "/_docs/" + uid + "/" + d.id + "/" + e.name + "/" + df.name;
        files.emplace_back(path, ServedFile{body, "application/octet-stream"});
        if (df.url.empty()) df.url = "{base}" + path;
      }
      // A given hash is kept as is; otherwise a served file gets the base64 SHA-1 of its bytes and
      // an unserved one an empty hash.
      df.hash = text(f, "hash", hasBody ? sha1Base64(body) : std::string());
      e.files.push_back(df);
    }
    d.docs.push_back(e);
  }
  for (const auto& sub : list(v, "dirs")) d.dirs.push_back(docDir(sub, uid, files, depth + 1));
  return d;
}

// Everything parse reads is collected here before anything is applied; the has flags tell a
// section left out from one given empty, so "orgs": [] is applied with no organisations while
// leaving orgs out keeps the present ones.
struct Parsed {
  bool hasSettings = false;
  Settings settings;
  std::vector<Account> accounts;
  std::vector<Card> cards;
  bool hasOrgs = false;
  std::vector<std::pair<std::string, std::string>> orgs;
  bool hasConfig = false;
  std::vector<XmlElement> config;
  std::vector<PrintJob> jobs;
  std::vector<SignTask> signTasks;
  std::vector<SignItem> organItems;
  std::vector<std::pair<std::string, ServedFile>> files;
  bool clearFaults = false;
  std::vector<Fault> faults;
  std::vector<VersionEntry> versions;
  std::vector<std::pair<std::string, DocTree>> docs;
  std::vector<std::pair<std::string, std::string>> attachments;
};

void parse(const Json::Value& s, Settings current, Parsed& p) {
  if (!s.isObject()) throw BadScenario("a scenario is a JSON object");
  // Any other top-level key refuses the scenario, so a misspelt section name cannot go unnoticed;
  // "comment" is allowed but never read.
  static const char* known[] = {"settings",    "accounts",  "cards",      "orgs",        "config",
                                "jobs",        "signTasks", "organItems", "files",       "faults",
                                "clearFaults", "versions",  "docs",       "attachments", "comment"};
  for (const auto& key : s.getMemberNames()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw BadScenario("unknown scenario section \"" + key + "\"");
  }
  if (const auto& v = member(s, "settings"); !v.isNull()) {
    p.hasSettings = true;
    // current is a copy of the live settings, so fields left out of "settings" keep their present
    // values and nothing changes until applyScenario.
    auto& st = current;
    st.holdMs = number(v, "holdMs", st.holdMs);
    st.signHoldMs = number(v, "signHoldMs", st.signHoldMs);
    st.checkTokens = flag(v, "checkTokens", st.checkTokens);
    st.wf2NotifyUrl = text(v, "wf2NotifyUrl", st.wf2NotifyUrl);
    st.wf2Papyra = text(v, "wf2Papyra", st.wf2Papyra);
    st.wf2Images = text(v, "wf2Images", st.wf2Images);
    st.wf2Token = text(v, "wf2Token", st.wf2Token);
    st.signedUrl = text(v, "signedUrl", st.signedUrl);
    p.settings = st;
  }
  for (const auto& v : list(s, "accounts")) {
    Account a;
    a.uid = text(v, "uid");
    if (a.uid.empty()) throw BadScenario("an account needs a \"uid\"");
    a.password = text(v, "password");
    a.adPassword = text(v, "adPassword");
    a.zqEmpNo = text(v, "zqEmpNo");
    // An account without loginType gets "0".
    a.loginType = text(v, "loginType", "0");
    a.returnCode = text(v, "returnCode");
    a.token = text(v, "token");
    a.verifyCode = text(v, "verifyCode");
    for (const auto& sv : list(v, "servers")) {
      ServerEntry e;
      e.empNo = text(sv, "empNo");
      // papyraUrl and serverUrl fall back to the values ServerEntry starts with.
      e.papyraUrl = text(sv, "papyraUrl", e.papyraUrl);
      e.serverUrl = text(sv, "serverUrl", e.serverUrl);
      e.wf2Url = text(sv, "wf2Url");
      a.servers.push_back(e);
    }
    p.accounts.push_back(a);
  }
  for (const auto& v : list(s, "cards")) {
    Card c;
    c.sn = text(v, "sn");
    c.cardNo = text(v, "cardNo");
    c.tempCard = text(v, "tempCard", "0");
    c.tempReason = text(v, "tempReason");
    c.refuseChallenge = flag(v, "refuseChallenge", false);
    for (const auto& u : list(v, "users")) {
      // A user may be an object with empNo and dn, or a bare value used as the empNo with an empty
      // dn.
      if (u.isObject())
        c.users.push_back({text(u, "empNo"), text(u, "dn")});
      else
        c.users.push_back({scalar(u, "users"), ""});
    }
    p.cards.push_back(c);
  }
  // A present orgs list, even an empty one, replaces the organisations when applied.
  if (const auto& v = list(s, "orgs"); !v.isNull()) {
    p.hasOrgs = true;
    for (const auto& o : v) p.orgs.emplace_back(text(o, "name"), text(o, "code"));
  }
  if (const auto& v = member(s, "config"); !v.isNull()) {
    p.hasConfig = true;
    p.config = elements(v, "config");
  }
  for (const auto& v : list(s, "jobs")) {
    PrintJob j;
    j.uid = text(v, "uid");
    if (j.uid.empty()) throw BadScenario("a job needs a \"uid\"");
    j.lid = text(v, "lid");
    j.sid = text(v, "sid");
    j.mode = text(v, "mode");
    j.docNo = text(v, "docNo");
    j.extraXml = text(v, "extraXml");
    j.answer = text(v, "answer");
    j.chained = flag(v, "chained", false);
    j.elements = elements(member(v, "settings"), "settings");
    for (const auto& f : list(v, "files")) {
      JobFile jf;
      // Every member but content and contentBase64 becomes an attribute of the job file.
      jf.attributes = attributesExcept(f, {"content", "contentBase64"});
      jf.content = content(f);
      j.files.push_back(jf);
    }
    p.jobs.push_back(j);
  }
  for (const auto& v : list(s, "signTasks")) {
    SignTask t;
    t.uid = text(v, "uid");
    if (t.uid.empty()) throw BadScenario("a sign task needs a \"uid\"");
    t.lid = text(v, "lid");
    t.url = text(v, "url");
    for (const auto& item : list(v, "items")) t.items.push_back(signItem(item));
    // A task with no items is refused.
    if (t.items.empty()) throw BadScenario("a sign task needs \"items\"");
    p.signTasks.push_back(t);
  }
  for (const auto& v : list(s, "organItems")) p.organItems.push_back(signItem(v));
  for (const auto& v : list(s, "files")) {
    auto path = text(v, "path");
    if (path.empty()) throw BadScenario("a file needs a \"path\"");
    // A served file without contentType is sent as application/octet-stream.
    p.files.emplace_back(path, ServedFile{content(v), text(v, "contentType", "application/octet-stream")});
  }
  p.clearFaults = flag(s, "clearFaults", false);
  for (const auto& v : list(s, "faults")) p.faults.push_back(fault(v));
  for (const auto& v : list(s, "versions")) {
    VersionEntry e;
    e.tool = text(v, "tool");
    if (e.tool.empty()) throw BadScenario("a version needs a \"tool\"");
    e.version = text(v, "version");
    e.file = text(v, "file");
    e.action = text(v, "action");
    e.ignore = text(v, "ignore");
    // Fragments and dependencies with a content are served beside the version page, as the new file is.
    for (const auto& i : list(v, "ini")) {
      e.ini.emplace_back(text(i, "file"), text(i, "method"));
      if (!e.ini.back().first.empty() && hasContent(i))
        p.files.emplace_back(e.tool + "/" + e.ini.back().first, ServedFile{content(i), "application/octet-stream"});
    }
    for (const auto& d : list(v, "dependencies")) {
      e.dependencies.push_back({text(d, "value"), text(d, "name"), text(d, "file")});
      if (!e.dependencies.back().file.empty() && hasContent(d))
        p.files.emplace_back(e.tool + "/" + e.dependencies.back().file,
                             ServedFile{content(d), "application/octet-stream"});
    }
    if (!e.file.empty() && hasContent(v))
      p.files.emplace_back(e.tool + "/" + e.file, ServedFile{content(v), "application/octet-stream"});
    p.versions.push_back(e);
  }
  for (const auto& v : list(s, "docs")) {
    DocTree t;
    auto uid = text(v, "uid");
    if (uid.empty()) throw BadScenario("a document tree needs a \"uid\"");
    // A tree without a time gets "1".
    t.time = text(v, "time", "1");
    // Its served files go straight into p.files, so they are applied together with the other
    // files.
    for (const auto& d : list(v, "dirs")) t.dirs.push_back(docDir(d, uid, p.files, 0));
    p.docs.emplace_back(uid, t);
  }
  if (const auto& v = member(s, "attachments"); !v.isNull()) {
    if (!v.isObject()) throw BadScenario("\"attachments\" must be an object");
    // Each member name is the file and its value the name passed to putAttachment.
    for (const auto& key : v.getMemberNames()) p.attachments.emplace_back(key, scalar(v[key], key));
  }
}

}  // namespace

bool OfficeSim::applyScenario(const Json::Value& scenario, std::string& error, Json::Value* created) {
  Parsed p;
  try {
    // parse works on a copy of the current settings and on p alone, so a thrown error leaves the
    // state as it was.
    parse(scenario, state_.settings(), p);
  } catch (const BadScenario& e) {
    error = e.what();
    return false;
  } catch (const Json::Exception& e) {
    error = e.what();
    return false;
  }
  auto& s = state_;
  // No step below reports failure, so all sections are applied in this fixed order, with jobs and
  // sign tasks queued last.
  if (p.hasSettings) s.setSettings(p.settings);
  for (const auto& a : p.accounts) s.putAccount(a);
  for (const auto& c : p.cards) s.putCard(c);
  if (p.hasOrgs) s.setOrgs(p.orgs);
  if (p.hasConfig) s.setConfig(p.config);
  for (const auto& [path, f] : p.files) s.putFile(path, f);
  if (p.clearFaults) s.clearFaults();
  for (const auto& f : p.faults) s.addFault(f);
  for (const auto& v : p.versions) s.putVersion(v);
  for (const auto& [uid, t] : p.docs) s.putDocTree(uid, t);
  for (const auto& [file, name] : p.attachments) s.putAttachment(file, name);
  Json::Value jobs(Json::arrayValue), tasks(Json::arrayValue);
  for (const auto& j : p.jobs) {
    // The sid, lid and uid that queueJob returns are reported, so a caller learns the values the
    // queued job was given.
    auto queued = s.queueJob(j);
    Json::Value r;
    r["sid"] = queued.sid;
    r["lid"] = queued.lid;
    r["uid"] = queued.uid;
    jobs.append(r);
  }
  for (const auto& t : p.signTasks) {
    auto queued = s.queueSignTask(t);
    Json::Value r;
    r["lid"] = queued.lid;
    r["uid"] = queued.uid;
    tasks.append(r);
  }
  for (const auto& i : p.organItems) s.queueOrganItem(i);
  // created, when given, gets both lists, empty ones included.
  if (created) {
    (*created)["jobs"] = jobs;
    (*created)["signTasks"] = tasks;
  }
  return true;
}

}  // namespace qor::sim
