// The small shared rules: escaping texts, owning descriptors and writing whole buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/int_text.h"
#include "platform/unique_fd.h"
#include "platform/xml_escape.h"

namespace {

TEST(XmlEscape, EachRuleWritesItsReferences) {
  const std::string text = "a&b<c>d\"e'f\r\n\tg";
  struct Case {
    const char* rule;
    const qor::XmlEscapeRule& escape;
    const char* expected;
  } cases[] = {
      {"full", qor::kXmlFull, "a&amp;b&lt;c&gt;d&quot;e&apos;f\r\n\tg"},
      {"angles only", qor::kXmlAnglesOnly, "a&b&lt;c&gt;d\"e'f\r\n\tg"},
      {"apostrophe kept", qor::kXmlKeepApostrophe, "a&amp;b&lt;c&gt;d&quot;e'f\r\n\tg"},
      {"attribute lines", qor::kXmlAttributeLines, "a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;&#10;&#9;g"},
      {"html", qor::kHtmlText, "a&amp;b&lt;c&gt;d&quot;e&#39;f\r<br>\tg"},
  };
  for (const auto& c : cases) EXPECT_EQ(qor::xmlEscaped(text, c.escape), c.expected) << c.rule;
}

TEST(XmlEscape, AppendsAfterExistingTextAndLeavesMultiByteTextAlone) {
  std::string out = "<A v=\"";
  qor::appendXmlEscaped(out, "\xE5\x8D\xB0&\xE8\xA1\xA8");
  EXPECT_EQ(out, "<A v=\"\xE5\x8D\xB0&amp;\xE8\xA1\xA8");
  EXPECT_EQ(qor::xmlEscaped(""), "");
}

TEST(XmlEscape, KeepingReferencesEscapesOnlyWhatWouldBreakTheXml) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"O=A&B", "O=A&amp;B"},                                          // bare
      {"a &amp; b &#39; &#x41; &lt;", "a &amp; b &#39; &#x41; &lt;"},  // references kept
      {"&;", "&amp;;"},                                                // no name
      {"&#;", "&amp;#;"},                                              // no number
      {"&a_b;", "&a_b;"},                                              // a name may hold '_'
      {"&#1_;", "&amp;#1_;"},                                          // a number may not
      {"&amp", "&amp;amp"},                                            // unterminated at the end
      {"x<y>\"z'&", "x&lt;y&gt;\"z'&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(qor::xmlEscapedKeepingReferences(c.text), c.expected) << c.text;
}

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesExactlyOnceWhateverWayItIsHandedOn) {
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  {
    qor::UniqueFd a(raw[0]);
    qor::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw[0]);
    qor::UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(raw[0]));
    qor::UniqueFd d(raw[1]);
    d.reset(d.get());  // holding the same descriptor again must not close it
    EXPECT_TRUE(isOpen(raw[1]));
    int kept = d.release();
    EXPECT_FALSE(d.valid());
    EXPECT_EQ(kept, raw[1]);
  }
  EXPECT_FALSE(isOpen(raw[0]));
  EXPECT_TRUE(isOpen(raw[1]));
  ::close(raw[1]);
}

TEST(WriteAll, DeliversMoreThanThePipeHoldsInOneCall) {
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  qor::UniqueFd in(raw[0]), out(raw[1]);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(in.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(qor::writeAll(out.get(), data));
  out.reset();
  reader.join();
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, StopsWithFalseWhenTheDescriptorTakesNoMore) {
  int raw[2];
  ASSERT_EQ(::pipe2(raw, O_NONBLOCK), 0);
  qor::UniqueFd in(raw[0]), out(raw[1]);
  // A full non-blocking pipe: the loop must give up rather than spin.
  EXPECT_FALSE(qor::writeAll(out.get(), std::string(1 << 20, 'x')));
  EXPECT_FALSE(qor::writeAll(-1, "x"));
}

TEST(IntText, LeadingNumberIsHeldAtTheEndsOfInt) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"42", 42},
      {"  -17px", -17},
      {"\t\r\n+8", 8},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
      {"", -5},
      {"   ", -5},
      {"-", -5},
      {"+-3", -5},
      {"x12", -5},
  };
  for (const auto& c : cases) EXPECT_EQ(qor::leadingInt(c.text, -5), c.expected) << "'" << c.text << "'";
}

TEST(IntText, WholeNumberRejectsAnythingElseAndValuesOutOfRange) {
  EXPECT_EQ(qor::wholeInt("0"), 0);
  EXPECT_EQ(qor::wholeInt("-2147483648"), INT_MIN);
  EXPECT_EQ(qor::wholeInt("2147483647"), INT_MAX);
  EXPECT_EQ(qor::wholeInt("65535", -1, 65535), 65535);
  EXPECT_EQ(qor::wholeInt("-1", -1, 65535), -1);
  for (const char* bad : {"", "-", "+1", " 1", "1 ", "1x", "2147483648", "-2147483649", "99999999999999999999"})
    EXPECT_FALSE(qor::wholeInt(bad).has_value()) << "'" << bad << "'";
  EXPECT_FALSE(qor::wholeInt("65536", -1, 65535).has_value());
  EXPECT_FALSE(qor::wholeInt("-2", -1, 65535).has_value());
}

}  // namespace
