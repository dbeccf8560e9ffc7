/*
 * Parses and builds the raw HTTP text that the bridge handles. It finds where the headers end,
 * reads the request line, the path, Content-Length and named headers, and assembles responses with
 * bare "\n" line ends. It also normalizes Origin and Host values and checks them against an
 * allowed list and the listen address. findBody is the base of the parsing: headerPart uses it,
 * and the header-line walker uses headerPart, so header searches never reach into the body. Every
 * function is free and keeps no state; only the no-argument httpDate reads the process clock.
 */
#include "bridge/framing.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

#include "common/xml_util.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace qor::bridge {
namespace {

// ASCII prefix test that ignores case; false when the text is shorter than the prefix.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequalsAscii(text.substr(0, prefix.size()), prefix);
}

// Strips spaces and tabs from the front, and spaces, tabs and a carriage return from the back, so
// a header value from a "\r\n" line comes out without the "\r".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls f(line) for each header line after the request line; stops when f returns true.
template <typename F>
void forEachHeaderLine(std::string_view text, F f) {
  // Only the header part is walked, and its first line, the request line, is skipped; a text with
  // no newline calls f never. Lines handed to f may still end in '\r'.
  std::string_view headers = headerPart(text);
  size_t pos = headers.find('\n');
  if (pos == std::string_view::npos) return;
  headers.remove_prefix(pos + 1);
  while (!headers.empty()) {
    size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    if (f(line)) return;
    if (end == std::string_view::npos) return;
    headers.remove_prefix(end + 1);
  }
}

}  // namespace

// Returns what follows the first empty line, meaning a line that is empty or begins with '\r':
// "GET / HTTP/1.1\r\nHost: a\r\n\r\nxy" gives "xy". It gives nullopt when no such line ends with a
// newline, that is, when the headers are incomplete.
std::optional<std::string_view> findBody(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == start || text[start] == '\r') return text.substr(end + 1);
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view headerPart(std::string_view text) {
  auto body = findBody(text);
  // With no blank line the whole text counts as headers; otherwise the result runs up to and
  // including the blank line.
  if (!body) return text;
  return text.substr(0, text.size() - body->size());
}

// Uses the first header line that contains "Content-Length:" anywhere, ignoring case. It skips
// spaces, reads the leading digits and stops at INT_MAX. "content-length:  42x" gives 42,
// "99999999999" gives INT_MAX, and no header or no digits gives 0.
int contentLength(std::string_view text) {
  constexpr std::string_view kName = "Content-Length:";
  int result = 0;
  forEachHeaderLine(text, [&](std::string_view line) {
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + kName.size() <= line.size(); ++i)
      if (startsWithNoCase(line.substr(i), kName)) {
        at = i;
        break;
      }
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + kName.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int64_t value = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      if (value > INT_MAX) {
        value = INT_MAX;
        break;
      }
    }
    result = static_cast<int>(value);
    // Returning true stops the walk at the first matching line, even when that line had no digits.
    return true;
  });
  return result;
}

// The first line without its "\n" and one trailing "\r"; the whole text when there is no newline.
std::string_view requestLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string requestPath(std::string_view text) {
  const std::string_view line = requestLine(text);
  // A request line of kRequestLineLimit characters or more yields an empty path.
  if (line.size() >= kRequestLineLimit) return {};
  // The path is what follows the first " /", up to the next space, without its leading slash: "GET
  // /api/x?y=1 HTTP/1.1" gives "api/x?y=1".
  size_t at = line.find(" /");
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + 2);
  return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<std::string_view> headerValue(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  forEachHeaderLine(text, [&](std::string_view line) {
    // The name must start the line and be followed directly by ':', compared without case; the
    // first match wins and its value is trimmed.
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) {
      found = trim(line.substr(name.size() + 1));
      return true;
    }
    return false;
  });
  return found;
}

std::string httpDate(int64_t epochSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  // Years outside 0..9999 give an empty string.
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return {};
  char buf[64];
  // The text ends in "\n" because buildResponse appends the Content-Type header right after the
  // date; epoch 0 gives "Thu, 01 Jan 1970 00:00:00 GMT\n".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT\n", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string httpDate() {
  return httpDate(static_cast<int64_t>(clock().epochSeconds()));
}

// headerBlock is copied as it is and must end with a line break. length is written as given, not
// measured from body, and two "\n" follow the body. The fixed literals come to 41 characters,
// within the 48 reserved. Returns the size of the result.
size_t buildResponse(std::string& out, std::string_view headerBlock, std::string_view date,
                     std::string_view contentType, size_t length, std::string_view body) {
  const std::string lengthText = std::to_string(length);
  out.clear();
  out.reserve(headerBlock.size() + date.size() + contentType.size() + lengthText.size() + body.size() + 48);
  out.append(headerBlock).append("Date: ").append(date).append("Content-Type: ").append(contentType);
  out.append("\nContent-Length: ").append(lengthText).append("\n\n").append(body).append("\n\n");
  return out.size();
}

// Reads up to eight hex digits after an optional "0x" and stops at the first non-hex character,
// then caps the value at 0x7FFFFFFF. "0xFFFFFFFF" gives 0x7FFFFFFF, "1f g" gives 0x1F, and empty
// text gives 0.
uint32_t parseMethodMask(std::string_view text) {
  text = trim(text);
  if (startsWithNoCase(text, "0x")) text.remove_prefix(2);
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (digits == 8 || !std::isxdigit(static_cast<unsigned char>(c))) break;
    value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    ++digits;
  }
  return value > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(value);
}

std::string xmlText(std::string_view text) {
  return xmlEscape(text, true);
}

std::string originOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  const std::string scheme = asciiLower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind drops everything up to the last '@', even when the userinfo itself holds an '@'.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return {};
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return {};
  std::string out = scheme + "://" + asciiLower(host);
  const bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!defaultPort) out.append(":").append(port);
  return out;
}

// The host of a Host header, lower-cased and without its port. A bracketed IPv6 address loses its
// brackets, so "[::1]:80" gives "::1"; with an unclosed bracket, all that follows '[' is kept.
std::string hostOfHostHeader(std::string_view value) {
  value = trim(value);
  std::string_view host = value;
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    host = close == std::string_view::npos ? value.substr(1) : value.substr(1, close - 1);
  } else if (size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
  }
  return asciiLower(host);
}

// True for localhost, with or without a trailing dot, for any 127.x.x.x address and for ::1.
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool isAddressLiteral(std::string_view host) {
  std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

// Each entry becomes its normalized origin; "*" stays as it is, and an entry that does not parse
// as a URL is kept lower-cased.
std::vector<std::string> allowedOriginList(const std::vector<std::string>& entries) {
  std::vector<std::string> list;
  for (const std::string& entry : entries) {
    std::string origin = entry == "*" ? entry : originOf(entry);
    if (origin.empty()) origin = asciiLower(entry);
    list.push_back(std::move(origin));
  }
  return list;
}

bool originAllowed(std::string_view origin, const std::vector<std::string>& allowedList) {
  // Browsers send the origin in its usual form already: compared as it is first, without building it.
  for (const std::string& entry : allowedList)
    if (entry == "*" || (entry.size() == origin.size() && startsWithNoCase(entry, origin))) return true;
  const std::string wanted = originOf(origin);
  if (wanted.empty()) return false;
  for (const std::string& entry : allowedList)
    if (entry == wanted) return true;
  return false;
}

bool hostAllowed(std::string_view hostHeader, std::string_view listenAddress) {
  const std::string host = hostOfHostHeader(hostHeader);
  // The names pages use, before the address parsing.
  if (host == "127.0.0.1" || host == "localhost" || isLoopbackHost(host)) return true;
  if (host.size() == listenAddress.size() && startsWithNoCase(listenAddress, host)) return true;
  const bool everyInterface = listenAddress.empty() || listenAddress == "0.0.0.0" || listenAddress == "::";
  return everyInterface && isAddressLiteral(host);
}

}  // namespace qor::bridge
