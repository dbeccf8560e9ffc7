#pragma once
// The bridge server: the local HTTP listener that browser pages call with one POST per method call
// (/json or /xml), in the serving mode the profile chooses. The tool supplies its method table
// (BridgeMethods) and its logger; the listener does the reading, the checks and the framing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log_sink.h"

namespace qor::bridge {

// Serving modes, the values of TOOL_RUN_VERSION; any other value serves nothing.
enum ServeMode : int { kModeSingle = 0, kModeMultiplex = 1, kModeMultiplexII = 2 };

class CHttpResponse;

// A tool's method table. Each call gets the request body as received (bytes) and returns the reply
// text in UTF-8; gated methods ask server.isMethodAllowed(bit). Calls may run on several threads at
// once in the multiplex modes.
class BridgeMethods {
 public:
  virtual ~BridgeMethods() = default;
  virtual std::string dispatchJson(std::string_view body, CHttpResponse& server) = 0;
  virtual std::string dispatchXml(std::string_view body, CHttpResponse& server) = 0;
};

struct BridgeSettings {
  int port = 8700;         // CLIENT_PORT; 0 lets the system choose (boundPort() tells which)
  int mode = kModeSingle;  // TOOL_RUN_VERSION
  // The address to listen on: loopback unless the profile names another ("0.0.0.0" = every interface).
  std::string listenAddress = "127.0.0.1";
  // Origins whose pages may call (scheme://host[:port], or URLs of which the origin is taken);
  // "*" lets every page call. Requests without an Origin header are always served.
  std::vector<std::string> allowedOrigins;
  // The WEBAUTH text; the single mode reads it before each request, the multiplex modes once at start
  // (afterwards the tool's settings loader calls setMethodMask). Unset: mask 0.
  std::function<std::string()> readMethodMask;
  size_t maxBodyBytes = 204800;    // a larger Content-Length is answered 413
  size_t maxHeaderBytes = 16384;   // headers that do not end within this are answered 431
  uint64_t idleTimeoutMs = 10000;  // a connection silent this long is closed
  int maxConnections = 8;          // connections served at once in the multiplex modes; the rest wait
  // The single and multiplex modes answer the browser's private-network preflight; the signing tool's
  // listener does not (a request without a body is closed unanswered there).
  bool answerPreflight = true;
  // Called once the listening socket is open, with its port.
  std::function<void(int port)> onListening;
};

class CHttpResponse {
 public:
  CHttpResponse(BridgeSettings settings, BridgeMethods& methods, LogSink& log);
  ~CHttpResponse();
  CHttpResponse(const CHttpResponse&) = delete;
  CHttpResponse& operator=(const CHttpResponse&) = delete;

  // Serves until `stop` is set (checked at least every 100 ms and after each connection; the posted
  // exit request makes it immediate). 0 after a stop or for an undefined mode, 1 when the listening
  // socket could not be opened in the multiplex II mode.
  int run(const std::atomic<bool>& stop);

  void setMethodMask(uint32_t mask) { methodMask_.store(mask); }
  uint32_t methodMask() const { return methodMask_.load(); }
  bool isMethodAllowed(uint32_t bit) const { return (bit & methodMask_.load()) != 0; }

  int boundPort() const { return boundPort_.load(); }
  std::string lastError() const;
  // The content type of the last processed request ("text/xml" at first).
  std::string contentType() const;
  // The Date value of the last reply.
  std::string date() const;

 private:
  bool openListener();
  // Single mode: accepts one connection and serves it.
  void serveSingle(const std::atomic<bool>& stop);
  // Multiplex modes: accepts one connection and queues it for the workers.
  void acceptMultiplex(const std::atomic<bool>& stop);
  void workerLoop();
  void serveConnection(int fd);
  void setLastError(std::string text);
  void logf(const char* format, ...);

  BridgeSettings settings_;
  BridgeMethods& methods_;
  LogSink& log_;
  const std::vector<std::string> allowedOrigins_;  // as the origin check compares them
  std::atomic<uint32_t> methodMask_{0};
  std::atomic<int> boundPort_{0};
  int listenFd_ = -1;

  mutable std::mutex stateMutex_;  // guards the texts below
  std::string lastError_;
  std::string contentType_ = "text/xml";
  std::string date_;

  std::mutex queueMutex_;  // guards the accepted connections waiting for a worker
  std::condition_variable queueChanged_;
  std::deque<int> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Body of the server thread: logs the mode and serves until `stop` is set. Returns run()'s result.
int runBridgeServer(const BridgeSettings& settings, BridgeMethods& methods, LogSink& log,
                    const std::atomic<bool>& stop);

// The stop path: after setting the stop flag, post <REQUEST><ITEM method='exit'/></REQUEST> to the
// bridge's own port (path /xml) so a blocked accept returns at once. The wildcard address is reached
// through loopback. True when the request was delivered and a reply or close came back.
bool postExitRequest(std::string_view listenAddress, int port);

}  // namespace qor::bridge
