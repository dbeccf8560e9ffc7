#pragma once
// The relay's HTTP engine: one POST over a plain socket, with TLS for https taken from the system's
// OpenSSL only when an https URL asks for it. The relay is started once per exchange, so what it
// loads at start-up is paid on every long poll; a general-purpose client library with its dozens of
// companion libraries cost more than the exchange itself.
#include <optional>
#include <string>
#include <string_view>

namespace qor::relay {

struct Url {
  bool secure = false;  // https
  std::string host;     // without the brackets of an IPv6 literal
  int port = 0;
  std::string target;    // path and query, starting with "/"
  std::string userinfo;  // before "@" in the authority, as written (a proxy's credentials)
  bool portGiven = false;
  std::string authority() const;  // host[:port] as the Host header names it
};

// http:// and https:// URLs only. On failure, error says why (a malformed URL or another scheme).
std::optional<Url> parseUrl(std::string_view text, std::string& error);

struct PostOptions {
  long connectTimeoutMs = 0;  // per address; 0: 300 seconds
  int maxRedirects = 10;
};

struct PostResult {
  bool completed = false;  // a whole answer was read
  long status = 0;         // the last HTTP status received (0: none)
  std::string body;
  std::string error;  // when not completed: the description of the failure
};

// The proxy the environment names for a URL, the way the tools' other HTTP transports take it:
// http_proxy for http (only lower case, as any upper-case name may come from a CGI request), https_proxy
// or HTTPS_PROXY for https, else all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists hosts and domains
// reached directly ("*" for all). A proxy without a port listens on 1080. Only HTTP proxies are
// supported; error says so for any other kind.
std::optional<Url> proxyFor(const Url& url, std::string& error);

// Where an answer's bytes come from: > 0 bytes appended, 0 at the end of the stream, < 0 on a failure
// that error() then describes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long readSome(std::string& out) = 0;
  virtual std::string error() const = 0;
};

struct HttpAnswer {
  bool completed = false;  // the whole answer was read
  long status = 0;         // 0 until a status line was read
  std::string location;
  std::string body;
  std::string error;  // when not completed
};

// Reads one HTTP/1.x answer: interim answers skipped, the body by its length, in chunks or up to the end.
HttpAnswer readAnswer(ByteSource& source);
// The same on bytes at hand, handed over in pieces of pieceBytes (checks and the fuzz target).
HttpAnswer parseAnswer(std::string_view raw, size_t pieceBytes);

// POSTs body with the content type and reads the whole answer. Redirects are followed the way
// browsers do: 301, 302 and 303 continue as GET without body, 307 and 308 repeat the POST.
PostResult post(const Url& url, std::string_view contentType, std::string_view body, const PostOptions& options);

}  // namespace qor::relay
