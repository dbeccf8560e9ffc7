// A real QorPrint in bridge mode against the office server simulator: it serves its method table on
// the profile's port to the pages it allows, and stops listening when it ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bridge/framing.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup_platform.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor::print {
namespace {

struct HttpReply {
  int status = -1;  // -1: no connection
  std::string head, body;
};

// One request to the bridge on 127.0.0.1, read until the server closes.
HttpReply exchange(int port, const std::string& body, const std::string& origin = {}) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return reply;
  }
  std::string request = "POST /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return reply;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return reply;
  reply.status = std::stoi(text.substr(9, 3));
  size_t end = text.find("\n\n");
  size_t crlfEnd = text.find("\r\n\r\n");
  if (crlfEnd != std::string::npos && (end == std::string::npos || crlfEnd < end)) {
    reply.head = text.substr(0, crlfEnd);
    reply.body = text.substr(crlfEnd + 4);
  } else if (end != std::string::npos) {
    reply.head = text.substr(0, end);
    reply.body = text.substr(end + 2);
  }
  return reply;
}

bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return connected;
}

// A port nobody listens on now: the system's choice for a socket that is then closed.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(at.sin_port);
}

bool parsesAsObject(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject();
}

class BridgeModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OfficeSimProcess::Options options;
    options.https = false;
    sim_ = std::make_unique<test::OfficeSimProcess>(options);
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    program_ = test::programFolder() + "QorPrint";
    where_ = resolveProfileLocation(program_);
    ASSERT_FALSE(where_.dataFolder.empty());
    // The template's marker comment keeps the profile from being refreshed over.
    writeWholeFile(where_.profilePath, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"));
    port_ = freePort();
    ASSERT_GT(port_, 0);
    for (auto [k, v] : {std::pair<const char*, std::string>{"AUTO_UPDATE", "0"},
                        {"DELAY_START", "0"},
                        {"DELAY_SLEEP", "0"},
                        {"MutexID", "QorPrintBridgeModeTests"},
                        {"ONE_AT_A_TIME", "0"},
                        {"RUN_MODE", "1"},
                        {"CLIENT_PORT", std::to_string(port_)},
                        {"WEBAUTH", "0"},
                        {"ZQ", sim_->zqUrl()}})
      set(k, v);
  }

  void TearDown() override {
    if (pid_ > 0 && !processHasEnded(pid_)) {
      terminateProcess(pid_, false);
      test::waitUntil([&] { return processHasEnded(pid_); }, 20000, 50);
    }
    unsetenv("QOR_PUBLIC_DIR");
    unsetenv("QOR_WINDOWS_DIR");
  }

  void set(const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString("SYSTEM", key, value, where_.profilePath));
  }

  void start() {
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" >> \"$OUT\" 2>&1", program_};
    setenv("OUT", output_.c_str(), 1);
    pid_ = startProcess(r);
    unsetenv("OUT");
    ASSERT_GT(pid_, 0);
  }
  std::string output() const {
    std::string text;
    readWholeFile(output_, text);
    return text;
  }

  std::unique_ptr<test::OfficeSimProcess> sim_;
  test::TempDir dir_;
  std::string program_;
  ProfileLocation where_;
  std::string output_ = dir_.file("tool.out");
  int port_ = -1;
  long pid_ = -1;
};

TEST_F(BridgeModeTest, ServesAllowedPagesOnTheProfilesPortAndStopsWithTheTool) {
  struct Mode {
    const char* value;
    const char* logLine;
  } modes[] = {{"0", "http waiting mode single"}, {"1", "http waiting mode mutiplex"}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.logLine);
    set("TOOL_RUN_VERSION", mode.value);
    set("WEBAUTH", "0");
    std::remove(output_.c_str());
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::waitUntil([&] { return listening(port_); }, 60000, 50)) << output();
    EXPECT_NE(output().find(mode.logLine), std::string::npos) << output();

    // A caller without an Origin (a script, the tool itself) is served.
    HttpReply printers = exchange(port_, R"({"method":"enumprinters"})");
    EXPECT_EQ(printers.status, 200) << printers.head;
    EXPECT_NE(printers.head.find("Content-Type: application/json"), std::string::npos) << printers.head;
    EXPECT_TRUE(parsesAsObject(printers.body)) << printers.body;

    // A page of another site is refused; a page of the profile's server is served.
    HttpReply foreign = exchange(port_, R"({"method":"enumprinters"})", "http://pages.example");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_TRUE(foreign.body.empty()) << foreign.body;
    EXPECT_NE(output().find("refused request from origin http://pages.example"), std::string::npos) << output();
    const std::string simOrigin = bridge::originOf(sim_->zqUrl());
    ASSERT_FALSE(simOrigin.empty());
    HttpReply own = exchange(port_, R"({"method":"enumprinters"})", simOrigin);
    EXPECT_EQ(own.status, 200) << own.head;
    EXPECT_EQ(own.body, printers.body);

    // The method mask comes from the profile, read with room for its "0x" besides eight digits.
    const std::string listing = R"({"method":"fileList","strValue1":")" + dir_.path() + R"(","strValue2":"*.out"})";
    EXPECT_NE(exchange(port_, listing).body.find("no support"), std::string::npos);
    if (std::string(mode.value) == "0") {
      // The single mode reads the mask before each request.
      set("WEBAUTH", "0x10000100");
      EXPECT_TRUE(test::waitUntil(
          [&] {
            HttpReply r = exchange(port_, listing);
            return r.status == 200 && r.body.find("tool.out") != std::string::npos;
          },
          20000, 100))
          << output();
    }

    // Ending the tool ends its listener: the port is free again.
    ASSERT_TRUE(terminateProcess(pid_, true));
    EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(pid_); }, 60000, 50)) << output();
    EXPECT_FALSE(listening(port_));
    EXPECT_NE(output().find("stop socket accept."), std::string::npos) << output();
  }
}

}  // namespace
}  // namespace qor::print
