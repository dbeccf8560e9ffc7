// The card monitor thread against a private pcscd with virtual readers and cards, and the window
// side that timers 102 and 103 drive (called here by the test, as the window thread would).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile_ini.h"
#include "signtool/reader/card_monitor.h"
#include "signtool/reader/reader_window.h"
#include "signtool/reader/sign_window.h"
#include "sim/virtual_card.h"
#include "support/log_collector.h"
#include "support/pcscd_fixture.h"
#include "support/stand_in_card.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor::sign;
using qor::sim::VirtualCard;
using qor::test::PcscdFixture;
using qor::test::waitUntil;

constexpr const char* kRemoved = "憑證卡或讀卡裝置被移除";

// The monitor, the window side and everything they talk to, on one pcscd.
struct ReaderRig {
  CardState state;
  PcscReader reader;
  qor::test::LogCollector log;
  SignSettings settings;
  SignHooks hooks;
  qor::ui::ScriptedUi ui{signWindowControls(), signWindowCheckBoxes()};
  qor::test::StandInCard card;
  std::vector<std::pair<int, int>> timers;
  std::vector<int> stops;
  std::vector<std::string> recalled;
  CardMonitor monitor{state, reader, log, hooks};
  ReaderWindow window{ui, card, state, reader, settings, hooks, log};

  ReaderRig() {
    settings.version = "1.0.3.189";
    hooks.armTimer = [this](int id, int ms) { timers.emplace_back(id, ms); };
    hooks.stopSign = [this](int reason) { stops.push_back(reason); };
    window.setLoginLink(
        {[this](const std::string& label) { recalled.push_back(label); }, [] { return std::string(); }});
    ui.setCommandHandler([this](int id) {
      if (id == signctl::kReaderList) window.onReaderSelected();
    });
  }
  ~ReaderRig() { monitor.stop(); }

  bool waitPresent(bool present) {
    return waitUntil([&] { return state.cardPresent.load() == present; }, 10000);
  }
  int removalBoxes() {
    int n = 0;
    for (const auto& s : ui.shown()) n += s.text == kRemoved;
    return n;
  }
};

TEST(CardMonitor, FollowsTheServiceAndItsReadersAsTheyComeAndGoWithoutARestart) {
  PcscdFixture pcscd(false);
  ReaderRig rig;
  rig.monitor.start();
  ASSERT_TRUE(rig.log.waitFor("SCardEstablishContext: service not running")) << rig.log.all();
  EXPECT_TRUE(rig.log.has("pcsc_reader.cpp:")) << "the failure names where the call was made: " << rig.log.all();
  EXPECT_EQ(rig.log.count("SCardEstablishContext"), 1) << "a lasting failure is logged once: " << rig.log.all();
  EXPECT_FALSE(rig.state.readerAvailable.load());
  rig.window.onRefreshTimer();
  EXPECT_TRUE(rig.ui.control(signctl::kReaderList).items.empty());

  ASSERT_TRUE(pcscd.start()) << pcscd.skipReason();
  ASSERT_TRUE(waitUntil([&] { return rig.state.readerAvailable.load(); }, 10000)) << rig.log.all();
  ASSERT_TRUE(rig.state.refreshRequested.load());
  rig.window.onRefreshTimer();
  const auto list = rig.ui.control(signctl::kReaderList);
  EXPECT_EQ(list.items, (std::vector<std::string>{PcscdFixture::kFirstReader, PcscdFixture::kSecondReader}));
  EXPECT_EQ(list.selected, 0);
  EXPECT_EQ(rig.reader.readerName(), PcscdFixture::kFirstReader);
  EXPECT_FALSE(rig.state.refreshRequested.load());

  VirtualCard card("C0001", pcscd.readerPort(0));
  ASSERT_TRUE(card.insert());
  ASSERT_TRUE(rig.waitPresent(true)) << pcscd.log();
  card.remove();
  ASSERT_TRUE(rig.waitPresent(false));

  // The service stops and comes back: the monitor starts over with a new context.
  pcscd.stop();
  ASSERT_TRUE(waitUntil([&] { return !rig.state.readerAvailable.load(); }, 10000)) << rig.log.all();
  ASSERT_TRUE(pcscd.start()) << pcscd.skipReason();
  ASSERT_TRUE(waitUntil([&] { return rig.state.readerAvailable.load(); }, 10000)) << rig.log.all();
  ASSERT_TRUE(card.insert());
  EXPECT_TRUE(rig.waitPresent(true)) << rig.log.all();
}

TEST(CardMonitor, CardPulledOutAndPutBackIsHandledByTheSecondTicks) {
  PcscdFixture pcscd;
  QOR_REQUIRE_PCSCD(pcscd);
  ReaderRig rig;
  VirtualCard card("C0001", pcscd.readerPort(0));
  ASSERT_TRUE(card.insert());
  rig.monitor.start();
  ASSERT_TRUE(waitUntil([&] { return rig.state.refreshRequested.load(); }));
  rig.window.refreshReaderList(-1);
  ASSERT_TRUE(rig.waitPresent(true));
  rig.ui.showMainWindow(false);

  rig.window.onPresenceTimer();
  EXPECT_TRUE(rig.timers.empty()) << "a card present from the start is not an insertion";

  // Out for less than two ticks: no removal message, the login runs again on return.
  card.remove();
  ASSERT_TRUE(rig.waitPresent(false));
  rig.window.onPresenceTimer();
  ASSERT_TRUE(card.insert());
  ASSERT_TRUE(rig.waitPresent(true));
  rig.window.onPresenceTimer();
  EXPECT_EQ(rig.removalBoxes(), 0);
  EXPECT_TRUE(rig.log.has("憑證卡已插上"));
  EXPECT_EQ(rig.timers, (std::vector<std::pair<int, int>>{{kTimerLoginAgain, 1000}}));
  EXPECT_EQ(rig.recalled, (std::vector<std::string>{"C0001"}));
  EXPECT_EQ(rig.state.absentTicks.load(), 0);

  // Out for two ticks while the window is hidden: one message, signing stopped, not logged in.
  rig.ui.showMainWindow(false);
  rig.state.loggedIn.store(true);
  card.remove();
  ASSERT_TRUE(rig.waitPresent(false));
  rig.window.onPresenceTimer();
  EXPECT_EQ(rig.removalBoxes(), 0);
  rig.window.onPresenceTimer();
  rig.window.onPresenceTimer();
  EXPECT_EQ(rig.removalBoxes(), 1);
  EXPECT_EQ(rig.stops, (std::vector<int>{1}));
  EXPECT_FALSE(rig.state.loggedIn.load());
  EXPECT_TRUE(rig.ui.mainWindowVisible());
  EXPECT_EQ(rig.ui.trayTooltip(), "簽章服務(1.0.3.189)");
  ASSERT_TRUE(card.insert());
  ASSERT_TRUE(rig.waitPresent(true));
  rig.window.onPresenceTimer();
  EXPECT_EQ(rig.timers.size(), 2u) << "the login runs again after a long absence too";

  // Another card where the component remembered a label: the change is shown, no login is started.
  rig.state.setRememberedCardLabel("C0001");
  card.remove();
  ASSERT_TRUE(rig.waitPresent(false));
  rig.window.onPresenceTimer();
  VirtualCard other("C0002", pcscd.readerPort(0));
  rig.card.label = "C0002";
  ASSERT_TRUE(other.insert());
  ASSERT_TRUE(rig.waitPresent(true));
  rig.window.onPresenceTimer();
  EXPECT_TRUE(rig.log.has("更換憑證卡:C0001 --> C0002")) << rig.log.all();
  EXPECT_EQ(rig.ui.control(signctl::kStatus).text, "C0002");
  EXPECT_EQ(rig.timers.size(), 2u);
}

TEST(CardMonitor, ARememberedReaderThatIsGoneLeavesTheChoiceToTheUser) {
  PcscdFixture pcscd;
  QOR_REQUIRE_PCSCD(pcscd);
  ReaderRig rig;
  rig.state.setSelection({-1, "Reader Of Yesterday", "Reader Of Yesterday"});  // LAST_DEVICE
  VirtualCard card("C0001", pcscd.readerPort(1));
  ASSERT_TRUE(card.insert());
  rig.monitor.start();
  ASSERT_TRUE(waitUntil([&] { return rig.state.refreshRequested.load(); }));
  rig.window.refreshReaderList(-1);
  EXPECT_EQ(rig.ui.control(signctl::kReaderList).items.size(), 2u);
  EXPECT_EQ(rig.ui.control(signctl::kReaderList).selected, -1);
  EXPECT_TRUE(rig.reader.readerName().empty());
  EXPECT_FALSE(rig.state.cardPresent.load()) << "no reader is watched before one is chosen";

  rig.ui.setControlText(signctl::kPin, "1234");
  rig.ui.choose(signctl::kReaderList, 1);
  EXPECT_TRUE(rig.log.has("變更讀卡機 -> Virtual PCD 00 01"));
  EXPECT_TRUE(rig.state.readerChangedByUser.load());
  EXPECT_EQ(rig.ui.control(signctl::kPin).text, "");
  EXPECT_EQ(rig.ui.control(signctl::kStatus).text, "C0001");
  EXPECT_EQ(rig.card.lastReader, PcscdFixture::kSecondReader);
  EXPECT_TRUE(rig.waitPresent(true)) << "the monitor follows the reader the user chose";

  // The next refresh keeps the user's reader.
  rig.window.refreshReaderList(kTimerReaderRefresh);
  EXPECT_EQ(rig.ui.control(signctl::kReaderList).selected, 1);
}

// The presence timer's decisions on the flags alone (no monitor running).
TEST(CardPresenceTimer, RemoteControlAndTheHideSettingChangeWhatAReturnOrRemovalDoes) {
  struct Case {
    bool remote, userStarted;
    bool loginAgain;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const auto& c : cases) {
    ReaderRig rig;
    rig.settings.remoteEnable = c.remote;
    rig.state.userStartedLogin.store(c.userStarted);
    rig.state.readerAvailable.store(true);
    rig.state.cardPresent.store(true);
    rig.state.absentTicks.store(1);
    rig.ui.showMainWindow(true);
    rig.window.onPresenceTimer();
    EXPECT_EQ(!rig.timers.empty(), c.loginAgain) << "remote " << c.remote << ", user-started " << c.userStarted;
  }

  qor::test::TempDir dir;
  ReaderRig rig;
  rig.settings.profilePath = dir.file("QorSignTSR.ini");
  ASSERT_TRUE(qor::ini::writeString("SYSTEM", "CARD_LOSE_WARING_HIDE", "1", rig.settings.profilePath));
  rig.state.readerAvailable.store(true);
  rig.ui.showMainWindow(false);
  rig.window.onPresenceTimer();
  rig.window.onPresenceTimer();
  EXPECT_EQ(rig.removalBoxes(), 1);
  EXPECT_FALSE(rig.ui.mainWindowVisible()) << "hidden again after the message";
  EXPECT_TRUE(rig.log.has("隱藏登陸畫面"));

  // Removed while the window is up: the user sees it there, no message and no stop.
  ReaderRig shown;
  shown.ui.showMainWindow(true);
  shown.window.onPresenceTimer();
  shown.window.onPresenceTimer();
  EXPECT_EQ(shown.removalBoxes(), 0);
  EXPECT_TRUE(shown.stops.empty());
}

TEST(CardMonitor, AReaderThatIsNotThereIsRetriedAfterAPauseNotInALoop) {
  PcscdFixture pcscd;
  QOR_REQUIRE_PCSCD(pcscd);
  qor::ManualClock clock;
  CardState state;
  PcscReader reader(clock);
  qor::test::LogCollector log;
  SignHooks hooks;
  CardMonitor monitor(state, reader, log, hooks, clock);
  reader.setReaderName("Reader Pulled Out");
  monitor.start();
  ASSERT_TRUE(log.waitFor("SCardGetStatusChange: reader not attached")) << log.all();
  ASSERT_TRUE(clock.waitForSleepers(1)) << "the monitor pauses before it tries again";
  EXPECT_FALSE(reader.hasContext()) << "the failed context is released during the pause";
  state.refreshRequested.store(false);
  qor::RealClock().sleepMs(300);
  EXPECT_FALSE(state.refreshRequested.load()) << "no new listing before the pause is over";
  EXPECT_TRUE(state.readerAvailable.load());
  EXPECT_FALSE(state.cardPresent.load());
  for (int round = 0; round < 3; ++round) {
    clock.advanceMs(CardMonitor::kRetryPauseMs);
    EXPECT_TRUE(qor::test::waitUntil([&] { return state.refreshRequested.load(); }, 5000)) << "listed again";
    state.refreshRequested.store(false);
    EXPECT_TRUE(clock.waitForSleepers(1));
  }
  qor::test::runWhileMovingClock(
      clock, [&] { monitor.stop(); }, 100);
}

}  // namespace
