// What the bridge's Origin and Host checks cost per request, each against a reference measured in the
// same iterations (interleaved, so drift of a loaded machine hits both alike):
// - a whole request over loopback to the real listener with a Host and an allowed Origin (the last of
//   the four origins a profile gives, so the whole list is walked) against the same request whose two
//   headers the listener does not know, so no check runs; the same request against itself gives the
//   noise floor;
// - the checks alone against the framing every request goes through (find the body, read the request
//   line, length and path, build the reply).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/framing.h"
#include "bridge/listener.h"
#include "common/log_sink.h"

namespace {

using qor::bridge::CHttpResponse;

constexpr const char* kVersionReply = R"({"code":0,"text":"1.0.3.189"})";
constexpr std::string_view kBody = R"({"method":"foo"})";

class VersionMethods final : public qor::bridge::BridgeMethods {
 public:
  std::string dispatchJson(std::string_view, CHttpResponse&) override { return kVersionReply; }
  std::string dispatchXml(std::string_view, CHttpResponse&) override { return {}; }
};

// The origins of a profile's four server URLs; pages of the last one call.
const std::vector<std::string> kAllowed = {"https://zq.example", "https://papyra.example", "https://files.example:8443",
                                           "http://127.0.0.1:8080"};
constexpr const char* kPageOrigin = "http://127.0.0.1:8080";

// The reference sends the same bytes with the two header names changed, so that sending, reading and
// logging are alike and only the checks differ.
std::string request(int port, bool withCheckedHeaders) {
  std::string r = "POST /json HTTP/1.1\r\n";
  r += std::string(withCheckedHeaders ? "Host" : "Xost") + ": 127.0.0.1:" + std::to_string(port) + "\r\n" +
       (withCheckedHeaders ? "Origin" : "Xrigin") + ": " + kPageOrigin + "\r\n";
  r += "Content-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\nAccept-Language: zh-TW,zh;q=0.9\r\n"
       "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
       "Safari/537.36\r\nContent-Length: " +
       std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
  return r;
}

// One exchange as a page makes it: connect, send, read until the listener closes. Seconds taken.
double exchange(int port, const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  char buffer[1024];
  size_t received = 0;
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += static_cast<size_t>(n);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return received > 0 ? seconds : -1;
}

void RequestWithChecksAgainstWithout(benchmark::State& state) {
  qor::NullLogSink log;
  VersionMethods methods;
  qor::bridge::BridgeSettings settings;
  settings.mode = static_cast<int>(state.range(0));
  settings.port = 0;
  settings.allowedOrigins = kAllowed;
  std::promise<int> listening;
  settings.onListening = [&](int port) { listening.set_value(port); };
  std::atomic<bool> stop{false};
  std::thread server([&] { qor::bridge::runBridgeServer(settings, methods, log, stop); });
  const int port = listening.get_future().get();
  const std::string checked = request(port, true), plain = request(port, false);

  // Medians: on a shared machine a few requests wait for the scheduler, and a sum would be theirs.
  std::vector<double> times[3];
  const std::string* texts[3] = {&checked, &plain, &plain};
  int turn = 0;
  bool failed = false;
  for (auto _ : state) {
    // Three calls per iteration in a rotating order, so no case always follows the same one.
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      const double seconds = exchange(port, *texts[which]);
      failed |= seconds < 0;
      times[which].push_back(seconds);
    }
    turn = (turn + 1) % 3;
  }
  stop = true;
  qor::bridge::postExitRequest("127.0.0.1", port);
  server.join();
  if (failed) state.SkipWithError("an exchange with the listener failed");

  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double withChecks = median(times[0]), without = median(times[1]), again = median(times[2]);
  state.counters["ratio"] = withChecks / without;
  state.counters["noise_ratio"] = again / without;
  std::printf(
      "%s mode, median per request: with the checks %.1f us, without %.1f us, ratio %.3f "
      "(the same request twice: ratio %.3f)\n",
      settings.mode == 0 ? "single" : "multiplex", withChecks * 1e6, without * 1e6, withChecks / without,
      again / without);
}
BENCHMARK(RequestWithChecksAgainstWithout)->Arg(0)->Arg(1)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The work every request's text goes through besides the checks.
size_t frame(std::string_view text, std::string& out) {
  auto body = qor::bridge::findBody(text);
  const std::string_view line = qor::bridge::requestLine(text);
  const int length = qor::bridge::contentLength(text);
  const std::string path = qor::bridge::requestPath(text);
  benchmark::DoNotOptimize(line);
  benchmark::DoNotOptimize(path);
  const std::string_view content = body ? body->substr(0, static_cast<size_t>(length)) : std::string_view();
  benchmark::DoNotOptimize(content);
  return qor::bridge::buildResponse(out, qor::bridge::kHeaderBlock, "Wed, 02 Jan 1980 02:03:55 GMT\n",
                                    "application/json", std::string_view(kVersionReply).size(), kVersionReply);
}

const std::vector<std::string> kAllowedList = qor::bridge::allowedOriginList(kAllowed);

bool check(std::string_view text) {
  auto host = qor::bridge::headerValue(text, "Host");
  if (host && !qor::bridge::hostAllowed(*host, "127.0.0.1")) return false;
  auto origin = qor::bridge::headerValue(text, "Origin");
  return !origin || qor::bridge::originAllowed(*origin, kAllowedList);
}

void ChecksAgainstFraming(benchmark::State& state) {
  const std::string text = request(8700, true);
  std::string out;
  double framing = 0, checks = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // Batches long enough that reading the clock does not weigh.
    auto t0 = clock::now();
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(frame(text, out));
    auto t1 = clock::now();
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(check(text));
    auto t2 = clock::now();
    framing += std::chrono::duration<double>(t1 - t0).count();
    checks += std::chrono::duration<double>(t2 - t1).count();
  }
  if (!check(text)) state.SkipWithError("the page's request did not pass the checks");
  const double n = static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = checks / framing;
  std::printf("per request: the checks %.0f ns, the framing %.0f ns, ratio %.2f\n", checks / n * 1e9, framing / n * 1e9,
              checks / framing);
}
BENCHMARK(ChecksAgainstFraming)->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
