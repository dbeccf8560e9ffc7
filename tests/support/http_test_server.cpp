/*
 * Implements two loopback test servers. HttpTestServer wraps a cpp-httplib server, with a fresh
 * self-signed certificate for HTTPS, and sends GET, POST, PUT and DELETE on any path to
 * Impl::serve. serve() records the request and finds the path's handler under one mutex, then
 * turns the Reply into a whole, piecewise, truncated or never-ending body. A background thread
 * runs the listen loop; stop() sets the stopping flag, which ends every wait in hold(), before
 * stopping and joining that thread. RawTcpServer handles one connection at a time on its own
 * thread and reacts as its Behaviour says, quitting when its destructor writes to a wake-up pipe.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/codepage.h"

namespace qor::test {

namespace {

// Test servers wait on real time: they stand in for the world outside the suite.
void pause(int ms) {
  // Sleeps on the real clock, not qor::clock().
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

// A certificate for 127.0.0.1 signed by its own key, as office test servers have.
std::pair<std::unique_ptr<X509, X509Deleter>, std::unique_ptr<EVP_PKEY, PkeyDeleter>> selfSignedCertificate() {
  // An EC P-256 key. Validity runs from an hour back to a day ahead, so small clock differences do
  // not reject it, and the issuer is set to the subject.
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Deleter> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // The version is zero-based, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");
  return {std::move(cert), std::move(key)};
}

}  // namespace

// httplib may serve requests on several worker threads, so the tables are read and written under
// tableMutex.
struct HttpTestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex tableMutex;  // guards handlers and received
  std::map<std::string, Handler> handlers;
  std::vector<ReceivedRequest> received;

  // Waits ms, but gives up as soon as the server stops.
  bool hold(int ms) {
    // Checks in 5 ms steps, so stop() cuts a long delay short within about 5 ms. For example, ms =
    // 12 sleeps at 0, 5 and 10, for 15 ms in all.
    for (int waited = 0; waited < ms; waited += 5) {
      if (stopping) return false;
      pause(5);
    }
    return !stopping;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest r;
    r.method = req.method;
    r.path = req.path;
    // req.path excludes the query, so it is taken from the target: "/a?x=1" gives "x=1".
    if (size_t q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    // For a repeated header, the last value is kept.
    for (const auto& [k, v] : req.headers) r.headers[qor::asciiLower(k)] = v;
    r.body = req.body;
    // The handler is copied under the lock and run outside it, so a slow handler blocks no one,
    // and a handler may call on() or requests() without deadlock.
    Handler handler;
    {
      std::lock_guard lock(tableMutex);
      received.push_back(r);
      if (auto it = handlers.find(r.path); it != handlers.end()) handler = it->second;
    }
    // Unknown paths get 404 with the body "not found" and the XML content type.
    Reply reply = handler ? handler(r) : Reply::xml("not found", 404);
    // A server that stops during the delay answers 503 with no body.
    if (reply.delayMs > 0 && !hold(reply.delayMs)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // Shared because httplib calls the content providers after serve() has returned.
    auto body = std::make_shared<std::string>(reply.body);
    switch (reply.kind) {
      case Reply::Kind::Whole:
        res.set_content(*body, reply.contentType);
        break;
      case Reply::Kind::Pieces: {
        // A pieceBytes of 0 is treated as 1, so each call moves ahead. A 10-byte body in pieces of
        // 4 goes out as 4, 4 and 2 bytes, with a hold after each piece.
        const size_t piece = reply.pieceBytes ? reply.pieceBytes : 1;
        const int delay = reply.pieceDelayMs;
        res.set_content_provider(body->size(), reply.contentType,
                                 [this, body, piece, delay](size_t offset, size_t, httplib::DataSink& sink) {
                                   const size_t n = std::min(piece, body->size() - offset);
                                   if (!sink.write(body->data() + offset, n)) return false;
                                   // Once stopping is set, hold() returns false and the reply
                                   // ends.
                                   return hold(delay);
                                 });
        break;
      }
      case Reply::Kind::CutOff: {
        // Content-Length stays the full size. With a 100-byte body and cutAfter 30, the first call
        // sends 30 bytes and the next returns false, dropping the connection 70 bytes short; with
        // cutAfter 0 the first call already returns false.
        const size_t cut = std::min(reply.cutAfter, body->size());
        res.set_content_provider(body->size(), reply.contentType,
                                 [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                                   return false;  // drops the connection mid-body
                                 });
        break;
      }
      case Reply::Kind::NeverEnding:
        // A million more bytes are announced and never sent. After the body, the provider waits 20
        // ms per call until the client goes or the server stops.
        res.set_content_provider(body->size() + 1000000, reply.contentType,
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < body->size())
                                     return sink.write(body->data() + offset, body->size() - offset);
                                   if (!sink.is_writable()) return false;
                                   return hold(20);
                                 });
        break;
    }
  }
};

// Clients in the test process (and the programs it starts) must reach loopback servers directly,
// whatever proxy the machine's environment names.
static void bypassProxies() {
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
}

HttpTestServer::HttpTestServer(Scheme scheme) : impl_(std::make_unique<Impl>()), scheme_(scheme) {
  bypassProxies();
  if (scheme == Scheme::Https) {
    auto [cert, key] = selfSignedCertificate();
    impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl_->server;
  // Disabling Nagle sends small pieces at once instead of merging them.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  // The raw Impl pointer stays valid because impl_ outlives the listen thread, which stop() joins.
  auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  svr.Get(".*", route);
  svr.Post(".*", route);
  svr.Put(".*", route);
  svr.Delete(".*", route);
  // The kernel picks a free port; a result of zero or below means the bind failed.
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server cannot bind");
  impl_->thread = std::thread([&svr] { svr.listen_after_bind(); });
  // Waits up to 400 × 5 ms = 2 s for the listen loop to report running, and gives up silently
  // after that.
  for (int i = 0; i < 400 && !svr.is_running(); ++i) pause(5);
}

HttpTestServer::~HttpTestServer() {
  stop();
}

// Repeat calls return early because a joined thread is no longer joinable. stopping is set before
// server->stop() so that held replies let go.
void HttpTestServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->server->stop();
  impl_->thread.join();
}

void HttpTestServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->tableMutex);
  impl_->handlers[path] = std::move(handler);
}

std::string HttpTestServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// A copy taken under the lock, so the test can read it while requests keep arriving.
std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->tableMutex);
  return impl_->received;
}

size_t HttpTestServer::requestCount() const {
  std::lock_guard lock(impl_->tableMutex);
  return impl_->received.size();
}

// ---- raw server ----

namespace {

// addr's port is zero, so the kernel chooses a port, and getsockname reads it back.
int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads one request (headers and a Content-Length body), giving up after a few seconds of silence.
void readRequest(int fd) {
  std::string data;
  char buf[4096];
  size_t need = std::string::npos;
  while (data.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    if (need == std::string::npos) {
      size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t length = 0;
      std::string head = qor::asciiLower(data.substr(0, end));
      if (size_t at = head.find("content-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      need = end + 4 + length;
    }
  }
}

}  // namespace

RawTcpServer::RawTcpServer(Behaviour behaviour, std::string bytes) : behaviour_(behaviour), bytes_(std::move(bytes)) {
  bypassProxies();
  listenFd_ = listenOnLoopback(port_);
  if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("raw test server cannot listen");
  // Started last, once both the socket and the pipe exist.
  thread_ = std::thread([this] { run(); });
}

RawTcpServer::~RawTcpServer() {
  // One byte in the pipe wakes run()'s poll so the loop ends; the join comes before the
  // descriptors are closed.
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
}

std::string RawTcpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawTcpServer::run() {
  std::vector<int> held;
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // A failed poll, such as one cut short by a signal, is simply retried.
    if (::poll(p, 2, -1) < 0) continue;
    // The wake pipe wins over pending connections, so the destructor never waits on a client.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted at accept, before the request is read.
    ++connections_;
    readRequest(fd);
    switch (behaviour_) {
      case Behaviour::Reset: {
        // Lingering on with a zero timeout makes close() send a reset instead of an orderly close.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        break;
      }
      case Behaviour::Stall:
        // Stalled sockets stay open until run() ends.
        held.push_back(fd);
        break;
      case Behaviour::HangUp:
        ::close(fd);
        break;
      case Behaviour::Bytes:
        (void)!::send(fd, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        pause(20);
        ::close(fd);
        break;
    }
  }
  for (int fd : held) ::close(fd);
}

// Binds a free loopback port, closes it and returns its number, so connecting to it is refused
// unless something else takes the port; 0 when the bind failed.
int refusedPort() {
  int port = 0;
  int fd = listenOnLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace qor::test
