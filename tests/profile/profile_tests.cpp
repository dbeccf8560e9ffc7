// The profile store: where the profile lives, the template refresh, ZQ_PATH, the start-up trace,
// scrambled secrets, CloneIni.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "support/temp_dir.h"

namespace {

namespace ini = qor::ini;
namespace profile = qor::profile;

// Returns the file's contents byte for byte, so callers can compare exact CR LF line ends. The
// result of readWholeFile is ignored, so tests check the returned text rather than a success flag.
std::string readBytes(const std::string& path) {
  std::string s;
  qor::readWholeFile(path, s);
  return s;
}

// A suite installed in <tmp>/Suite, with the Public folder at <tmp>/Public.
class ProfileStore : public ::testing::Test {
 protected:
  // Saves the caller's QOR_PUBLIC_DIR before pointing it at <tmp>/Public, so every data folder the
  // code under test creates lands inside the temporary tree. TearDown puts the saved value back.
  void SetUp() override {
    const char* old = std::getenv("QOR_PUBLIC_DIR");
    oldPublic_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("QOR_PUBLIC_DIR", dir_.file("Public").c_str(), 1);
    ASSERT_TRUE(qor::createFolderLevels(install()));
    // The manual clock is installed with auto-advance on, so the time the code under test waits
    // can be read back from tickMs, as the ZQ_PATH test does.
    clock_.setAutoAdvance(true);
    qor::setClock(&clock_);
  }
  // Uninstalls the manual clock before the fixture and its clock_ member are destroyed. An empty
  // oldPublic_ means the variable was unset before the test, so it is unset again rather than set
  // to an empty string.
  void TearDown() override {
    qor::setClock(nullptr);
    if (oldPublic_)
      ::setenv("QOR_PUBLIC_DIR", oldPublic_->c_str(), 1);
    else
      ::unsetenv("QOR_PUBLIC_DIR");
  }
  // Ends with "/" so callers append the program name directly: install() + "QorPrint" gives
  // <tmp>/Suite/QorPrint.
  std::string install() const { return dir_.file("Suite") + "/"; }
  // The expected data folder is the Public folder plus the install folder's name, here
  // <tmp>/Public/Suite.
  std::string data() const { return dir_.file("Public") + "/Suite"; }

  qor::test::TempDir dir_;
  qor::ManualClock clock_;
  // nullopt records that QOR_PUBLIC_DIR was not set at SetUp time.
  std::optional<std::string> oldPublic_;
};

// The "./" in the executable path does not reach installFolder, which equals install(). The ".EXE"
// extension is dropped but the base name keeps its case. "a.ExE.exe" yields "a", so more than the
// last extension is removed. defaultProfilePath is the profile beside the program, not the one in
// the data folder.
TEST_F(ProfileStore, ResolvesTheLocationFromTheExecutablePath) {
  profile::ProfileLocation loc = profile::resolveProfileLocation(install() + "./QORPRINT.EXE");
  EXPECT_EQ(loc.installFolder, install());
  EXPECT_EQ(loc.moduleBaseName, "QORPRINT");
  EXPECT_EQ(loc.dataFolder, data());
  EXPECT_TRUE(qor::folderExists(data())) << "the data folder is created level by level";
  EXPECT_EQ(loc.profilePath, data() + "/QORPRINT.ini");
  EXPECT_EQ(profile::defaultProfilePath(loc), install() + "QORPRINT.ini");
  EXPECT_EQ(profile::resolveProfileLocation(install() + "QorPrint").moduleBaseName, "QorPrint");
  EXPECT_EQ(profile::resolveProfileLocation(install() + "a.ExE.exe").moduleBaseName, "a");
}

// The first resolve finds no profile in the data folder and copies the one beside the program
// there. The second resolve finds the data copy already present and neither reads nor copies the
// changed file beside the program.
TEST_F(ProfileStore, PrefersTheDataFolderProfileAndCopiesTheOneBesideTheProgram) {
  ASSERT_TRUE(qor::writeWholeFile(install() + "QorPrint.ini", "[S]\r\nK=beside\r\n"));
  profile::ProfileLocation first = profile::resolveProfileLocation(install() + "QorPrint");
  ASSERT_EQ(first.profilePath, data() + "/QorPrint.ini");
  EXPECT_EQ(ini::getString("S", "K", "", 64, first.profilePath), "beside") << "copied into the data folder";

  // From now on the data-folder copy is the profile; the one beside the program is not read.
  ASSERT_TRUE(ini::writeString("S", "K", "data", first.profilePath));
  ASSERT_TRUE(qor::writeWholeFile(install() + "QorPrint.ini", "[S]\r\nK=changed beside\r\n"));
  profile::ProfileLocation second = profile::resolveProfileLocation(install() + "QorPrint");
  EXPECT_EQ(second.profilePath, data() + "/QorPrint.ini");
  EXPECT_EQ(ini::getString("S", "K", "", 64, second.profilePath), "data");
}

// Writing a file named Public makes creating the data folder fail. dataFolder is then empty and
// profilePath falls back to the profile beside the program. The refresh call has no expectation:
// it only has to return without acting on the empty data folder.
TEST_F(ProfileStore, FallsBackToTheProfileBesideTheProgram) {
  // The Public folder is a file: no data folder can be made.
  ASSERT_TRUE(qor::writeWholeFile(dir_.file("Public"), "not a folder"));
  profile::ProfileLocation loc = profile::resolveProfileLocation(install() + "QorPrint");
  EXPECT_EQ(loc.dataFolder, "");
  EXPECT_EQ(loc.profilePath, install() + "QorPrint.ini");
  // Neither the template nor a data folder: the refresh has nothing to do.
  profile::refreshProfileFromTemplate(loc.installFolder, loc.dataFolder, loc.moduleBaseName);
}

// Here the data folder exists but a folder holds the profile's name inside it, so the copy fails.
// dataFolder is still reported, while profilePath falls back to the profile beside the program.
TEST_F(ProfileStore, KeepsTheDefaultProfileWhenTheCopyFails) {
  ASSERT_TRUE(qor::writeWholeFile(install() + "QorPrint.ini", "[S]\r\nK=beside\r\n"));
  // A folder where the copy should go: the copy cannot replace it.
  ASSERT_TRUE(qor::createFolderLevels(data() + "/QorPrint.ini"));
  profile::ProfileLocation loc = profile::resolveProfileLocation(install() + "QorPrint");
  EXPECT_EQ(loc.dataFolder, data());
  EXPECT_EQ(loc.profilePath, install() + "QorPrint.ini");
}

// The shipped template is installed beside the program. Each case starts from a deleted data
// profile. A replaced profile must equal the template's bytes exactly; a kept one must be left
// untouched.
TEST_F(ProfileStore, RefreshesAnOutdatedProfileFromTheTemplate) {
  std::string tpl = std::string(QOR_SOURCE_DIR) + "/printtool/startup/QorPrint.ini";
  ASSERT_TRUE(qor::copyFileOver(tpl, install() + "QorPrint.ini"));
  ASSERT_TRUE(qor::createFolderLevels(data()));
  std::string dataProfile = data() + "/QorPrint.ini";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool replaced;
  };
  // Only the whole marker line counts. The case that puts kTemplateMarkerText inside a value shows
  // that the text alone does not stop the refresh.
  const std::string marker(profile::kTemplateMarker);
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true},
      {"without the marker", "[SYSTEM]\r\nRUN_MODE=1\r\n", true},
      {"with the text but not the comment", "[SYSTEM]\r\nX=" + std::string(profile::kTemplateMarkerText) + "\r\n",
       true},
      {"with the marker", marker + "\r\n[SYSTEM]\r\nRUN_MODE=1\r\n", false},
  };
  for (const Case& c : cases) {
    ::unlink(dataProfile.c_str());
    if (c.before) {
      ASSERT_TRUE(qor::writeWholeFile(dataProfile, *c.before));
    }
    profile::refreshProfileFromTemplate(install(), data(), "QorPrint");
    std::string after = readBytes(dataProfile);
    std::string expected = c.replaced ? readBytes(tpl) : *c.before;
    EXPECT_EQ(after, expected) << c.what;
  }
}

// The marker is followed by CR LF, so it sits on a line of its own, which is what the refresh test
// needs the template to keep.
TEST_F(ProfileStore, ShippedTemplateCarriesTheMarkerAndThePrintToolDefaults) {
  std::string tpl = std::string(QOR_SOURCE_DIR) + "/printtool/startup/QorPrint.ini";
  std::string bytes = readBytes(tpl);
  EXPECT_NE(bytes.find(std::string(profile::kTemplateMarker) + "\r\n"), std::string::npos);
  EXPECT_EQ(ini::getString("SYSTEM", "MutexID", "", 128, tpl), "QorPrintServiceClassNameInstance");
  EXPECT_EQ(ini::getInt("SYSTEM", "CLIENT_PORT", 0, tpl), 8700);
  EXPECT_EQ(ini::getInt("SYSTEM", "WAIT_TIME", 0, tpl), -1);
  EXPECT_EQ(ini::getString("SYSTEM", "ZQ_PATH", "", 16, tpl), "zq");
  EXPECT_EQ(ini::getString("SYSTEM", "MENU_CONFIG", "", 128, tpl),
            "登入帳號,指定連線帳號,訊息視窗,開啟紀錄目錄,結　　束");
  EXPECT_EQ(ini::getInt("DEBUG", "LOG_WRITE_PRINTLIST", 0, tpl), 1);
}

TEST_F(ProfileStore, KeepsZqPathInStepWithTheZqUrl) {
  struct Case {
    const char* zq;
    const char* zqPathBefore;
    const char* zqPathAfter;
    uint64_t waitedMs;
  };
  const std::vector<Case> cases = {
      {"https://host/zq/maintain/", "zq", "zq", 0},
      {"https://host/zq2/maintain/", "zq", "zq2", 1000},
      {"https://host:8443/zq2/", nullptr, "zq2", 1000},
      {"https://host/other", "zq", "zq", 0},  // no "/" after the segment
      {"https://host", "zq", "zq", 0},
      {"host/zq3/x/", "zq", "zq", 0},            // no "://"
      {"https://host/ZQ/x/", "zq", "ZQ", 1000},  // compared exactly
  };
  for (const Case& c : cases) {
    // The file is deleted each round so that no ZQ or ZQ_PATH from an earlier case remains. With
    // zqPathBefore null, the key is truly absent.
    std::string path = dir_.file("zq.ini");
    ::unlink(path.c_str());
    ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ", c.zq, path));
    if (c.zqPathBefore) {
      ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ_PATH", c.zqPathBefore, path));
    }
    uint64_t before = clock_.tickMs();
    profile::keepZqPathInStep(path);
    EXPECT_EQ(ini::getString("SYSTEM", "ZQ_PATH", "<none>", 16, path), c.zqPathAfter) << c.zq;
    EXPECT_EQ(clock_.tickMs() - before, c.waitedMs) << c.zq;
  }
}

// startupTracePath swaps the extension for ".log", matching ".INI" regardless of case. Only the
// file name's extension changes, not the ".ini.d" folder. begin drops the earlier START_LOG keys,
// such as "7", but keeps other sections. It then writes CMDLINE, and notes are numbered 1, 2, 3 in
// call order, with a null note stored as "NULL".
TEST_F(ProfileStore, StartupTraceRecordsTheCommandLineAndNumberedNotes) {
  std::string ini = dir_.file("QorPrint.ini");
  std::string log = dir_.file("QorPrint.log");
  EXPECT_EQ(profile::startupTracePath(ini), log);
  EXPECT_EQ(profile::startupTracePath("/x.ini.d/Q.INI"), "/x.ini.d/Q.log");
  ASSERT_TRUE(ini::writeString("START_LOG", "7", "from the last start", log));
  ASSERT_TRUE(ini::writeString("OTHER", "K", "kept", log));

  profile::StartupTrace trace;
  trace.begin(ini, "QorPrint /log REBOOT(12)");
  trace.note("GetPathName");
  trace.note(std::nullopt);
  trace.note("zqPath");
  EXPECT_EQ(ini::keyNames("START_LOG", log), (std::vector<std::string>{"CMDLINE", "1", "2", "3"}));
  EXPECT_EQ(ini::getString("START_LOG", "CMDLINE", "", 256, log), "QorPrint /log REBOOT(12)");
  EXPECT_EQ(ini::getString("START_LOG", "2", "", 256, log), "NULL");
  EXPECT_EQ(ini::getString("START_LOG", "3", "", 256, log), "zqPath");
  EXPECT_EQ(ini::getString("OTHER", "K", "", 256, log), "kept");

  // Without the exact "/log" switch, only CMDLINE remains: the earlier numbered notes are gone and
  // note adds none.
  profile::StartupTrace quiet;
  quiet.begin(ini, "QorPrint /LOG");  // the switch is case-sensitive
  quiet.note("GetPathName");
  EXPECT_EQ(ini::keyNames("START_LOG", log), (std::vector<std::string>{"CMDLINE"}));
}

// Tests all 65536 groups of "A001" plus a three-digit salt plus a three-digit byte. %03u always
// gives three digits for values up to 255, so each plain group has ten characters and fits in the
// 16-byte buffer with its terminator.
TEST(Scrambler, EveryGroupOfEverySaltRoundTrips) {
  char plain[16];
  for (unsigned salt = 0; salt < 256; ++salt) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::snprintf(plain, sizeof plain, "A001%03u%03u", salt, byte);
      std::optional<std::string> code = profile::scrambleGroup(plain);
      ASSERT_TRUE(code) << plain;
      ASSERT_EQ(code->size(), 10u);
      ASSERT_EQ(code->find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << *code;
      ASSERT_EQ(profile::unscrambleGroup(*code), std::optional<std::string>(plain)) << *code;
    }
  }
  // Any other prefix maps to code 1 and comes back as its number; the digits survive.
  std::optional<std::string> other = profile::scrambleGroup("ZZZZ123456");
  // The scramble keeps only the six digits of an unknown prefix. Unscrambling writes the prefix
  // back as the four-digit "0001".
  ASSERT_TRUE(other);
  EXPECT_EQ(profile::unscrambleGroup(*other), std::optional<std::string>("0001123456"));
  // A lower-case "a001" prefix is read as "A001".
  EXPECT_EQ(profile::unscrambleGroup(profile::scrambleGroup("a001000200").value()),
            std::optional<std::string>("A001000200"));
  // The rejected groups are empty, one character short, one character long, and one with a
  // non-digit in the number part.
  for (const char* bad : {"", "A00100020", "A0010002000", "A0010002x0"})
    EXPECT_FALSE(profile::scrambleGroup(bad)) << bad;
}

// The rejected codes are empty, too short, all zeros, all 'Z', punctuation, and non-ASCII bytes.
TEST(Scrambler, DamagedGroupsAreRejected) {
  std::string code = profile::scrambleGroup("A001123200").value();
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(profile::unscrambleGroup(lower)) << "lower case is read as upper case";
  for (const char* bad :
       {"", "ABC", "0000000000", "ZZZZZZZZZZ", "!!!!!!!!!!", "\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4"})
    EXPECT_FALSE(profile::unscrambleGroup(bad)) << bad;

  // Every single-character change of real groups: the check word catches all but a rare few.
  size_t changes = 0, accepted = 0;
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Three salts times five bytes give 15 groups. Each has ten positions with 35 other characters,
  // so 5250 changed groups are tried.
  for (unsigned salt : {0u, 77u, 255u}) {
    for (unsigned byte : {0u, 1u, 65u, 200u, 255u}) {
      char plain[16];
      std::snprintf(plain, sizeof plain, "A001%03u%03u", salt, byte);
      std::string good = profile::scrambleGroup(plain).value();
      for (size_t i = 0; i < 10; ++i) {
        for (const char* d = digits; *d; ++d) {
          if (*d == good[i]) continue;
          std::string changed = good;
          changed[i] = *d;
          ++changes;
          if (profile::unscrambleGroup(changed)) ++accepted;
        }
      }
    }
  }
  // accepted * 200 < changes means fewer than one in 200 changes pass. With 5250 changes, at most
  // 26 may be accepted, since 27 * 200 = 5400.
  EXPECT_LT(accepted * 200, changes) << accepted << " of " << changes << " changed groups were accepted";
}

class ScrambledValues : public ProfileStore {
 protected:
  std::string path() const { return dir_.file("QorPrint.ini"); }
};

// Each byte of the secret takes one ten-character group, so the six-byte secret is stored as 60
// characters. The two writes store different text but read back the same secret.
TEST_F(ScrambledValues, StoresTenCharactersPerByteAndReadsThemBack) {
  const std::string secret = "pa\xc8s\x01\xff";  // 0xC8 is 200
  clock_.advanceMs(17);
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "A123", secret, profile::ScrambledSection::KeepOthers));
  std::string first = ini::getString("PRINT", "A123", "", 512, path());
  EXPECT_EQ(first.size(), 10 * secret.size());
  EXPECT_EQ(profile::readScrambledSecret(path(), "PRINT", "A123"), std::optional<std::string>(secret));

  clock_.advanceMs(1);  // another salt
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "A123", secret, profile::ScrambledSection::KeepOthers));
  std::string second = ini::getString("PRINT", "A123", "", 512, path());
  EXPECT_NE(first, second);
  EXPECT_EQ(profile::readScrambledSecret(path(), "PRINT", "A123"), std::optional<std::string>(secret));

  // kMaxScrambledSecret is the longest secret that both writes and reads back.
  std::string longest(profile::kMaxScrambledSecret, 'x');
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "Long", longest, profile::ScrambledSection::KeepOthers));
  EXPECT_EQ(profile::readScrambledSecret(path(), "PRINT", "Long"), std::optional<std::string>(longest));
}

// An empty secret and one a byte over the limit are both refused. The profile file stays byte for
// byte as it was after the accepted write.
TEST_F(ScrambledValues, RefusedWritesLeaveTheOldValue) {
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "A", "old", profile::ScrambledSection::ReplaceWhole));
  std::string before = readBytes(path());
  EXPECT_FALSE(profile::writeScrambledValue(path(), "PRINT", "A", "", profile::ScrambledSection::ReplaceWhole));
  // A longer secret would be stored but could never be read back.
  std::string tooLong(profile::kMaxScrambledSecret + 1, 'x');
  EXPECT_FALSE(profile::writeScrambledValue(path(), "PRINT", "A", tooLong, profile::ScrambledSection::ReplaceWhole));
  EXPECT_EQ(readBytes(path()), before);
}

// ReplaceWhole clears the PRINT section before writing, so only userC remains. KeepOthers keeps
// all three keys in write order. The SYSTEM write between them shows that neither mode touches
// other sections.
TEST_F(ScrambledValues, ThePrintToolKeepsOnlyTheWrittenKey) {
  for (auto mode : {profile::ScrambledSection::ReplaceWhole, profile::ScrambledSection::KeepOthers}) {
    ::unlink(path().c_str());
    ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "userA", "a", mode));
    ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "userB", "b", mode));
    ASSERT_TRUE(ini::writeString("SYSTEM", "RUN_MODE", "0", path()));
    ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "userC", "c", mode));
    std::vector<std::string> expected = mode == profile::ScrambledSection::ReplaceWhole
                                            ? std::vector<std::string>{"userC"}
                                            : std::vector<std::string>{"userA", "userB", "userC"};
    EXPECT_EQ(ini::keyNames("PRINT", path()), expected);
    EXPECT_EQ(ini::getString("SYSTEM", "RUN_MODE", "", 8, path()), "0") << "other sections stay";
  }
}

// "secret" is stored as six ten-character groups, 60 characters in all. Position 13 lies in the
// second group, and swapping '5' and '6' always changes it. The replacement at 20 puts a non-ASCII
// character into the third group. Cutting 3 characters leaves 57 and adding one gives 61, neither
// a whole number of groups.
TEST_F(ScrambledValues, DamagedStoredValuesFailToRead) {
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PRINT", "K", "secret", profile::ScrambledSection::KeepOthers));
  const std::string good = ini::getString("PRINT", "K", "", 512, path());
  std::string changed = good;
  changed[13] = changed[13] == '5' ? '6' : '5';
  std::string foreign = good;
  foreign.replace(20, 2, "中");
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"one character changed", changed},
      {"a short last group", good.substr(0, good.size() - 3)},
      {"a character too many", good + "0"},
      {"a foreign character", foreign},
      {"empty", ""},
  };
  for (const auto& [what, text] : damaged) {
    ASSERT_TRUE(ini::writeString("PRINT", "K", text, path()));
    EXPECT_FALSE(profile::readScrambledSecret(path(), "PRINT", "K")) << what;
    // The buffer is filled with 0x5A so the test can tell whether a failed read cleared it or left
    // it untouched.
    unsigned char buf[64];
    std::memset(buf, 0x5A, sizeof buf);
    size_t size = sizeof buf;
    EXPECT_FALSE(profile::readScrambledValue(path(), "PRINT", "K", buf, size)) << what;
    if (text.empty()) {
      EXPECT_EQ(buf[0], 0x5A) << "an empty value leaves the buffer alone";
    } else {
      for (unsigned char b : buf) ASSERT_EQ(b, 0) << what << ": half a secret leaked into the buffer";
    }
  }
  EXPECT_FALSE(profile::readScrambledSecret(path(), "PRINT", "Missing"));
}

// With a null buffer the call is a size query: it succeeds and reports 4, the secret's length
// without a terminator. A 4-byte buffer fails because the terminating zero needs a fifth byte, and
// size still reports 4.
TEST_F(ScrambledValues, BufferFormAnswersSizeQueriesAndCopies) {
  ASSERT_TRUE(profile::writeScrambledValue(path(), "PINCODE", "PIN", "1234", profile::ScrambledSection::KeepOthers));
  size_t size = 0;
  EXPECT_TRUE(profile::readScrambledValue(path(), "PINCODE", "PIN", nullptr, size)) << "a size query";
  EXPECT_EQ(size, 4u);
  unsigned char small[4];
  size = sizeof small;
  EXPECT_FALSE(profile::readScrambledValue(path(), "PINCODE", "PIN", small, size)) << "no room for the zero";
  EXPECT_EQ(size, 4u);
  unsigned char buf[8];
  std::memset(buf, 0x5A, sizeof buf);
  size = sizeof buf;
  EXPECT_TRUE(profile::readScrambledValue(path(), "PINCODE", "PIN", buf, size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "1234");
  // buf[7] lies past the copied "1234" and its terminator, so its zero shows the read cleared the
  // whole buffer rather than writing only five bytes.
  EXPECT_EQ(buf[7], 0) << "the whole buffer is cleared first";
}

// cloneIni copies every section and key of the source into the destination. The source's ZQ
// replaces the old one, while KEEP, found only in the destination, stays. The 400-character value
// arrives whole, and the source file is deleted afterwards. The trace gets numbered "CloneIni
// begin" and "CloneIni end" notes.
TEST_F(ProfileStore, CloneIniCopiesEverythingAndDeletesTheSource) {
  std::string src = dir_.file("old.ini"), dst = dir_.file("new.ini");
  std::string longValue(400, 'v');
  ASSERT_TRUE(qor::writeWholeFile(
      src, "[SYSTEM]\r\nZQ=http://h/zq/\r\nLong=" + longValue + "\r\n[\xb3\x5d\xa9\x77]\r\n\xb1\x62=\xa4\xa4\r\n"));
  ASSERT_TRUE(qor::writeWholeFile(dst, "[SYSTEM]\r\nZQ=old\r\nKEEP=1\r\n"));
  profile::StartupTrace trace;
  trace.begin(dst, "QorPrint /log");
  profile::cloneIni(dst, src, trace);
  std::string log = profile::startupTracePath(dst);
  EXPECT_EQ(ini::getString("START_LOG", "1", "", 64, log), "CloneIni begin");
  EXPECT_EQ(ini::getString("START_LOG", "2", "", 64, log), "CloneIni end");
  EXPECT_FALSE(qor::fileExists(src));
  EXPECT_EQ(ini::getString("SYSTEM", "ZQ", "", 256, dst), "http://h/zq/");
  EXPECT_EQ(ini::getString("SYSTEM", "KEEP", "", 256, dst), "1");
  EXPECT_EQ(ini::getString("SYSTEM", "Long", "", 1024, dst), longValue) << "values are not cut";
  EXPECT_EQ(ini::getString("設定", "帳", "", 256, dst), "中");

  // A destination that cannot be written keeps the source.
  ASSERT_TRUE(qor::writeWholeFile(src, "[S]\r\nK=1\r\n"));
  // The source was just rewritten with writeWholeFile, outside the INI engine, so the engine's
  // cache is dropped before cloning it again.
  ini::dropCache();
  // Called without a trace, into a folder that does not exist. The destination cannot be written,
  // so the source must survive.
  profile::cloneIni(dir_.file("missing/new.ini"), src);
  EXPECT_TRUE(qor::fileExists(src));
}

// The list sits in the profile's folder as AttachOpened.ini. A profile path without a folder part
// gives an empty string.
TEST(OpenedAttachmentList, LiesBesideTheProfile) {
  EXPECT_EQ(profile::openedAttachmentListPath("/home/u/Public/Suite/QorPrint.ini"),
            "/home/u/Public/Suite/AttachOpened.ini");
  EXPECT_EQ(profile::openedAttachmentListPath("QorPrint.ini"), "");
}

}  // namespace
