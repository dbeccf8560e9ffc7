// XML escaping, the XML test, the fixed time stamps and reading server date-times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/xml_util.h"
#include "platform/clock.h"

namespace {

// Runs a test under a fixed time zone and puts the previous one back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(XmlEscape, FullAndPartial) {
  struct Case {
    const char* text;
    bool full;
    const char* expected;
  } cases[] = {
      {"a<b & \"c\"", true, "a&lt;b &amp; &quot;c&quot;"},
      {"a<b & \"c\"", false, "a&lt;b & \"c\""},
      {"it's >", true, "it&apos;s &gt;"},
      {"it's >", false, "it's &gt;"},
      // An ampersand already part of an entity is escaped again: the text is taken as plain text.
      {"&amp;", true, "&amp;amp;"},
      {"&amp;", false, "&amp;"},
      {"", true, ""},
      {"中文<名>", true, "中文&lt;名&gt;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qor::xmlEscape(c.text, c.full), c.expected) << "text: " << c.text << " full: " << c.full;
}

TEST(IsXml, NeedsTheDeclarationWithItsBlank) {
  EXPECT_TRUE(qor::isXml("<?xml version='1.0'?><A/>"));
  EXPECT_TRUE(qor::isXml("junk before <?xml version='1.0'?>"));
  EXPECT_FALSE(qor::isXml(""));
  EXPECT_FALSE(qor::isXml("<A/>"));
  EXPECT_FALSE(qor::isXml("<?xml?><A/>"));
  EXPECT_FALSE(qor::isXml("<?XML version='1.0'?>"));
}

TEST(TimeStamp, EveryKindFormatsTheClocksLocalTime) {
  ZoneGuard zone("UTC0");
  qor::ManualClock clock(1744243200 + 9 * 3600 + 5 * 60 + 7);  // 2025-04-10 09:05:07
  qor::setClock(&clock);
  struct Case {
    int kind;
    const char* expected;
  } cases[] = {
      {qor::stamp::kDate, "2025-04-10"},
      {qor::stamp::kTime, "09:05:07"},
      {qor::stamp::kDigitsDate, "20250410"},
      {qor::stamp::kDigitsTime, "090507"},
      {qor::stamp::kDigitsDateTime, "20250410-090507"},
      {qor::stamp::kDigitsTimestamp, "20250410090507"},
      {6, "2025-04-10 09:05:07"},
      {qor::stamp::kDateTime, "2025-04-10 09:05:07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qor::timeStamp(c.kind), c.expected) << "kind " << c.kind;
    EXPECT_EQ(qor::timeStampU16(c.kind),
              std::u16string(c.expected, c.expected + std::char_traits<char>::length(c.expected)))
        << "kind " << c.kind;
  }
  clock.advanceMs(86400 * 1000);
  EXPECT_EQ(qor::timeStamp(qor::stamp::kDate), "2025-04-11") << "the stamp follows the clock";
  qor::setClock(nullptr);
}

TEST(ParseDateTime, LocalStandardTime) {
  ZoneGuard zone("CST-8");  // Taipei: UTC+8, no daylight saving
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"2025-04-10", 1744214400},
      {"2025-04-10 0:0:0", 1744214400},
      {"2025-4-10 8:5:3", 1744214400 + 8 * 3600 + 5 * 60 + 3},
      {"2025-04-10 23:59:59", 1744214400 + 86399},
      {"1970-01-01 08:00:00", 0},
      // Missing time fields count as 0.
      {"2025-04-10 12", 1744214400 + 12 * 3600},
      {"", -1},
      // Without a whole date there is nothing to read.
      {"garbage", -1},
      {"2025-04", -1},
      {"99999999999-1-1", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(qor::parseDateTime(c.text), c.expected) << "text: '" << c.text << "'";
}

TEST(ParseDateTime, DaylightSavingIsIgnored) {
  ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
  // In July New York keeps daylight saving time; the text is still read as standard time (UTC-5).
  EXPECT_EQ(qor::parseDateTime("2025-07-01 12:00:00"), 1751328000 + 17 * 3600) << "12:00 at UTC-5 is 17:00 UTC";
}

}  // namespace
