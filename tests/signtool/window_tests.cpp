// The signing tool's main window on a manual clock and timer table: the initialisation by service
// kind, the timer chain that ends start-up, each restart reason of the supervision, the wake-up
// restart, a restart that cannot start its successor, ProfileGuard and the shared areas' fallback names.
#include <gtest/gtest.h>

#include "common/log.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/named_objects.h"
#include "platform/profile_ini.h"
#include "signtool/startup/texts.h"
#include "signtool/window/main_window.h"
#include "support/log_collector.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::sign {
namespace {

// A reader monitor that reports a card once told to, and notes what the window asked of it.
class CardReader final : public ReaderMonitor {
 public:
  // The value cardPresent() returns; tests set it before open() so that a card is present during
  // the initial detection.
  bool card = false;
  // Each preferred reader name passed to refreshReaders, in call order.
  std::vector<std::string> refreshes;
  int started = 0, statusShown = 0, presenceChecks = 0;
  void start() override { ++started; }
  bool cardPresent() override { return card; }
  void refreshReaders(const std::string& preferred) override { refreshes.push_back(preferred); }
  void showStatus() override { ++statusShown; }
  void superviseCardPresence() override { ++presenceChecks; }
};

// Counts what the window asks of the login part; logged is what loggedIn() answers, and
// stopReasons keeps every stopSigning reason in order.
class Login final : public CardLoginPart {
 public:
  bool logged = false;
  int prepared = 0, again = 0, stops = 0;
  std::vector<int> stopReasons;
  void prepare() override { ++prepared; }
  void loginAgain() override { ++again; }
  bool loggedIn() override { return logged; }
  void stopSigning(int reason) override { stopReasons.push_back(reason); }
  void stopWorkers() override { ++stops; }
};

// Counts the tray events the window passes on to the menu.
class Menu final : public TrayMenu {
 public:
  int clicks = 0;
  void onTrayEvent(ui::TrayEvent) override { ++clicks; }
};

// Runs the window on a manual clock and timer table, so advanceMs decides exactly which timers
// fire. A fake host records dialog results and successor starts instead of ending or launching
// anything.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the manual clock for all code that reads the time; TearDown uninstalls it after the
    // window is gone.
    setClock(&clock_);
    // This id appears in the successor's argument as REBOOT(31337).
    context_.processId = 31337;
    context_.programFolder = dir_.path() + "/";
    context_.dataFolder = dir_.file("data");
    context_.profilePath = dir_.file("QorSignTSR.ini");
    context_.baseName = "QorSignTSR";
    context_.toolVersion = "1.2.3.4";
    set("TOOL_FOR", "0");
    // Nothing listens on the discard port: get_config fails at once and the local settings stay.
    set("ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx");
  }
  void TearDown() override {
    // The window is destroyed while the manual clock is still installed, the reverse of the set-up
    // order.
    window_.reset();
    setClock(nullptr);
  }
  void set(const char* key, const std::string& value, const char* section = "SYSTEM") {
    ASSERT_TRUE(ini::writeString(section, key, value, context_.profilePath));
  }
  // Builds the window and runs its initialisation; the successor start answers `startPid`.
  bool open(long startPid = 4000) {
    WindowHost host;
    host.endDialog = [this](int result) { results_.push_back(result); };
    host.start = [this, startPid](const StartRequest& r) {
      starts_.push_back(r);
      return startPid;
    };
    // A fixed module path, which the restart tests expect as the successor's program.
    host.modulePath = [] { return std::string("/opt/qor/QorSignTSR"); };
    host.backgroundCheck = [this] {
      ++backgroundChecks_;
      return false;
    };
    window_ = std::make_unique<SignToolWindow>(context_, ui_, timers_, logger_, log_, zq_,
                                               WindowParts{&reader_, &login_, nullptr, nullptr, &menu_}, host);
    // The handler is set after window_ exists because it dereferences it; every timer that fires
    // reaches onTimer with its id.
    timers_.setHandler([this](int id) { window_->onTimer(id); });
    return window_->initDialog();
  }
  // Past the initial card detection (100 ticks) and timer 100: the supervision timers run.
  void pastStartup() {
    // 100 detection ticks of 100 ms, one more 100 ms step for timer 100, and 18 ms for the 18 ms
    // supervision timers: 10000 + 100 + 18 = 10218 ms.
    timers_.advanceMs(100 * 100 + 100 + 18);
    ASSERT_TRUE(timers_.armed(timer::kRestartSupervision));
  }
  bool restarted() const { return !starts_.empty(); }

  // dir_ comes first because logger_'s initialiser uses it, and members are built in declaration
  // order; log_ likewise precedes zq_.
  test::TempDir dir_;
  ManualClock clock_;
  ui::ManualTimerTable timers_{clock_};
  ui::ScriptedUi ui_;
  StartupContext context_;
  Logger logger_{LogConfig::forSigningTool(dir_.file("QorSignTSR.ini"), dir_.path() + "/")};
  test::LogCollector log_;
  RequestClient zq_{log_};
  CardReader reader_;
  Login login_;
  Menu menu_;
  std::unique_ptr<SignToolWindow> window_;
  std::vector<int> results_;
  std::vector<StartRequest> starts_;
  int backgroundChecks_ = 0;
};

// Each pass reopens the window with another TOOL_FOR. The DEBUG title goes before the service name
// in the tooltip, and the version follows it in parentheses.
TEST_F(WindowTest, ServiceKindGivesTitleAndTrayTooltip) {
  set("SHOW_TITLE_ONNOTIFY", "測試機", "DEBUG");
  struct Case {
    const char* toolFor;
    const char* title;
    const char* tooltip;
  };
  const Case cases[] = {{"0", "雲箋公文個人簽章服務", "測試機\r\n雲箋公文個人簽章服務(1.2.3.4)"},
                        {"1", "雲箋公文機關簽章服務", "測試機\r\n雲箋公文機關簽章服務(1.2.3.4)"},
                        {"3", "雲箋公文簽章服務", "測試機\r\n雲箋公文簽章服務(1.2.3.4)"}};
  for (const Case& c : cases) {
    set("TOOL_FOR", c.toolFor);
    ASSERT_TRUE(open()) << c.toolFor;
    EXPECT_EQ(ui_.mainWindowTitle(), c.title);
    EXPECT_EQ(window_->title(), c.title);
    EXPECT_EQ(ui_.trayIcon(), kTrayIcon);
    EXPECT_EQ(ui_.trayTooltip(), c.tooltip);
    EXPECT_EQ(ui_.control(control::kVersion).text, "版本:1.2.3.4");
    // Removes the tray icon so that the next pass's window adds its own.
    ui_.trayRemove();
  }
  // No pass ended the dialog.
  EXPECT_TRUE(results_.empty());
}

TEST_F(WindowTest, MissingServiceKindEndsTheDialogWithZero) {
  // The start-up check reads a missing key as 0; here it reads as -1, which is no service.
  ASSERT_TRUE(ini::writeString("SYSTEM", "TOOL_FOR", std::nullopt, context_.profilePath));
  EXPECT_FALSE(open());
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].text, "程式未正確安裝,請重新安裝!");
  EXPECT_EQ(results_, std::vector<int>{0});
  // Start-up stops before the detection timer is armed.
  EXPECT_FALSE(timers_.armed(timer::kInitialDetection));
}

// With no card, the initial detection gives up after 100 ticks of 100 ms and then prepares the
// login.
TEST_F(WindowTest, StartUpEndsAfterTenSecondsWithoutACard) {
  set("REBOOT_COUNT", "5");
  set("LAST_DEVICE", "Reader A");
  set("AUTO_UPGREAD_CHECK_INTERVAL", "15");
  ASSERT_TRUE(open());
  // REBOOT_COUNT 5 turns on the signing limit at 5 documents.
  EXPECT_TRUE(log_.hasLine("簽章件數限制 : 啟動 (上限 5 件)"));
  EXPECT_TRUE(log_.hasLine("忽略自建憑證警告 : 否"));
  EXPECT_TRUE(
      log_.has("aspx:http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx\r\nrequest:<REQUEST "
               "ACTION_TYPE='get_config' ></REQUEST>"))
      << "the failed exchange is logged too";
  // The 15 from the profile counts minutes: 15 × 60000 = 900000 ms.
  EXPECT_EQ(timers_.periodOf(timer::kUpdateCheck), 15u * 60000u);
  EXPECT_EQ(reader_.started, 1);
  // 9900 ms is 99 ticks, one short of the limit, so there is no timeout yet; the remembered device
  // is logged once, not once per tick.
  timers_.advanceMs(100 * 99);
  EXPECT_FALSE(log_.has("初始偵測卡片愈時")) << log_.all();
  EXPECT_EQ(log_.countLine("設定檔紀錄的裝置名稱:Reader A"), 1);
  EXPECT_EQ(login_.prepared, 0);
  // At 10100 ms the hundredth tick has passed, and the next step ends start-up.
  timers_.advanceMs(100 + 100);
  EXPECT_TRUE(log_.has("初始偵測卡片愈時"));
  EXPECT_EQ(login_.prepared, 1);
  EXPECT_EQ(reader_.statusShown, 1);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  EXPECT_EQ(menu_.clicks, 1) << "a tray click opens the menu once start-up has ended";
  for (int id : {timer::kRestartSupervision, timer::kCardPresence, timer::kReaderRefresh})
    EXPECT_EQ(timers_.periodOf(id), 18u) << id;
  // The presence timer runs every 18 ms, yet the reader is asked only twice in 2000 ms, so the
  // window spaces those checks out itself.
  timers_.advanceMs(2000);
  EXPECT_EQ(reader_.presenceChecks, 2) << "timer 102 every second";
  EXPECT_FALSE(restarted()) << "supervision is off without AUTO_REBOOT=YES";
}

// A card seen at the first tick ends detection early; readers are refreshed first with no
// preference, then with LAST_DEVICE.
TEST_F(WindowTest, ACardPresentEndsStartUpAtOnceWithTheRememberedReader) {
  set("LAST_DEVICE", "Reader B");
  reader_.card = true;
  ASSERT_TRUE(open());
  timers_.advanceMs(100);
  EXPECT_TRUE(log_.has("初始偵測卡片時間:"));
  EXPECT_EQ(reader_.refreshes, (std::vector<std::string>{"", "Reader B"}));
  timers_.advanceMs(100);
  EXPECT_EQ(login_.prepared, 1);
}

// Each way the supervision restarts the tool, and the settings that keep it from doing so.
struct RestartCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> settings;
  std::function<void(SignToolWindow&, ui::ManualTimerTable&)> act;
  bool restarts;
  const char* logged;  // the reason's own line
};

// A case action that only lets time pass.
std::function<void(SignToolWindow&, ui::ManualTimerTable&)> waitMs(uint64_t ms) {
  return [ms](SignToolWindow&, ui::ManualTimerTable& t) { t.advanceMs(ms); };
}

// An interval of -1 is one minute, so 60000 ms restarts and 59800 ms does not. AUTO_REBOOT must be
// exactly YES; lowercase yes leaves supervision off. Count, wait and forced restarts need
// AUTO_REBOOT, while waking from sleep restarts without it.
const RestartCase kRestartCases[] = {
    {"PeriodicMinusOneIsOneMinute",
     {{"AUTO_REBOOT", "YES"}, {"AUTO_REBOOT_INTERVAL", "-1"}},
     waitMs(60000),
     true,
     "自動重啟:雲箋公文個人簽章服務服務。"},
    {"PeriodicNotYet", {{"AUTO_REBOOT", "YES"}, {"AUTO_REBOOT_INTERVAL", "-1"}}, waitMs(59800), false, nullptr},
    {"LowerCaseYesIsOff", {{"AUTO_REBOOT", "yes"}, {"AUTO_REBOOT_INTERVAL", "-1"}}, waitMs(120000), false, nullptr},
    {"CountLimitOnceTheSigningEnded",
     {{"AUTO_REBOOT", "YES"}, {"REBOOT_COUNT", "2"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       // Two signed documents reach REBOOT_COUNT 2, but the restart waits while a signing is under
       // way and comes within 100 ms of its end.
       w.supervision().signingStarted();
       w.supervision().documentSigned();
       w.supervision().documentSigned();
       t.advanceMs(5000);
       ASSERT_FALSE(w.stopping()) << "no restart in the middle of a signing";
       w.supervision().signingEnded();
       t.advanceMs(100);
     },
     true,
     "簽章筆數超出上限 2 工具重啟"},
    {"CountLimitWithoutAutoReboot",
     {{"REBOOT_COUNT", "1"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       w.supervision().documentSigned();
       t.advanceMs(5000);
     },
     false,
     nullptr},
    {"WaitSignHangs",
     {{"AUTO_REBOOT", "YES"}, {"REBOOT_OUT_WAITTIME", "1"}, {"WAIT_SIGN", "30"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       // WAIT_SIGN 30 allows 30000 ms: 29900 ms is still in time, and the next 100 ms reaches the
       // limit.
       w.supervision().waitSignStarted();
       t.advanceMs(29900);
       ASSERT_FALSE(w.stopping());
       t.advanceMs(100);
     },
     true,
     "Call WaitSign.aspx 逾時(30)"},
    {"WaitSignReturnedInTime",
     {{"AUTO_REBOOT", "YES"}, {"REBOOT_OUT_WAITTIME", "1"}, {"WAIT_SIGN", "30"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       // Ending the wait at 20000 ms clears the timer, so 60000 ms more bring no restart.
       w.supervision().waitSignStarted();
       t.advanceMs(20000);
       w.supervision().waitSignEnded();
       t.advanceMs(60000);
     },
     false,
     nullptr},
    {"WaitSignHangsWithoutAutoReboot",
     {{"REBOOT_OUT_WAITTIME", "1"}, {"WAIT_SIGN", "30"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       w.supervision().waitSignStarted();
       t.advanceMs(60000);
     },
     false,
     nullptr},
    {"ForcedRestart",
     {{"AUTO_REBOOT", "YES"}},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       // A requested restart takes effect within 200 ms.
       w.requestRestart();
       t.advanceMs(200);
     },
     true,
     "自動重啟:雲箋公文個人簽章服務服務。"},
    {"ForcedRestartWithoutAutoReboot",
     {},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       w.requestRestart();
       t.advanceMs(5000);
     },
     false,
     nullptr},
    {"WakeFromSleepWhateverAutoRebootSays",
     {},
     [](SignToolWindow& w, ui::ManualTimerTable& t) {
       // A resume message schedules the restart 5000 ms later: nothing happens at 4900 ms, and the
       // restart comes at 5000 ms.
       win::Message m;
       m.msg = msg::kPowerBroadcast;
       m.wParam = msg::kPowerResumeAutomatic;
       w.onWindowMessage(m);
       t.advanceMs(4900);
       ASSERT_FALSE(w.stopping());
       t.advanceMs(100);
     },
     true,
     "電腦從休眠重啟."},
};

// gtest prints a parameter through PrintTo when one is found, so failures show the case name
// rather than the struct's bytes.
void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class RestartReason : public WindowTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartReason, RestartsOrNot) {
  const RestartCase& c = GetParam();
  // Settings go into the profile before open(), which reads them.
  for (auto [k, v] : c.settings) set(k, v);
  ASSERT_TRUE(open());
  pastStartup();
  c.act(*window_, timers_);
  EXPECT_EQ(restarted(), c.restarts) << log_.all();
  if (!c.restarts) return;
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].program, "/opt/qor/QorSignTSR") << "the module path timer 100 kept";
  // The successor gets the process id set in SetUp, 31337.
  EXPECT_EQ(starts_[0].arguments, std::vector<std::string>{"REBOOT(31337)"});
  EXPECT_TRUE(log_.hasLine(c.logged)) << log_.all();
  EXPECT_TRUE(log_.hasLine("自動重啟程式"));
  EXPECT_EQ(results_, std::vector<int>{1}) << "the dialog ends with OK";
  EXPECT_EQ(login_.stopReasons, std::vector<int>{2}) << "StopSign with reason 2";
  EXPECT_TRUE(window_->stopping());
  EXPECT_FALSE(ui_.trayPresent());
  // The ending window starts no second successor.
  timers_.advanceMs(5000);
  EXPECT_EQ(starts_.size(), 1u);
}

// The name generator uses each case's name, so names must stay unique and made of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Supervision, RestartReason, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Negative values count minutes at 600 ticks each (-30 gives 18000), positive values count hours
// at 36000 ticks (2 gives 72000), and 0 gives 0. With 100 ms ticks, -1 is the 60000 ms of the
// periodic case.
TEST_F(WindowTest, IntervalsInTicks) {
  for (auto [value, ticks] : std::vector<std::pair<int, int64_t>>{{-30, 18000}, {2, 72000}, {1, 36000}, {0, 0}})
    EXPECT_EQ(restartIntervalTicks(value), ticks) << value;
}

// No AUTO_REBOOT_INTERVAL is set here, so the default interval applies; 99900 ms bring no
// announcement, and the next tick brings one counting minutes.
TEST_F(WindowTest, AnnouncementsCountDownToThePeriodicRestart) {
  set("AUTO_REBOOT", "YES");
  ASSERT_TRUE(open());
  pastStartup();  // the first tick came with it
  timers_.advanceMs(999 * 100);
  EXPECT_EQ(log_.count("自動重啟。"), 0);
  timers_.advanceMs(100);
  EXPECT_TRUE(log_.hasLine("工具將於 58 分鐘後自動重啟。")) << log_.all();
}

// -2 is 1200 ticks, or 120000 ms; 100000 ms after start-up leave 20000 ms, announced as 20
// seconds.
TEST_F(WindowTest, TheLastMinuteIsAnnouncedInSeconds) {
  set("AUTO_REBOOT", "YES");
  set("AUTO_REBOOT_INTERVAL", "-2");
  ASSERT_TRUE(open());
  pastStartup();
  timers_.advanceMs(1000 * 100);
  EXPECT_TRUE(log_.hasLine("工具將於 20 秒鐘後自動重啟。")) << log_.all();
}

// open(-1) makes each successor start fail; the tool logs it, keeps its dialog open, and waits a
// whole interval before trying again.
TEST_F(WindowTest, ARestartThatCannotStartItsSuccessorKeepsTheToolRunning) {
  set("AUTO_REBOOT", "YES");
  set("AUTO_REBOOT_INTERVAL", "-1");
  ASSERT_TRUE(open(-1));
  pastStartup();
  timers_.advanceMs(60000);
  EXPECT_EQ(log_.countLine("程式重啟失敗!"), 1);
  EXPECT_TRUE(results_.empty());
  // Not a retry at every tick: the next try comes a whole interval later.
  timers_.advanceMs(59000);
  EXPECT_EQ(starts_.size(), 1u);
  timers_.advanceMs(1000);
  EXPECT_EQ(starts_.size(), 2u);
  EXPECT_EQ(log_.countLine("程式重啟失敗!"), 2);
}

TEST_F(WindowTest, ProfileGuardRestoresServerUrlsTheProfileLost) {
  set("ZQ", "http://127.0.0.1:9/zq/a.aspx");
  set("PAPYRA_SYS", "http://127.0.0.1:9/x/aspx/batch/Sign.aspx");
  ASSERT_TRUE(open());
  EXPECT_EQ(window_->settings().documentSystemBase, "http://127.0.0.1:9/x/");
  // Deletes both keys; profileGuard restores them from the values the window read at open().
  for (const char* k : {"ZQ", "PAPYRA_SYS"}) ini::writeString("SYSTEM", k, std::nullopt, context_.profilePath);
  window_->profileGuard();
  EXPECT_EQ(ini::getString("SYSTEM", "ZQ", "", 512, context_.profilePath), "http://127.0.0.1:9/zq/a.aspx");
  EXPECT_EQ(ini::getString("SYSTEM", "PAPYRA_SYS", "", 512, context_.profilePath), "http://127.0.0.1:9/x/");
  EXPECT_TRUE(log_.hasLine("環境參數 ZQ 遺失重新還原!"));
  EXPECT_TRUE(log_.hasLine("環境參數 PAPYRA_SYS 遺失重新還原!"));
  // WF2 and FILE_SYS were never set, so they are only reported missing, with nothing to restore.
  EXPECT_TRUE(log_.hasLine("環境參數 WF2 遺失!"));
  EXPECT_TRUE(log_.hasLine("環境參數 FILE_SYS 遺失!"));
}

TEST_F(WindowTest, SessionAndPowerEventsAreLogged) {
  ASSERT_TRUE(open());
  win::Message m;
  m.msg = msg::kSessionChange;
  m.wParam = msg::kSessionLock;
  window_->onWindowMessage(m);
  m.msg = msg::kPowerBroadcast;
  m.wParam = msg::kPowerSuspend;
  window_->onWindowMessage(m);
  EXPECT_TRUE(log_.has("用戶螢幕鎖定(WIN + L) 20"));
  EXPECT_TRUE(log_.hasLine("電腦進入休眠模式"));
  // Suspend alone arms no wake restart; in the restart cases, a resume message is what arms it.
  EXPECT_FALSE(timers_.armed(timer::kWakeRestart));
}

// With a one-minute interval, the check runs at 60000 ms only while loggedIn() is false; once
// logged in, the next tick defers it and leaves it pending.
TEST_F(WindowTest, BackgroundCheckRunsOnlyWhileNobodyIsLoggedIn) {
  set("AUTO_UPGREAD_CHECK_INTERVAL", "1");
  ASSERT_TRUE(open());
  timers_.advanceMs(60000);
  EXPECT_EQ(backgroundChecks_, 1);
  EXPECT_TRUE(log_.hasLine("背景版本檢查作業(尚未登入)"));
  login_.logged = true;
  timers_.advanceMs(60000);
  EXPECT_EQ(backgroundChecks_, 1);
  EXPECT_TRUE(window_->updateCheckPending());
  EXPECT_TRUE(log_.hasLine("背景版本檢查作業(已登入)"));
}

TEST(SharedAreasTest, FallbackNamesWhenTheFirstNamesAreTaken) {
  test::TempDir dir;
  {
    Logger logger(LogConfig::forSigningTool(dir.file("p.ini"), dir.path() + "/"));
    SharedAreas areas(logger);
    EXPECT_EQ(areas.cardDataAreaName(), "Global\\qorQorSignTSR2FileMappingObject");
    EXPECT_EQ(logger.windowAreaName(), "Global\\qorQorTracepaneFileMappingObject");
    EXPECT_EQ(logger.intakeAreaName(), "Global\\qorQorLogFileMappingObject");
    // The card area holds 1024000 bytes.
    ASSERT_NE(areas.cardDataArea(), nullptr);
    EXPECT_EQ(areas.cardDataArea()->size(), 1024000u);
  }
  // Areas of those names held by someone else, too small for ours: they cannot be made under them.
  std::vector<std::unique_ptr<SharedMemory>> taken;
  // These 4096-byte areas live in taken until the test ends, so the names stay occupied while the
  // second set is built.
  for (const char* name : {"Global\\qorQorSignTSR2FileMappingObject", "Global\\qorQorTracepaneFileMappingObject",
                           "Global\\qorQorLogFileMappingObject"})
    taken.push_back(SharedMemory::create(name, 4096));
  Logger logger(LogConfig::forSigningTool(dir.file("p.ini"), dir.path() + "/"));
  SharedAreas areas(logger);
  EXPECT_EQ(areas.cardDataAreaName(), "/qorQorSignTSR2FileMappingObject/shellMemory");
  EXPECT_EQ(logger.windowAreaName(), "/qorQorTracepaneFileMappingObject/shellMemory");
  EXPECT_EQ(logger.intakeAreaName(), "/qorQorLogFileMappingObject/shellMemory");
  // Another process sees the card area under the fallback name.
  EXPECT_NE(SharedMemory::open("/qorQorSignTSR2FileMappingObject/shellMemory"), nullptr);
}

}  // namespace
}  // namespace qor::sign
