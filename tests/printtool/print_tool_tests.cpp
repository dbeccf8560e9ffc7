// The print tool as its program builds it, over the scripted user interface and the manual timers:
// the routes between the parts that only the built tool has.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/print_tool.h"
#include "printtool/printing/file_app.h"
#include "printtool/service/service_control.h"
#include "printtool/startup/texts.h"
#include "printtool/window/tray_menu.h"
#include "printtool/window/window_texts.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

std::vector<int> commandsOf(const std::vector<ui::MenuItem>& items) {
  std::vector<int> commands;
  for (const auto& item : items)
    if (item.command != 0) commands.push_back(item.command);
  return commands;
}

// MENU_CONFIG as a list of numbers or of names: the items kept, and what the profile holds afterwards.
TEST(TrayMenuConfig, NumbersAndNamesKeepTheirItems) {
  using namespace cmd;
  struct Case {
    std::optional<std::string> value;  // nullopt: no MENU_CONFIG at all
    std::vector<int> kept;
    std::optional<std::string> saved;
  };
  const Case cases[] = {
      {std::nullopt, {kLoginAccount, kConnectAccounts, kMessageWindow, kLogFolder, kExit}, std::nullopt},
      // An empty value stands for names of which "信息視窗" names no item.
      {"", {kLoginAccount, kConnectAccounts, kLogFolder, kExit}, ""},
      {"1,6,8", {kLoginAccount, kLogFolder, kParamSet, kExit}, "登入帳號,開啟紀錄目錄,結　　束"},
      // Number 3 is saved as "信息視窗", so the next start removes the message window entry...
      {"3", {kMessageWindow, kParamSet, kExit}, "信息視窗,結　　束"},
      {"信息視窗,結　　束", {kExit}, "信息視窗,結　　束"},
      // ... the exit item stays whether numbered or not, unknown numbers and other items are passed over.
      {"2,7,9", {kConnectAccounts, kParamSet, kSaveFolder, kExit}, "指定連線帳號,設定文件目錄,結　　束"},
      {"5,x,1", {kLoginAccount, kFileApp, kParamSet, kExit}, "登入帳號,附件支援檢測,結　　束"},
      {"不存在的項目", {kExit}, "不存在的項目"},
      {"參數設定,列印資料查詢", {kWorkStat, kParamSet, kExit}, "參數設定,列印資料查詢"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string profile = dir.file("QorPrint.ini");
    ini::writeString("SYSTEM", "RUN_MODE", "0", profile);
    if (c.value) ini::writeString("SYSTEM", "MENU_CONFIG", *c.value, profile);
    TrayMenu menu;
    menu.load(profile);
    const std::string label = c.value ? "\"" + *c.value + "\"" : "no MENU_CONFIG";
    EXPECT_EQ(commandsOf(menu.items()), c.kept) << label;
    ini::dropCache();
    const std::string saved = ini::getString("SYSTEM", "MENU_CONFIG", "<none>", 256, profile);
    EXPECT_EQ(saved, c.saved.value_or("<none>")) << label;
  }

  // Separators stand after 32782, 32780 and 32777, never first, last or twice in a row.
  TrayMenu all;
  all.configure("1,2,3,4,5,6,7,8");
  std::vector<ui::MenuItem> items = all.items();
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[5].command, 0);
  EXPECT_EQ(items[7].command, 0);
  EXPECT_EQ(items[10].command, 0);
  EXPECT_EQ(items[11].text, "結　　束");
  TrayMenu few;
  few.configure("1,8");
  EXPECT_EQ(few.items(),
            (std::vector<ui::MenuItem>{
                {kLoginAccount, "登入帳號"}, {0, ""}, {kParamSet, "參數設定"}, {0, ""}, {kExit, "結　　束"}}));
}

TEST(AccountStatesTooltip, OneLinePerAccountAndTheWarningIconForAnyNotConnected) {
  struct Case {
    std::string title;
    std::map<std::string, int> states;
    bool showPort;
    int icon;
    std::string text;
  };
  const Case cases[] = {
      {"", {{"A1", 1}}, true, 141, "主機:http://zq\r\n登入帳號 : A1(已連線)\n工具版本 : 1.0\n服務埠號 : 8700"},
      {"",
       {{"A1", 1}, {"B2", 2}, {"C3", 0}},
       false,
       154,
       "主機:http://zq\r\n登入帳號 : A1(已連線)\n群組帳號 : B2(連線異常)\n群組帳號 : C3(未連線)\n工具版本 : 1.0"},
      {"測試站 ", {{"A1", 2}}, false, 154, "測試站 http://zq\r\n登入帳號 : A1(連線異常)\n工具版本 : 1.0"},
  };
  for (const Case& c : cases) {
    AccountStatesTip tip = accountStatesTooltip(c.title, "http://zq", "A1", c.states, "1.0", 8700, c.showPort);
    EXPECT_EQ(tip.icon, c.icon) << c.text;
    EXPECT_EQ(tip.text, c.text);
  }
}

// Hands folders to nobody and remembers which.
class RecordingLauncher final : public DesktopLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
  LaunchOutcome openFile(const std::string& path) override {
    opened_.push_back(path);
    return {};
  }
  LaunchOutcome composeMail(const std::string&) override { return {}; }

 private:
  std::vector<std::string>& opened_;
};

class PrintToolTest : public ::testing::Test {
 protected:
  PrintToolTest() {
    setClock(&clock_);
    context_.profilePath = dir_.file("QorPrint.ini");
    context_.programFolder = dir_.path() + "/";
    context_.publicFolder = dir_.path() + "/";
    context_.toolVersion = "1.0.3.200";
    context_.processId = 4242;
    tool_ = std::make_unique<PrintTool>(context_, ui_, timers_, [this] { ++windowEnds_; });
  }
  ~PrintToolTest() override {
    tool_->close();
    tool_.reset();
    setClock(nullptr);
  }
  intptr_t send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) {
    win::Message m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    return tool_->onWindowMessage(m);
  }

  test::TempDir dir_;
  ManualClock clock_;
  StartupContext context_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  int windowEnds_ = 0;
  std::unique_ptr<PrintTool> tool_;
};

TEST_F(PrintToolTest, TheWindowTheWorkAndTheHandOverShareOneLogin) {
  tool_->service().loginState().setCurrent({"E100", "tok", "vc", "http://zq"});
  EXPECT_EQ(tool_->window().currentLogin().employeeNumber, "E100");
  tool_->window().loginState().update([](LoginValues& v) { v.token = "tok2"; });
  EXPECT_EQ(tool_->service().loginState().current().token, "tok2");
  // The file jobs are the print work's: each MODE has its handler in the service's task processing.
  for (const char* mode : {"OPEN", "SAVEAS", "UPLOAD", "LIST", "SEND_MAIL"}) {
    auto entry = tool_->service().tasks().fileJobs().find(mode);
    ASSERT_TRUE(entry.has_value()) << mode;
    EXPECT_TRUE(static_cast<bool>(entry->handler)) << mode;
  }
}

TEST_F(PrintToolTest, MessagesTimersAndUiEventsReachTheirParts) {
  // The tray icon's buttons open the menu with the window in front; a double click does not.
  ui_.trayEvent(ui::TrayEvent::RightButtonDown);
  ui_.trayEvent(ui::TrayEvent::DoubleClick);
  EXPECT_EQ(ui_.foregroundCount(), 1);

  // The put-off restart timer belongs to the service control: it puts the restart five seconds on.
  timers_.arm(timer::kRestartPutOff, 100);
  timers_.advanceMs(100);
  EXPECT_FALSE(timers_.armed(timer::kRestartPutOff));
  EXPECT_EQ(timers_.periodOf(timer::kRestart), 5000u);
  timers_.kill(timer::kRestart);

  // Another copy's account switch stops the service and shows the login in front.
  EXPECT_EQ(send(win::WM_COMMAND, text::kCommandSwitchAccount), 0);
  EXPECT_TRUE(tool_->window().stopWait());
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.foregroundCount(), 2);
  EXPECT_FALSE(ui_.trayPresent());
  EXPECT_FALSE(tool_->service().state().chgAcct.load());

  // The signing tool's login takes dwData 1 only.
  EXPECT_EQ(send(win::WM_COPYDATA, 0, 7), 0);

  // The watchdog's WM_CLOSE shuts the work down and ends the window once.
  EXPECT_EQ(windowEnds_, 0);
  send(win::WM_CLOSE);
  EXPECT_TRUE(tool_->service().state().exit.load());
  EXPECT_EQ(windowEnds_, 1);
}

TEST_F(PrintToolTest, EitherButtonOpensTheMenuAndEachEntryOpensWhatItNames) {
  ini::writeString("SYSTEM", "MENU_CONFIG", "1,3,4,5,6,7,8", context_.profilePath);
  tool_->trayMenu().load(context_.profilePath);
  std::vector<std::string> opened;
  tool_->useDesktopLauncher(std::make_unique<RecordingLauncher>(opened));
  auto choose = [&](int command, ui::TrayEvent event = ui::TrayEvent::LeftButtonDown) {
    ui_.queueMenuChoice(command);
    ui_.trayEvent(event);
  };

  choose(0, ui::TrayEvent::RightButtonDown);
  ASSERT_EQ(ui_.menusShown().size(), 1u);
  EXPECT_EQ(commandsOf(ui_.menusShown()[0]),
            (std::vector<int>{cmd::kLoginAccount, cmd::kMessageWindow, cmd::kWorkStat, cmd::kFileApp, cmd::kLogFolder,
                              cmd::kParamSet, cmd::kSaveFolder, cmd::kExit}));
  EXPECT_TRUE(ui_.shown().empty()) << "closing the menu without a choice does nothing";

  choose(cmd::kLogFolder);
  EXPECT_EQ(opened, (std::vector<std::string>{tool_->logFolder()}));
  EXPECT_EQ(tool_->logFolder(), dir_.path() + "//log/");

  // The save folder: chosen, then kept in the profile and used by the file jobs; cancelled, nothing.
  const std::string chosen = dir_.file("saved");
  ui_.queuePaths({chosen});
  choose(cmd::kSaveFolder);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].kind, ui::ShownKind::FolderDialog);
  EXPECT_EQ(ui_.shown()[0].caption, "設定文件目錄");
  EXPECT_EQ(ini::getString("SYSTEM", "SAVE_AS_FOLDER", "", 256, context_.profilePath), chosen);
  EXPECT_EQ(tool_->localSaveFolder(), chosen);
  ui_.queuePaths({});
  choose(cmd::kSaveFolder);
  EXPECT_EQ(ui_.shown().back().text, chosen) << "the browser starts in the folder in use";
  EXPECT_EQ(tool_->localSaveFolder(), chosen);

  // The parameter dialog's "瀏覽" is the same command.
  const std::string other = dir_.file("other");
  ui_.queueDialogActions({{ui::DialogAction::Browse}});
  ui_.queuePaths({other});
  choose(cmd::kParamSet);
  EXPECT_EQ(ui_.shown().back().kind, ui::ShownKind::ParamSet);
  EXPECT_EQ(ui_.shown().back().text, other);

  choose(cmd::kFileApp);
  EXPECT_EQ(ui_.shown().back().kind, ui::ShownKind::ReportList);
  EXPECT_EQ(ui_.reportDialogs().back().dialogId, kFileAppDialogId);

  // An entry the menu does not hold cannot be chosen.
  const size_t before = ui_.shown().size();
  choose(cmd::kConnectAccounts);
  EXPECT_EQ(ui_.shown().size(), before);

  // Logging in another account while logged out logs out at once: the login window comes up.
  choose(cmd::kLoginAccount);
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.trayIcon(), kTrayIconNotServing);
  EXPECT_EQ(ui_.trayTooltip(), "列印服務已登出(ver:1.0.3.200)");

  // Exit asks; No keeps the tool, Yes ends it.
  ui_.queueAnswer(ui::IDNO);
  choose(cmd::kExit);
  EXPECT_EQ(ui_.shown().back().text, "確定要結束列印程式?");
  EXPECT_EQ(ui_.shown().back().caption, "列印工具");
  EXPECT_EQ(ui_.shown().back().buttons, ui::Buttons::YesNo);
  EXPECT_EQ(windowEnds_, 0);
  EXPECT_FALSE(tool_->service().state().exit.load());
  ui_.queueAnswer(ui::IDYES);
  choose(cmd::kExit, ui::TrayEvent::RightButtonDown);
  EXPECT_TRUE(tool_->service().state().exit.load());
  EXPECT_EQ(windowEnds_, 1);
  EXPECT_FALSE(ui_.trayPresent());
}

TEST_F(PrintToolTest, WaitSecondsCountInTheTooltipAndTheLogoutTimerLogsOut) {
  tool_->service().loginState().setCurrent({"A1", "tok", "vc", "http://zq/"});
  tool_->service().loginState().loggedIn = true;
  // The wait-for-work loop sets the count to 1 and arms timer 205 when its wait request goes out.
  tool_->service().state().waitSeconds = 1;
  timers_.arm(timer_id::kWaitSeconds, 1000);
  for (int second = 1; second <= 3; ++second) {
    timers_.advanceMs(1000);
    EXPECT_EQ(ui_.trayIcon(), kTrayIconServing);
    EXPECT_EQ(ui_.trayTooltip(),
              "驗證:http://zq/\n公文:\n登入帳號 : A1\n工具版本 : 1.0.3.200\n等待 : " + std::to_string(second) + " 秒");
  }
  // The answer came: the loop stops the count and the timer.
  tool_->service().state().waitSeconds = 0;
  timers_.kill(timer_id::kWaitSeconds);
  tool_->service().refreshServingTooltip();
  EXPECT_EQ(ui_.trayTooltip(), "驗證:http://zq/\n公文:\n登入帳號 : A1\n工具版本 : 1.0.3.200");

  // Timer 113 (armed by a worker whose login failed again) logs out once.
  timers_.arm(kTimerLogout, 200);
  timers_.advanceMs(200);
  EXPECT_FALSE(timers_.armed(kTimerLogout));
  EXPECT_FALSE(tool_->service().loginState().loggedIn.load());
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.trayIcon(), kTrayIconNotServing);
  EXPECT_EQ(ui_.trayTooltip(), "列印服務已登出(ver:1.0.3.200)");
}

TEST_F(PrintToolTest, CloseButtonHidesWhenLoggedInAndAsksOtherwise) {
  ui_.showMainWindow(true);
  ini::writeString("DEBUG", "SHOW_TITLE_ONNOTIFY", "測試站", context_.profilePath);

  ui_.queueAnswer(ui::IDNO);
  ui_.click(ui::control::kClose);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].caption, "警告");
  EXPECT_EQ(ui_.shown()[0].text, "墨舟列印工具尚未登入，確定不登入就離開嗎？");
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_FALSE(ui_.trayPresent());

  ui_.queueAnswer(ui::IDYES);
  ui_.click(ui::control::kClose);
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.trayIcon(), kTrayIconNotServing);
  EXPECT_EQ(ui_.trayTooltip(), "測試站\r\n列印服務未登入(ver:1.0.3.200)");
  EXPECT_EQ(windowEnds_, 0) << "the tool keeps running in the tray";

  tool_->service().loginState().loggedIn = true;
  ui_.showMainWindow(true);
  ui_.click(ui::control::kClose);
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.shown().size(), 2u) << "logged in, the window only hides";
}

TEST_F(PrintToolTest, ToolWithoutANotificationAreaSaysSoOnce) {
  ui_.setTrayAvailable(false);
  tool_->open();
  tool_->close();
  std::string text;
  // The log's day file holds the line.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() + "/log")) {
    std::string content;
    readWholeFile(entry.path().string(), content);
    text += ansiToUtf8(content);
  }
  EXPECT_NE(text.find(text::kNoTray), std::string::npos) << text;
  EXPECT_TRUE(ui_.mainWindowVisible());
}

// The account choice (32788) over the accounts registered for the print work, checked with the office
// server simulator as the settings load checks them.
TEST_F(PrintToolTest, AccountChoiceWritesTheTwoChosenAndRestartsOnlyWhenAsked) {
  test::OfficeSimProcess::Options options;
  options.https = false;
  test::OfficeSimProcess sim(options);
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  for (const char* uid : {"A1", "B2", "C3"}) {
    ASSERT_TRUE(sim.addAccount(uid, "pw"));
    ASSERT_TRUE(
        profile::writeScrambledValue(context_.profilePath, "REG", uid, "pw", profile::ScrambledSection::KeepOthers));
  }
  ini::writeString("SYSTEM", "ZQ", sim.zqUrl(), context_.profilePath);
  ini::writeString("SYSTEM", "PRINT_WORK", "1", context_.profilePath);
  ini::writeString("SYSTEM", "CONNECT_EMPNO", "B2,", context_.profilePath);
  ini::writeString("DEBUG", "ReadCach", "1", context_.profilePath);
  std::vector<std::string> successors;
  tool_->control().setSuccessorStarter([&](const std::string&, const std::string& parameters) {
    successors.push_back(parameters);
    return true;
  });
  tool_->open();
  ASSERT_EQ(tool_->window().settings().registeredAccounts, (std::vector<std::string>{"A1", "B2", "C3"}));
  ASSERT_TRUE(tool_->trayMenu().has(cmd::kConnectAccounts));

  // B2 starts checked; A1 is added; a third box is refused. OK asks, and No leaves the tool running.
  ui_.queueDialogActions(
      {{ui::DialogAction::ToggleBox, 0}, {ui::DialogAction::ToggleBox, 2}, {ui::DialogAction::Accept}});
  ui_.queueAnswer(ui::IDNO);
  ui_.queueMenuChoice(cmd::kConnectAccounts);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  ASSERT_EQ(ui_.accountChoices().size(), 1u);
  EXPECT_EQ(ui_.accountChoices()[0], (std::vector<bool>{true, true, false}));
  ini::dropCache();
  EXPECT_EQ(ini::getString("SYSTEM", "CONNECT_EMPNO", "", 129, context_.profilePath), "A1,B2");
  EXPECT_EQ(ui_.shown().back().text, "變更連線帳號需要重啟工具才能生效，現在確定要重新啟動嗎?");
  EXPECT_TRUE(successors.empty());
  EXPECT_EQ(windowEnds_, 0);

  // Cancel changes nothing; OK and Yes stop the service and start the successor.
  ui_.queueDialogActions({{ui::DialogAction::ToggleBox, 1}});
  ui_.queueMenuChoice(cmd::kConnectAccounts);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  ini::dropCache();
  EXPECT_EQ(ini::getString("SYSTEM", "CONNECT_EMPNO", "", 129, context_.profilePath), "A1,B2");
  ui_.queueDialogActions(
      {{ui::DialogAction::ToggleBox, 1}, {ui::DialogAction::ToggleBox, 2}, {ui::DialogAction::Accept}});
  ui_.queueAnswer(ui::IDYES);
  ui_.queueMenuChoice(cmd::kConnectAccounts);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  ini::dropCache();
  EXPECT_EQ(ini::getString("SYSTEM", "CONNECT_EMPNO", "", 129, context_.profilePath), "A1,C3");
  EXPECT_EQ(successors, (std::vector<std::string>{"REBOOT(4242)"}));
  EXPECT_TRUE(tool_->service().state().exit.load());
  EXPECT_EQ(windowEnds_, 1);
  EXPECT_FALSE(ui_.trayPresent());
}

}  // namespace
}  // namespace qor::print
