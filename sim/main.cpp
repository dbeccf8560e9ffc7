// QorOfficeSim: stands in for the ZQ server, the document system, the WF2 organisation server and
// the version pages, so the tools can be tested against real HTTP(S) on loopback.
#include <json/writer.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/int_text.h"
#include "sim/office_sim.h"
#include "sim/sim_server.h"
#include "sim/tls_cert.h"

namespace {

// Set only by onSignal, which does nothing but store to this atomic; the main wait loop polls it.
std::atomic<bool> g_signalled{false};
void onSignal(int) {
  g_signalled = true;
}

const char* kUsage =
    "usage: QorOfficeSim [--http-port N] [--https-port N|off] [--state-dir DIR] [--cert-dir DIR]\n"
    "                    [--scenario FILE] [--port-file FILE] [--hold-ms N] [--host ADDR] [--threads N]\n"
    "                    [--exit-with-parent] [--quiet]\n";

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Accepts only what qor::wholeInt takes between -1 and 65535, and leaves out unchanged on failure;
// --threads also passes through here, so it has the same upper bound.
bool toInt(const char* text, int& out) {
  std::optional<int> v = qor::wholeInt(text, -1, 65535);
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  qor::sim::ServerOptions options;
  std::string stateDir, certDir, scenarioFile, portFile;
  long long holdMs = -1;
  bool exitWithParent = false;
  const pid_t parent = getppid();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value and moves i past it; false when the option is
    // the last argument.
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    // -1 gets past toInt but is refused here; only --https-port gives -1 a meaning, and there it
    // means off.
    if (a == "--http-port")
      ok = value(v) && toInt(v, options.httpPort) && options.httpPort >= 0;
    else if (a == "--https-port") {
      ok = value(v);
      // "off" stores -1, which later skips making a certificate; a number from -1 to 65535 is also
      // taken, so -1 written as a number means off too.
      if (ok && std::strcmp(v, "off") == 0)
        options.httpsPort = -1;
      else
        ok = ok && toInt(v, options.httpsPort);
    } else if (a == "--state-dir")
      ok = value(v) && (stateDir = v, true);
    else if (a == "--cert-dir")
      ok = value(v) && (certDir = v, true);
    else if (a == "--scenario")
      ok = value(v) && (scenarioFile = v, true);
    else if (a == "--port-file")
      ok = value(v) && (portFile = v, true);
    else if (a == "--host")
      ok = value(v) && (options.host = v, true);
    else if (a == "--hold-ms")
      ok = value(v) && (holdMs = std::atoll(v), holdMs >= 0);
    else if (a == "--threads")
      ok = value(v) && toInt(v, options.threads) && options.threads > 0;
    else if (a == "--exit-with-parent")
      exitWithParent = true;
    else if (a == "--quiet")
      options.quiet = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else
      ok = false;
    // Any unknown option or bad value ends the program with status 2 before anything is created.
    if (!ok) {
      std::fprintf(stderr, "bad argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  // Without a state folder the simulator makes a private one and removes it when it ends.
  bool ownStateDir = stateDir.empty();
  // mkdtemp replaces the six X characters in place, so the pattern string itself becomes the
  // folder name.
  if (ownStateDir) {
    std::string pattern = (std::filesystem::temp_directory_path() / "QorOfficeSim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    stateDir = pattern;
  }
  // Removes the private state folder on every way out.
  struct OwnFolder {
    std::string path;
    // ownFolder is built before sim and server, so it is destroyed after them and the folder goes
    // only once they are done with it; an empty path, as with a given --state-dir, keeps the
    // folder.
    ~OwnFolder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } ownFolder{ownStateDir ? stateDir : std::string()};
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  // The default certificate folder sits inside the state folder, so a private state folder takes
  // its certificate with it.
  if (certDir.empty()) certDir = (std::filesystem::path(stateDir) / "tls").string();

  qor::sim::OfficeSim sim(stateDir);
  if (!scenarioFile.empty()) {
    std::string text, error;
    if (!readFile(scenarioFile, text)) {
      std::fprintf(stderr, "cannot read the scenario %s\n", scenarioFile.c_str());
      return 1;
    }
    if (!sim.loadStartScenario(text, error)) {
      std::fprintf(stderr, "bad scenario %s: %s\n", scenarioFile.c_str(), error.c_str());
      return 1;
    }
  }
  // Applied after the scenario, so --hold-ms overrides both the scenario's holdMs and its
  // signHoldMs.
  if (holdMs >= 0) {
    auto s = sim.state().settings();
    s.holdMs = s.signHoldMs = holdMs;
    sim.state().setSettings(s);
  }

  qor::sim::CertificateFiles cert;
  // With --https-port off no certificate is made, cert stays empty and the port file carries empty
  // paths.
  if (options.httpsPort >= 0) {
    std::string error;
    if (!qor::sim::makeSelfSignedCertificate(certDir, cert, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    options.certFile = cert.certFile;
    options.keyFile = cert.keyFile;
  }

  // Without this, writing to a connection the client has closed would end the process through
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);

  qor::sim::SimServer server(sim, options);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  if (!portFile.empty()) {
    Json::Value ports;
    ports["http"] = server.httpPort();
    // 0 stands for no HTTPS listener.
    ports["https"] = server.httpsPort() > 0 ? server.httpsPort() : 0;
    ports["pid"] = static_cast<Json::Int64>(getpid());
    ports["certFile"] = cert.certFile;
    ports["keyFile"] = cert.keyFile;
    ports["stateDir"] = stateDir;
    // Written whole under another name first, so a reader never sees half a file.
    std::string tmp = portFile + ".tmp";
    {
      // The inner scope closes the stream, flushing it, before the rename.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << Json::writeString(Json::StreamWriterBuilder(), ports);
    }
    // rename replaces portFile in one step within a filesystem, so a test polling for the file
    // finds either nothing or the whole JSON.
    std::filesystem::rename(tmp, portFile, ec);
    if (ec) {
      std::fprintf(stderr, "cannot write the port file %s\n", portFile.c_str());
      server.stop();
      return 1;
    }
  }
  std::printf("listening http=%d https=%d\n", server.httpPort(), server.httpsPort() > 0 ? server.httpsPort() : 0);
  std::fflush(stdout);

  // The loop polls every 20 ms for a control-API shutdown, a signal or the end of the parent; once
  // the parent dies the process is re-parented, so getppid no longer matches the value saved at
  // start.
  auto& clock = qor::clock();
  // A test that crashed cannot stop its simulator; with --exit-with-parent it ends by itself.
  while (!server.shutdownRequested() && !g_signalled && !(exitWithParent && getppid() != parent)) clock.sleepMs(20);
  // Give the shutdown answer time to leave before the listeners close.
  clock.sleepMs(50);
  server.stop();
  return 0;
}
