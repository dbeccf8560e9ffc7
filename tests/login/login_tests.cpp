// The card login and the server login against the office simulator over HTTP: a stand-in card that
// signs with a key of its own, the simulator checking the signature with the certificate the card sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/profile.h"
#include "common/request_client.h"
#include "platform/profile_ini.h"
#include "signtool/login/login_flow.h"
#include "signtool/reader/sign_window.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/stand_in_card.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor::sign;
namespace ini = qor::ini;

// Fixture for LoginFlow: gtest builds a fresh one per test, with a temp profile, log, request
// client, card state, scripted UI and StandInCard. Tests change settings, hooks and card fields
// after SetUp and expect the flow built there to act on them. Only tests that need a ManualClock
// rebuild the flow.
class CardLoginTest : public qor::test::SharedSimTest {
 protected:
  qor::test::TempDir dir;
  qor::test::LogCollector log;
  qor::RequestClient client{log};
  CardState state;
  SignSettings settings;
  SignHooks hooks;
  qor::ui::ScriptedUi ui{signWindowControls(), signWindowCheckBoxes()};
  qor::test::StandInCard card;
  // Each kind passed to hooks.startSigning, in call order. Tests compare it with {0}, {1} or {0,
  // 1}.
  std::vector<int> started;
  std::unique_ptr<LoginFlow> flow;

  // settings.profilePath is set first because profile() writes to that path. The flow is made
  // last, once the URL, the selected reader, the present card and the PIN "1234" are all in place.
  void SetUp() override {
    SharedSimTest::SetUp();
    settings.profilePath = dir.file("QorSignTSR.ini");
    settings.zqUrl = sim_->zqUrl();
    settings.version = "1.0.3.189";
    settings.computerName = "PC-7";
    settings.windowTitle = "雲箋公文個人簽章服務";
    settings.verifyToken = 1;
    profile("SYSTEM", "TOOL_FOR", "0");
    state.cardPresent.store(true);
    state.readerAvailable.store(true);
    state.setSelection({0, "Virtual PCD 00 00", "Virtual PCD 00 00"});
    hooks.startSigning = [this](int kind) { started.push_back(kind); };
    ui.setControlText(signctl::kPin, "1234");
    makeFlow();
  }
  void makeFlow() { flow = std::make_unique<LoginFlow>(ui, card, client, state, settings, hooks, log); }
  // An ASSERT in a void helper only returns from the helper. A failed write marks the test failed
  // but does not stop it.
  void profile(const char* section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, settings.profilePath));
  }
  // An absent key reads as "".
  std::string profileValue(const char* section, const std::string& key) {
    return ini::getString(section, key, "", 256, settings.profilePath);
  }
  // Registers the card's serial and number with the simulator, with one user per account in the
  // given order and dn "CN=<account>". For example {"B1", "B2"} lists B1 first, which the
  // replacement test relies on.
  void addCard(const std::vector<std::string>& accounts) {
    Json::Value c;
    c["sn"] = card.serial;
    c["cardNo"] = card.number;
    for (const auto& a : accounts) {
      Json::Value u;
      u["empNo"] = a;
      u["dn"] = "CN=" + a;
      c["users"].append(u);
    }
    ASSERT_TRUE(sim_->control("POST", "cards", c)["ok"].asBool());
  }
  // Texts of every message box shown so far, oldest first. The list keeps growing across logins in
  // one test.
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& s : ui.shown()) out.push_back(s.text);
    return out;
  }
  size_t asked(const std::string& action) { return sim_->requests(0, action).size(); }
};

// Two queued wrong-PIN answers fail without any server request. The third login takes the card's
// default answer and completes a challenge for A123. A repeat with the same certificate stays
// local.
TEST_F(CardLoginTest, WrongPinTwiceThenRightLogsInWithAChallengeTheServerChecked) {
  addCard({"A123"});
  card.queueLogin(qor::test::StandInCard::wrongPin(kTwoTriesLeft));
  card.queueLogin(qor::test::StandInCard::wrongPin(kOneTryLeft));
  EXPECT_FALSE(flow->login());
  EXPECT_FALSE(flow->login());
  EXPECT_EQ(boxes(), (std::vector<std::string>{"PIN碼錯誤-剩餘兩次機會", "PIN碼錯誤-剩餘一次機會"}));
  EXPECT_TRUE(ui.control(signctl::kLoginButton).enabled);
  EXPECT_EQ(asked("get_users"), 0u) << "a wrong PIN asks nothing of the server";

  ASSERT_TRUE(flow->login()) << log.all();
  // Still two boxes: a successful login adds none.
  EXPECT_EQ(boxes().size(), 2u);
  EXPECT_TRUE(state.loggedIn.load());
  EXPECT_EQ(started, (std::vector<int>{0}));
  EXPECT_FALSE(flow->values().token.empty());
  EXPECT_FALSE(flow->values().verifyCode.empty());
  EXPECT_TRUE(log.has("登入驗簽成功!\r\n"));
  // The simulator's ledger keeps one entry per challenge it checked and one per card lookup. The
  // lookup entry carries the certificate the card sent.
  const Json::Value checks = sim_->ledger("challenges");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["uid"].asString(), "A123");
  const Json::Value lookups = sim_->ledger("cardLookups");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["cardType"].asString(), "自然人憑證");
  EXPECT_EQ(lookups[0]["certificate"].asString(), card.certificateBase64());

  // What the next start finds in the profile; the PIN only in its scrambled form.
  EXPECT_EQ(profileValue("USERS", "C0001"), "A123");
  EXPECT_EQ(profileValue("SYSTEM", "LAST_DEVICE_CARD"), "C0001");
  EXPECT_EQ(profileValue("SYSTEM", "LAST_DEVICE"), "Virtual PCD 00 00");
  // value_or("") turns a missing entry into a plain mismatch instead of a bad optional access.
  EXPECT_EQ(qor::profile::readScrambledSecret(settings.profilePath, "PINCODE", "C0001").value_or(""), "1234");
  // The text stored under PINCODE differs from the PIN itself; only readScrambledSecret gives back
  // "1234".
  EXPECT_NE(profileValue("PINCODE", "C0001"), "1234");
  EXPECT_NE(ui.trayTooltip().find("卡號:C0001"), std::string::npos) << ui.trayTooltip();
  EXPECT_EQ(ui.control(signctl::kStatus).text, "【自然人憑證】C0001");

  // The same certificate again while logged in: only the tooltip, no second server login.
  ASSERT_TRUE(flow->login());
  // The challenge count stays at one, so this login never reached the server.
  EXPECT_TRUE(flow->values().alreadyLoggedIn);
  EXPECT_EQ(sim_->ledger("challenges").size(), 1u);
}

// Each case queues one failing card answer. The expected box holds the card's own text when it has
// one, the hex code when the text is empty or "UNKNOW", and the plain wrong-PIN message for
// kCardWrongPin with status 0x63C0.
TEST_F(CardLoginTest, CardFailuresShowTheCardsTextOrTheCode) {
  struct Case {
    uint32_t result;
    uint16_t status;
    std::string text, shown;
  } cases[] = {
      {0xDA0000A4, 0, "PIN碼已鎖定", "PIN碼已鎖定"},
      {0xDA0000A4, 0, "", "未知的錯誤(DA0000A4)"},
      {0x80100069, 0, "UNKNOW", "未知的錯誤(80100069)"},
      {kCardWrongPin, 0x63C0, "", "PIN碼錯誤"},
  };
  for (const auto& c : cases) {
    CardLogin r;
    r.result = c.result;
    r.cardStatus = c.status;
    r.errorText = c.text;
    card.queueLogin(r);
    // Refilled each round so that every case starts with a PIN entered.
    ui.setControlText(signctl::kPin, "1234");
    EXPECT_FALSE(flow->login());
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back(), c.shown);
    EXPECT_TRUE(ui.control(signctl::kLoginButton).enabled) << c.shown;
  }
  // None of the four failures reached the server, and the login button stayed enabled for another
  // try.
  EXPECT_EQ(asked("get_users"), 0u);
  EXPECT_FALSE(state.loggedIn.load());
}

// With signWithOtherKey the signature does not match the certificate sent, so the simulator
// refuses the challenge. The box carries the server's reason in parentheses, and the tray login
// command and main window are left available for a retry.
TEST_F(CardLoginTest, AChallengeSignedByAnotherKeyIsRefusedByTheServer) {
  addCard({"A123"});
  card.signWithOtherKey = true;
  bool trayLogin = false;
  hooks.enableTrayLoginCommand = [&](bool on) { trayLogin = on; };
  EXPECT_FALSE(flow->login());
  EXPECT_FALSE(state.loggedIn.load());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(boxes(), (std::vector<std::string>{"登入安控(ZQ)失敗(signature not valid)"}));
  EXPECT_TRUE(trayLogin);
  EXPECT_TRUE(ui.mainWindowVisible());
}

// With verifyToken 0, personal signing still makes one get_users lookup but skips get_signstr and
// check_signstr, leaving token and verifyCode empty. Organisation signing (toolFor 1, profile
// TOOL_FOR "1") then makes no request at all and starts signing with kind 1.
TEST_F(CardLoginTest, WithoutTokenVerificationPersonalLooksUpTheCardAndOrganisationAsksNothing) {
  addCard({"A123"});
  settings.verifyToken = 0;
  ASSERT_TRUE(flow->login()) << log.all();
  EXPECT_EQ(asked("get_users"), 1u);
  EXPECT_EQ(asked("get_signstr") + asked("check_signstr"), 0u);
  EXPECT_TRUE(flow->values().token.empty());
  EXPECT_TRUE(flow->values().verifyCode.empty());
  EXPECT_TRUE(log.has("機關簽章新增帳號 Token 驗證:關閉"));

  // The reset empties the simulator's ledgers and request lists. loggedIn is cleared so the second
  // login is not treated as already logged in.
  ASSERT_TRUE(sim_->reset());
  state.loggedIn.store(false);
  settings.toolFor = 1;
  profile("SYSTEM", "TOOL_FOR", "1");
  card.serial = "SN0002";
  ASSERT_TRUE(flow->login()) << log.all();
  EXPECT_EQ(sim_->requests(0).size(), 0u) << "organisation signing without verification needs no server login";
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
}

// Quotes, ampersands and a doubled quote in the card values must arrive unchanged in the lookup's
// cardNo. For the type '0' information the test expects the other-certificate label.
TEST_F(CardLoginTest, CardValuesWithQuotesAndAmpersandsReachTheServerIntact) {
  card.number = "C'01&\"2";
  card.information = "type='0' subjectdn='CN=O''Neil'";
  addCard({"A123"});
  ASSERT_TRUE(flow->login()) << log.all();
  const Json::Value lookups = sim_->ledger("cardLookups");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["cardNo"].asString(), card.number);
  EXPECT_EQ(lookups[0]["cardType"].asString(), "其他憑證");
}

// The profile remembers "OLD", which the server does not list, so the challenge goes to the first
// listed account, B1, and B1 is written back.
TEST_F(CardLoginTest, AnAccountTheServerNoLongerListsIsReplacedByTheFirstListed) {
  addCard({"B1", "B2"});
  profile("USERS", "C0001", "OLD");
  ASSERT_TRUE(flow->login()) << log.all();
  const Json::Value checks = sim_->ledger("challenges");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["uid"].asString(), "B1");
  EXPECT_EQ(profileValue("USERS", "C0001"), "B1");
}

// The first lookup finds no card. The registerCard hook adds one with account R9 and returns true,
// so a second lookup follows and R9 logs in. A hook returning false ends the login with a failure.
TEST_F(CardLoginTest, AnUnknownCardGoesToRegistrationAndIsLookedUpAgain) {
  int registrations = 0;
  hooks.registerCard = [&] {
    ++registrations;
    addCard({"R9"});
    return true;
  };
  ASSERT_TRUE(flow->login()) << log.all();
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(sim_->ledger("cardLookups").size(), 2u);
  EXPECT_EQ(flow->values().account, "R9");

  // The user gives up the registration: no login.
  ASSERT_TRUE(sim_->reset());
  state.loggedIn.store(false);
  card.serial = "SN0003";
  hooks.registerCard = [] { return false; };
  EXPECT_FALSE(flow->login());
  EXPECT_FALSE(state.loggedIn.load());
}

// Nothing answers on port 1 of the loopback address. With an auto-advancing ManualClock, the 60
// ten-second waits cost no real time. There are 61 attempts, the first plus 60 retries, each
// logging a null return. Ticks between retries 1 and 2 differ by 10000.
TEST_F(CardLoginTest, AServerThatDoesNotAnswerIsAskedAgainEveryTenSecondsAtMostSixtyTimes) {
  qor::ManualClock clock;
  clock.setAutoAdvance(true);
  settings.zqUrl = "http://127.0.0.1:1/zq/maintain/asp/check_certification.aspx";
  flow = std::make_unique<LoginFlow>(ui, card, client, state, settings, hooks, log, clock);
  // No ASSERT sits between the two setClock calls, so the global clock is always reset before the
  // test returns.
  qor::setClock(&clock);
  const bool ok = flow->login();
  qor::setClock(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.count("retry login the "), 60);
  EXPECT_TRUE(log.has("retry login the 60 times"));
  EXPECT_EQ(log.count("returnVal:(null)"), 61);
  EXPECT_EQ(log.tickOf("retry login the 2 times") - log.tickOf("retry login the 1 times"), 10000u);
}

// A restarted tool uses the remembered PIN 5678 even though remember-PIN is off and the PIN box
// stays empty. It logs in hidden, with the tray click set not to show the window.
TEST_F(CardLoginTest, ARestartedToolLogsInHiddenWithTheRememberedPin) {
  addCard({"A123"});
  ASSERT_TRUE(qor::profile::writeScrambledValue(settings.profilePath, "PINCODE", "C0001", "5678",
                                                qor::profile::ScrambledSection::KeepOthers));
  settings.restarted = true;
  bool clickShowsWindow = true;
  hooks.setTrayClickShowsWindow = [&](bool shows) { clickShowsWindow = shows; };
  ui.setControlText(signctl::kPin, "");
  flow->recallPin("C0001");
  EXPECT_EQ(ui.control(signctl::kPin).text, "") << "the PIN box stays empty without remember-PIN";
  flow->prepareLogin();
  EXPECT_TRUE(state.loggedIn.load()) << log.all();
  EXPECT_EQ(card.lastPin, "5678");
  EXPECT_FALSE(ui.mainWindowVisible());
  EXPECT_FALSE(clickShowsWindow);
  EXPECT_TRUE(log.has("準備登入 (自動重啟)"));
}

// TOOL_FOR "3" plus a card of type '2' makes the flow ask before switching. The queued answers are
// consumed in order: IDNO stops without any server request, and IDYES sets toolFor to 1 and starts
// signing with kind 1.
TEST_F(CardLoginTest, ACardOfTheOtherKindAsksBeforeSwitchingTheService) {
  addCard({"A123"});
  profile("SYSTEM", "TOOL_FOR", "3");
  card.information = "type='2' subjectdn='CN=Agency'";
  ui.queueAnswer(qor::ui::IDNO);
  EXPECT_FALSE(flow->login());
  EXPECT_EQ(boxes(), (std::vector<std::string>{"卡片類型為【政府機關憑證】,是否執行機關簽章工作"}));
  EXPECT_EQ(asked("get_users"), 0u);

  ui.queueAnswer(qor::ui::IDYES);
  ASSERT_TRUE(flow->login()) << log.all();
  EXPECT_TRUE(log.has("登入:執行機關簽章,卡片類型為【政府機關憑證】"));
  EXPECT_EQ(settings.toolFor, 1);
  EXPECT_EQ(started, (std::vector<int>{1}));
}

// startupStatus is run four times on one flow. The cases cover no remembered reader, a missing
// reader, a present reader and card, and a remembered PIN the card refuses.
TEST_F(CardLoginTest, StartUpStatusNamesTheDevicesAndLetsAPersonalCardChooseTheService) {
  qor::ManualClock clock;
  clock.setAutoAdvance(true);
  flow = std::make_unique<LoginFlow>(ui, card, client, state, settings, hooks, log, clock);
  state.monitorStarted.store(true);

  // No reader remembered: no status line at all.
  state.readerAvailable.store(false);
  state.cardPresent.store(false);
  state.setSelection({-1, "", ""});
  flow->startupStatus();
  EXPECT_EQ(log.count("啟動：裝置狀態"), 0);

  // A remembered reader that is not attached.
  state.setSelection({-1, "Virtual PCD 00 00", "Virtual PCD 00 00"});
  flow->startupStatus();
  EXPECT_TRUE(log.hasLine("啟動：裝置狀態 ( 讀卡機 : 不存在 , 憑證卡 : 未插上 )")) << log.all();

  // Reader and card there, both services allowed: the card's certificate decides.
  state.readerAvailable.store(true);
  state.cardPresent.store(true);
  state.refreshRequested.store(true);
  profile("SYSTEM", "TOOL_FOR", "3");
  settings.toolFor = 3;
  ASSERT_TRUE(qor::profile::writeScrambledValue(settings.profilePath, "PINCODE", "C0001", "5678",
                                                qor::profile::ScrambledSection::KeepOthers));
  flow->recallPin("C0001");
  card.information = "type='13' subjectdn='CN=Nurse'";
  flow->startupStatus();
  // The refresh request is consumed and the remembered PIN goes to the card. A type '13'
  // certificate picks personal signing (toolFor 0), which also sets the main window title and
  // status text.
  EXPECT_TRUE(log.hasLine("啟動：裝置狀態 ( 讀卡機 : 已連結 , 憑證卡 : 已插上)"));
  EXPECT_FALSE(state.refreshRequested.load());
  EXPECT_EQ(card.lastPin, "5678");
  EXPECT_EQ(settings.toolFor, 0);
  EXPECT_EQ(ui.mainWindowTitle(), "雲箋公文個人簽章服務");
  EXPECT_EQ(ui.control(signctl::kStatus).text, "【醫事人員憑證】C0001");

  // A remembered PIN the card refuses decides nothing and empties the PIN box.
  settings.toolFor = 3;
  ui.setControlText(signctl::kPin, "9999");
  card.queueLogin(qor::test::StandInCard::wrongPin(kTwoTriesLeft));
  flow->startupStatus();
  EXPECT_EQ(settings.toolFor, 3);
  EXPECT_EQ(ui.control(signctl::kPin).text, "");
}

// The scripted click only flips the box, so the test calls each handler itself. Turning
// remember-PIN on writes "1" and enables auto-login. Turning it off writes "0" and unchecks and
// disables auto-login.
TEST_F(CardLoginTest, RememberPinAndAutoLoginBoxesAreKeptInTheProfile) {
  ui.setChecked(signctl::kRememberPin, false);
  ui.click(signctl::kRememberPin);
  flow->onRememberPinToggled();
  EXPECT_EQ(profileValue("SYSTEM", "CHECK_SHOW_PASWD"), "1");
  EXPECT_TRUE(ui.control(signctl::kAutoLogin).enabled);
  ui.click(signctl::kAutoLogin);
  flow->onAutoLoginToggled();
  EXPECT_EQ(profileValue("SYSTEM", "AP_START_AUTO_LOGIN"), "YES");

  // With remember-PIN on, a recalled PIN goes into the PIN box.
  ASSERT_TRUE(qor::profile::writeScrambledValue(settings.profilePath, "PINCODE", "C0001", "2468",
                                                qor::profile::ScrambledSection::KeepOthers));
  ui.setControlText(signctl::kPin, "");
  // With remember-PIN on, recallPin fills the PIN box, unlike the restart test.
  flow->recallPin("C0001");
  EXPECT_EQ(ui.control(signctl::kPin).text, "2468");

  ui.click(signctl::kRememberPin);
  flow->onRememberPinToggled();
  EXPECT_EQ(profileValue("SYSTEM", "CHECK_SHOW_PASWD"), "0");
  EXPECT_FALSE(ui.control(signctl::kAutoLogin).checked);
  EXPECT_FALSE(ui.control(signctl::kAutoLogin).enabled);
}

}  // namespace
