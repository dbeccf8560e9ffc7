#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/version_stamp.h"
#include "support/temp_dir.h"

using namespace qor;

TEST(Locations, ModuleBaseNameCutsAtFirstExeCaseInsensitively) {
  struct Case { const char* file; const char* base; } cases[] = {
      {"QORPRINT.EXE", "QORPRINT"}, {"QorPrint.exe", "QorPrint"}, {"a.exe.exe", "a"},
      {"QorPrint", "QorPrint"}, {"Tool.Exe.bak", "Tool"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(moduleBaseName(c.file), c.base) << c.file;
}

TEST(Locations, DataRootHonoursOverride) {
  setenv("QOR_PUBLIC_DIR", "/srv/pub/", 1);
  EXPECT_EQ(dataRootFolder(), "/srv/pub");
  unsetenv("QOR_PUBLIC_DIR");
  EXPECT_FALSE(dataRootFolder().empty());
  EXPECT_FALSE(legacyPublicFolder().empty());
}

TEST(Locations, UniqueTempFileNamesAreCreatedAndDistinct) {
  test::TempDir dir;
  std::string a = uniqueTempFileName(dir.path(), "~z~");
  std::string b = uniqueTempFileName(dir.path() + "/", "~z~");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fileExists(a));
  EXPECT_EQ(fileNameOf(a).rfind("~z~", 0), 0u);
  EXPECT_EQ(uniqueTempFileName(dir.file("missing/sub"), "x"), "");
}

TEST(CodePage, Big5RoundTripAndInvalidBytesAreReplaced) {
  // "驗證帳號" in code page 950.
  const std::string big5 = "\xC5\xE7\xC3\xD2\xB1\x62\xB8\xB9";
  EXPECT_EQ(ansiToUtf8(big5), "驗證帳號");
  EXPECT_EQ(utf8ToAnsi("驗證帳號"), big5);
  EXPECT_EQ(utf8ToAnsi("a\xF0\x9F\x98\x80z"), "a?z") << "a character outside code page 950 becomes '?'";
  EXPECT_EQ(utf8ToAnsi("a\xFFz"), "a?z") << "malformed UTF-8 becomes '?'";
  EXPECT_EQ(ansiToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(CodePage, Utf16Conversions) {
  std::string text = "A中\xF0\x9F\x98\x80";
  std::u16string u = utf8ToUtf16(text);
  EXPECT_EQ(u.size(), 4u);
  EXPECT_EQ(utf16ToUtf8(u), text);
  EXPECT_EQ(fromUtf16leBytes(utf16leBytes(u)), u);
  EXPECT_EQ(utf16Length(text), 4u);
  EXPECT_EQ(cutToUtf16Units(text, 3), "A中") << "a surrogate pair is never split";
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));
  EXPECT_EQ(sanitizeUtf8("x\xED\xA0\x80"), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(VersionStamp, ReadsOwnProgramsStampAndRejectsUnstampedFiles) {
  auto v = readFileVersion(test::programFolder() + "QorVersion");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(VersionNumber::parse(*v), VersionNumber::parse(QOR_SUITE_VERSION));
  test::TempDir dir;
  writeWholeFile(dir.file("plain.bin"), std::string(100000, 'x'));
  EXPECT_FALSE(readFileVersion(dir.file("plain.bin")));
  EXPECT_FALSE(readFileVersion(dir.file("missing")));
  EXPECT_TRUE(VersionNumber::parse("1.0.3.189") > VersionNumber::parse("1.0.3.99"));
}

TEST(ManualClock, SleepersWakeOnlyWhenTheClockPassesTheirDeadline) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleepMs(600000);
    woke = true;
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advanceMs(599999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clock.advanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.tickMs(), 1000000u + 600000u);
}
