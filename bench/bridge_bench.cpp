// Requests per second of the bridge's version reply in each serving mode, against nginx answering the
// same JSON text from its configuration, both loaded by wrk with 8 connections on loopback in the same
// run. Every request closes its connection, as the bridge does by design; the ratio is the figure.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "bridge/listener.h"
#include "platform/clock.h"

namespace {

// The same text is written into nginx's configuration and returned by
// VersionMethods::dispatchJson, so both servers send identical bodies and only the way they serve
// them differs.
constexpr const char* kVersionReply = R"({"code":0,"text":"1.0.3.189"})";
constexpr int kConnections = 8;
constexpr int kSeconds = 5;

// Every call gets a fixed reply and the request body is ignored, so wrk's figure reflects the
// listener's connection handling and framing rather than any method's work.
class VersionMethods final : public qor::bridge::BridgeMethods {
 public:
  std::string dispatchJson(std::string_view, qor::bridge::CHttpResponse&) override { return kVersionReply; }
  std::string dispatchXml(std::string_view, qor::bridge::CHttpResponse&) override {
    return "<RESPONSE return='true'>1.0.3.189</RESPONSE>";
  }
};

// Binding to port 0 on loopback lets the kernel choose an unused port; getsockname reads that
// choice back, and the socket is closed so nginx can bind the number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A loopback connect succeeds only while something listens on the port; the probe socket is closed
// whatever the outcome.
bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs wrk against the URL and returns its Requests/sec (0 when it could not run).
double wrk(const std::string& url, const std::string& script) {
  // With kConnections 8 and kSeconds 5 this gives "wrk -t2 -c8 -d5s -H 'Connection: close' -s
  // <script> <url> 2>&1"; stderr is merged so wrk's error lines are read too.
  const std::string command = "wrk -t2 -c" + std::to_string(kConnections) + " -d" + std::to_string(kSeconds) +
                              "s -H 'Connection: close' -s " + script + " " + url + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  double rps = 0;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    // On a line that does not match the pattern, sscanf leaves rps untouched, so the last matching
    // line wins and 0 stays when none matches.
    std::sscanf(line, " Requests/sec: %lf", &rps);
    if (std::string(line).find("errors") != std::string::npos) std::fputs(line, stderr);
  }
  ::pclose(p);
  return rps;
}

// nginx in a private folder on a free loopback port, returning the same text as the bridge.
class Nginx {
 public:
  // port is initialised in the member list so it is already set when the configuration text below
  // uses it.
  explicit Nginx(const std::filesystem::path& dir) : port(freePort()) {
    std::ofstream(dir / "nginx.conf") << "worker_processes 1;\ndaemon off;\nerror_log " << (dir / "error.log").string()
                                      << ";\npid " << (dir / "nginx.pid").string()
                                      << ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                                      << "  keepalive_timeout 0;\n  server {\n    listen 127.0.0.1:" << port
                                      << ";\n    location /json { default_type application/json; return 200 '"
                                      << kVersionReply << "'; }\n  }\n}\n";
    // The child becomes nginx with the private folder as its prefix; if exec fails it leaves with
    // _exit(127), skipping the destructors it copied from the parent.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
    // Polls for up to 250 × 20 ms = 5 s and returns quietly either way; the caller checks
    // readiness itself.
    for (int i = 0; i < 250 && !accepting(port); ++i) qor::clock().sleepMs(20);
  }
  ~Nginx() {
    // pid_ stays -1 unless fork produced a child, so a failed fork sends no signal; waitpid reaps
    // the child before the destructor returns.
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const int port;

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main() {
  // The process id in the folder name keeps the configuration, logs and script of concurrent runs
  // apart.
  const auto dir = std::filesystem::temp_directory_path() / ("bridge_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "post.lua").string();
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = '{\"method\":\"foo\"}'\n"
                        << "wrk.headers[\"Content-Type\"] = \"text/plain\"\n";

  // nginx lives only inside the block below, so it is stopped before any bridge mode is measured
  // and the two never share the CPU.
  double reference = 0;
  {
    Nginx nginx(dir);
    if (!accepting(nginx.port)) {
      std::fprintf(stderr, "nginx did not start (is nginx-light installed?)\n");
      return 1;
    }
    reference = wrk("http://127.0.0.1:" + std::to_string(nginx.port) + "/json", script);
  }
  std::printf("nginx (reference)      %10.0f requests/s\n", reference);

  qor::NullLogSink log;
  VersionMethods methods;
  const char* names[] = {"single", "mutiplex", "mutiplexii"};
  for (int mode = 0; mode <= 2; ++mode) {
    qor::bridge::BridgeSettings s;
    s.mode = mode;
    // Port 0 makes the listener pick its own; get() blocks until onListening reports it, so wrk
    // never starts before the server listens.
    s.port = 0;
    std::promise<int> listening;
    s.onListening = [&](int port) { listening.set_value(port); };
    std::atomic<bool> stop{false};
    std::thread server([&] { qor::bridge::runBridgeServer(s, methods, log, stop); });
    const int port = listening.get_future().get();
    const double rps = wrk("http://127.0.0.1:" + std::to_string(port) + "/json", script);
    // The flag is set before the exit request is posted, and join waits for runBridgeServer to
    // return before the next mode reuses s, listening and stop's names.
    stop = true;
    qor::bridge::postExitRequest("127.0.0.1", port);
    server.join();
    // The ratio is printed as 0 when nginx gave no figure, avoiding a division by zero.
    std::printf("bridge %-15s %10.0f requests/s   ratio to nginx %.2f\n", names[mode], rps,
                reference > 0 ? rps / reference : 0.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
