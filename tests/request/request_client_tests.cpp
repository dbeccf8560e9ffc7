// The request client against real servers on 127.0.0.1: statuses, texts, encodings, time-outs, the
// relay transport with the real Wirebox and with stand-in relays, cancelling, download and size query.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "support/http_test_server.h"
#include "support/log_collector.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor {
namespace {

using test::HttpTestServer;
using test::RawTcpServer;
using test::Reply;
using namespace std::chrono_literals;

constexpr const char* kRequest = "<REQUEST><UID>A123</UID></REQUEST>";
// Put into the response before sends that must fail, so any write by the client shows up as a
// mismatch.
constexpr const char* kUntouched = "earlier text";
// Holds multi-byte characters, one of them four bytes long, so split reads or wrong decoding
// change the compared text.
const std::string kChineseAnswer = "<RESPONSE return='true'><MSG>列印完成，共 3 份文件 😀</MSG></RESPONSE>";

using CollectingSink = qor::test::LogCollector;

// Generous limits for exchanges that should succeed, so a busy machine cannot fail them.
RequestClient::Settings fastSettings(int sslForTest = 0) {
  RequestClient::Settings s;
  // The relay program is looked up in this folder, so tests that keep it reach the real relay, as
  // RelayCarriesTheExchangeThroughWirebox does.
  s.installFolder = test::programFolder();
  // In these tests 0 pairs with the normal transport's expectations and 1 with the tolerant
  // transport's.
  s.sslForTest = sslForTest;
  s.receiveTimeoutMs = 20000;
  s.normalIdleTimeoutMs = 20000;
  s.downloadIdleTimeoutMs = 20000;
  s.connectTimeoutMs = 20000;
  return s;
}

// Short limits where the server stalls on purpose: the test costs a fraction of a second.
RequestClient::Settings stallSettings(int sslForTest = 0) {
  RequestClient::Settings s = fastSettings(sslForTest);
  // The chained assignment sets all three receive and idle limits to 700 ms, while
  // connectTimeoutMs keeps the 20 s from fastSettings.
  s.receiveTimeoutMs = s.normalIdleTimeoutMs = s.downloadIdleTimeoutMs = 700;
  return s;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  // Turns the chrono limit into a millisecond count for waitUntil and hands back its result, so
  // callers wrap it in ASSERT_TRUE or EXPECT_TRUE.
  return qor::test::waitUntil(condition, static_cast<uint64_t>(limit.count()), 2);
}

// Relay exchange files go to TMPDIR; each test gets its own, so leftovers are seen.
class RequestClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether TMPDIR existed is kept apart from its value, because TearDown must unset a variable
    // that was absent rather than leave it set to an empty string.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    ::setenv("TMPDIR", (tmp_.path() + "/").c_str(), 1);
  }
  void TearDown() override {
    // Runs even after a failed assertion, so a ManualClock from one test never reaches the next.
    setClock(nullptr);
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Exchange files (and relay leftovers) in the temporary folder.
  std::vector<std::string> tmpFiles() const {
    // Only names beginning with "~z~" count, the prefix the exchange files carry according to
    // RelayKilledAtTheLimitAfterACompleteAnswerStillYieldsIt, so download targets and other test
    // files are ignored.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
      if (e.path().filename().string().starts_with("~z~")) names.push_back(e.path().filename());
    return names;
  }

  // A new folder for each test; SetUp gives its path with a trailing slash to TMPDIR, which is the
  // form folderOf returns for the exchange path.
  test::TempDir tmp_;
  // Receives the lines the clients log; only ConnectionCountCoversRunningExchangesAndIsLogged
  // reads them.
  CollectingSink log_;

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

// Stand-in relays: shell scripts named like the relay, in their own install folder. Each leaves a copy
// of the exchange file it was given ("seen") and its arguments, then does what the case needs.
class StandInRelay {
 public:
  // The script writes its pid, then the copy of the exchange file, then "args", then runs the
  // action, so an existing "args" means "pid" and "seen" are already there. chmod 0755 makes it
  // executable.
  explicit StandInRelay(const std::string& action) {
    // The script gets the relay's program name, so a client whose installFolder is folder() starts
    // it in place of the relay.
    const std::string script = dir_.file(std::string(request_text::kRelayProgram));
    writeWholeFile(script, "#!/bin/sh\necho $$ > \"" + dir_.file("pid") + "\"\ncp \"$2\" \"" + dir_.file("seen") +
                               "\"\necho \"$1|$2\" > \"" + dir_.file("args") + "\"\n" + action + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string folder() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Tests poll this for marker files such as "args" or "written" to learn how far the script has
  // got.
  bool has(const std::string& name) const { return fileExists(dir_.file(name)); }

 private:
  test::TempDir dir_;
};

// ---- normal and tolerant transports ----

TEST_F(RequestClientTest, NormalTransportPostsTheXmlAndReadsTheAnswer) {
  HttpTestServer server;
  server.on("/Print.aspx", [](const test::ReceivedRequest&) { return Reply::xml(kChineseAnswer); });
  struct Case {
    std::string contentType;
  };
  // Each content type gets a fresh client; requests().back() is the exchange just made, so the
  // header check follows the setting.
  for (const Case& c : {Case{"text/xml"}, Case{"application/xml"}}) {
    auto settings = fastSettings();
    settings.contentType = c.contentType;
    RequestClient client(log_, settings);
    std::string response;
    EXPECT_EQ(client.send(server.url("/Print.aspx"), kRequest, response), 0);
    EXPECT_EQ(response, kChineseAnswer);
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.header("content-type"), c.contentType);
    EXPECT_EQ(got.body, kRequest);
  }
  // The free function counts across all clients, so it must be back to 0 once both exchanges have
  // ended.
  EXPECT_EQ(connectionCount(), 0) << "every exchange must lower the count it raised";
}

TEST_F(RequestClientTest, GetSendsNoBodyAndNeedsNoXml) {
  HttpTestServer server;
  server.on("/version.xml", [](const test::ReceivedRequest&) { return Reply::xml("<VERSION/>"); });
  for (int ssl : {0, 1}) {
    RequestClient client(log_, fastSettings(ssl));
    std::string response;
    // For a GET the XML check is skipped, so text that is not XML passes, and the server receives
    // no body on either transport.
    EXPECT_EQ(client.send(server.url("/version.xml"), "not xml at all", response, false), 0) << "ssl " << ssl;
    EXPECT_EQ(response, "<VERSION/>");
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().body, "");
  }
}

TEST_F(RequestClientTest, TolerantTransportSendsItsOwnHeaders) {
  HttpTestServer server;
  server.on("/a.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<RESPONSE/>"); });
  RequestClient client(log_, fastSettings(1));
  std::string response;
  ASSERT_EQ(client.send(server.url("/a.aspx"), kRequest, response), 0);
  const auto got = server.requests().back();
  // The tolerant transport's fixed headers are compared literally.
  EXPECT_EQ(got.header("user-agent"), "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)");
  EXPECT_EQ(got.header("accept"), "text/xml");
  EXPECT_EQ(got.header("content-type"), "") << "no form type may be made up for the XML body";
  EXPECT_EQ(got.body, kRequest);
}

TEST_F(RequestClientTest, HttpStatusOtherThan200IsTheResultAndLeavesTheTextUntouched) {
  HttpTestServer server;
  // Any status but 200, including the success codes 201, 202 and 204, becomes the result and
  // leaves the text alone.
  for (int status : {404, 500, 201, 202, 204, 401}) {
    // The handler for /s is registered again each round; the test relies on this replacing the
    // earlier one so each round answers with its own status.
    server.on("/s", [status](const test::ReceivedRequest&) { return Reply::xml("<RESPONSE>page</RESPONSE>", status); });
    for (int ssl : {0, 1}) {
      RequestClient client(log_, fastSettings(ssl));
      std::string response = kUntouched;
      EXPECT_EQ(client.send(server.url("/s"), kRequest, response), status) << "ssl " << ssl;
      EXPECT_EQ(response, kUntouched) << "status " << status << " ssl " << ssl;
    }
  }
}

TEST_F(RequestClientTest, PostOfTextThatIsNotXmlFailsUnexpectedAndSendsNothing) {
  HttpTestServer server;
  RequestClient client(log_, fastSettings());
  // Empty, plain text, an unclosed root, two roots, text before the root and mismatched tags are
  // all refused.
  for (const char* body : {"", "plain text", "<REQUEST>", "<A/><B/>", "text<A/>", "<A></B>"}) {
    std::string response = kUntouched;
    EXPECT_EQ(client.send(server.url("/x"), body, response), request_status::kUnexpected) << body;
    EXPECT_EQ(response, kUntouched);
  }
  // The check happens before connecting, so not one of the six refused bodies reaches the server.
  EXPECT_EQ(server.requestCount(), 0u);
  // After a refused body, lastError holds this fixed message.
  EXPECT_EQ(client.lastError(), "Error processing the send request/response");
}

TEST_F(RequestClientTest, AnswerIsDecodedWholeWhateverTheReadBoundaries) {
  HttpTestServer server;
  server.on("/pieces", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml(kChineseAnswer);
    r.kind = Reply::Kind::Pieces;  // one byte per write: every multi-byte character is split
    r.pieceBytes = 1;
    r.pieceDelayMs = 1;
    return r;
  });
  // 0xFF can never appear in UTF-8, so this answer is not valid UTF-8 whatever surrounds it.
  server.on("/bad", [](const test::ReceivedRequest&) { return Reply::xml("<R>\xFF</R>"); });
  // A leading UTF-8 byte order mark is dropped from the decoded text.
  server.on("/bom", [](const test::ReceivedRequest&) { return Reply::xml("\xEF\xBB\xBF<R/>"); });
  for (int ssl : {0, 1}) {
    RequestClient client(log_, fastSettings(ssl));
    // The same string is reused across the three sends; each 200 answer replaces it whole.
    std::string response;
    EXPECT_EQ(client.send(server.url("/pieces"), kRequest, response), 0);
    EXPECT_EQ(response, kChineseAnswer) << "ssl " << ssl;
    EXPECT_EQ(client.send(server.url("/bad"), kRequest, response), 0);
    EXPECT_EQ(response, "<R>\xEF\xBF\xBD</R>") << "bytes that are not UTF-8 become U+FFFD";
    EXPECT_EQ(client.send(server.url("/bom"), kRequest, response), 0);
    EXPECT_EQ(response, "<R/>");
  }
}

TEST_F(RequestClientTest, EmptyAnswerWith200IsAnEmptyText) {
  HttpTestServer server;
  server.on("/empty", [](const test::ReceivedRequest&) { return Reply::xml(""); });
  for (int ssl : {0, 1}) {
    RequestClient client(log_, fastSettings(ssl));
    std::string response = kUntouched;
    // Unlike the failing cases, a 200 with an empty body does overwrite kUntouched, with the empty
    // string.
    EXPECT_EQ(client.send(server.url("/empty"), kRequest, response), 0);
    EXPECT_EQ(response, "");
  }
}

// Servers that fail the exchange in transport: a fixed negative status on the normal transport, 403
// on the tolerant one; the text stays as it was and nothing hangs beyond the configured limit.
TEST_F(RequestClientTest, TransportFailuresGiveFixedStatusesAndKeepTheText) {
  HttpTestServer server;
  server.on("/cut", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml(kChineseAnswer);
    r.kind = Reply::Kind::CutOff;
    // The server breaks the connection after cutAfter bytes, so the answer never completes.
    r.cutAfter = 20;
    return r;
  });
  server.on("/endless", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml("<RESPONSE>");
    // The reply starts and then never finishes; only the 700 ms idle limit from stallSettings ends
    // it.
    r.kind = Reply::Kind::NeverEnding;
    return r;
  });
  server.on("/slow", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml("<RESPONSE/>");
    // A 30 s delay, far past the 700 ms limit, so the exchange times out before any answer.
    r.delayMs = 30000;
    return r;
  });
  RawTcpServer reset(RawTcpServer::Behaviour::Reset);
  RawTcpServer stall(RawTcpServer::Behaviour::Stall);
  RawTcpServer hangUp(RawTcpServer::Behaviour::HangUp);
  // A status line whose code is not a number.
  RawTcpServer garbage(RawTcpServer::Behaviour::Bytes, "HTTP/1.1 abc\r\n\r\n");
  struct Case {
    std::string name, url;
    int normalStatus;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(test::refusedPort()) + "/x", request_status::kCannotConnect},
      {"reset", reset.url("/x"), request_status::kConnectionReset},
      {"stalled", stall.url("/x"), request_status::kTimeout},
      {"hung up", hangUp.url("/x"), request_status::kConnectionAborted},
      {"garbage", garbage.url("/x"), request_status::kBadServerResponse},
      {"cut off", server.url("/cut"), request_status::kConnectionAborted},
      {"never ending", server.url("/endless"), request_status::kTimeout},
      {"slow", server.url("/slow"), request_status::kTimeout},
      {"unknown scheme", "ftp://127.0.0.1/x", request_status::kUnknownScheme},
      {"unresolvable", "http://no-such-host.invalid/x", request_status::kNameNotResolved},
  };
  for (const Case& c : cases) {
    for (int ssl : {0, 1}) {
      // stallSettings keeps the stalled, never-ending and slow cases to about 700 ms each instead
      // of 20 s.
      RequestClient client(log_, stallSettings(ssl));
      std::string response = kUntouched;
      const int status = client.send(c.url, kRequest, response);
      // The tolerant transport turns every one of these failures into kNoHttpAnswer; the normal
      // one keeps them apart.
      EXPECT_EQ(status, ssl ? request_status::kNoHttpAnswer : c.normalStatus) << c.name << " ssl " << ssl;
      EXPECT_EQ(response, kUntouched) << c.name << " ssl " << ssl;
      EXPECT_FALSE(client.lastError().empty()) << c.name;
    }
  }
  // Failed exchanges must release the connection count too.
  EXPECT_EQ(connectionCount(), 0);
}

TEST_F(RequestClientTest, TolerantTransportReachesSelfSignedHttpsWhereTheNormalOneRefuses) {
  HttpTestServer server(HttpTestServer::Scheme::Https);
  server.on("/resend.aspx", [](const test::ReceivedRequest&) { return Reply::xml(kChineseAnswer); });
  std::string response = kUntouched;
  RequestClient normal(log_, fastSettings(0));
  // The normal transport rejects the self-signed certificate with kInvalidCa before any answer is
  // read.
  EXPECT_EQ(normal.send(server.url("/resend.aspx"), kRequest, response), request_status::kInvalidCa);
  EXPECT_EQ(response, kUntouched);

  RequestClient tolerant(log_, fastSettings(1));
  // The same response variable, still kUntouched, is now filled by the tolerant transport.
  EXPECT_EQ(tolerant.send(server.url("/resend.aspx"), kRequest, response), 0);
  EXPECT_EQ(response, kChineseAnswer);
  EXPECT_EQ(server.requests().back().body, kRequest);
}

TEST_F(RequestClientTest, TolerantTransportRefusesUrlsThatAreNotHttp) {
  RequestClient client(log_, fastSettings(1));
  std::string response = kUntouched;
  // An address without a scheme is refused with 403 on the tolerant transport.
  EXPECT_EQ(client.send("127.0.0.1/WaitPrint.aspx", kRequest, response), 403);
  EXPECT_EQ(response, kUntouched);
}

TEST_F(RequestClientTest, ConnectionCountCoversRunningExchangesAndIsLogged) {
  HttpTestServer server;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The shared_future is copied into the handler, which blocks on the server's thread until
  // release is set, keeping the exchange open while the count is checked.
  server.on("/hold", [released](const test::ReceivedRequest&) {
    released.wait();
    return Reply::xml("<R/>");
  });
  RequestClient client(log_, fastSettings());
  auto running = std::async(std::launch::async, [&] {
    std::string response;
    return client.send(server.url("/hold"), kRequest, response);
  });
  // Waiting until the server holds the request makes sure the client has already raised the count.
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(connectionCount(), 1);
  // With one exchange running the count is 1, so passing 2 logs 3, the figure in the line checked
  // below.
  client.logConnectionCount(2);
  release.set_value();
  EXPECT_EQ(running.get(), 0);
  EXPECT_EQ(connectionCount(), 0);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0], "目前連線數 3 ");
  // exchangeLogText puts the labels aspx, request and returnVal before the three parts and joins
  // them with CRLF.
  EXPECT_EQ(exchangeLogText("u", "q", "a"), "aspx:u\r\nrequest:q\r\nreturnVal:a");
}

TEST_F(RequestClientTest, CancelStopsARunningExchangeAtOnce) {
  HttpTestServer server;
  server.on("/held", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml("<R/>");
    r.delayMs = 60000;
    return r;
  });
  for (int ssl : {0, 1}) {
    auto settings = fastSettings(ssl);
    settings.normalIdleTimeoutMs = settings.receiveTimeoutMs = 120000;  // only the cancel can end it
    RequestClient client(log_, settings);
    // requestCount keeps growing across the two rounds, so the wait compares with the count taken
    // before this round.
    const size_t before = server.requestCount();
    auto running = std::async(std::launch::async, [&] {
      std::string response = kUntouched;
      int status = client.send(server.url("/held"), kRequest, response);
      return std::make_pair(status, response);
    });
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == before + 1; }));
    // Called from the test thread while send is blocked on the client's other thread.
    client.cancel();
    const auto [status, response] = running.get();
    // The normal transport reports kAborted; the tolerant one reports kNoHttpAnswer.
    EXPECT_EQ(status, ssl ? request_status::kNoHttpAnswer : request_status::kAborted);
    EXPECT_EQ(response, kUntouched);
    // A later exchange is not affected by the earlier cancel.
    server.on("/quick", [](const test::ReceivedRequest&) { return Reply::xml("<OK/>"); });
    std::string again;
    // Returning 0 here shows the cancel did not stay in force for the next exchange.
    EXPECT_EQ(client.send(server.url("/quick"), kRequest, again), 0);
    server.on("/held", [](const test::ReceivedRequest&) {
      Reply r = Reply::xml("<R/>");
      r.delayMs = 60000;
      return r;
    });
  }
}

TEST_F(RequestClientTest, ClosingEndsRunningAndLaterExchangesUntilLifted) {
  HttpTestServer server;
  server.on("/held", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml("<R/>");
    r.delayMs = 60000;
    return r;
  });
  server.on("/quick", [](const test::ReceivedRequest&) { return Reply::xml("<OK/>"); });
  StandInRelay relay("exec sleep 600");
  auto settings = fastSettings();
  // The idle limit is raised to 120 s so only setClosing can end the held exchange.
  settings.normalIdleTimeoutMs = 120000;
  settings.installFolder = relay.folder();
  RequestClient client(log_, settings);
  auto running = std::async(std::launch::async, [&] {
    std::string response;
    return client.send(server.url("/held"), kRequest, response);
  });
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  // Set while an exchange is running; it ends that one with kAborted.
  client.setClosing(true);
  EXPECT_EQ(running.get(), request_status::kAborted);

  std::string response = kUntouched;
  // While closing, a new send fails at once with kAborted and leaves the text alone.
  EXPECT_EQ(client.send(server.url("/quick"), kRequest, response), request_status::kAborted);
  EXPECT_EQ(response, kUntouched);
  // A relay send while closing returns 1 with the relay time-out text, without starting the relay.
  EXPECT_EQ(client.send(server.url("/quick"), kRequest, response, true, true), 1);
  EXPECT_EQ(response, request_text::kRelayTimeOut);
  EXPECT_FALSE(relay.has("args")) << "no relay may start while closing";
  // download also fails with 1 while closing.
  EXPECT_EQ(client.download(server.url("/quick"), tmp_.file("f")), 1);
  EXPECT_EQ(server.requestCount(), 1u) << "nothing may reach the server while closing";

  // Lifting the flag lets exchanges through again.
  client.setClosing(false);
  EXPECT_EQ(client.send(server.url("/quick"), kRequest, response), 0);
  EXPECT_TRUE(tmpFiles().empty());
}

// ---- relay transport ----

TEST(RelayWaitLimit, LongPollIdleValueStretchesTheLimit) {
  struct Case {
    const char* url;
    const char* request;
    const char* page;
    long polls;
  };
  // The cases fit a rule: when the URL's last path segment matches page regardless of case and the
  // request has a numeric idle value, polls are idle × 30 with a floor of 12000, otherwise 12000.
  // For example idle='401' gives 401 × 30 = 12030, while idle='400' gives 12000 exactly. A query
  // string is ignored, and a huge idle value is capped at 0x7FFFFFFF.
  const Case cases[] = {
      {"http://h/papyra/signal/WaitPrint.aspx?rand=1", "<REQUEST idle='600'><UID>A</UID></REQUEST>", "waitprint.aspx",
       18000},
      {"http://h/papyra/signal/WaitPrint.aspx?rand=1", "<REQUEST idle='5'/>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST idle='400'/>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST idle='401'/>", "waitprint.aspx", 12030},
      {"http://h/papyra/signal/WAITPRINT.ASPX", "<REQUEST idle='600'/>", "waitprint.aspx", 18000},
      {"http://h/papyra/Print.aspx", "<REQUEST idle='600'/>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST><UID>A</UID></REQUEST>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST idle='abc'/>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST idle=", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitSign.aspx", "<REQUEST idle='1000'/>", "waitsign.aspx", 30000},
      {"http://h/papyra/signal/WaitSign.aspx", "<REQUEST idle='1000'/>", "waitprint.aspx", 12000},
      {"http://h/papyra/signal/WaitPrint.aspx", "<REQUEST idle='99999999999999'/>", "waitprint.aspx", 0x7FFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relayWaitLimitPolls(c.url, c.request, c.page), c.polls) << c.url << " " << c.request;
}

TEST_F(RequestClientTest, RelayCarriesTheExchangeThroughWirebox) {
  HttpTestServer server;
  server.on("/papyra/signal/WaitPrint.aspx", [](const test::ReceivedRequest&) { return Reply::xml(kChineseAnswer); });
  server.on("/papyra/Fail.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<ERR/>", 500); });
  RequestClient client(log_, fastSettings());
  const std::string request = "<REQUEST idle='600'><NAME>王小明</NAME></REQUEST>";
  std::string response;
  // Through the relay the request arrives with its multi-byte characters intact and with
  // content-type text/xml.
  EXPECT_EQ(client.send(server.url("/papyra/signal/WaitPrint.aspx"), request, response, true, true), 0);
  EXPECT_EQ(response, kChineseAnswer);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, request);
  EXPECT_EQ(server.requests()[0].header("content-type"), "text/xml");

  // The relay's own failure answer comes back as its answer.
  EXPECT_EQ(client.send(server.url("/papyra/Fail.aspx"), request, response, true, true), 0);
  EXPECT_EQ(response, "<RESPONSE hresult='8a0001f4' result='Error processing the send request/response'/>");
  // A damaged byte in the request reaches the server as U+FFFD instead of failing the relay's reading.
  EXPECT_EQ(client.send(server.url("/papyra/signal/WaitPrint.aspx"), "<REQUEST>\xFF</REQUEST>", response, true, true),
            0);
  EXPECT_EQ(server.requests().back().body, "<REQUEST>\xEF\xBF\xBD</REQUEST>");
  EXPECT_TRUE(tmpFiles().empty()) << "the exchange file must be deleted";
}

// What the normal transport refuses before sending, the relay refuses with its "not well-formed" code,
// and what one sends the other sends too.
TEST_F(RequestClientTest, NormalTransportAndRelayRefuseTheSameRequests) {
  HttpTestServer server;
  server.on("/papyra/Print.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<RESPONSE/>"); });
  RequestClient client(log_, fastSettings());
  const std::string url = server.url("/papyra/Print.aspx");
  // The fixed answer the relay gives for a request that is not well-formed.
  const std::string notWellFormed =
      "<RESPONSE hresult='87000000' result='Error processing the send request/response'/>";
  struct Case {
    std::string text;
    bool wellFormed;
  };
  // Refused are repeated attributes, undeclared entities, control characters and character
  // references outside the XML character range, U+FFFE, misnested or multiple roots, trailing
  // text, "--" inside a comment, a raw '<' in an attribute, "]]>" in text, unquoted attributes and
  // a second XML declaration. Accepted are a declaration with comments, CDATA, a processing
  // instruction and predefined or numeric references, an entity from an internal DTD, prefixed
  // names where a:ID and ID differ, and a leading BOM.
  const Case cases[] = {
      {"<REQUEST UID='A1' UID='A2'/>", false},
      {"<REQUEST><A x='1' y='2' x='3'/></REQUEST>", false},
      {"<REQUEST>&nbsp;</REQUEST>", false},
      {"<REQUEST NAME='&copy;'/>", false},
      {"<REQUEST>a\x01"
       "b</REQUEST>",
       false},
      {"<REQUEST NAME='a\x1F"
       "b'/>",
       false},
      {"<REQUEST><!-- \x07 --></REQUEST>", false},
      {"<REQUEST>&#1;</REQUEST>", false},
      {"<REQUEST>&#xFFFE;</REQUEST>", false},
      {"<REQUEST>\xEF\xBF\xBE</REQUEST>", false},
      {"<REQUEST><A></REQUEST></A>", false},
      {"<REQUEST/><REQUEST/>", false},
      {"<REQUEST/>tail", false},
      {"<REQUEST><!-- a -- b --></REQUEST>", false},
      {"<REQUEST A='<'/>", false},
      {"<REQUEST>]]></REQUEST>", false},
      {"<REQUEST x=1/>", false},
      {"<?xml version='1.0'?><?xml version='1.0'?><REQUEST/>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- 列印 --><REQUEST UID='王' ID=\"&lt;&amp;&#x4E2D;&#20013;\">"
       "<![CDATA[<x> & ]]><?pi data?>\t&apos;&quot;&gt;</REQUEST>\n",
       true},
      {"<!DOCTYPE REQUEST [<!ENTITY co 'Qor'>]><REQUEST>&co;</REQUEST>", true},
      {"<a:REQUEST xmlns:a='urn:x' a:ID='1' ID='2'><a:B/></a:REQUEST>", true},
      {"\xEF\xBB\xBF<REQUEST/>", true},
  };
  for (const Case& c : cases) {
    std::string direct = kUntouched;
    const int status = client.send(url, c.text, direct);
    std::string relayed;
    // The relay send returns 0 either way; only its text tells the two outcomes apart.
    EXPECT_EQ(client.send(url, c.text, relayed, true, true), 0) << c.text;
    if (c.wellFormed) {
      EXPECT_EQ(status, 0) << c.text;
      EXPECT_EQ(relayed, "<RESPONSE/>") << c.text;
    } else {
      EXPECT_EQ(status, request_status::kUnexpected) << c.text;
      EXPECT_EQ(relayed, notWellFormed) << c.text;
    }
  }
  size_t wellFormed = 0;
  for (const Case& c : cases) wellFormed += c.wellFormed ? 1 : 0;
  // Each of the 4 well-formed cases reaches the server twice, directly and through the relay, so 8
  // requests are expected.
  EXPECT_EQ(server.requestCount(), 2 * wellFormed) << "only well-formed requests reach the server";
}

TEST_F(RequestClientTest, RelayExchangesRunningTogetherKeepTheirOwnFiles) {
  HttpTestServer server;
  server.on("/papyra/signal/WaitSign.aspx",
            [](const test::ReceivedRequest& r) { return Reply::xml("<RESPONSE>" + r.body + "</RESPONSE>"); });
  RequestClient client(log_, fastSettings());
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t) {
    // Each request carries n = t × 100 + i, so thread 2's fourth request has n='203', and the
    // server echoes it back; an exchange that read another one's file would see a different n.
    workers.push_back(std::async(std::launch::async, [&, t] {
      int mismatches = 0;
      for (int i = 0; i < 5; ++i) {
        const std::string request = "<REQUEST n='" + std::to_string(t * 100 + i) + "'/>";
        std::string response;
        if (client.send(server.url("/papyra/signal/WaitSign.aspx"), request, response, true, true) != 0 ||
            response != "<RESPONSE>" + request + "</RESPONSE>")
          ++mismatches;
      }
      return mismatches;
    }));
  }
  // 4 threads of 5 exchanges: 20 relay exchanges share one client at once.
  for (auto& w : workers) EXPECT_EQ(w.get(), 0) << "an exchange got another one's answer or none";
  EXPECT_TRUE(tmpFiles().empty());
}

// Runs the exchange on its own thread while the test moves the manual clock past the limit.
std::pair<int, std::string> sendThroughRelayUntilLimit(RequestClient& client, ManualClock& clock,
                                                       const std::function<bool()>& readyForLimit) {
  std::string response = kUntouched;
  auto running = std::async(std::launch::async, [&] {
    return client.send("http://127.0.0.1:9/papyra/signal/WaitPrint.aspx", kRequest, response, true, true);
  });
  EXPECT_TRUE(waitFor(readyForLimit)) << "the stand-in relay never got going";
  // Checked before the clock moves: if the exchange had already ended, it would be timing itself
  // by real time rather than by the manual clock.
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout) << "the exchange may not end before its limit";
  // Jumps the whole default limit at once; the loop after it adds 10 ms steps until the client
  // notices, since it reads the clock only between its own waits.
  clock.advanceMs(static_cast<uint64_t>(kRelayDefaultPolls) * kRelayPollMs);
  while (running.wait_for(1ms) != std::future_status::ready) clock.advanceMs(10);
  return {running.get(), response};
}

TEST_F(RequestClientTest, RelayKilledAtTheLimitAfterACompleteAnswerStillYieldsIt) {
  const std::string answer = "<RESPONSE return=\"true\"><TASK>Y</TASK></RESPONSE>";
  StandInRelay relay("printf '\\357\\273\\277" + answer +
                     "\\0' > \"$2\"\ntouch \"$(dirname \"$0\")/written\"\nexec sleep 600");
  auto settings = fastSettings();
  settings.installFolder = relay.folder();
  RequestClient client(log_, settings);
  ManualClock clock;
  setClock(&clock);
  const auto [status, response] = sendThroughRelayUntilLimit(client, clock, [&] { return relay.has("written"); });
  // Status 1 as for any relay killed at the limit, yet the complete answer is still handed back,
  // without its BOM and NUL.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(response, answer);
  EXPECT_TRUE(tmpFiles().empty());
  std::string args, pidText;
  readWholeFile(relay.file("args"), args);
  ASSERT_TRUE(readWholeFile(relay.file("pid"), pidText));
  EXPECT_TRUE(processHasEnded(std::atol(pidText.c_str()))) << "the relay must be killed at the limit";
  std::string seen;
  ASSERT_TRUE(readWholeFile(relay.file("seen"), seen));
  // The request goes to the relay as a BOM, the XML and one NUL byte.
  EXPECT_EQ(seen, std::string("\xEF\xBB\xBF") + kRequest + std::string(1, '\0'));
  // "args" holds "$1|$2" plus echo's newline; taking what follows '|' and dropping the last
  // character gives the path, so "u|/t/~z~a.xml\n" yields "/t/~z~a.xml".
  const std::string path = args.substr(args.find('|') + 1, args.size() - args.find('|') - 2);
  EXPECT_EQ(fileNameOf(path).substr(0, 3), "~z~");
  EXPECT_EQ(path.substr(path.size() - 4), ".xml");
  EXPECT_EQ(folderOf(path), tmp_.path() + "/");
}

TEST_F(RequestClientTest, RelayThatLeavesNoAnswerGivesTheFailureTexts) {
  struct Case {
    std::string name, action, expected;
    bool reachesLimit;
  };
  // Cases that sleep need the manual clock to reach the limit; the others end on their own and
  // give the load-failure text. A half-written answer at the limit counts as a time-out, not as a
  // partial answer.
  const Case cases[] = {
      {"hangs", "touch \"$(dirname \"$0\")/written\"\nexec sleep 600", std::string(request_text::kRelayTimeOut), true},
      {"half answer at the limit",
       "printf '\\357\\273\\277<RESP' > \"$2\"\ntouch \"$(dirname \"$0\")/written\"\nexec sleep 600",
       std::string(request_text::kRelayTimeOut), true},
      {"deletes the file", "rm -f \"$2\"", std::string(request_text::kRelayLoadFail), false},
      {"ends without answering", "exit 0", std::string(request_text::kRelayLoadFail), false},
      {"crashes", "kill -9 $$", std::string(request_text::kRelayLoadFail), false},
  };
  for (const Case& c : cases) {
    StandInRelay relay(c.action);
    auto settings = fastSettings();
    settings.installFolder = relay.folder();
    RequestClient client(log_, settings);
    if (c.reachesLimit) {
      ManualClock clock;
      setClock(&clock);
      const auto [status, response] = sendThroughRelayUntilLimit(client, clock, [&] { return relay.has("written"); });
      // Cleared before the next case so cases that do not reach the limit run on the default
      // clock.
      setClock(nullptr);
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(response, c.expected) << c.name;
    } else {
      std::string response = kUntouched;
      EXPECT_EQ(client.send("http://127.0.0.1:9/Print.aspx", kRequest, response, true, true), 1) << c.name;
      EXPECT_EQ(response, c.expected) << c.name;
    }
    EXPECT_TRUE(tmpFiles().empty()) << c.name;
  }
}

TEST_F(RequestClientTest, MissingRelayProgramFailsWithStatus1) {
  test::TempDir empty;
  auto settings = fastSettings();
  // An empty folder holds no relay program to start.
  settings.installFolder = empty.path();
  RequestClient client(log_, settings);
  std::string response = kUntouched;
  EXPECT_EQ(client.send("http://127.0.0.1:9/Print.aspx", kRequest, response, true, true), 1);
  EXPECT_EQ(response, request_text::kRelayLoadFail);
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(RequestClientTest, CancelKillsTheRelay) {
  StandInRelay relay("exec sleep 600");
  auto settings = fastSettings();
  settings.installFolder = relay.folder();
  RequestClient client(log_, settings);
  auto running = std::async(std::launch::async, [&] {
    std::string response;
    int status = client.send("http://127.0.0.1:9/Print.aspx", kRequest, response, true, true);
    return std::make_pair(status, response);
  });
  std::string pidText;
  // "args" is written after "pid", so once it exists the pid file can be read.
  ASSERT_TRUE(waitFor([&] { return relay.has("args"); }));
  ASSERT_TRUE(readWholeFile(relay.file("pid"), pidText));
  client.cancel();
  const auto [status, response] = running.get();
  // Cancelling a relay exchange gives the same status and text as reaching the limit.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(response, request_text::kRelayTimeOut);
  EXPECT_TRUE(processHasEnded(std::atol(pidText.c_str()))) << "the relay must not outlive the exchange";
  EXPECT_TRUE(tmpFiles().empty());
}

// ---- download and size query ----

TEST_F(RequestClientTest, DownloadReplacesTheFileOnlyWithACompleteBody) {
  HttpTestServer server;
  const std::string payload(100000, 'x');
  server.on("/GetFile.aspx", [&](const test::ReceivedRequest& r) {
    // The status comes from the query after '=': "s=204" gives 204.
    const int status = std::atoi(r.query.c_str() + r.query.find('=') + 1);
    Reply reply = Reply::xml(status == 204 ? "" : payload, status);
    reply.contentType = "application/octet-stream";
    return reply;
  });
  server.on("/cut", [&](const test::ReceivedRequest&) {
    Reply r = Reply::xml(payload);
    r.kind = Reply::Kind::CutOff;
    r.cutAfter = 5000;
    return r;
  });
  server.on("/stall", [&](const test::ReceivedRequest&) {
    Reply r = Reply::xml(payload.substr(0, 10));
    r.kind = Reply::Kind::NeverEnding;
    return r;
  });
  struct Case {
    std::string path;
    int result;
    std::string content;  // what the file holds afterwards
  };
  // Every 2xx status replaces the file, 204 with an empty one; any other status, a cut body or a
  // stall keeps "old".
  const Case cases[] = {
      {"/GetFile.aspx?s=200", 0, payload},
      {"/GetFile.aspx?s=201", 0, payload},
      {"/GetFile.aspx?s=202", 0, payload},
      {"/GetFile.aspx?s=204", 0, ""},
      {"/GetFile.aspx?s=404", 1, "old"},
      {"/GetFile.aspx?s=500", 1, "old"},
      {"/cut", 1, "old"},
      {"/stall", 1, "old"},
  };
  // stallSettings lets the /stall case end after 700 ms.
  RequestClient client(log_, stallSettings());
  for (const Case& c : cases) {
    const std::string target = tmp_.file("doc.ddd");
    writeWholeFile(target, "old");
    EXPECT_EQ(client.download(server.url(c.path), target), c.result) << c.path;
    std::string content;
    ASSERT_TRUE(readWholeFile(target, content));
    EXPECT_EQ(content, c.content) << c.path;
    // Only the target may be in the folder, so the download must leave no temporary or partial
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.path()), {}), 1)
        << "no partial file may stay behind: " << c.path;
  }
  // Downloads send this user-agent, unlike the tolerant transport's.
  EXPECT_EQ(server.requests().back().header("user-agent"), "HttpSendRequestEx");

  // A body beyond the size limit fails and leaves neither the old file changed nor a partial one.
  auto limited = stallSettings();
  // Half the 100000-byte payload, so the full download is over the limit.
  limited.maxDownloadBytes = 50000;
  RequestClient small(log_, limited);
  const std::string target = tmp_.file("doc.ddd");
  writeWholeFile(target, "old");
  EXPECT_EQ(small.download(server.url("/GetFile.aspx?s=200"), target), 1);
  std::string kept;
  ASSERT_TRUE(readWholeFile(target, kept));
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.path()), {}), 1);

  const std::string refused = "http://127.0.0.1:" + std::to_string(test::refusedPort()) + "/f";
  // When the target never existed, a failed download must not create it.
  EXPECT_EQ(client.download(refused, tmp_.file("new.bin")), 1);
  EXPECT_FALSE(fileExists(tmp_.file("new.bin")));
}

TEST_F(RequestClientTest, SizeQueryReadsContentLength) {
  HttpTestServer server;
  // A 12345-byte body, so the HEAD answer's Content-Length is 12345.
  server.on("/QorPrint", [](const test::ReceivedRequest&) { return Reply::xml(std::string(12345, 'b')); });
  RawTcpServer noLength(RawTcpServer::Behaviour::Bytes, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  RequestClient client(log_, fastSettings());
  EXPECT_EQ(client.querySize("127.0.0.1", server.port(), "/QorPrint"), 12345);
  EXPECT_EQ(server.requests().back().method, "HEAD");
  // A path with no handler yields an error page, for which querySize returns 0.
  EXPECT_EQ(client.querySize("127.0.0.1", server.port(), "missing"), 0) << "an error page has no size";
  // A 200 without Content-Length gives 1, not 0.
  EXPECT_EQ(client.querySize("127.0.0.1", noLength.port(), "/QorPrint"), 1);
  // A refused connection gives 0.
  EXPECT_EQ(client.querySize("127.0.0.1", test::refusedPort(), "/QorPrint"), 0);
}

}  // namespace
}  // namespace qor
