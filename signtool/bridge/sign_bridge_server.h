#pragma once
// The signing tool's bridge server: the shared listener in the signing variant, configured from the
// tool's profile, on a thread of its own.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/listener.h"
#include "common/log_sink.h"

namespace qor::signbridge {

// The largest request of the signing variant (its 10,240-byte request buffer).
inline constexpr size_t kRequestLimit = 10240;

// The listener settings of the signing tool's bridge: the signing variant (single serving, no
// preflight, no method mask, 10,240-byte requests) with the safety keys of section SYSTEM of the
// profile (BRIDGE_LISTEN_ADDRESS, BRIDGE_ALLOWED_ORIGINS, BRIDGE_MAX_BODY, BRIDGE_IDLE_TIMEOUT). With
// no allowed origins given, the origins of the profile's ZQ, WF2, PAPYRA_SYS and FILE_SYS URLs.
bridge::BridgeSettings signBridgeSettings(const std::string& profilePath, int port);

// The bridge server of the main window: start(port) runs the listener on its own thread, stop() ends
// it through the exit request. The window calls start only when ENABLE_SOCKET is 1. Its two calls are
// those of the window's bridge seam, which forwards to them.
class SignBridgeServer final {
 public:
  SignBridgeServer(std::string profilePath, bridge::BridgeMethods& methods, LogSink& log);
  ~SignBridgeServer();
  SignBridgeServer(const SignBridgeServer&) = delete;
  SignBridgeServer& operator=(const SignBridgeServer&) = delete;

  void start(int port);
  void stop();
  // The port being listened on; 0 until the socket is open.
  int boundPort() const { return boundPort_.load(); }

 private:
  std::string profilePath_;
  bridge::BridgeMethods& methods_;
  LogSink& log_;
  std::mutex mutex_;  // guards start and stop
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> boundPort_{0};
  std::string listenAddress_;
};

}  // namespace qor::signbridge
