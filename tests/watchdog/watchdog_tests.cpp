// The watchdog as a real process: a copy of watchQor (or watchQorPrint) in a fresh folder keeps a
// stand-in tool there running, ends surplus copies, carries a handed-over login into later starts,
// and ends through its window. Names that other runs on the machine might use are made unique, since
// the watchdog ends every process of the watched name that it counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "watchdog/watchdog.h"

namespace qor::watchdog {
namespace {

namespace fs = std::filesystem;

using test::eventually;

std::string block(std::initializer_list<std::string> texts) {
  std::string b;
  for (const auto& t : texts) b += t + std::string(1, '\0');
  b.resize(kHandOverBlockSize, '\0');
  return b;
}

// --- the hand-over block, the restart parameters and the file name ---

TEST(WatchdogHandOverBlock, FourTextsAreReadWithinTheBlockOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    Login expected;
  } cases[] = {
      {"four texts", block({"A", "B", "C", "D"}), {"A", "B", "C", "D"}},
      {"an empty text keeps its place", block({"A", "", "C", "D"}), {"A", "", "C", "D"}},
      {"fewer texts leave the rest empty", block({"E1"}), {"E1", "", "", ""}},
      {"a text without its zero ends with the block", std::string(1100, 'x'), {std::string(1024, 'x'), "", "", ""}},
      {"bytes after the block do not count",
       std::string(1020, 'a') + std::string(4, '\0') + "zz\0",
       {std::string(1020, 'a'), "", "", ""}},
      {"a short block", std::string("A\0B", 3), {"A", "B", "", ""}},
      {"nothing", "", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Login got = readHandOverBlock(c.bytes);
    EXPECT_EQ(got.employeeNumber, c.expected.employeeNumber);
    EXPECT_EQ(got.token, c.expected.token);
    EXPECT_EQ(got.verifyCode, c.expected.verifyCode);
    EXPECT_EQ(got.host, c.expected.host);
  }
}

TEST(WatchdogRestartParameters, TheToolSplitsThemBackIntoTheHandedOverValues) {
  EXPECT_EQ(restartParameters({"A", "B", "C", "D"}), R"(/watch_login "A" "B" "C" "D")");
  EXPECT_EQ(restartParameters({}), R"(/watch_login "" "" "" "")");
  // Quotes, backslashes, blanks, a leading "/" and Chinese in the ANSI code page.
  const std::vector<std::string> values = {"E 1", R"(/9j+"tk" /login\)", R"(-v \"c\\)", "http://h/zq/ 主機"};
  const std::string line =
      restartParameters({utf8ToAnsi(values[0]), utf8ToAnsi(values[1]), utf8ToAnsi(values[2]), utf8ToAnsi(values[3])});
  std::vector<std::string> expected = {"/watch_login"};
  expected.insert(expected.end(), values.begin(), values.end());
  EXPECT_EQ(splitCommandLine(line), expected) << line;
}

TEST(WatchdogFileName, EnvironmentReferencesAreExpanded) {
  setenv("QOR_WD_FOLDER", "/opt/qor", 1);
  unsetenv("QOR_WD_UNSET");
  const std::pair<const char*, const char*> cases[] = {
      {"%QOR_WD_FOLDER%/QorPrint", "/opt/qor/QorPrint"},
      {"QorPrint", "QorPrint"},
      {"100%", "100%"},
      {"a%%b", "a%%b"},
      {"%QOR_WD_UNSET%x%QOR_WD_FOLDER%", "%QOR_WD_UNSET%x/opt/qor"},
      {"%QOR_WD_UNSET%QOR_WD_FOLDER%", "%QOR_WD_UNSET/opt/qor"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(expandEnvironmentReferences(in), out) << in;
  unsetenv("QOR_WD_FOLDER");
}

// --- the watchdog process ---

struct Start {
  long pid = 0;
  std::string executable;
  std::vector<std::string> arguments;
  std::string line;  // the arguments as the tool's command line
};

class WatchdogProcessTest : public ::testing::Test {
 protected:
  static constexpr const char* kSignToolMutex = "QorSignIIClassNameInstance";

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("STANDIN_LOG", log_.c_str(), 1);
    setenv("STANDIN_MUTEX", kSignToolMutex, 1);
    setPeriod(500);
  }

  void TearDown() override {
    for (long pid : own_) {
      kill(static_cast<pid_t>(pid), SIGKILL);
      waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
    for (const std::string& name : {name_, asciiLower(name_), std::string("QorSignTSR")})
      for (long pid : processesNamed(name))
        if (processPath(pid).rfind(dir_.path() + "/", 0) == 0) kill(static_cast<pid_t>(pid), SIGKILL);
    for (const char* v : {"QOR_WINDOWS_DIR", "STANDIN_LOG", "STANDIN_MUTEX", kCycleEnvironment}) unsetenv(v);
  }

  static std::string processPath(long pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  }

  void setPeriod(uint64_t ms) {
    period_ = ms;
    setenv(kCycleEnvironment, std::to_string(ms).c_str(), 1);
  }

  // The stand-in under the given name in the test's folder.
  void install(const std::string& name) {
    fs::copy_file(QOR_STANDIN, dir_.file(name), fs::copy_options::overwrite_existing);
    fs::permissions(dir_.file(name), fs::perms::owner_all);
  }

  long startWatchdog(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder = {}) {
    const std::string copy = dir_.file(program);
    if (!fs::exists(copy)) fs::copy_file(test::programFolder() + program, copy);
    StartRequest r;
    r.program = copy;
    r.arguments = arguments;
    r.workingFolder = workingFolder.empty() ? dir_.path() : workingFolder;
    long pid = startProcess(r);
    EXPECT_GT(pid, 0) << "the watchdog could not be started";
    own_.push_back(pid);
    return pid;
  }

  // A copy of the stand-in started by the test; `mutex` empty: it holds a mutex that nobody watches.
  long startCopy(const std::string& name, const std::string& mutex) {
    setenv("STANDIN_MUTEX", mutex.empty() ? "QorWatchdogTestsOtherMutex" : mutex.c_str(), 1);
    StartRequest r;
    r.program = dir_.file(name);
    r.workingFolder = dir_.path();
    long pid = startProcess(r);
    setenv("STANDIN_MUTEX", kSignToolMutex, 1);
    EXPECT_GT(pid, 0);
    own_.push_back(pid);
    return pid;
  }

  std::vector<Start> starts() const {
    std::vector<Start> out;
    std::string text;
    readWholeFile(log_, text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      Start s;
      size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
      if (tab2 == std::string::npos) continue;
      s.pid = std::stol(line.substr(0, tab1));
      s.executable = line.substr(tab1 + 1, tab2 - tab1 - 1);
      s.line = line.substr(tab2 + 1);
      s.arguments = splitCommandLine(s.line);
      out.push_back(s);
    }
    return out;
  }
  // The starts the watchdog made (the test's own copies left out).
  std::vector<Start> watchdogStarts() const {
    std::vector<Start> out;
    for (const Start& s : starts())
      if (std::find(own_.begin(), own_.end(), s.pid) == own_.end()) out.push_back(s);
    return out;
  }
  bool running(long pid) const { return kill(static_cast<pid_t>(pid), 0) == 0 && !processHasEnded(pid); }

  // Waits for one of the test's own processes to end: its exit code, or minus the signal that ended it.
  static std::optional<int> howEnded(long pid, uint64_t limitMs = 20000) {
    int status = 0;
    bool ended = eventually([&] { return waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid; }, limitMs);
    if (!ended) return std::nullopt;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  }

  std::optional<win::WindowRef> window(const char* className = "WATCHQORSIGNTSR",
                                       const char* title = "watchQorSignTSR") {
    std::optional<win::WindowRef> w;
    eventually([&] { return (w = win::findWindow(className, title)).has_value(); });
    return w;
  }

  test::TempDir dir_;
  std::string log_ = dir_.file("starts.log");
  // Unique per run: the watchdog ends every copy of this name it finds on the machine.
  std::string name_ = "Standin" + std::to_string(getpid());
  std::vector<long> own_;
  uint64_t period_ = 0;
};

TEST_F(WatchdogProcessTest, EachBuildCarriesItsNamesAndOnlyWatchQorHasADefaultTool) {
  struct Case {
    const char* program;
    const char* className;
    const char* title;
    const char* presenceMutex;
    bool startsTheSigningTool;
  } cases[] = {
      {"watchQor", "WATCHQORSIGNTSR", "watchQorSignTSR", "QorSignZAVAdavaDogInstance", true},
      {"watchQorPrint", "WATCHQORPRINT", "watchQorPrint", "QorPrintZAVAdavaDogInstance", false},
  };
  // The signing tool ends at once (it takes no mutex), so the watchdog starts it every cycle and never
  // counts copies of that common name.
  install("QorSignTSR");
  unsetenv("STANDIN_MUTEX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove(log_);
    long pid = startWatchdog(c.program, {});
    auto w = window(c.className, c.title);
    ASSERT_TRUE(w.has_value()) << "no window of that class and title";
    EXPECT_EQ(w->pid, pid);
    // Taken right after the window is made.
    EXPECT_TRUE(eventually([&] { return NamedMutex::exists(c.presenceMutex); }));
    if (c.startsTheSigningTool) {
      ASSERT_TRUE(eventually([&] { return watchdogStarts().size() >= 2; })) << "started again every cycle";
      const Start s = watchdogStarts().front();
      EXPECT_EQ(s.executable, dir_.file("QorSignTSR")) << "the file in the watchdog's folder";
      EXPECT_TRUE(s.arguments.empty()) << s.line;
    } else {
      clock().sleepMs(1000 + 4 * period_);
      EXPECT_TRUE(watchdogStarts().empty());
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_EQ(howEnded(pid), -SIGKILL);
    EXPECT_FALSE(NamedMutex::exists(c.presenceMutex)) << "an ended watchdog leaves no mark";
  }
}

TEST_F(WatchdogProcessTest, AWatchedFileMissingAtTheFirstCycleIsNeverStarted) {
  // Only the watchdog's own folder counts: the copy in its working folder is not looked at.
  const std::string work = dir_.file("work");
  fs::create_directory(work);
  fs::copy_file(QOR_STANDIN, work + "/" + name_);
  long pid = startWatchdog("watchQor", {name_}, work);
  ASSERT_TRUE(window().has_value());
  clock().sleepMs(1000 + 2 * period_);  // past the first cycle
  install(name_);
  clock().sleepMs(6 * period_);
  EXPECT_TRUE(starts().empty()) << "started a file that appeared after the watching ended";
  EXPECT_TRUE(running(pid)) << "the watchdog keeps running, idle";
  EXPECT_TRUE(window().has_value());
}

TEST_F(WatchdogProcessTest, TheFileInItsOwnFolderIsCheckedAndTheOneInItsWorkingFolderStarted) {
  // As the shell starts a bare file name: the watchdog's own folder only tells whether to watch.
  install(name_);
  const std::string work = dir_.file("work");
  fs::create_directory(work);
  fs::copy_file(QOR_STANDIN, work + "/" + name_);
  startWatchdog("watchQor", {name_}, work);
  ASSERT_TRUE(eventually([&] { return !watchdogStarts().empty(); }));
  EXPECT_EQ(watchdogStarts()[0].executable, work + "/" + name_);
}

TEST_F(WatchdogProcessTest, CopiesAreLeftAloneStartedOrAllEndedByMutexAndCount) {
  constexpr int kSome = -1;  // at least one: a copy without the mutex never stops the starting
  struct Case {
    const char* what;
    bool mutex;     // the copies, the test's and the watchdog's, hold the watched mutex
    int copies;     // copies with the watched name
    int otherCase;  // copies whose name differs only in letter case
    bool allEnded;  // the test's copies are all ended
    int starts;     // copies the watchdog starts
  } cases[] = {
      {"one copy with the mutex is left alone", true, 1, 0, false, 0},
      {"a copy without the mutex gets another one started", false, 1, 0, false, kSome},
      {"three copies are all ended, one is started a cycle later", true, 3, 0, true, 1},
      {"names that differ in letter case are not counted", true, 1, 2, false, 0},
  };
  install(name_);
  install(asciiLower(name_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_);
    own_.clear();
    setPeriod(1000);
    const std::string mutex = c.mutex ? kSignToolMutex : "";
    std::vector<long> copies, others;
    for (int i = 0; i < c.copies; ++i) copies.push_back(startCopy(name_, mutex));
    for (int i = 0; i < c.otherCase; ++i) others.push_back(startCopy(asciiLower(name_), kSignToolMutex));
    ASSERT_TRUE(eventually([&] { return starts().size() == copies.size() + others.size(); }));
    setenv("STANDIN_MUTEX", c.mutex ? kSignToolMutex : "QorWatchdogTestsOtherMutex", 1);
    long watchdog = startWatchdog("watchQor", {name_});
    ASSERT_TRUE(window().has_value());

    if (c.allEnded) {
      for (long pid : copies) EXPECT_EQ(howEnded(pid), -SIGKILL) << "ended with exit code 9";
      const uint64_t ended = clock().tickMs();
      ASSERT_TRUE(eventually([&] { return !watchdogStarts().empty(); })) << "none started after the ending";
      const uint64_t gap = clock().tickMs() - ended;
      std::printf("[ watchdog ] started %llu ms after ending the copies (period %llu ms)\n",
                  static_cast<unsigned long long>(gap), static_cast<unsigned long long>(period_));
      EXPECT_GE(gap, period_ * 7 / 10) << "the start waits for the next cycle";
    }
    if (c.starts == kSome) {
      ASSERT_TRUE(eventually([&] { return !watchdogStarts().empty(); }));
    } else {
      // Several cycles: what was left alone stays, and nothing beyond the one start happens.
      clock().sleepMs(1000 + 4 * period_);
      EXPECT_EQ(watchdogStarts().size(), static_cast<size_t>(c.starts));
    }
    if (!c.allEnded) {
      for (long pid : copies) EXPECT_TRUE(running(pid)) << "a copy was ended";
    }
    for (long pid : others) EXPECT_TRUE(running(pid)) << "a case-different copy was ended";
    for (const Start& s : watchdogStarts()) EXPECT_TRUE(s.arguments.empty()) << "no login was handed over";

    kill(static_cast<pid_t>(watchdog), SIGKILL);
    TearDown();
    SetUp();
  }
}

TEST_F(WatchdogProcessTest, ACopyThatSeesAnotherDevShmIsNeitherCountedNorEnded) {
  // Another container's copy holds a mutex of the same name in its own /dev/shm: beside our one
  // copy it makes no second copy here.
  install(name_);
  const long ours = startCopy(name_, kSignToolMutex);
  StartRequest r;
  r.program = "/usr/bin/unshare";
  r.arguments = {
      "-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /dev/shm && exec \"$0\"", dir_.file(name_)};
  const long outside = startProcess(r);
  ASSERT_GT(outside, 0);
  own_.push_back(outside);
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; })) << "the copy in its own /dev/shm did not start";
  startWatchdog("watchQor", {name_});
  ASSERT_TRUE(window().has_value());
  clock().sleepMs(1000 + 3 * period_);
  EXPECT_TRUE(running(ours));
  EXPECT_TRUE(running(outside));
  EXPECT_TRUE(watchdogStarts().empty()) << "our copy holds the mutex: nothing is started";
}

TEST_F(WatchdogProcessTest, AHandedOverLoginGoesToEveryLaterStart) {
  struct Case {
    const char* what;
    std::optional<std::string> area;  // the block in the tool's shared memory; none: no area
    std::vector<std::string> values;  // what the started tool reads after /watch_login; none: no switch
  } cases[] = {
      {"four values", block({"A", "B", "C", "D"}), {"A", "B", "C", "D"}},
      {"values with quotes, backslashes, blanks and Chinese",
       block({"E 1", R"(/9j+"tk" /login\)", R"(-v \"c\\)", utf8ToAnsi("http://h/zq/ 主機")}),
       {"E 1", R"(/9j+"tk" /login\)", R"(-v \"c\\)", "http://h/zq/ 主機"}},
      // The sender has ended before its message was handled: four empty values would make every
      // later start try a login that fails.
      {"no shared memory: no login is known", std::nullopt, {}},
  };
  install(name_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_);
    std::unique_ptr<SharedMemory> area;
    if (c.area) {
      area = SharedMemory::create("memoryfile_watchQorSignTSR");
      ASSERT_TRUE(area);
      std::memcpy(area->data(), c.area->data(), c.area->size());
    }
    long watchdog = startWatchdog("watchQor", {name_});
    ASSERT_TRUE(eventually([&] { return watchdogStarts().size() == 1; }));
    EXPECT_TRUE(watchdogStarts()[0].arguments.empty()) << "started without parameters before any hand-over";

    auto w = window();
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(win::sendMessage(*w, kHandOverMessage, 0, 0), 0);
    if (area) std::memset(area->data(), 0, kHandOverBlockSize);  // taken over once the send returned
    for (int restart = 1; restart <= 2; ++restart) {
      for (long pid : processesNamed(name_)) kill(static_cast<pid_t>(pid), SIGKILL);
      ASSERT_TRUE(eventually([&] { return watchdogStarts().size() == static_cast<size_t>(restart + 1); }));
      const Start s = watchdogStarts().back();
      std::vector<std::string> expected;
      if (!c.values.empty()) expected.push_back("/watch_login");
      expected.insert(expected.end(), c.values.begin(), c.values.end());
      EXPECT_EQ(s.arguments, expected) << s.line;
    }
    if (c.area && c.values[0] == "A") {
      // A later hand-over replaces all four values.
      std::string next = block({"E", "F", "G", "H"});
      std::memcpy(area->data(), next.data(), next.size());
      EXPECT_EQ(win::sendMessage(*w, kHandOverMessage, 0, 0), 0);
      for (long pid : processesNamed(name_)) kill(static_cast<pid_t>(pid), SIGKILL);
      ASSERT_TRUE(eventually([&] { return watchdogStarts().size() == 4; }));
      EXPECT_EQ(watchdogStarts().back().line, R"(/watch_login "E" "F" "G" "H")");
      // A message whose area has gone with its sender keeps the login known before.
      area.reset();
      EXPECT_EQ(win::sendMessage(*w, kHandOverMessage, 0, 0), 0);
      for (long pid : processesNamed(name_)) kill(static_cast<pid_t>(pid), SIGKILL);
      ASSERT_TRUE(eventually([&] { return watchdogStarts().size() == 5; }));
      EXPECT_EQ(watchdogStarts().back().line, R"(/watch_login "E" "F" "G" "H")");
    }
    kill(static_cast<pid_t>(watchdog), SIGKILL);
    howEnded(watchdog);
    for (long pid : processesNamed(name_)) kill(static_cast<pid_t>(pid), SIGKILL);
    eventually([&] { return processesNamed(name_).empty(); });
  }
}

TEST_F(WatchdogProcessTest, ClosingTheWindowEndsItAndNothingIsStartedAgain) {
  struct Case {
    const char* what;
    uint32_t msg;
    uintptr_t wParam;
  } cases[] = {{"WM_CLOSE", win::WM_CLOSE, 0}, {"exit command 105", win::WM_COMMAND, kExitCommand}};
  install(name_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_);
    long watchdog = startWatchdog("watchQor", {name_});
    ASSERT_TRUE(eventually([&] { return watchdogStarts().size() == 1; }));
    auto w = window();
    ASSERT_TRUE(w.has_value());
    // Command 104 (the accelerators' command) has no handler: the watchdog stays.
    EXPECT_EQ(win::sendMessage(*w, win::WM_COMMAND, 104, 0), 0);
    EXPECT_EQ(win::sendMessage(*w, c.msg, c.wParam, 0), 0);
    EXPECT_EQ(howEnded(watchdog), 0) << "ended with exit code 0";
    EXPECT_FALSE(win::findWindow("WATCHQORSIGNTSR", "watchQorSignTSR").has_value());
    for (long pid : processesNamed(name_)) kill(static_cast<pid_t>(pid), SIGKILL);
    clock().sleepMs(1000 + 4 * period_);
    EXPECT_EQ(watchdogStarts().size(), 1u) << "started again after closing";
  }
}

}  // namespace
}  // namespace qor::watchdog
