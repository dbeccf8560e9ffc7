// Wirebox: its strict UTF-8 reader, its failure codes and whole runs of the program against a
// loopback server, judged only by the exchange file it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/locations.h"
#include "platform/process.h"
#include "relay/http_post.h"
#include "relay/utf8cvt.h"
#include "relay/wirebox.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace qor::relay {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::RawTcpServer;
using test::Reply;

// ---- the UTF-8 reader ----

TEST(WireboxUtf8, AcceptsWellFormedTextUpToFourBytes) {
  EXPECT_EQ(utf8cvt::decode(""), u"");
  EXPECT_EQ(utf8cvt::decode("<A x='1'/>"), u"<A x='1'/>");
  EXPECT_EQ(utf8cvt::decode("\xC3\xA9\xE5\x88\x97\xE5\x8D\xB0"), u"é列印");
  EXPECT_EQ(utf8cvt::decode("\xF0\x9F\x98\x80"), u"\U0001F600") << "beyond U+FFFF: a surrogate pair";
  EXPECT_EQ(utf8cvt::decode("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  EXPECT_EQ(utf8cvt::decode("\xEF\xBF\xBE"), u"\uFFFE");
}

TEST(WireboxUtf8, RefusesEveryMalformedFormWithItsText) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ab\x80", "Bad UTF-8 sequence"},
      {"\xBF", "Bad UTF-8 sequence"},
      {"\xFE\x80\x80\x80\x80\x80\x80", "malformd UTF-8: too many followers"},
      {"\xFF", "malformd UTF-8: too many followers"},
      {"\xC3", "malformd UTF-8: not enough followers"},
      {"\xE5\x88", "malformd UTF-8: not enough followers"},
      {"\xE5\x88<", "malformd UTF-8: not enough followers"},
      {"\xF0\x9F\x98", "malformd UTF-8: not enough followers"},
      {"\xC0\xAF", "overlong 2 bytes sequence"},
      {"\xC1\xBF", "overlong 2 bytes sequence"},
      {"\xE0\x80\xAF", "overlong 3 bytes sequence"},
      {"\xE0\x9F\xBF", "overlong 3 bytes sequence"},
      {"\xF0\x80\x80\xAF", "overlong 4 bytes sequence"},
      {"\xF8\x80\x80\x80\xAF", "overlong 5 bytes sequence"},
      {"\xFC\x80\x80\x80\x80\xAF", "overlong 6 bytes sequence"},
      {"\xED\xA0\x80", "Bad Unicode character - unexpected surrogate"},
      {"\xED\xBF\xBF", "Bad Unicode character - unexpected surrogate"},
      {"\xEF\xBF\xBF", "Bad Unicode character"},
      {"\xF4\x90\x80\x80", "bad character: outside Unicode space"},
      {"\xF7\xBF\xBF\xBF", "bad character: outside Unicode space"},
      {"\xF8\x88\x80\x80\x80", "bad character: outside Unicode space"},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", "bad character: outside Unicode space"},
  };
  for (const Case& c : cases) {
    try {
      utf8cvt::decode(c.bytes);
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.bytes);
    } catch (const utf_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(WireboxUtf8, RequestFileEndsAtTheZeroByteAndLosesItsByteOrderMark) {
  EXPECT_EQ(decodeRequest("\xEF\xBB\xBF<A/>\0garbage\xFF"), "<A/>");
  EXPECT_EQ(decodeRequest("<A/>"), "<A/>");
  EXPECT_EQ(decodeRequest("\xEF\xBF\xBE<A/>"), "<A/>") << "a swapped mark is dropped too";
  EXPECT_EQ(decodeRequest("\xEF\xBB\xBF\xEF\xBB\xBF<A/>"), "\xEF\xBB\xBF<A/>") << "only the leading mark";
  EXPECT_EQ(decodeRequest("\xEF\xBB\xBF<A>\xC0\xAF</A>"), std::nullopt);
}

// ---- failure codes ----

TEST(WireboxFailure, CodeIsBasePlusStepPlusStatus) {
  EXPECT_EQ(failureCode(Step::StatusNot200, 404), 0x8A000194u);
  EXPECT_EQ(failureCode(Step::StatusNot200, 500), 0x8A0001F4u);
  EXPECT_EQ(failureCode(Step::NotWellFormed, 0), 0x87000000u);
  EXPECT_EQ(failureCode(Step::Send, 0), 0x88000000u);
  EXPECT_EQ(failureCode(Step::Unexpected, 0), 0x81000000u);
  EXPECT_EQ(failureCode(Step::ReadResponse, 200), 0x8B0000C8u);
  EXPECT_EQ(failureAnswer(0x8A000194u, "Error processing the send request/response"),
            "<RESPONSE hresult='8a000194' result='Error processing the send request/response'/>");
  EXPECT_EQ(failureAnswer(0x88000000u, "Couldn't <connect> & \"fail\""),
            "<RESPONSE hresult='88000000' result='Couldn&apos;t &lt;connect&gt; &amp; &quot;fail&quot;'/>")
      << "the error text may not break the answer's XML";
  EXPECT_TRUE(isWellFormedXml(failureAnswer(0x88000000u, "it's <bad>")));
}

// ---- whole runs ----

std::string fileImage(std::string_view text) {
  std::string image("\xEF\xBB\xBF");
  image.append(text);
  image.push_back('\0');
  return image;
}

// Runs the program from the program folder and waits for it to end.
void runProgram(const std::string& url, const std::string& path) {
  StartRequest start;
  start.program = test::programFolder() + "Wirebox";
  start.arguments = {url, path};
  const long pid = startProcess(start);
  ASSERT_GT(pid, 0) << "Wirebox must lie in the program folder";
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!processHasEnded(pid)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "Wirebox did not end";
    std::this_thread::sleep_for(5ms);
  }
}

class WireboxRun : public ::testing::Test {
 protected:
  std::string answerOf(const std::string& url, const std::optional<std::string>& fileBytes) {
    const std::string path = dir_.file("~z~ab12.xml");
    if (fileBytes) writeWholeFile(path, *fileBytes);
    runProgram(url, path);
    std::string bytes;
    EXPECT_TRUE(readWholeFile(path, bytes)) << "the answer file must exist";
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(!bytes.empty() && bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1)
        << "one zero byte ends the answer";
    return bytes.size() >= 4 ? bytes.substr(3, bytes.size() - 4) : std::string();
  }

  test::TempDir dir_;
  HttpTestServer server_;
};

TEST_F(WireboxRun, UnreadableRequestGivesRequestLoadFail) {
  const std::string loadFail = "<RESPONSE hresult='S_FAIL' result='REQUEST_XML_LOAD_FAIL'/>";
  EXPECT_EQ(answerOf(server_.url("/Print.aspx"), std::nullopt), loadFail) << "missing file";
  EXPECT_EQ(answerOf(server_.url("/Print.aspx"), fileImage("<REQUEST>\xB5\xA6</REQUEST>")), loadFail)
      << "bytes of another code page";
  EXPECT_EQ(answerOf(server_.url("/Print.aspx"), fileImage("<REQUEST>\xC0\xBC</REQUEST>")), loadFail) << "overlong";
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(WireboxRun, PostsTheRequestAndWritesAChineseAnswerWhole) {
  const std::string answer = "<RESPONSE return='true'><MSG>簽章完成：公文 12 件 😀</MSG></RESPONSE>";
  server_.on("/Sign.aspx", [&](const test::ReceivedRequest&) { return Reply::xml(answer); });
  const std::string request = "<REQUEST><NAME>王小明</NAME></REQUEST>";
  EXPECT_EQ(answerOf(server_.url("/Sign.aspx"), fileImage(request)), answer);
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto got = server_.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("content-type"), "text/xml");
  EXPECT_EQ(got.body, request) << "no byte-order mark and no zero byte go on the wire";
}

TEST_F(WireboxRun, FailuresAreWrittenAsCodes) {
  server_.on("/500.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<ERR/>", 500); });
  server_.on("/404.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<ERR/>", 404); });
  const std::string defaultText = "Error processing the send request/response";
  EXPECT_EQ(answerOf(server_.url("/500.aspx"), fileImage("<REQUEST/>")),
            "<RESPONSE hresult='8a0001f4' result='" + defaultText + "'/>");
  EXPECT_EQ(answerOf(server_.url("/404.aspx"), fileImage("<REQUEST/>")),
            "<RESPONSE hresult='8a000194' result='" + defaultText + "'/>");
  const size_t sent = server_.requestCount();
  EXPECT_EQ(answerOf(server_.url("/500.aspx"), fileImage("just text")),
            "<RESPONSE hresult='87000000' result='" + defaultText + "'/>");
  EXPECT_EQ(server_.requestCount(), sent) << "a request that is not XML is not sent";
  EXPECT_EQ(answerOf("not a url", fileImage("<REQUEST/>")).substr(0, 31), "<RESPONSE hresult='83000000' re");

  const std::string unreachable =
      answerOf("http://127.0.0.1:" + std::to_string(test::refusedPort()) + "/x", fileImage("<REQUEST/>"));
  const std::string prefix = "<RESPONSE hresult='88000000' result='";
  ASSERT_EQ(unreachable.substr(0, prefix.size()), prefix);
  EXPECT_GT(unreachable.size(), prefix.size() + 3) << "the engine's description is the error text";
  EXPECT_TRUE(isWellFormedXml(unreachable)) << unreachable;
}

TEST_F(WireboxRun, ReadsEveryShapeOfAnswerWhole) {
  const std::string answer = "<RESPONSE return='true'><MSG>列印完成 😀</MSG></RESPONSE>";
  server_.on("/Pieces.aspx", [&](const test::ReceivedRequest&) {
    Reply r = Reply::xml(answer);
    r.kind = Reply::Kind::Pieces;
    r.pieceBytes = 3;
    r.pieceDelayMs = 1;
    return r;
  });
  EXPECT_EQ(answerOf(server_.url("/Pieces.aspx"), fileImage("<REQUEST/>")), answer) << "split inside characters";

  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
  };
  const Case cases[] = {
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5\r\n<RESP\r\nA;x=1\r\nONSE>ok</R\r\n8\r\nESPONSE>\r\n0\r\n"
       "X-Trailer: 1\r\n\r\n",
       "<RESPONSE>ok</RESPONSE>"},
      {"ended by the close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<R a='1'/>", "<R a='1'/>"},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\n<R/>extra",
       "<R/>"},
      {"with a byte-order mark", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n\xEF\xBB\xBF<R/>", "<R/>"},
  };
  for (const Case& c : cases) {
    RawTcpServer raw(RawTcpServer::Behaviour::Bytes, c.bytes);
    EXPECT_EQ(answerOf(raw.url("/x.aspx"), fileImage("<REQUEST/>")), c.answer) << c.what;
  }
}

TEST_F(WireboxRun, BrokenAnswersAreFailuresOfTheSend) {
  server_.on("/Cut.aspx", [](const test::ReceivedRequest&) {
    Reply r = Reply::xml("<RESPONSE>" + std::string(5000, 'x') + "</RESPONSE>");
    r.kind = Reply::Kind::CutOff;
    r.cutAfter = 100;
    return r;
  });
  EXPECT_EQ(answerOf(server_.url("/Cut.aspx"), fileImage("<REQUEST/>")).substr(0, 31),
            "<RESPONSE hresult='880000c8' re")
      << "a body cut short is no answer, whatever the status said";

  // A failure after the status line was read carries that status, as any failed send does.
  struct Case {
    const char* what;
    RawTcpServer::Behaviour behaviour;
    std::string bytes;
    std::string code;
  };
  const Case cases[] = {
      {"hangs up", RawTcpServer::Behaviour::HangUp, "", "88000000"},
      {"resets", RawTcpServer::Behaviour::Reset, "", "88000000"},
      {"speaks no HTTP", RawTcpServer::Behaviour::Bytes, "garbage\r\n\r\n<R/>", "88000000"},
      {"two lengths", RawTcpServer::Behaviour::Bytes,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n<R/>", "88000000"},
      {"bad chunk size", RawTcpServer::Behaviour::Bytes, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "880000c8"},
      {"chunks cut short", RawTcpServer::Behaviour::Bytes,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<R/>", "880000c8"},
  };
  for (const Case& c : cases) {
    RawTcpServer raw(c.behaviour, c.bytes);
    const std::string got = answerOf(raw.url("/x.aspx"), fileImage("<REQUEST/>"));
    EXPECT_EQ(got.substr(0, 31), "<RESPONSE hresult='" + c.code + "' re") << c.what << ": " << got;
    EXPECT_TRUE(isWellFormedXml(got)) << got;
  }
}

TEST_F(WireboxRun, FollowsRedirectsTheWayBrowsersDo) {
  auto redirect = [](int status, std::string to) {
    return [status, to](const test::ReceivedRequest&) {
      Reply r = Reply::xml("<MOVED/>", status);
      r.headers["Location"] = to;
      return r;
    };
  };
  server_.on("/Answer.aspx",
             [](const test::ReceivedRequest& r) { return Reply::xml("<RESPONSE m='" + r.method + "'/>"); });
  server_.on("/302.aspx", redirect(302, "/Answer.aspx"));
  server_.on("/307.aspx", redirect(307, server_.url("/Answer.aspx")));
  server_.on("/dir/308.aspx", redirect(308, "../Answer.aspx?x=1"));
  server_.on("/Loop.aspx", redirect(302, "Loop.aspx"));

  EXPECT_EQ(answerOf(server_.url("/302.aspx"), fileImage("<REQUEST/>")), "<RESPONSE m='GET'/>");
  EXPECT_EQ(server_.requests().back().body, "") << "a 302 continues without the body";
  EXPECT_EQ(answerOf(server_.url("/307.aspx"), fileImage("<REQUEST/>")), "<RESPONSE m='POST'/>");
  EXPECT_EQ(server_.requests().back().body, "<REQUEST/>") << "a 307 repeats the POST";
  EXPECT_EQ(answerOf(server_.url("/dir/308.aspx"), fileImage("<REQUEST/>")), "<RESPONSE m='POST'/>");
  EXPECT_EQ(server_.requests().back().query, "x=1");

  const size_t before = server_.requestCount();
  EXPECT_EQ(answerOf(server_.url("/Loop.aspx"), fileImage("<REQUEST/>")).substr(0, 31),
            "<RESPONSE hresult='8800012e' re");
  EXPECT_EQ(server_.requestCount() - before, 11u) << "the first request and ten redirects";
}

// Sets an environment variable for the relays this test starts, and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(WireboxRun, GoesThroughTheProxyTheEnvironmentNames) {
  RawTcpServer proxy(RawTcpServer::Behaviour::Bytes, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n<PROXY/>");
  RawTcpServer refusingProxy(RawTcpServer::Behaviour::Bytes, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  // The test run itself keeps every client off proxies.
  ScopedEnv noBypass("no_proxy", "");
  ScopedEnv noBypassUpper("NO_PROXY", "");
  ScopedEnv http("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv https("HTTPS_PROXY", "http://user:p%40ss@127.0.0.1:" + std::to_string(refusingProxy.port()));
  EXPECT_EQ(answerOf("http://office.invalid/Print.aspx", fileImage("<REQUEST/>")), "<PROXY/>");
  EXPECT_EQ(proxy.connections(), 1);

  const std::string tunnel = answerOf("https://office.invalid/Print.aspx", fileImage("<REQUEST/>"));
  EXPECT_EQ(tunnel, "<RESPONSE hresult='88000000' result='CONNECT tunnel failed, response 403'/>");
  EXPECT_EQ(refusingProxy.connections(), 1);

  ScopedEnv bypass("no_proxy", "localhost, .INVALID");
  const std::string direct = answerOf("http://office.invalid/Print.aspx", fileImage("<REQUEST/>"));
  EXPECT_EQ(direct, "<RESPONSE hresult='88000000' result='Could not resolve host: office.invalid'/>");
  EXPECT_EQ(proxy.connections(), 1) << "a host on the bypass list is reached directly";
}

TEST(WireboxTls, UntrustedCertificateFailsTheSendWithTheReason) {
  test::TempDir dir;
  HttpTestServer server(HttpTestServer::Scheme::Https);
  server.on("/Print.aspx", [](const test::ReceivedRequest&) { return Reply::xml("<RESPONSE/>"); });
  const std::string path = dir.file("~z~tls.xml");
  writeWholeFile(path, fileImage("<REQUEST/>"));
  runProgram(server.url("/Print.aspx"), path);
  std::string bytes;
  ASSERT_TRUE(readWholeFile(path, bytes));
  const std::string prefix = "\xEF\xBB\xBF<RESPONSE hresult='88000000' result='SSL certificate problem: ";
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix) << bytes;
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(WireboxUrl, TakesHttpAndHttpsUrlsApart) {
  std::string error;
  auto url = parseUrl("HTTPS://User:pw@Office.example:8443/zq/a.aspx?x=1#top", error);
  ASSERT_TRUE(url) << error;
  EXPECT_TRUE(url->secure);
  EXPECT_EQ(url->host, "Office.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->target, "/zq/a.aspx?x=1");
  EXPECT_EQ(url->authority(), "Office.example:8443");
  url = parseUrl("http://[::1]?q", error);
  ASSERT_TRUE(url) << error;
  EXPECT_EQ(url->host, "::1");
  EXPECT_EQ(url->port, 80);
  EXPECT_EQ(url->target, "/?q");
  EXPECT_EQ(url->authority(), "[::1]");

  for (const char* bad : {"", "not a url", "http://", "http://host:0/", "http://host:65536/", "http://host:8x/",
                          "http://ho st/", "http://[::1/", "://host/"}) {
    EXPECT_FALSE(parseUrl(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_FALSE(parseUrl("ftp://host/file", error));
  EXPECT_EQ(error, "Unsupported protocol");
}

TEST(WireboxCommandLine, WithoutAFileThereIsNothingToAnswer) {
  char program[] = "Wirebox";
  char url[] = "http://127.0.0.1/x";
  char* argv[] = {program, url, nullptr};
  EXPECT_EQ(qor::relay::runWirebox(2, argv), 2);
}

}  // namespace
}  // namespace qor::relay
