// The hand-off with the real print tool against the office server simulator: the signing tool's
// hand-off starts QorPrint with its login, QorPrint logs in with the password it keeps for the account
// and starts its watchdog; killed, QorPrint is started again by the watchdog. A running QorPrint that
// does not hold the shared mutex is told the login by WM_COPYDATA instead.
//
// The print tool lies in a program folder of this run under a name unique to it: its watchdog ends
// every copy of the watched name that it counts, and other runs may have their own QorPrint going.
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup_platform.h"
#include "signtool/handoff/print_handoff.h"
#include "support/log_collector.h"
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "watchdog/watchdog.h"

namespace qor::sign {
namespace {

using test::commandLineOf;
using test::parentOf;

class HandOffWithQorPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = test::OfficeSimProcess::forRunningPrintTool();
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();

    const std::string made =
        programs_.create("handoff-qorprint", {{"QorPrint", tool_}, {"watchQorPrint", "watchQorPrint"}});
    ASSERT_EQ(made, "");
    folder_ = programs_.path();

    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv(watchdog::kCycleEnvironment, "1000", 1);
    where_ = print::resolveProfileLocation(folder_ + tool_);
    ASSERT_FALSE(where_.dataFolder.empty());
    // The print tool keeps the password of A1, as after an earlier login of the user.
    ASSERT_EQ(
        test::writePrintToolProfile(
            where_.profilePath,
            {{"ONE_AT_A_TIME", "0"}, {"SET_QORPRINT_LOGIN", "1"}, {"CHECK_SHOW_PASWD", "1"}, {"ZQ", sim_->zqUrl()}}),
        "");
    ASSERT_TRUE(
        profile::writeScrambledValue(where_.profilePath, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole));

    // The signing tool's side: its profile names the print tool (nothing lies beside the tool).
    for (auto [k, v] : {std::pair<const char*, std::string>{"SHELL_RUN_QORPRINT", "1"}, {"QORPRINT", folder_ + tool_}})
      ASSERT_TRUE(ini::writeString("SYSTEM", k, v, signProfile_));
  }

  void TearDown() override {
    programs_.endAll({tool_, "watchQorPrint"}, test::ProgramFolder::How::Kill, 20000);
    for (long pid : started_) processHasEnded(pid);
    for (const char* v : {"QOR_PUBLIC_DIR", "QOR_WINDOWS_DIR", watchdog::kCycleEnvironment}) unsetenv(v);
  }

  std::vector<long> toolCopies() const { return programs_.copiesOf(tool_); }
  // The print tool's logs.
  std::string toolLog() const { return test::logsUnder(where_.dataFolder); }
  bool waitsFor(const std::string& account, size_t after) {
    return test::waitUntil(
        [&] {
          const Json::Value waits = sim_->requests(0, "waitprint.aspx");
          for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(after); i < waits.size(); ++i)
            if (waits[i]["body"].asString().find(account) != std::string::npos) return true;
          return false;
        },
        60000, 100);
  }

  std::unique_ptr<test::OfficeSimProcess> sim_;
  test::TempDir dir_;
  std::string tool_ = "QorPrint" + std::to_string(getpid());
  test::ProgramFolder programs_;
  std::string folder_;
  print::ProfileLocation where_;
  std::string signProfile_ = dir_.file("QorSignTSR.ini");
  std::vector<long> started_;
  SystemHandOffPort port_;
  RealClock clock_;
  test::LogCollector log_;
};

TEST_F(HandOffWithQorPrint, TheStartedPrintToolLogsInStartsItsWatchdogAndComesBackAfterAKill) {
  ASSERT_TRUE(ini::writeString("DEBUG", "WATCHDOG_INSTALLED", "1", where_.profilePath));
  PrintToolHandOff handOff(log_, port_, clock_, signProfile_, dir_.file("QorSignTSR"));
  handOff.handOff("A1", "tk", "vc");
  std::vector<long> copies = toolCopies();
  ASSERT_EQ(copies.size(), 1u) << log_.all();
  const long first = copies[0];
  started_.push_back(first);
  EXPECT_EQ(commandLineOf(first), (std::vector<std::string>{folder_ + tool_, "/login", "A1", "tk", "vc"}));
  // Whether the print tool has its window a second after the start depends on how fast it starts up.
  const std::vector<std::string> noWindow = {"execute '" + folder_ + tool_ + "' are fail handle not found"};
  EXPECT_TRUE(log_.lines() == noWindow || log_.lines() == std::vector<std::string>{handofftext::kStarted})
      << log_.all();

  // The print tool takes the signing tool's request and logs in with the password it keeps.
  ASSERT_TRUE(waitsFor("A1", 0)) << toolLog();
  EXPECT_NE(toolLog().find("open by qorsigntsr.exe."), std::string::npos) << toolLog();
  EXPECT_NE(toolLog().find("auto login request from qorsigntsr.exe empno:A1 are login."), std::string::npos);

  // It started its watchdog, which watches it by its file name.
  std::optional<win::WindowRef> watchdogWindow;
  ASSERT_TRUE(test::waitUntil(
      [&] { return (watchdogWindow = win::findWindow(print::kWatchdogClass, print::kWatchdogTitle)).has_value(); },
      20000, 50));
  const long watchdog = watchdogWindow->pid;
  EXPECT_EQ(parentOf(watchdog), first);
  EXPECT_EQ(commandLineOf(watchdog), (std::vector<std::string>{folder_ + "watchQorPrint", tool_}));

  // While the print tool holds its mutex, the minute's hand-off leaves it alone.
  log_.clear();
  handOff.tick();
  EXPECT_TRUE(log_.lines().empty()) << log_.all();
  EXPECT_EQ(toolCopies(), std::vector<long>{first});

  // The user ticks automatic login in the print tool's window. Killed, the print tool is started again
  // by its watchdog and logs in by itself.
  ASSERT_TRUE(ini::writeString("SYSTEM", "AP_START_AUTO_LOGIN", "YES", where_.profilePath));
  const size_t waitsBefore = sim_->requests(0, "waitprint.aspx").size();
  ASSERT_TRUE(terminateProcess(first, false));
  long successor = 0;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (long pid : toolCopies())
          if (pid != first) successor = pid;
        return successor != 0;
      },
      30000, 50));
  EXPECT_EQ(parentOf(successor), watchdog);
  // A password login is not handed to the watchdog (only an account switch is): no "/watch_login".
  EXPECT_EQ(commandLineOf(successor), std::vector<std::string>{folder_ + tool_});
  EXPECT_TRUE(waitsFor("A1", waitsBefore)) << toolLog();
}

TEST_F(HandOffWithQorPrint, ARunningPrintToolWithAMutexOfItsOwnIsToldTheLoginByCopyData) {
  // A print tool whose profile names a mutex of its own: the shared one is not held.
  ASSERT_TRUE(ini::writeString("SYSTEM", "MutexID", "QorPrintHandOffTestInstance", where_.profilePath));
  StartRequest r;
  r.program = folder_ + tool_;
  const long tool = startProcess(r);
  ASSERT_GT(tool, 0);
  started_.push_back(tool);
  ASSERT_TRUE(test::waitUntil([&] { return !win::windowsOfProcess(tool).empty(); }, 60000, 50));

  // The signing tool skips the login unless SET_QORPRINT_LOGIN is 1.
  PrintToolHandOff handOff(log_, port_, clock_, signProfile_, dir_.file("QorSignTSR"));
  handOff.handOff("A1", "tk", "vc");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{handofftext::kSubmitSkipped});

  ASSERT_TRUE(ini::writeString("SYSTEM", "SET_QORPRINT_LOGIN", "1", signProfile_));
  log_.clear();
  handOff.tick();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{handofftext::kSubmitComplete});
  EXPECT_TRUE(waitsFor("A1", 0)) << toolLog();
  EXPECT_NE(toolLog().find("auto login use A1 request from qorsigntsr.exe."), std::string::npos) << toolLog();
  EXPECT_EQ(toolCopies(), std::vector<long>{tool}) << "told, not started";
}

}  // namespace
}  // namespace qor::sign
