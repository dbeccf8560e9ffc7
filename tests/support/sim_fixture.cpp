/*
 * Runs the office server simulator as a child process and talks to it over HTTP. start spawns the
 * program with its output in the fixture's own state folder, then polls for up to 20 s for the
 * port file the simulator writes, giving up early if the child ends. Only a parsed port file sets
 * the ports, the certificate file and the ready flag. control sends every request to /_sim/ on the
 * HTTP port through exchange, and the URL helpers build on the same ports. stop asks for a
 * shutdown when the simulator is ready, then escalates to SIGTERM and SIGKILL.
 */
#include "support/sim_fixture.h"

#include <fcntl.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/clock.h"

// Handed to posix_spawn so that the child inherits the test's own environment.
extern char** environ;

namespace qor::test {
namespace {

// The fixture waits in real time even when a test has installed a manual clock.
void realSleep(int ms) {
  // One function-local clock serves every wait in the fixture, independent of any clock a test
  // installs.
  static RealClock real;
  real.sleepMs(static_cast<uint64_t>(ms));
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool parseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string error;
  return r->parse(text.data(), text.data() + text.size(), &out, &error);
}

std::string writeJson(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  // Empty indentation writes the whole body on one line.
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// Starts the program with stdout and stderr sent to files; the child's pid or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, and stdout and stderr are truncated, so each file holds only this
  // run's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path, as programPath gives.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits up to timeoutMs for the child to end; its exit status, or -2 while it still runs.
int waitEnd(pid_t pid, int timeoutMs) {
  // Polls every 10 ms. With timeoutMs 0 it checks once: a child still running gives waited 0 >= 0
  // and returns -2 at once.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal reports 128 plus its number, as shells do; SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // waitpid fails, for instance for a child already reaped.
    if (r < 0) return -1;
    if (waited >= timeoutMs) return -2;
    realSleep(10);
  }
}

SimReply exchange(const std::string& url, const std::string& method, const std::string& body,
                  const std::string& contentType, const std::string& caFile) {
  SimReply reply;
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return reply;
  auto pathStart = url.find('/', schemeEnd + 3);
  std::string origin = url.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  httplib::Client client(origin);
  // Only https URLs load the CA file, so the simulator's own certificate is trusted; plain URLs
  // ignore caFile.
  if (url.rfind("https://", 0) == 0) {
    client.set_ca_cert_path(caFile.c_str());
    client.enable_server_certificate_verification(true);
  }
  client.set_connection_timeout(10);
  client.set_read_timeout(120);
  // Every method other than GET and DELETE is sent as POST.
  auto result = method == "GET"      ? client.Get(path.c_str())
                : method == "DELETE" ? client.Delete(path.c_str(), body, contentType.c_str())
                                     : client.Post(path.c_str(), body, contentType.c_str());
  // No connection, or no answer within the timeouts, leaves status 0 and an empty body.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  return reply;
}

}  // namespace

std::string OfficeSimProcess::programPath() {
  return programFolder() + "QorOfficeSim";
}

OfficeSimProcess::OfficeSimProcess() : OfficeSimProcess(Options{}) {}

std::unique_ptr<OfficeSimProcess> OfficeSimProcess::forRunningPrintTool() {
  Options options;
  options.https = false;
  options.holdMs = 600000;
  auto sim = std::make_unique<OfficeSimProcess>(options);
  Json::Value scenario;
  scenario["accounts"][0]["uid"] = "A1";
  scenario["accounts"][0]["password"] = "pw";
  // The account is applied only to a simulator that came up. A refused scenario makes the whole
  // fixture not ready, so tests see the reason in failureText.
  if (sim->ready_ && !sim->applyScenario(scenario)) {
    sim->ready_ = false;
    sim->failure_ = "the simulator did not take the account A1";
  }
  return sim;
}

OfficeSimProcess::OfficeSimProcess(Options options) {
  start(options);
}

OfficeSimProcess::~OfficeSimProcess() {
  stop();
}

void OfficeSimProcess::start(const Options& options) {
  // Every file lives in this fixture's own state_ folder, so simulators running side by side share
  // no ports, state or output.
  std::string portFile = state_.file("ports.json");
  outputFile_ = state_.file("sim.out");
  std::vector<std::string> args{programPath(), "--quiet", "--exit-with-parent"};
  // Port 0 lets the simulator choose free ports, which are read back from the port file.
  args.insert(args.end(), {"--http-port", "0", "--https-port", options.https ? "0" : "off"});
  args.insert(args.end(), {"--state-dir", state_.file("state"), "--port-file", portFile});
  if (!options.scenarioJson.empty()) {
    // The temporary stream closes at the end of this statement, so the scenario file is complete
    // before the simulator is spawned.
    std::ofstream(state_.file("scenario.json")) << options.scenarioJson;
    args.insert(args.end(), {"--scenario", state_.file("scenario.json")});
  }
  if (options.holdMs >= 0) args.insert(args.end(), {"--hold-ms", std::to_string(options.holdMs)});
  args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
  pid_ = spawn(args, outputFile_, state_.file("sim.err"));
  if (pid_ < 0) {
    failure_ = "cannot start " + programPath();
    return;
  }
  // Up to 1000 tries, 20 ms apart. A port file read while still half-written fails to parse and is
  // simply tried again.
  for (int waited = 0; waited < 20000; waited += 20) {
    std::string text;
    Json::Value ports;
    if (readFile(portFile, text) && parseJson(text, ports)) {
      httpPort_ = ports["http"].asInt();
      httpsPort_ = ports["https"].asInt();
      certFile_ = ports["certFile"].asString();
      // Ready needs an HTTP port, since every control request goes over HTTP.
      ready_ = httpPort_ > 0;
      return;
    }
    // A single non-blocking check. A child that ended is reaped here, so pid_ is reset and stop
    // will not wait on it.
    int ended = waitEnd(pid_, 0);
    if (ended != -2) {
      std::string err;
      readFile(state_.file("sim.err"), err);
      failure_ = "the simulator ended with " + std::to_string(ended) + ": " + err;
      pid_ = -1;
      return;
    }
    realSleep(20);
  }
  // pid_ stays set so that stop still ends the process, but ready_ is false, so stop skips the
  // shutdown request.
  failure_ = "the simulator did not write its ports";
}

void OfficeSimProcess::stop() {
  // Covers a simulator that never started and one already reaped.
  if (pid_ <= 0) return;
  // The shutdown request's answer is ignored; the process then gets 10 s to end, then 5 s after
  // SIGTERM, then SIGKILL.
  if (ready_) control("POST", "shutdown", Json::Value(Json::objectValue));
  if (waitEnd(pid_, 10000) == -2) {
    ::kill(pid_, SIGTERM);
    if (waitEnd(pid_, 5000) == -2) {
      ::kill(pid_, SIGKILL);
      waitEnd(pid_, 5000);
    }
  }
  pid_ = -1;
}

std::string OfficeSimProcess::output() const {
  std::string text;
  readFile(outputFile_, text);
  return text;
}

std::string OfficeSimProcess::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string OfficeSimProcess::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::string OfficeSimProcess::zqUrl(bool https) const {
  std::string path = "/zq/maintain/asp/check_certification.aspx";
  return https ? httpsUrl(path) : httpUrl(path);
}

std::string OfficeSimProcess::papyraUrl(bool https) const {
  return https ? httpsUrl("/file_system/papyra/") : httpUrl("/file_system/papyra/");
}

std::string OfficeSimProcess::fileSysUrl(bool https) const {
  return https ? httpsUrl("/file_system/") : httpUrl("/file_system/");
}

std::string OfficeSimProcess::wf2Url(bool https) const {
  return https ? httpsUrl("/wf2/organ.aspx") : httpUrl("/wf2/organ.aspx");
}

std::string OfficeSimProcess::versionUrl(const std::string& tool, bool https) const {
  std::string path = "/zq/version/tools/" + tool + "/chk_curver.aspx";
  return https ? httpsUrl(path) : httpUrl(path);
}

Json::Value OfficeSimProcess::control(const std::string& method, const std::string& what, const Json::Value& body) {
  // A null body is sent empty. Status 0 or a body that is not JSON returns null, so the callers'
  // ["ok"].asBool() reads false.
  auto reply = exchange(httpUrl("/_sim/" + what), method, body.isNull() ? std::string() : writeJson(body),
                        "application/json", certFile_);
  Json::Value out;
  if (reply.status == 0 || !parseJson(reply.body, out)) return Json::Value();
  return out;
}

bool OfficeSimProcess::applyScenario(const Json::Value& scenario) {
  return control("POST", "scenario", scenario)["ok"].asBool();
}

bool OfficeSimProcess::addAccount(const std::string& uid, const std::string& password) {
  Json::Value a;
  a["uid"] = uid;
  a["password"] = password;
  return control("POST", "accounts", a)["ok"].asBool();
}

Json::Value OfficeSimProcess::queueJob(const Json::Value& job) {
  auto answer = control("POST", "jobs", job);
  // Returns the first entry of the answer's "jobs" array, or null when the simulator refused.
  return answer["ok"].asBool() ? answer["jobs"][0] : Json::Value();
}

bool OfficeSimProcess::addFault(const Json::Value& fault) {
  return control("POST", "faults", fault)["ok"].asBool();
}

bool OfficeSimProcess::setHoldMs(int64_t holdMs) {
  Json::Value s;
  // The same hold is set for both holdMs and signHoldMs.
  s["holdMs"] = Json::Int64(holdMs);
  s["signHoldMs"] = Json::Int64(holdMs);
  return control("POST", "settings", s)["ok"].asBool();
}

Json::Value OfficeSimProcess::requests(int64_t since, const std::string& page) {
  std::string what = "requests?since=" + std::to_string(since);
  if (!page.empty()) what += "&page=" + page;
  return control("GET", what);
}

Json::Value OfficeSimProcess::ledger(const std::string& kind) {
  return control("GET", "ledger/" + kind);
}

bool OfficeSimProcess::reset() {
  return control("POST", "reset", Json::Value(Json::objectValue))["ok"].asBool();
}

bool OfficeSimProcess::waitForRequests(const std::string& page, size_t count, int timeoutMs) {
  for (int waited = 0;; waited += 20) {
    // A null answer has size 0, so an unresponsive simulator just keeps the wait going until the
    // timeout.
    if (requests(0, page).size() >= count) return true;
    if (waited >= timeoutMs) return false;
    realSleep(20);
  }
}

bool OfficeSimProcess::waitForHeld(const std::string& page, int count, int timeoutMs) {
  for (int waited = 0;; waited += 20) {
    std::string key = page;
    // The held counts are looked up under the lower-case page name, so "WaitPrint.aspx" and
    // "waitprint.aspx" reach the same entry.
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (control("GET", "held")[key].asInt() >= count) return true;
    if (waited >= timeoutMs) return false;
    realSleep(20);
  }
}

bool OfficeSimProcess::waitForLedger(const std::string& kind, size_t count, int timeoutMs) {
  for (int waited = 0;; waited += 20) {
    if (ledger(kind).size() >= count) return true;
    if (waited >= timeoutMs) return false;
    realSleep(20);
  }
}

SimReply OfficeSimProcess::post(const std::string& url, const std::string& body, const std::string& contentType) {
  return exchange(url, "POST", body, contentType, certFile_);
}

SimReply OfficeSimProcess::get(const std::string& url) {
  return exchange(url, "GET", {}, {}, certFile_);
}

int OfficeSimProcess::runToEnd(const std::vector<std::string>& arguments, std::string* errorOutput) {
  // Runs in a directory of its own, apart from any running fixture, so it can be called without an
  // instance.
  TempDir dir;
  std::vector<std::string> args{programPath()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  pid_t pid = spawn(args, dir.file("out"), dir.file("err"));
  if (pid < 0) return -1;
  // A run that outlasts 30 s is killed, and -2 is returned as its status.
  int status = waitEnd(pid, 30000);
  if (status == -2) {
    ::kill(pid, SIGKILL);
    waitEnd(pid, 5000);
  }
  // The error output is read even after a kill.
  if (errorOutput) readFile(dir.file("err"), *errorOutput);
  return status;
}

}  // namespace qor::test
