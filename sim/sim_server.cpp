#include "sim/sim_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace qor::sim {

namespace {
// A "never ends" answer still ends at some point, so a forgotten client cannot keep a worker forever.
constexpr uint64_t kNeverEndsLimitMs = 600000;

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The HTTP library does not hand out the connection of a request; it is found among the process's
// sockets by its two ports. -1 when there is none.
int findConnection(int localPort, int remotePort) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st;
    if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
      continue;
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Shut, not closed: the library still owns the descriptor and closes it itself.
void dropConnection(int localPort, int remotePort) {
  int fd = findConnection(localPort, remotePort);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Tells whether the client of a held request has gone. The descriptor stays the request's own
// while its handler runs, so it is looked up once.
struct ConnectionProbe {
  int localPort = -1, remotePort = -1;
  bool tls = false;
  int fd = -2;
  bool gone() {
    if (fd == -2) fd = findConnection(localPort, remotePort);
    if (fd < 0) return false;
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    // A client waiting for its answer sends nothing; over TLS the bytes now are its closing alert.
    return tls;
  }
};
}  // namespace

SimServer::SimServer(OfficeSim& sim, ServerOptions options) : sim_(sim), options_(std::move(options)) {}

SimServer::~SimServer() {
  stop();
}

void SimServer::serve(httplib::Server& server, const char* scheme) {
  int threads = options_.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_timeout(1);
  // An answer goes out in more than one write: without this, each exchange would wait for the
  // client's delayed acknowledgement (some 40 ms), which no office server adds.
  server.set_tcp_nodelay(true);
  std::string schemeText = scheme;
  auto handler = [this, schemeText](const httplib::Request& req, httplib::Response& res) {
    SimRequest r;
    r.method = req.method;
    r.scheme = schemeText;
    r.host = req.get_header_value("Host");
    if (r.host.empty()) r.host = options_.host + ":" + std::to_string(req.local_port);
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.contentType = req.get_header_value("Content-Type");
    r.body = req.body;
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, f] : req.files) r.parts.push_back({f.name, f.filename, f.content_type, f.content});
    auto probe = std::make_shared<ConnectionProbe>();
    probe->localPort = req.local_port;
    probe->remotePort = req.remote_port;
    probe->tls = schemeText == "https";
    r.clientGone = [probe] { return probe->gone(); };

    SimAnswer a = sim_.handle(r);
    if (!options_.quiet)
      std::fprintf(stderr, "%s %s://%s%s -> %d\n", r.method.c_str(), r.scheme.c_str(), r.host.c_str(), r.path.c_str(),
                   a.status);
    res.status = a.status;
    if (a.shutdown) shutdown_ = true;
    if (a.delivery == SimAnswer::Delivery::Dropped) {
      dropConnection(req.local_port, req.remote_port);
      return;
    }
    if (a.delivery == SimAnswer::Delivery::Whole) {
      res.set_content(a.body, a.contentType.c_str());
      return;
    }
    // A spoiled answer: the head promises the whole body, then part of it is sent and the
    // connection is closed (cut off) or left open without another byte (never ends).
    auto body = std::make_shared<std::string>(std::move(a.body));
    size_t sendBytes = a.sendBytes;
    bool hang = a.delivery == SimAnswer::Delivery::NeverEnds;
    State* state = &sim_.state();
    uint64_t generation = state->generation;
    res.set_content_provider(
        body->size(), a.contentType,
        [body, sendBytes, hang, state, generation](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0 && sendBytes > 0 && !sink.write(body->data(), sendBytes)) return false;
          if (hang) {
            auto& clock = qor::clock();
            uint64_t end = clock.tickMs() + kNeverEndsLimitMs;
            while (!state->stopping && state->generation == generation && clock.tickMs() < end) clock.sleepMs(20);
          }
          return false;
        });
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
}

bool SimServer::start(std::string& error) {
  http_ = std::make_unique<httplib::Server>();
  serve(*http_, "http");
  httpPort_ = options_.httpPort == 0 ? http_->bind_to_any_port(options_.host)
                                     : (http_->bind_to_port(options_.host, options_.httpPort) ? options_.httpPort : -1);
  if (httpPort_ <= 0) {
    error = "cannot listen for HTTP on " + options_.host + ":" + std::to_string(options_.httpPort);
    return false;
  }
  if (options_.httpsPort >= 0) {
    auto ssl = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!ssl->is_valid()) {
      error = "cannot load the certificate " + options_.certFile;
      return false;
    }
    https_ = std::move(ssl);
    serve(*https_, "https");
    httpsPort_ = options_.httpsPort == 0
                     ? https_->bind_to_any_port(options_.host)
                     : (https_->bind_to_port(options_.host, options_.httpsPort) ? options_.httpsPort : -1);
    if (httpsPort_ <= 0) {
      error = "cannot listen for HTTPS on " + options_.host + ":" + std::to_string(options_.httpsPort);
      return false;
    }
  }
  httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  if (https_) httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
  return true;
}

void SimServer::stop() {
  sim_.state().stopping = true;
  // A listener asked to stop before its loop runs would never notice; let both loops start first.
  auto& clock = qor::clock();
  for (int i = 0; i < 200; ++i) {
    bool httpUp = !httpThread_.joinable() || http_->is_running();
    bool httpsUp = !httpsThread_.joinable() || https_->is_running();
    if (httpUp && httpsUp) break;
    clock.sleepMs(10);
  }
  if (http_) http_->stop();
  if (https_) https_->stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (httpsThread_.joinable()) httpsThread_.join();
}

}  // namespace qor::sim
