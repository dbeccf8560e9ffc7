// The INI engine against files on disk: what administrators expect of such files, what the tools'
// buffer-based calls expect, damaged files, and writers racing in threads and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
namespace ini = qor::ini;

std::string readBytes(const std::string& path) {
  std::string s;
  qor::readWholeFile(path, s);
  return s;
}

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("Test.ini"); }
  void put(const std::string& bytes) {
    ASSERT_TRUE(qor::writeWholeFile(path_, bytes));
    ini::dropCache();
  }
  std::string get(std::string_view section, std::string_view key, std::string_view def = "<default>",
                  size_t size = 256) {
    return ini::getString(section, key, def, size, path_);
  }
  qor::test::TempDir dir_;
  std::string path_;
};

// Code page 950 bytes of the Chinese texts used below.
const std::string kSheDing = "\xb3\x5d\xa9\x77";  // 設定: the trail byte of 設 is "]"
const std::string kZhang = "\xb1\x62";            // 帳: trail byte "b"
const std::string kHun = "\xb1\x42";              // 婚: the same lead byte, trail byte "B"

const char* const kSample =
    "; leading comment\r\n"
    "orphan=before any section\r\n"
    "[System]\r\n"
    "  Port  =  8700  \r\n"
    "URL=http://h/a?x=1&y=2\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='one'\r\n"
    "Half=\"open\r\n"
    "Inner=\"a\"b\"\r\n"
    "Empty=\r\n"
    ";Commented=1\r\n"
    "#Hashed=1\r\n"
    "no equals sign here\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "[Other]\r\n"
    "Port=1\r\n"
    "[SYSTEM]\r\n"
    "Late=merged\r\n"
    "[  Spaced Name  ] trailing text\r\n"
    "k=v\r\n"
    " \t[Indented]\r\n"
    "x [NotASection]\r\n"
    "List=[a][b]\r\n"
    "[\xb3\x5d\xa9\x77]\r\n"
    "\xb1\x62=zhang\r\n"
    "\xb1\x42=hun\r\n"
    "Chinese=\xa4\xa4\xa4\xe5\r\n";

struct ReadCase {
  const char* section;
  const char* key;
  std::string expected;
};

TEST_F(IniFile, ReadsValuesAsTheProfileCallsDo) {
  put(kSample);
  const std::vector<ReadCase> cases = {
      {"system", "PORT", "8700"},               // names case-insensitive, blanks trimmed
      {" System ", " Port ", "8700"},           // blanks around the asked names too
      {"System", "URL", "http://h/a?x=1&y=2"},  // "=" inside the value kept
      {"System", "Quoted", "  padded  "},       // one pair of quotes dropped, inside kept
      {"System", "Single", "one"},
      {"System", "Half", "\"open"},           // an unpaired quote stays
      {"System", "Inner", "a\"b"},            // only the enclosing pair goes
      {"System", "Empty", ""},                // present but empty is not missing
      {"System", ";Commented", "<default>"},  // comment lines hold no keys
      {"System", "#Hashed", "<default>"},
      {"System", "no equals sign here", "<default>"},
      {"System", "Dup", "first"},    // the first of a repeated key wins
      {"System", "Late", "merged"},  // a repeated section adds to the first
      {"Other", "Port", "1"},
      {"Spaced Name", "k", "v"},
      {"Indented", "List", "[a][b]"},  // blanks may lead a section line, brackets fill values
      {"NotASection", "List", "<default>"},
      {"", "orphan", "<default>"},  // nothing before the first section is a setting
      {"System", "Missing", "<default>"},
      {"Missing", "Port", "<default>"},
      {"設定", "帳", "zhang"},      // "]" as a trail byte does not end the name
      {"設定", "婚", "hun"},        // nor does case folding touch trail bytes
      {"設定", "Chinese", "中文"},  // values come back as UTF-8
  };
  for (const ReadCase& c : cases) EXPECT_EQ(get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniFile, CutsValuesAndDefaultsToTheBufferSize) {
  put("[S]\r\nK=abcdef\r\nC=\xa4\xa4\xa4\xe5\xa4\xa4\r\n");
  EXPECT_EQ(get("S", "K", "", 0), "");
  EXPECT_EQ(get("S", "K", "", 1), "");
  EXPECT_EQ(get("S", "K", "", 4), "abc");
  EXPECT_EQ(get("S", "K", "", 7), "abcdef");
  EXPECT_EQ(get("S", "C", "", 3), "中文") << "sizes count characters, not bytes";
  EXPECT_EQ(get("S", "Missing", "defaults", 4), "def");
  EXPECT_EQ(ini::getString("S", "K", "fallback", 256, dir_.file("none.ini")), "fallback");
}

TEST_F(IniFile, ReadsIntegersAsThePlatformCallDoes) {
  put("[N]\r\na=42\r\nb= -7 apples\r\nc=+5\r\nd=abc\r\ne=\r\nf=\"12\"\r\ng=99999999999\r\nh=-99999999999\r\n"
      "i=0x10\r\n");
  const std::vector<std::pair<const char*, int>> cases = {
      {"a", 42}, {"b", -7},      {"c", 5},       {"d", 0}, {"e", 99},
      {"f", 12}, {"g", INT_MAX}, {"h", INT_MIN}, {"i", 0}, {"missing", 99},
  };
  for (auto [key, expected] : cases) EXPECT_EQ(ini::getInt("N", key, 99, path_), expected) << key;
  EXPECT_EQ(ini::getInt("N", "a", 99, dir_.file("none.ini")), 99);
}

TEST_F(IniFile, ListsNamesInTheZeroSeparatedBufferForm) {
  put("[One]\r\nA=1\r\nb=2\r\na=3\r\n[Two]\r\n[one]\r\nC=4\r\n");
  EXPECT_EQ(ini::sectionNames(path_), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(ini::keyNames("ONE", path_), (std::vector<std::string>{"A", "b", "C"}));
  EXPECT_EQ(ini::getNameList(std::nullopt, 1024, path_), "One\0Two\0\0"s);
  EXPECT_EQ(ini::getNameList("one", 1024, path_), "A\0b\0C\0\0"s);
  // A buffer too small takes what fits and still ends with two zeros, filling exactly `size`.
  EXPECT_EQ(ini::getNameList(std::nullopt, 6, path_), "One\0\0\0"s);
  EXPECT_EQ(ini::getNameList(std::nullopt, 6, path_).size(), 6u);
  EXPECT_EQ(ini::getNameList("Two", 1024, path_), "\0\0"s);
  EXPECT_EQ(ini::getNameList(std::nullopt, 1024, dir_.file("none.ini")), "\0\0"s);
  EXPECT_EQ(ini::getNameList(std::nullopt, 0, path_), "");
}

TEST_F(IniFile, WritesCreateTheFileSectionAndKey) {
  ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ", "http://h/zq/", path_));
  ASSERT_TRUE(ini::writeString("SYSTEM", "Port", "1", path_));
  ASSERT_TRUE(ini::writeString("DEBUG", "On", "1", path_));
  EXPECT_EQ(readBytes(path_), "[SYSTEM]\r\nZQ=http://h/zq/\r\nPort=1\r\n[DEBUG]\r\nOn=1\r\n");
  // Deleting from a file that does not exist succeeds without creating it.
  std::string none = dir_.file("none.ini");
  EXPECT_TRUE(ini::writeString("S", "K", std::nullopt, none));
  EXPECT_TRUE(ini::writeString("S", std::nullopt, std::nullopt, none));
  EXPECT_FALSE(qor::fileExists(none));
  EXPECT_FALSE(ini::writeString("S", "K", "v", dir_.file("no/such/folder.ini")));
}

TEST_F(IniFile, RewritesKeepEveryLineTheWriteDoesNotConcern) {
  const std::string original =
      "; header \xa4\xa4\xa4\xe5\n"
      "[A]\n"
      "Key = old ; not a comment\n"
      "garbage \x01\xff\x80 line\n"
      "\n"
      "; about B\n"
      "[B]\n"
      "X=1\n";
  put(original);
  ASSERT_TRUE(ini::writeString("a", "KEY", "new=value", path_));
  ASSERT_TRUE(ini::writeString("A", "Added", "2", path_));
  ASSERT_TRUE(ini::writeString("B", "Y", "中文", path_));
  // The file keeps its own line breaks, the key its spelling; a new key goes right after the
  // section's last setting, so the blank line and the comment that introduce [B] stay with it.
  EXPECT_EQ(readBytes(path_),
            "; header \xa4\xa4\xa4\xe5\n"
            "[A]\n"
            "Key=new=value\n"
            "Added=2\n"
            "garbage \x01\xff\x80 line\n"
            "\n"
            "; about B\n"
            "[B]\n"
            "X=1\n"
            "Y=\xa4\xa4\xa4\xe5\n");
  EXPECT_EQ(get("A", "key"), "new=value");
  EXPECT_EQ(get("B", "Y"), "中文");

  ASSERT_TRUE(ini::writeString("A", "Key", std::nullopt, path_));
  ASSERT_TRUE(ini::writeString("B", std::nullopt, std::nullopt, path_));
  EXPECT_EQ(readBytes(path_),
            "; header \xa4\xa4\xa4\xe5\n"
            "[A]\n"
            "Added=2\n"
            "garbage \x01\xff\x80 line\n"
            "\n"
            "; about B\n");
}

// A log file keeps its line total in a section of its own while other writers append records to it
// without the engine: such a value is set where it stands, never by replacing the file.
TEST_F(IniFile, UpdatesAValueInPlaceOrAppendsItsSection) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    ini::InPlace result;
    std::string after;                // the whole file afterwards
    std::optional<std::string> seen;  // what compute was given
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, ini::InPlace::Written, "[LOGINFO]\r\nTOTAL=5     ", std::nullopt},
      {"no section", "\r\n2025/04/10 09:30:00  a=b", ini::InPlace::Written,
       "\r\n2025/04/10 09:30:00  a=b\r\n[LOGINFO]\r\nTOTAL=5     ", std::nullopt},
      {"room", "\r\nx\r\n[loginfo]\r\ntotal = 12      \r\n\r\nafter", ini::InPlace::Written,
       "\r\nx\r\n[loginfo]\r\ntotal = 17      \r\n\r\nafter", "12"},
      {"quoted, at the end", "[LOGINFO]\nTOTAL=\"3\"    ", ini::InPlace::Written, "[LOGINFO]\nTOTAL=8      ", "3"},
      {"no room", "[LOGINFO]\r\nTOTAL=7\r\nrest", ini::InPlace::NoRoom, "[LOGINFO]\r\nTOTAL=7\r\nrest", std::nullopt},
      {"section without the key", "[LOGINFO]\r\nOTHER=1", ini::InPlace::NoRoom, "[LOGINFO]\r\nOTHER=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.before) put(*c.before);
    ini::dropCache();
    struct stat before {};
    const bool existed = ::stat(path_.c_str(), &before) == 0;
    EXPECT_EQ(ini::canUpdateInPlace("LOGINFO", "TOTAL", 6, path_), c.result == ini::InPlace::Written);
    std::optional<std::string> seen;
    const auto add5 = [&](std::optional<std::string_view> v) {
      if (v) seen = std::string(*v);
      return std::to_string((v ? std::stol(std::string(*v)) : 0) + 5);
    };
    EXPECT_EQ(ini::updateInPlace("LOGINFO", "TOTAL", 6, add5, path_), c.result);
    EXPECT_EQ(readBytes(path_), c.after);
    EXPECT_EQ(seen, c.seen);
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    if (existed) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    }
    if (c.result == ini::InPlace::Written) {
      EXPECT_EQ(ini::getInt("LOGINFO", "TOTAL", -1, path_), std::stoi(add5(c.seen)));
    }
  }
  // A line break from compute is refused like any write that would not read back.
  put("[LOGINFO]\r\nTOTAL=1          ");
  EXPECT_EQ(ini::updateInPlace(
                "LOGINFO", "TOTAL", 6, [](auto) { return std::string("1\r\n[X]"); }, path_),
            ini::InPlace::Failed);
  EXPECT_EQ(readBytes(path_), "[LOGINFO]\r\nTOTAL=1          ");
}

TEST_F(IniFile, DeletesReachEveryRepeatOfASection) {
  put("[S]\r\nK=1\r\n[T]\r\nK=2\r\n[s]\r\nK=3\r\nL=4\r\n");
  ASSERT_TRUE(ini::writeString("S", "k", std::nullopt, path_));
  EXPECT_EQ(get("S", "K"), "<default>") << "a later repeat of the key must not resurface";
  EXPECT_EQ(get("S", "L"), "4");
  ASSERT_TRUE(ini::writeString("s", std::nullopt, std::nullopt, path_));
  EXPECT_EQ(readBytes(path_), "[T]\r\nK=2\r\n");
}

TEST_F(IniFile, RefusesNamesAndValuesThatWouldNotReadBack) {
  put("[S]\r\nK=1\r\n");
  const std::string before = readBytes(path_);
  struct Refused {
    const char* section;
    std::optional<std::string_view> key;
    std::optional<std::string_view> value;
  };
  const std::vector<Refused> cases = {
      {"S", "K", "a\r\n[SYSTEM]\r\nZQ=http://elsewhere/"},  // a value must not smuggle in lines
      {"S", "K", "a\nb"},
      {"S", "K=J", "1"},
      {"S", "", "1"},
      {"S", ";K", "1"},
      {"S", "[K", "1"},
      {"S]x", "K", "1"},
      {"S\nT", "K", "1"},
      {"S\nT", std::nullopt, std::nullopt},
  };
  for (const Refused& c : cases) EXPECT_FALSE(ini::writeString(c.section, c.key, c.value, path_)) << c.section;
  EXPECT_EQ(readBytes(path_), before);
}

TEST_F(IniFile, KeepsPermissionsAndFollowsLinks) {
  put("[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  std::string link = dir_.file("Link.ini");
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(ini::writeString("S", "K", "2", link));
  struct stat st = {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(get("S", "K"), "2");
  // Rewrites leave no temporary files behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(IniFile, SeesChangesMadeBehindItsBack) {
  // Every read revalidates here, as every read does once the short trust interval has passed.
  ini::setRevalidateInterval(std::chrono::nanoseconds(0));
  struct Restore {
    ~Restore() { ini::setRevalidateInterval(std::chrono::milliseconds(2)); }
  } restore;
  put("[S]\r\nK=aaaa\r\n");
  EXPECT_EQ(get("S", "K"), "aaaa");
  // Same size, rewritten in place at once: the change must still be seen.
  ASSERT_TRUE(qor::writeWholeFile(path_, "[S]\r\nK=bbbb\r\n"));
  EXPECT_EQ(get("S", "K"), "bbbb");
  // Replaced by another file through a rename.
  std::string other = dir_.file("other.ini");
  ASSERT_TRUE(qor::writeWholeFile(other, "[S]\r\nK=cccc\r\n"));
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
  EXPECT_EQ(get("S", "K"), "cccc");
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(get("S", "K"), "<default>");
}

TEST_F(IniFile, WritesAreSeenAtOnceByEveryThreadOfTheProcess) {
  // However long copies are trusted, a write through the engine reaches every thread at once.
  ini::setRevalidateInterval(std::chrono::hours(1));
  struct Restore {
    ~Restore() { ini::setRevalidateInterval(std::chrono::milliseconds(2)); }
  } restore;
  put("[S]\r\nK=1\r\n");
  std::promise<void> readOnce, written;
  std::string first, second;
  std::thread reader([&] {
    first = get("S", "K");
    readOnce.set_value();
    written.get_future().wait();
    second = get("S", "K");
  });
  readOnce.get_future().wait();
  EXPECT_TRUE(ini::writeString("S", "K", "2", path_));
  written.set_value();
  reader.join();
  EXPECT_EQ(first, "1");
  EXPECT_EQ(second, "2") << "a thread kept its own stale copy";
}

// Sections are parsed when first read: threads meeting on a fresh copy must all see every value.
TEST_F(IniFile, ThreadsReadingAFreshCopyAllSeeEveryValue) {
  std::string text;
  for (int s = 0; s < 8; ++s) {
    text += "[S" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 50; ++k) text += "K" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\r\n";
  }
  put(text);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        int s = (i + t) % 8, k = (i * 7 + t) % 50;
        if (ini::getInt("S" + std::to_string(s), "K" + std::to_string(k), -1, path_) != s * 100 + k) ++wrong;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IniFile, SurvivesDamagedFiles) {
  std::string hugeLine(10 * 1024 * 1024, 'x');
  const std::vector<std::pair<const char*, std::string>> files = {
      {"no closing bracket", "[SYSTEM\r\nK=1\r\n[S]\r\nK=2\r\n"},
      {"binary bytes", "[S]\r\n\0\0\xff\xfe=\x01\r\nK=2\r\n\x80\x81[\r\n"s},
      {"a 10 MB line", "[S]\r\nK=2\r\n" + hugeLine + "\r\nBig=" + hugeLine + "\r\n"},
      {"a 10 MB section name", "[" + hugeLine + "]\r\n[S]\r\nK=2\r\n"},
      {"lone carriage returns", "[S]\rK=9\r\n[S]\r\nK=2\r\n"},
  };
  for (const auto& [what, bytes] : files) {
    put(bytes);
    EXPECT_EQ(get("S", "K"), "2") << what;
    EXPECT_EQ(get("SYSTEM", "K"), "<default>") << what;
    ASSERT_TRUE(ini::writeString("S", "New", "1", path_)) << what;
    EXPECT_EQ(get("S", "New"), "1") << what;
    EXPECT_EQ(readBytes(path_).size(), bytes.size() + (bytes.back() == '\n' ? 0 : 2) + 7) << what << ": lines lost";
  }
  put("[S]\r\nBig=" + hugeLine + "\r\n");
  EXPECT_EQ(get("S", "Big", "", SIZE_MAX).size(), hugeLine.size());
}

TEST_F(IniFile, RefusesToWriteIntoAnythingButARegularFile) {
  // A device never ends when read; a write aimed at one must fail at once, not hang or touch it.
  for (const char* device : {"/dev/full", "/dev/zero", "/dev/null"}) {
    EXPECT_FALSE(ini::writeString("S", "K", "1", device)) << device;
    EXPECT_EQ(ini::getString("S", "K", "dflt", 16, device), "dflt") << device;
  }
}

// Writers in threads of one process and in two processes, each on keys of its own: every key must
// be in the file afterwards.
TEST_F(IniFile, ConcurrentWritersNeverLoseAKey) {
  constexpr int kKeys = 40;
  auto writeKeys = [this](const std::string& prefix) {
    for (int i = 0; i < kKeys; ++i)
      if (!ini::writeString(i % 2 ? "ODD" : "EVEN", prefix + std::to_string(i), std::to_string(i), path_)) return false;
    return true;
  };
  std::vector<pid_t> children;
  for (const char* prefix : {"procA_", "procB_"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(writeKeys(prefix) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      if (!writeKeys("thread" + std::to_string(t) + "_")) ++failures;
    });
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process failed";
  }
  EXPECT_EQ(failures.load(), 0);
  ini::dropCache();  // the children's last writes may be younger than this process's trust interval
  std::vector<std::string> prefixes = {"procA_", "procB_", "thread0_", "thread1_", "thread2_", "thread3_"};
  for (const std::string& prefix : prefixes)
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(get(i % 2 ? "ODD" : "EVEN", prefix + std::to_string(i)), std::to_string(i)) << prefix << i;
  EXPECT_EQ(ini::keyNames("EVEN", path_).size() + ini::keyNames("ODD", path_).size(), prefixes.size() * kKeys);
}

}  // namespace
