// The print tool hand-off against a stand-in of the system: which print tool is started, when a running
// one is told the login instead, and when nothing happens at all.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/codepage.h"
#include "platform/profile_ini.h"
#include "signtool/handoff/print_handoff.h"
#include "support/log_collector.h"
#include "support/temp_dir.h"

namespace qor::sign {
namespace {

namespace ht = handofftext;

// Sent records one sendCopyData call (the target window, its dwData number and the byte block) so
// that a test can check it after handOff returns.
struct Sent {
  win::WindowRef window;
  intptr_t dwData = 0;
  std::string block;
};

// StandInPort answers each HandOffPort question from its public fields, so a test fills mutexes,
// files, running and windows before the hand-off and reads sent and started afterwards.
class StandInPort final : public HandOffPort {
 public:
  bool mutexExists(const std::string& name) override { return mutexes.count(name) > 0; }
  std::vector<RunningProcess> processes() override { return running; }
  std::vector<win::WindowRef> windowsOf(long pid) override { return windows[pid]; }
  // Every send is recorded before answer is returned; the tests set answer to 1, 0 or nullopt, and
  // 0 and nullopt both end up logged as "response 0".
  std::optional<intptr_t> sendCopyData(const win::WindowRef& window, intptr_t dwData,
                                       const std::string& block) override {
    sent.push_back({window, dwData, block});
    return answer;
  }
  bool fileExists(const std::string& path) override { return files.count(path) > 0; }
  // Failed starts are recorded too. With startedShowsWindow, pid 900 is registered under the text
  // after the last '/', so "/opt/qor/QorPrint/QorPrint" becomes "QorPrint", with windows the
  // hand-off can find.
  long start(const std::string& program, const std::vector<std::string>& arguments) override {
    started.emplace_back(program, arguments);
    if (!startWorks) return -1;
    // The started print tool has its window by the time the hand-off looks.
    if (startedShowsWindow) addPrintTool(900, program.substr(program.rfind('/') + 1), true);
    return 900;
  }

  // A print tool with a window gets two: "w<pid>a" of class QorPrintMain, then "w<pid>b"; the
  // running-tool test expects the login on "w30a", the first one.
  void addPrintTool(long pid, const std::string& name, bool withWindow) {
    running.push_back({pid, name});
    if (withWindow)
      windows[pid] = {{"w" + std::to_string(pid) + "a", "QorPrintMain", "墨舟工具", pid},
                      {"w" + std::to_string(pid) + "b", "Other", "", pid}};
  }

  std::set<std::string> mutexes, files;
  std::vector<RunningProcess> running;
  std::map<long, std::vector<win::WindowRef>> windows;
  // The default answer of 1 is the reply the running-tool test pairs with ht::kSubmitComplete.
  std::optional<intptr_t> answer = 1;
  bool startWorks = true;
  bool startedShowsWindow = false;
  std::vector<Sent> sent;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
};

// Each test builds a fresh PrintToolHandOff through make() over the same log, port, clock and
// profile file; SetUp sets SHELL_RUN_QORPRINT to "1" so that a hand-off does its work unless a
// test turns it off.
class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With auto-advance on, a handOff that starts a tool moves tickMs by exactly 1000, as the
    // started-tool test checks, and the test itself never sleeps.
    clock_.setAutoAdvance(true);
    setProfile("SHELL_RUN_QORPRINT", "1");
  }
  void setProfile(const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString("SYSTEM", key, value, profile_));
  }
  PrintToolHandOff make(const std::string& ownPath = "/opt/qor/QorSignTSR/QorSignTSR") {
    return PrintToolHandOff(log_, port_, clock_, profile_, ownPath);
  }

  test::TempDir dir_;
  std::string profile_ = dir_.file("QorSignTSR.ini");
  StandInPort port_;
  ManualClock clock_;
  test::LogCollector log_;
};

TEST_F(HandOffTest, ThePrintToolIsLookedForBesideTheSigningToolFoldersThenInTheProfile) {
  const std::string folderBeside = "/opt/qor/QorPrint/QorPrint";
  struct Case {
    const char* ownPath;
    std::vector<std::string> files;
    const char* configured;  // SYSTEM/QORPRINT
    const char* started;     // "" when none is found
  } cases[] = {
      // A folder QorSignTSR or QorSignTSR2: the folder QorPrint beside it comes first.
      {"/opt/qor/QorSignTSR/QorSignTSR", {folderBeside, "/opt/qor/QorSignTSR/QorPrint"}, "", folderBeside.c_str()},
      {"/opt/qor/QorSignTSR2/QorSignTSR", {folderBeside, "/opt/qor/QorSignTSR2/QorPrint"}, "", folderBeside.c_str()},
      // Then the print tool in the signing tool's own folder.
      {"/opt/qor/QorSignTSR2/QorSignTSR",
       {"/opt/qor/QorSignTSR2/QorPrint"},
       "/srv/QorPrint",
       "/opt/qor/QorSignTSR2/QorPrint"},
      {"/usr/lib/qor/QorSignTSR", {folderBeside, "/usr/lib/qor/QorPrint"}, "", "/usr/lib/qor/QorPrint"},
      // A folder that only starts like the signing tool's is not one.
      {"/opt/qor/QorSignTSR3/QorSignTSR", {"/opt/qor/QorPrint/QorPrint"}, "", ""},
      // Then the profile's QORPRINT, when that file exists.
      {"/opt/qor/QorSignTSR/QorSignTSR", {"/srv/print/QorPrint"}, "/srv/print/QorPrint", "/srv/print/QorPrint"},
      {"/opt/qor/QorSignTSR/QorSignTSR", {}, "/srv/print/QorPrint", ""},
      {"/opt/qor/QorSignTSR/QorSignTSR", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ownPath) + " QORPRINT=" + c.configured);
    // Resetting the port keeps one case's files and starts from leaking into the next; QORPRINT is
    // rewritten every case, empty values included.
    port_ = StandInPort();
    port_.files.insert(c.files.begin(), c.files.end());
    setProfile("QORPRINT", c.configured);
    log_.clear();
    // The token holds a blank and the verify code a quote; both must reach start unchanged as
    // separate arguments, as checked below.
    make(c.ownPath).handOff("A1", "tok en", "v\"c");
    // An empty expected path means no candidate existed: nothing is started and only ht::kNotFound
    // is logged.
    if (*c.started == '\0') {
      EXPECT_TRUE(port_.started.empty());
      EXPECT_EQ(log_.lines(), std::vector<std::string>{ht::kNotFound});
      continue;
    }
    ASSERT_EQ(port_.started.size(), 1u);
    EXPECT_EQ(port_.started[0].first, c.started);
    EXPECT_EQ(port_.started[0].second, (std::vector<std::string>{"/login", "A1", "tok en", "v\"c"}));
    // Nothing showed a window within the second it was given.
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"execute '" + std::string(c.started) + "' are fail handle not found"});
  }
}

// A start that returns a pid and shows a window logs ht::kStarted; a start returning -1 logs the
// program's path followed by "are fail.".
TEST_F(HandOffTest, AStartedPrintToolIsReportedByItsWindowAndAFailedStartByItsPath) {
  port_.files.insert("/opt/qor/QorPrint/QorPrint");
  port_.startedShowsWindow = true;
  const uint64_t before = clock_.tickMs();
  make().handOff("A1", "t", "v");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{ht::kStarted});
  EXPECT_EQ(clock_.tickMs() - before, 1000u) << "the window is looked for a second after the start";

  port_ = StandInPort();
  port_.files.insert("/opt/qor/QorPrint/QorPrint");
  port_.startWorks = false;
  log_.clear();
  make().handOff("A1", "t", "v");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"execute '/opt/qor/QorPrint/QorPrint' are fail."});
}

TEST_F(HandOffTest, NothingHappensWithoutShellRunOrWhileThePrintToolHoldsItsMutex) {
  port_.files.insert("/opt/qor/QorPrint/QorPrint");
  port_.addPrintTool(40, "QorPrint", true);
  setProfile("SET_QORPRINT_LOGIN", "1");
  // Each of "0", empty and "2" leaves the hand-off idle, even though a print tool file and a
  // running copy with a window are there.
  for (const char* shellRun : {"0", "", "2"}) {
    setProfile("SHELL_RUN_QORPRINT", shellRun);
    make().handOff("A1", "t", "v");
  }
  // The print tool runs with its mutex: not even a running copy is told the login.
  setProfile("SHELL_RUN_QORPRINT", "1");
  port_.mutexes.insert(ht::kPrintToolMutex);
  auto handOff = make();
  handOff.handOff("A1", "t", "v");
  // The timer's tick is also held back by the mutex, so after both calls nothing was started, sent
  // or logged.
  handOff.tick();
  EXPECT_TRUE(port_.started.empty());
  EXPECT_TRUE(port_.sent.empty());
  EXPECT_TRUE(log_.lines().empty()) << log_.all();
}

TEST_F(HandOffTest, ARunningPrintToolWithoutItsMutexIsToldTheLoginWhenSetQorPrintLoginIsOne) {
  port_.files.insert("/opt/qor/QorPrint/QorPrint");
  // Matched by a lower-case part of the file name; a copy without a window is passed over.
  port_.running = {{10, "QorSignTSR"}, {11, "qorprinter-helper"}};
  port_.addPrintTool(20, "QORPRINT7", false);
  port_.addPrintTool(30, "QorPrintII", true);
  struct Case {
    const char* setLogin;
    std::optional<intptr_t> answer;
    std::string logged;
  } cases[] = {
      {"0", 1, ht::kSubmitSkipped},
      {"", 1, ht::kSubmitSkipped},
      {"1", 1, ht::kSubmitComplete},
      {"1", 0, "submit login request to 'qorprint.exe' response 0."},
      {"1", std::nullopt, "submit login request to 'qorprint.exe' response 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SET_QORPRINT_LOGIN=") + c.setLogin);
    setProfile("SET_QORPRINT_LOGIN", c.setLogin);
    port_.answer = c.answer;
    port_.sent.clear();
    log_.clear();
    make().handOff("A1", "tok\"en", "vc");
    EXPECT_TRUE(port_.started.empty());
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.logged});
    // When SET_QORPRINT_LOGIN is not "1", only ht::kSubmitSkipped is logged, and nothing is
    // started even though the print tool file exists.
    if (std::string(c.setLogin) != "1") {
      EXPECT_TRUE(port_.sent.empty());
      continue;
    }
    ASSERT_EQ(port_.sent.size(), 1u);
    EXPECT_EQ(port_.sent[0].window.id, "w30a") << "the first window of the print tool";
    EXPECT_EQ(port_.sent[0].dwData, 1);
    const std::string& block = port_.sent[0].block;
    ASSERT_GE(block.size(), 2u);
    // The block is UTF-16LE ending in two zero bytes; the text before them is "/login" followed by
    // each value in quotes, with tok"en quoted by quoteArgument.
    EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0')) << "UTF-16 with its terminator";
    EXPECT_EQ(utf16ToUtf8(fromUtf16leBytes(block.substr(0, block.size() - 2))),
              "/login \"A1\" " + quoteArgument("tok\"en") + " \"vc\"");
  }
}

TEST_F(HandOffTest, TheTimerHandsOffTheLastLoginAgain) {
  port_.files.insert("/opt/qor/QorPrint/QorPrint");
  auto handOff = make();
  handOff.handOff("A1", "t1", "v1");
  handOff.handOff("B2", "t2", "v2");
  handOff.tick();
  // No started tool ever shows a window here, so the two hand-offs start two copies and the tick
  // starts a third with the last login, B2.
  ASSERT_EQ(port_.started.size(), 3u);
  EXPECT_EQ(port_.started[2].second, (std::vector<std::string>{"/login", "B2", "t2", "v2"}));
}

}  // namespace
}  // namespace qor::sign
