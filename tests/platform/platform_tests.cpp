/*
 * These tests cover the platform helpers that the rest of the suite builds on: locating program
 * and data folders, creating unique temporary files, converting text between code page 950, UTF-8
 * and UTF-16, reading version stamps, and a manual clock for timing tests. The text tests check
 * the rules for malformed input and limited buffers, where invalid bytes are replaced and
 * characters are never split. The clock test drives a sleeping thread by advancing time by hand.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/version_stamp.h"
#include "support/temp_dir.h"

using namespace qor;

TEST(Locations, ModuleBaseNameCutsAtFirstExeCaseInsensitively) {
  struct Case {
    const char* file;
    const char* base;
  } cases[] = {{"QORPRINT.EXE", "QORPRINT"}, {"QorPrint.exe", "QorPrint"}, {"a.exe.exe", "a"},
               {"QorPrint", "QorPrint"},     {"Tool.Exe.bak", "Tool"},     {"", ""}};
  // The name is cut at the first ".exe" in any letter case, so "a.exe.exe" gives "a" and
  // "Tool.Exe.bak" gives "Tool".
  for (const auto& c : cases) EXPECT_EQ(moduleBaseName(c.file), c.base) << c.file;
}

TEST(Locations, DataRootHonoursOverride) {
  setenv("QOR_PUBLIC_DIR", "/srv/pub/", 1);
  // The override's trailing slash is dropped.
  EXPECT_EQ(dataRootFolder(), "/srv/pub");
  unsetenv("QOR_PUBLIC_DIR");
  EXPECT_FALSE(dataRootFolder().empty());
  EXPECT_FALSE(legacyPublicFolder().empty());
}

TEST(Locations, UniqueTempFileNamesAreCreatedAndDistinct) {
  test::TempDir dir;
  std::string a = uniqueTempFileName(dir.path(), "~z~");
  // The folder works with or without a trailing slash, and each call creates a new, distinct file.
  std::string b = uniqueTempFileName(dir.path() + "/", "~z~");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fileExists(a));
  EXPECT_EQ(fileNameOf(a).rfind("~z~", 0), 0u);
  // When the folder does not exist, no file can be created and the result is empty.
  EXPECT_EQ(uniqueTempFileName(dir.file("missing/sub"), "x"), "");
}

TEST(CodePage, Big5RoundTripAndInvalidBytesAreReplaced) {
  // "驗證帳號" in code page 950.
  const std::string big5 = "\xC5\xE7\xC3\xD2\xB1\x62\xB8\xB9";
  EXPECT_EQ(ansiToUtf8(big5), "驗證帳號");
  EXPECT_EQ(utf8ToAnsi("驗證帳號"), big5);
  EXPECT_EQ(utf8ToAnsi("a\xF0\x9F\x98\x80z"), "a?z") << "a character outside code page 950 becomes '?'";
  EXPECT_EQ(utf8ToAnsi("a\xFFz"), "a?z") << "malformed UTF-8 becomes '?'";
  // An invalid byte in code page 950 becomes U+FFFD in the UTF-8 result.
  EXPECT_EQ(ansiToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(CodePage, Utf16Conversions) {
  std::string text = "A中\xF0\x9F\x98\x80";
  std::u16string u = utf8ToUtf16(text);
  // There are four UTF-16 units: one for A, one for 中, and a surrogate pair for the emoji.
  EXPECT_EQ(u.size(), 4u);
  EXPECT_EQ(utf16ToUtf8(u), text);
  EXPECT_EQ(fromUtf16leBytes(utf16leBytes(u)), u);
  EXPECT_EQ(utf16Length(text), 4u);
  EXPECT_EQ(cutToUtf16Units(text, 3), "A中") << "a surrogate pair is never split";
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));
  // The three bytes encode a surrogate in UTF-8, which is invalid, so each byte becomes its own
  // U+FFFD.
  EXPECT_EQ(sanitizeUtf8("x\xED\xA0\x80"), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

  // Straight into a UTF-16LE buffer of limited room: the same text as utf8ToUtf16, cut on a character.
  struct Case {
    std::string text;
    size_t room;
    std::u16string written;
    size_t consumed;
  } cases[] = {
      {"0123456789abcdefXY", 100, u"0123456789abcdefXY", 18},  // long ASCII runs
      {"0123456789abcdefXY", 11, u"0123456789a", 11},
      {"log \xE9\xA9\x97\xE8\xAD\x89 ok", 100, u"log 驗證 ok", 13},
      {"A中\xF0\x9F\x98\x80z", 3, u"A中", 4},  // the surrogate pair does not fit whole
      {"A中\xF0\x9F\x98\x80z", 4, u"A中\xD83D\xDE00", 8},
      {"a\xFFz12345678", 100, u"a\xFFFDz12345678", 11},  // malformed UTF-8 becomes U+FFFD
      {"", 10, u"", 0},
  };
  for (const auto& c : cases) {
    // The buffer is pre-filled with a marker byte so that any write beyond the returned units
    // would show.
    std::string buffer(2 * c.room, '\x55');
    size_t consumed = 99;
    // The return value is the number of UTF-16 units written; consumed is the number of UTF-8
    // bytes read, which the test sets to 99 beforehand.
    const size_t units = utf8ToUtf16le(c.text, reinterpret_cast<unsigned char*>(buffer.data()), c.room, consumed);
    EXPECT_EQ(fromUtf16leBytes(buffer.substr(0, 2 * units)), c.written) << c.text << " / " << c.room;
    EXPECT_EQ(consumed, c.consumed) << c.text << " / " << c.room;
    EXPECT_EQ(buffer.substr(2 * units), std::string(2 * (c.room - units), '\x55')) << "nothing beyond the units";
  }
}

TEST(VersionStamp, ReadsOwnProgramsStampAndRejectsUnstampedFiles) {
  auto v = readFileVersion(test::programFolder() + "QorVersion");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(VersionNumber::parse(*v), VersionNumber::parse(QOR_SUITE_VERSION));
  test::TempDir dir;
  // A 100000-byte file with no stamp must give no version.
  writeWholeFile(dir.file("plain.bin"), std::string(100000, 'x'));
  EXPECT_FALSE(readFileVersion(dir.file("plain.bin")));
  EXPECT_FALSE(readFileVersion(dir.file("missing")));
  // Each part compares as a number, so 189 is greater than 99.
  EXPECT_TRUE(VersionNumber::parse("1.0.3.189") > VersionNumber::parse("1.0.3.99"));
}

TEST(ManualClock, SleepersWakeOnlyWhenTheClockPassesTheirDeadline) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleepMs(600000);
    woke = true;
  });
  // The test waits until the sleeper has registered, so the clock cannot be advanced before the
  // sleep has started.
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advanceMs(599999);
  // The real-time pause gives the thread a chance to wake too early, one millisecond before its
  // deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clock.advanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
  // The clock starts at 1000000 ms, and the two advances add the 600000 ms.
  EXPECT_EQ(clock.tickMs(), 1000000u + 600000u);
}
