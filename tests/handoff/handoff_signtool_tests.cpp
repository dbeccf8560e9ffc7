// The real QorSignTSR with a card hands its login to the real QorPrint: logged in with the card, the
// signing tool starts the print tool that lies beside it with "/login", and the print tool logs the
// same account in with the password it keeps.
//
// The tools and Cardsmith lie in a program folder of this run. The print tool runs without its
// watchdog, so nothing counts or ends copies by name across the machine.
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup_platform.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/sign_tool_card.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor::sign {
namespace {

using test::commandLineOf;
using test::logsUnder;

class SignToolHandsOffToQorPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_PCSCD(pcscd_);
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string made = programs_.create(
        "handoff-signtool", {{"QorSignTSR", "QorSignTSR"}, {"Cardsmith", "Cardsmith"}, {"QorPrint", "QorPrint"}});
    ASSERT_EQ(made, "");
    folder_ = programs_.path();

    const test::SignToolCard card = test::prepareSignToolCard(hsm_, sim_, folder_, "QorSignTSR", "A123");
    ASSERT_EQ(card.error, "");
    number_ = card.number;
    signProfile_ = card.profilePath;
    ASSERT_TRUE(ini::writeString("SYSTEM", "SHELL_RUN_QORPRINT", "1", signProfile_));

    // The print tool keeps A123's password, as after an earlier login of the user, and takes the
    // signing tool's login when it is started with one.
    print_ = print::resolveProfileLocation(folder_ + "QorPrint");
    ASSERT_FALSE(print_.dataFolder.empty());
    ASSERT_EQ(test::writePrintToolProfile(print_.profilePath,
                                          {{"ONE_AT_A_TIME", "0"}, {"SET_QORPRINT_LOGIN", "1"}, {"ZQ", sim_.zqUrl()}}),
              "");
    ASSERT_TRUE(profile::writeScrambledValue(print_.profilePath, "PRINT", "A123", "pw",
                                             profile::ScrambledSection::ReplaceWhole));
  }

  void TearDown() override {
    programs_.endAll({"QorSignTSR", "QorPrint"}, test::ProgramFolder::How::AskFirst);
    if (tool_ > 0) processHasEnded(tool_);
    for (const char* v : {"QOR_PUBLIC_DIR", "QOR_WINDOWS_DIR"}) unsetenv(v);
  }

  std::vector<long> copiesOf(const std::string& name) const { return programs_.copiesOf(name); }
  std::string logs() const {
    return "QorSignTSR:\n" + logsUnder(sign::resolveProfileLocation(folder_ + "QorSignTSR").dataFolder) +
           "\nQorPrint:\n" + logsUnder(print_.dataFolder);
  }

  test::PcscdFixture pcscd_;
  test::SoftHsmFixture hsm_;
  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  test::ProgramFolder programs_;
  std::string folder_, number_, signProfile_;
  print::ProfileLocation print_;
  long tool_ = -1;
};

TEST_F(SignToolHandsOffToQorPrint, TheCardLoginStartsThePrintToolBesideItWhichLogsInTheSameAccount) {
  sim::VirtualCard card(number_, pcscd_.readerPort(0));
  ASSERT_TRUE(card.insert()) << pcscd_.log();
  StartRequest r;
  r.program = folder_ + "QorSignTSR";
  tool_ = startProcess(r);
  ASSERT_GT(tool_, 0);

  ASSERT_TRUE(sim_.waitForLedger("challenges", 1, 60000)) << logs();
  std::vector<long> printTools;
  ASSERT_TRUE(test::waitUntil([&] { return !(printTools = copiesOf("QorPrint")).empty(); }, 30000, 50)) << logs();
  ASSERT_EQ(printTools.size(), 1u);
  // The account with the token and verify code of the signing tool's login.
  const std::vector<std::string> arguments = commandLineOf(printTools[0]);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], folder_ + "QorPrint");
  EXPECT_EQ(arguments[1], "/login");
  EXPECT_EQ(arguments[2], "A123");
  EXPECT_FALSE(arguments[3].empty());
  EXPECT_FALSE(arguments[4].empty());

  // The print tool logs A123 in and waits for print work.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const Json::Value waits = sim_.requests(0, "waitprint.aspx");
        for (const Json::Value& w : waits)
          if (w["body"].asString().find("A123") != std::string::npos) return true;
        return false;
      },
      60000, 100))
      << logs();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const std::string text = logs();
        return text.find("execute '" + folder_ + "QorPrint' are fail handle not found") != std::string::npos ||
               text.find("execute 'qorprint.exe' are sucess.") != std::string::npos;
      },
      10000, 100))
      << logs();
  EXPECT_NE(logs().find("open by qorsigntsr.exe."), std::string::npos) << logs();
}

}  // namespace
}  // namespace qor::sign
