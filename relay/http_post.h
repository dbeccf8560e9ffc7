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
  std::string target;             // path and query, starting with "/"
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

// POSTs body with the content type and reads the whole answer. Redirects are followed the way
// browsers do: 301, 302 and 303 continue as GET without body, 307 and 308 repeat the POST.
PostResult post(const Url& url, std::string_view contentType, std::string_view body, const PostOptions& options);

}  // namespace qor::relay
