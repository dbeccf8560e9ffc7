#pragma once
// The signing tool's bridge server on a loopback port with the scripted card and window, and a
// session that stands for the tool's login and loops: what the methods change there is recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

#include "bridge/framing.h"
#include "platform/base64.h"
#include "signtool/bridge/sign_bridge.h"
#include "signtool/bridge/sign_bridge_server.h"
#include "support/log_collector.h"
#include "support/stand_in_card.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::signbridge::test {

class RecordingSession final : public SigningSession {
 public:
  std::mutex mutex;
  std::string reader = "Virtual Reader 00", pinText = "1234";
  std::vector<std::string> accounts{"A100", "A200"};
  std::string typeName = "個人憑證";
  int typeCode = 1;
  std::string number = "C0001";
  std::string zq = "https://zq.example/ZQ/maintain/asp/check_certification.aspx", wf2 = "https://wf2.example/WF2/",
              user = "A100";
  std::deque<std::string> loginErrors;  // "" = the next server login succeeds
  int loginFailures = 0, serverLogins = 0;
  std::vector<std::string> stopped;  // accounts whose signing was reported ended
  std::vector<int> started;
  std::string tooltip;

  std::string readerName() override { return reader; }
  std::string pin() override { return pinText; }
  std::vector<std::string> cardAccounts() override { return accounts; }
  std::string certificateTypeName() override { return typeName; }
  int certificateTypeCode() override { return typeCode; }
  std::string cardNumber() override { return number; }
  void cardLoginFailed() override {
    std::lock_guard lock(mutex);
    ++loginFailures;
  }
  std::string zqUrl() override {
    std::lock_guard lock(mutex);
    return zq;
  }
  void setZqUrl(const std::string& url) override {
    std::lock_guard lock(mutex);
    zq = url;
  }
  std::string wf2Url() override { return wf2; }
  void setWf2Url(const std::string& url) override { wf2 = url; }
  std::string account() override { return user; }
  void setAccount(const std::string& a) override { user = a; }
  void stopPersonalSigning(const std::string& a) override { stopped.push_back(a); }
  bool serverLogin(std::string& error) override {
    ++serverLogins;
    if (loginErrors.empty()) return true;
    error = loginErrors.front();
    loginErrors.pop_front();
    return error.empty();
  }
  void startSigning(int kind) override { started.push_back(kind); }
  void setTrayTooltip(const std::string& t) override { tooltip = t; }
};

struct Reply {
  std::string raw;  // every byte the bridge sent
  int status = 0;
  std::string body;  // without the two closing line feeds
};

// One request over a fresh loopback connection; extra header lines end with "\r\n".
inline Reply call(int port, std::string_view path, std::string_view body, const std::string& extraHeaders = {},
                  const std::string& method = "POST") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Reply reply;
  // A port nobody listens on answers nothing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return reply;
  }
  // The loopback Host unless the test names another.
  std::string request = method + " /" + std::string(path) + " HTTP/1.1\r\n";
  if (extraHeaders.find("Host:") == std::string::npos) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += extraHeaders;
  if (!body.empty()) request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + std::string(body);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  for (int polls = 0; polls < 3000;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      ++polls;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (reply.raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(reply.raw.c_str() + 9);
  if (auto b = bridge::findBody(reply.raw); b && b->size() >= 2) reply.body = std::string(b->substr(0, b->size() - 2));
  return reply;
}

// True when `signatureText` (the card's text, "<SignatureValue>Base64</SignatureValue>" or bare
// Base64) is an ECDSA/SHA-256 signature of `data` by the key of the Base64 DER certificate.
inline bool verifies(const std::string& signatureText, std::string_view data, const std::string& certificateBase64) {
  std::string b64 = signatureText;
  const std::string open = "<SignatureValue>", close = "</SignatureValue>";
  if (b64.rfind(open, 0) == 0 && b64.size() > open.size() + close.size() &&
      b64.compare(b64.size() - close.size(), close.size(), close) == 0)
    b64 = b64.substr(open.size(), b64.size() - open.size() - close.size());
  std::string signature, der;
  if (!base64Decode(b64, signature) || !base64Decode(certificateBase64, der) || signature.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

class SignBridgeFixture : public ::testing::Test {
 protected:
  // The profile of the signing tool: its servers (whose origins may call) and the extra lines given.
  void startServer(const std::string& extraSystemLines = {}) {
    profile_ = dir_.file("QorSignTSR.ini");
    std::ofstream(profile_) << "[SYSTEM]\nZQ=" << zqServer_ << "\nWF2=https://wf2.example/WF2/\n"
                            << "ENABLE_SOCKET=1\n"
                            << extraSystemLines;
    SignBridgeParts parts;
    parts.version = "1.0.2.36";
    parts.log = &log_;
    parts.ui = &ui_;
    parts.cardState = &state_;
    parts.card = &card_;
    parts.session = &session_;
    methods_ = std::make_unique<SignBridgeMethods>(parts);
    server_ = std::make_unique<SignBridgeServer>(profile_, *methods_, log_);
    server_->start(0);
    ASSERT_TRUE(qor::test::waitUntil([&] { return server_->boundPort() > 0; }, 10000)) << log_.all();
    port_ = server_->boundPort();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  // A reader with a card in it, the tool logged in.
  void readerWithCard() {
    state_.readerAvailable = true;
    state_.cardPresent = true;
    state_.loggedIn = true;
  }

  std::string zqServer_ = "https://zq.example/ZQ/";
  qor::test::TempDir dir_;
  std::string profile_;
  qor::test::LogCollector log_;
  ui::ScriptedUi ui_{{{sign::signctl::kReaderList, ui::ControlState{"Virtual Reader 00", false, true, true, {}, 0}}},
                     {}};
  sign::CardState state_;
  qor::test::StandInCard card_;
  RecordingSession session_;
  std::unique_ptr<SignBridgeMethods> methods_;
  std::unique_ptr<SignBridgeServer> server_;
  int port_ = 0;
};

}  // namespace qor::signbridge::test
