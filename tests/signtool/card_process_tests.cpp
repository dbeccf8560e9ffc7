// The real QorSignTSR with a card, as a user meets it: a private pcscd with the virtual reader, a
// SoftHSM2 token standing for the card (its serial is the card number the virtual card answers), the
// real Cardsmith, and the simulator checking the signed challenge. The window runs on an X server of
// its own (Xvfb), so that the message box shown when the card is pulled out can be answered with a
// key press as a user would. With QOR_SCREENSHOT_DIR set the test leaves a picture of the login
// window there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/profile.h"
#include "platform/base64.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/startup/startup_platform.h"
#include "sim/virtual_card.h"
#include "support/browser_pages.h"
#include "support/http_test_server.h"
#include "support/pcscd_fixture.h"
#include "support/program_folder.h"
#include "support/screenshot.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "support/xvfb.h"

namespace qor::sign {
namespace {

using test::PcscdFixture;
using test::SoftHsmFixture;

// A shell command line on the display; whether it ended with status 0.
bool onDisplay(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// The largest window the process shows on the display (its id), "" when it shows none.
std::string largestWindowOf(const std::string& display, long pid) {
  std::string best;
  long bestArea = 0;
  const std::string line = "DISPLAY=" + display + " sh -c 'for w in $(xdotool search --onlyvisible --pid " +
                           std::to_string(pid) + "); do xdotool getwindowgeometry --shell $w; done' 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return best;
  std::string window;
  long width = 0;
  for (char text[256]; fgets(text, sizeof text, pipe);) {
    const std::string l(text);
    if (l.rfind("WINDOW=", 0) == 0) window = l.substr(7, l.find_last_not_of("\n") - 6);
    if (l.rfind("WIDTH=", 0) == 0) width = std::atol(l.c_str() + 6);
    if (l.rfind("HEIGHT=", 0) == 0 && width * std::atol(l.c_str() + 7) > bestArea) {
      bestArea = width * std::atol(l.c_str() + 7);
      best = window;
    }
  }
  pclose(pipe);
  return best;
}

// A process started through the shell with its output in a file, ended (by its id) with the test.
using Child = test::ShellProgram;

// A loopback port free now (the kernel's pick), for the tool's bridge.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Whether something listens on the loopback port.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// One bridge request from a page of `origin`: every byte of the reply ("" when nobody answered).
std::string bridgeCall(int port, const std::string& origin, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "POST /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Whether the Base64 signature verifies over `data` (SHA-256) with the certificate's key.
bool verifiesSha256(const std::string& signatureBase64, const std::string& data, const std::string& certificateDer) {
  std::string signature;
  if (!base64Decode(signatureBase64, signature) || signature.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())),
                                                   X509_free);
  if (!cert) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

class SignToolWithCard : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_PCSCD(pcscd_);
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);

    number_ = hsm_.addToken("card1");
    ASSERT_FALSE(number_.empty()) << hsm_.error();
    const std::string serial = hsm_.certificateSerial();
    ASSERT_FALSE(serial.empty());
    Json::Value card;
    card["sn"] = serial;
    card["cardNo"] = number_;
    Json::Value user;
    user["empNo"] = "A123";
    user["dn"] = "CN=A123";
    card["users"].append(user);
    ASSERT_TRUE(sim_.control("POST", "cards", card)["ok"].asBool());
    // The account's servers, which signing asks for.
    ASSERT_TRUE(sim_.addAccount("A123", "pw"));

    // Cardsmith signs through the token.
    const std::string cardsmithProfile =
        profile::resolveProfileLocation(test::programFolder() + "Cardsmith").profilePath;
    ASSERT_TRUE(ini::writeString("CARDSMITH", "PKCS11_MODULE", SoftHsmFixture::softHsmModule(), cardsmithProfile));

    // A personal signing tool that logs in by itself with the PIN it remembers for this card.
    where_ = resolveProfileLocation(test::programFolder() + "QorSignTSR");
    bridgePort_ = freeLoopbackPort();
    ASSERT_GT(bridgePort_, 0);
    ASSERT_FALSE(where_.dataFolder.empty());
    for (auto [k, v] : std::vector<std::pair<const char*, std::string>>{{"TOOL_FOR", "0"},
                                                                        {"AUTO_UPDATE", "0"},
                                                                        {"DELAY_START", "0"},
                                                                        {"DELAY_SLEEP", "0"},
                                                                        {"VERIFY_TOKEN", "1"},
                                                                        {"AP_START_AUTO_LOGIN", "YES"},
                                                                        {"AP_START_AUTO_LOGIN_MENU", "YES"},
                                                                        {"CHECK_SHOW_PASWD", "1"},
                                                                        {"LAST_DEVICE", PcscdFixture::kFirstReader},
                                                                        {"LAST_DEVICE_CARD", number_},
                                                                        {"ZQ", sim_.zqUrl()},
                                                                        {"ENABLE_SOCKET", "1"},
                                                                        {"SOCKET_PORT", std::to_string(bridgePort_)}})
      ASSERT_TRUE(ini::writeString("SYSTEM", k, v, where_.profilePath));
    ASSERT_TRUE(profile::writeScrambledValue(where_.profilePath, "PINCODE", number_, SoftHsmFixture::kUserPin,
                                             profile::ScrambledSection::KeepOthers));
  }
  void TearDown() override {
    unsetenv("QOR_PUBLIC_DIR");
    unsetenv("QOR_WINDOWS_DIR");
  }

  std::unique_ptr<sim::VirtualCard> insertCard() {
    auto card = std::make_unique<sim::VirtualCard>(number_, pcscd_.readerPort(0));
    EXPECT_TRUE(card->insert()) << pcscd_.log();
    return card;
  }
  // Ends the tool as a session's end would, and gives the milliseconds it took.
  static uint64_t terminate(Child& tool) {
    RealClock clock;
    const uint64_t from = clock.tickMs();
    terminateProcess(tool.pid(), true);
    test::waitUntil([&] { return processHasEnded(tool.pid()); }, 30000, 20);
    return clock.tickMs() - from;
  }

  PcscdFixture pcscd_;
  SoftHsmFixture hsm_;
  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  std::string number_;
  ProfileLocation where_;
  int bridgePort_ = 0;
};

TEST_F(SignToolWithCard, LogsInWhenTheCardComesAndAgainAfterItWasPulledOutAndPutBack) {
  test::Xvfb xvfb(dir_.file("xvfb.out"));
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start:\n" << xvfb.output();
  const std::string display = xvfb.display();

  Child tool("env QT_QPA_PLATFORM=xcb DISPLAY=" + display + " \"" + test::programFolder() + "QorSignTSR\"",
             dir_.file("tool.out"));
  ASSERT_GT(tool.pid(), 0);
  // The window is up and the card is looked for; then the card comes.
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("設定檔紀錄的裝置名稱:"); }, 60000, 100)) << tool.output();
  // The login window as the user first meets it: the readers listed, the remembered one chosen.
  std::string window;
  ASSERT_TRUE(test::waitUntil([&] { return !(window = largestWindowOf(display, tool.pid())).empty(); }, 20000, 100))
      << "no window shown:\n"
      << tool.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // drawn, for the picture
  EXPECT_NE(test::saveScreenshot(display, window, "sign-login-window.png", dir_.path()), "");
  auto card = insertCard();

  // Found, logged in with the remembered PIN, the challenge signed by the token and checked.
  ASSERT_TRUE(sim_.waitForLedger("challenges", 1, 60000)) << tool.output();
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("已登入憑證"); }, 20000, 100)) << tool.output();
  EXPECT_TRUE(tool.said("登入驗簽成功!"));
  EXPECT_TRUE(tool.said("憑證卡對應帳號:" + number_ + "(A123)"));
  EXPECT_TRUE(tool.said("簽章服務開始:個人簽章"));
  EXPECT_EQ(sim_.ledger("challenges")[0]["uid"].asString(), "A123");
  EXPECT_EQ(ini::getString("SYSTEM", "LAST_DEVICE_CARD", "", 64, where_.profilePath), number_);
  EXPECT_FALSE(sim_.requests(0, "set_user_tools_config").empty()) << "the profile went up with the login";

  // The login started personal signing: a document queued for the card's account is signed by the
  // token and the server finds the signature valid.
  Json::Value task;
  task["uid"] = "A123";
  Json::Value item;
  item["GID"] = "G1";
  item["SID"] = "S1";
  item["SIGN_POINT"] = "1";
  item["signAlg"] = "sha256";
  item["signedInfo"].append("<SignedInfo Id='1'>digest 1</SignedInfo>");
  task["items"].append(item);
  ASSERT_TRUE(sim_.control("POST", "signTasks", task)["ok"].asBool());
  ASSERT_TRUE(sim_.waitForLedger("signatures", 1, 60000)) << tool.output();
  const Json::Value signature = sim_.ledger("signatures")[0];
  EXPECT_TRUE(signature["allValid"].asBool()) << signature.toStyledString();
  EXPECT_EQ(signature["SignResult"].asString(), "Sucess");

  // A page of the document system asks the tool's bridge for the card state: the card in the reader.
  const std::string zq = sim_.zqUrl();
  const std::string origin = zq.substr(0, zq.find('/', zq.find("://") + 3));
  const std::string state = bridgeCall(bridgePort_, origin, R"({"method":"cardState"})");
  EXPECT_NE(state.find("\"sn\":\"" + number_ + "\""), std::string::npos) << state << tool.output();
  EXPECT_NE(state.find("\"login\":\"A123\""), std::string::npos) << state;

  // Pulled out: the tool says so in its log and in a message box, which the user closes.
  card.reset();
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("憑證卡或讀卡裝置被移除"); }, 20000, 100)) << tool.output();
  ASSERT_TRUE(test::waitUntil([&] { return onDisplay(display, "xdotool search --name ^訊息$"); }, 20000, 100));
  ASSERT_TRUE(onDisplay(display, "sh -c 'xdotool windowfocus --sync $(xdotool search --name ^訊息$ | head -1)'"));
  ASSERT_TRUE(onDisplay(display, "xdotool key Return"));
  ASSERT_TRUE(
      test::waitUntil([&] { return !onDisplay(display, "xdotool search --onlyvisible --name ^訊息$"); }, 20000, 100))
      << "the message box stayed";
  // The document system hears that signing stopped because the card went.
  ASSERT_TRUE(sim_.waitForLedger("stops", 1, 20000)) << tool.output();
  EXPECT_EQ(sim_.ledger("stops")[0]["uid"].asString(), "A123");
  EXPECT_TRUE(tool.said("停止簽章(1)"));

  // Put back: the card is seen again and the whole login runs once more (it was no longer logged in).
  card = insertCard();
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("憑證卡已插上"); }, 30000, 100)) << tool.output();
  ASSERT_TRUE(sim_.waitForLedger("challenges", 2, 60000)) << tool.output();
  ASSERT_TRUE(test::waitUntil([&] { return tool.times("已登入憑證") == 2; }, 20000, 100)) << tool.output();
  EXPECT_EQ(sim_.requests(0, "get_users").size(), 2u);

  EXPECT_LT(terminate(tool), 5000u) << "the monitor's wait kept the tool from ending:\n" << tool.output();
  EXPECT_TRUE(processHasEnded(tool.pid()));
}

TEST_F(SignToolWithCard, EndsAtOnceWhileItsLoginWaitsToAskTheServerAgain) {
  // The account lookup never answers: the login waits ten seconds before each of its retries.
  Json::Value fault;
  fault["page"] = "get_users";
  fault["mode"] = "drop";
  ASSERT_TRUE(sim_.addFault(fault));
  auto card = insertCard();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Child tool("\"" + test::programFolder() + "QorSignTSR\"", dir_.file("tool.out"));
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("retry login the 1 times"); }, 60000, 100)) << tool.output();

  EXPECT_LT(terminate(tool), 5000u) << "the login's wait kept the tool from ending:\n" << tool.output();
  EXPECT_TRUE(processHasEnded(tool.pid()));
  EXPECT_FALSE(tool.said("retry login the 2 times"));
}

// A card the server does not know: the login asks for an account, the user types it with the ZQ
// password and the PIN into the new-account dialog, the account is registered for the card and the
// login goes on with it.
TEST_F(SignToolWithCard, RegistersAnAccountForAnUnknownCardThroughThePromptAndLogsInWithIt) {
  ASSERT_TRUE(sim_.reset());  // no card known
  ASSERT_TRUE(sim_.addAccount("NEW7", "pw7"));
  test::Xvfb xvfb(dir_.file("xvfb.out"));
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start:\n" << xvfb.output();
  const std::string display = xvfb.display();
  // The window named `title` gets the typing and the keys, one xdotool command each, as a user's would.
  auto typeInto = [&](const std::string& title, const std::vector<std::string>& commands) {
    if (!test::waitUntil([&] { return onDisplay(display, "xdotool search --onlyvisible --name '^" + title + "$'"); },
                         30000, 100) ||
        !onDisplay(display, "sh -c 'xdotool windowfocus --sync $(xdotool search --onlyvisible --name \"^" + title +
                                "$\" | head -1)'"))
      return false;
    for (const auto& c : commands)
      if (!onDisplay(display, "xdotool " + c)) return false;
    return true;
  };

  Child tool("env QT_QPA_PLATFORM=xcb DISPLAY=" + display + " \"" + test::programFolder() + "QorSignTSR\"",
             dir_.file("tool.out"));
  ASSERT_GT(tool.pid(), 0);
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("設定檔紀錄的裝置名稱:"); }, 60000, 100)) << tool.output();
  auto card = insertCard();

  ASSERT_TRUE(typeInto("新增安控.zq.帳號", {"key Return"})) << tool.output();
  ASSERT_TRUE(typeInto("新增帳號", {"type NEW7", "key Tab", "type pw7", "key Tab",
                                    std::string("type ") + SoftHsmFixture::kUserPin, "key Return"}))
      << tool.output();
  ASSERT_TRUE(sim_.waitForLedger("registrations", 1, 30000)) << tool.output();
  EXPECT_EQ(sim_.ledger("registrations")[0]["uid"].asString(), "NEW7");
  ASSERT_TRUE(sim_.waitForLedger("challenges", 1, 60000)) << tool.output();
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("已登入憑證"); }, 20000, 100)) << tool.output();
  EXPECT_EQ(sim_.ledger("challenges")[0]["uid"].asString(), "NEW7");
  EXPECT_EQ(sim_.requests(0, "get_users").size(), 2u) << "the card is looked up again after the registration";
  EXPECT_EQ(sim_.requests(0, "check_pwd").size(), 1u);
  EXPECT_EQ(ini::getString("USERS", number_, "", 64, where_.profilePath), "NEW7");
  terminate(tool);
}

TEST_F(SignToolWithCard, ABrowserPageOfTheServerReadsTheCardAndGetsASignatureAndAnotherOriginNothing) {
  using test::BrowserPages;
  auto card = insertCard();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Child tool("\"" + test::programFolder() + "QorSignTSR\"", dir_.file("tool.out"));
  ASSERT_TRUE(test::waitUntil([&] { return tool.said("已登入憑證"); }, 90000, 100)) << tool.output();
  ASSERT_TRUE(test::waitUntil([&] { return accepts(bridgePort_); }, 20000, 100)) << tool.output();

  const std::string page = BrowserPages::callingPage(
      "http://127.0.0.1:" + std::to_string(bridgePort_) + "/json",
      {{"state", R"({"method":"cardState"})"}, {"sign", R"({"method":"sign","strValue1":"abc","intValue1":64})"}});
  BrowserPages browser(dir_);

  // Another site's page: refused before any method runs; the card is not touched.
  test::HttpTestServer other;
  BrowserPages::serve(other, "/sign_page.html", page);
  const size_t cardOperations = tool.times("開始憑證卡讀取動作");
  std::string dom = browser.load(other.url("/sign_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  EXPECT_EQ(BrowserPages::elementText(dom, "state"), "error TypeError") << dom;
  EXPECT_EQ(BrowserPages::elementText(dom, "sign"), "error TypeError") << dom;
  EXPECT_TRUE(tool.said("refused request from origin http://127.0.0.1:" + std::to_string(other.port())))
      << tool.output();
  EXPECT_EQ(tool.times("開始憑證卡讀取動作"), cardOperations) << "a page of another origin reached the card";

  // A page of the document system's server (the profile's ZQ origin): the card in the reader, and
  // "abc" signed by it.
  Json::Value file;
  file["path"] = "/file_system/papyra/sign_page.html";
  file["content"] = page;
  file["contentType"] = "text/html; charset=utf-8";
  ASSERT_TRUE(sim_.control("POST", "files", file)["ok"].asBool());
  dom = browser.load(sim_.httpUrl("/file_system/papyra/sign_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  const std::string state = BrowserPages::elementText(dom, "state");
  EXPECT_EQ(state.rfind("status 200: ", 0), 0u) << dom;
  EXPECT_NE(state.find("\"sn\":\"" + number_ + "\""), std::string::npos) << state << tool.output();
  const std::string sign = BrowserPages::elementText(dom, "sign");
  const std::string prefix = R"(status 200: {"code":0,"sign":)";
  ASSERT_EQ(sign.rfind(prefix, 0), 0u) << dom << tool.output();
  ASSERT_EQ(sign.back(), '}') << dom;
  EXPECT_TRUE(verifiesSha256(sign.substr(prefix.size(), sign.size() - prefix.size() - 1), "abc", hsm_.certificateDer()))
      << sign;

  EXPECT_LT(terminate(tool), 5000u) << tool.output();
}

}  // namespace
}  // namespace qor::sign
