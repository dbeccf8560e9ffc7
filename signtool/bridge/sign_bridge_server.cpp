/*
 * Builds the signing bridge's listener settings from section SYSTEM of the profile and runs the
 * shared listener on a thread of its own. start reads the settings afresh, learns the bound port
 * through onListening, and lets the thread build and run the listener until stop_ is set. stop
 * sets the flag, posts the exit request when a port is known, and joins. Both take the same mutex,
 * so start while running and stop while stopped do nothing.
 */
#include "signtool/bridge/sign_bridge_server.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "bridge/framing.h"
#include "platform/profile_ini.h"

namespace qor::signbridge {
namespace {

// Splits on ';' and trims spaces at both ends, dropping empty items, so "a; ;b;" gives {"a","b"}
// and empty text gives none. Running while start <= size reads the item after the last ';'; start
// then becomes size + 1.
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

bridge::BridgeSettings signBridgeSettings(const std::string& profilePath, int port) {
  const char* sys = "SYSTEM";
  bridge::BridgeSettings b;
  b.port = port;
  b.mode = bridge::kModeSingle;
  b.answerPreflight = false;
  b.maxBodyBytes = kRequestLimit;
  b.maxHeaderBytes = kRequestLimit;
  b.listenAddress = ini::getString(sys, "BRIDGE_LISTEN_ADDRESS", "127.0.0.1", 64, profilePath);
  if (b.listenAddress.empty()) b.listenAddress = "127.0.0.1";
  b.allowedOrigins = splitList(ini::getString(sys, "BRIDGE_ALLOWED_ORIGINS", "", 1024, profilePath));
  // Each origin is added once even when two keys share a host.
  if (b.allowedOrigins.empty()) {
    for (const char* k : {"ZQ", "WF2", "PAPYRA_SYS", "FILE_SYS"}) {
      std::string origin = bridge::originOf(ini::getString(sys, k, "", 1024, profilePath));
      if (!origin.empty() &&
          std::find(b.allowedOrigins.begin(), b.allowedOrigins.end(), origin) == b.allowedOrigins.end())
        b.allowedOrigins.push_back(origin);
    }
  }
  // An origin list that came out empty lets no page call: the listener treats it as "no origin allowed".
  auto positive = [&](const char* k, auto fallback) {
    // A missing key reads as 0, so it and any non-positive value keep the fallback; the cast gives
    // the fallback's type.
    int value = ini::getInt(sys, k, 0, profilePath);
    return value > 0 ? static_cast<decltype(fallback)>(value) : fallback;
  };
  b.maxBodyBytes = positive("BRIDGE_MAX_BODY", b.maxBodyBytes);
  b.idleTimeoutMs = positive("BRIDGE_IDLE_TIMEOUT", b.idleTimeoutMs);
  return b;
}

SignBridgeServer::SignBridgeServer(std::string profilePath, bridge::BridgeMethods& methods, LogSink& log)
    : profilePath_(std::move(profilePath)), methods_(methods), log_(log) {}

SignBridgeServer::~SignBridgeServer() {
  stop();
}

void SignBridgeServer::start(int port) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  bridge::BridgeSettings settings = signBridgeSettings(profilePath_, port);
  // Runs on the listener thread, which is why boundPort_ is atomic.
  settings.onListening = [this](int bound) { boundPort_ = bound; };
  listenAddress_ = settings.listenAddress;
  stop_ = false;
  boundPort_ = 0;
  // An exception from building or running the listener is logged and ends the thread; it stays
  // joinable, so a later start does nothing until stop joins it.
  thread_ = std::thread([this, settings = std::move(settings)] {
    try {
      bridge::CHttpResponse server(settings, methods_, log_);
      server.run(stop_);
    } catch (const std::exception& e) {
      log_.log(std::string("bridge server ended: ") + e.what());
    }
  });
}

void SignBridgeServer::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  stop_ = true;
  // The loop sees the flag within a poll slice; the exit request only makes it immediate.
  if (int port = boundPort_.load(); port > 0) bridge::postExitRequest(listenAddress_, port);
  thread_.join();
  boundPort_ = 0;
}

}  // namespace qor::signbridge
