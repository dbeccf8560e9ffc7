// Adding an account to the card and choosing the card's accounts, against the office simulator over
// HTTP: the password check, the registration request as the server gets it, the prompt of the server
// login, and the profile values and account group the account list leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/request_client.h"
#include "platform/profile_ini.h"
#include "signtool/accounts/account_dialogs.h"
#include "signtool/reader/sign_window.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/stand_in_card.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor::sign;
using qor::ui::DialogAction;
using qor::ui::NewAccountFields;
using qor::ui::ShownKind;
namespace ini = qor::ini;

class AccountTest : public qor::test::SharedSimTest {
 protected:
  qor::test::TempDir dir;
  qor::test::LogCollector log;
  qor::RequestClient client{log};
  CardState state;
  SignSettings settings;
  SignHooks hooks;
  qor::ui::ScriptedUi ui{signWindowControls(), signWindowCheckBoxes()};
  qor::test::StandInCard card;
  std::unique_ptr<LoginFlow> flow;
  AccountView view;
  std::vector<bool> trayClicks;  // true: a click shows the window (state 5)
  std::unique_ptr<AccountDialogs> accounts;

  void SetUp() override {
    SharedSimTest::SetUp();
    settings.profilePath = dir.file("QorSignTSR.ini");
    settings.zqUrl = sim_->zqUrl();
    state.readerAvailable.store(true);
    state.cardPresent.store(true);
    state.setSelection({0, "Virtual PCD 00 00", "Virtual PCD 00 00"});
    // The flow and the account dialogs are built in SetUp, after settings and state are filled in,
    // because both receive them by reference.
    flow = std::make_unique<LoginFlow>(ui, card, client, state, settings, hooks, log);
    AccountLinks links;
    // view is read each time the link is called, so a subclass can still change it after this
    // SetUp, as AccountListTest does.
    links.view = [this] { return view; };
    links.trayClickShowsWindow = [this](bool shows) { trayClicks.push_back(shows); };
    accounts = std::make_unique<AccountDialogs>(ui, client, *flow, state, settings, log, std::move(links));
  }
  // The card logged in as the login leaves it, the login's card number that card's.
  void loggedIn() {
    ASSERT_TRUE(flow->cardLogin("1234").ok());
    flow->values().cardNumber = card.number;
  }
  void profile(const char* section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, settings.profilePath));
  }
  std::string profileValue(const char* section, const std::string& key, const std::string& def = "<none>") {
    return ini::getString(section, key, def, 256, settings.profilePath);
  }
  // Creates the account in the simulator through its control API. A non-empty returnCode makes
  // check_pwd answer that code instead of comparing passwords.
  void addAccount(const std::string& uid, const std::string& password, const std::string& returnCode = "") {
    Json::Value a;
    a["uid"] = uid;
    a["password"] = password;
    a["returnCode"] = returnCode;
    ASSERT_TRUE(sim_->control("POST", "accounts", a)["ok"].asBool());
  }
  // Only the message boxes, in the order they were shown; the counts below rely on that order
  // across a whole test.
  std::vector<qor::ui::Shown> boxes() {
    std::vector<qor::ui::Shown> out;
    for (const auto& s : ui.shown())
      if (s.kind == ShownKind::MessageBox) out.push_back(s);
    return out;
  }
  std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (const auto& s : boxes()) out.push_back(s.text);
    return out;
  }
  // Organisation -1 means no entry is chosen in the list.
  static NewAccountFields entry(const std::string& account, const std::string& password,
                                const std::string& pin = "1234", int organisation = -1) {
    return NewAccountFields{account, password, pin, organisation};
  }
  Json::Value registrations() { return sim_->ledger("registrations"); }
};

// --- the new-account dialog and the organisation code

TEST_F(AccountTest, OrganisationCodeMakesTheAccountString) {
  // Three organisations, in this order; the dialog lists them as name(code).
  ASSERT_TRUE(sim_->applyScenario([] {
    Json::Value s;
    for (auto [name, code] : {std::pair{"台北分署", "X01"}, {"法務部", "moj"}, {"本部", "MOJ"}}) {
      Json::Value o;
      o["name"] = name;
      o["code"] = code;
      s["orgs"].append(o);
    }
    return s;
  }()));
  // SHOW_OEG_LIST turns the organisation list on, LAST_ORG picks the entry preselected on opening,
  // and SYS_TITLE becomes the group title.
  profile("SYSTEM", "SHOW_OEG_LIST", "1");
  profile("SYSTEM", "LAST_ORG", "法務部(moj)");
  profile("SYSTEM", "SYS_TITLE", "雲箋公文");
  struct Case {
    int organisation;
    std::string typed, expected, logLine;
  };
  const std::vector<Case> cases = {
      {0, "abc", "X01abc", "add org code to account string :X01."},
      {0, "X01abc", "X01abc", "the org code is included in the account string:X01abc."},
      {1, "abc", "abc", "add org code to account string :moj."},
      {1, "mojabcmoj", "abc", "the 'moj' code is remove from the account string:abc."},
      {2, "mojabc", "mojabc", "add org code to account string :MOJ."},
  };
  // Each case runs the dialog once. The expected strings show that X01 is put in front only when
  // the typed text does not already start with it, that the lower-case moj code is not added and
  // is stripped from the typed text, and that the upper-case MOJ leaves text already starting with
  // moj unchanged.
  for (const Case& c : cases) {
    ui.queueNewAccount(entry(c.typed, "pw", "1234", c.organisation));
    log.clear();
    auto got = accounts->newAccountDialog();
    ASSERT_TRUE(got) << c.typed;
    EXPECT_EQ(got->account, c.expected) << c.typed;
    EXPECT_EQ(got->password, "pw");
    // Each case must write its log line exactly once; the log is cleared before each run.
    EXPECT_EQ(log.count(c.logLine), 1) << log.all();
  }
  // Only the last dialog shown is checked; every case built it from the same profile.
  const auto shown = ui.newAccountDialogs().back();
  EXPECT_EQ(shown.groupTitle, "雲箋公文");
  EXPECT_TRUE(shown.showOrganisations);
  EXPECT_EQ(shown.organisations, (std::vector<std::string>{"台北分署(X01)", "法務部(moj)", "本部(MOJ)"}));
  EXPECT_EQ(shown.selected, 1) << "LAST_ORG selects its entry";

  // Without an entry chosen the dialog stays open and says so.
  ui.queueNewAccount(entry("abc", "pw", "1234", -1));
  // The first queued entry, with no organisation, is refused with one message box. The dialog is
  // then answered again by this entry, which chooses organisation 0 and gives X01abc.
  ui.queueNewAccount(entry("abc", "pw", "1234", 0));
  auto got = accounts->newAccountDialog();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->account, "X01abc");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"必須選擇所屬單位"}));
}

TEST_F(AccountTest, WithoutTheOrganisationListTheAccountIsTakenAsTypedAndNoListIsAsked) {
  // Without SHOW_OEG_LIST in the profile the dialog gets the default group title, and the
  // organisation list is never requested.
  ui.queueNewAccount(entry("X01abc", "pw", "9876"));
  auto got = accounts->newAccountDialog();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->account, "X01abc");
  EXPECT_EQ(got->pin, "9876");
  EXPECT_FALSE(ui.newAccountDialogs().back().showOrganisations);
  EXPECT_EQ(ui.newAccountDialogs().back().groupTitle, "新增 ZQ 帳號");
  EXPECT_EQ(sim_->requests(0, "get_moj_org").size(), 0u);
  EXPECT_FALSE(accounts->newAccountDialog()) << "an empty queue cancels";
}

// --- the ZQ password check

TEST_F(AccountTest, PasswordReachesTheServerEscapedAndIsNeverLogged) {
  // Holds all five XML-special characters, so each escape can be seen in the request body.
  const std::string password = "p<&'\"x>";
  addAccount("A1", password);
  EXPECT_TRUE(accounts->checkPassword("A1", password));
  const Json::Value sent = sim_->requests(0, "check_pwd");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["body"].asString().find("PWD='p&lt;&amp;&apos;&quot;x&gt;'"), std::string::npos)
      << sent[0]["body"].asString();
  // The log masks the password with six asterisks.
  EXPECT_EQ(log.count("<REQUEST ACTION_TYPE='check_pwd' UID='A1' PWD='******'></REQUEST>"), 1) << log.all();
  // No log line may hold even the escaped password.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("p&lt;"), std::string::npos) << line;
  EXPECT_TRUE(boxes().empty());
}

TEST_F(AccountTest, EveryRefusalOfThePasswordCheckHasItsText) {
  addAccount("A1", "right");
  // A30 has the right password but a forced return code of 30, which the simulator answers ahead
  // of the password comparison.
  addAccount("A30", "pw", "30");
  struct Case {
    std::string account, password, fault, text, logLine;
  };
  // A "true" answer whose RETURN_VALUE is empty.
  const std::string emptyValue =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE "
      "returnValue=\"true\"><CHECK_PWD><RETURN_VALUE></RETURN_VALUE>"
      "</CHECK_PWD></RESPONSE>";
  // A bare refusal without CHECK_PWD; the table expects it to fail silently.
  const std::string refused = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"false\"/>";
  // Cases in order: unknown account (simulator code 10), wrong password (code 20), forced code 30,
  // an empty return value, a bare refusal, and a dropped connection. Only the last three install a
  // fault.
  const std::vector<Case> cases = {
      {"NOBODY", "x", "", "ZQ檢查帳號(帳號 NOBODY 不存在)", ""},
      {"A1", "wrong", "", "檢查帳號(輸入的密碼錯誤)", ""},
      {"A30", "pw", "", "登入ZQ主機驗證帳號與密碼，主機回傳錯誤碼 (30)。\n 請確認輸入的密碼是否正確或帳號已停用。",
       "檢查 A30 帳號(輸入的密碼錯誤或帳號已停用)"},
      {"A1", "right", emptyValue, "登入ZQ主機驗證帳號與密碼，\n請確認輸入的密碼是否正確或帳號已停用。",
       "檢查 A1 帳號(輸入的密碼錯誤或帳號已停用)"},
      {"A1", "right", refused, "", ""},
      {"A1", "right", "drop", "登入ZQ主機伺服器連線異常。", "登入ZQ主機伺服器連線異常。"},
  };
  for (const Case& c : cases) {
    // Clearing the faults first keeps a fault from one case from reaching the next.
    sim_->control("DELETE", "faults");
    if (!c.fault.empty()) {
      Json::Value f;
      f["page"] = "check_pwd";
      f["times"] = 1;
      if (c.fault == "drop")
        f["mode"] = "drop";
      else
        f["body"] = c.fault;
      ASSERT_TRUE(sim_->addFault(f));
    }
    // Boxes pile up in the shared UI, so each case compares against the count taken before it ran.
    const size_t before = boxes().size();
    log.clear();
    EXPECT_FALSE(accounts->checkPassword(c.account, c.password)) << c.account << " " << c.fault;
    const auto after = boxes();
    if (c.text.empty()) {
      EXPECT_EQ(after.size(), before) << "a refused answer shows nothing";
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << c.text;
    EXPECT_EQ(after.back().text, c.text);
    EXPECT_EQ(after.back().caption, "檢查帳號");
    if (!c.logLine.empty()) {
      EXPECT_EQ(log.count(c.logLine), 1) << log.all();
    }
  }
}

// --- the registration

TEST_F(AccountTest, RegistrationSendsTheCardsInformationAndWritesTheDefaultAccountOfTheLoginsCard) {
  // Card information holding angle brackets, a bare ampersand, ready-made references and both
  // quote kinds; the expected body shows which of these get escaped and that UID= is sent as
  // CARD_UID=.
  card.information = "type='1' subjectdn='CN=<Holder>,UID=7&x&amp;y&#39;' issuer=\"UID=1\"";
  loggedIn();
  addAccount("NEW1", "pw");
  // Even with IGNORE_CARD_INFO set to 1, the expected body below still carries the card
  // information.
  profile("SYSTEM", "IGNORE_CARD_INFO", "1");
  EXPECT_TRUE(accounts->registerAccount("NEW1", "1234"));
  const Json::Value got = registrations();
  ASSERT_EQ(got.size(), 1u);
  const std::string body = got[0]["request"].asString();
  EXPECT_EQ(body,
            "<?xml version='1.0' encoding='utf-8'?><REQUEST CONFIRM='Y' UID='NEW1' SN='SN0001' "
            "type='1' subjectdn='CN=&lt;Holder&gt;,CARD_UID=7&amp;x&amp;y&#39;' issuer=\"CARD_UID=1\" >" +
                card.certificateBase64() + "</REQUEST>")
      << "the angle brackets and a bare ampersand escaped, references and quotes as they are";
  EXPECT_EQ(got[0]["sn"].asString(), "SN0001");
  // The default account is written under USERS with the card number as key.
  EXPECT_EQ(profileValue("USERS", card.number), "NEW1");
  // One login call means only loggedIn logged the card in.
  EXPECT_EQ(card.loginCalls, 1) << "the logged-in card is not logged in again";
}

TEST_F(AccountTest, RegistrationForAnotherCardThanTheLoginsWritesNoDefaultAccount) {
  loggedIn();
  // The login's card number no longer matches the card, so no USERS key is written for either
  // number.
  flow->values().cardNumber = "C9999";
  addAccount("NEW1", "pw");
  EXPECT_TRUE(accounts->registerAccount("NEW1", "1234"));
  EXPECT_EQ(profileValue("USERS", card.number), "<none>");
  EXPECT_EQ(profileValue("USERS", "C9999"), "<none>");
}

TEST_F(AccountTest, RegistrationLogsInToACardNotLoggedInWithThePinTyped) {
  // The card number is set but the card was never logged in, so the registration has to log in
  // with the PIN given to it.
  flow->values().cardNumber = card.number;
  addAccount("NEW1", "pw");
  EXPECT_TRUE(accounts->registerAccount("NEW1", "5555"));
  EXPECT_EQ(card.lastPin, "5555");
  EXPECT_EQ(registrations()[0]["sn"].asString(), "SN0001");

  // A card that refuses the PIN: no request, no message.
  flow = std::make_unique<LoginFlow>(ui, card, client, state, settings, hooks, log);
  // The next login is refused as a wrong PIN with two tries left; the registration then sends
  // nothing and shows no box.
  card.queueLogin(qor::test::StandInCard::wrongPin(kTwoTriesLeft));
  AccountLinks links;
  accounts = std::make_unique<AccountDialogs>(ui, client, *flow, state, settings, log, std::move(links));
  EXPECT_FALSE(accounts->registerAccount("NEW1", "0000"));
  EXPECT_EQ(registrations().size(), 1u);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(AccountTest, YubiKeyInformationIsRebuiltFromItsLines) {
  struct Case {
    std::string information, expected;
  };
  // The cases show that lines are split at CRLF, that a leading CN= and all single quotes are
  // dropped from DN values, and that a last line without CRLF is left out (EndDate in the second
  // case). Empty information gives only TypeString.
  const std::vector<Case> cases = {
      {"SerialNo:0A1B\r\nIssuerDN:CN='Test CA',O='Org'\r\nSubjectDN:CN='Holder'\r\nBeginDate:2024/01/01\r\n"
       "EndDate:2026/01/01\r\n",
       "TypeString=\"Yubico 憑證\" SerialNo=\"0A1B\" IssuerDN=\"Test CA,O=Org\" SubjectDN=\"Holder\" "
       "BeginDate=\"2024/01/01\" EndDate=\"2026/01/01\" "},
      // No IssuerDN line, and a last line without its line break.
      {"SerialNo:0A1B\r\nSubjectDN:CN='Holder'\r\nBeginDate:2024/01/01\r\nEndDate:2026/01/01",
       "TypeString=\"Yubico 憑證\" SerialNo=\"0A1B\" SubjectDN=\"Holder\" BeginDate=\"2024/01/01\" "},
      {"", "TypeString=\"Yubico 憑證\" "},
  };
  for (const Case& c : cases) EXPECT_EQ(AccountDialogs::yubiKeyInformation(c.information), c.expected);

  // A YubiKey reader sends the rebuilt text, its angle brackets escaped.
  card.information = "SerialNo:01\r\nSubjectDN:CN='<Me>'\r\n";
  // The reader name marks the card as a YubiKey, so the rebuilt text is sent instead of the raw
  // information.
  state.setSelection({0, "Yubico YubiKey OTP+FIDO+CCID 00 00", ""});
  loggedIn();
  addAccount("NEW1", "pw");
  EXPECT_TRUE(accounts->registerAccount("NEW1", "1234"));
  const std::string body = registrations()[0]["request"].asString();
  EXPECT_NE(body.find("SN='SN0001' TypeString=\"Yubico 憑證\" SerialNo=\"01\" SubjectDN=\"&lt;Me&gt;\"  >"),
            std::string::npos)
      << body;
}

TEST_F(AccountTest, RefusedRegistrationShowsTheServersMessageOrItsOwn) {
  // The simulator refuses the unknown account and sends its own MESSAGE, which must be the text
  // shown.
  loggedIn();
  EXPECT_FALSE(accounts->registerAccount("NOBODY", "1234"));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, "錯誤");
  EXPECT_FALSE(boxes()[0].text.empty());
  EXPECT_NE(boxes()[0].text, "註冊失敗(原因不明)") << "the server's MESSAGE is shown";

  // A bare refusal on the page that serves the actions carries no MESSAGE, so the tool's fallback
  // text is expected.
  Json::Value f;
  f["page"] = "check_certification.aspx";
  f["times"] = 1;
  f["body"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"false\"/>";
  ASSERT_TRUE(sim_->addFault(f));
  EXPECT_FALSE(accounts->registerAccount("NOBODY", "1234"));
  EXPECT_EQ(boxes().back().text, "註冊失敗(原因不明)");
  EXPECT_EQ(profileValue("USERS", card.number), "<none>");
}

// --- the registration prompt

TEST_F(AccountTest, PromptCancelThenNoShowsTheDialogAgainAndAWrongPasswordToo) {
  loggedIn();
  addAccount("NEW1", "pw");
  // Answers queued in order: the notice that the card is unregistered, a cancelled dialog, No to
  // giving up, a wrong password, the wrong-password box, then the right password.
  ui.queueAnswer(qor::ui::IDOK);  // "尚未在安控(zq)註冊"
  ui.queueNewAccount(std::nullopt);
  ui.queueAnswer(qor::ui::IDNO);  // not giving up
  ui.queueNewAccount(entry("NEW1", "bad"));
  ui.queueAnswer(qor::ui::IDOK);  // wrong password
  ui.queueNewAccount(entry("NEW1", "pw"));
  // Three new-account dialogs and three boxes trace the loop; only the last entry is registered.
  EXPECT_TRUE(accounts->registrationPrompt());
  EXPECT_EQ(ui.newAccountDialogs().size(), 3u);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "新增安控(zq)帳號");
  EXPECT_EQ(shown[0].text, "目前這張憑證卡【C0001】尚未在安控(zq)註冊,請先新增這張憑證卡帳號使用者!");
  EXPECT_EQ(shown[1].caption, "憑證卡【C0001】");
  EXPECT_EQ(shown[1].text, "確定不新增憑證卡使用者帳號\r\n按 [是] 停止登入簽章,否則重新輸入帳號。");
  EXPECT_EQ(shown[1].buttons, qor::ui::Buttons::YesNo);
  EXPECT_EQ(shown[1].icon, qor::ui::Icon::Question);
  EXPECT_EQ(shown[2].text, "檢查帳號(輸入的密碼錯誤)");
  EXPECT_EQ(registrations().size(), 1u);
  // Only one tray-click change is recorded, showing the window, and the main window stays visible
  // afterwards.
  EXPECT_EQ(trayClicks, (std::vector<bool>{true}));
  EXPECT_TRUE(ui.mainWindowVisible());
}

TEST_F(AccountTest, PromptCancelThenYesEndsTheLogin) {
  loggedIn();
  ui.queueAnswer(qor::ui::IDOK);
  ui.queueNewAccount(std::nullopt);
  ui.queueAnswer(qor::ui::IDYES);
  // Yes after a cancel ends the prompt with false; no password check is sent.
  EXPECT_FALSE(accounts->registrationPrompt());
  EXPECT_EQ(ui.newAccountDialogs().size(), 1u);
  EXPECT_EQ(sim_->requests(0, "check_pwd").size(), 0u);
}

TEST_F(AccountTest, ServerLoginRegistersAnUnknownCardThroughThePromptAndLooksItUpAgain) {
  // verifyToken 0, and registerCard is hooked to the prompt, so the server login meets an
  // unregistered card.
  settings.verifyToken = 0;
  addAccount("NEW1", "pw");
  hooks.registerCard = [this] { return accounts->registrationPrompt(); };
  ASSERT_TRUE(flow->cardLogin("1234").ok());
  ui.queueAnswer(qor::ui::IDOK);
  ui.queueNewAccount(entry("NEW1", "pw"));
  std::string error;
  EXPECT_TRUE(flow->serverLogin(error)) << error;
  EXPECT_EQ(flow->values().account, "NEW1");
  // get_users is asked twice, before the registration and again after it.
  EXPECT_EQ(sim_->requests(0, "get_users").size(), 2u);
  EXPECT_EQ(profileValue("USERS", card.number), "NEW1");
}

// --- tray command 32772

TEST_F(AccountTest, NewAccountCommandRegistersAndPutsTheTrayClickBack) {
  loggedIn();
  addAccount("NEW1", "pw");
  ui.queueNewAccount(entry("NEW1", "pw"));
  accounts->newAccount();
  EXPECT_EQ(registrations().size(), 1u);
  // The tray click is switched to show the window around the dialog and switched back afterwards.
  EXPECT_EQ(trayClicks, (std::vector<bool>{true, false}));
  // Cancelled: nothing asked.
  accounts->newAccount();
  // The cancelled second command sent no password check, yet it still switched the tray click on
  // and off.
  EXPECT_EQ(sim_->requests(0, "check_pwd").size(), 1u);
  EXPECT_EQ(trayClicks, (std::vector<bool>{true, false, true, false}));
}

// --- the account list

class AccountListTest : public AccountTest {
 protected:
  // Every list test starts logged in, with accounts A, B and C and a limit of two checked.
  void SetUp() override {
    AccountTest::SetUp();
    loggedIn();
    view.accounts = {"A", "B", "C"};
    view.maxAccounts = 2;
  }
  // Only the shown rows count, so unused row slots do not show up in the compared vectors.
  std::vector<bool> checks(const std::vector<qor::ui::AccountRow>& rows) {
    std::vector<bool> out;
    for (const auto& r : rows)
      if (r.shown) out.push_back(r.checked);
    return out;
  }
  Json::Value certGroups() { return sim_->ledger("certGroups"); }
};

TEST_F(AccountListTest, LimitedBoxesAtLeastOneAndTheGroupOfTheCheckedAccounts) {
  view.fullConnectSupport = 1;
  // Trace: B off leaves A and C; B on is refused with two already checked; A and C off; Accept
  // with nothing checked is refused with a warning; A and C on; Accept.
  ui.queueDialogActions({{DialogAction::ToggleBox, 1},  // B off: A and C stay
                         {DialogAction::ToggleBox, 1},  // B on again: two others are checked, refused
                         {DialogAction::ToggleBox, 0},
                         {DialogAction::ToggleBox, 2},
                         {DialogAction::Accept},  // nothing checked: kept open
                         {DialogAction::ToggleBox, 0},
                         {DialogAction::ToggleBox, 2},
                         {DialogAction::Accept}});
  // Answers the warning box; the second answer accepts the restart, which makes manageAccounts
  // return true.
  ui.queueAnswer(qor::ui::IDOK);   // "最少要有一個帳號"
  ui.queueAnswer(qor::ui::IDYES);  // restart now
  EXPECT_TRUE(accounts->manageAccounts());
  const auto lists = ui.accountLists();
  ASSERT_EQ(lists.size(), 1u);
  // dialog.rows is the list as opened, while rows below is the list as the dialog left it.
  EXPECT_EQ(checks(lists[0].dialog.rows), (std::vector<bool>{true, true, true})) << "the opening shows them all";
  EXPECT_EQ(lists[0].dialog.hint, "最多勾選在使用的帳號為2個");
  EXPECT_EQ(lists[0].dialog.cardNumber, "C0001");
  EXPECT_FALSE(lists[0].dialog.showConnectButton);
  EXPECT_EQ(checks(lists[0].rows), (std::vector<bool>{true, false, true}));
  ASSERT_GE(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].text, "最少要有一個帳號");
  EXPECT_EQ(boxes()[0].icon, qor::ui::Icon::Warning);
  EXPECT_EQ(boxes()[1].text, "帳號變更需重新啟動程式才會完成，現在要重啟嗎?");
  EXPECT_EQ(boxes()[1].caption, "提醒");
  // The group is the checked accounts in row order; the default account under USERS is the first
  // of them.
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO"), "A,C");
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO_UNUSE"), "");
  EXPECT_EQ(profileValue("USERS", "C0001"), "A");
  ASSERT_EQ(certGroups().size(), 1u);
  EXPECT_EQ(certGroups()[0]["uid"].asString(), "A,C");
  EXPECT_EQ(certGroups()[0]["sn"].asString(), "SN0001");
}

TEST_F(AccountListTest, UnlimitedBoxesAskBeforeDroppingAnAccountAndKeepItLast) {
  view.fullConnectSupport = 0;
  profile("SYSTEM", "GROUP_EMPNO_UNUSE", "B");
  // With FULL_CONNECT_SUPPORT 0 a third checked box is allowed. Unchecking B makes the first
  // Accept ask whether to delete B; No keeps the list open, and the second Accept is answered Yes.
  ui.queueDialogActions({{DialogAction::ToggleBox, 2},  // C off
                         {DialogAction::ToggleBox, 2},  // and on again beside two others: unlimited
                         {DialogAction::ToggleBox, 1},  // B off
                         {DialogAction::Accept},        // asked, answered No: kept open
                         {DialogAction::Accept}});
  ui.queueAnswer(qor::ui::IDNO);
  ui.queueAnswer(qor::ui::IDYES);  // delete B
  ui.queueAnswer(qor::ui::IDNO);   // no restart now
  // Answering No to the restart leaves manageAccounts false although the list was accepted.
  EXPECT_FALSE(accounts->manageAccounts());
  const auto lists = ui.accountLists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].accepted);
  EXPECT_TRUE(lists[0].dialog.showConnectButton);
  EXPECT_EQ(checks(lists[0].dialog.rows), (std::vector<bool>{true, true, true})) << "FULL_CONNECT_SUPPORT 0 checks all";
  EXPECT_EQ(checks(lists[0].rows), (std::vector<bool>{true, false, true}));
  ASSERT_EQ(boxes().size(), 3u);
  EXPECT_EQ(boxes()[0].text, "確定要刪除B帳號嗎?\n(刪除帳號需要重啟工具才能生效)");
  EXPECT_EQ(boxes()[0].caption, "簽章工具");
  EXPECT_EQ(profileValue("USERS", "C0001"), "A");
  // The dropped account B stays in the group, placed last, and is listed in GROUP_EMPNO_UNUSE.
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO"), "A,C,B");
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO_UNUSE"), "B");
  ASSERT_EQ(certGroups().size(), 1u);
  EXPECT_EQ(certGroups()[0]["uid"].asString(), "A,C,B");
}

TEST_F(AccountListTest, TheUnusedAccountsOpenUncheckedAndARefusedGroupIsSaid) {
  view.fullConnectSupport = 1;
  // With FULL_CONNECT_SUPPORT 1, an account named in GROUP_EMPNO_UNUSE opens unchecked.
  profile("SYSTEM", "GROUP_EMPNO_UNUSE", "C");
  Json::Value f;
  f["page"] = "set_cert_group";
  f["times"] = 1;
  f["body"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"false\"/>";
  ASSERT_TRUE(sim_->addFault(f));
  ui.queueDialogActions({{DialogAction::Accept}});
  // The refused set_cert_group gives false and one box, while the profile keeps what was written
  // before the request.
  EXPECT_FALSE(accounts->manageAccounts());
  EXPECT_EQ(checks(ui.accountLists()[0].dialog.rows), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"帳號變更未完成"}));
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO"), "A,B") << "written before the request, kept after its refusal";
}

TEST_F(AccountListTest, OnlySixteenRowsAndAClosedListChangesNothing) {
  view.fullConnectSupport = 1;
  view.accounts.clear();
  // Eighteen accounts; the list holds only the first sixteen, U101 to U116.
  for (int i = 1; i <= 18; ++i) view.accounts.push_back("U" + std::to_string(100 + i));
  // With no queued actions the list closes without OK, so nothing is written and no group request
  // is sent.
  EXPECT_FALSE(accounts->manageAccounts());
  const auto rows = ui.accountLists()[0].dialog.rows;
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.back().label, "U116");
  EXPECT_EQ(profileValue("SYSTEM", "GROUP_EMPNO"), "<none>");
  EXPECT_EQ(certGroups().size(), 0u);
}

TEST_F(AccountListTest, FinishingAnEmptyListLeavesTheGroupAlone) {
  view.fullConnectSupport = 0;
  view.accounts.clear();
  profile("USERS", "C0001", "A");
  ui.queueDialogActions({{DialogAction::Accept}});
  // Accepting a list with no accounts leaves the default account as it was and sends no group
  // request.
  EXPECT_FALSE(accounts->manageAccounts());
  EXPECT_TRUE(ui.accountLists()[0].accepted);
  EXPECT_EQ(profileValue("USERS", "C0001"), "A");
  EXPECT_EQ(certGroups().size(), 0u);
}

TEST_F(AccountListTest, AddingAnAccountFillsTheNextRow) {
  view.fullConnectSupport = 0;
  addAccount("NEW1", "pw");
  // With no card present, pressing the add button (1011) shows only the not-ready box and opens no
  // dialog.
  state.cardPresent.store(false);
  ui.queueDialogActions({{DialogAction::Press, 1011}});
  accounts->manageAccounts();
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"未插入卡片或讀卡裝置未備妥!"}));
  EXPECT_TRUE(ui.newAccountDialogs().empty());

  state.cardPresent.store(true);
  // Two presses: the first registers NEW1, and the second is refused at the password check.
  ui.queueDialogActions({{DialogAction::Press, 1011}, {DialogAction::Press, 1011}});
  ui.queueNewAccount(entry("NEW1", "pw"));
  ui.queueNewAccount(entry("NEW1", "wrong"));
  accounts->manageAccounts();
  const auto rows = ui.accountLists().back().rows;
  // NEW1 fills row 3, the first free row after A, B and C.
  EXPECT_EQ(rows[3], (qor::ui::AccountRow{"NEW1", true, true}));
  EXPECT_FALSE(rows[4].shown) << "a refused password adds no row";
  EXPECT_EQ(registrations().size(), 1u);
  EXPECT_EQ(trayClicks, (std::vector<bool>{true, true}));
}

// --- the connection-account dialog

TEST_F(AccountListTest, ConnectionAccountsAtMostTwoAndWrittenOnlyWhenChanged) {
  // A limit of five, yet the connection dialog still allows at most two.
  view.maxAccounts = 5;
  view.connected = {{"A", true}, {"B", true}, {"C", false}};
  // Two connected: a third box is refused whatever MAX_ACCT_NUM says; OK without a change writes nothing.
  ui.queueDialogActions({{DialogAction::ToggleBox, 2}, {DialogAction::Accept}});
  // Toggling the third box with two already connected is refused, and an Accept without a change
  // returns false and writes nothing.
  EXPECT_FALSE(accounts->connectionAccounts());
  EXPECT_EQ(ui.accountChoices().back(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), "<none>");

  // CONNECT_EMPNO decides over the connected marks.
  profile("SYSTEM", "CONNECT_EMPNO", "C");
  // With CONNECT_EMPNO set to C, the dialog opens with only C checked.
  ui.queueDialogActions({{DialogAction::Accept}});
  EXPECT_FALSE(accounts->connectionAccounts());
  EXPECT_EQ(ui.accountChoices().back(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), "C");

  // A change: written; cancel: not.
  ui.queueDialogActions({{DialogAction::ToggleBox, 0}, {DialogAction::ToggleBox, 2}});
  // Without an Accept the dialog is cancelled: false, and nothing is written.
  EXPECT_FALSE(accounts->connectionAccounts());
  // A on and C off, then Accept, writes A.
  ui.queueDialogActions({{DialogAction::ToggleBox, 0}, {DialogAction::ToggleBox, 2}, {DialogAction::Accept}});
  EXPECT_TRUE(accounts->connectionAccounts());
  EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), "A");
  // Unchecking A leaves none, and CONNECT_EMPNO is written as an empty value.
  ui.queueDialogActions({{DialogAction::ToggleBox, 0}, {DialogAction::Accept}});
  EXPECT_TRUE(accounts->connectionAccounts());
  EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), "");
  const auto shown = ui.shown().back();
  EXPECT_EQ(shown.caption, "指定連線帳號");
  EXPECT_EQ(shown.text, "同時只可選擇 2 個帳號連線");
}

TEST_F(AccountListTest, AChangedConnectionFromTheListAsksForARestart) {
  view.fullConnectSupport = 0;
  view.connected = {{"A", true}, {"B", true}, {"C", false}};
  // The list first, then the connection dialog it opens.
  ui.queueDialogActions({{DialogAction::Press, 1036}});
  // Queued for the connection dialog that button 1036 opens from the list: B off, then Accept,
  // which leaves A.
  ui.queueDialogActions({{DialogAction::ToggleBox, 1}, {DialogAction::Accept}});
  // The list itself closes without OK but still reports that a restart is needed.
  const auto result = accounts->accountList();
  EXPECT_FALSE(result.ok) << "closed without 完成離開";
  EXPECT_TRUE(result.restart);
  EXPECT_FALSE(accounts->manageAccounts()) << "no restart without OK";
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"變更連線帳號需要重啟工具後才能生效"}));
  EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), "A");
}

TEST(AccountTableTest, OrderedByTheSystemCodePageBytes) {
  CardAccountTable table;
  // Upper case sorts before lower case, and the duplicate a1 appears only once.
  table.refresh({"b2", "A1", "a1", "B2", "a1"});
  EXPECT_EQ(table.accounts(), (std::vector<std::string>{"A1", "B2", "a1", "b2"}));
}

}  // namespace
