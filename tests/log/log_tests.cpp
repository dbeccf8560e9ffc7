/*
 * Tests the Logger and its log-channel helpers: stamps and file names, the day, hour and month
 * files and the deletion of old ones, and line totals kept in each file's LOGINFO section. It also
 * covers messages held before open, the queue handed to the message window through a shared memory
 * area, and the intake area that other processes write into. Time comes from a ManualClock
 * installed with setClock, and TZ is forced to UTC so stamps follow the epoch constants. Each
 * Logger gets area names unique to the process and the test, and a sleeping shell script stands in
 * for the window program. TearDown kills every window process a test remembered.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/log_channel.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace qor;
namespace lc = qor::logchannel;

namespace {

// The offset of 9 h 30 min is why the stamps below read 09:30:00.
constexpr std::time_t kApril10At0930 = 1744243200 + 9 * 3600 + 30 * 60;  // 2025-04-10 09:30:00 UTC

std::string readFile(const std::string& path) {
  std::string s;
  readWholeFile(path, s);
  return s;
}

// Waits (real time, generously) until a process has ended; the test judges the result only.
bool waitEnded(long pid) {
  // Allows up to 10000 ms of real time.
  return qor::test::waitUntil([&] { return processHasEnded(pid); }, 10000);
}

// Polls (real time, generously) until the condition holds.
template <class F>
bool eventually(F condition) {
  return qor::test::eventually(condition, 10000);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With local time equal to UTC, a stamp computed from an epoch constant is known in advance
    // regardless of the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    ini::dropCache();
    install_ = dir_.file("install");
    createFolderLevels(install_);
  }
  void TearDown() override {
    for (long pid : windows_) {
      terminateProcess(pid);
      waitEnded(pid);
    }
    // The test's ManualClock is destroyed with the test body, so the default clock must be back
    // before anything else reads time.
    setClock(nullptr);
  }

  std::string data() const { return dir_.path(); }
  std::string profile() const { return dir_.file("QorPrint.ini"); }
  std::string logDir() const { return dir_.file("log/"); }
  // Two stand-in tools log to one data folder across a midnight; every record arrives once, whole.
  void checkTwoToolsSharingTheDayFile();

  LogConfig printConfig() {
    LogConfig c = LogConfig::forPrintTool(profile(), install_);
    uniqueAreas(c);
    return c;
  }
  LogConfig signConfig() {
    LogConfig c = LogConfig::forSigningTool(profile(), install_);
    uniqueAreas(c);
    return c;
  }
  void uniqueAreas(LogConfig& c) {
    // The process id together with a per-fixture counter keeps two loggers in one test, and tests
    // running at the same time, on separate areas.
    const std::string tag = std::to_string(currentProcessId()) + "-" + std::to_string(++areaCount_);
    c.windowArea = c.windowAreaFallback = "qorTestWindowArea-" + tag;
    c.intakeArea = c.intakeAreaFallback = "qorTestIntakeArea-" + tag;
    // The window writes to the inherited output instead of opening a console of its own.
    c.windowOwnConsole = false;
  }
  // A message window stand-in that only waits to be ended.
  void installFakeWindowProgram() {
    const std::string path = install_ + "/Tracepane";
    ASSERT_TRUE(writeWholeFile(path, "#!/bin/sh\nexec sleep 300\n"));
    chmod(path.c_str(), 0755);
  }
  void remember(long pid) { windows_.push_back(pid); }
  void setProfile(const char* key, const char* value) { ini::writeString("SYSTEM", key, value, profile()); }

  test::TempDir dir_;
  std::string install_;
  std::vector<long> windows_;
  int areaCount_ = 0;
};

// Everything a flush placed in the area, as UTF-8, checking the layout on the way.
std::string readBatch(const SharedMemory& area, size_t bytes) {
  // The area must hold the batch and two zero bytes after it; the byte count is even because the
  // text is UTF-16LE.
  EXPECT_LE(bytes + 2, lc::kAreaSize);
  EXPECT_EQ(bytes % 2, 0u);
  EXPECT_EQ(area.data()[bytes], 0);
  EXPECT_EQ(area.data()[bytes + 1], 0) << "the batch is followed by a zero character";
  std::u16string text = fromUtf16leBytes(std::string_view(reinterpret_cast<const char*>(area.data()), bytes));
  EXPECT_GE(text.size(), 2u);
  // A batch never stops in the middle of a line, so its last two characters are a line break.
  EXPECT_EQ(text.substr(text.size() - 2), u"\r\n") << "every batch ends on a whole line";
  return utf16ToUtf8(text);
}

}  // namespace

TEST(LogChannel, NamesAndStamps) {
  LocalTime t;
  t.year = 2025, t.month = 4, t.day = 10, t.hour = 9, t.minute = 5, t.second = 3;
  // The stamp is zero-padded and is followed by two spaces before the text.
  EXPECT_EQ(lc::logStamp(t), "2025/04/10 09:05:03  ");
  EXPECT_EQ(lc::dayFileName(t), "2025-04-10.log");
  EXPECT_EQ(lc::monthFileName(t), "2025-04.log");
  EXPECT_EQ(lc::hourFileName(t), "2025-04-10-09.log");
  EXPECT_EQ(lc::monthFolderName(t), "11404");
  t.year = 2011, t.month = 12;
  EXPECT_EQ(lc::monthFolderName(t), "10012");
  // Runs of slashes shrink to one, and a trailing slash is kept.
  EXPECT_EQ(lc::collapseSeparators("/a//b///c/"), "/a/b/c/");
}

TEST(LogChannel, IntakeRecords) {
  using namespace std::string_literals;
  struct Case {
    std::string record;
    std::optional<std::string> line;
  } cases[] = {
      {"\x04\x00\x00\x00hello\0junk"s, "hello"},
      {"\x04\x00\x07\x07\xC5\xE7\xC3\xD2"s, "驗證"},  // code page 950, no terminator within the size
      {"\x04\x00\x00\x00"s, ""},
      {"\x05\x00\x00\x00hello"s, std::nullopt},
      {"\x04\x01\x00\x00hello"s, std::nullopt},  // kind 0x0104
      {"\x04\x00\x00"s, std::nullopt},           // shorter than a record head
      {""s, std::nullopt},
  };
  // The record size is printed instead of the record itself, because records hold bytes that may
  // not print.
  for (const auto& c : cases) EXPECT_EQ(lc::parseIntakeRecord(c.record), c.line) << c.record.size();
}

TEST_F(LoggerTest, RecordsLineTotalsAndTheTotalKeptAcrossARestart) {
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  {
    Logger logger(printConfig());
    ASSERT_TRUE(logger.open(data()));
    const std::string file = logDir() + "2025-04-10.log";
    EXPECT_EQ(logger.currentFile(), file);
    // Opening records the current file's path under LAST_LOGFILE in the profile.
    EXPECT_EQ(ini::getString("SYSTEM", "LAST_LOGFILE", "", 512, profile()), file);
    logger.log("a");
    logger.log("b\r\nc\r\nd");
    EXPECT_EQ(logger.lineTotal(), 4) << "two embedded line breaks add 3";
    // The second argument marks the line as file-only (compare 1078 and 1095), and the file
    // receives the text converted out of UTF-8, as the expected bytes show.
    logger.log("驗證帳號", true);
    // Every record begins with a line break and its stamp, so the file starts with "\r\n" and has
    // no break after the last record.
    EXPECT_EQ(readFile(file),
              "\r\n2025/04/10 09:30:00  a"
              "\r\n2025/04/10 09:30:00  b\r\nc\r\nd"
              "\r\n2025/04/10 09:30:00  \xC5\xE7\xC3\xD2\xB1\x62\xB8\xB9");
  }
  const std::string file = logDir() + "2025-04-10.log";
  // The total of 5 is 1 for "a", 3 for the three lines of "b\r\nc\r\nd" and 1 for the last record.
  EXPECT_EQ(ini::getInt("LOGINFO", "TOTAL", -1, file), 5) << "closing writes the total into the file";

  // One minute later the same day file is reopened, so the next record is stamped 09:31:00.
  clock.advanceMs(60000);
  Logger again(printConfig());
  ASSERT_TRUE(again.open(data()));
  EXPECT_EQ(again.lineTotal(), 5) << "a restart on the same day continues the total";
  again.log("e");
  EXPECT_EQ(again.lineTotal(), 6);
  std::string bytes = readFile(file);
  EXPECT_NE(bytes.find("2025/04/10 09:30:00  a"), std::string::npos) << "earlier records stay";
  // 24 characters are the leading "\r\n" (2), the stamp (19), the two spaces and "e".
  EXPECT_EQ(bytes.substr(bytes.size() - 24), "\r\n2025/04/10 09:31:00  e");
}

TEST_F(LoggerTest, MidnightStartsTheNewDayFileAndDeletesBeyondTheDaysToKeep) {
  // The clock starts one second before midnight, so the advance at 793 crosses into the next day.
  ManualClock clock(1744243200 + 86399);  // 2025-04-10 23:59:59
  setClock(&clock);
  setProfile("LOG_DELDAYS", "7");
  Logger logger(printConfig());
  ASSERT_TRUE(logger.open(data()));
  // The old files are created after open, so only the day change can delete them.
  for (const char* old : {"2025-04-03.log", "2025-04-04.log", "2025-01-01.log"})
    ASSERT_TRUE(writeWholeFile(logDir() + old, "old"));
  logger.log("before");
  EXPECT_TRUE(fileExists(logDir() + "2025-04-03.log")) << "8 days before the 10th: kept until the day changes";
  clock.advanceMs(1000);
  logger.log("after");
  EXPECT_EQ(logger.currentFile(), logDir() + "2025-04-11.log");
  EXPECT_FALSE(fileExists(logDir() + "2025-04-03.log")) << "8 days before the 11th";
  EXPECT_TRUE(fileExists(logDir() + "2025-04-04.log")) << "7 days before the 11th";
  EXPECT_FALSE(fileExists(logDir() + "2025-01-01.log")) << "100 days back";
  EXPECT_EQ(readFile(logDir() + "2025-04-11.log"), "\r\n2025/04/11 00:00:00  after");
  // The previous day's file has its total of 1 (for "before") written when the logger moves on.
  EXPECT_EQ(ini::getInt("LOGINFO", "TOTAL", -1, logDir() + "2025-04-10.log"), 1) << "the old file keeps its total";
  // The count restarts with the new file.
  EXPECT_EQ(logger.lineTotal(), 1);
}

TEST_F(LoggerTest, MonthFolderWhenNoDaysAreKept) {
  // With 0 days to keep, files go into one folder per month instead.
  setProfile("LOG_DELDAYS", "0");
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  {
    Logger logger(printConfig());
    // The trailing slash on the data folder meets the path's own separator, and the doubled slash
    // collapses.
    ASSERT_TRUE(logger.open(data() + "/"));
    EXPECT_EQ(logger.currentFile(), logDir() + "11404/2025-04-10.log") << "doubled separators collapse";
  }
  // The clock jumps into the next month, so open picks a new month folder and file.
  clock.setEpoch(1746093600);  // 2025-05-01 10:00
  ASSERT_TRUE(writeWholeFile(logDir() + "11404/2025-04-30.log", "x"));
  ASSERT_TRUE(writeWholeFile(logDir() + "11404/2025-04-29.log", "x"));
  Logger logger(printConfig());
  ASSERT_TRUE(logger.open(data()));
  EXPECT_EQ(logger.currentFile(), logDir() + "11405/2025-05-01.log");
  EXPECT_FALSE(fileExists(logDir() + "11404/2025-04-30.log")) << "yesterday, in yesterday's month folder";
  EXPECT_TRUE(fileExists(logDir() + "11404/2025-04-29.log")) << "only yesterday goes";
}

TEST_F(LoggerTest, SigningToolSplitsByHourOrMonth) {
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  // Hour splitting names files by date and hour, and old files are still deleted by the days to
  // keep.
  setProfile("SPLIT_LOG_FILE_BY", "HOUR");
  ASSERT_TRUE(createFolderLevels(logDir()));
  {
    ASSERT_TRUE(writeWholeFile(logDir() + "2025-04-02-23.log", "x"));  // 8 days back, any hour
    ASSERT_TRUE(writeWholeFile(logDir() + "2025-04-03-00.log", "x"));  // 7 days back
    Logger logger(signConfig());
    ASSERT_TRUE(logger.open(data()));
    EXPECT_EQ(logger.currentFile(), logDir() + "2025-04-10-09.log");
    EXPECT_FALSE(fileExists(logDir() + "2025-04-02-23.log"));
    EXPECT_TRUE(fileExists(logDir() + "2025-04-03-00.log"));
    logger.log("nine");
    // Thirty minutes after 09:30 is 10:00, so the next record opens the hour-10 file.
    clock.advanceMs(30 * 60 * 1000);
    logger.log("ten");
    EXPECT_EQ(logger.currentFile(), logDir() + "2025-04-10-10.log");
  }
  setProfile("SPLIT_LOG_FILE_BY", "MONTH");
  Logger logger(signConfig());
  ASSERT_TRUE(logger.open(data()));
  EXPECT_EQ(logger.currentFile(), logDir() + "2025-04.log");
  logger.log("one\r\ntwo");
  clock.advanceMs(24 * 3600 * 1000);
  logger.log("next day");
  EXPECT_EQ(logger.currentFile(), logDir() + "2025-04.log");
  // "one\r\ntwo" counts 2 and "next day" 1; reopening the month file continues its total.
  EXPECT_EQ(logger.lineTotal(), 3) << "reopening the same month file keeps counting";
  EXPECT_TRUE(fileExists(logDir() + "2025-04-03-00.log")) << "month mode deletes nothing";
}

TEST_F(LoggerTest, WindowCommandsAnswerEvenWhenClosed) {
  // The buffer size setting changes only the signing tool's answer to 1028; the print tool answers
  // 200 whatever it holds.
  setProfile("MONITER_BUFFER_SIZE", "321");
  Logger print(printConfig());
  Logger sign(signConfig());
  EXPECT_FALSE(print.isOpen());
  struct Case {
    Logger* logger;
    uint16_t command;
    std::optional<intptr_t> result;
  } cases[] = {
      {&print, 1025, 23130}, {&print, 1026, 0},  {&print, 1027, 0},
      {&print, 1028, 200},   {&sign, 1028, 321}, {&print, 1029, std::nullopt},
  };
  // Commands are answered from configuration alone, before any open; an unknown command gives no
  // answer.
  for (const auto& c : cases) EXPECT_EQ(c.logger->answerWindowCommand(c.command), c.result) << c.command;
  ini::writeString("SYSTEM", "MONITER_BUFFER_SIZE", std::nullopt, profile());
  // With the key removed, the signing tool's answer falls back to 150.
  EXPECT_EQ(Logger(signConfig()).answerWindowCommand(1028), 150);
}

TEST_F(LoggerTest, MessagesBeforeTheOpenAreWrittenFirstWithTheirOwnStamps) {
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  const std::string file = logDir() + "2025-04-10.log";
  {
    Logger logger(printConfig());
    // Logged before open, so it is held with its own stamp until a file exists.
    logger.log("get_config");
    clock.advanceMs(2000);
    logger.log("two\r\nlines", true);
    clock.advanceMs(3000);
    ASSERT_TRUE(logger.open(data()));
    logger.log("after");
    EXPECT_EQ(readFile(file),
              "\r\n2025/04/10 09:30:00  get_config"
              "\r\n2025/04/10 09:30:02  two\r\nlines"
              "\r\n2025/04/10 09:30:05  after");
    // 4 is 1 for "get_config", 2 for the two-line message and 1 for "after".
    EXPECT_EQ(logger.lineTotal(), 4);
    logger.close();
    // After a close the message is dropped, not held for the next open.
    logger.log("closed");
    ASSERT_TRUE(logger.open(data()));
    EXPECT_EQ(readFile(file).find("closed"), std::string::npos) << "only what came before the first open is kept";
  }
  ASSERT_EQ(::unlink(file.c_str()), 0);

  // A logger that does not open keeps only the newest messages within its bound.
  LogConfig small = printConfig();
  // Held messages may take at most 10 bytes, so older ones are pushed out by newer ones.
  small.earlyLimitBytes = 10;
  Logger logger(small);
  for (const char* text : {"first", "second", "third", "fourth"}) {
    logger.log(text);
    clock.advanceMs(1000);
  }
  ASSERT_TRUE(logger.open(data()));
  // The clock stands at 09:30:05 after the block above, so the four messages are stamped 05 to 08,
  // and only "fourth" at 08 survives.
  EXPECT_EQ(readFile(file), "\r\n2025/04/10 09:30:08  fourth") << "\"third\" and \"fourth\" exceed ten bytes";
}

TEST_F(LoggerTest, FailedFolderLeavesTheLoggerClosedAndMessagesHarmless) {
  // A plain file named "log" stands where the log folder must be created, so open fails.
  ASSERT_TRUE(writeWholeFile(dir_.file("log"), "a file where the folder should be"));
  Logger logger(printConfig());
  EXPECT_FALSE(logger.open(data()));
  EXPECT_FALSE(logger.isOpen());
  logger.log("nowhere");
  // A closed logger counts nothing, so messages logged to it leave no trace.
  EXPECT_EQ(logger.lineTotal(), 0);
}

TEST_F(LoggerTest, EightThreadsLogExactlyAndNothingIsTorn) {
  installFakeWindowProgram();
  Logger logger(printConfig());
  ASSERT_TRUE(logger.open(data()));
  ASSERT_TRUE(logger.createWindowArea());
  ASSERT_TRUE(logger.startMessageWindow());
  remember(logger.messageWindowPid());
  // The area is opened by name, as the window process would open it.
  auto area = SharedMemory::open(logger.windowAreaName());
  ASSERT_NE(area, nullptr);

  // Each thread's numbered lines are distinct, so 80000 different records are expected in both the
  // file and the window text.
  constexpr int kThreads = 8, kEach = 10000;
  std::atomic<int> running{kThreads};
  std::string shown;
  std::thread puller([&] {
    // The window's side: pull while the producers run, then until the queue is empty.
    while (true) {
      // running is read before the flush, so once it is 0 every producer finished before this
      // flush, and an empty flush then proves the queue is empty.
      bool last = running.load() == 0;
      size_t n = logger.flushToWindow();
      if (n > 0) shown += readBatch(*area, n);
      if (last && n == 0) break;
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) logger.log("T" + std::to_string(t) + "-" + std::to_string(i));
      --running;
    });
  for (auto& p : producers) p.join();
  puller.join();

  EXPECT_EQ(logger.lineTotal(), kThreads * kEach);
  const std::regex record(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  T(\d)-(\d+))");
  // The file starts with a separator, because each record begins with "\r\n", while the window
  // text ends with one, because each line there ends with "\r\n".
  auto check = [&](const std::string& text, const std::string& separator, bool leadingEmpty, const char* where) {
    std::set<std::string> seen;
    size_t count = 0, start = 0;
    bool first = true;
    while (start <= text.size()) {
      size_t at = text.find(separator, start);
      std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
      start = at == std::string::npos ? text.size() + 1 : at + separator.size();
      if (first && leadingEmpty) {
        EXPECT_EQ(piece, "") << where;
        first = false;
        continue;
      }
      first = false;
      // The empty piece after the last separator ends the scan instead of counting as a torn
      // record.
      if (piece.empty() && start > text.size()) break;  // after the last separator
      std::smatch m;
      ASSERT_TRUE(std::regex_match(piece, m, record)) << where << ": torn record [" << piece << "]";
      // The set keeps only distinct thread-and-number keys, so a duplicated record makes seen
      // smaller than count.
      seen.insert(m[1].str() + "-" + m[2].str());
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kEach)) << where;
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach)) << where;
  };
  check(readFile(logger.currentFile()), "\r\n", true, "file");
  check(shown, "\r\n", false, "window");
}

// The print tool and the signing tool of one program folder share the data folder, so both append
// to the same day file, and each close rewrites it (its line total) by a rename. Two real processes
// log numbered records, closing and reopening their logs all the while and crossing midnight
// halfway: every record of both must arrive once, whole, in the file of its day.
// Each close writes the line total into the file while the other tool appends to it. A day file left by
// an earlier version (its total without room to be written in place) is rewritten by the first close
// that needs more room, once.
TEST_F(LoggerTest, TwoToolsSharingTheDayFileLoseAndTearNoRecord) {
  for (const bool earlierFile : {false, true}) {
    SCOPED_TRACE(earlierFile ? "a day file left by an earlier version" : "new day files");
    // Each pass starts without a log folder, so the first pass's files cannot affect the second.
    std::filesystem::remove_all(logDir());
    if (earlierFile) {
      ASSERT_TRUE(createFolderLevels(logDir()));
      ASSERT_TRUE(
          writeWholeFile(logDir() + "2025-04-10.log", "\r\n2025/04/10 00:00:00  earlier\r\n[LOGINFO]\r\nTOTAL=1"));
    }
    ini::dropCache();
    checkTwoToolsSharingTheDayFile();
    // After the pass, the TOTAL entry must be updatable in place.
    EXPECT_TRUE(ini::canUpdateInPlace("LOGINFO", "TOTAL", 10, logDir() + "2025-04-10.log"))
        << "the total has room from then on";
  }
}

void LoggerTest::checkTwoToolsSharingTheDayFile() {
  // Each writer logs 1500 records and closes and reopens its log every 30 of them.
  constexpr long kEach = 1500, kReopenEvery = 30;
  const std::string go = dir_.file("go");
  // The writers start 60 seconds before midnight, so their records fall into two day files.
  const std::string epoch = std::to_string(1744243200 + 86400 - 60);  // 2025-04-10 23:59:00
  const std::vector<std::string> options = {
      "--count", std::to_string(kEach), "--reopen-every", std::to_string(kReopenEvery), "--epoch", epoch, "--go", go};
  std::vector<pid_t> writers;
  for (const char* tool : {"print", "sign"}) {
    const std::string program = std::string(QOR_TEST_BIN_DIR) + "/log_writer";
    std::vector<std::string> args = {program, "--data", data(), "--tool", tool, "--tag", tool};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ lets the writers inherit TZ=UTC set in SetUp.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0) << program;
    writers.push_back(pid);
  }
  // The go file is written only after both writers have been spawned.
  ASSERT_TRUE(writeWholeFile(go, ""));
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
  }

  // A whole record is a stamp, the tool tag, its number and exactly 200 'x'; anything else counts
  // as torn.
  const std::regex record(R"((\d{4}/\d\d/\d\d) \d\d:\d\d:\d\d  (print|sign)-(\d+) x{200})");
  std::map<std::string, int> seen;
  std::vector<std::string> torn;
  for (const auto& [file, date] : {std::pair{"2025-04-10.log", "2025/04/10"}, {"2025-04-11.log", "2025/04/11"}}) {
    const std::string text = readFile(logDir() + file);
    ASSERT_FALSE(text.empty()) << file;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t at = text.find("\r\n", start);
      const std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
      start = at == std::string::npos ? text.size() + 1 : at + 2;
      // Blank pieces, the LOGINFO section lines and the earlier version's record are skipped,
      // because they are not writer records.
      if (piece.empty() || piece == "[LOGINFO]" || piece.rfind("TOTAL=", 0) == 0 ||
          piece == "2025/04/10 00:00:00  earlier")
        continue;
      std::smatch m;
      if (!std::regex_match(piece, m, record)) {
        torn.push_back(piece);
        continue;
      }
      // A record stamped with one day but stored in the other day's file fails here.
      EXPECT_EQ(m[1].str(), date) << file << ": " << piece;
      ++seen[m[2].str() + "-" + m[3].str()];
    }
    EXPECT_GT(ini::getInt("LOGINFO", "TOTAL", 0, logDir() + file), 0) << file;
  }
  std::vector<std::string> lost, twice;
  for (const char* tool : {"print", "sign"})
    for (long i = 0; i < kEach; ++i) {
      const std::string key = std::string(tool) + "-" + std::to_string(i);
      // Checking count first avoids inserting missing keys into seen.
      const int n = seen.count(key) ? seen[key] : 0;
      if (n == 0) lost.push_back(key);
      if (n > 1) twice.push_back(key);
    }
  // The streamed message is built only when the expectation fails, so front() is reached only on a
  // non-empty list.
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn records, the first [" << torn.front() << "]";
  EXPECT_TRUE(lost.empty()) << lost.size() << " records lost, the first " << lost.front();
  EXPECT_TRUE(twice.empty()) << twice.size() << " records written twice, the first " << twice.front();
}

TEST_F(LoggerTest, AQueueLargerThanTheAreaArrivesOverSeveralWholeLineBatches) {
  installFakeWindowProgram();
  Logger logger(printConfig());
  ASSERT_TRUE(logger.createWindowArea());
  // Without a running window nothing is queued, so there is nothing to flush.
  logger.log("before the window: not queued");
  EXPECT_EQ(logger.flushToWindow(), 0u);
  ASSERT_TRUE(logger.startMessageWindow());
  remember(logger.messageWindowPid());
  auto area = SharedMemory::open(logger.windowAreaName());
  ASSERT_NE(area, nullptr);

  // 2500 lines of more than 400 characters, at two bytes per character, are far more than one area
  // holds, so several batches are needed.
  const std::string body(400, 'x');
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    logger.log(std::to_string(i) + body);
    expected += std::to_string(i) + body + "\r\n";
  }
  logger.log("file only", true);
  // One line alone larger than the area goes out cut rather than blocking everything behind it.
  logger.log(std::string(600000, 'y'));
  logger.log("after the giant");

  std::string shown;
  int batches = 0;
  // Flushing repeats until it returns 0, which means the queue is empty.
  while (size_t n = logger.flushToWindow()) {
    shown += readBatch(*area, n);
    ++batches;
  }
  EXPECT_GE(batches, 4);
  std::string stripped;  // without the stamps
  std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  )");
  stripped = std::regex_replace(shown, stamp, "");
  ASSERT_GE(stripped.size(), expected.size());
  EXPECT_EQ(stripped.substr(0, expected.size()), expected) << "every line once, in order";
  EXPECT_EQ(stripped.find("file only"), std::string::npos);
  // 17 is the length of "after the giant" (15) plus its line break.
  EXPECT_EQ(stripped.substr(stripped.size() - 17), "after the giant\r\n");
}

TEST_F(LoggerTest, ALineCutToFitLeavesTheQueueItsFullRoom) {
  installFakeWindowProgram();
  LogConfig config = printConfig();
  // A 256 KiB queue limit, which each 600000-character line exceeds alone.
  config.windowQueueLimitBytes = 256 * 1024;
  Logger logger(config);
  ASSERT_TRUE(logger.createWindowArea());
  ASSERT_TRUE(logger.startMessageWindow());
  remember(logger.messageWindowPid());
  auto area = SharedMemory::open(logger.windowAreaName());
  ASSERT_NE(area, nullptr);
  // Each giant line goes out cut to the area; what was cut off must not stay counted as queued.
  for (int giant = 0; giant < 3; ++giant) {
    logger.log(std::string(600000, 'y'));
    const size_t n = logger.flushToWindow();
    ASSERT_GT(n, 0u);
    EXPECT_LE(n + 2, lc::kAreaSize);
    EXPECT_EQ(logger.flushToWindow(), 0u) << "the cut rest is not sent";
  }
  // Well within the queue's room: every line must arrive.
  constexpr int kLines = 3000;  // about 190 kB as UTF-16
  for (int i = 0; i < kLines; ++i) logger.log("line " + std::to_string(i));
  std::string shown;
  while (size_t n = logger.flushToWindow()) shown += readBatch(*area, n);
  // The first, second, middle and last lines are each checked for arrival.
  for (int i : {0, 1, kLines / 2, kLines - 1})
    EXPECT_NE(shown.find("  line " + std::to_string(i) + "\r\n"), std::string::npos) << i;
}

TEST_F(LoggerTest, ABatchIsMovedOutOnlyOnceItsWindowHasTakenIt) {
  installFakeWindowProgram();
  Logger logger(printConfig());
  ASSERT_TRUE(logger.createWindowArea());
  ASSERT_TRUE(logger.startMessageWindow());
  remember(logger.messageWindowPid());
  auto area = SharedMemory::open(logger.windowAreaName());
  ASSERT_NE(area, nullptr);

  // The tool's main window, on its own thread; it can be made to answer late.
  std::atomic<uint64_t> stallMs{0};
  std::atomic<int> handled{0};
  std::atomic<bool> ready{false};
  std::unique_ptr<win::MessageWindow> window;
  std::thread owner([&] {
    window = win::MessageWindow::create("QorLogTest", "tool", [&](const win::Message& m) -> intptr_t {
      if (uint64_t ms = stallMs.exchange(0)) qor::clock().sleepMs(ms);
      auto answer = logger.answerWindowMessage(m.msg, m.wParam);
      ++handled;
      return answer.value_or(0);
    });
    ready = true;
    while (window && window->pump(50)) {
    }
  });
  ASSERT_TRUE(eventually([&] { return ready.load(); }));
  ASSERT_NE(window, nullptr);
  const win::WindowRef tool = window->ref();

  logger.log("first");
  logger.log("second");
  // The 800 ms stall far exceeds the 100 ms the sender waits.
  stallMs = 800;
  EXPECT_FALSE(win::sendMessage(tool, win::WM_COMMAND, lc::kCmdFlush, 0, {}, 100).has_value())
      << "the window gave up before the tool answered";
  // The late procedure has run, and its batch was placed but never taken by a waiting sender.
  ASSERT_TRUE(eventually([&] { return handled.load() == 1; }));
  logger.log("third");
  auto n = win::sendMessage(tool, win::WM_COMMAND, lc::kCmdFlush, 0);
  ASSERT_TRUE(n.has_value());
  ASSERT_GT(*n, 0);
  // The stamps are stripped so the comparison covers only the text and its order.
  EXPECT_EQ(std::regex_replace(readBatch(*area, static_cast<size_t>(*n)),
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  )"), ""),
            "first\r\nsecond\r\nthird\r\n")
      << "the batch the window never took is offered again, before the newer line";
  EXPECT_EQ(win::sendMessage(tool, win::WM_COMMAND, lc::kCmdFlush, 0), 0) << "and once taken, not again";

  window->quit();
  owner.join();
  window.reset();
}

TEST_F(LoggerTest, AWindowThatStopsPullingCostsTheOldestLinesNotUnboundedMemory) {
  installFakeWindowProgram();
  LogConfig config = printConfig();
  // A 64 KiB queue limit, which 5000 lines exceed, so the oldest lines must be dropped.
  config.windowQueueLimitBytes = 64 * 1024;
  Logger logger(config);
  ASSERT_TRUE(logger.createWindowArea());
  ASSERT_TRUE(logger.startMessageWindow());
  remember(logger.messageWindowPid());
  auto area = SharedMemory::open(logger.windowAreaName());
  ASSERT_NE(area, nullptr);
  for (int i = 0; i < 5000; ++i) logger.log("line " + std::to_string(i));
  size_t n = logger.flushToWindow();
  ASSERT_GT(n, 0u);
  // The batch cannot exceed the queue limit.
  EXPECT_LE(n, 64u * 1024);
  const std::string shown = readBatch(*area, n);
  EXPECT_EQ(shown.find("  line 0\r\n"), std::string::npos) << "the oldest lines went";
  EXPECT_NE(shown.find("  line 4999\r\n"), std::string::npos) << "the newest are kept";
  // The dropped lines are not held anywhere else, so nothing remains to flush.
  EXPECT_EQ(logger.flushToWindow(), 0u);
}

TEST_F(LoggerTest, AFailedWriteIsReportedToTheWindowOnly) {
  installFakeWindowProgram();
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  auto logger = std::make_unique<Logger>(printConfig());
  ASSERT_TRUE(logger->open(data()));
  ASSERT_TRUE(logger->createWindowArea());
  ASSERT_TRUE(logger->startMessageWindow());
  remember(logger->messageWindowPid());
  auto area = SharedMemory::open(logger->windowAreaName());
  {
    // The file may not grow past 8 bytes while the message is written: the disk is "full".
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // An 8-byte limit is too small for even a line break, a stamp and the text.
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    logger->log("lost");
    // The limit and the signal handling are restored before any assertion, so a failure here does
    // not affect later writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
  }
  EXPECT_EQ(readFile(logger->currentFile()).find(std::string(logtext::kPrintToolWriteFailure)), std::string::npos)
      << "the failure report never goes into the file";
  size_t n = logger->flushToWindow();
  ASSERT_GT(n, 0u);
  // The failure report comes before the lost line in the window batch, and both carry the same
  // stamp.
  EXPECT_EQ(readBatch(*area, n), "2025/04/10 09:30:00  【 列印工具 】LOG 寫入失敗\r\n2025/04/10 09:30:00  lost\r\n");
  // The watch sleeps on the manual clock: let it see the shutdown.
  qor::test::runWhileMovingClock(clock, [&] { logger.reset(); });
}

TEST_F(LoggerTest, IntakeLinesFromOtherProcessesAreLogged) {
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  Logger logger(signConfig());
  ASSERT_TRUE(logger.open(data()));
  // No intake area exists yet, so the call reads nothing and logs nothing.
  logger.takeIntake(10);  // no area yet: nothing
  ASSERT_TRUE(logger.createIntakeArea());
  auto area = SharedMemory::open(logger.intakeAreaName());
  ASSERT_NE(area, nullptr);
  auto put = [&](std::string_view bytes) {
    // The area is cleared first, so no bytes of the previous record remain past the new one.
    std::memset(area->data(), 0, area->size());
    std::memcpy(area->data(), bytes.data(), bytes.size());
  };
  using namespace std::string_literals;
  put("\x04\x00\x00\x00\xC5\xE7\xC3\xD2 ok\0"s);
  // 11 is the record's whole length: the 4-byte head, 4 text bytes and " ok".
  logger.takeIntake(11);
  put("\x05\x00\x00\x00other kind\0"s);
  // A record of another kind is dropped, so nothing is written for it.
  logger.takeIntake(15);
  put("\x04\x00\x00\x00"
      "big\0"s);
  logger.takeIntake(5000000);  // beyond the area: read up to its end
  // Only the first and the third records reach the file.
  EXPECT_EQ(readFile(logger.currentFile()), "\r\n2025/04/10 09:30:00  \xC5\xE7\xC3\xD2 ok\r\n2025/04/10 09:30:00  big");
}

TEST_F(LoggerTest, SigningToolWatchesReplacesHourlyAndRecordsTheShowState) {
  ManualClock clock(kApril10At0930);
  setClock(&clock);
  auto showState = [&] { return ini::getString("SYSTEM", "MONITOR_LAST_SHOW_STATE", "", 32, profile()); };
  auto logger = std::make_unique<Logger>(signConfig());
  ASSERT_TRUE(logger->open(data()));
  ASSERT_TRUE(logger->createWindowArea());
  // No window program is installed yet, so the start fails and the show state is recorded as
  // SW_CLOSE.
  EXPECT_FALSE(logger->startMessageWindow()) << "no window program in the install folder";
  EXPECT_EQ(showState(), "SW_CLOSE");
  // The state is cleared, so the check at 1283 shows a value written afresh.
  ini::writeString("SYSTEM", "MONITOR_LAST_SHOW_STATE", "", profile());

  installFakeWindowProgram();
  ASSERT_TRUE(logger->startMessageWindow());
  const long first = logger->messageWindowPid();
  remember(first);
  ASSERT_TRUE(logger->startMessageWindow());
  EXPECT_EQ(logger->messageWindowPid(), first) << "a running window is not started twice";

  // Waiting until the watch sleeps on the manual clock makes sure the one-hour advance wakes it
  // instead of passing before it sleeps.
  ASSERT_TRUE(clock.waitForSleepers(1));
  // One hour later the watch starts a new window and ends the old one.
  clock.advanceMs(3600 * 1000);
  ASSERT_TRUE(eventually([&] { return logger->messageWindowPid() != first; }));
  const long second = logger->messageWindowPid();
  remember(second);
  EXPECT_TRUE(waitEnded(first)) << "the previous window was ended";
  EXPECT_TRUE(logger->messageWindowRunning());

  terminateProcess(second);
  ASSERT_TRUE(waitEnded(second));
  EXPECT_TRUE(eventually([&] {
    // Each poll moves the clock on by one second, so the sleeping watch wakes and can notice the
    // window's end.
    clock.advanceMs(1000);
    return !logger->messageWindowRunning();
  })) << "the watch notices the window's end";
  EXPECT_EQ(showState(), "SW_CLOSE");

  ASSERT_TRUE(logger->startMessageWindow());
  remember(logger->messageWindowPid());
  // Shutdown waits on the watch, which sleeps on the manual clock, so the clock is kept moving
  // until shutdown returns.
  qor::test::runWhileMovingClock(clock, [&] { logger->shutdown(); });
  EXPECT_EQ(showState(), "SW_SHOW") << "the tool ended while its window was open";
}
