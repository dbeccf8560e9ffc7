/*
 * Drives PrintToolWindow's start-up and timer steps over a scripted UI, a manual clock and timer
 * table, a log collector, a server exchange that records and fails every request, and parts that
 * record each call. Each test first writes profile keys and StartupContext fields. open() then
 * builds the window, routes every timer id to onTimer and runs initDialog. Advancing the manual
 * timers fires the scheduled steps, and their effects are checked through the recorded calls, log
 * lines, controls and timer periods.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "printtool/window/main_window.h"
#include "support/log_collector.h"
#include "support/quiet_parts.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// Records url and request so a test can check what was posted, and answers every send with -1
// without touching the response.
class NoExchange final : public ServerExchange {
 public:
  std::vector<std::pair<std::string, std::string>> sent;
  int send(const std::string& url, const std::string& request, std::string&) override {
    sent.emplace_back(url, request);
    return -1;
  }
};

using CollectingLog = qor::test::LogCollector;

// Records which parts of the tool the window called, in order.
class RecordingParts final : public test::QuietWindowParts {
 public:
  // Names pushed in call order; "log N" and "notifier-large" carry the argument, so tests also
  // check what was passed.
  std::vector<std::string> calls;
  // What login() reports; a test sets it false to take the failed-login path.
  bool loginSucceeds = true;
  // The arguments of the latest switchAccountEnvironment or signToolLogin call, overwritten by
  // each.
  LoginArguments handed;
  void purgeOldAttachments() override { calls.push_back("purge"); }
  void createNotifier(bool large) override { calls.push_back(large ? "notifier-large" : "notifier"); }
  void loadTrayMenu() override { calls.push_back("menu"); }
  void startLog(int days) override { calls.push_back("log " + std::to_string(days)); }
  void printersFromProfile() override { calls.push_back("printers-profile"); }
  void enumeratePrinters() override { calls.push_back("printers"); }
  void registerSessionNotifications() override { calls.push_back("session"); }
  void loadOrganisationList() override { calls.push_back("orgs"); }
  void startBridgeListener() override { calls.push_back("bridge"); }
  void fillLoginWindow() override { calls.push_back("fill"); }
  bool login() override {
    calls.push_back("login");
    return loginSucceeds;
  }
  void revalidateToken() override { calls.push_back("revalidate"); }
  void openWebLoginPage() override { calls.push_back("weblogin"); }
  void switchAccountEnvironment(const LoginArguments& a) override {
    handed = a;
    calls.push_back("switch");
  }
  void signToolLogin(const LoginArguments& a) override {
    handed = a;
    calls.push_back("signtool");
  }
  void stopService() override { calls.push_back("stop"); }
  // Lets a test drop the start-up calls and check only what a later timer or command caused.
  void clear() { calls.clear(); }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the window reads the time, and removed in TearDown.
    setClock(&clock_);
    context_.profilePath = dir_.file("QorPrint.ini");
    context_.toolVersion = "1.0.3.189";
    set("SYSTEM", "SAVE_AS_FOLDER", dir_.file("save"));
  }
  void TearDown() override { setClock(nullptr); }
  void set(const char* section, const char* key, const std::string& value) {
    ini::writeString(section, key, value, context_.profilePath);
  }
  PrintToolWindow& open() {
    // Replaces any earlier window, so a test may change the context and call open() again, as the
    // case loop does.
    window_ = std::make_unique<PrintToolWindow>(context_, ui_, timers_, log_, zq_, parts_);
    // The handler dereferences window_ when a timer fires, so it is set only after the window
    // exists.
    timers_.setHandler([this](int id) { window_->onTimer(id); });
    // Shown before initDialog, so tests can see whether initialisation or a later timer hides it.
    ui_.showMainWindow(true);
    window_->initDialog();
    return *window_;
  }

  test::TempDir dir_;
  ManualClock clock_;
  StartupContext context_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  CollectingLog log_;
  NoExchange zq_;
  RecordingParts parts_;
  std::unique_ptr<PrintToolWindow> window_;
};

TEST_F(MainWindowTest, InitialisationRunsInOrderAndArmsTheClientTimers) {
  set("SYSTEM", "LAST_MENU_SELECT", "device:P,driver:D,port:X");
  open();
  EXPECT_EQ(parts_.calls,
            (std::vector<std::string>{"purge", "notifier", "menu", "fill", "log 7", "printers", "session", "orgs"}));
  EXPECT_EQ(ui_.control(ui::control::kVersion).text, "版本:1.0.3.189");
  EXPECT_EQ(ini::getString("SYSTEM", "LAST_MENU_SELECT", "-", 512, context_.profilePath), "");
  EXPECT_TRUE(ui_.trayPresent());
  EXPECT_EQ(ui_.trayIcon(), 131);
  EXPECT_EQ(ui_.trayTooltip(), "列印服務(ver:1.0.3.189)");
  // Index of the line, or the line count when absent, so each EXPECT_LT also fails if its second
  // line is missing.
  auto at = [&](const std::string& line) {
    const auto lines = log_.lines();
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("開始搜尋已連結印表機"), at("完成搜尋已連結印表機(網路搜尋可用印表機)"));
  EXPECT_LT(at("完成搜尋已連結印表機(網路搜尋可用印表機)"), at("本機存檔目錄:" + dir_.file("save")));
  EXPECT_LT(at("本機存檔目錄:" + dir_.file("save")), at("ssl:0"));
  // Shows that "ssl:0" itself was found, which the chain above cannot.
  EXPECT_LT(at("ssl:0"), static_cast<long>(log_.lines().size()));
  // Fill-and-decide fires after 100 ms; the update check repeats every 30 minutes.
  EXPECT_EQ(timers_.periodOf(timer::kFillAndDecide), 100u);
  EXPECT_EQ(timers_.periodOf(timer::kUpdateCheck), 30u * 60000u);
  EXPECT_FALSE(timers_.armed(timer::kHide));
}

TEST_F(MainWindowTest, TooltipHeadPortAndPrinterCache) {
  set("DEBUG", "SHOW_TITLE_ONNOTIFY", "第一行");
  set("SYSTEM", "SHOW_PORT", "1");
  set("DEBUG", "ReadCach", "1");
  set("SYSTEM", "ATTACH_TEMP_DELETE", "1");
  set("SYSTEM", "NOTIFY_DIALOG_SIZE", "3");
  // SHOW_PORT adds port 8700 after the title line; ATTACH_TEMP_DELETE drops the purge;
  // NOTIFY_DIALOG_SIZE 3 makes the notifier large; ReadCach 1 takes the printers from the profile.
  open();
  EXPECT_EQ(ui_.trayTooltip(), "第一行\r\n列印服務(ver:1.0.3.189,port:8700)");
  EXPECT_TRUE(log_.hasLine("完成搜尋已連結印表機(使用組態檔紀錄的印表機)"));
  EXPECT_EQ(parts_.calls.front(), "notifier-large") << "no purge when the folder is emptied at start";
  EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), "printers-profile"), parts_.calls.end());
}

TEST_F(MainWindowTest, AutomaticLoginThroughTimers102And105) {
  set("SYSTEM", "AUTO_LOGIN_ZQ", "1");
  set("SYSTEM", "SYS_TITLE", "法務部 ZQ 驗證");
  open();
  parts_.clear();
  // At 100 ms timer 102 fills the login window, puts SYS_TITLE on the group box and arms the login
  // timer, which fires 10 ms later.
  timers_.advanceMs(100);  // 102
  EXPECT_EQ(ui_.control(ui::control::kGroupBox).text, "法務部 ZQ 驗證");
  EXPECT_TRUE(timers_.armed(timer::kLogin));
  timers_.advanceMs(10);  // 105
  EXPECT_EQ(parts_.calls, (std::vector<std::string>{"fill", "login"}));
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_EQ(timers_.periodOf(timer::kNetworkWatch), 1000u);
  EXPECT_EQ(timers_.periodOf(timer::kThreadWait), 1000u);
  // Both start timers are one-shot, while the two supervision timers repeat every second.
  EXPECT_FALSE(timers_.armed(timer::kFillAndDecide)) << "the first timers fire once";
  EXPECT_FALSE(timers_.armed(timer::kLogin));
}

TEST_F(MainWindowTest, FailedLoginLeavesTheWindowUpWithoutSupervision) {
  // With restart set the login runs even though AUTO_LOGIN_ZQ is unset.
  context_.restart = true;  // a restart logs in without the check box
  parts_.loginSucceeds = false;
  open();
  // 200 ms covers timer 102 and the login timer; the failed login keeps the window shown and arms
  // neither supervision timer.
  timers_.advanceMs(200);
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_FALSE(timers_.armed(timer::kThreadWait));
  EXPECT_FALSE(timers_.armed(timer::kNetworkWatch));
}

TEST_F(MainWindowTest, Timer102HandsOverToTheWatchdogOrTheSigningTool) {
  // Each case sets the context hand-off flags and two profile keys, and names the log line and
  // part call expected, or none.
  struct Case {
    const char* name;
    bool watchdogStart, handOff;
    const char* watchdogInstalled;
    const char* setLogin;
    const char* expectedLog;
    const char* expectedCall;
  } cases[] = {
      {"watchdog", true, false, "1", "0", "open by watchQorprint.exe.", "switch"},
      {"signing tool", false, true, "0", "1", "open by qorsigntsr.exe.", "signtool"},
      {"signing tool not accepted", false, true, "0", "0", nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    context_.watchdogStart = c.watchdogStart;
    context_.loginHandOff = c.handOff;
    // The third value must reach the called part, which the handed check confirms.
    context_.login.values = {"E1", "T1", "V1", "H1"};
    set("DEBUG", "WATCHDOG_INSTALLED", c.watchdogInstalled);
    set("SYSTEM", "SET_QORPRINT_LOGIN", c.setLogin);
    log_.clear();
    open();
    parts_.clear();
    timers_.advanceMs(100);
    if (c.expectedCall) {
      EXPECT_TRUE(log_.hasLine(c.expectedLog));
      EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), c.expectedCall), parts_.calls.end());
      EXPECT_EQ(parts_.handed.values[2], "V1");
      EXPECT_FALSE(ui_.mainWindowVisible());
    } else {
      // With SET_QORPRINT_LOGIN 0 the signing tool's hand-off is refused: only timer 102's fill
      // runs.
      EXPECT_EQ(parts_.calls, std::vector<std::string>{"fill"});
      EXPECT_TRUE(ui_.mainWindowVisible()) << "the login window stays up for the user";
    }
    ui_.showMainWindow(true);
  }
}

TEST_F(MainWindowTest, BridgeModeHidesAdoptsTheRestartLoginAndRevalidates) {
  set("SYSTEM", "RUN_MODE", "1");
  set("SYSTEM", "RUN_WLM", "1");
  context_.restart = true;
  context_.loginHandOff = true;
  // The fourth value is the host, as the revalidation log line shows.
  context_.login.values = {"E1", "T1", "V1", "https://zq"};
  PrintToolWindow& window = open();
  EXPECT_FALSE(ui_.control(ui::control::kLogin).enabled);
  EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), "bridge"), parts_.calls.end());
  // Without WATCHDOG_INSTALLED, bridge mode does not arm timer 102 at all.
  EXPECT_FALSE(timers_.armed(timer::kFillAndDecide)) << "no 102 in bridge mode without the watchdog";
  parts_.clear();
  // At 10 ms timer 116 hides the window; at 20 ms timer 118 adopts the handed-over login and
  // revalidates.
  timers_.advanceMs(10);  // 116
  EXPECT_FALSE(ui_.mainWindowVisible());
  timers_.advanceMs(10);  // 118
  EXPECT_TRUE(log_.hasLine("自動重啟重新驗證(enpno:E1,toket:T1,vcode:V1,host:https://zq)"));
  EXPECT_EQ(parts_.calls, std::vector<std::string>{"revalidate"});
  EXPECT_EQ(window.currentLogin().employeeNumber, "E1");
  EXPECT_EQ(window.currentLogin().host, "https://zq");
}

TEST_F(MainWindowTest, BridgeModeAdoptsTheStoredLoginOrOpensTheWebLoginPage) {
  set("SYSTEM", "RUN_MODE", "1");
  set("SYSTEM", "RUN_WLM", "1");
  LocalTime today = clock_.localTime();
  char date[16];
  // Today's date from the manual clock, in yyyymmdd form, as LAST_SPCKET_DATE.
  std::snprintf(date, sizeof date, "%04d%02d%02d", today.year, today.month, today.day);
  set("SYSTEM", "LAST_SPCKET_DATE", date);
  for (auto [k, v] : {std::pair{"LAST_SPCKET_EMPNO", "E9"},
                      {"LAST_SPCKET_TOKEN", "T9"},
                      {"LAST_SPCKET_VCODE", "V9"},
                      {"LAST_SPCKET_HOST", "H9"}})
    set("SYSTEM", k, v);
  context_.restart = true;
  context_.loginHandOff = true;  // but the arguments are empty
  PrintToolWindow& window = open();
  timers_.advanceMs(20);
  EXPECT_EQ(window.currentLogin().employeeNumber, "E9");
  EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), "revalidate"), parts_.calls.end());

  // Same profile and stored login, but without restart timer 118 opens the web login page.
  context_.restart = false;  // an ordinary start: the web login page
  parts_.clear();
  open();
  timers_.advanceMs(20);
  EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), "weblogin"), parts_.calls.end());
}

TEST_F(MainWindowTest, Command1029DropsTheAccountAndShowsTheLogin) {
  PrintToolWindow& window = open();
  // Armed by the test so the command can be seen stopping it.
  timers_.arm(timer::kThreadWait, 1000);
  ui_.showMainWindow(false);
  parts_.clear();
  // 1029 logs the account change, stops the service, sets stopWait and brings the login window to
  // the front once.
  window.onCommand(1029);
  EXPECT_TRUE(log_.hasLine("使用者更換帳號"));
  EXPECT_FALSE(timers_.armed(timer::kThreadWait));
  EXPECT_TRUE(window.stopWait());
  EXPECT_EQ(parts_.calls, std::vector<std::string>{"stop"});
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.foregroundCount(), 1);
  // 1028 is not handled here: the recorded calls stay at one.
  window.onCommand(1028);
  EXPECT_EQ(parts_.calls.size(), 1u) << "other commands belong elsewhere";
}

TEST_F(MainWindowTest, StoppingTheBridgeListenerPostsExitToItsOwnPort) {
  set("SYSTEM", "CLIENT_PORT", "8765");
  PrintToolWindow& window = open();
  // Drops anything sent during start-up so only the stop request is counted.
  zq_.sent.clear();
  window.stopBridgeListener();
  EXPECT_TRUE(log_.hasLine("stop socket accept."));
  ASSERT_EQ(zq_.sent.size(), 1u);
  EXPECT_EQ(zq_.sent[0].first, "http://localhost:8765/xml");
  EXPECT_EQ(zq_.sent[0].second, "<REQUEST><ITEM method='exit'></REQUEST>");
}

}  // namespace
}  // namespace qor::print
