#pragma once
// HTTP framing of the bridge server: the small readers of a browser's request text and the writers of
// the replies. Requests are byte strings as they came off the socket; nothing here allocates more than
// the texts it returns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_escape.h"

namespace qor::bridge {

// Status line and fixed headers of every 200 reply; each line ends with a single line feed.
inline constexpr std::string_view kHeaderBlock =
    "HTTP/1.1 200 OK\n"
    "Cache-Control: private,no-cache, no-store, must-revalidate, pre-check=0, post-check=0, max-age=0, s-maxage=0\n"
    "Pragma: no-cache\n"
    "Access-Control-Allow-Headers: *\n"
    "Access-Control-Allow-Origin: *\n";

// The answers to a browser's private-network preflight: line feeds only in the single and multiplex
// modes, carriage return and line feed in the multiplex II mode.
inline constexpr std::string_view kPreflightReplyLf =
    "HTTP/1.1 204 No Content\n"
    "Access-Control-Allow-Origin: *\n"
    "Access-Control-Allow-Private-Network: true\n"
    "\n";
inline constexpr std::string_view kPreflightReplyCrLf =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "\r\n";

// Refusals of the listener's own checks: no body, the connection closes.
inline constexpr std::string_view kForbiddenReply =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kTooLargeReply =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kUriTooLongReply =
    "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHeadersTooLargeReply =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The request line is examined in a 128-byte buffer: lines of this length or more have no path.
inline constexpr size_t kRequestLineLimit = 128;

// The body: what follows the first line that is empty or begins with "\r" (lines end with "\n").
// Nothing when no such line has ended yet, that is while the headers are still incomplete.
std::optional<std::string_view> findBody(std::string_view text);

// The header part: everything before the body (the whole text while the headers are incomplete).
std::string_view headerPart(std::string_view text);

// The decimal value of the first Content-Length header (name matched without regard to case, spaces
// before the digits skipped, conversion ends at the first non-digit, values above INT32_MAX clamp to
// it). Only header lines count, so a body that quotes a header changes nothing. None: 0.
int contentLength(std::string_view text);

// The token after the first " /" of the request line, up to the next space: "POST /json HTTP/1.1"
// gives "json". Empty when there is no " /" and when the request line (without its line end) has
// kRequestLineLimit characters or more.
std::string requestPath(std::string_view text);

// The request line (without its line end).
std::string_view requestLine(std::string_view text);

// The value of the first header named `name` (any case), spaces around it trimmed; nothing if absent.
std::optional<std::string_view> headerValue(std::string_view text, std::string_view name);

// The Date value for a moment given in seconds since 1970 UTC: "Wed, 02 Jan 1980 02:03:55 GMT\n".
// Empty when the moment cannot be broken down.
std::string httpDate(int64_t epochSeconds);
// The same for now, read through the suite's clock.
std::string httpDate();

// out = header block + "Date: " + date + "Content-Type: " + type + "\nContent-Length: " + length +
// "\n\n" + body + "\n\n". The date carries its own line feed. Returns out's length in bytes.
size_t buildResponse(std::string& out, std::string_view headerBlock, std::string_view date,
                     std::string_view contentType, size_t length, std::string_view body);

// The method mask from its profile text: up to eight hexadecimal digits after an optional "0x",
// read base 16 until the first non-digit; values beyond 0x7FFFFFFF give 0x7FFFFFFF; anything
// else (empty, a sign, no digits) gives 0.
uint32_t parseMethodMask(std::string_view text);

// A text as the inside of a JSON string (platform/json_escape.h).
using qor::jsonEscape;

// A text for an XML reply, as element text or attribute value: & < > " ' become entities.
std::string xmlText(std::string_view text);

// The origin of a URL as a browser sends it in its Origin header: lower-case scheme and host, the
// port only when it is not the scheme's default ("https://Zq.Example:443/ZQ/" gives
// "https://zq.example"). Empty when the text has no "scheme://host".
std::string originOf(std::string_view url);

// The host part of a Host header value, lower case, without port and without IPv6 brackets.
std::string hostOfHostHeader(std::string_view value);
// True for "localhost" (with or without a final dot), any 127.x.x.x address and ::1.
bool isLoopbackHost(std::string_view host);
// True for a dotted IPv4 or an IPv6 address literal (names that DNS could rebind are not literals).
bool isAddressLiteral(std::string_view host);

// The listener's checks of a request's Origin and Host headers (the values, not the whole request).
// The allowed origins as the check compares them, made once: "*" stays, a URL gives its origin, any
// other text stays as it is in lower case.
std::vector<std::string> allowedOriginList(const std::vector<std::string>& entries);
// A page of `origin` may call when the list (from allowedOriginList) holds "*", its origin, or its
// text in any case.
bool originAllowed(std::string_view origin, const std::vector<std::string>& allowedList);
// A Host names this machine as the listener is reached: a loopback name or address, the listened
// address itself, or, listening on every interface, any address literal (only names can be re-pointed
// by DNS).
bool hostAllowed(std::string_view hostHeader, std::string_view listenAddress);

}  // namespace qor::bridge
