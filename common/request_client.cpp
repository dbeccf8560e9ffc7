/*
 * Sends the tools' requests over HTTP(S) with libcurl or through an external relay program, and
 * also downloads files and asks for their size. Each send path (sendNormal, sendTolerant,
 * sendRelay) builds its own easy handle and hands it to perform, which runs it on a multi engine
 * borrowed from the Registry. perform stops on completion, on cancellation or when no bytes move
 * for too long. Cancellation uses a generation counter: each call reads it when it starts, and
 * cancel raises it and wakes every busy engine. Settings are copied under a mutex at the start of
 * each call, so configure only affects later calls, and failures leave their text in lastError.
 */
#include "common/request_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/relay_file.h"
#include "platform/xml_check.h"

namespace qor {

namespace {

// Raised only by sendNormal and sendTolerant through ConnectionCounted; relay exchanges, downloads
// and size queries are not counted.
std::atomic<int> gConnections{0};

// Keeps the process-wide connection count raised for the life of one exchange.
class ConnectionCounted {
 public:
  ConnectionCounted() { ++gConnections; }
  ~ConnectionCounted() { --gConnections; }
  ConnectionCounted(const ConnectionCounted&) = delete;
  ConnectionCounted& operator=(const ConnectionCounted&) = delete;
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void initCurlOnce() {
  // A function-local static runs its initialiser once even when several clients are built on
  // different threads, so global init happens a single time; its result is not checked afterwards.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// Builds a curl header list from the given lines. If any append fails, the part built so far is
// freed and an empty holder is returned, which callers treat as out of memory.
HeaderList headerList(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return HeaderList();
    }
    list = grown;
  }
  return HeaderList(list);
}

// The answer's bytes become text only once the whole body is in, so a character split between two
// reads is never cut; bytes that are not UTF-8 become replacement characters.
std::string decodeAnswer(std::string_view body) {
  // Drops a leading UTF-8 byte order mark so it does not reach the caller as a stray character at
  // the front of the answer.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return sanitizeUtf8(body);
}

// Reports every byte as taken; a shorter return would make curl stop with a write error.
size_t appendToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What every exchange and download sets alike: the URL, http(s) only (redirects too), no signals
// from the resolver, and the connect limit.
void setTransferBasics(CURL* h, const std::string& url, long connectTimeoutMs) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Limits the transfer to http and https, both for the first request and for any redirect it
  // follows.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Without this, resolver timeouts could use signals, which a multi-threaded process cannot
  // allow.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A zero or negative limit leaves curl's own connect timeout in force.
  if (connectTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
}

// The request as a POST body (or a GET) and the answer collected whole into body; request and body
// must outlive the transfer.
void setExchangeBody(CURL* h, const std::string& request, bool post, std::string& body) {
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The pointer is used as it stands and not copied, and the explicit size below means a NUL
    // byte inside the request does not cut it short.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendToString);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
}

struct DownloadSink {
  std::FILE* file = nullptr;
  unsigned long long written = 0;
  unsigned long long limit = 0;  // 0 = none
  // Points at a function owned by the caller (download), so that function must outlive the
  // transfer; an empty function is skipped.
  const std::function<void(unsigned long long)>* progress = nullptr;
};

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  const size_t bytes = size * count;
  // Returning short makes curl end the transfer with a write error.
  if (sink->limit && sink->written + bytes > sink->limit) return 0;
  const size_t stored = std::fwrite(data, 1, bytes, sink->file);
  sink->written += stored;
  if (sink->progress && *sink->progress) (*sink->progress)(sink->written);
  return stored;
}

// "<tmp>/~z~XXXXXX.xml": the platform's unique temporary name, with the extension the relay expects.
// The ".tmp" name stays reserved until the ".xml" file is ours, so two exchanges running at the same
// time can never be handed the same file.
std::string relayExchangePath() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Each of the 16 attempts asks for a fresh reserved name; an empty answer means no name can be
    // had, and the function gives up.
    const std::string reserved = uniqueTempFileName(tempFolder(), request_text::kRelayFilePrefix);
    if (reserved.empty()) return {};
    std::string name = reserved;
    const size_t dot = name.rfind('.');
    // Example: "/tmp/~z~ab12cd.tmp" becomes "/tmp/~z~ab12cd.xml". The extension is cut only when
    // its dot comes after the last '/'.
    if (dot != std::string::npos && dot > name.rfind('/')) name.erase(dot);
    name += ".xml";
    // O_EXCL makes the create fail when the ".xml" name already exists, so the file is ours only
    // when open succeeds; errno is saved before unlink can change it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int openError = errno;
    ::unlink(reserved.c_str());
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a name clash is worth another try; any other open error ends the search with an empty
    // path.
    if (openError != EEXIST) return {};
  }
  return {};
}

}  // namespace

// ---- free functions ----

int connectionCount() {
  return gConnections.load();
}

// extra lets a caller add to the live count, for example 1 for a connection that is about to open.
// With 2 connections open and extra 1, the format is given 3.
std::string connectionCountText(int extra) {
  char text[64];
  std::snprintf(text, sizeof text, request_text::kConnectionCount, connectionCount() + extra);
  return text;
}

std::string exchangeLogText(std::string_view url, std::string_view request, std::string_view response) {
  std::string text;
  // The 32 spare bytes cover the three labels and two line breaks (27 characters), so the appends
  // never reallocate.
  text.reserve(url.size() + request.size() + response.size() + 32);
  text.append("aspx:").append(url).append("\r\nrequest:").append(request).append("\r\nreturnVal:").append(response);
  return text;
}

long relayWaitLimitPolls(std::string_view url, std::string_view request, std::string_view longPollPage) {
  // The long-poll rule applies only when the configured page name occurs in the URL, ignoring
  // case; otherwise, and whenever the idle value is missing, the default poll count is returned.
  if (longPollPage.empty() || asciiLower(url).find(asciiLower(longPollPage)) == std::string::npos)
    return kRelayDefaultPolls;
  const size_t at = request.find("idle=");
  if (at == std::string_view::npos) return kRelayDefaultPolls;
  // The value sits between the quote that follows "idle=" and the next apostrophe.
  size_t from = at + 5 + 1;
  if (from > request.size()) return kRelayDefaultPolls;
  size_t to = request.find('\'', from);
  std::string_view digits = request.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
  long long idle = 0;
  size_t i = 0;
  while (i < digits.size() && (digits[i] == ' ' || digits[i] == '\t')) ++i;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    idle = idle * 10 + (digits[i] - '0');
    // The loop stops once the value passes 100000000, after at most one more digit, so idle * 30
    // stays within long long. The result is then capped at 0x7FFFFFFF.
    if (idle > 100000000) break;  // far beyond any hold a server asks for
  }
  // Each idle unit is worth 30 polls. idle 20 gives 600, which is used only if it is larger than
  // the default.
  const long long polls = idle * 30;
  return polls > kRelayDefaultPolls ? static_cast<long>(std::min<long long>(polls, 0x7FFFFFFF)) : kRelayDefaultPolls;
}

int statusForCurlResult(int curlCode) {
  using namespace request_status;
  struct Entry {
    CURLcode code;
    int status;
  };
  // Each engine failure reads as the status the tools always logged for it.
  static constexpr Entry kTable[] = {
      {CURLE_UNSUPPORTED_PROTOCOL, kUnknownScheme},
      {CURLE_URL_MALFORMAT, kInvalidUrl},
      {CURLE_COULDNT_RESOLVE_PROXY, kNameNotResolved},
      {CURLE_COULDNT_RESOLVE_HOST, kNameNotResolved},
      {CURLE_COULDNT_CONNECT, kCannotConnect},
      {CURLE_OPERATION_TIMEDOUT, kTimeout},
      {CURLE_PEER_FAILED_VERIFICATION, kInvalidCa},
      {CURLE_SSL_CACERT_BADFILE, kInvalidCa},
      {CURLE_SSL_ISSUER_ERROR, kInvalidCa},
      {CURLE_SSL_CONNECT_ERROR, kSecureFailure},
      {CURLE_SSL_CERTPROBLEM, kSecureFailure},
      {CURLE_SSL_CIPHER, kSecureFailure},
      {CURLE_GOT_NOTHING, kConnectionAborted},
      {CURLE_PARTIAL_FILE, kConnectionAborted},
      {CURLE_SEND_ERROR, kConnectionReset},
      {CURLE_RECV_ERROR, kConnectionReset},
      {CURLE_WEIRD_SERVER_REPLY, kBadServerResponse},
      {CURLE_HTTP2, kBadServerResponse},
      {CURLE_HTTP2_STREAM, kBadServerResponse},
      {CURLE_BAD_CONTENT_ENCODING, kBadServerResponse},
      {CURLE_TOO_MANY_REDIRECTS, kRedirectFailed},
      {CURLE_ABORTED_BY_CALLBACK, kAborted},
      {CURLE_OUT_OF_MEMORY, kOutOfMemory},
  };
  // A linear scan over the table; any code not listed, including a code that means success, maps
  // to kFailed.
  for (const auto& e : kTable)
    if (e.code == curlCode) return e.status;
  return kFailed;
}

// ---- the client ----

// Transfer engines of this client. An engine keeps its open connections between exchanges, so the
// next exchange with the same server skips the connection set-up; each is used by one thread at a time.
struct RequestClient::Registry {
  // Guards both containers. wakeAll takes it too, so a cancel cannot wake an engine while it is
  // being handed out or taken back.
  std::mutex enginesMutex;
  std::vector<CURLM*> idle;
  std::set<CURLM*> busy;

  ~Registry() {
    // Only idle engines are freed here; busy ones are still held by an EngineLease, which gives
    // them back to release.
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }
  CURLM* acquire() {
    std::lock_guard lock(enginesMutex);
    CURLM* m = nullptr;
    if (!idle.empty()) {
      m = idle.back();
      idle.pop_back();
    } else {
      // Reached only when no idle engine is left; a null result is returned as it is, and perform
      // reports it as out of memory.
      m = curl_multi_init();
    }
    if (m) busy.insert(m);
    return m;
  }
  void release(CURLM* m) {
    std::lock_guard lock(enginesMutex);
    busy.erase(m);
    // At most four idle engines, with their open connections, are kept; any beyond that are
    // cleaned up at once.
    if (idle.size() < 4)
      idle.push_back(m);
    else
      curl_multi_cleanup(m);
  }
  void wakeAll() {
    std::lock_guard lock(enginesMutex);
    // curl_multi_wakeup makes a blocked curl_multi_poll in perform return early, so a cancel is
    // seen within one loop pass instead of after the 100 ms wait.
    for (CURLM* m : busy) curl_multi_wakeup(m);
  }
};

namespace {

// One engine lent to one exchange.
template <typename Engines>
class EngineLease {
 public:
  // Borrows the engine when the lease is built and gives it back in the destructor, so each early
  // return in perform still returns it to the Registry.
  explicit EngineLease(Engines& engines) : engines_(engines), multi_(engines.acquire()) {}
  ~EngineLease() {
    if (multi_) engines_.release(multi_);
  }
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;
  CURLM* get() const { return multi_; }

 private:
  Engines& engines_;
  CURLM* multi_;
};

struct Activity {
  curl_off_t moved = 0;
};

int noteActivity(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  // Stores the sum of bytes received and sent so far. perform only compares it with the previous
  // value, and returning 0 lets the transfer go on.
  static_cast<Activity*>(user)->moved = dlnow + ulnow;
  return 0;
}

}  // namespace

struct RequestClient::Outcome {
  CURLcode code = CURLE_OK;
  // Filled from CURLINFO_RESPONSE_CODE after the transfer; it stays 0 when no status line arrived.
  long status = 0;  // 0: no HTTP answer
  bool cancelled = false;
  bool idleTimedOut = false;
  // Human-readable text for lastError, taken from curl's error buffer or from curl_easy_strerror.
  std::string error;
};

RequestClient::RequestClient(LogSink& log) : RequestClient(log, Settings{}) {}

RequestClient::RequestClient(LogSink& log, Settings settings)
    : log_(log), settings_(std::move(settings)), registry_(std::make_unique<Registry>()) {
  initCurlOnce();
}

RequestClient::~RequestClient() = default;

void RequestClient::configure(const Settings& settings) {
  std::lock_guard lock(settingsMutex_);
  settings_ = settings;
}

RequestClient::Settings RequestClient::settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

std::string RequestClient::lastError() const {
  std::lock_guard lock(lastErrorMutex_);
  return lastError_;
}

void RequestClient::setLastError(std::string text) {
  std::lock_guard lock(lastErrorMutex_);
  lastError_ = std::move(text);
}

void RequestClient::logConnectionCount(int extra) {
  log_.log(connectionCountText(extra));
}

// Setting closing also cancels running exchanges. From then on perform and sendRelay refuse new
// work at once. Clearing it wakes or cancels nothing.
void RequestClient::setClosing(bool closing) {
  closing_ = closing;
  if (closing) cancel();
}

void RequestClient::cancel() {
  // Every exchange that read an older generation now finds stopRequested true at its next loop
  // pass.
  ++cancelGeneration_;
  registry_->wakeAll();
}

RequestClient::Outcome RequestClient::perform(void* easyHandle, long idleTimeoutMs, uint64_t generation) {
  CURL* easy = static_cast<CURL*>(easyHandle);
  Outcome out;
  // Checked before an engine is borrowed, so a closing client never adds a handle to an engine.
  if (closing_.load()) {
    out.cancelled = true;
    out.code = CURLE_ABORTED_BY_CALLBACK;
    out.error = "Operation aborted";
    return out;
  }
  // curl writes its detailed message here; the buffer is detached at 513 because it lives only
  // until this function returns.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  Activity activity;
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, noteActivity);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &activity);
  // Progress callbacks are off unless NOPROGRESS is cleared, and the idle watch relies on
  // noteActivity being called.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  EngineLease<Registry> engine(*registry_);
  CURLM* multi = engine.get();
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    out.code = CURLE_OUT_OF_MEMORY;
    out.error = curl_easy_strerror(out.code);
    return out;
  }

  Clock& clock = qor::clock();
  uint64_t lastActivityMs = clock.tickMs();
  // The idle timer restarts whenever the byte total changes. With idleTimeoutMs 30000, the loop
  // ends once 30001 ms pass with no byte moved in either direction.
  curl_off_t lastMoved = 0;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      out.code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      // Only the completion message for this exchange's own handle ends the loop; the engine
      // carries no other handle while it is leased.
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        out.code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // stopRequested is given the generation the caller read before building the request, so a
    // cancel issued while the request was being set up still stops it here.
    if (stopRequested(generation)) {
      out.cancelled = true;
      break;
    }
    const uint64_t now = clock.tickMs();
    if (activity.moved != lastMoved) {
      lastMoved = activity.moved;
      lastActivityMs = now;
    } else if (idleTimeoutMs > 0 && now - lastActivityMs > static_cast<uint64_t>(idleTimeoutMs)) {
      out.idleTimedOut = true;
      break;
    }
    // Waits up to 100 ms for socket activity or a wakeup, so cancel and the idle timeout are
    // checked about ten times a second.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  // Read before the handle is removed. It stays 0 when no status line arrived, and callers rely on
  // that.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The engine says "protocol" also for an answer without a status line (it takes it for HTTP/0.9);
    // once a connection was made, the server's answer was at fault, not the URL.
    char* ip = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) out.code = CURLE_WEIRD_SERVER_REPLY;
  }
  // Removing the handle before the caller's EasyHandle cleans it up keeps the borrowed engine free
  // of a dead handle; the lease then gives the engine back.
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  // Cancel and idle timeout replace whatever code the loop held, so callers map them to kAborted
  // and kTimeout.
  if (out.cancelled) {
    out.code = CURLE_ABORTED_BY_CALLBACK;
    out.error = "Operation aborted";
  } else if (out.idleTimedOut) {
    out.code = CURLE_OPERATION_TIMEDOUT;
    out.error = "The operation timed out";
  } else if (out.code != CURLE_OK) {
    out.error = *errorBuffer ? errorBuffer : curl_easy_strerror(out.code);
  }
  return out;
}

int RequestClient::send(const std::string& url, const std::string& request, std::string& response, bool post,
                        bool relay) {
  // The exception paths below use this same copy, so the failure status matches the route that was
  // chosen.
  const Settings s = settings();
  try {
    // The request goes out as UTF-8; a damaged sequence in it is sent as U+FFFD, never as stray bytes.
    std::string repaired;
    if (!isValidUtf8(request)) repaired = sanitizeUtf8(request);
    // repaired stays empty when the request is already valid UTF-8, and then the original text is
    // sent.
    const std::string& text = repaired.empty() ? request : repaired;
    if (relay) return sendRelay(url, text, response);
    if (s.sslForTest == 1) return sendTolerant(url, text, response, post);
    return sendNormal(url, text, response, post);
  } catch (const std::exception& e) {
    setLastError(*e.what() ? e.what() : std::string(request_text::kSendError));
  } catch (...) {
    setLastError(std::string(request_text::kUnknownSendError));
  }
  // A send that throws still gives each route its usual failure: a relay also fills response with
  // the load-failure text, the tolerant route gives kNoHttpAnswer, and the normal route gives
  // kFailed.
  if (relay) {
    response = request_text::kRelayLoadFail;
    return request_status::kRelayFailed;
  }
  return s.sslForTest == 1 ? request_status::kNoHttpAnswer : request_status::kFailed;
}

int RequestClient::sendNormal(const std::string& url, const std::string& request, std::string& response, bool post) {
  // Read first, before any setup, so a cancel issued from here on stops this exchange.
  const uint64_t generation = cancelGeneration_.load();
  const Settings s = settings();
  // The request goes out as a document: a text that is not one is refused before anything goes on the
  // wire, by the same check the relay makes.
  if (post && !isWellFormedXml(request)) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kUnexpected;
  }
  ConnectionCounted counted;
  EasyHandle easy(curl_easy_init());
  // A header list that cannot be built counts as out of memory, just like a missing easy handle.
  HeaderList headers = headerList({"Content-Type: " + s.contentType});
  if (!easy || !headers) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kOutOfMemory;
  }
  std::string body;
  CURL* h = easy.get();
  setTransferBasics(h, url, s.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  setExchangeBody(h, request, post, body);

  const Outcome out = perform(h, s.normalIdleTimeoutMs, generation);
  if (out.code != CURLE_OK) {
    setLastError(out.error);
    // Every engine failure, including cancel and idle timeout, becomes a status through
    // statusForCurlResult.
    return statusForCurlResult(out.code);
  }
  if (out.status == 0) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kBadServerResponse;
  }
  // Any HTTP status other than 200 is returned as it is, for example 404. The response is then
  // left unchanged and lastError is not set.
  if (out.status != 200) return static_cast<int>(out.status);
  response = decodeAnswer(body);
  return request_status::kOk;
}

int RequestClient::sendTolerant(const std::string& url, const std::string& request, std::string& response, bool post) {
  const uint64_t generation = cancelGeneration_.load();
  const Settings s = settings();
  // ifindAscii must find the scheme at offset 0, ignoring case; any other URL fails before a
  // connection is made.
  if (!(ifindAscii(url, "http://") == 0 || ifindAscii(url, "https://") == 0)) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kNoHttpAnswer;
  }
  ConnectionCounted counted;
  EasyHandle easy(curl_easy_init());
  // The tolerant session sends no content type of its own, as it always did; "Content-Type:" keeps
  // the engine from adding a form type to the POST.
  HeaderList headers = headerList({"Accept: text/xml", "Pragma: no-cache", "Cache-Control: no-cache", "Content-Type:"});
  if (!easy || !headers) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kNoHttpAnswer;
  }
  std::string body;
  CURL* h = easy.get();
  setTransferBasics(h, url, s.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(request_text::kTolerantUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Test and office servers carry self-made certificates: every certificate problem is let through.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  setExchangeBody(h, request, post, body);

  // This route uses receiveTimeoutMs as its idle limit, while the normal route uses
  // normalIdleTimeoutMs.
  const Outcome out = perform(h, s.receiveTimeoutMs, generation);
  if (out.code != CURLE_OK) {
    // A body cut off after the status line is no answer either: nothing half-read is handed on.
    setLastError(out.error);
    return request_status::kNoHttpAnswer;
  }
  if (out.status == 0) {
    setLastError(std::string(request_text::kSendError));
    return request_status::kNoHttpAnswer;
  }
  if (out.status != 200) return static_cast<int>(out.status);
  response = decodeAnswer(body);
  return request_status::kOk;
}

int RequestClient::sendRelay(const std::string& url, const std::string& request, std::string& response) {
  const uint64_t generation = cancelGeneration_.load();
  const Settings s = settings();
  // The relay file's path is fixed before anything is written. It is removed on each failure path
  // and after the answer has been read, so no request file is left behind.
  const std::string path = relayExchangePath();
  const std::string written = relay_file::image(request);
  if (path.empty() || !writeWholeFile(path, written)) {
    if (!path.empty()) ::unlink(path.c_str());
    setLastError("cannot write the relay request file");
    response = request_text::kRelayLoadFail;
    return request_status::kRelayFailed;
  }
  // Example: a long-poll URL whose request carries idle='20' waits up to 600 polls of kRelayPollMs
  // each, unless that is no more than the default.
  const long limitPolls = relayWaitLimitPolls(url, request, s.longPollPage);

  StartRequest start;
  std::string folder = s.installFolder.empty() ? installFolder() : s.installFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  start.program = folder + std::string(request_text::kRelayProgram) + std::string(kExeSuffix);
  start.arguments = {url, path};
  start.show = ShowState::Hidden;
  // Checked before the relay starts, so a closing client never starts a process; the caller
  // receives the time-out text.
  if (closing_.load()) {
    ::unlink(path.c_str());
    setLastError("Operation aborted");
    response = request_text::kRelayTimeOut;
    return request_status::kRelayFailed;
  }
  const long pid = startProcess(start);
  if (pid < 0) {
    ::unlink(path.c_str());
    setLastError("cannot start " + start.program);
    response = request_text::kRelayLoadFail;
    return request_status::kRelayFailed;
  }

  Clock& clock = qor::clock();
  // The deadline is set once, right after the start, and is not moved by activity: the relay gets
  // limitPolls * kRelayPollMs in total.
  const uint64_t deadline = clock.tickMs() + static_cast<uint64_t>(limitPolls) * kRelayPollMs;
  bool ended = false;
  // Most relays are done within milliseconds: they are looked at every 2 ms at first, then every 50 ms.
  const uint64_t quickUntil = clock.tickMs() + 200;
  for (;;) {
    if (processHasEnded(pid)) {
      ended = true;
      break;
    }
    const uint64_t now = clock.tickMs();
    if (now >= deadline || stopRequested(generation)) break;
    clock.sleepMs(now < quickUntil ? 2 : kRelayPollMs);
  }
  if (!ended) {
    terminateProcess(pid, false);
    // Reap it, so no relay outlives the exchange; a killed process is gone within moments.
    for (int i = 0; i < 400 && !processHasEnded(pid); ++i) clock.sleepMs(5);
  }

  std::string bytes;
  const bool readable = fileExists(path) && readWholeFile(path, bytes);
  ::unlink(path.c_str());
  ::unlink((path + ".wbx" + std::to_string(pid)).c_str());  // a relay killed while writing its answer
  // A file still holding our request (or nothing) means the relay never answered.
  const bool answered = readable && !bytes.empty() && bytes != written;
  const std::string text = answered ? sanitizeUtf8(relay_file::text(bytes)) : std::string();

  if (ended) {
    if (!answered) {
      setLastError("the relay left no answer");
      response = request_text::kRelayLoadFail;
      return request_status::kRelayFailed;
    }
    response = text;
    return request_status::kOk;
  }
  setLastError("the relay did not finish in time");
  // A relay cut off by the deadline still hands on a partial answer when that text contains
  // "<RESPONSE"; otherwise the caller receives the time-out text.
  response = answered && text.find("<RESPONSE") != std::string::npos ? text : std::string(request_text::kRelayTimeOut);
  return request_status::kRelayFailed;
}

int RequestClient::download(const std::string& url, const std::string& path) {
  const uint64_t generation = cancelGeneration_.load();
  const Settings s = settings();
  try {
    // The transfer goes into "<path>.part~" and is renamed onto path only on success, so a failed
    // download never replaces an existing file.
    const std::string staging = path + ".part~";
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(staging.c_str(), "wb"));
    if (!file) {
      setLastError("cannot create " + staging);
      // download returns 0 on success and 1 on any failure.
      return 1;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) {
      file.reset();
      ::unlink(staging.c_str());
      return 1;
    }
    CURL* h = easy.get();
    setTransferBasics(h, url, s.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(request_text::kDownloadUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    std::function<void(unsigned long long)> progress;
    {
      std::lock_guard lock(settingsMutex_);
      // Copied under the lock, so a callback replaced while this transfer runs does not affect it;
      // the sink points at this copy.
      progress = downloadProgress_;
    }
    DownloadSink sink{file.get(), 0, s.maxDownloadBytes, &progress};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // curl refuses a body whose announced length is over the limit, and writeToFile still enforces
    // the limit when no length is announced.
    if (s.maxDownloadBytes) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxDownloadBytes));

    const Outcome out = perform(h, s.downloadIdleTimeoutMs, generation);
    // fflush errors are checked before the file is closed, because a failed write-back would
    // otherwise leave a short file that looks complete.
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    file.reset();
    // Only 200, 201, 202 and 204 count as success; an error page with any other status is thrown
    // away.
    const bool good = out.code == CURLE_OK && flushed &&
                      (out.status == 200 || out.status == 201 || out.status == 202 || out.status == 204);
    if (!good || std::rename(staging.c_str(), path.c_str()) != 0) {
      // A failed rename or a bad HTTP status leaves lastError unchanged; only engine failures set
      // it.
      if (out.code != CURLE_OK) setLastError(out.error);
      ::unlink(staging.c_str());
      return 1;
    }
    return 0;
  } catch (...) {
    setLastError(std::string(request_text::kUnknownSendError));
    return 1;
  }
}

void RequestClient::setDownloadProgress(std::function<void(unsigned long long)> progress) {
  std::lock_guard lock(settingsMutex_);
  downloadProgress_ = std::move(progress);
}

long long RequestClient::querySize(std::string_view host, int port, std::string_view objectPath) {
  const uint64_t generation = cancelGeneration_.load();
  const Settings s = settings();
  try {
    std::string url = port == 443 ? "https://" : "http://";
    url.append(host).append(":").append(std::to_string(port));
    if (objectPath.empty() || objectPath.front() != '/') url += '/';
    url.append(objectPath);

    EasyHandle easy(curl_easy_init());
    if (!easy) return 0;
    std::string rawHeaders;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // NOBODY sends a HEAD request, so only the headers are collected into rawHeaders.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendToString);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &rawHeaders);
    if (s.connectTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);

    const Outcome out = perform(h, s.downloadIdleTimeoutMs, generation);
    // A failed request or an error page has no size worth taking for the file asked for.
    if (out.code != CURLE_OK || out.status < 200 || out.status > 299) {
      if (out.code != CURLE_OK) setLastError(out.error);
      return 0;
    }
    const size_t at = ifindAscii(rawHeaders, "Content-Length:");
    // 1 means the request succeeded but the server gave no Content-Length, and 0 means it failed;
    // neither is a real size.
    if (at == std::string::npos) return 1;
    // The value is read from just after the 15 characters of "Content-Length:", and atoll skips
    // the spaces before the digits.
    return std::atoll(rawHeaders.c_str() + at + 15);
  } catch (...) {
    setLastError(std::string(request_text::kUnknownSendError));
    return 0;
  }
}

}  // namespace qor
