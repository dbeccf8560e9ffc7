/*
 * Accepts HTTP connections on one socket and serves each: reading the headers, refusing by request
 * line length, Host, Origin and Content-Length, answering preflights, waiting for the body,
 * dispatching /json or /xml to the tool's method table and framing the reply. The single mode
 * accepts and serves on the calling thread, one connection at a time. The multiplex modes have the
 * run thread accept into a bounded queue that worker threads drain under queueMutex_. The last
 * reply's type and date and the last error are shared under stateMutex_. run opens the listener
 * first and closes it when the stop flag ends serving.
 */
#include "bridge/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "bridge/framing.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace qor::bridge {
namespace {

constexpr int kSliceMs = 20;         // how often a waiting socket loop looks at the clock and the stop flag
// Only waits that bring nothing count: a body that keeps arriving is read until complete, while
// five silent waits, about one second, let the request go on with what arrived.
constexpr uint64_t kReReadMs = 200;  // wait for a body that has not come yet
constexpr int kReReads = 5;          // empty waits before the request is processed as it is
constexpr size_t kLoggedRequestBytes = 1024;
constexpr size_t kQueueLimit = 64;  // accepted connections waiting for a worker
constexpr int kBacklog = 64;
constexpr uint64_t kRetryOpenMs = 1000;

using Fd = UniqueFd;

// Waits until fd is readable or `ms` of clock time has passed. The socket is polled in short slices so
// that data is seen at once while the deadline follows the suite's clock.
bool waitReadable(int fd, uint64_t ms, const std::atomic<bool>* stop = nullptr) {
  Clock& clk = clock();
  // Callers that wait without a limit pass UINT64_MAX / 2, so adding the current tick cannot
  // overflow.
  const uint64_t deadline = clk.tickMs() + ms;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kSliceMs);
    // A hang-up or socket error also makes poll return a positive count; the following recv then
    // reports it as 0 or an error.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    // The stop flag is looked at only after a slice without data, so it is seen within about
    // kSliceMs.
    if (stop && stop->load()) return false;
    if (clk.tickMs() >= deadline) return false;
  }
}

// Receives what is waiting (after waitReadable said so). 0: the peer closed; <0: error.
ssize_t receiveInto(int fd, std::string& text) {
  // One recv of at most 16 KiB per call; callers loop until their own condition holds.
  char buf[16384];
  ssize_t n;
  do n = ::recv(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) text.append(buf, static_cast<size_t>(n));
  return n;
}

const char* modeText(int mode) {
  switch (mode) {
    case kModeSingle:
      return "http waiting mode single";
    case kModeMultiplex:
      return "http waiting mode mutiplex";
    case kModeMultiplexII:
      return "http waiting mode mutiplexii";
    default:
      return "http waiting mode undefined";
  }
}

}  // namespace

CHttpResponse::CHttpResponse(BridgeSettings settings, BridgeMethods& methods, LogSink& log)
    : settings_(std::move(settings)),
      methods_(methods),
      log_(log),
      allowedOrigins_(allowedOriginList(settings_.allowedOrigins)) {
  // Settles maxConnections at 1 or more so the multiplex modes always start a worker;
  // allowedOrigins_ can read settings_ above because settings_ is declared, and so initialized,
  // first.
  if (settings_.maxConnections < 1) settings_.maxConnections = 1;
}

CHttpResponse::~CHttpResponse() {
  // run sets listenFd_ to -1 after closing it, so the socket is closed only once.
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string CHttpResponse::lastError() const {
  std::lock_guard lock(stateMutex_);
  return lastError_;
}

std::string CHttpResponse::contentType() const {
  std::lock_guard lock(stateMutex_);
  return contentType_;
}

std::string CHttpResponse::date() const {
  std::lock_guard lock(stateMutex_);
  return date_;
}

void CHttpResponse::setLastError(std::string text) {
  std::lock_guard lock(stateMutex_);
  lastError_ = std::move(text);
}

void CHttpResponse::logf(const char* format, ...) {
  // Room for the 1024-byte request excerpt plus the format text; vsnprintf cuts longer output.
  char buf[kLoggedRequestBytes + 256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  log_.log(buf);
}

bool CHttpResponse::openListener() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric address and port only, so no name lookup happens; only the first result is used.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty address listens on every IPv4 interface.
  const std::string address = settings_.listenAddress.empty() ? "0.0.0.0" : settings_.listenAddress;
  const std::string port = std::to_string(settings_.port);
  if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    logf("listen address not usable : %s ", address.c_str());
    setLastError("listen address not usable");
    return false;
  }
  Fd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    ::freeaddrinfo(found);
    log_.log("Fail to create a socket.");
    setLastError("Fail to create a socket.");
    return false;
  }
  if (settings_.mode == kModeMultiplex) logf("listen start Sockfd : %d ", fd.get());
  int on = 1;
  // Lets a restarted server bind while connections of an earlier run still linger on the port.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ::freeaddrinfo(found);
    log_.log("Fail to set sockopt .");
    setLastError("Fail to set sockopt .");
    return false;
  }
  logf("listen start port : %d ", settings_.port);
  const bool bound = ::bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd.get(), kBacklog) == 0;
  ::freeaddrinfo(found);
  if (!bound) {
    logf("Fail to bind port : %d ", settings_.port);
    setLastError("Fail to bind port.");
    return false;
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len);
  // With port 0 the system picks the port; it is read back here for onListening and boundPort().
  boundPort_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  listenFd_ = fd.release();
  return true;
}

int CHttpResponse::run(const std::atomic<bool>& stop) {
  const int mode = settings_.mode;
  if (mode != kModeSingle && mode != kModeMultiplex && mode != kModeMultiplexII) return 0;
  if (settings_.readMethodMask) setMethodMask(parseMethodMask(settings_.readMethodMask()));
  // A port held by another program may be released later: the single and multiplex modes keep trying.
  while (!openListener()) {
    // The multiplex II mode gives up at the first failure; the others retry once a second until
    // stop is set.
    if (mode == kModeMultiplexII) return 1;
    if (stop) return 0;
    clock().sleepMs(kRetryOpenMs);
  }
  if (settings_.onListening) settings_.onListening(boundPort_);

  if (mode == kModeSingle) {
    while (!stop) serveSingle(stop);
  } else {
    {
      std::lock_guard lock(queueMutex_);
      // Cleared again so that workers of a second run do not return at once.
      stopping_ = false;
    }
    for (int i = 0; i < settings_.maxConnections; ++i) workers_.emplace_back([this] { workerLoop(); });
    while (!stop) acceptMultiplex(stop);
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    // Workers return on stopping_ even when connections are still queued; those are closed just
    // below without a reply.
    for (auto& w : workers_) w.join();
    workers_.clear();
    for (int fd : queue_) ::close(fd);
    queue_.clear();
  }
  ::close(listenFd_);
  listenFd_ = -1;
  return 0;
}

void CHttpResponse::serveSingle(const std::atomic<bool>& stop) {
  // Blocks until a caller connects or stop is set; the client socket is closed when serveSingle
  // returns.
  if (!waitReadable(listenFd_, UINT64_MAX / 2, &stop)) return;
  Fd client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.get() < 0) return;
  // The mask is read afresh for every request, so a changed WEBAUTH applies to the next call.
  if (settings_.readMethodMask) setMethodMask(parseMethodMask(settings_.readMethodMask()));
  // Served on the accepting thread, so the next caller waits in the listen backlog until this one
  // is done.
  serveConnection(client.get());
}

void CHttpResponse::acceptMultiplex(const std::atomic<bool>& stop) {
  {
    // When every worker is busy and the queue is full, further callers wait in the listen backlog.
    std::unique_lock lock(queueMutex_);
    while (queue_.size() >= kQueueLimit && !stop) queueChanged_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
  }
  // The queue limit is checked before accepting, so with 64 queued connections new callers stay in
  // the kernel backlog.
  if (!waitReadable(listenFd_, UINT64_MAX / 2, &stop)) return;
  int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(client);
  }
  queueChanged_.notify_one();
}

void CHttpResponse::workerLoop() {
  for (;;) {
    int fd;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over queued work; run closes what is left.
      if (stopping_) return;
      fd = queue_.front();
      queue_.pop_front();
    }
    // Wakes an accept loop waiting for room in a full queue.
    queueChanged_.notify_all();
    Fd client(fd);
    if (settings_.mode == kModeMultiplex)
      logf("Run2(Socket :%d,ClientSock :%d,ContentType :%s)", listenFd_, fd, contentType().c_str());
    serveConnection(fd);
  }
}

void CHttpResponse::serveConnection(int fd) {
  const int mode = settings_.mode;
  std::string request;
  // Headers: until their end, a silent peer, a close or the header limit.
  while (!findBody(request)) {
    // Checked before each read, so the text may pass maxHeaderBytes by up to one read before being
    // refused, and headers that end within that read are accepted.
    if (request.size() > settings_.maxHeaderBytes) {
      logf("request headers too large (%zu bytes)", request.size());
      sendAll(fd, kHeadersTooLargeReply);
      return;
    }
    // idleTimeoutMs bounds each silence between reads, not the whole request.
    if (!waitReadable(fd, settings_.idleTimeoutMs)) {
      if (!request.empty()) log_.log("request incomplete: connection idle, closed");
      return;
    }
    if (receiveInto(fd, request) <= 0) return;
  }
  logf("%s\n", request.substr(0, kLoggedRequestBytes).c_str());

  // Copied because request grows while the body is read, which can move its bytes.
  const std::string line(requestLine(request));  // request grows below
  // Lines of 128 characters or more get 414; shorter ones are within requestPath's limit, so its
  // path is not emptied by length.
  if (line.size() >= kRequestLineLimit) {
    logf("refused request: request line of %zu characters", line.size());
    sendAll(fd, kUriTooLongReply);
    return;
  }
  // A request without a Host header passes this check, as one without Origin passes the next.
  if (auto host = headerValue(request, "Host"); host && !hostAllowed(*host, settings_.listenAddress)) {
    logf("refused request for host %s", std::string(*host).c_str());
    sendAll(fd, kForbiddenReply);
    return;
  }
  if (auto origin = headerValue(request, "Origin"); origin && !originAllowed(*origin, allowedOrigins_)) {
    logf("refused request from origin %s", std::string(*origin).c_str());
    sendAll(fd, kForbiddenReply);
    return;
  }
  const int length = contentLength(request);
  if (length > 0 && static_cast<size_t>(length) > settings_.maxBodyBytes) {
    logf("refused request: body of %d bytes", length);
    sendAll(fd, kTooLargeReply);
    return;
  }

  if (mode == kModeMultiplexII) {
    // In this mode every OPTIONS request, whatever its path or headers, gets the CRLF preflight
    // answer.
    if (line.starts_with("OPTIONS ")) {
      sendAll(fd, kPreflightReplyCrLf);
      return;
    }
  } else if (length < 1) {
    // Without a body only the private-network preflight of /json and /xml is answered.
    const bool preflight = line.find("OPTIONS /xml HTTP/1.1") != std::string_view::npos ||
                           line.find("OPTIONS /json HTTP/1.1") != std::string_view::npos;
    if (settings_.answerPreflight && preflight &&
        request.find("Access-Control-Request-Private-Network: true") != std::string::npos)
      sendAll(fd, kPreflightReplyLf);
    return;
  }

  // The body may follow the headers in later segments: up to five waits of 200 ms that bring nothing.
  const size_t headerBytes = request.size() - findBody(request)->size();
  const size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
  // Example: Content-Length 500 with 200 body bytes in the header segment waits for the other 300;
  // with Content-Length 0 nothing is awaited.
  for (int emptyWaits = 0; request.size() - headerBytes < wanted && emptyWaits < kReReads;) {
    if (!waitReadable(fd, kReReadMs)) {
      ++emptyWaits;
      continue;
    }
    // A close or error goes on with the partial body.
    if (receiveInto(fd, request) <= 0) break;
  }
  // substr stops at Content-Length, so bytes beyond it are ignored, and gives what arrived when
  // fewer came.
  const std::string_view body = std::string_view(request).substr(headerBytes, wanted);

  const std::string path = requestPath(request);
  std::string reply;
  std::string type;
  try {
    // A non-POST request that got past the checks above is closed without a reply in this mode.
    if (mode == kModeMultiplexII && !line.starts_with("POST ")) {
      return;
    } else if (path == "json") {
      type = "application/json";
      reply = methods_.dispatchJson(body, *this);
    } else if (path == "xml") {
      type = "text/xml";
      reply = methods_.dispatchXml(body, *this);
    } else if (mode == kModeMultiplexII) {
      return;
    }
  } catch (const std::exception& e) {
    logf("bridge method failed: %s", e.what());
    return;
  }
  if (mode == kModeMultiplexII && reply.empty()) return;

  const std::string date = httpDate();
  {
    std::lock_guard lock(stateMutex_);
    // An unknown path keeps the previous type, "text/xml" until a request sets one.
    if (!type.empty()) contentType_ = type;
    type = contentType_;
    date_ = date;
  }
  std::string out;
  buildResponse(out, kHeaderBlock, date, type, reply.size(), reply);
  sendAll(fd, out);
}

int runBridgeServer(const BridgeSettings& settings, BridgeMethods& methods, LogSink& log,
                    const std::atomic<bool>& stop) {
  // Logged before the server is built, so an undefined mode is logged too.
  log.log(modeText(settings.mode));
  try {
    // Exceptions from construction or from run, such as a worker thread that cannot start, end
    // here with 1.
    CHttpResponse server(settings, methods, log);
    return server.run(stop);
  } catch (const std::exception& e) {
    log.log(std::string("bridge server ended: ") + e.what());
    return 1;
  }
}

bool postExitRequest(std::string_view listenAddress, int port) {
  std::string address(listenAddress);
  // A wildcard listen address is reached through the loopback address of its family.
  if (address.empty() || address == "0.0.0.0") address = "127.0.0.1";
  if (address == "::") address = "::1";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  Fd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const bool connected = fd.get() >= 0 && ::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) return false;
  constexpr std::string_view kBody = "<REQUEST><ITEM method='exit'/></REQUEST>";
  // IPv6 literals are bracketed so the Host header reads as address and port.
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::string request = "POST /xml HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
                        std::string(kBody);
  sendAll(fd.get(), request);
  std::string reply;
  // Reads until the bridge closes, an error, or two seconds of silence; the result does not depend
  // on what came back.
  while (waitReadable(fd.get(), 2000) && receiveInto(fd.get(), reply) > 0) {
  }
  return true;
}

}  // namespace qor::bridge
