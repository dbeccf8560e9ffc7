#pragma once
// The simulator without its sockets: a request goes in, an answer comes out. The HTTP layer
// (sim_server) only moves bytes, so every page can be driven directly by tests and fuzzers.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "sim/sim_state.h"

namespace qor::sim {

struct UploadedPart {
  std::string name, filename, contentType, content;
};

struct SimRequest {
  std::string method = "POST";
  std::string scheme = "http";
  std::string host = "127.0.0.1";  // Host header: host and port
  std::string path = "/";
  std::string query;  // raw, without "?"
  std::string contentType;
  std::string body;
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::vector<UploadedPart> parts;                 // multipart form data
  // Set by the HTTP layer: true once the client has gone away (closed or reset its connection).
  std::function<bool()> clientGone;

  std::string baseUrl() const { return scheme + "://" + host; }
  // A query parameter, its name compared without case.
  std::string param(const std::string& name) const;
  // Lower-case last path segment ("waitprint.aspx").
  std::string page() const;
};

struct SimAnswer {
  enum class Delivery { Whole, CutOff, NeverEnds, Dropped };
  int status = 200;
  std::string body;
  std::string contentType = "text/xml; charset=utf-8";
  Delivery delivery = Delivery::Whole;
  size_t sendBytes = 0;   // CutOff / NeverEnds: bytes of the body sent before stopping
  bool shutdown = false;  // control API: the program should end after this answer
};

class OfficeSim;
// The request body parsed as XML (empty document when it is not XML).
struct Exchange {
  const SimRequest& request;
  OfficeSim& sim;
  pugi::xml_document doc;
  bool isXml = false;
  pugi::xml_node root() const { return doc.document_element(); }
  // Attribute of the root element, or "".
  std::string attr(const char* name) const;
};

using PageHandler = std::function<SimAnswer(Exchange&)>;

class OfficeSim {
 public:
  explicit OfficeSim(std::string stateDir = {});

  // Every page request and control call enters here.
  SimAnswer handle(const SimRequest& request);

  // Loads a scenario (the same JSON the control API takes); kept to be reloaded by a reset.
  bool loadStartScenario(const std::string& json, std::string& error);
  // Applies a scenario object; false with the reason when it is not one.
  bool applyScenario(const Json::Value& scenario, std::string& error, Json::Value* created = nullptr);
  void reset();

  State& state() { return state_; }
  const std::string& stateDir() const { return stateDir_; }
  // Page handlers by lower-case page name; later work adds its pages here.
  void addPage(const std::string& name, PageHandler handler);
  // Handler of ZQ actions by ACTION_TYPE.
  void addAction(const std::string& action, PageHandler handler);
  SimAnswer runAction(Exchange& ex);

  // Holds the request until `ready` gives an answer, the release mark of one of `keys` moves (or
  // a reset), the simulator stops, the client goes away or holdMs passes. Returns the answer of
  // whichever came first and records how the hold ended in the ledger "holds".
  SimAnswer hold(const SimRequest& request, const std::string& page, const std::vector<std::string>& keys,
                 int64_t holdMs, const std::function<bool(SimAnswer&)>& ready,
                 const std::function<SimAnswer()>& released, const std::function<SimAnswer()>& timedOut);

 private:
  SimAnswer route(Exchange& ex);
  Json::Value describe(const SimRequest& request, const Exchange& ex);

  State state_;
  std::string stateDir_;
  Json::Value startScenario_;
  std::map<std::string, PageHandler> pages_;
  std::map<std::string, PageHandler> actions_;
};

// Building answers.
std::string xmlEscape(const std::string& text);
std::string xmlAttrs(const Attributes& attrs);
// `<?xml ...?><RESPONSE returnValue="v" attrs>inner</RESPONSE>`; returnValue comes first because
// the tools look for the literal text `<RESPONSE returnValue=`.
std::string response(const char* returnValue, const Attributes& attrs = {}, const std::string& inner = {});
SimAnswer xmlAnswer(std::string body);
std::string expandBase(const std::string& url, const SimRequest& request);
std::string elementXml(const XmlElement& e);
std::string sha1Base64(const std::string& bytes);
bool isUtf8(const std::string& bytes);
std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string& out);

// Page sets, each in its own file.
void registerZqPages(OfficeSim& sim);
void registerDocPages(OfficeSim& sim);
void registerSignPages(OfficeSim& sim);
// Control API under /_sim/ (JSON).
SimAnswer handleControl(OfficeSim& sim, const SimRequest& request);

}  // namespace qor::sim
