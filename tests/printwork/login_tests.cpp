// The account login: organisation codes, the ZQ password check and the AD login against the simulator,
// what reaches the server and the log, the password store, and the account choice of dialog 150.
#include "common/profile.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/service/print_service.h"
#include "printtool/service/service_control.h"
#include "printtool/work/work_texts.h"
#include "support/waits.h"
#include "work_fixture.h"

namespace qor::test {
namespace {

using print::AccountLogin;
using print::CAcctMgr;

// Adds helpers that fill the login window's controls as a user would and read back the messages
// the scripted window has shown.
class PrintLoginTest : public PrintWorkTest {
 protected:
  void typeLogin(const std::string& account, const std::string& password) {
    host->ui_.setControlText(ui::control::kAccount, account);
    host->ui_.setControlText(ui::control::kPassword, password);
  }
  // The text of every message shown so far, oldest first.
  std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    for (const auto& s : host->ui_.shown()) out.push_back(s.text);
    return out;
  }
};

// The code runs from just after the first "(" up to, not including, the last character: "a(b(c))"
// gives "b(c)", "x(" leaves nothing between, and an entry without "(" has no code.
TEST(OrganisationCode, IsTheTextBetweenTheFirstParenthesisAndTheLastCharacter) {
  struct Case {
    const char* entry;
    const char* code;
  } cases[] = {{"臺北地檢署(tpc)", "tpc"}, {"法務部(moj)", "moj"}, {"無代碼", ""}, {"a(b(c))", "b(c)"}, {"x(", ""}};
  for (const auto& c : cases) EXPECT_EQ(print::organisationCodeOf(c.entry), c.code) << c.entry;
}

TEST_F(PrintLoginTest, AccountStringFollowsTheChosenOrganisation) {
  ASSERT_TRUE(scenario(R"({"orgs":[{"name":"臺北地檢署","code":"tpc"},{"name":"法務部","code":"moj"}],
    "accounts":[{"uid":"tpcA1","password":"pw"},{"uid":"A1","password":"pw"},{"uid":"x1","password":"pw"}]})"));
  // SHOW_OEG_LIST makes the list visible and LAST_ORG names the entry chosen again, matched as the
  // full "name(code)" text.
  setProfile("SYSTEM", "SHOW_OEG_LIST", "1");
  setProfile("SYSTEM", "LAST_ORG", "法務部(moj)");
  login->loadOrganisationList();
  auto list = host->ui_.control(ui::control::kOrgList);
  ASSERT_EQ(list.items, (std::vector<std::string>{"臺北地檢署(tpc)", "法務部(moj)"}));
  EXPECT_EQ(list.selected, 1) << "LAST_ORG is selected again";
  EXPECT_TRUE(list.visible);

  // Under tpc a bare account gets the code prefixed and one that has it already is sent unchanged;
  // under moj the bare account is sent as typed, and every "moj" is cut from "xmoj1moj", leaving
  // "x1".
  struct Case {
    int org;
    const char* typed;
    const char* sent;
    const char* logged;
  } cases[] = {
      {0, "A1", "tpcA1", "add org code to account string :tpcA1."},
      {0, "tpcA1", "tpcA1", "the org code is included in the account string:tpcA1."},
      {1, "A1", "A1", "add org code to account string :A1."},
      {1, "xmoj1moj", "x1", "the 'moj' code is remove from the account string:x1."},
  };
  for (const auto& c : cases) {
    host->ui_.setSelected(ui::control::kOrgList, c.org);
    typeLogin(c.typed, "pw");
    std::string zq;
    // With null account and password the check reads them from the window's controls, as typed
    // just above.
    EXPECT_TRUE(login->checkPassword(nullptr, nullptr, zq)) << c.typed;
    // The last posted check_pwd body belongs to this case.
    auto bodies = actionBodies("check_pwd");
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find(std::string("UID='") + c.sent + "'"), std::string::npos) << bodies.back();
    EXPECT_TRUE(host->log_.has(c.logged)) << c.logged;
  }
}

// The list is loaded but LAST_ORG is unset, so nothing is selected; the routine must stop before
// the server is asked, show only the demand to choose, and leave both buttons usable.
TEST_F(PrintLoginTest, NoOrganisationChosenSendsNothing) {
  ASSERT_TRUE(scenario(R"({"orgs":[{"name":"臺北地檢署","code":"tpc"}]})"));
  setProfile("SYSTEM", "SHOW_OEG_LIST", "1");
  login->loadOrganisationList();
  typeLogin("A1", "pw");
  size_t before = sim->requests(0).size();
  EXPECT_FALSE(login->loginRoutine(true));
  EXPECT_EQ(sim->requests(0).size(), before) << "no check may be sent without an organisation";
  EXPECT_EQ(shownTexts(), std::vector<std::string>{print::text::kMustChooseOrg});
  EXPECT_TRUE(host->ui_.control(ui::control::kLogin).enabled);
  EXPECT_TRUE(host->ui_.control(ui::control::kClose).enabled);
}

// The password holds all five XML special characters; because the server compares the unescaped
// value, success proves the escaping round-trips.
TEST_F(PrintLoginTest, PasswordReachesTheServerEscapedAndNeverTheLog) {
  const std::string password = "a<b&c'd\"e>";
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"B&1","password":"a<b&c'd\"e>","adPassword":"a<b&c'd\"e>"}]})"));
  std::string account = "B&1", zq;
  EXPECT_TRUE(login->checkPassword(&account, &password, zq)) << "the server compares the unescaped password";
  EXPECT_TRUE(login->adLogin(&account, &password, zq));
  auto bodies = actionBodies("check_pwd");
  // Only the direct check posts check_pwd; the AD login reaches the server through other actions.
  ASSERT_EQ(bodies.size(), 1u);
  // Each of < & ' " > arrives as its entity.
  EXPECT_NE(bodies[0].find("PWD='a&lt;b&amp;c&apos;d&quot;e&gt;'"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("UID='B&amp;1'"), std::string::npos) << bodies[0];
  // No log line may carry the password raw or escaped; the two exchanges are each expected to show
  // "******" in its place.
  int hidden = 0;
  for (const auto& line : host->log_.lines()) {
    EXPECT_EQ(line.find("a&lt;b"), std::string::npos) << line;
    EXPECT_EQ(line.find("a<b&c"), std::string::npos) << line;
    hidden += line.find("******") != std::string::npos;
  }
  EXPECT_EQ(hidden, 2) << "both exchanges are logged with the password hidden";
  // The store keeps the raw password, under the account name, in section PRINT.
  EXPECT_EQ(profile::readScrambledSecret(profilePath, "PRINT", "B&1").value_or(""), password);
}

// The literal token "false" from the server counts as no token, yet the verify code is kept and
// the login still succeeds.
TEST_F(PrintLoginTest, TokenFalseIsNotTaken) {
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"T1","password":"pw","token":"false","verifyCode":"VC9"}]})"));
  EXPECT_TRUE(loginAs("T1", "pw"));
  EXPECT_EQ(loginState.current().token, "");
  EXPECT_EQ(loginState.current().verifyCode, "VC9");
  EXPECT_TRUE(loginState.loggedIn);
}

// The AD pair ad.user/adpw resolves to the ZQ number E77, whose user-group request then yields
// Z-77 in the out parameter.
TEST_F(PrintLoginTest, AdAccountBecomesItsZqEmployeeNumber) {
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"ad.user","password":"zq","adPassword":"adpw","zqEmpNo":"E77"},
    {"uid":"E77","password":"zq","zqEmpNo":"Z-77"}]})"));
  std::string account = "ad.user", password = "adpw", zq;
  EXPECT_TRUE(login->adLogin(&account, &password, zq));
  EXPECT_EQ(zq, "Z-77") << "from the user-group request for E77";
  EXPECT_FALSE(loginState.current().token.empty());
  EXPECT_EQ(actionBodies("get_user_group").size(), 1u);
  // The stored password is the AD one, under the AD name.
  EXPECT_EQ(profile::readScrambledSecret(profilePath, "PRINT", "ad.user").value_or(""), "adpw");
  EXPECT_TRUE(host->log_.has("try to login ad acct:ad.user."));

  // An empty password ends the AD login before any request.
  std::string empty;
  size_t before = sim->requests(0).size();
  EXPECT_FALSE(login->adLogin(&account, &empty, zq)) << "an empty password is no AD login";
  EXPECT_EQ(sim->requests(0).size(), before);
}

// Unknown account gives code 10, wrong password code 20, and any other code is formatted into the
// generic text; with detailed messages off the user sees only the plain failure while the log
// still gets the detailed text.
TEST_F(PrintLoginTest, RefusedChecksShowTheServersCodeOnlyWithDetailedMessages) {
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"R7","password":"pw","returnCode":"7"}]})"));
  struct Case {
    const char* account;
    const char* password;
    bool detail;
    std::string shown;
    std::string logged;
  } cases[] = {
      {"nobody", "pw", true, print::text::kZqCode10, print::text::kZqCode10},
      {"A1", "wrong", true, print::text::kZqCode20, print::text::kZqCode20},
      {"R7", "pw", true, print::format(print::text::kZqCodeOther, "7"), print::format(print::text::kZqCodeOther, "7")},
      {"A1", "wrong", false, print::text::kLoginFailed, print::text::kZqCode20},
  };
  for (const auto& c : cases) {
    setProfile("SYSTEM", "DETAIL_ERROR_MESSAG", c.detail ? "1" : "0");
    std::string account = c.account, password = c.password, zq;
    size_t shownBefore = host->ui_.shown().size();
    // Counted before each case because the same text recurs across cases.
    int loggedBefore = host->log_.count(c.logged);
    EXPECT_FALSE(login->checkPassword(&account, &password, zq)) << c.account;
    auto shown = host->ui_.shown();
    ASSERT_EQ(shown.size(), shownBefore + 1);
    EXPECT_EQ(shown.back().text, c.shown);
    EXPECT_EQ(shown.back().caption, "錯誤");
    EXPECT_EQ(host->log_.count(c.logged), loggedBefore + 1) << "the detailed text is always logged";
  }
  EXPECT_FALSE(loginState.loggedIn);
}

// A manual login that fails shows the ZQ failure after the check's own message and leaves the tray
// not logged in.
TEST_F(PrintLoginTest, FailedLoginRoutineTellsTheUserUnlessLoggingInAutomatically) {
  typeLogin("A1", "wrong");
  EXPECT_FALSE(login->loginRoutine(true));
  EXPECT_EQ(shownTexts().back(), print::text::kLoginZqFailed);
  EXPECT_EQ(host->ui_.trayTooltip(), "尚未登入(1.0.3.200)");

  // With auto login checked and the call made with false, the routine adds nothing beyond the
  // check's own message.
  host->ui_.setChecked(ui::control::kAutoLogin, true);
  size_t before = host->ui_.shown().size();
  EXPECT_FALSE(login->loginRoutine(false));
  auto shown = host->ui_.shown();
  ASSERT_EQ(shown.size(), before + 1) << "only the check's own message";
  EXPECT_NE(shown.back().text, print::text::kLoginZqFailed);
}

// CONNECT_EMPNO survives only when the account logging in matches LAST_LOGIN_EMPNO: OLD9 against
// A1 clears it, A1 against A1 keeps "A1,B2".
TEST_F(PrintLoginTest, AnotherAccountClearsTheConnectionChoice) {
  struct Case {
    const char* last;
    bool cleared;
  } cases[] = {{"OLD9", true}, {"A1", false}};
  for (const auto& c : cases) {
    setProfile("SYSTEM", "LAST_LOGIN_EMPNO", c.last);
    setProfile("SYSTEM", "CONNECT_EMPNO", "A1,B2");
    typeLogin("A1", "pw");
    bool ok = false;
    withClockMoving([&] { ok = login->loginRoutine(true); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(profileValue("SYSTEM", "CONNECT_EMPNO"), c.cleared ? "" : "A1,B2") << c.last;
    EXPECT_EQ(profileValue("SYSTEM", "LAST_LOGIN_EMPNO"), "A1");
    EXPECT_EQ(loginState.current().employeeNumber, "A1");
    EXPECT_TRUE(host->log_.has(print::text::kLoggedInStarting));
  }
  // Over both logins the bookkeeping was cleared once, and a successful login hides the main
  // window.
  EXPECT_EQ(host->bookkeepingCleared, 1);
  EXPECT_FALSE(host->ui_.mainWindowVisible());
}

// The saved password is filled in only while remember is checked; otherwise the field is emptied,
// even over typed text.
TEST_F(PrintLoginTest, StoredPasswordFillsTheWindowWhenRemembered) {
  EXPECT_TRUE(loginAs("A1", "pw"));
  setProfile("SYSTEM", "LAST_LOGIN_EMPNO", "A1");
  for (bool remember : {true, false}) {
    host->ui_.setChecked(ui::control::kRememberPassword, remember);
    host->ui_.setControlText(ui::control::kPassword, "stale");
    login->fillLoginWindow();
    EXPECT_EQ(host->ui_.control(ui::control::kAccount).text, "A1");
    EXPECT_EQ(host->ui_.control(ui::control::kPassword).text, remember ? "pw" : "");
  }
  // A 32-character password is refused and the stored one stays.
  EXPECT_FALSE(login->storePassword("A1", std::string(32, 'x'))) << "longer than the store holds";
  EXPECT_EQ(profile::readScrambledSecret(profilePath, "PRINT", "A1").value_or(""), "pw");
}

// Unchecking remember also disables auto login; the keys take "0"/"1" and "YES" respectively.
TEST_F(PrintLoginTest, CheckBoxesWriteTheirKeys) {
  host->ui_.setChecked(ui::control::kRememberPassword, false);
  login->onRememberPasswordToggled();
  EXPECT_FALSE(host->ui_.control(ui::control::kAutoLogin).enabled);
  EXPECT_EQ(profileValue("SYSTEM", "CHECK_SHOW_PASWD"), "0");
  host->ui_.setChecked(ui::control::kRememberPassword, true);
  login->onRememberPasswordToggled();
  EXPECT_TRUE(host->ui_.control(ui::control::kAutoLogin).enabled);
  EXPECT_EQ(profileValue("SYSTEM", "CHECK_SHOW_PASWD"), "1");
  host->ui_.setChecked(ui::control::kAutoLogin, true);
  login->onAutoLoginToggled();
  EXPECT_EQ(profileValue("SYSTEM", "AP_START_AUTO_LOGIN"), "YES");
}

// The queued YES answers the logout question; afterwards the window is back with the stored
// password refilled over the empty field.
TEST_F(PrintLoginTest, LogoutStopsTheWorkAndShowsTheWindow) {
  EXPECT_TRUE(loginAs("A1", "pw"));
  typeLogin("A1", "");
  host->ui_.queueAnswer(ui::IDYES);
  login->onLoginAccountMenu();
  EXPECT_FALSE(loginState.loggedIn);
  EXPECT_TRUE(host->ui_.mainWindowVisible());
  EXPECT_EQ(host->ui_.control(ui::control::kPassword).text, "pw");
  EXPECT_EQ(host->ui_.trayTooltip(), "列印服務已登出(ver:1.0.3.200)");
  EXPECT_TRUE(host->log_.has("StopThread"));
}

// Of five accounts the dialog holds four; the saved "XB2,A1" checks only A1, since XB2 matches no
// item exactly.
TEST(AccountChoice, AtMostTwoAccountsAndTheChoiceIsWritten) {
  TempDir dir;
  const std::string profile = dir.file("QorPrint.ini");
  CAcctMgr dialog({"A1", "B2", "C3", "D4", "E5"}, "XB2,A1");
  ASSERT_EQ(dialog.count(), 4u) << "four accounts are shown";
  EXPECT_TRUE(dialog.checked(0));
  EXPECT_FALSE(dialog.checked(1)) << "XB2 is not the item B2";
  // C3 is the second check and is taken; a third is refused and stays unchecked.
  EXPECT_TRUE(dialog.toggle(2));
  EXPECT_FALSE(dialog.toggle(3)) << "a third account is refused";
  EXPECT_FALSE(dialog.checked(3));
  ui::ScriptedUi ui;
  ui.queueAnswer(ui::IDYES);
  // Confirming writes the checked accounts as a comma list, after the restart question is answered
  // YES.
  EXPECT_TRUE(dialog.ok(profile, ui));
  EXPECT_EQ(ini::getString("SYSTEM", "CONNECT_EMPNO", "", 128, profile), "A1,C3");
  EXPECT_EQ(ui.shown().at(0).text, print::text::kAskRestartForAccounts);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// The main window's wiring: the login button logs in and arms the per-thread watch, timer 113 logs out,
// the supervision timers reach the supervision, and closing ends the work without waiting for the poll.
TEST_F(PrintLoginTest, ServiceTakesTheWindowsButtonsAndTimers) {
  const print::StartupContext context = serviceContext();
  print::PrintService service(context, host->ui_, host->timers_, host->log_, host->zq(), {});
  print::PrintSettings settings = serviceSettings();
  settings.watchdocSleep = true;
  service.configure(settings);
  typeLogin("A1", "pw");
  // The login command is handled by the service, logs in, and arms the per-thread watch timer.
  withClockMoving([&] { EXPECT_TRUE(service.onCommand(ui::control::kLogin)); });
  EXPECT_TRUE(service.loginState().loggedIn);
  EXPECT_TRUE(host->timers_.armed(print::timer_id::kThreadWait));
  EXPECT_TRUE(sim->waitForRequests("waitprint.aspx", 1));
  // The service returns false for close, leaving it to the window.
  EXPECT_FALSE(service.onCommand(ui::control::kClose)) << "closing the window is the window's";
  EXPECT_TRUE(service.onTimer(print::timer_id::kThreadWait));
  // A timer id the service does not own is declined.
  EXPECT_FALSE(service.onTimer(102));
  // Armed so the firing below finds it running; handling it logs out, shows the window and disarms
  // it.
  host->timers_.arm(print::kTimerLogout, 200);
  EXPECT_TRUE(service.onTimer(print::kTimerLogout));
  EXPECT_FALSE(service.loginState().loggedIn);
  EXPECT_TRUE(host->ui_.mainWindowVisible());
  EXPECT_FALSE(host->timers_.armed(print::kTimerLogout));
  qor::test::runWhileMovingClock(clock, [&] { service.shutdown(); });
  EXPECT_TRUE(host->log_.has("列印程序結束("));
}

// The tray of the running service: the serving tooltip of the login counts the seconds of a wait
// request, and an update after the service stopped puts the icon back instead of changing nothing.
TEST_F(PrintLoginTest, ServingTooltipCountsTheWaitAndComesBackAfterTheServiceStopped) {
  const print::StartupContext context = serviceContext();
  print::PrintService service(context, host->ui_, host->timers_, host->log_, host->zq(), {});
  print::PrintSettings settings = serviceSettings();
  settings.batchUrl = "http://docs.example/papyra/batch/";
  settings.showPort = true;
  service.configure(settings);
  service.setTaskProcessor(&host->tasks);
  typeLogin("A1", "pw");
  withClockMoving([&] { EXPECT_TRUE(service.onCommand(ui::control::kLogin)); });
  // The simulator keeps the wait request open, so a wait is in progress while the tooltip is
  // checked.
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1, 15000));
  // Built from the login host, the batch URL, the account, the tool version and the port, which
  // appears because showPort is set.
  const std::string serving =
      "驗證:" + service.loginState().current().host +
      "\n公文:http://docs.example/papyra/batch/\n登入帳號 : A1\n工具版本 : 1.0.3.200\n服務埠號 : 8700";
  EXPECT_EQ(host->ui_.trayIcon(), 141);
  // The clock moved during the login, so timer 205 may already have counted once or twice: from
  // whatever it shows first, each tick adds one second.
  EXPECT_TRUE(service.onTimer(print::timer_id::kWaitSeconds));
  const std::string firstTip = host->ui_.trayTooltip();
  // A prefix check; atoi then reads the leading count, so "…\n等待 : 3 秒" gives 3.
  ASSERT_EQ(firstTip.rfind(serving + "\n等待 : ", 0), 0u) << firstTip;
  const int first = std::atoi(firstTip.c_str() + serving.size() + std::string("\n等待 : ").size());
  ASSERT_GE(first, 1);
  // The next two ticks must read exactly first+1 and first+2 seconds.
  for (int second = first + 1; second <= first + 2; ++second) {
    EXPECT_TRUE(service.onTimer(print::timer_id::kWaitSeconds));
    EXPECT_EQ(host->ui_.trayTooltip(), serving + "\n等待 : " + std::to_string(second) + " 秒");
  }

  // Stopping through the service's control takes the icon down.
  print::ServiceControl control(service, service.state(), service.loginState(), service.work(), 1, "/nowhere", {});
  withClockMoving([&] { control.stopService(); });
  EXPECT_FALSE(host->ui_.trayPresent()) << "stopping the service removes the icon";
  // Refreshing after the stop adds the icon back with the serving text but no wait line.
  service.refreshServingTooltip();
  EXPECT_TRUE(host->ui_.trayPresent()) << "the next update shows the icon again";
  EXPECT_EQ(host->ui_.trayIcon(), 141);
  EXPECT_EQ(host->ui_.trayTooltip(), serving) << "no wait is counted once the work stopped";
}

}  // namespace
}  // namespace qor::test
