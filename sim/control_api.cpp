// The control API: JSON under /_sim/, used by tests to set the simulator up and read back what the
// tools sent. Control calls are not part of the request log.
#include <json/reader.h>
#include <json/writer.h>

#include "sim/office_sim.h"
#include "sim/sim_texts.h"

namespace qor::sim {
namespace {

// Writes compact JSON with no indentation; emitUTF8 keeps non-ASCII text as UTF-8 instead of
// escaping it.
SimAnswer json(const Json::Value& v, int status = 200) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  SimAnswer a;
  a.status = status;
  a.contentType = "application/json";
  a.body = Json::writeString(w, v);
  return a;
}

// Every error answer has the shape {"ok":false,"error":...}, 400 unless a status is given.
SimAnswer fail(const std::string& error, int status = 400) {
  Json::Value v;
  v["ok"] = false;
  v["error"] = error;
  return json(v, status);
}

bool parseJson(const std::string& body, Json::Value& out, std::string& error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(body.data(), body.data() + body.size(), &out, &error);
}

// Sections whose body may be one object or an array; one object is appended as a single element.
const char* kListSections[] = {"accounts", "cards",  "jobs",     "signTasks", "organItems",
                               "files",    "faults", "versions", "docs"};
// Sections whose body replaces the section as a whole.
const char* kObjectSections[] = {"settings", "config", "orgs", "attachments"};

}  // namespace

SimAnswer handleControl(OfficeSim& sim, const SimRequest& r) {
  // Drops the 6-character "/_sim/" prefix and trailing slashes: "/_sim/jobs/" gives "jobs".
  std::string what = r.path.size() > 6 ? r.path.substr(6) : std::string();
  while (!what.empty() && what.back() == '/') what.pop_back();
  auto& state = sim.state();
  Json::Value ok;
  ok["ok"] = true;

  // Checked before the method, so ping answers any method.
  if (what == "ping") return json(ok);
  if (r.method == "GET") {
    if (what == "requests") {
      // A missing or non-numeric since parses as 0.
      int64_t since = std::strtoll(r.param("since").c_str(), nullptr, 10);
      return json(state.requests(since, r.param("page")));
    }
    if (what == "held") return json(state.held());
    if (what == "ledger") return json(state.ledgerAll());
    // A prefix test: "ledger/uploads" reads the ledger named "uploads".
    if (what.rfind("ledger/", 0) == 0) return json(state.ledger(what.substr(7)));
    for (const char* kind : {"reports", "uploads", "signatures", "stops"})
      if (what == kind) return json(state.ledger(kind));
    return fail(text::kNoSuchControlPage, 404);
  }
  if (what == "reset") {
    sim.reset();
    return json(ok);
  }
  if (what == "shutdown") {
    auto a = json(ok);
    a.shutdown = true;
    return a;
  }
  // A POST to "faults" is not a clear; it falls through to the list sections below.
  if (what == "faults/clear" || (what == "faults" && r.method == "DELETE")) {
    state.clearFaults();
    return json(ok);
  }
  if (what == "release") {
    // The key is kind:uid, "print" by default, the same key WaitPrint holds on and StopPrint
    // releases.
    auto kind = r.param("kind").empty() ? std::string("print") : r.param("kind");
    state.release(kind + ":" + r.param("uid"));
    return json(ok);
  }

  Json::Value body;
  std::string error;
  // Every remaining page needs a JSON body, checked before the page name; an unknown page with a
  // bad body answers 400, not 404.
  if (!parseJson(r.body, body, error)) return fail("not JSON: " + error);
  Json::Value scenario(Json::objectValue);
  if (what == "scenario") {
    scenario = body;
  } else {
    bool known = false;
    for (const char* s : kListSections)
      if (what == s) {
        known = true;
        // An array replaces the section's list; one object becomes a one-element list.
        if (body.isArray())
          scenario[s] = body;
        else
          scenario[s].append(body);
      }
    for (const char* s : kObjectSections)
      if (what == s) {
        known = true;
        scenario[s] = body;
      }
    if (!known) return fail(text::kNoSuchControlPage, 404);
  }
  Json::Value created;
  if (!sim.applyScenario(scenario, error, &created)) return fail(error);
  // Whatever applyScenario reports as created is merged into the ok answer.
  for (const auto& key : created.getMemberNames()) ok[key] = created[key];
  return json(ok);
}

}  // namespace qor::sim
