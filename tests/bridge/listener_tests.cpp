// The real listener on a loopback port, driven over raw TCP the way browsers and scripts call it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "bridge/framing.h"
#include "bridge/listener.h"
#include "platform/clock.h"

namespace qor::bridge {
namespace {

// Answered for any body not matched by another method. It is 29 bytes long, the Content-Length the
// first reply test expects.
constexpr std::string_view kVersionReply = R"({"code":0,"text":"1.0.3.189"})";
// Answered for an empty body and for the "default" method. Because its text is multibyte UTF-8,
// its Content-Length must count bytes.
constexpr std::string_view kDefaultReply = "{\"code\":0,\"text\":\"恆岳瀏覽器服務程式\"}";

// A method table of two gated methods, a large reply and a blocking call; anything else answers the version.
class TestMethods final : public BridgeMethods {
 public:
  // Every body is recorded under the mutex before dispatch, so seen() counts even calls that go on
  // to block. Matching includes the closing quote, so "gated10\"" does not match inside
  // "gated10000000\"". Each gated method answers "ran" only when the server's method mask has its
  // bit set.
  std::string dispatchJson(std::string_view body, CHttpResponse& server) override {
    std::unique_lock lock(mutex_);
    bodies.emplace_back(body);
    if (body.empty()) return std::string(kDefaultReply);
    if (has(body, "gated10\"")) return server.isMethodAllowed(0x10) ? R"({"code":0,"text":"ran"})" : kNoSupport;
    if (has(body, "gated10000000\""))
      return server.isMethodAllowed(0x10000000) ? R"({"code":0,"text":"ran"})" : kNoSupport;
    if (has(body, "default\"")) return std::string(kDefaultReply);
    if (has(body, "big\"")) return R"({"code":0,"text":")" + std::string(300 * 1024, 'b') + "\"}";
    // The blocked call counts itself, updates the peak and wakes waitRunning, then sleeps on the
    // same condition variable until release(). The wait drops the mutex, so other connections can
    // dispatch, block and be counted meanwhile.
    if (has(body, "block\"")) {
      ++running;
      maxRunning = std::max(maxRunning, running);
      changed_.notify_all();
      changed_.wait(lock, [this] { return released; });
      --running;
    }
    return std::string(kVersionReply);
  }
  std::string dispatchXml(std::string_view body, CHttpResponse&) override {
    std::lock_guard lock(mutex_);
    bodies.emplace_back(body);
    return "<RESPONSE return='true'>1.0.3.189</RESPONSE>";
  }
  // Gives up after ten seconds and returns false, so a listener that never runs n calls at once
  // fails the assertion instead of hanging the test.
  bool waitRunning(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return running >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released = true;
    changed_.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return bodies;
  }

  // maxRunning is the peak number of calls blocked at once, compared against the connection limit.
  int running = 0, maxRunning = 0;
  bool released = false;
  std::vector<std::string> bodies;

 private:
  static constexpr const char* kNoSupport = R"({"code":1,"text":"no support"})";
  static bool has(std::string_view body, std::string_view what) { return body.find(what) != std::string_view::npos; }
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Keeps every logged line so tests can count them; the second parameter of log is ignored.
class CollectingLog final : public LogSink {
 public:
  void log(std::string_view text, bool) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  int count(std::string_view part) {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Counts lines that contain part, not occurrences, so a line mentioning it twice adds one.
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A raw client connection to the loopback port.
class Client {
 public:
  // A failed connect is recorded rather than asserted, because the stop test expects connected()
  // to be false.
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view data) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE and ending the test process.
    // A short send fails the assertion.
    ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size());
  }
  // Everything until the server closes; gives up after about ten seconds of silence (counted in polls).
  std::string readAll() {
    std::string out;
    char buf[65536];
    // 500 empty polls of 20 ms each make the ten seconds. Only empty polls advance the counter, so
    // a long reply that keeps arriving is read to the end. A recv of 0 (orderly close) or an error
    // sets closed.
    for (int polls = 0; polls < 500;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        ++polls;
        continue;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // True when the server closed (or sent something) within a few polls.
  bool answeredOrClosed(int polls) {
    // POLLIN fires both for data and for end of stream, and nothing is read here. Each poll waits
    // up to 20 ms, so 5 polls give about 100 ms.
    pollfd p{fd_, POLLIN, 0};
    for (int i = 0; i < polls; ++i)
      if (::poll(&p, 1, 20) > 0) return true;
    return false;
  }
  bool closed = false;

 private:
  int fd_;
  bool connected_ = false;
};

// Builds a request with CRLF line ends and the Host header that the host test rewrites. Extra
// headers go before Content-Type, and Content-Length is the body's byte size.
std::string post(std::string_view path, std::string_view body, std::string_view extraHeaders = "") {
  return "POST /" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8700\r\n" + std::string(extraHeaders) +
         "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The body of a reply: after the header block's empty line, less the two closing line feeds.
std::string replyBody(const std::string& reply) {
  // A reply with no header end, or shorter than the two closing line feeds, gives an empty string,
  // so a refusal never compares equal to a served body.
  auto body = findBody(reply);
  if (!body || body->size() < 2) return {};
  return std::string(body->substr(0, body->size() - 2));
}

// Starts the real listener on a free loopback port and stops it the way the tools do.
class Bridge {
 public:
  // Port 0 lets the system pick a free port, which the listener reports through onListening. The
  // constructor waits for it only in modes 0 to 2. Any other mode opens no port, so port stays 0.
  explicit Bridge(BridgeSettings settings) {
    settings.port = 0;
    std::promise<int> listening;
    auto ready = listening.get_future();
    settings.onListening = [&listening](int port) { listening.set_value(port); };
    settings_ = settings;
    // The settings are copied into the thread by value. result is written there and is only read
    // after join.
    thread_ = std::thread([this, settings] { result = runBridgeServer(settings, methods, log, stop_); });
    if (settings.mode >= 0 && settings.mode <= 2) {
      EXPECT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "listener did not start";
      port = ready.get();
    }
  }
  ~Bridge() { stop(); }
  // Setting the flag alone could leave the listener waiting for a connection, so an exit request
  // is posted to wake it. No request is posted when no port was opened. The joinable check lets
  // both the test and the destructor call stop.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    if (port) postExitRequest(settings_.listenAddress, port);
    thread_.join();
  }
  // One fresh connection per request. readAll returns once the server closes, so every call
  // depends on the listener closing after its reply.
  std::string call(const std::string& request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.readAll();
  }

  TestMethods methods;
  CollectingLog log;
  int port = 0;
  int result = -1;

 private:
  BridgeSettings settings_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

BridgeSettings modeSettings(int mode) {
  BridgeSettings s;
  s.mode = mode;
  return s;
}

class BridgeModes : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(AllModes, BridgeModes, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

// Checks that every mode starts with the same header block, uses LF line ends, and counts UTF-8
// bytes in Content-Length.
TEST_P(BridgeModes, RepliesWithTheHeaderBlockAndUtf8Length) {
  Bridge bridge(modeSettings(GetParam()));
  const std::string reply = bridge.call(post("json", "{}"));
  ASSERT_TRUE(reply.starts_with(std::string(kHeaderBlock) + "Date: ")) << reply;
  EXPECT_NE(reply.find("GMT\nContent-Type: application/json\nContent-Length: 29\n\n"), std::string::npos) << reply;
  EXPECT_EQ(replyBody(reply), kVersionReply);

  // Nine Chinese characters: 47 UTF-8 bytes, not 29 characters.
  const std::string chinese = bridge.call(post("json", R"({"method":"default"})"));
  EXPECT_NE(chinese.find("Content-Length: 47\n\n"), std::string::npos) << chinese;
  EXPECT_EQ(replyBody(chinese), kDefaultReply);
  // The XML reply string is 44 bytes: 24 for the opening tag, 9 for the version and 11 for the
  // closing tag.
  const std::string xml = bridge.call(post("xml", "<REQUEST><ITEM method='foo'/></REQUEST>"));
  EXPECT_NE(xml.find("Content-Type: text/xml\nContent-Length: 44\n\n<RESPONSE return='true'>1.0.3.189</RESPONSE>\n\n"),
            std::string::npos)
      << xml;
}

TEST_P(BridgeModes, BodyInALaterSegmentIsWaitedFor) {
  Bridge bridge(modeSettings(GetParam()));
  Client c(bridge.port);
  const std::string body = R"({"method":"foo"})";
  const std::string request = post("json", body);
  // Sends the headers alone, so the Content-Length of 16 is still owed. The 100 ms check shows
  // nothing is dispatched early, and seen() shows the whole body is dispatched once.
  c.send(request.substr(0, request.size() - body.size()));
  EXPECT_FALSE(c.answeredOrClosed(5)) << "answered before the body came";
  c.send(body);
  EXPECT_EQ(replyBody(c.readAll()), kVersionReply);
  EXPECT_EQ(bridge.methods.seen(), std::vector<std::string>{body});
}

TEST_P(BridgeModes, PreflightRepliesExactly) {
  Bridge bridge(modeSettings(GetParam()));
  // Multiplex II writes its preflight reply with CRLF line ends; the other modes use LF.
  const bool crlf = GetParam() == kModeMultiplexII;
  const std::string withPna =
      "OPTIONS /json HTTP/1.1\r\nHost: localhost:8700\r\nOrigin: http://x.example\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n\r\n";
  const std::string withoutPna =
      "OPTIONS /xml HTTP/1.1\r\nHost: localhost:8700\r\nAccess-Control-Request-Method: POST\r\n\r\n";
  BridgeSettings open = modeSettings(GetParam());
  // This second bridge, which allows every origin, runs beside the first on its own port.
  open.allowedOrigins = {"*"};
  Bridge openBridge(open);
  EXPECT_EQ(openBridge.call(withPna), crlf ? kPreflightReplyCrLf : kPreflightReplyLf);
  // Without the private-network header the single and multiplex modes close silently.
  EXPECT_EQ(bridge.call(withoutPna), crlf ? std::string(kPreflightReplyCrLf) : std::string());
  // A page of a foreign origin is refused before any preflight answer.
  EXPECT_EQ(bridge.call(withPna), kForbiddenReply);
  EXPECT_EQ(bridge.log.count("refused request from origin http://x.example"), 1);
  EXPECT_TRUE(bridge.methods.seen().empty());
}

TEST_P(BridgeModes, LargeReplyIsSentWhole) {
  Bridge bridge(modeSettings(GetParam()));
  const std::string reply = bridge.call(post("json", R"({"method":"big"})"));
  const std::string body = replyBody(reply);
  // The 20 extra bytes are the 18-byte opening {"code":0,"text":" and the closing "}. At over 300
  // KB the reply needs many 64 KB reads and more than one write.
  EXPECT_EQ(body.size(), 300u * 1024 + 20);
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\n"), std::string::npos);
}

TEST_P(BridgeModes, OriginAndHostChecks) {
  BridgeSettings s = modeSettings(GetParam());
  // The allowed entries are full URLs with a path and a default port. They are reduced to origins,
  // as originOf does, before comparison. A request with no Origin header is served.
  s.allowedOrigins = {"https://ZQ.example:443/ZQ/", "http://papyra.example:8080/"};
  Bridge bridge(s);
  struct Case {
    std::string headers;
    bool served;
  } cases[] = {
      {"", true},
      {"Origin: https://zq.example\r\n", true},
      {"Origin: http://papyra.example:8080\r\n", true},
      {"Origin: HTTPS://ZQ.example:443\r\n", true},  // not as browsers write it, the same origin
      {"Origin: http://zq.example\r\n", false},
      {"Origin: https://evil.example\r\n", false},
      {"Origin: null\r\n", false},
  };
  for (const auto& c : cases) {
    const std::string reply = bridge.call(post("json", R"({"method":"foo"})", c.headers));
    if (c.served)
      EXPECT_EQ(replyBody(reply), kVersionReply) << c.headers;
    else
      EXPECT_EQ(reply, kForbiddenReply) << c.headers;
  }
  struct HostCase {
    std::string host;
    bool served;
  } hosts[] = {
      {"localhost:8700", true},          {"127.0.0.1", true},        {"[::1]:8700", true}, {"evil.example:8700", false},
      {"localhost.evil.example", false}, {"192.168.1.5:8700", false}};
  for (const auto& h : hosts) {
    std::string request = post("json", R"({"method":"foo"})");
    request.replace(request.find("127.0.0.1:8700"), 14, h.host);
    const std::string reply = bridge.call(request);
    if (h.served)
      EXPECT_EQ(replyBody(reply), kVersionReply) << h.host;
    else
      EXPECT_EQ(reply, kForbiddenReply) << h.host;
  }
  EXPECT_EQ(bridge.log.count("refused request for host evil.example:8700"), 1);
}

TEST_P(BridgeModes, OversizedBodyAndRequestLineAreRefused) {
  BridgeSettings s = modeSettings(GetParam());
  s.maxBodyBytes = 1000;
  Bridge bridge(s);
  // Only one body byte is sent, so the 1001-byte declared length is refused from the headers
  // alone.
  EXPECT_EQ(bridge.call("POST /json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1001\r\n\r\n{"), kTooLargeReply);
  // At the limit the body is still served.
  EXPECT_EQ(replyBody(bridge.call(post("json", std::string(1000, ' ')))), kVersionReply);
  // "POST /json?" (11) plus 108 characters plus " HTTP/1.1" (9) make 128.
  const std::string longPath(128 - 20, 'x');  // a request line of exactly 128 characters
  EXPECT_EQ(bridge.call("POST /json?" + longPath + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}"),
            kUriTooLongReply);
  // Of the three requests, only the one at the size limit reached dispatch.
  EXPECT_EQ(bridge.methods.seen().size(), 1u);
  EXPECT_EQ(bridge.log.count("refused request: body of 1001 bytes"), 1);
  EXPECT_EQ(bridge.log.count("refused request: request line of 128 characters"), 1);
}

// The single mode serves one connection at a time by its nature.
class BridgeMultiplexModes : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(MultiplexModes, BridgeMultiplexModes, ::testing::Values(1, 2),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

// Ten clients connect, all accepted by the backlog, and each sends a blocking call. With a limit
// of 3, exactly three should dispatch and block. After release, all ten must get replies and the
// peak must still be 3.
TEST_P(BridgeMultiplexModes, ConnectionsServedAtOnceAreBounded) {
  BridgeSettings s = modeSettings(GetParam());
  s.maxConnections = 3;
  Bridge bridge(s);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<Client>(bridge.port));
    ASSERT_TRUE(clients.back()->connected()) << "connection " << i << " refused instead of queued";
    clients.back()->send(post("json", R"({"method":"block"})"));
  }
  ASSERT_TRUE(bridge.methods.waitRunning(3));
  // Give the other seven time to start if nothing held them back.
  clients.front()->answeredOrClosed(10);
  EXPECT_EQ(bridge.methods.seen().size(), 3u) << "more connections served at once than allowed";
  bridge.methods.release();
  for (auto& c : clients) EXPECT_EQ(replyBody(c->readAll()), kVersionReply);
  EXPECT_EQ(bridge.methods.maxRunning, 3);
}

TEST_P(BridgeModes, PostWithoutBody) {
  Bridge bridge(modeSettings(GetParam()));
  // The single and multiplex modes treat it as a preflight candidate; the multiplex II mode processes it.
  const std::string reply = bridge.call(post("json", ""));
  if (GetParam() == kModeMultiplexII) {
    EXPECT_EQ(replyBody(reply), kDefaultReply);
  } else {
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(bridge.methods.seen().empty());
  }
}

TEST_P(BridgeModes, OtherPaths) {
  Bridge bridge(modeSettings(GetParam()));
  // This first JSON call sets the content type that the next, other-path reply carries over in the
  // single and multiplex modes.
  bridge.call(post("json", "{}"));
  const std::string reply = bridge.call(post("other", "{}"));
  if (GetParam() == kModeMultiplexII) {
    EXPECT_EQ(reply, "");
  } else {
    // An empty 200 reply; the content type is still the one of the previous request.
    EXPECT_TRUE(reply.ends_with("Content-Type: application/json\nContent-Length: 0\n\n\n\n")) << reply;
  }
  // A body that mentions OPTIONS is no preflight.
  EXPECT_EQ(replyBody(bridge.call(post("json", R"({"method":"OPTIONS /json"})"))), kVersionReply);
}

// The stop flag is seen within a poll slice; the exit request, when it comes first, is answered like any call.
TEST_P(BridgeModes, StopsThroughThePostedExitRequest) {
  // After a served call, stop must end runBridgeServer with 0 and close the listening socket, so a
  // new connect fails.
  Bridge bridge(modeSettings(GetParam()));
  EXPECT_EQ(replyBody(bridge.call(post("json", "{}"))), kVersionReply);
  bridge.stop();
  EXPECT_EQ(bridge.result, 0);
  Client late(bridge.port);
  EXPECT_FALSE(late.connected()) << "still listening after the stop";
}

TEST(BridgeListener, UndefinedModeOpensNoPort) {
  // Mode 3 makes the constructor skip waiting for a port, and stop posts no exit request because
  // port stays 0.
  Bridge bridge(modeSettings(3));
  bridge.stop();
  EXPECT_EQ(bridge.log.count("http waiting mode undefined"), 1);
  EXPECT_EQ(bridge.result, 0);
  EXPECT_EQ(bridge.port, 0);
}

TEST(BridgeListener, ModeIsLogged) {
  for (int mode : {0, 1, 2}) {
    Bridge bridge(modeSettings(mode));
    bridge.stop();
    // Indexed by mode. The port logged is the configured 0, not the one the system assigned.
    const char* texts[] = {"http waiting mode single", "http waiting mode mutiplex", "http waiting mode mutiplexii"};
    EXPECT_EQ(bridge.log.count(texts[mode]), 1) << mode;
    EXPECT_EQ(bridge.log.count("listen start port : 0 "), 1) << mode;
  }
}

TEST(BridgeListener, SingleModeRereadsTheMethodMaskPerRequest) {
  std::mutex maskMutex;
  std::string maskText = "0";
  BridgeSettings s = modeSettings(kModeSingle);
  // Called from the listener thread, hence the mutex. Changing maskText between cases shows the
  // single mode reads it anew for each request. The cases follow parseMethodMask: "FFFFFFFF" sets
  // both bits, while "10000000" sets only the higher one.
  s.readMethodMask = [&] {
    std::lock_guard lock(maskMutex);
    return maskText;
  };
  Bridge bridge(s);
  struct Case {
    const char* webauth;
    bool bit10, bit10000000;
  } cases[] = {{"0", false, false}, {"FFFFFFFF", true, true}, {"10000000", false, true}, {"", false, false}};
  for (const auto& c : cases) {
    {
      std::lock_guard lock(maskMutex);
      maskText = c.webauth;
    }
    const auto ran = [&](const char* method) {
      const std::string body = replyBody(bridge.call(post("json", std::string(R"({"method":")") + method + "\"}")));
      EXPECT_TRUE(body == R"({"code":0,"text":"ran"})" || body == R"({"code":1,"text":"no support"})") << body;
      return body == R"({"code":0,"text":"ran"})";
    };
    EXPECT_EQ(ran("gated10"), c.bit10) << c.webauth;
    EXPECT_EQ(ran("gated10000000"), c.bit10000000) << c.webauth;
  }
}

TEST(BridgeListener, PortHeldByAnotherProgram) {
  // A listening socket of someone else on a free port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 on loopback takes a free port, which getsockname then reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  // Multiplex II gives up at once; the other modes keep trying (once a second) until stopped.
  for (int mode : {kModeMultiplexII, kModeSingle, kModeMultiplex}) {
    BridgeSettings s = modeSettings(mode);
    s.port = port;
    TestMethods methods;
    CollectingLog log;
    // The retrying modes get the stop flag already set, so they return 0 after one failed bind is
    // logged. Multiplex II returns 1 whatever the flag holds.
    std::atomic<bool> stop{mode != kModeMultiplexII};
    EXPECT_EQ(runBridgeServer(s, methods, log, stop), mode == kModeMultiplexII ? 1 : 0) << mode;
    EXPECT_GE(log.count("Fail to bind port : " + std::to_string(port)), 1) << mode;
  }
  ::close(holder);
}

// Tests that move the suite's clock by hand.
class BridgeManualClock : public ::testing::Test {
 protected:
  // The listener's timing reads this manual clock. TearDown removes it before the fixture and its
  // clock are destroyed.
  void SetUp() override { setClock(&clock_); }
  void TearDown() override { setClock(nullptr); }
  // Advances the clock in steps until the client sees a reply or a close; returns the time moved.
  uint64_t advanceUntilAnswered(Client& c, uint64_t stepMs) {
    uint64_t moved = 0;
    // Each step first waits one real 20 ms poll for an answer, then moves the clock. It stops
    // after 2000 steps at most.
    for (int i = 0; i < 2000 && !c.answeredOrClosed(1); ++i) {
      clock_.advanceMs(stepMs);
      moved += stepMs;
    }
    return moved;
  }
  ManualClock clock_;
};

TEST_F(BridgeManualClock, BodyThatNeverComesIsProcessedEmptyAfterFiveWaits) {
  Bridge bridge(modeSettings(kModeSingle));
  Client c(bridge.port);
  // Content-Length promises 16 bytes that never arrive. With 20 ms steps, at least 50 steps must
  // pass before the listener gives up and dispatches an empty body, which answers the default
  // reply.
  c.send("POST /json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16\r\n\r\n");
  const uint64_t moved = advanceUntilAnswered(c, 20);
  EXPECT_GE(moved, 5u * 200) << "processed before five waits of 200 ms";
  EXPECT_EQ(replyBody(c.readAll()), kDefaultReply);
  EXPECT_EQ(bridge.methods.seen(), std::vector<std::string>{""});
}

TEST_F(BridgeManualClock, SilentConnectionIsClosedAndServingGoesOn) {
  BridgeSettings s = modeSettings(kModeSingle);
  // With 500 ms steps, at least 20 steps must pass before the silent connection is closed without
  // any reply.
  s.idleTimeoutMs = 10000;
  Bridge bridge(s);
  Client silent(bridge.port);
  const uint64_t moved = advanceUntilAnswered(silent, 500);
  EXPECT_GE(moved, 10000u);
  EXPECT_EQ(silent.readAll(), "");
  EXPECT_TRUE(silent.closed);
  // Half a request line, then silence: closed the same way.
  Client half(bridge.port);
  half.send("POST /json HT");
  EXPECT_GE(advanceUntilAnswered(half, 500), 10000u);
  EXPECT_EQ(half.readAll(), "");
  // A normal call served after both closes shows that the single mode kept serving.
  EXPECT_EQ(replyBody(bridge.call(post("json", "{}"))), kVersionReply);
}

}  // namespace
}  // namespace qor::bridge
