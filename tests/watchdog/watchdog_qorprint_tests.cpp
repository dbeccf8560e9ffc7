// The real QorPrint with the real watchQorPrint against the office server simulator: the tool starts
// its watchdog and hands it its login; killed, it is started again by the watchdog and logs in by
// itself, with the handed-over login or, when none was handed over, through its automatic login;
// ended normally, it closes the watchdog first and stays ended. The watchdog keeps its own 6-second
// cycle: a shorter one starts a second copy while the first is still starting up.
//
// Both programs lie in a program folder of their own, the tool under a name unique to this run: the
// watchdog ends every copy of the watched name that it counts, and other runs on the machine may
// have their own QorPrint going.
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/login/handover.h"
#include "printtool/startup/startup_platform.h"
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "watchdog/watchdog.h"

namespace qor::watchdog {
namespace {

using test::commandLineOf;
using test::eventually;
using test::parentOf;

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class WatchdogWithQorPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = test::OfficeSimProcess::forRunningPrintTool();
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();

    const std::string made =
        programs_.create("watchdog-qorprint", {{"QorPrint", tool_}, {"watchQorPrint", "watchQorPrint"}});
    ASSERT_EQ(made, "");
    folder_ = programs_.path();

    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    where_ = print::resolveProfileLocation(folder_ + tool_);
    ASSERT_FALSE(where_.dataFolder.empty());
    // The tool keeps its default MutexID: the one its watchdog checks.
    ASSERT_EQ(test::writePrintToolProfile(where_.profilePath, {{"ONE_AT_A_TIME", "0"}, {"ZQ", sim_->zqUrl()}}), "");
    ASSERT_TRUE(ini::writeString("DEBUG", "WATCHDOG_INSTALLED", "1", where_.profilePath));
  }

  void TearDown() override {
    programs_.endAll({tool_, "watchQorPrint"}, test::ProgramFolder::How::Kill, 20000);
    for (long pid : started_) processHasEnded(pid);
    for (const char* v : {"QOR_PUBLIC_DIR", "QOR_WINDOWS_DIR"}) unsetenv(v);
  }

  long start(const std::vector<std::string>& arguments) {
    const long pid = test::startWithOutput(folder_ + tool_, arguments, output_);
    started_.push_back(pid);
    return pid;
  }
  std::string output() const {
    std::string text;
    readWholeFile(output_, text);
    return text;
  }
  std::vector<long> toolCopies() const { return programs_.copiesOf(tool_); }

  // The copy the watchdog started after `before` ended, once it is the only one: 0 when none came.
  long successorOf(long before) {
    long successor = 0;
    eventually([&] {
      const std::vector<long> copies = toolCopies();
      successor = copies.size() == 1 && copies[0] != before ? copies[0] : 0;
      return successor != 0;
    });
    return successor;
  }

  // Waits until the watchdog has handled the tool's hand-over of `employee`: the tool writes the block
  // before it sends message 1025, and a window handles its messages in the order they came, so a send
  // of our own that returns after the block is there comes after the tool's. A tool killed while its
  // message is still queued leaves the watchdog nothing to read.
  bool handOverTaken(const std::string& employee) {
    const bool written = eventually([&] {
      auto area = SharedMemory::open(print::kWatchdogArea);
      return area && std::string(reinterpret_cast<const char*>(area->data())) == employee;
    });
    auto watchdog = win::findWindow(print::kWatchdogClass, print::kWatchdogTitle);
    if (!written || !watchdog) return false;
    clock().sleepMs(200);
    // Command 104 has no handler: only its answer counts.
    return win::sendMessage(*watchdog, win::WM_COMMAND, 104, 0).has_value();
  }

  std::unique_ptr<test::OfficeSimProcess> sim_;
  test::TempDir dir_;
  std::string tool_ = "QorPrint" + std::to_string(getpid());
  test::ProgramFolder programs_;
  std::string folder_;
  print::ProfileLocation where_;
  std::string output_ = dir_.file("tool.out");
  std::vector<long> started_;
};

TEST_F(WatchdogWithQorPrintTest, AKilledToolComesBackLoggedInAndANormalEndClosesTheWatchdog) {
  // A login that a watchdog restart handed the tool; the values must come back exactly.
  const std::vector<std::string> login = {"A1", R"(/9j+"tk" x\)", R"(-v \"c\\)", sim_->httpUrl("/zq/")};
  std::vector<std::string> arguments = {"/watch_login"};
  arguments.insert(arguments.end(), login.begin(), login.end());
  long first = start(arguments);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();

  // The tool started its watchdog from its program folder.
  auto watchdogWindow = win::findWindow(print::kWatchdogClass, print::kWatchdogTitle);
  ASSERT_TRUE(watchdogWindow.has_value()) << output();
  const long watchdog = watchdogWindow->pid;
  EXPECT_EQ(test::imageOf(watchdog), folder_ + "watchQorPrint");
  EXPECT_EQ(parentOf(watchdog), first);
  EXPECT_EQ(commandLineOf(watchdog), (std::vector<std::string>{folder_ + "watchQorPrint", tool_}));
  EXPECT_TRUE(eventually([] { return NamedMutex::exists("QorPrintZAVAdavaDogInstance"); }, 10000));
  ASSERT_TRUE(handOverTaken(login[0])) << output();

  // Killed, the tool is started again by its watchdog with the login it was handed, and long-polls.
  const size_t waitsBefore = sim_->requests(0, "waitprint.aspx").size();
  ASSERT_TRUE(terminateProcess(first, false));
  const long successor = successorOf(first);
  ASSERT_NE(successor, 0) << output();
  EXPECT_EQ(parentOf(successor), watchdog);
  arguments.insert(arguments.begin(), folder_ + tool_);
  EXPECT_EQ(commandLineOf(successor), arguments);
  ASSERT_TRUE(eventually([&] { return sim_->requests(0, "waitprint.aspx").size() > waitsBefore; })) << output();
  EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();
  const Json::Value waits = sim_->requests(0, "waitprint.aspx");
  EXPECT_NE(waits[waits.size() - 1]["body"].asString().find("A1"), std::string::npos);
  EXPECT_EQ(occurrences(output(), "open by watchQorprint.exe."), 2) << output();
  EXPECT_EQ(toolCopies().size(), 1u) << "one copy runs";

  // A normal end closes the watchdog before the tool goes, so nothing starts it again.
  ASSERT_TRUE(terminateProcess(successor, true));
  EXPECT_TRUE(eventually([&] { return processHasEnded(watchdog) && toolCopies().empty(); })) << output();
  EXPECT_FALSE(win::findWindow(print::kWatchdogClass, print::kWatchdogTitle).has_value());
  clock().sleepMs(kCycleMs + 2000);
  EXPECT_TRUE(toolCopies().empty()) << "started again after a normal end";
}

TEST_F(WatchdogWithQorPrintTest, AToolThatLoggedInByItselfComesBackThroughItsAutomaticLogin) {
  // A profile that logs A1 in at start, with the password the tool stored: no hand-over happens, so
  // the watchdog starts the tool again without parameters and its automatic login brings it back.
  for (auto [k, v] : {std::pair<const char*, const char*>{"AUTO_LOGIN_ZQ", "1"},
                      {"CHECK_SHOW_PASWD", "1"},
                      {"LAST_LOGIN_EMPNO", "A1"}})
    ASSERT_TRUE(ini::writeString("SYSTEM", k, v, where_.profilePath));
  ASSERT_TRUE(
      profile::writeScrambledValue(where_.profilePath, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole));
  const long first = start({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();
  auto watchdogWindow = win::findWindow(print::kWatchdogClass, print::kWatchdogTitle);
  ASSERT_TRUE(watchdogWindow.has_value()) << output();
  // Past the watchdog's first cycle, the running tool is left alone: the mutex the watchdog checks is
  // the one the tool holds.
  clock().sleepMs(kShowMs + kFirstCycleMs + 500);
  EXPECT_EQ(toolCopies(), std::vector<long>{first}) << output();

  const Json::Value before = sim_->requests(0, "waitprint.aspx");
  const int64_t lastWait = before[before.size() - 1]["seq"].asInt64();
  const uint64_t killedAt = clock().tickMs();
  ASSERT_TRUE(terminateProcess(first, false));
  const long successor = successorOf(first);
  ASSERT_NE(successor, 0) << output();
  EXPECT_EQ(parentOf(successor), watchdogWindow->pid);
  EXPECT_EQ(commandLineOf(successor), std::vector<std::string>{folder_ + tool_}) << "no login was handed over";
  ASSERT_TRUE(eventually([&] {
    const Json::Value waits = sim_->requests(lastWait, "waitprint.aspx");
    return waits.size() > 0 && waits[0]["body"].asString().find("UID='A1'") != std::string::npos;
  })) << output();
  const uint64_t backMs = clock().tickMs() - killedAt;
  std::printf("[ watchdog ] QorPrint killed, back logged in after %.1f s\n", static_cast<double>(backMs) / 1000);
  EXPECT_EQ(occurrences(output(), "open by watchQorprint.exe."), 0) << output();
  EXPECT_EQ(toolCopies().size(), 1u) << "one copy runs";
}

}  // namespace
}  // namespace qor::watchdog
