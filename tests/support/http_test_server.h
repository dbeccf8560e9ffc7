#pragma once
// Small HTTP(S) servers on 127.0.0.1 for tests of the suite's clients.
//
// HttpTestServer answers through handlers the test programs, and can misbehave the way real servers
// do: answer late, in small pieces, cut the body short or never finish it. HTTPS uses a self-signed
// certificate made when the server starts. Every request received is kept, in order.
//
// RawTcpServer speaks no HTTP at all: it resets, stalls, hangs up or writes given bytes, for the
// failures an HTTP library would never produce.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

struct ReceivedRequest {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // after '?', as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  enum class Kind {
    Whole,        // the body at once
    Pieces,       // the body in pieces of pieceBytes, pieceDelayMs apart (reads split anywhere)
    CutOff,       // Content-Length of the whole body, only the first cutAfter bytes, then the line drops
    NeverEnding,  // the body, then the answer stays open (more announced) until the server stops
  };
  int status = 200;
  std::string body;
  std::string contentType = "text/xml; charset=utf-8";
  std::map<std::string, std::string> headers;
  Kind kind = Kind::Whole;
  int delayMs = 0;  // before anything is answered
  size_t pieceBytes = 1;
  int pieceDelayMs = 2;
  size_t cutAfter = 0;

  static Reply xml(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

class HttpTestServer {
 public:
  enum class Scheme { Http, Https };
  explicit HttpTestServer(Scheme scheme = Scheme::Http);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The handler for one path (any method); unknown paths get 404. Later calls replace earlier ones.
  void on(const std::string& path, Handler handler);
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for an HTTPS server).
  std::string url(const std::string& path) const;
  std::vector<ReceivedRequest> requests() const;
  size_t requestCount() const;
  // Ends held answers and stops listening (also done by the destructor).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  Scheme scheme_;
};

class RawTcpServer {
 public:
  enum class Behaviour {
    Reset,   // reads the request, then resets the connection
    Stall,   // reads the request and never answers
    HangUp,  // reads the request and closes without a byte
    Bytes,   // reads the request, writes the given bytes, closes
  };
  explicit RawTcpServer(Behaviour behaviour, std::string bytes = {});
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  int connections() const { return connections_.load(); }

 private:
  void run();
  Behaviour behaviour_;
  std::string bytes_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A loopback port nobody listens on: connecting is refused.
int refusedPort();

}  // namespace qor::test
