// Exchanges on loopback: the request client's normal transport against the least a libcurl program
// can do for the same POST (ratio, goal >= 0.8), and what the relay transport adds to one exchange
// (median, goal < 15 ms). Both sides run in the same benchmark against the same server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/request_client.h"
#include "support/http_test_server.h"

namespace {

using Steady = std::chrono::steady_clock;

const std::string kRequest =
    "<REQUEST><UID>A123</UID><TOKEN_STR>0123456789abcdef</TOKEN_STR><VERIFY_CODE>4711</VERIFY_CODE></REQUEST>";
const std::string kAnswer =
    "<RESPONSE return='true'><TASK>N</TASK><MSG>目前沒有待列印的文件</MSG><SID>20260101000001</SID></RESPONSE>";

qor::test::HttpTestServer& server() {
  static auto* s = [] {
    auto* made = new qor::test::HttpTestServer();
    made->on("/papyra/Print.aspx", [](const qor::test::ReceivedRequest&) { return qor::test::Reply::xml(kAnswer); });
    return made;
  }();
  return *s;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The reference: one handle, reused, posting the same body with the same header.
class MinimalCurlLoop {
 public:
  explicit MinimalCurlLoop(const std::string& url) : easy_(curl_easy_init()) {
    headers_ = curl_slist_append(nullptr, "Content-Type: text/xml");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, kRequest.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(kRequest.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~MinimalCurlLoop() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  bool exchange() {
    body_.clear();
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  CURL* easy_;
  curl_slist* headers_;
  std::string body_;
};

void NormalTransportAgainstMinimalCurl(benchmark::State& state) {
  const std::string url = server().url("/papyra/Print.aspx");
  qor::NullLogSink log;
  qor::RequestClient client(log);
  MinimalCurlLoop reference(url);
  // One exchange of each, alternating, so both sides see the same machine load; medians keep a busy
  // moment of the machine from deciding the figure.
  std::vector<double> clientMs, referenceMs;
  for (auto _ : state) {
    std::string response;
    auto start = Steady::now();
    if (client.send(url, kRequest, response) != 0) state.SkipWithError("client exchange failed");
    clientMs.push_back(secondsSince(start) * 1000);
    start = Steady::now();
    if (!reference.exchange()) state.SkipWithError("reference exchange failed");
    referenceMs.push_back(secondsSince(start) * 1000);
  }
  const double clientRate = 1000 / median(clientMs);
  const double referenceRate = 1000 / median(referenceMs);
  state.counters["client_per_s"] = clientRate;
  state.counters["curl_per_s"] = referenceRate;
  state.counters["ratio"] = clientRate / referenceRate;
}
BENCHMARK(NormalTransportAgainstMinimalCurl)->Iterations(2000)->Unit(benchmark::kMillisecond);

void RelayAddedLatency(benchmark::State& state) {
  const std::string url = server().url("/papyra/Print.aspx");
  qor::NullLogSink log;
  qor::RequestClient::Settings settings;
  settings.installFolder = QOR_BIN_DIR;
  qor::RequestClient client(log, settings);
  std::vector<double> relayMs, directMs;
  for (auto _ : state) {
    std::string response;
    auto start = Steady::now();
    if (client.send(url, kRequest, response, true, true) != 0 || response != kAnswer)
      state.SkipWithError("relay exchange failed");
    relayMs.push_back(secondsSince(start) * 1000);
    start = Steady::now();
    if (client.send(url, kRequest, response) != 0) state.SkipWithError("direct exchange failed");
    directMs.push_back(secondsSince(start) * 1000);
  }
  state.counters["relay_ms_median"] = median(relayMs);
  state.counters["direct_ms_median"] = median(directMs);
  state.counters["added_ms_median"] = median(relayMs) - median(directMs);
}
BENCHMARK(RelayAddedLatency)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
