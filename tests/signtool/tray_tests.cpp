// The signing tool's tray icon, tray menu and window commands on the scripted user interface: the
// menu as MENU_CONFIG filters it, the tray-click state, the close button, the exit and the session
// end, the reader and card checks before the account commands and the login with its check.
#include <gtest/gtest.h>

#include "common/log.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "signtool/reader/sign_window.h"
#include "signtool/window/main_window.h"
#include "signtool/window/tray_icon.h"
#include "signtool/window/window_commands.h"
#include "signtool/window/window_texts.h"
#include "support/log_collector.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::sign {
namespace {

class Login final : public CardLoginPart {
 public:
  bool logged = false;
  int stops = 0;
  std::vector<int> stopReasons;
  bool loggedIn() override { return logged; }
  void stopSigning(int reason) override { stopReasons.push_back(reason); }
  void stopWorkers() override { ++stops; }
};

class Accounts final : public AccountCommands {
 public:
  int created = 0, managed = 0;
  bool restart = false;
  void newAccount() override { ++created; }
  bool manageAccounts() override {
    ++managed;
    return restart;
  }
};

class Launcher final : public DesktopLauncher {
 public:
  std::vector<std::string> opened;
  LaunchOutcome openFile(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  LaunchOutcome composeMail(const std::string&) override { return {}; }
};

// A menu as a test reads it: "cmd:text", "-" for a separator, "text>[...]" for a pop-up, "(off)" when greyed.
std::string describe(const std::vector<ui::MenuItem>& items) {
  std::string out;
  for (const ui::MenuItem& m : items) {
    if (!out.empty()) out += " ";
    if (m.separator())
      out += "-";
    else if (m.command == 0)
      out += m.text + ">[" + describe(m.submenu) + "]";
    else
      out += std::to_string(m.command) + ":" + m.text + (m.enabled ? "" : "(off)");
  }
  return out;
}

win::Message message(uint32_t id, uintptr_t wParam = 0) {
  win::Message m;
  m.msg = id;
  m.wParam = wParam;
  return m;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(&clock_);
    context_.processId = 31337;
    context_.programFolder = dir_.path() + "/";
    context_.dataFolder = dir_.file("data");
    context_.baseName = "QorSignTSR";
    context_.toolVersion = "1.2.3.4";
    profile("QorSignTSR");
    state_.readerAvailable = true;
    state_.cardPresent = true;
  }
  void TearDown() override {
    commands_.reset();
    window_.reset();
    setClock(nullptr);
  }
  // A profile of its own for the window opened next.
  void profile(const std::string& name) {
    context_.profilePath = dir_.file(name + ".ini");
    set("TOOL_FOR", "0");
    set("ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx");
  }
  void set(const char* key, const std::string& value, const char* section = "SYSTEM") {
    ASSERT_TRUE(ini::writeString(section, key, value, context_.profilePath));
  }
  // The window initialised and past start-up (the tray handler is in place), with its commands.
  void open() {
    WindowHost host;
    host.endDialog = [this](int result) { results_.push_back(result); };
    host.start = [this](const StartRequest& r) {
      starts_.push_back(r);
      return 4000L;
    };
    host.modulePath = [] { return std::string("/opt/qor/QorSignTSR"); };
    host.backgroundCheck = [] { return false; };
    window_ = std::make_unique<SignToolWindow>(context_, ui_, timers_, logger_, log_, zq_,
                                               WindowParts{nullptr, &login_, nullptr, nullptr, tray_.get(), &accounts_},
                                               host);
    timers_.setHandler([this](int id) { window_->onTimer(id); });
    ASSERT_TRUE(window_->initDialog());
    timers_.advanceMs(100 * 100 + 100 + 18);
    CardLink link;
    link.readCardNumber = [this]() -> std::optional<std::string> {
      ++cardReads_;
      if (cardNow_.empty()) return std::nullopt;
      return cardNow_;
    };
    link.rememberedCardNumber = [this] { return remembered_; };
    link.cardLoggedIn = [this] { return cardLoggedIn_; };
    link.login = [this] { ++logins_; };
    link.setServiceKind = [this](int kind) { kinds_.push_back(kind); };
    commands_ = std::make_unique<WindowCommands>(ui_, log_, *window_, *tray_, state_, link, launcher_);
    tray_->setCommandHandler([this](int id) { commands_->onCommand(id); });
    ui_.setCommandHandler([this](int id) { commands_->onCommand(id); });
  }
  std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const ui::Shown& s : ui_.shown()) texts.push_back(s.text);
    return texts;
  }
  std::string menuShown() {
    ui_.trayEvent(ui::TrayEvent::RightButtonDown);
    auto menus = ui_.menusShown();
    return menus.empty() ? std::string("(none)") : describe(menus.back());
  }

  test::TempDir dir_;
  ManualClock clock_;
  ui::ManualTimerTable timers_{clock_};
  ui::ScriptedUi ui_{signWindowControls(), signWindowCheckBoxes()};
  StartupContext context_;
  Logger logger_{LogConfig::forSigningTool(dir_.file("QorSignTSR.ini"), dir_.path() + "/")};
  test::LogCollector log_;
  RequestClient zq_{log_};
  Login login_;
  Accounts accounts_;
  std::unique_ptr<SignTrayIcon> tray_ = std::make_unique<SignTrayIcon>(ui_);
  Launcher launcher_;
  CardState state_;
  std::unique_ptr<SignToolWindow> window_;
  std::unique_ptr<WindowCommands> commands_;
  std::vector<int> results_;
  std::vector<StartRequest> starts_;
  std::string cardNow_ = "TP03000001", remembered_ = "TP03000001";
  bool cardLoggedIn_ = false;
  int cardReads_ = 0, logins_ = 0;
  std::vector<int> kinds_;
};

TEST_F(TrayTest, MenuConfigKeepsOnlyTheListedTexts) {
  const std::string backfill = "補簽公文>[32783:單位]";
  struct Case {
    const char* name;
    std::optional<std::string> value;  // none: MENU_CONFIG absent
    std::string menu;
  };
  const Case cases[] = {
      // The default names "信息視窗", not the item's "訊息視窗": the message window goes with "管理帳號".
      {"absent", std::nullopt, "32771:登入憑證 - " + backfill + " - 32777:開啟紀錄目錄 32774:結　　束"},
      // The empty value names "登入帳號", which no item has.
      {"empty", "", backfill + " - 32777:開啟紀錄目錄 32774:結　　束"},
      {"custom", "管理帳號,訊息視窗", "32778:管理帳號 " + backfill + " - 32773:訊息視窗"},
      {"spaces count", "登入憑證, 結　　束,結  束", "32771:登入憑證 - " + backfill},
      // At most 127 characters are read: a list whose last name reaches past them loses that item.
      {"127 characters", std::string(122, 'x') + ",結　　束", backfill + " - 32774:結　　束"},
      {"128 characters", std::string(123, 'x') + ",結　　束", backfill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.reset();
    window_.reset();
    tray_ = std::make_unique<SignTrayIcon>(ui_);
    profile(c.name);
    if (c.value) set("MENU_CONFIG", *c.value);
    open();
    EXPECT_EQ(menuShown(), c.menu);
  }
}

TEST_F(TrayTest, TrayClickShowsTheWindowInState5AndOpensTheMenuInState0) {
  open();
  ui_.showMainWindow(false);
  // State 0 after start-up: the menu opens; "登入憑證" chosen from it shows the window.
  ui_.queueMenuChoice(cmd::kShowWindow);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  EXPECT_EQ(ui_.menusShown().size(), 1u);
  EXPECT_TRUE(ui_.mainWindowVisible());

  // Greyed while a login runs: it cannot be chosen.
  ui_.showMainWindow(false);
  tray_->menu().setEnabled(cmd::kShowWindow, false);
  ui_.queueMenuChoice(cmd::kShowWindow);
  EXPECT_EQ(menuShown(), "32771:登入憑證(off) - 補簽公文>[32783:單位] - 32777:開啟紀錄目錄 32774:結　　束");
  EXPECT_FALSE(ui_.mainWindowVisible());

  // State 5: a click (and message 1147) shows the window without a menu.
  tray_->setClickShowsWindow(true);
  const int foreground = ui_.foregroundCount();
  ui_.trayEvent(ui::TrayEvent::RightButtonDown);
  EXPECT_TRUE(ui_.mainWindowVisible());
  ui_.showMainWindow(false);
  window_->onWindowMessage(message(msg::kTrayClick));
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.foregroundCount(), foreground + 2);
  EXPECT_EQ(ui_.menusShown().size(), 2u);

  // Message 1147 in state 0 opens the menu; a double click does nothing.
  tray_->setClickShowsWindow(false);
  window_->onWindowMessage(message(msg::kTrayClick));
  ui_.trayEvent(ui::TrayEvent::DoubleClick);
  EXPECT_EQ(ui_.menusShown().size(), 3u);
}

TEST_F(TrayTest, CloseHidesWhenLoggedInAndAsksWhenNot) {
  open();
  // Logged in: hidden without a question, the tray click back to the menu.
  state_.loggedIn = true;
  tray_->setClickShowsWindow(true);
  ui_.showMainWindow(true);
  ui_.click(signctl::kCloseButton);
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_FALSE(tray_->clickShowsWindow());
  EXPECT_TRUE(ui_.shown().empty());

  // Not logged in: asked; No keeps the window.
  state_.loggedIn = false;
  tray_->setClickShowsWindow(true);
  ui_.showMainWindow(true);
  ui_.queueAnswer(ui::IDNO);
  ui_.click(signctl::kCloseButton);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].caption, "警告");
  EXPECT_EQ(ui_.shown()[0].text, "注意\r\n簽章工具尚未登入,確定要離開?");
  EXPECT_EQ(ui_.shown()[0].buttons, ui::Buttons::YesNo);
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_TRUE(tray_->clickShowsWindow());
  EXPECT_FALSE(log_.has("簽章服務未啟動!"));

  // Yes: logged, hidden; the tool runs on.
  ui_.queueAnswer(ui::IDYES);
  ui_.click(signctl::kCloseButton);
  EXPECT_TRUE(log_.hasLine("簽章服務未啟動!"));
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_FALSE(tray_->clickShowsWindow());
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(ui_.trayPresent());
}

TEST_F(TrayTest, ExitAsksThenStopsSigningAndEndsTheDialog) {
  open();
  ui_.queueAnswer(ui::IDNO);
  ui_.queueMenuChoice(cmd::kExit);
  ui_.trayEvent(ui::TrayEvent::RightButtonDown);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].caption, "簽章工具");
  EXPECT_EQ(ui_.shown()[0].text, "確定要結束簽章程式?");
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(login_.stopReasons.empty());
  EXPECT_TRUE(ui_.trayPresent());

  // A profile that lost its ZQ gets it back on the way out.
  set("ZQ", "");
  ui_.queueAnswer(ui::IDYES);
  ui_.queueMenuChoice(cmd::kExit);
  ui_.trayEvent(ui::TrayEvent::RightButtonDown);
  EXPECT_EQ(login_.stopReasons, std::vector<int>{0});
  EXPECT_EQ(login_.stops, 1);
  EXPECT_TRUE(window_->stopping());
  EXPECT_FALSE(ui_.trayPresent());
  EXPECT_EQ(results_, std::vector<int>{1});
  EXPECT_TRUE(log_.hasLine("結束:雲箋公文個人簽章服務服務"));
  EXPECT_NE(ini::getString("SYSTEM", "ZQ", "", 512, context_.profilePath), "");
}

TEST_F(TrayTest, SessionEndLogsAndEndsOnce) {
  open();
  EXPECT_EQ(window_->onWindowMessage(message(msg::kQueryEndSession)), 1);
  window_->onWindowMessage(message(msg::kEndSession, 1));
  const auto lines = log_.lines();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("電腦關機"), at("結束:雲箋公文個人簽章服務服務"));
  EXPECT_TRUE(log_.hasLine("【 qorPDA 】服務結束"));
  EXPECT_EQ(log_.countLine("結束:雲箋公文個人簽章服務服務"), 2);
  // The end sequence runs once: one StopSign, one end of the dialog.
  EXPECT_EQ(login_.stopReasons, std::vector<int>{0});
  EXPECT_EQ(results_, std::vector<int>{1});
  EXPECT_FALSE(ui_.trayPresent());
}

TEST_F(TrayTest, AccountCommandsNeedAReaderAndACard) {
  open();
  struct Case {
    const char* name;
    bool reader, card, remote;
    std::string cardNow;
    const char* message;  // nullptr: the command goes on
  };
  const Case cases[] = {
      {"no reader", false, true, false, "TP1", "讀卡裝置未備妥!"},
      {"no card", true, false, false, "TP1", "未發現憑證卡"},
      {"remote, card component reads none", true, false, true, "", "未發現憑證卡"},
      {"remote, card component reads one", true, false, true, "TP1", nullptr},
      {"card present", true, true, false, "", nullptr},
  };
  for (const int command : {cmd::kNewAccount, cmd::kManageAccounts}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(command));
      state_.readerAvailable = c.reader;
      state_.cardPresent = c.card;
      state_.userStartedLogin = false;
      const_cast<SignToolSettings&>(window_->settings()).remoteEnable = c.remote;
      cardNow_ = c.cardNow;
      const size_t before = ui_.shown().size();
      const int calls = accounts_.created + accounts_.managed;
      commands_->onCommand(command);
      if (c.message) {
        ASSERT_EQ(ui_.shown().size(), before + 1);
        EXPECT_EQ(ui_.shown().back().text, c.message);
        EXPECT_EQ(accounts_.created + accounts_.managed, calls);
        EXPECT_FALSE(state_.userStartedLogin);
      } else {
        EXPECT_EQ(ui_.shown().size(), before);
        EXPECT_EQ(accounts_.created + accounts_.managed, calls + 1);
        EXPECT_TRUE(state_.userStartedLogin);
      }
    }
  }
  EXPECT_TRUE(starts_.empty());
}

TEST_F(TrayTest, ManageAccountsRestartsWhenTheDialogAsks) {
  set("MENU_CONFIG", "管理帳號");
  open();
  ui_.showMainWindow(true);
  commands_->onCommand(cmd::kManageAccounts);
  EXPECT_EQ(accounts_.managed, 1);
  EXPECT_TRUE(starts_.empty());
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_FALSE(tray_->clickShowsWindow());

  accounts_.restart = true;
  ui_.queueMenuChoice(cmd::kManageAccounts);
  ui_.trayEvent(ui::TrayEvent::LeftButtonDown);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].arguments, std::vector<std::string>{"REBOOT(31337)"});
  EXPECT_EQ(login_.stopReasons, std::vector<int>{2});
  EXPECT_EQ(results_, std::vector<int>{1});
}

TEST_F(TrayTest, LoginAsksBeforeLoggingTheSameCardInAgain) {
  set("SHOW_TITLE_ONNOTIFY", "測試機", "DEBUG");
  open();
  // The same card, logged in on the card and in the tool: asked, No stops.
  state_.loggedIn = true;
  cardLoggedIn_ = true;
  ui_.queueAnswer(ui::IDNO);
  ui_.click(signctl::kLoginButton);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].caption, "警告");
  EXPECT_EQ(ui_.shown()[0].text, "目前狀態是登入中,憑證卡號【TP03000001】\r\n確定重新登入?");
  EXPECT_EQ(ui_.shown()[0].icon, ui::Icon::Question);
  EXPECT_EQ(logins_, 0);
  EXPECT_EQ(ui_.trayTooltip(), "測試機\r\n簽章服務(1.2.3.4)");
  EXPECT_TRUE(state_.loggedIn);

  ui_.queueAnswer(ui::IDYES);
  ui_.click(signctl::kLoginButton);
  EXPECT_EQ(logins_, 1);

  // Another card: no question, the logged-in flag cleared, the login runs.
  cardNow_ = "TP03000002";
  ui_.click(signctl::kLoginButton);
  EXPECT_EQ(ui_.shown().size(), 2u);
  EXPECT_EQ(logins_, 2);
  EXPECT_FALSE(state_.loggedIn);

  // No reader: the login button's own text, no login.
  state_.readerAvailable = false;
  ui_.click(signctl::kLoginButton);
  EXPECT_EQ(ui_.shown().back().text, "未發現讀卡機");
  EXPECT_EQ(logins_, 2);
}

TEST_F(TrayTest, ServiceKindLogFolderAndMessageWindowCommands) {
  open();
  ui_.showMainWindow(false);
  commands_->onCommand(cmd::kOrganisation);
  EXPECT_EQ(kinds_, std::vector<int>{1});
  EXPECT_EQ(ui_.trayTooltip(), "機關簽章服務(1.2.3.4)");
  EXPECT_EQ(ui_.mainWindowTitle(), "雲箋公文機關簽章服務");
  EXPECT_EQ(window_->title(), "雲箋公文機關簽章服務");
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_TRUE(tray_->clickShowsWindow());

  commands_->onCommand(cmd::kLogFolder);
  EXPECT_EQ(launcher_.opened, std::vector<std::string>{context_.dataFolder + "/log/"});
  // 32783 has no handler.
  EXPECT_FALSE(commands_->onCommand(cmd::kBackfillUnit));
}

}  // namespace
}  // namespace qor::sign
