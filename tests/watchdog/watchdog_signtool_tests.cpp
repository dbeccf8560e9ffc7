// watchQor with the real QorSignTSR, as the signing tool's watchdog is meant to be used: it starts the
// tool, which logs in with the card and the PIN it remembers; killed, the tool is started again by the
// watchdog and logs in by itself once more.
//
// The card is a SoftHSM2 token behind the virtual reader of a private pcscd, signing through the real
// Cardsmith; the simulator checks the signed challenge. The watchdog, the tool and Cardsmith lie in a
// program folder of this run, the tool under a name unique to it: the watchdog ends every copy of the
// watched name that it counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "signtool/startup/startup_platform.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/program_folder.h"
#include "support/sign_tool_card.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "watchdog/watchdog.h"

namespace qor::watchdog {
namespace {

using test::parentOf;
using test::PcscdFixture;
using test::SoftHsmFixture;

class WatchQorWithSignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_PCSCD(pcscd_);
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv(kCycleEnvironment, "1000", 1);

    const std::string made = programs_.create(
        "watchqor-signtool", {{"QorSignTSR", tool_}, {"watchQor", "watchQor"}, {"Cardsmith", "Cardsmith"}});
    ASSERT_EQ(made, "");
    folder_ = programs_.path();

    // A personal signing tool that logs in by itself with the PIN it remembers for this card.
    const test::SignToolCard card = test::prepareSignToolCard(hsm_, sim_, folder_, tool_, "A123");
    ASSERT_EQ(card.error, "");
    number_ = card.number;
    where_ = sign::resolveProfileLocation(folder_ + tool_);
  }

  void TearDown() override {
    if (watchdog_ > 0) {
      kill(static_cast<pid_t>(watchdog_), SIGKILL);
      test::waitUntil([&] { return processHasEnded(watchdog_); }, 10000, 50);
    }
    programs_.endAll({tool_}, test::ProgramFolder::How::Kill, 20000);
    for (const char* v : {"QOR_PUBLIC_DIR", "QOR_WINDOWS_DIR", kCycleEnvironment}) unsetenv(v);
  }

  std::vector<long> toolCopies() const { return programs_.copiesOf(tool_); }
  // The first copy of the tool other than `other`; 0 when none comes within the limit.
  long toolCopyOtherThan(long other, uint64_t limitMs) const {
    long found = 0;
    test::waitUntil(
        [&] {
          for (long pid : toolCopies())
            if (pid != other) found = pid;
          return found != 0;
        },
        limitMs, 50);
    return found;
  }
  // The tool's logs, all days.
  std::string toolLog() const { return test::logsUnder(where_.dataFolder); }

  PcscdFixture pcscd_;
  SoftHsmFixture hsm_;
  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  std::string tool_ = "QorSignTSR" + std::to_string(getpid());
  test::ProgramFolder programs_;
  std::string folder_;
  std::string number_;
  sign::ProfileLocation where_;
  long watchdog_ = -1;
};

TEST_F(WatchQorWithSignTool, TheToolItStartsLogsInAndAfterAKillComesBackAndLogsInAgain) {
  sim::VirtualCard card(number_, pcscd_.readerPort(0));
  ASSERT_TRUE(card.insert()) << pcscd_.log();

  StartRequest r;
  r.program = folder_ + "watchQor";
  r.arguments = {tool_};
  r.workingFolder = folder_;
  watchdog_ = startProcess(r);
  ASSERT_GT(watchdog_, 0);

  // The watchdog starts the tool without parameters; it logs in with the card.
  const long first = toolCopyOtherThan(0, 30000);
  ASSERT_GT(first, 0) << "the watchdog did not start the tool";
  EXPECT_EQ(parentOf(first), watchdog_);
  ASSERT_TRUE(sim_.waitForLedger("challenges", 1, 60000)) << toolLog();
  EXPECT_EQ(sim_.ledger("challenges")[0]["uid"].asString(), "A123");

  // Killed, it is started again within a cycle and logs in by itself once more.
  ASSERT_TRUE(terminateProcess(first, false));
  const long second = toolCopyOtherThan(first, 30000);
  ASSERT_GT(second, 0) << "the watchdog did not start the tool again";
  EXPECT_EQ(parentOf(second), watchdog_);
  ASSERT_TRUE(sim_.waitForLedger("challenges", 2, 60000)) << toolLog();
  EXPECT_EQ(sim_.ledger("challenges")[1]["uid"].asString(), "A123");
  EXPECT_EQ(toolCopies(), std::vector<long>{second}) << "one copy runs";

  // Closed through its window, the watchdog ends and starts nothing more.
  auto window = win::findWindow("WATCHQORSIGNTSR", "watchQorSignTSR");
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(win::postMessage(*window, win::WM_CLOSE, 0, 0));
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(watchdog_); }, 10000, 50));
}

}  // namespace
}  // namespace qor::watchdog
