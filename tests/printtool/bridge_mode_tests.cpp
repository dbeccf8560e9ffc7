// A real QorPrint in bridge mode against the office server simulator: it serves its method table on
// the profile's port to the pages it allows, and stops listening when it ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/framing.h"
#include "components/pgx32u/ddd_sample.h"
#include "pgx32u/doc_helpers.h"
#include "platform/codepage.h"
#include "platform/file_digest.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup_platform.h"
#include "support/browser_pages.h"
#include "support/cupsd_fixture.h"
#include "support/http_test_server.h"
#include "support/print_tool_profile.h"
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
    port_ = freePort();
    ASSERT_GT(port_, 0);
    ASSERT_EQ(test::writePrintToolProfile(where_.profilePath, {{"MutexID", "QorPrintBridgeModeTests"},
                                                               {"ONE_AT_A_TIME", "0"},
                                                               {"RUN_MODE", "1"},
                                                               {"CLIENT_PORT", std::to_string(port_)},
                                                               {"WEBAUTH", "0"},
                                                               {"ZQ", sim_->zqUrl()}}),
              "");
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

// A page that calls the bridge the way the document system's pages do: simple requests (a text body,
// no custom header, so no CORS preflight) to /json and /xml, each reply or error written into the page.
std::string bridgeCallingPage(int bridgePort) {
  const std::string base = "http://127.0.0.1:" + std::to_string(bridgePort) + "/";
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>bridge</title></head><body>
<pre id="json">pending</pre><pre id="xml">pending</pre>
<script>
async function call(path, body, id) {
  const out = document.getElementById(id);
  try {
    const reply = await fetch(")" +
         base + R"(" + path, {method: "POST", body: body});
    out.textContent = "status " + reply.status + ": " + await reply.text();
  } catch (e) {
    out.textContent = "error " + e.name;
  }
}
call("json", '{"method":"enumprinters"}', "json");
call("xml", "<REQUEST><ITEM method='userState'/></REQUEST>", "xml");
</script></body></html>)";
}

using test::BrowserPages;

TEST_F(BridgeModeTest, ABrowserPageOfTheServerGetsRepliesAndAPageOfAnotherOriginNone) {
  set("TOOL_RUN_VERSION", "1");
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(test::waitUntil([&] { return listening(port_); }, 60000, 50)) << output();

  // The page of the document system's own server (the simulator, whose origin the profile allows).
  Json::Value page;
  page["path"] = "/file_system/papyra/bridge_page.html";
  page["content"] = bridgeCallingPage(port_);
  page["contentType"] = "text/html; charset=utf-8";
  ASSERT_TRUE(sim_->control("POST", "files", page)["ok"].asBool());
  BrowserPages browser(dir_);
  std::string dom = browser.load(sim_->httpUrl("/file_system/papyra/bridge_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();

  const std::string json = BrowserPages::elementText(dom, "json");
  ASSERT_EQ(json.rfind("status 200: ", 0), 0u) << dom;
  const std::string printers = exchange(port_, R"({"method":"enumprinters"})").body;
  EXPECT_TRUE(parsesAsObject(json.substr(12))) << json;
  // The browser's text drops the reply's two closing line feeds; the content is the same.
  EXPECT_EQ(json.substr(12), printers.substr(0, printers.find_last_not_of('\n') + 1));
  EXPECT_EQ(BrowserPages::elementText(dom, "xml"),
            "status 200: <RESPONSE return='true'>empNo:, host:, token: ,verify:</RESPONSE>")
      << dom;

  // The same page from another origin: the bridge refuses it, the browser's fetch fails.
  test::HttpTestServer other;
  BrowserPages::serve(other, "/bridge_page.html", bridgeCallingPage(port_));
  dom = browser.load(other.url("/bridge_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  EXPECT_EQ(BrowserPages::elementText(dom, "json"), "error TypeError") << dom;
  EXPECT_EQ(BrowserPages::elementText(dom, "xml"), "error TypeError") << dom;
  const std::string otherOrigin = "http://127.0.0.1:" + std::to_string(other.port());
  EXPECT_TRUE(test::waitUntil(
      [&] { return output().find("refused request from origin " + otherOrigin) != std::string::npos; }, 10000, 50))
      << output();
}

// A page that lists the printers, then prints a document through the bridge the way a page sends a
// large file: the base64 content in two chunks, the second marked last. Each reply goes into the page.
std::string printingPage(int bridgePort, const std::string& printer, const std::string& content) {
  const std::string url = "http://127.0.0.1:" + std::to_string(bridgePort) + "/json";
  const size_t half = content.size() / 2;
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>print</title></head><body>
<pre id="printers">pending</pre><pre id="first">pending</pre><pre id="last">pending</pre>
<script>
async function call(request, id) {
  const out = document.getElementById(id);
  try {
    const reply = await fetch(")" +
         url + R"(", {method: "POST", body: JSON.stringify(request)});
    out.textContent = "status " + reply.status + ": " + await reply.text();
  } catch (e) {
    out.textContent = "error " + e.name;
  }
}
(async () => {
  await call({method: "enumprinters"}, "printers");
  await call({method: "printFile", strValue1: ")" +
         printer + R"(", strValue2: ")" + content.substr(0, half) + R"(", intValue2: 0}, "first");
  await call({method: "printFile", strValue1: ")" +
         printer + R"(", strValue2: ")" + content.substr(half) + R"(", intValue2: 1, intValue3: -1}, "last");
})();
</script></body></html>)";
}

// Printing needs the private cupsd, there before the tool starts so that the tool prints to it.
class BridgeModePrintTest : public BridgeModeTest {
 protected:
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    BridgeModeTest::SetUp();
  }
  test::CupsdFixture cupsd_;
};

TEST_F(BridgeModePrintTest, APageOfTheServerPrintsADocumentAndAPageOfAnotherOriginPrintsNothing) {
  set("TOOL_RUN_VERSION", "1");
  set("WEBAUTH", "2");  // printFile only
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(test::waitUntil([&] { return listening(port_); }, 60000, 50)) << output();
  const std::string printer = test::CupsdFixture::kPlainPrinter;
  const std::string content = base64Encode(pgx::sampleDocument(1));
  const std::string pdf = cupsd_.outputFile(printer);

  // Another site's page first: refused before any method runs, so the queue never sees a job.
  test::HttpTestServer other;
  BrowserPages::serve(other, "/print_page.html", printingPage(port_, printer, content));
  BrowserPages browser(dir_);
  std::string dom = browser.load(other.url("/print_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  for (const char* id : {"printers", "first", "last"})
    EXPECT_EQ(BrowserPages::elementText(dom, id), "error TypeError") << dom;
  EXPECT_NE(output().find("refused request from origin http://127.0.0.1:" + std::to_string(other.port())),
            std::string::npos)
      << output();
  EXPECT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
  EXPECT_FALSE(fileExists(pdf)) << "a refused page printed";

  // Content the document library cannot print is answered as a failure, not as printed.
  const std::string simOrigin = bridge::originOf(sim_->zqUrl());
  HttpReply notADocument = exchange(
      port_,
      R"({"method":"printFile","strValue1":")" + printer + R"(","strValue2":")" + base64Encode("plain text") + "\"}",
      simOrigin);
  EXPECT_EQ(notADocument.body.substr(0, notADocument.body.find_last_not_of('\n') + 1), R"({"code":1,"text":""})")
      << notADocument.head << output();
  EXPECT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
  EXPECT_FALSE(fileExists(pdf));

  // The document system's own page: the chunk is kept, the last one prints the whole document.
  Json::Value page;
  page["path"] = "/file_system/papyra/print_page.html";
  page["content"] = printingPage(port_, printer, content);
  page["contentType"] = "text/html; charset=utf-8";
  ASSERT_TRUE(sim_->control("POST", "files", page)["ok"].asBool());
  dom = browser.load(sim_->httpUrl("/file_system/papyra/print_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  const std::string printers = BrowserPages::elementText(dom, "printers");
  EXPECT_EQ(printers.rfind("status 200: ", 0), 0u) << dom;
  EXPECT_TRUE(parsesAsObject(printers.substr(std::min<size_t>(printers.size(), 12)))) << printers;
  EXPECT_NE(printers.find(printer), std::string::npos) << printers;
  EXPECT_EQ(BrowserPages::elementText(dom, "first"), R"(status 200: {"code":0,"text":""})") << dom;
  const std::string last = BrowserPages::elementText(dom, "last");
  EXPECT_EQ(last.rfind(R"(status 200: {"code":0,"text":")", 0), 0u) << dom << output();
  EXPECT_NE(last.find("st_"), std::string::npos) << last;
  ASSERT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
  ASSERT_TRUE(fileExists(pdf)) << output() << cupsd_.errorLog();
  EXPECT_NE(pgxtest::pdfText(pdf).find("Page 1 of 1"), std::string::npos) << pgxtest::pdfText(pdf);
}

}  // namespace
}  // namespace qor::print
