// The office server simulator seen from outside: a real process on loopback, driven through its
// pages and its control API the way the tools' tests will drive it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <pugixml.hpp>

#include "sim/office_sim.h"
#include "support/sim_fixture.h"

using qor::test::OfficeSimProcess;
using qor::test::SimReply;

namespace {

// Returns the reply's root element; the load result is ignored, so a body that is not XML gives an
// empty node whose attributes read as empty strings.
pugi::xml_node root(pugi::xml_document& doc, const SimReply& reply) {
  doc.load_string(reply.body.c_str());
  return doc.document_element();
}

// Builds a wait request for one account; extra attributes go before UID, and the token and verify
// code are empty, which the simulator accepts while token checking is off.
std::string waitBody(const std::string& uid, const std::string& extra = {}) {
  return "<?xml version='1.0' encoding='utf-8'?><ROOT " + extra + " UID='" + uid +
         "' TOKEN_STR='' VERIFY_CODE='' apVersion='1.0.3.189' OS='Major:6,Minor:1' pcName='PC1'><LIST/>\r\n\t</ROOT>";
}

// Parse errors are not reported; callers pass only literals they expect to be valid JSON.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  r->parse(text.data(), text.data() + text.size(), &v, nullptr);
  return v;
}

// Tests share one simulator process through SharedSimTest, and sim() is shorthand for it.
class SimTest : public qor::test::SharedSimTest {
 protected:
  OfficeSimProcess& sim() { return *sim_; }
  // Runs a post on its own thread so that a held request can wait while the test queues work. A
  // std::async future with launch::async blocks in its destructor until the thread ends, so each
  // held request must be answered or released before the test returns.
  std::future<SimReply> postLater(const std::string& url, const std::string& body) {
    return std::async(std::launch::async, [url, body] { return sim_->post(url, body); });
  }
};

TEST_F(SimTest, WaitPrintIsHeldUntilAJobIsQueuedAndTheJobCanThenBeFetchedPrintedAndReported) {
  // Waits are held up to 120000 ms, far longer than the test runs, so only queued work can answer
  // them.
  ASSERT_TRUE(sim().setHoldMs(120000));
  auto waiting = postLater(sim().papyraUrl() + "signal/WaitPrint.aspx?rand=2025410", waitBody("A123"));
  // A job queued before the wait arrived would let it be answered at once, so queueing waits until
  // the simulator reports the request held.
  ASSERT_TRUE(sim().waitForHeld("waitprint.aspx", 1)) << "the wait request never reached the simulator";
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "WaitPrint answered although no job was queued";

  // The job has two files, so the second FILE entry reports max 2 and GetFile with IDX=2 returns
  // the second content.
  auto job = parse(R"({"uid":"A123","docNo":"府授字1號","settings":{"NAME":"HP LaserJet","COPY":"2"},
                       "files":[{"name":"公文","ext":"pdf","content":"%PDF-1.4 one"},
                                {"name":"att","ext":"txt","content":"second file"}]})");
  auto queued = sim().queueJob(job);
  ASSERT_FALSE(queued["lid"].asString().empty());

  auto answer = waiting.get();
  pugi::xml_document doc;
  auto r = root(doc, answer);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.rfind("<?xml ", 0), 0u) << "the tools treat answers without an XML declaration as empty";
  EXPECT_STREQ(r.attribute("TASK").value(), "Y");
  EXPECT_STREQ(r.attribute("UID").value(), "A123");
  EXPECT_EQ(r.attribute("LID").value(), queued["lid"].asString());

  // Print.aspx is addressed by the LID from the queued job and answers with its SID and printer
  // settings.
  auto print = sim().post(sim().papyraUrl() + "batch/Print.aspx",
                          "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123' LID='" + queued["lid"].asString() +
                              "' TOKEN_STR='' VERIFY_CODE=''></ROOT>");
  r = root(doc, print);
  EXPECT_EQ(r.attribute("SID").value(), queued["sid"].asString());
  EXPECT_STREQ(doc.select_node("//NAME").node().text().as_string(), "HP LaserJet");
  auto second = doc.select_node("/*/FILE[@idx=\"2\"]").node();
  EXPECT_STREQ(second.attribute("name").value(), "att");
  EXPECT_STREQ(second.attribute("max").value(), "2");

  auto file = sim().get(sim().papyraUrl() + "batch/GetFile.aspx?UID=A123&SID=" + queued["sid"].asString() +
                        "&IDX=2&LID=" + queued["lid"].asString());
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "second file");

  // The report's MSG is stored as sent; with no further job queued, the answer carries no SID.
  auto printed = sim().post(
      sim().papyraUrl() + "batch/Printed.aspx",
      "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"A123\" SID=\"" + queued["sid"].asString() +
          "\" LID=\"x\" RESULT=\"OK\" MSG=\"列印DDD檔案失敗(RESULT::3)!;\" TOKEN_STR='' VERIFY_CODE=''></ROOT>");
  r = root(doc, printed);
  EXPECT_STREQ(r.attribute("returnValue").value(), "true");
  EXPECT_FALSE(r.attribute("SID")) << "no further job was queued, so the chain must end";
  auto reports = sim().ledger("reports");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["MSG"].asString(), "列印DDD檔案失敗(RESULT::3)!;");
}

// WAIT_TIME='1' from the client cuts the 120000 ms hold short, and the answer comes back without
// work as TASK N.
TEST_F(SimTest, WaitPrintAnswersWithoutTaskWhenTheAskedWaitTimePasses) {
  ASSERT_TRUE(sim().setHoldMs(120000));
  auto answer = sim().post(sim().papyraUrl() + "signal/WaitPrint.aspx", waitBody("A123", "WAIT_TIME='1'"));
  pugi::xml_document doc;
  auto r = root(doc, answer);
  EXPECT_STREQ(r.attribute("returnValue").value(), "true");
  EXPECT_STREQ(r.attribute("TASK").value(), "N");
}

// Two accounts wait at once, and stopping one must answer only its wait, with TASK E.
TEST_F(SimTest, StopPrintReleasesTheHeldWaitOfThatAccountOnly) {
  ASSERT_TRUE(sim().setHoldMs(120000));
  auto a = postLater(sim().papyraUrl() + "signal/WaitPrint.aspx", waitBody("A123"));
  auto b = postLater(sim().papyraUrl() + "signal/WaitPrint.aspx", waitBody("B456"));
  ASSERT_TRUE(sim().waitForHeld("waitprint.aspx", 2));

  auto stop = sim().post(sim().papyraUrl() + "signal/StopPrint.aspx?rand=1",
                         "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123' LID='L9' VERIFY_CODE='' />");
  pugi::xml_document doc;
  EXPECT_STREQ(root(doc, stop).attribute("returnValue").value(), "true");
  auto released = a.get();
  EXPECT_STREQ(root(doc, released).attribute("TASK").value(), "E");
  EXPECT_EQ(sim().control("GET", "held")["waitprint.aspx"].asInt(), 1) << "the other account's wait must stay held";
  EXPECT_EQ(b.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  auto stops = sim().ledger("stops");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["uid"].asString(), "A123");
  EXPECT_EQ(stops[0]["lid"].asString(), "L9");
  // The control call frees B456's wait so its future can finish before the test ends.
  sim().control("POST", "release?kind=print&uid=B456", Json::Value(Json::objectValue));
  EXPECT_STREQ(root(doc, b.get()).attribute("TASK").value(), "E");
}

// With checkTokens on, the empty token in waitBody is refused with errCode 100. The token and
// verify code from check_pwd then pass, and the queued job answers at once.
TEST_F(SimTest, WithTokenCheckingTheWorkPagesRefuseLoginsTheServerDidNotIssue) {
  ASSERT_TRUE(sim().addAccount("A123", "pw"));
  ASSERT_TRUE(sim().applyScenario(parse(R"({"settings":{"checkTokens":true,"holdMs":120000}})")));
  ASSERT_TRUE(sim().queueJob(parse(R"({"uid":"A123"})")).isObject());
  auto refused = sim().post(sim().papyraUrl() + "signal/WaitPrint.aspx", waitBody("A123"));
  EXPECT_NE(refused.body.find("<RESPONSE returnValue=\"false\""), std::string::npos) << refused.body;
  pugi::xml_document doc;
  EXPECT_STREQ(root(doc, refused).attribute("errCode").value(), "100");

  root(doc, sim().post(sim().zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='A123' PWD='pw'></REQUEST>"));
  std::string token = doc.select_node("//LOGIN_TOKEN_STR").node().text().as_string();
  std::string code = doc.select_node("//VERIFY_CODE").node().text().as_string();
  auto accepted = sim().post(sim().papyraUrl() + "signal/WaitPrint.aspx",
                             "<?xml version='1.0' encoding='utf-8'?><ROOT  UID='A123' TOKEN_STR='" + token +
                                 "' VERIFY_CODE='" + code + "'></ROOT>");
  EXPECT_STREQ(root(doc, accepted).attribute("TASK").value(), "Y");
}

// Runs over http and https, the bool parameter choosing the scheme.
class SimGiveUpTest : public SimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SimGiveUpTest, AWaitWhoseClientGaveUpIsNoLongerHeld) {
  bool https = GetParam();
  ASSERT_TRUE(sim().setHoldMs(120000));
  {
    httplib::Client client(https ? sim().httpsUrl() : sim().httpUrl());
    // The simulator's certificate is self-signed, so verification is off for this client.
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(1, 0);  // the client gives up long before the hold time
    EXPECT_FALSE(client.Post("/file_system/papyra/signal/WaitPrint.aspx", waitBody("A123"), "text/xml"));
  }
  // The hold is written to the ledger when the simulator drops it, with outcome gone.
  ASSERT_TRUE(sim().waitForLedger("holds", 1)) << "the abandoned wait is still held";
  auto holds = sim().ledger("holds");
  EXPECT_EQ(holds[0]["outcome"].asString(), "gone");
  EXPECT_EQ(sim().control("GET", "held")["waitprint.aspx"].asInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SimGiveUpTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "https" : "http"); });

// Only page requests are logged, each with a growing seq, a non-decreasing ms and a time;
// requests(n) returns the entries after seq n.
TEST_F(SimTest, EveryPageRequestIsRecordedInOrderWithPathQueryAndBody) {
  ASSERT_TRUE(sim().addAccount("A123", "pw"));
  const std::string login = "<REQUEST ACTION_TYPE='check_pwd' UID='A123' PWD='pw'  apName='QorPrint' ></REQUEST>";
  sim().post(sim().zqUrl(), login);
  sim().get(sim().papyraUrl() + "batch/GetFile.aspx?UID=A123&SID=S1&IDX=1&LID=L1");
  sim().post(sim().versionUrl("QorPrint"), "<REQUEST ip='127.0.0.1'>1.0.3.189</REQUEST>");
  // This call is not recorded, so the log stays at three entries.
  sim().control("GET", "held");  // control calls are not page requests

  auto log = sim().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"].asString(), "/zq/maintain/asp/check_certification.aspx");
  EXPECT_EQ(log[0]["action"].asString(), "check_pwd");
  EXPECT_EQ(log[0]["body"].asString(), login);
  EXPECT_EQ(log[0]["method"].asString(), "POST");
  EXPECT_EQ(log[1]["page"].asString(), "getfile.aspx");
  EXPECT_EQ(log[1]["query"].asString(), "UID=A123&SID=S1&IDX=1&LID=L1");
  EXPECT_EQ(log[1]["method"].asString(), "GET");
  EXPECT_EQ(log[2]["page"].asString(), "chk_curver.aspx");
  for (Json::ArrayIndex i = 1; i < log.size(); ++i) {
    EXPECT_GT(log[i]["seq"].asInt64(), log[i - 1]["seq"].asInt64());
    EXPECT_GE(log[i]["ms"].asUInt64(), log[i - 1]["ms"].asUInt64());
    EXPECT_FALSE(log[i]["time"].asString().empty());
  }
  // Passing the second entry's seq leaves only the third.
  auto since = sim().requests(log[1]["seq"].asInt64());
  ASSERT_EQ(since.size(), 1u) << "since= must skip what was read already";
  EXPECT_EQ(since[0]["page"].asString(), "chk_curver.aspx");
}

// One login attempt: the uid, the password as sent, and the expected RETURN_VALUE.
struct LoginCase {
  const char* uid;
  const char* sentPassword;  // as the tool escapes it into the request
  const char* returnValue;
};

class SimLoginTest : public SimTest, public ::testing::WithParamInterface<LoginCase> {};

// The account password holds XML special characters, and only the entity-escaped form matches it.
// Only RETURN_VALUE 0 gives a token, and check_token accepts only such a token, so an empty token
// must fail.
TEST_P(SimLoginTest, CheckPwdAnswersTheReturnValueAndOnlyAcceptedLoginsPassCheckToken) {
  auto c = GetParam();
  ASSERT_TRUE(sim().addAccount("A123", "p<&'\"w"));
  auto reply = sim().post(sim().zqUrl(), std::string("<REQUEST ACTION_TYPE='check_pwd' UID='") + c.uid + "' PWD='" +
                                             c.sentPassword + "'  apName='QorPrint' login='zq' ></REQUEST>");
  pugi::xml_document doc;
  auto r = root(doc, reply);
  EXPECT_STREQ(r.attribute("returnValue").value(), "true");
  EXPECT_STREQ(doc.select_node("/RESPONSE/CHECK_PWD/RETURN_VALUE").node().text().as_string(), c.returnValue);
  std::string token = doc.select_node("/RESPONSE/CHECK_PWD/LOGIN_TOKEN_STR").node().text().as_string();
  std::string code = doc.select_node("/RESPONSE/CHECK_PWD/VERIFY_CODE").node().text().as_string();
  bool accepted = std::string(c.returnValue) == "0";
  EXPECT_EQ(!token.empty(), accepted);

  auto check = sim().post(sim().zqUrl(), "<REQUEST ACTION_TYPE='check_token' UID='A123' TOKEN='" + token +
                                             "' VERIFY_CODE='" + code + "'></REQUEST>");
  EXPECT_STREQ(root(doc, check).attribute("returnValue").value(), accepted ? "true" : "false");
}

// 0 is the escaped password accepted, 20 a wrong password, and 10 an unknown uid; test names come
// from returnValue, so each case needs a different one.
INSTANTIATE_TEST_SUITE_P(Passwords, SimLoginTest,
                         ::testing::Values(LoginCase{"A123", "p&lt;&amp;&apos;&quot;w", "0"},
                                           LoginCase{"A123", "p<w", "20"}, LoginCase{"Z999", "x", "10"}),
                         [](const auto& info) { return std::string("returnValue") + info.param.returnValue; });

TEST_F(SimTest, HttpsServesWithAFreshSelfSignedCertificate) {
  char line[64];
  // 64 bytes hold the fixed text and two port numbers.
  std::snprintf(line, sizeof line, "listening http=%d https=%d", sim().httpPort(), sim().httpsPort());
  EXPECT_NE(sim().output().find(line), std::string::npos) << sim().output();

  // The unique_ptrs close the file and free the certificate on every exit, failed ASSERTs
  // included.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(sim().certFile().c_str(), "r"), std::fclose);
  ASSERT_TRUE(f) << sim().certFile();
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(cert);
  // X509_check_issued with the same certificate on both sides checks that it is its own issuer.
  EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK) << "the certificate must be its own issuer";
  // X509_check_ip_asc returns 1 when the certificate names 127.0.0.1.
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);

  ASSERT_TRUE(sim().addAccount("A123", "pw"));
  // Trusting the simulator's own certificate, the exchange verifies.
  auto trusted = sim().post(sim().zqUrl(true), "<REQUEST ACTION_TYPE='get_fileserverurl' UID='A123'></REQUEST>");
  ASSERT_EQ(trusted.status, 200);
  pugi::xml_document doc;
  root(doc, trusted);
  EXPECT_EQ(std::string(doc.select_node("//I").node().attribute("PAPYRA_URL").value()), sim().papyraUrl(true))
      << "the document system URL follows the scheme and port the request came in on";

  // A client that trusts only the system's authorities must refuse it.
  httplib::SSLClient strict("127.0.0.1", sim().httpsPort());
  strict.enable_server_certificate_verification(true);
  strict.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(
      strict.Post("/zq/maintain/asp/check_certification.aspx", "<REQUEST ACTION_TYPE='get_config' />", "text/xml"));
}

// What a client reads from one raw exchange: the head, the body bytes, and whether the server closed.
struct RawExchange {
  int status = 0;
  long contentLength = -1;
  std::string body;
  std::string raw;
  bool closed = false;
};

// Reads until the server closes; once the head and `bodyBytes` of body are in, a pause of quietMs
// without another byte also ends the reading (an answer that never ends).
RawExchange rawPost(int port, const std::string& path, const std::string& body, size_t bodyBytes, int quietMs) {
  // A raw socket shows the exact bytes the server sent, including cut-off or endless bodies that
  // an HTTP client would reject or keep waiting on; a failed connect returns the defaults, with
  // status 0.
  RawExchange out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  // Connection: close makes the server's close mark the end of the answer. MSG_NOSIGNAL on the
  // send keeps a connection the server already dropped from raising SIGPIPE in the test process.
  std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string bytes;
  // Until the head and bodyBytes of body are in, poll waits up to 30000 ms; after that, quietMs of
  // silence ends the loop. A close or error from recv sets closed, but a poll timeout does not.
  for (;;) {
    auto headEnd = bytes.find("\r\n\r\n");
    bool enough = headEnd != std::string::npos && bytes.size() >= headEnd + 4 + bodyBytes;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, enough ? quietMs : 30000) <= 0) break;
    char buf[4096];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  out.raw = bytes;
  auto headEnd = bytes.find("\r\n\r\n");
  if (bytes.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return out;
  // The status digits begin at offset 9, right after "HTTP/1.1 ".
  out.status = std::atoi(bytes.c_str() + 9);
  // The header is matched exactly as spelled and only before the blank line; the body is taken
  // raw, with no chunk decoding.
  auto cl = bytes.find("Content-Length: ");
  if (cl != std::string::npos && cl < headEnd) out.contentLength = std::atol(bytes.c_str() + cl + 16);
  out.body = bytes.substr(headEnd + 4);
  return out;
}

// One fault: its JSON for Print.aspx, the expected status, how the broken answer is checked, and
// the exact body for Body checks.
struct SpoilCase {
  const char* name;
  const char* fault;  // JSON of the fault, for Print.aspx
  int status;
  enum Check { CutOff, NeverEnds, NotXml, NotUtf8, EmptyBody, Body, NoAnswer } check;
  const char* body;
};

class SimSpoilTest : public SimTest, public ::testing::WithParamInterface<SpoilCase> {};

// Each fault has times 1, so after the spoiled answer the same request must get Print.aspx's
// normal reply.
TEST_P(SimSpoilTest, ASpoiledPageSendsExactlyTheBrokenBytesAsked) {
  auto c = GetParam();
  ASSERT_TRUE(sim().addFault(parse(c.fault))) << c.fault;
  const std::string request =
      "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123' LID='L1' TOKEN_STR='' VERIFY_CODE=''></ROOT>";
  // An answer that never ends is read up to the bytes it sends, then watched for a while.
  bool hang = c.check == SpoilCase::NeverEnds;
  // For a hang, reading ends after the head, 5 body bytes and 1000 ms of silence; otherwise it
  // runs until the server closes or stays quiet for 30000 ms.
  auto got =
      rawPost(sim().httpPort(), "/file_system/papyra/batch/Print.aspx", request, hang ? 5 : 0, hang ? 1000 : 30000);
  EXPECT_EQ(got.status, c.status);
  pugi::xml_document doc;
  switch (c.check) {
    // The declared length exceeds the bytes sent before the close.
    case SpoilCase::CutOff:
      EXPECT_TRUE(got.closed);
      EXPECT_GT(got.contentLength, 0);
      EXPECT_LT(static_cast<long>(got.body.size()), got.contentLength) << "the body must stop short of its length";
      EXPECT_EQ(got.body.rfind("<?xml", 0), 0u) << "the part sent is the start of the real answer";
      break;
    // cutAfter 5 in the fault gives exactly five body bytes, and the connection stays open.
    case SpoilCase::NeverEnds:
      EXPECT_FALSE(got.closed) << "the answer must stay open";
      EXPECT_EQ(got.body.size(), 5u);
      EXPECT_GT(got.contentLength, 5);
      break;
    // The notxml fault names print.aspx in lower case and still spoils Print.aspx, so page names
    // match regardless of case.
    case SpoilCase::NotXml:
      EXPECT_TRUE(got.closed);
      EXPECT_FALSE(doc.load_string(got.body.c_str())) << got.body;
      EXPECT_FALSE(got.body.empty());
      break;
    case SpoilCase::NotUtf8:
      EXPECT_FALSE(qor::sim::isUtf8(got.body));
      break;
    case SpoilCase::EmptyBody:
      EXPECT_TRUE(got.body.empty());
      EXPECT_EQ(got.contentLength, 0);
      break;
    case SpoilCase::Body:
      EXPECT_EQ(got.body, c.body);
      break;
    // The drop fault closes without sending a byte, so rawPost finds no head and the status stays
    // 0, as the case expects.
    case SpoilCase::NoAnswer:
      EXPECT_TRUE(got.closed);
      EXPECT_EQ(got.raw, "") << "not one byte may come back";
      break;
  }
  // A spoiled page is spoiled only as often as it was told.
  auto next = sim().post(sim().papyraUrl() + "batch/Print.aspx", request);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body.rfind("<?xml ", 0), 0u);
}

// The slow fault names page * and delays any page by 300 ms once; its expected body is the answer
// Print.aspx gives this request.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimSpoilTest,
    ::testing::Values(
        SpoilCase{"cut", R"({"page":"Print.aspx","mode":"cut","times":1})", 200, SpoilCase::CutOff, ""},
        SpoilCase{"hang", R"({"page":"Print.aspx","mode":"hang","cutAfter":5,"times":1})", 200, SpoilCase::NeverEnds,
                  ""},
        SpoilCase{"notxml", R"({"page":"print.aspx","mode":"notxml","times":1})", 200, SpoilCase::NotXml, ""},
        SpoilCase{"notutf8", R"({"page":"Print.aspx","mode":"notutf8","times":1})", 200, SpoilCase::NotUtf8, ""},
        SpoilCase{"empty", R"({"page":"Print.aspx","mode":"empty","times":1})", 200, SpoilCase::EmptyBody, ""},
        SpoilCase{"status", R"({"page":"Print.aspx","mode":"status","status":503,"body":"busy","times":1})", 503,
                  SpoilCase::Body, "busy"},
        SpoilCase{"slow", R"({"page":"*","mode":"slow","delayMs":300,"times":1})", 200, SpoilCase::Body,
                  R"(<?xml version="1.0" encoding="utf-8"?><RESPONSE returnValue="false"/>)"},
        SpoilCase{"drop", R"({"page":"Print.aspx","mode":"drop","times":1})", 0, SpoilCase::NoAnswer, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One wait for two accounts (UID A123,B456) takes the task created for B456. Items then go out one
// by one: Sign.aspx gives the first, and each Signed.aspx answer carries the next.
TEST_F(SimTest, PersonalSignTaskIsHandedOutItemByItemAndTheSignaturesAreKept) {
  ASSERT_TRUE(sim().setHoldMs(120000));
  auto waiting = postLater(sim().papyraUrl() + "signal/WaitSign.aspx?rand=1",
                           "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123,B456' TOKEN_STR='t' VERIFY_CODE='v' "
                           "apVersion='1' OS='x' cardNo='C1' cardType='自然人憑證' pcName='PC' temp_card='0' "
                           "temp_reason='' ssl='0'/>");
  ASSERT_TRUE(sim().waitForHeld("waitsign.aspx", 1));
  auto task = parse(R"({"uid":"B456","items":[
      {"GID":"G1","SIGN_POINT":"1","signAlg":"sha384","signedInfo":["<a>one</a>","two"]},
      {"GID":"G2","SIGN_POINT":"2","signedInfo":["three"]}]})");
  // The control call answers with the LID it gave each task.
  auto created = sim().control("POST", "signTasks", task);
  ASSERT_TRUE(created["ok"].asBool());
  std::string lid = created["signTasks"][0]["lid"].asString();

  pugi::xml_document doc;
  auto r = root(doc, waiting.get());
  EXPECT_STREQ(r.attribute("TASK").value(), "Y");
  EXPECT_STREQ(r.attribute("UID").value(), "B456");
  EXPECT_EQ(r.attribute("LID").value(), lid);

  auto batch = sim().papyraUrl() + "batch/";
  // SID='0' asks for the first item.
  r = root(doc, sim().post(batch + "Sign.aspx",
                           "<?xml version='1.0' encoding='utf-8'?><ROOT UID='B456' SID='0' "
                           "TOKEN_STR='t' VERIFY_CODE='v' LID='" +
                               lid + "' temp_card='0' temp_reason='' ssl='0'/>"));
  EXPECT_STREQ(r.attribute("GID").value(), "G1");
  EXPECT_STREQ(r.attribute("SIGN_ALG").value(), "sha384");
  auto infos = doc.select_nodes("//SignedInfo");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_STREQ(infos[0].node().text().as_string(), "<a>one</a>");
  std::string sid1 = r.attribute("SID").value();

  // Each item gets two SignatureValue elements and one certificate, and the ledger keeps them in
  // order.
  auto signedBody = [&](const std::string& gid, const std::string& sid) {
    return "<ROOT SignResult='Sucess' LID='" + lid + "' TOKEN_STR='t' VERIFY_CODE='v' UID='B456' GID='" + gid +
           "' SID='" + sid +
           "' SIGN_POINT='1' temp_card='0' temp_reason=''><SignatureValue>c2ln</SignatureValue>"
           "<SignatureValue>c2lnMg==</SignatureValue><X509Certificate>MIIB</X509Certificate></ROOT>";
  };
  r = root(doc, sim().post(batch + "Signed.aspx", signedBody("G1", sid1)));
  EXPECT_STREQ(r.attribute("GID").value(), "G2") << "the Signed answer carries the next item";
  // G2 was created without signAlg, yet its SIGN_ALG must not be empty.
  EXPECT_FALSE(std::string(r.attribute("SIGN_ALG").value()).empty()) << "a following item must name SIGN_ALG";
  r = root(doc, sim().post(batch + "Signed.aspx", signedBody("G2", r.attribute("SID").value())));
  EXPECT_STREQ(r.attribute("returnValue").value(), "true");
  EXPECT_FALSE(r.attribute("SIGN_ALG")) << "after the last item the chain ends";

  auto signatures = sim().ledger("signatures");
  ASSERT_EQ(signatures.size(), 2u);
  EXPECT_EQ(signatures[0]["GID"].asString(), "G1");
  ASSERT_EQ(signatures[0]["signatures"].size(), 2u);
  EXPECT_EQ(signatures[0]["signatures"][1].asString(), "c2lnMg==");
  EXPECT_EQ(signatures[0]["certificate"].asString(), "MIIB");

  // With every item signed, StopSign reports COUNT 0.
  r = root(doc, sim().post(
                    sim().papyraUrl() + "signal/StopSign.aspx?rand=1",
                    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='B456' TOKEN_STR='t' VERIFY_CODE='v' ssl='0'/>"));
  EXPECT_STREQ(r.attribute("COUNT").value(), "0");
}

TEST_F(SimTest, OrganisationItemsGoOutOnceThroughWf2AndComeBackThroughPackSigned) {
  // {base} in wf2NotifyUrl becomes the simulator's own http base, as the url check below shows.
  ASSERT_TRUE(sim().applyScenario(parse(R"({"settings":{"wf2NotifyUrl":"{base}/wf2/notify.aspx"},
      "organItems":[{"GID":"G1","SID":"S77","UID":"A123","SIGN_POINT":"3","FTYPE":"1","signAlg":"sha256","signedInfo":["doc"]},
                    {"GID":"G2","SID":"S78","UID":"A123","SIGN_POINT":"1","FTYPE":"2"}]})")));
  const std::string poll =
      "<?xml version='1.0' encoding='utf-8'?><REQUEST USER_ID='' VERIFY_TYPE='3' login_token_str='t' "
      "verify_code='v' cardNo='C1' temp_card='0' temp_reason='' ssl='0'/>";
  pugi::xml_document doc;
  auto r = root(doc, sim().post(sim().wf2Url(), poll));
  EXPECT_EQ(std::string(r.attribute("PAPYRA_SYSTEM").value()), sim().papyraUrl());
  EXPECT_EQ(std::string(r.attribute("url").value()), sim().httpUrl("/wf2/notify.aspx"));
  EXPECT_EQ(doc.select_nodes("//ITEM").size(), 2u);
  // A second poll gets no items.
  root(doc, sim().post(sim().wf2Url(), poll));
  EXPECT_EQ(doc.select_nodes("//ITEM").size(), 0u) << "items are handed out once";

  auto batch = sim().papyraUrl() + "batch/";
  // PackSign answers with the item's signAlg and SignedInfo; PackSigned then stores one signature
  // under page PackSigned.
  r = root(doc, sim().post(batch + "PackSign.aspx",
                           "<ITEM GID='G1' SID='S77' UID='A123' SIGN_POINT='3' FTYPE='1' "
                           "TOKEN_STR='t' VERIFY_CODE='v'/>"));
  EXPECT_STREQ(r.attribute("SIGN_ALG").value(), "sha256");
  EXPECT_STREQ(doc.select_node("//SignedInfo").node().text().as_string(), "doc");
  r = root(doc, sim().post(batch + "PackSigned.aspx",
                           "<ROOT login_token_str='t' verify_code='v' UID='A123' GID='G1' SID='S77' SIGN_POINT='3' "
                           "temp_card='0' temp_reason=''><Item><SignatureValue>c2ln</SignatureValue></Item>"
                           "<X509Certificate>MIIB</X509Certificate></ROOT>"));
  EXPECT_STREQ(r.attribute("returnValue").value(), "true");
  auto signatures = sim().ledger("signatures");
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0]["page"].asString(), "PackSigned");
  EXPECT_EQ(signatures[0]["signatures"][0].asString(), "c2ln");

  // The notify page records the user_id posted to it.
  sim().post(sim().httpUrl("/wf2/notify.aspx"), "<RESPONSE returnValue=\"true\" user_id=\"A123\" />");
  EXPECT_EQ(sim().ledger("notifications")[0]["userId"].asString(), "A123");
}

// sent is the client's version, and value is the expected answer.
struct VersionCase {
  const char* sent;
  const char* value;
};

class SimVersionTest : public SimTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SimVersionTest, ChkCurverOffersOnlyANewerFileWhichIsServedBesideIt) {
  ASSERT_TRUE(sim().applyScenario(parse(R"({"versions":[{"tool":"QorPrint","version":"1.0.3.200",
      "file":"QorPrint_200","content":"NEW BINARY","ini":[{"file":"add.ini","method":"update"}],
      "dependencies":[{"value":"1.0.3.2","name":"pgx32u.dll","file":"pgx32u_2.dll"}]}]})")));
  pugi::xml_document doc;
  auto r = root(doc, sim().post(sim().versionUrl("QorPrint"),
                                std::string("<REQUEST ip='10.0.0.5'>") + GetParam().sent + "</REQUEST>"));
  EXPECT_STREQ(r.attribute("value").value(), GetParam().value);
  bool yes = std::string(GetParam().value) == "yes";
  EXPECT_EQ(std::string(r.child("VER").attribute("file").value()), yes ? "QorPrint_200" : "");
  // The INI entry is listed whatever the answer.
  EXPECT_STREQ(doc.select_node("//INI").node().attribute("file").value(), "add.ini");

  // The offered file and version.xml are served from the tool's folder under /zq/version/tools/.
  auto file = sim().get(sim().httpUrl("/zq/version/tools/QorPrint/QorPrint_200"));
  EXPECT_EQ(file.body, "NEW BINARY");
  root(doc, sim().get(sim().httpUrl("/zq/version/tools/QorPrint/version.xml")));
  EXPECT_STREQ(doc.select_node("/RESOULT/DEPANDENCE/VER").node().attribute("name").value(), "pgx32u.dll");
}

INSTANTIATE_TEST_SUITE_P(Versions, SimVersionTest,
                         ::testing::Values(VersionCase{"1.0.3.189", "yes"}, VersionCase{"1.0.3.200", "no"},
                                           VersionCase{"1.0.10.1", "no"}),
                         [](const auto& info) {
                           std::string name = std::string("sent") + info.param.sent;
                           for (auto& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// WaitDoc answers with the folder tree and its time. ListDoc for folder id 7 lists each file with
// a hash, and with a URL as its text that serves the content.
TEST_F(SimTest, DocumentFoldersListFilesWithTheirHashAndServeThem) {
  ASSERT_TRUE(sim().applyScenario(parse(R"({"docs":[{"uid":"A123","time":"T5","dirs":[
      {"id":"7","name":"收文","docs":[{"name":"D1","files":[{"name":"a.txt","content":"hello"}]}],
       "dirs":[{"id":"8","name":"sub"}]}]}]})")));
  pugi::xml_document doc;
  auto r = root(doc, sim().post(sim().papyraUrl() + "signal/WaitDoc.aspx",
                                "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123' TIME=''/>"));
  EXPECT_STREQ(r.attribute("time").value(), "T5");
  EXPECT_STREQ(doc.select_node("/RESPONSE/DIR/DIR").node().attribute("name").value(), "sub");

  root(doc, sim().post(sim().papyraUrl() + "batch/ListDoc.aspx",
                       "<?xml version='1.0' encoding='utf-8'?><ROOT UID='A123' id='7' name='收文' TIME=''/>"));
  auto file = doc.select_node("//DOC[@name='D1']/FILE").node();
  EXPECT_STREQ(file.attribute("hash").value(), "qvTGHdzF6KLavt4PO0gs2a6pQ00=") << "SHA-1 of \"hello\" in base64";
  EXPECT_EQ(sim().get(file.text().as_string()).body, "hello");
}

TEST_F(SimTest, SaveFileKeepsTheUploadRecordAndTheFile) {
  httplib::Client client("127.0.0.1", sim().httpPort());
  // The record's fields are comma separated, yet the file name a,b.docx contains a comma and still
  // comes back whole in Filename and target.
  httplib::MultipartFormDataItems items{
      {"record",
       "<REQUEST>Filename:C:\\tmp\\a,b.docx,domain:127.0.0.1,target:a,b.docx,hash:HASH=,port:80,sn:SN9</REQUEST>", "",
       "text/xml"},
      {"file", "DOCX BYTES", "a,b.docx", "application/octet-stream"}};
  auto res = client.Post("/file_system/papyra/batch/SaveFile.aspx", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("returnValue=\"false\""), std::string::npos);
  auto uploads = sim().ledger("uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["record"]["Filename"].asString(), "C:\\tmp\\a,b.docx");
  EXPECT_EQ(uploads[0]["record"]["target"].asString(), "a,b.docx");
  EXPECT_EQ(uploads[0]["record"]["sn"].asString(), "SN9");
  // 10 is the length of "DOCX BYTES".
  EXPECT_EQ(uploads[0]["size"].asInt(), 10);
  std::ifstream saved(uploads[0]["savedAs"].asString(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "DOCX BYTES");
}

TEST_F(SimTest, FaultsCanWaitTheirTurnAndKeepToOneScheme) {
  // Faults apply in order: the second is not used while the first is still skipping.
  ASSERT_TRUE(sim().applyScenario(parse(R"({"faults":[
      {"page":"chk_curver.aspx","mode":"status","status":500,"scheme":"http","skip":1,"times":1},
      {"page":"chk_curver.aspx","body":"second canned","times":1}]})")));
  const std::string check = "<REQUEST ip='127.0.0.1'>1.0.0.1</REQUEST>";
  // http: passes once, then fails once, then the second fault answers, then the page is itself again.
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    auto r = sim().post(sim().versionUrl("QorPrint"), check);
    statuses.push_back(r.status);
    bodies.push_back(r.body);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 200, 200}));
  EXPECT_EQ(bodies[2], "second canned");
  EXPECT_NE(bodies[3].find("value=\"no\""), std::string::npos);

  // Without times, this drop fault stays in force; only http requests are dropped, and they show
  // status 0.
  ASSERT_TRUE(sim().addFault(parse(R"({"page":"chk_curver.aspx","mode":"drop","scheme":"http"})")));
  EXPECT_EQ(sim().post(sim().versionUrl("QorPrint"), check).status, 0);
  EXPECT_EQ(sim().post(sim().versionUrl("QorPrint", true), check).status, 200) << "an http fault must spare https";
}

// The unknown page returns 404 even for a valid ZQ action; requests(0, page) filters the log by
// page, and the refused request is in it.
TEST_F(SimTest, AnUnknownPageAnswers404EvenToAZqAction) {
  auto reply = sim().post(sim().httpUrl("/zq/missing.aspx"), "<REQUEST ACTION_TYPE='get_config' ></REQUEST>");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(sim().requests(0, "missing.aspx").size(), 1u) << "refused requests are recorded too";
}

// The jobs entry has no uid, so the whole scenario is refused, its account included.
TEST_F(SimTest, ABadControlCallChangesNothing) {
  auto answer = sim().control("POST", "scenario",
                              parse(R"({"accounts":[{"uid":"X1","password":"p"}],"jobs":[{"mode":"LIST"}]})"));
  EXPECT_FALSE(answer["ok"].asBool());
  EXPECT_NE(answer["error"].asString().find("uid"), std::string::npos) << answer["error"].asString();
  pugi::xml_document doc;
  root(doc, sim().post(sim().zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='X1' PWD='p'></REQUEST>"));
  EXPECT_STREQ(doc.select_node("//RETURN_VALUE").node().text().as_string(), "10")
      << "the account of a rejected scenario must not be added";
  // Malformed JSON sent to a control page is refused with 400.
  auto reply = sim().post(sim().httpUrl("/_sim/jobs"), "{not json", "application/json");
  EXPECT_EQ(reply.status, 400);
}

// A separate simulator process with https off reports httpsPort 0 and loads the scenario given at
// start, fixed token included.
TEST(SimProgram, LoadsItsScenarioAtStartAndRefusesABadOne) {
  OfficeSimProcess::Options options;
  options.https = false;
  options.scenarioJson = R"({"accounts":[{"uid":"S1","password":"pw","token":"FIXED","verifyCode":"VC"}]})";
  OfficeSimProcess sim(options);
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  EXPECT_EQ(sim.httpsPort(), 0);
  pugi::xml_document doc;
  root(doc, sim.post(sim.zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='S1' PWD='pw'></REQUEST>"));
  EXPECT_STREQ(doc.select_node("//LOGIN_TOKEN_STR").node().text().as_string(), "FIXED");
  // A reset goes back to the scenario the program started with.
  ASSERT_TRUE(sim.addAccount("S2", "x"));
  // reset returns to the start scenario: the added S2 is gone (10), and S1 remains (0).
  ASSERT_TRUE(sim.reset());
  root(doc, sim.post(sim.zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='S2' PWD='x'></REQUEST>"));
  EXPECT_STREQ(doc.select_node("//RETURN_VALUE").node().text().as_string(), "10");
  root(doc, sim.post(sim.zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='S1' PWD='pw'></REQUEST>"));
  EXPECT_STREQ(doc.select_node("//RETURN_VALUE").node().text().as_string(), "0");

  qor::test::TempDir dir;
  std::ofstream(dir.file("bad.json")) << R"({"acounts":[]})";
  std::string err;
  // runToEnd runs the program until it exits; a scenario with an unknown key makes it exit with 1
  // and name the key in its error output.
  EXPECT_EQ(OfficeSimProcess::runToEnd({"--https-port", "off", "--scenario", dir.file("bad.json")}, &err), 1);
  EXPECT_NE(err.find("acounts"), std::string::npos) << err;
}

}  // namespace
