/*
 * Turns each SimRequest into a SimAnswer without touching sockets. handle sends /_sim calls to the
 * control API, parses the body as XML, logs the request, and lets a matching fault delay, drop,
 * replace or truncate the answer; otherwise route picks a served file, a registered page or the
 * WF2 catch-all. Page and action handlers are registered in the constructor and looked up by
 * lower-case name. hold lets a page wait on state changes by polling, and the free helpers build
 * the XML, base64 and hash texts that pages answer with.
 */
#include "sim/office_sim.h"

#include <json/reader.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdio>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/xml_escape.h"
#include "sim/sim_texts.h"

namespace qor::sim {

// Scans every parameter and returns the first whose name matches without case; a missing parameter
// and an empty one both give "".
std::string SimRequest::param(const std::string& name) const {
  for (const auto& [k, v] : params)
    if (asciiLower(k) == asciiLower(name)) return v;
  return {};
}

std::string SimRequest::page() const {
  // A path without a slash is its own page name; a path ending in a slash gives "".
  auto slash = path.find_last_of('/');
  return asciiLower(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string Exchange::attr(const char* name) const {
  // pugixml gives "" when there is no root element or no such attribute, so a non-XML body reads
  // as all attributes empty.
  return root().attribute(name).as_string();
}

std::string xmlEscape(const std::string& text) {
  return xmlEscaped(text);
}

std::string xmlAttrs(const Attributes& attrs) {
  std::string out;
  // Only values are escaped; keys are written as given and keep their order.
  for (const auto& [k, v] : attrs) out += " " + k + "=\"" + xmlEscape(v) + "\"";
  return out;
}

std::string response(const char* returnValue, const Attributes& attrs, const std::string& inner) {
  // Example: response("true", {{"A", "1"}}) gives the XML declaration followed by <RESPONSE
  // returnValue="true" A="1"/>; returnValue and a non-empty inner are inserted unescaped.
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"";
  out += returnValue;
  out += "\"" + xmlAttrs(attrs);
  if (inner.empty()) return out + "/>";
  return out + ">" + inner + "</RESPONSE>";
}

SimAnswer xmlAnswer(std::string body) {
  SimAnswer a;
  a.body = std::move(body);
  return a;
}

std::string expandBase(const std::string& url, const SimRequest& request) {
  std::string out = url;
  const std::string token = "{base}";
  for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos))
    out.replace(pos, token.size(), request.baseUrl());
  return out;
}

std::string elementXml(const XmlElement& e) {
  std::string out = "<" + e.name + xmlAttrs(e.attributes);
  // An element with neither text nor children is self-closed; otherwise its escaped text comes
  // before its children, which are built by recursion.
  if (e.text.empty() && e.children.empty()) return out + "/>";
  out += ">" + xmlEscape(e.text);
  for (const auto& c : e.children) out += elementXml(c);
  return out + "</" + e.name + ">";
}

std::string base64Encode(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 padded characters per 3 bytes plus a NUL; 5 bytes need 8 + 1, and the
  // resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64Decode(const std::string& text, std::string& out) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  // After whitespace is dropped the text must come in whole groups of four, so unpadded base64 is
  // refused.
  if (clean.size() % 4 != 0) return false;
  out.assign(clean.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as data bytes.
  size_t len = static_cast<size_t>(n);
  // Example: "TWE=" decodes to 3 bytes and one trailing = trims it to 2; "TQ==" trims two bytes to
  // 1. Empty text gives an empty result and true.
  if (!clean.empty() && clean.back() == '=') --len;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

std::string sha1Base64(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 20-byte digest always comes out as 28 base64 characters.
  return base64Encode(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else
      return false;
    // A lead byte needs all n continuation bytes inside the string, so a sequence cut off at the
    // end is rejected.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (f & 0x3F);
    }
    // Rejects overlong forms, surrogates and code points past U+10FFFF: C3 A9 gives 0xE9 and
    // passes, while C0 80 gives 0 in two bytes and fails.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

OfficeSim::OfficeSim(std::string stateDir) : stateDir_(std::move(stateDir)) {
  // All three page sets are registered here, so a newly built OfficeSim answers its pages with no
  // further setup.
  registerZqPages(*this);
  registerDocPages(*this);
  registerSignPages(*this);
}

void OfficeSim::addPage(const std::string& name, PageHandler handler) {
  // A second handler under the same name, in any case, replaces the first.
  pages_[asciiLower(name)] = std::move(handler);
}

void OfficeSim::addAction(const std::string& action, PageHandler handler) {
  actions_[asciiLower(action)] = std::move(handler);
}

SimAnswer OfficeSim::runAction(Exchange& ex) {
  // A root CONFIRM="Y" goes to the confirm action whatever ACTION_TYPE says, when one is
  // registered; otherwise ACTION_TYPE decides.
  if (ex.attr("CONFIRM") == "Y") {
    auto it = actions_.find("confirm");
    if (it != actions_.end()) return it->second(ex);
  }
  auto action = asciiLower(ex.attr("ACTION_TYPE"));
  auto it = actions_.find(action);
  if (it == actions_.end())
    return xmlAnswer(response("false", {}, "<MESSAGE>" + xmlEscape(text::kUnknownAction + action) + "</MESSAGE>"));
  return it->second(ex);
}

bool OfficeSim::loadStartScenario(const std::string& json, std::string& error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(json.data(), json.data() + json.size(), &value, &error)) return false;
  // applyScenario checks everything before changing state, so on any failure neither the state nor
  // startScenario_ changes.
  if (!applyScenario(value, error)) return false;
  startScenario_ = value;
  return true;
}

void OfficeSim::reset() {
  state_.reset();
  // The scenario was accepted once when loaded, so its error is not examined here.
  if (!startScenario_.isNull()) {
    std::string error;
    applyScenario(startScenario_, error);
  }
}

Json::Value OfficeSim::describe(const SimRequest& request, const Exchange& ex) {
  Json::Value r;
  auto& clock = qor::clock();
  auto t = clock.localTime();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  r["time"] = stamp;
  r["ms"] = Json::UInt64(clock.tickMs());
  r["method"] = request.method;
  r["scheme"] = request.scheme;
  r["path"] = request.path;
  r["query"] = request.query;
  r["page"] = request.page();
  r["action"] = asciiLower(ex.attr("ACTION_TYPE"));
  r["contentType"] = request.contentType;
  bool utf8 = isUtf8(request.body);
  // A non-UTF-8 body goes into the JSON log only as base64, since JSON text must be UTF-8;
  // bodyBase64 is written for every body.
  r["body"] = utf8 ? request.body : std::string();
  r["bodyIsUtf8"] = utf8;
  r["bodyBase64"] = base64Encode(request.body);
  if (!request.parts.empty()) {
    Json::Value parts(Json::arrayValue);
    // Parts are logged by name, filename and size only, not by their bytes.
    for (const auto& p : request.parts) {
      Json::Value j;
      j["name"] = p.name;
      j["filename"] = p.filename;
      j["size"] = Json::UInt64(p.content.size());
      parts.append(j);
    }
    r["parts"] = parts;
  }
  return r;
}

namespace {
// Sleeps in short steps so a stopping simulator never waits out a long delay.
void pause(State& state, int64_t ms) {
  auto& clock = qor::clock();
  // A zero or negative delay ends at once.
  uint64_t end = clock.tickMs() + static_cast<uint64_t>(ms > 0 ? ms : 0);
  while (!state.stopping && clock.tickMs() < end) clock.sleepMs(std::min<uint64_t>(10, end - clock.tickMs()));
}
}  // namespace

SimAnswer OfficeSim::handle(const SimRequest& request) {
  // Control calls skip XML parsing, the request log and faults, so no fault can affect the control
  // API.
  if (request.path.rfind("/_sim/", 0) == 0 || request.path == "/_sim") return handleControl(*this, request);

  Exchange ex{request, *this, {}, false};
  if (!request.body.empty())
    ex.isXml = ex.doc.load_buffer(request.body.data(), request.body.size(), pugi::parse_default, pugi::encoding_utf8);
  // Every page request is logged before faults apply, so dropped and failed requests appear in the
  // log too.
  state_.logRequest(describe(request, ex));

  Fault fault;
  // takeFault is given the page, the lower-case ACTION_TYPE and the scheme to pick a fault, and
  // fills fault when it returns true.
  bool faulty = state_.takeFault(request.page(), asciiLower(ex.attr("ACTION_TYPE")), request.scheme, fault);
  if (faulty && fault.delayMs > 0) pause(state_, fault.delayMs);

  SimAnswer answer;
  // A dropped request gets no answer at all, not even a status line.
  if (faulty && fault.drop) {
    answer.delivery = SimAnswer::Delivery::Dropped;
    return answer;
  }
  // A fault with its own body or a status other than 200 replaces the page answer without running
  // any handler; a status-only fault sends an empty body.
  if (faulty && (fault.hasBody || fault.status != 200)) {
    answer.status = fault.status;
    answer.body = fault.body;
  } else {
    try {
      answer = route(ex);
    } catch (const std::exception& e) {
      // A handler that throws becomes a 500 answer whose body is the exception text.
      answer.status = 500;
      answer.body = e.what();
    }
  }
  if (faulty && (fault.cut || fault.hang)) {
    answer.delivery = fault.hang ? SimAnswer::Delivery::NeverEnds : SimAnswer::Delivery::CutOff;
    size_t half = answer.body.size() / 2;
    // Example: a 10-byte body with no cutAfter sends 5 bytes; cutAfter 50 is clamped to 10, which
    // a cut then lowers to 9 while a hang keeps all 10.
    answer.sendBytes = fault.cutAfter >= 0 ? std::min(answer.body.size(), static_cast<size_t>(fault.cutAfter)) : half;
    // A cut must leave the answer short, or the client would see it whole.
    if (answer.delivery == SimAnswer::Delivery::CutOff && answer.sendBytes >= answer.body.size() &&
        !answer.body.empty())
      answer.sendBytes = answer.body.size() - 1;
  }
  return answer;
}

SimAnswer OfficeSim::route(Exchange& ex) {
  const auto& request = ex.request;
  ServedFile file;
  // Scenario files are looked up by full path before any page, so they shadow a page of the same
  // name.
  if (state_.findFile(request.path, file)) {
    SimAnswer a;
    a.body = file.content;
    a.contentType = file.contentType;
    return a;
  }
  auto it = pages_.find(request.page());
  if (it != pages_.end()) return it->second(ex);
  // The WF2 organisation server sits wherever the profile points; every page under /wf2 is it.
  if (request.path.rfind("/wf2", 0) == 0) {
    auto wf2 = pages_.find("{wf2}");
    if (wf2 != pages_.end()) return wf2->second(ex);
  }
  SimAnswer a;
  a.status = 404;
  a.contentType = "text/plain";
  a.body = text::kNoSuchPage;
  return a;
}

SimAnswer OfficeSim::hold(const SimRequest& request, const std::string& page, const std::vector<std::string>& keys,
                          int64_t holdMs, const std::function<bool(SimAnswer&)>& ready,
                          const std::function<SimAnswer()>& released, const std::function<SimAnswer()>& timedOut) {
  auto& clock = qor::clock();
  uint64_t start = clock.tickMs();
  // A zero or negative holdMs puts the deadline at the start, so the request is checked once and
  // then times out.
  uint64_t deadline = start + static_cast<uint64_t>(holdMs > 0 ? holdMs : 0);
  auto marks = [&] {
    uint64_t sum = 0;
    for (const auto& k : keys) sum += state_.releaseCount(k);
    return sum;
  };
  // The release counts of all keys are summed; a change in any one of them moves the sum off the
  // mark taken here.
  uint64_t mark = marks();
  // A change of generation while waiting also ends the hold as released.
  uint64_t generation = state_.generation;
  state_.holdStarted(page);
  struct Unhold {
    State& s;
    std::string p;
    ~Unhold() { s.holdEnded(p); }
  } unhold{state_, page};
  auto ended = [&](const char* how, SimAnswer answer) {
    Json::Value j;
    j["page"] = page;
    Json::Value k(Json::arrayValue);
    for (const auto& key : keys) k.append(key);
    j["keys"] = k;
    j["outcome"] = how;
    j["heldMs"] = Json::UInt64(clock.tickMs() - start);
    state_.record("holds", j);
    return answer;
  };
  // Each round sleeps 5 ms; clientGone, when the HTTP layer set it, is asked only every 20th
  // round, roughly every 100 ms.
  for (unsigned round = 1;; ++round) {
    SimAnswer answer;
    // ready is asked first in each round, so an answer that is ready together with a release is
    // still sent as the answer.
    if (ready(answer)) return ended("answered", answer);
    if (marks() != mark || state_.generation != generation) return ended("released", released());
    if (state_.stopping) return ended("stopped", timedOut());
    if (clock.tickMs() >= deadline) return ended("timeout", timedOut());
    // Whoever gave up waiting gets nothing; its hold must not linger in the counts.
    if (round % 20 == 0 && request.clientGone && request.clientGone()) return ended("gone", timedOut());
    clock.sleepMs(5);
  }
}

}  // namespace qor::sim
