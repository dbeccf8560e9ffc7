// The signing tool's card side put together in this process with the real parts: the card monitor on
// a private pcscd with the virtual card, the real Cardsmith on a SoftHSM2 token, the login and the
// signing loops against the simulator. The window's timers run on a manual table, the dialogs and the
// tray on the scripted user interface, so what the loops show the user can be read back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/profile.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "signtool/reader/sign_window.h"
#include "signtool/sign_tool.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::sign {
namespace {

using test::PcscdFixture;
using test::SoftHsmFixture;

class CardPartsInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_PCSCD(pcscd_);
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    // WaitSign answers "no task" after half a second: the loops end a cycle that often.
    ASSERT_TRUE(sim_.setHoldMs(500));
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    number_ = hsm_.addToken("card1");
    ASSERT_FALSE(number_.empty()) << hsm_.error();
    const std::string cardsmithProfile =
        profile::resolveProfileLocation(test::programFolder() + "Cardsmith").profilePath;
    ASSERT_TRUE(ini::writeString("CARDSMITH", "PKCS11_MODULE", SoftHsmFixture::softHsmModule(), cardsmithProfile));

    context_.processId = currentProcessId();
    context_.programFolder = test::programFolder();
    context_.dataFolder = dir_.file("data");
    context_.profilePath = dir_.file("QorSignTSR.ini");
    context_.baseName = "QorSignTSR";
    context_.toolVersion = "9.8.7.6";
    context_.computerName = "PC1";
    for (auto [k, v] : std::vector<std::pair<const char*, std::string>>{{"TOOL_FOR", "0"},
                                                                        {"VERIFY_TOKEN", "1"},
                                                                        {"AP_START_AUTO_LOGIN", "YES"},
                                                                        {"AP_START_AUTO_LOGIN_MENU", "YES"},
                                                                        {"CHECK_SHOW_PASWD", "1"},
                                                                        {"LAST_DEVICE", PcscdFixture::kFirstReader},
                                                                        {"LAST_DEVICE_CARD", number_},
                                                                        {"ZQ", sim_.zqUrl()},
                                                                        {"WF2", sim_.wf2Url()},
                                                                        {"WARNING_NOT_COMPLETED", "1"}})
      ASSERT_TRUE(ini::writeString("SYSTEM", k, v, context_.profilePath));
    ASSERT_TRUE(ini::writeString("DEBUG", "SHOW_TITLE_ONNOTIFY", "測試機", context_.profilePath));
    ASSERT_TRUE(profile::writeScrambledValue(context_.profilePath, "PINCODE", number_, SoftHsmFixture::kUserPin,
                                             profile::ScrambledSection::KeepOthers));
  }
  void TearDown() override {
    tool_.reset();
    unsetenv("QOR_PUBLIC_DIR");
  }

  // The card's accounts at the server; each has its servers for signing.
  void registerCard(const std::vector<std::string>& accounts) {
    Json::Value card;
    card["sn"] = hsm_.certificateSerial();
    card["cardNo"] = number_;
    for (const auto& a : accounts) {
      Json::Value user;
      user["empNo"] = a;
      user["dn"] = "CN=" + a;
      card["users"].append(user);
      ASSERT_TRUE(sim_.addAccount(a, "pw"));
    }
    ASSERT_TRUE(sim_.control("POST", "cards", card)["ok"].asBool());
  }

  // The tool opened with the card in the reader: start-up ends, the login runs (on this thread, as
  // the window thread would) and personal signing starts.
  void openLoggedIn() {
    card_ = std::make_unique<sim::VirtualCard>(number_, pcscd_.readerPort(0));
    ASSERT_TRUE(card_->insert()) << pcscd_.log();
    tool_ = std::make_unique<SignTool>(
        context_, ui_, timers_, [this] { ++ended_; }, SignTool::WithCard{});
    ASSERT_TRUE(tool_->open());
    ASSERT_TRUE(test::waitUntil([&] { return parts().state().cardPresent.load(); }, 30000, 50));
    for (int i = 0; i < 300 && !parts().state().loggedIn.load(); ++i) timers_.advanceMs(100);
    ASSERT_TRUE(parts().state().loggedIn.load());
    ASSERT_TRUE(test::waitUntil([&] { return parts().loops()->runningThreads() > 0; }, 20000, 50));
  }
  CardParts& parts() { return *tool_->card(); }

  // The user pulls the card out; the window's presence supervision notices at its second tick.
  void pullCard() {
    card_.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !parts().state().cardPresent.load(); }, 20000, 50));
    tool_->window().onTimer(timer::kCardPresence);
    tool_->window().onTimer(timer::kCardPresence);
  }

  Json::Value task(const std::string& uid) {
    Json::Value t;
    t["uid"] = uid;
    Json::Value item;
    item["GID"] = "G1";
    item["SID"] = "S1";
    item["SIGN_POINT"] = "1";
    item["signAlg"] = "sha256";
    item["signedInfo"].append("<SignedInfo Id='1'>digest 1</SignedInfo>");
    t["items"].append(item);
    return t;
  }

  PcscdFixture pcscd_;
  SoftHsmFixture hsm_;
  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  std::string number_;
  StartupContext context_;
  ManualClock clock_;
  ui::ManualTimerTable timers_{clock_};
  ui::ScriptedUi ui_{signWindowControls(), signWindowCheckBoxes()};
  std::unique_ptr<sim::VirtualCard> card_;
  std::unique_ptr<SignTool> tool_;
  std::atomic<int> ended_{0};
};

TEST_F(CardPartsInProcess, AFailedCardLoginInALoopSetsTheTooltipAndACardPulledOutTellsOfTheWaitingDocuments) {
  ASSERT_NO_FATAL_FAILURE(registerCard({"A123"}));
  ASSERT_NO_FATAL_FAILURE(openLoggedIn());

  // The card no longer takes the PIN of the login: the loop's card login fails on the next document.
  SigningLogin login = parts().signingLogin();
  login.pin = "000000";
  parts().loops()->setLogin(login);
  ASSERT_TRUE(sim_.control("POST", "signTasks", task("A123"))["ok"].asBool());
  ASSERT_TRUE(test::waitUntil([&] { return !parts().state().loggedIn.load(); }, 30000, 50));
  ASSERT_TRUE(test::waitUntil([&] { return ui_.trayTooltip() == "測試機\r\n個人簽章服務(9.8.7.6)"; }, 10000, 20))
      << ui_.trayTooltip();
  EXPECT_EQ(ui_.trayChanges().back().kind, ui::TrayChange::Modify);
  EXPECT_TRUE(timers_.armed(timer::kForcedRestart));

  // Nothing was signed: taking the card out tells the server, whose answer counts one waiting document.
  const size_t before = ui_.shown().size();
  ASSERT_NO_FATAL_FAILURE(pullCard());
  ASSERT_TRUE(sim_.waitForLedger("stops", 1, 20000));
  EXPECT_EQ(sim_.ledger("stops")[0]["uid"].asString(), "A123");
  const auto shown = ui_.shown();
  ASSERT_GE(shown.size(), before + 2);
  EXPECT_EQ(shown[before].caption, "訊息");
  EXPECT_EQ(shown.back().caption, "憑證移除");
  EXPECT_EQ(shown.back().text.rfind("尚有共 1 件待簽文。\n", 0), 0u) << shown.back().text;
}

// The end of the session reports the end of signing to the server once: the window's end sequence
// and the card side's own end both ask for it.
TEST_F(CardPartsInProcess, TheEndOfTheSessionReportsStopSignOnce) {
  ASSERT_NO_FATAL_FAILURE(registerCard({"A123"}));
  ASSERT_NO_FATAL_FAILURE(openLoggedIn());
  // Signing waits for work: the loop knows its document server.
  ASSERT_TRUE(test::waitUntil([&] { return !sim_.requests(0, "WaitSign.aspx").empty(); }, 20000, 50));
  tool_->window().onSessionEnd(false);
  ASSERT_TRUE(sim_.waitForLedger("stops", 1, 20000));
  tool_->close();
  EXPECT_EQ(sim_.requests(0, "StopSign.aspx").size(), 1u);
  EXPECT_GE(ended_.load(), 1);
}

TEST_F(CardPartsInProcess, PersonalSigningFillsTheAccountTableAndAnOrganisationLoopRunsAPendingVersionCheck) {
  ASSERT_TRUE(ini::writeString("SYSTEM", "GROUP_EMPNO_UNUSE", "B456", context_.profilePath));
  ASSERT_NO_FATAL_FAILURE(registerCard({"B456", "A123"}));
  ASSERT_NO_FATAL_FAILURE(openLoggedIn());
  const auto table = parts().cardAccounts();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].account, "A123");
  EXPECT_TRUE(table[0].inUse);
  EXPECT_EQ(table[1].account, "B456");
  EXPECT_FALSE(table[1].inUse) << "GROUP_EMPNO_UNUSE lists it";

  // Organisation signing counts as logged in for timer 201, which then only marks the check; the
  // loop runs it at the end of its next cycle.
  parts().loops()->startSigning(1);
  ASSERT_TRUE(test::waitUntil([&] { return parts().loops()->runningLoops() == 1; }, 20000, 50));
  // The tool's check itself (the update routines) stands aside: counted here.
  std::atomic<int> checks{0};
  parts().setVersionCheck([&] { ++checks; });
  tool_->window().onTimer(timer::kUpdateCheck);
  ASSERT_TRUE(tool_->window().updateCheckPending());
  ASSERT_TRUE(test::waitUntil([&] { return !tool_->window().updateCheckPending(); }, 30000, 50));
  ASSERT_TRUE(test::waitUntil([&] { return checks.load() == 1; }, 10000, 10));
  // Run once: the mark is gone, the next cycles leave it alone.
  RealClock().sleepMs(1500);
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(ended_.load(), 0);
}

}  // namespace
}  // namespace qor::sign
