// The framing helpers on the texts browsers send and the replies the listener writes.
#include <gtest/gtest.h>

#include "bridge/framing.h"

namespace qor::bridge {
namespace {

// Each case pairs raw request text with the body it should yield. The body starts after the first
// empty line, which may be written CRLF CRLF or LF LF. A lone LF at the very start counts as that
// empty line. Until the empty line has arrived the result is nullopt, which differs from the empty
// view returned when the headers end with nothing after them.
TEST(BridgeFraming, FindBodyNeedsTheEndOfTheHeaders) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> body;
  } cases[] = {
      {"POST /json HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"POST /json HTTP/1.1\nContent-Length: 2\n\n{}", "{}"},
      {"POST /json HTTP/1.1\r\nHost: a\r\n\r\n", ""},
      {"POST /json HTTP/1.1\r\nHost: a\r\n", std::nullopt},  // still incomplete
      {"POST /json HTTP/1.1\r\nHost: a\r", std::nullopt},
      {"", std::nullopt},
      {"\n{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(findBody(c.text), c.body) << c.text;
}

// The header name matches in any case and spaces after the colon are skipped. Digits stop at the
// first non-digit, so "7x" gives 7. A value past the int range comes back as 2147483647, and a
// negative value as 0. A Content-Length line after the empty line belongs to the body and is not
// read.
TEST(BridgeFraming, ContentLengthReadsOnlyHeaderLines) {
  struct Case {
    std::string_view text;
    int length;
  } cases[] = {
      {"POST /json HTTP/1.1\r\nContent-Length: 30\r\n\r\n", 30},
      {"POST /json HTTP/1.1\r\ncontent-length:7x\r\n\r\n", 7},
      {"POST /json HTTP/1.1\r\nContent-Length:    12\r\n\r\n", 12},
      {"POST /json HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", 2147483647},
      {"POST /json HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 0},
      {"POST /json HTTP/1.1\r\nHost: a\r\n\r\nContent-Length: 9\n", 0},  // a body quoting the header
      {"POST /json HTTP/1.1\r\n\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(contentLength(c.text), c.length) << c.text;
}

TEST(BridgeFraming, RequestPathIsTheTokenAfterTheFirstSlash) {
  // "POST /json" is 10 characters and " HTTP/1.1" is 9, so 109 filler characters make exactly 128.
  // Dropping the leading P gives a 127-character line whose path is still returned, which places
  // the cutoff between 127 and 128.
  const std::string longLine = "POST /json" + std::string(128 - 19, 'x') + " HTTP/1.1";  // 128 characters
  ASSERT_EQ(longLine.size(), 128u);
  const std::string justFits = longLine.substr(1);  // 127 characters
  struct Case {
    std::string text;
    std::string path;
  } cases[] = {
      {"POST /json HTTP/1.1\r\n", "json"},
      {"POST /json\r\n", "json"},  // the line end is no part of the path
      {"POST /xml HTTP/1.1\n", "xml"},
      {"POST /json?x=1 HTTP/1.1\r\n", "json?x=1"},
      {"POST json HTTP/1.1\r\n", ""},
      {longLine + "\r\n", ""},
      {justFits + "\r\n", "json" + std::string(128 - 19, 'x')},
  };
  // The path runs from just after the first slash to the next space or line end, and it keeps any
  // query. A request line with no slash, or one of 128 characters or more, gives an empty path.
  for (const auto& c : cases) EXPECT_EQ(requestPath(c.text), c.path) << c.text;
}

TEST(BridgeFraming, HeaderValueMatchesTheNameInAnyCase) {
  // "Original" shares its first six letters with "Origin", so the lookup must compare whole names.
  // The padding around the ORIGIN value must be trimmed.
  const std::string_view text =
      "GET / HTTP/1.1\r\nhost: localhost:8700\r\nOriginal: x\r\nORIGIN:  https://a.b \r\n\r\n";
  EXPECT_EQ(headerValue(text, "Host"), "localhost:8700");
  EXPECT_EQ(headerValue(text, "Origin"), "https://a.b");
  EXPECT_EQ(headerValue(text, "Referer"), std::nullopt);
}

TEST(BridgeFraming, HttpDateHasTwoDigitDayAndLineFeed) {
  // The day of the month is zero-padded to two digits, and the line ends with a bare LF rather
  // than CRLF.
  EXPECT_EQ(httpDate(315626635), "Wed, 02 Jan 1980 02:03:55 GMT\n");
  EXPECT_EQ(httpDate(1744243200), "Thu, 10 Apr 2025 00:00:00 GMT\n");
}

TEST(BridgeFraming, BuildResponseCountsBodyBytes) {
  std::string out;
  const std::string body = R"({"code":1,"text":"no support"})";
  // The body is 30 bytes, matching the Content-Length line. After the header block come Date,
  // Content-Type and Content-Length lines, an empty line, the body and two closing line feeds. The
  // returned count covers all of it.
  const size_t n =
      buildResponse(out, kHeaderBlock, "Wed, 02 Jan 1980 02:03:55 GMT\n", "application/json", body.size(), body);
  EXPECT_EQ(out, std::string(kHeaderBlock) +
                     "Date: Wed, 02 Jan 1980 02:03:55 GMT\nContent-Type: application/json\nContent-Length: 30\n\n" +
                     body + "\n\n");
  EXPECT_EQ(n, out.size());
}

// The text is read as hex with an optional 0x or 0X prefix and surrounding spaces ignored. At most
// eight digits are taken after the prefix, so "123456789" gives 0x12345678. Reading stops at the
// first non-hex character, so "12g4" gives 0x12. "FFFFFFFF" yields 0x7FFFFFFF, and text that does
// not start with a hex digit yields 0.
TEST(BridgeFraming, MethodMaskFromProfileText) {
  struct Case {
    std::string_view text;
    uint32_t mask;
  } cases[] = {
      {"0", 0},
      {"", 0},
      {"FFFFFFFF", 0x7FFFFFFF},
      {"10000000", 0x10000000},
      {"0x10", 0x10},
      {"0X1f", 0x1F},
      {"0x10000000", 0x10000000},  // the prefix takes no digit room
      {"123456789", 0x12345678},
      {"zz", 0},
      {"-1", 0},
      {"12g4", 0x12},
      {" 80 ", 0x80},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMethodMask(c.text), c.mask) << c.text;
}

TEST(BridgeFraming, ReplyTextEscaping) {
  EXPECT_EQ(jsonEscape("a\"b\\c\nd\x01\xe6\x81\x86"), "a\\u0022b\\u005cc\\u000ad\\u0001\xe6\x81\x86");
  EXPECT_EQ(xmlText("<a href='x'>\"&\"</a>"), "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;");
}

// originOf lowercases the scheme and host and drops userinfo, path and query. It omits 443 for
// https and 80 for http but keeps any other port, and keeps IPv6 brackets. Text with no scheme, or
// "null", gives an empty origin.
TEST(BridgeFraming, OriginsAndHosts) {
  struct Case {
    std::string_view url, origin;
  } origins[] = {
      {"https://Zq.Example:443/ZQ/", "https://zq.example"},
      {"http://papyra.example:8080/doc/x.aspx?a=1", "http://papyra.example:8080"},
      {"http://10.1.2.3:80", "http://10.1.2.3"},
      {"https://user@[fe80::1]:8443/", "https://[fe80::1]:8443"},
      {"zq.example/ZQ", ""},
      {"null", ""},
  };
  for (const auto& c : origins) EXPECT_EQ(originOf(c.url), c.origin) << c.url;

  // The port and IPv6 brackets are removed and the name is lowercased, ready for the loopback
  // check below.
  EXPECT_EQ(hostOfHostHeader("LocalHost:8700"), "localhost");
  EXPECT_EQ(hostOfHostHeader("[::1]:8700"), "::1");
  for (std::string_view h : {"localhost", "localhost.", "127.0.0.1", "127.8.9.10", "::1"})
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  for (std::string_view h : {"evil.example", "localhost.evil.example", "128.0.0.1", "10.0.0.1", ""})
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  EXPECT_TRUE(isAddressLiteral("192.168.1.5"));
  EXPECT_FALSE(isAddressLiteral("192.168.1.5.nip.io"));
}

}  // namespace
}  // namespace qor::bridge
