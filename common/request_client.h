#pragma once
// The request client: every exchange with the server pages goes through it. A caller hands over the
// page URL and the XML request text and gets back a status and the answer text.
//
// Three transports carry an exchange: the normal one, the certificate-tolerant one (profile switch
// SSL_FOR_TEST = 1) and the Wirebox relay (chosen by the caller for the long-poll pages, so a hung
// request takes only the relay process down).
//
// Statuses of send(): 0 = HTTP 200 and the answer was read; any other HTTP status as itself (201, 202
// and 204 are failures too); a negative fixed code for a transport failure of the normal transport;
// 403 when the tolerant transport got no HTTP answer at all; 1 for every failure of the relay, which then
// also hands back one of the two failure answers below. On every failure but the relay's the out text
// is left as it was.
//
// The client holds no lock: exchanges run on whichever threads need them, each with its own handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log_sink.h"

namespace qor {

// Statuses of send(), with the Windows values the tools always logged.
namespace request_status {
inline constexpr int kOk = 0;
inline constexpr int kRelayFailed = 1;
inline constexpr int kNoHttpAnswer = 403;                                 // tolerant transport: nothing came back
inline constexpr int kUnexpected = static_cast<int>(0x8000FFFFu);         // E_UNEXPECTED: request not XML
inline constexpr int kAborted = static_cast<int>(0x80004004u);            // E_ABORT: cancelled
inline constexpr int kFailed = static_cast<int>(0x80004005u);             // E_FAIL
inline constexpr int kOutOfMemory = static_cast<int>(0x8007000Eu);        // E_OUTOFMEMORY
inline constexpr int kTimeout = static_cast<int>(0x80072EE2u);            // ERROR_INTERNET_TIMEOUT
inline constexpr int kInternalError = static_cast<int>(0x80072EE4u);      // ERROR_INTERNET_INTERNAL_ERROR
inline constexpr int kInvalidUrl = static_cast<int>(0x80072EE5u);         // ERROR_INTERNET_INVALID_URL
inline constexpr int kUnknownScheme = static_cast<int>(0x80072EE6u);      // ERROR_INTERNET_UNRECOGNIZED_SCHEME
inline constexpr int kNameNotResolved = static_cast<int>(0x80072EE7u);    // ERROR_INTERNET_NAME_NOT_RESOLVED
inline constexpr int kCannotConnect = static_cast<int>(0x80072EFDu);      // ERROR_INTERNET_CANNOT_CONNECT
inline constexpr int kConnectionAborted = static_cast<int>(0x80072EFEu);  // ERROR_INTERNET_CONNECTION_ABORTED
inline constexpr int kConnectionReset = static_cast<int>(0x80072EFFu);    // ERROR_INTERNET_CONNECTION_RESET
inline constexpr int kInvalidCa = static_cast<int>(0x80072F0Du);          // ERROR_INTERNET_INVALID_CA
inline constexpr int kRedirectFailed = static_cast<int>(0x80072F7Cu);     // ERROR_HTTP_REDIRECT_FAILED
inline constexpr int kBadServerResponse = static_cast<int>(0x80072F78u);  // ERROR_HTTP_INVALID_SERVER_RESPONSE
inline constexpr int kSecureFailure = static_cast<int>(0x80072F8Fu);      // ERROR_INTERNET_SECURE_FAILURE
}  // namespace request_status

// Texts of the request client.
namespace request_text {
inline constexpr std::string_view kRelayTimeOut = "<RESPONSE hresult='S_FAIL' result='TIME_OUT'/>";
inline constexpr std::string_view kRelayLoadFail = "<RESPONSE hresult='S_FAIL' result='RESPONSE_XML_LOAD_FAIL'/>";
inline constexpr std::string_view kSendError = "Error processing the send request/response";
inline constexpr std::string_view kUnknownSendError = "Unknown error processing the send request/response";
inline constexpr const char* kConnectionCount = "目前連線數 %d ";
inline constexpr const char* kExchangeLog = "aspx:%s\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr std::string_view kTolerantUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)";
inline constexpr std::string_view kDownloadUserAgent = "HttpSendRequestEx";
inline constexpr std::string_view kRelayProgram = "Wirebox";
inline constexpr std::string_view kRelayFilePrefix = "~z~";
}  // namespace request_text

// The number of exchanges running in the process over the normal and tolerant transports.
int connectionCount();
// "目前連線數 %d " with the count plus `extra`.
std::string connectionCountText(int extra);
// "aspx:%s\r\nrequest:%s\r\nreturnVal:%s", the line every caller logs after an exchange.
std::string exchangeLogText(std::string_view url, std::string_view request, std::string_view response);

// How long the relay transport waits for Wirebox, in polls of 50 ms: 12,000 (600 seconds); for the
// long-poll page (its URL, lower-cased, contains longPollPage) with "idle='N'" in the request, N x 30
// polls when that is more.
inline constexpr long kRelayPollMs = 50;
inline constexpr long kRelayDefaultPolls = 12000;
long relayWaitLimitPolls(std::string_view url, std::string_view request, std::string_view longPollPage);

// Maps a libcurl result of the normal transport onto its fixed status.
int statusForCurlResult(int curlCode);

class RequestClient {
 public:
  struct Settings {
    std::string installFolder;  // where Wirebox lies ("" = the running program's folder)
    int sslForTest = 0;         // SYSTEM/SSL_FOR_TEST: 1 = the tolerant transport
    // SYSTEM/SEND_REQUEST_TIMEOUT (tolerant transport). -1 means none; so does 0, which a profile
    // holds only by mistake and which would otherwise fail every exchange at once.
    long receiveTimeoutMs = 1200000;
    std::string contentType = "text/xml";         // the signing tool posts "application/xml"
    std::string longPollPage = "waitprint.aspx";  // the signing tool's is "waitsign.aspx"
    long connectTimeoutMs = 60000;                // every transport of this client
    // The normal transport gives up when no byte has come for this long (-1 or 0 = never). It is longer than
    // any long-poll hold, so only a dead connection reaches it.
    long normalIdleTimeoutMs = 1200000;
    long downloadIdleTimeoutMs = 300000;
    // A download larger than this fails and leaves nothing behind: a server that sends without end
    // must not fill the disk. 0 = no limit.
    unsigned long long maxDownloadBytes = 4ULL << 30;
  };

  explicit RequestClient(LogSink& log);
  RequestClient(LogSink& log, Settings settings);
  ~RequestClient();
  RequestClient(const RequestClient&) = delete;
  RequestClient& operator=(const RequestClient&) = delete;

  // Settings are read when the tool loads its profile, before exchanges start.
  void configure(const Settings& settings);
  Settings settings() const;

  // One exchange; request and response are UTF-8. post = false sends a GET without body.
  int send(const std::string& url, const std::string& request, std::string& response, bool post = true,
           bool relay = false);

  // GET url into path: 0 when the status was 200, 201, 202 or 204 and the body is in the file, 1 otherwise.
  // The file is replaced only by a complete body; on failure any earlier file stays as it was.
  int download(const std::string& url, const std::string& path);

  // Told the bytes received so far as each piece of a download arrives (on the downloading thread);
  // an empty function tells nothing. For a progress bar.
  void setDownloadProgress(std::function<void(unsigned long long bytes)> progress);

  // HEAD of http(s)://host:port/path (https for port 443): the Content-Length of the answer, 1 when it
  // has none, 0 when the request failed.
  long long querySize(std::string_view host, int port, std::string_view objectPath);

  // Aborts every exchange of this client that is running now (called from another thread when the tool
  // closes or switches accounts): transfers stop at once and relays are killed. The aborted exchange
  // ends as a failure of its transport.
  void cancel();
  // While closing, every exchange ends at once, the running ones and any started later (a worker may
  // be just past its exit check when the tool closes). Setting it also cancels what runs now.
  void setClosing(bool closing);

  // The text of the last failure.
  std::string lastError() const;

  // Logs "目前連線數 %d " with the count plus `extra`.
  void logConnectionCount(int extra);

 private:
  struct Outcome;
  Outcome perform(void* easy, long idleTimeoutMs, uint64_t generation);
  int sendNormal(const std::string& url, const std::string& request, std::string& response, bool post);
  int sendTolerant(const std::string& url, const std::string& request, std::string& response, bool post);
  int sendRelay(const std::string& url, const std::string& request, std::string& response);
  void setLastError(std::string text);

  LogSink& log_;
  mutable std::mutex settingsMutex_;
  Settings settings_;
  std::function<void(unsigned long long)> downloadProgress_;  // guarded by settingsMutex_
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
  // Raised by cancel(); an exchange compares it with the value it started under.
  std::atomic<uint64_t> cancelGeneration_{0};
  std::atomic<bool> closing_{false};
  bool stopRequested(uint64_t generation) const { return closing_.load() || cancelGeneration_.load() != generation; }
  struct Registry;
  std::unique_ptr<Registry> registry_;  // transfer engines, idle and in use (cancel() wakes the busy ones)
};

}  // namespace qor
