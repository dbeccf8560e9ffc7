// The login hand-over and the restart and stopping routines against the office server simulator,
// with the scripted user interface, the manual clock and real window messages and shared memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "common/profile.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/net_probe.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/login/account_login.h"
#include "printtool/login/handover.h"
#include "printtool/service/service_control.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/window/main_window.h"
#include "printtool/work/print_work.h"
#include "printtool/work/wait_supervision.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::print {
namespace {

// Converts the text to UTF-16, takes its little-endian bytes and appends two zero bytes as one
// zero character, so "A" becomes four bytes: 'A', a zero, then the two ending zeros.
std::string zeroEndedWide(const std::string& utf8) {
  return utf16leBytes(utf8ToUtf16(utf8)) + std::string(2, '\0');
}

// The block is a fixed 1,024 bytes. Each case checks only the start of the block against the
// expected bytes and then requires every byte after that start to be zero. For the first case the
// start is 3 + 3 + 3 + 13 = 22 bytes, each text followed by its own zero.
TEST(HandOverBlock, FourZeroEndedTextsThenZeros) {
  const std::string big(1100, 'x');
  struct Case {
    std::array<std::string, 4> values;
    std::string expectedStart;  // the block up to the last text's zero; zeros follow
  } cases[] = {
      {{"A1", "TK", "VC", "http://h/zq/"}, std::string("A1\0TK\0VC\0http://h/zq/\0", 22)},
      {{"", "TK", "", "H"}, std::string("\0TK\0\0H\0", 7)},
      // Code page 950 bytes of 王.
      {{"王", "T", "V", "H"}, std::string("\xA4\xFD\0T\0V\0H\0", 9)},
      // A token too long for the block is left out with everything after it.
      {{"A1", big, "VC", "H"}, std::string("A1\0", 3)},
  };
  // The size is asserted rather than expected, so a block of the wrong length stops the test
  // before the prefix comparison reads past it.
  for (const auto& c : cases) {
    std::string block = watchdogBlock(c.values[0], c.values[1], c.values[2], c.values[3]);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(block.substr(0, c.expectedStart.size()), c.expectedStart) << c.values[0];
    // find_first_not_of returns npos only when no non-zero byte exists from the end of the
    // expected start onward. In the too-long-token case that means all 1,021 bytes after "A1\0"
    // are zero.
    EXPECT_EQ(block.find_first_not_of('\0', c.expectedStart.size()), std::string::npos) << "the rest is zero";
  }
}

// Exactly three quoted arguments after /login give a value, and anything else gives nullopt. Per
// these cases, the ending zero is optional and two arguments or an unclosed quote are refused. An
// odd byte count, which is half a UTF-16 unit, is also refused. A backslash before a quote keeps
// the quote, a doubled backslash before the closing quote leaves one backslash, and "/login"
// inside a quoted value stays text.
TEST(HandOverBlock, CopyDataLoginTakesThreeQuotedArguments) {
  using Args = std::array<std::string, 3>;
  struct Case {
    std::string block;
    std::optional<Args> expected;
  } cases[] = {
      {zeroEndedWide(R"(/login "A1" "TK" "VC")"), Args{"A1", "TK", "VC"}},
      {zeroEndedWide(R"(/login "王小明" "T K" "")"), Args{"王小明", "T K", ""}},
      {utf16leBytes(u"/login \"A1\" \"TK\" \"VC\""), Args{"A1", "TK", "VC"}},  // without the ending zero
      {zeroEndedWide(R"(/login "A1" "TK")"), std::nullopt},
      {zeroEndedWide(R"(/login "A1)"), std::nullopt},
      {zeroEndedWide(R"(/login "/A1" "tk \"q\" /login" "C:\v\\")"), Args{"/A1", R"(tk "q" /login)", R"(C:\v\)"}},
      {zeroEndedWide(""), std::nullopt},
      {"\x01", std::nullopt},  // half a character
  };
  // On failure the raw block is shown through ansiToUtf8 so the bytes that were parsed appear in
  // the message.
  for (const auto& c : cases) EXPECT_EQ(copyDataLoginArguments(c.block), c.expected) << ansiToUtf8(c.block);
}

// The date is always eight digits and the time four. A single-digit month, day, hour or minute is
// padded with a zero, as the first pair of checks shows.
TEST(HandOverBlock, StampsUrlsAndRestartParameters) {
  LocalTime t;
  t.year = 2026, t.month = 3, t.day = 7, t.hour = 9, t.minute = 5;
  EXPECT_EQ(rememberedDate(t), "20260307");
  EXPECT_EQ(rememberedTime(t), "0905");
  t.month = 12, t.day = 25, t.hour = 23, t.minute = 59;
  EXPECT_EQ(rememberedDate(t), "20261225");
  EXPECT_EQ(rememberedTime(t), "2359");

  // Per these cases, whatever follows the old address's zq or zqx segment is put after the new
  // root. A text with no such segment is appended to the root whole.
  const std::pair<std::string, std::string> urls[] = {
      {"http://old/zq/maintain/asp/check_certification.aspx", "https://new/zq/maintain/asp/check_certification.aspx"},
      {"http://old/zqx/maintain/asp/check_certification.aspx", "https://new/zq/maintain/asp/check_certification.aspx"},
      {"nothing", "https://new/zq/nothing"},
  };
  for (const auto& [old, expected] : urls) EXPECT_EQ(zqUrlForHost(old, "https://new/zq/"), expected) << old;

  // The first argument is carried into REBOOT(...). The login values are added as a quoted /login
  // switch only when the flag is true.
  LoginValues v{"A1", "TK", "VC", "http://h/zq/"};
  EXPECT_EQ(restartParameters(4242, false, v), "REBOOT(4242)");
  EXPECT_EQ(restartParameters(4242, true, v), R"(REBOOT(4242) /login "A1" "TK" "VC" "http://h/zq/")");
  // What a successor reads back from the bridge form is the login that was handed on.
  auto back = parseLoginArguments(
      joinCommandLineQuoted(splitCommandLine(restartParameters(4242, true, v)), commandLineSwitches()), true, false);
  // handOff is set only when the parser finds the /login switch in the rebuilt command line, so
  // this proves the switch survived splitting and quoted joining.
  EXPECT_TRUE(back.handOff);
  EXPECT_EQ(back.values, (std::array<std::string, 4>{"A1", "TK", "VC", "http://h/zq/"}));
  // So is a login whose values hold anything.
  const LoginValues odd[] = {{"/A1", "/tk+\"q\" x==", "-vc\\", "https://h/zq/ 王"},
                             {"A1", "REBOOT(1)", "/watch_login", ""}};
  // These values hold switch-like text, quotes, backslashes, spaces, non-ASCII and an empty host.
  // Each must come back unchanged, so the quoting must keep them from being read as switches or as
  // REBOOT.
  for (const LoginValues& o : odd) {
    back = parseLoginArguments(
        joinCommandLineQuoted(splitCommandLine(restartParameters(4242, true, o)), commandLineSwitches()), true, false);
    EXPECT_EQ(back.values, (std::array<std::string, 4>{o.employeeNumber, o.token, o.verifyCode, o.host}));
  }
}

using CollectingLog = qor::test::LogCollector;

// No job reaches these tests; one that did would be a fault of the test.
class NoTasks final : public TaskProcessor {
 public:
  // ADD_FAILURE marks the test failed but lets it go on, so one stray job does not hide what the
  // rest of the test shows.
  void process(const std::string& uid, CPrintEng&) override { ADD_FAILURE() << "unexpected job for " << uid; }
};

// Every callback outside the ones under test does nothing. The effects a test can observe are
// therefore only through the scripted UI, the manual timers, the collected log and the exchange
// with the simulator.
class Host final : public PrintWorkHost {
 public:
  // Members are built in declaration order, and the public log_ is declared before the private
  // zqClient_. The log therefore exists when the client is given it, and zq_ is built after the
  // client it wraps.
  explicit Host(ManualClock& clock) : timers_(clock), zqClient_(log_), zq_(zqClient_) {}
  const PrintWorkEnvironment& environment() override { return env; }
  ui::Ui& ui() override { return ui_; }
  ui::TimerTable& timers() override { return timers_; }
  LogSink& log() override { return log_; }
  ServerExchange& zq() override { return zq_; }
  // An empty printer list is enough because no job is ever printed here.
  std::string printerList() override { return "<LIST></LIST>"; }
  TaskProcessor& taskProcessor() override { return tasks_; }
  void restart() override {}
  void refreshServingTooltip() override {}
  void showAccountStates() override {}
  void uploadToolConfig() override {}
  void startSyncFolder(int, const std::string&, const std::string&) override {}
  void startFolderWatch() override {}
  void removeConnectAccountMenu() override {}
  void runPendingVersionCheck(bool) override {}
  void clearAccountBookkeeping() override {}

  // The environment is public so the fixture and tests can set the profile path, URLs and run mode
  // directly.
  PrintWorkEnvironment env;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_;
  CollectingLog log_;

 private:
  RequestClient zqClient_;
  RequestClientExchange zq_;
  NoTasks tasks_;
};

// Every probe answers reachable, so wait supervision never sees the network as down.
class AlwaysReachable final : public NetProbe {
 public:
  bool reachable(std::string_view, int, int) override { return true; }
};

// The simulator is started once for the whole suite. Each test then applies two accounts, A1 and
// B2, both with password "pw", and builds its own objects on a fresh temporary directory and
// manual clock.
class HandOverTest : public test::SharedSimTest {
 protected:
  static void SetUpTestSuite() { startPlainSim(); }

  void SetUp() override {
    SharedSimTest::SetUp();
    // If the base setup failed fatally, the simulator may be unusable, so nothing else is built.
    if (HasFatalFailure()) return;
    Json::Value accounts;
    for (const char* uid : {"A1", "B2"}) {
      Json::Value a;
      a["uid"] = uid;
      a["password"] = "pw";
      accounts["accounts"].append(a);
    }
    ASSERT_TRUE(sim->applyScenario(accounts));
    // The windows-folder variable is pointed into this test's temporary directory, overwriting any
    // existing value, and TearDown removes it.
    setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
    // The manual clock is installed globally for the test and detached again in TearDown.
    setClock(&clock);
    host = std::make_unique<Host>(clock);
    auto& env = host->env;
    env.profilePath = dir.file("QorPrint.ini");
    env.programFolder = dir.path() + "/";
    env.computerName = "pc-7";
    env.toolVersion = "1.0.3.200";
    env.zqUrl = sim->zqUrl();
    env.zqRoot = zqServerRoot(env.zqUrl);
    WaitSupervision::Hooks sv;
    // Both hooks read the login and environment when called, not when built. A later switch that
    // changes the host or the ZQ URL is therefore seen by supervision.
    sv.loginHost = [this] { return login.current().host; };
    sv.zqUrl = [this] { return host->env.zqUrl; };
    supervision = std::make_unique<WaitSupervision>(state, host->timers_, host->ui_, host->log_, probe, sv);
    work = std::make_unique<PrintWork>(*host, state, login, *supervision);
    accountLogin = std::make_unique<AccountLogin>(*host, login, *work, *supervision);
    // Print work is built before the account login that needs it, so the link back from work to
    // the login check is set afterwards.
    work->setLoginRecheck(accountLogin.get());
    LoginHandOver::Hooks ho;
    ho.setZqUrl = [this](const std::string& url) { host->env.zqUrl = url; };
    handOver =
        std::make_unique<LoginHandOver>(*host, state, login, *work, *supervision, watchdog, accountLogin.get(), ho);
    ServiceControl::Hooks sc;
    // No process is started: the program and parameters are recorded as one line. successorStarts
    // decides whether the start reports success, so a test can make it fail.
    sc.startSuccessor = [this](const std::string& program, const std::string& parameters) {
      successors.push_back(program + " " + parameters);
      return successorStarts;
    };
    // Ending the main window is only counted, so a test can check whether the restart path reached
    // it.
    sc.endMainWindow = [this] { ++windowEnded; };
    // The 4242 and the program path here are what the restart tests expect in "REBOOT(4242)" and
    // the successor line.
    service = std::make_unique<ServiceControl>(*host, state, login, *work, 4242, "/opt/qor/QorPrint", sc);
    // The hand-over sees each timer first. Only ids it does not claim, when onTimer returns false,
    // go on to service control.
    host->timers_.setHandler([this](int id) {
      if (!handOver->onTimer(id)) service->onTimer(id);
    });
  }

  void TearDown() override {
    // Shutdown runs while the clock moves, so workers pausing on the manual clock can finish.
    // Afterwards the simulator releases any poll still held for either account.
    qor::test::runWhileMovingClock(clock, [&] { work->shutdown(); });
    for (const char* uid : {"A1", "B2"}) sim->control("POST", std::string("release?uid=") + uid);
    // Objects are destroyed in reverse order of construction, so none outlives the objects it
    // holds references to.
    service.reset();
    handOver.reset();
    accountLogin.reset();
    work.reset();
    supervision.reset();
    host.reset();
    setClock(nullptr);
    unsetenv("QOR_WINDOWS_DIR");
  }

  // Runs fn on another thread, moving the manual clock on whenever it sleeps.
  template <typename F>
  auto moving(F fn) {
    using R = decltype(fn());
    // The worker sets done last. The loop below polls it, and join makes the stored result visible
    // before it is read. A void function stores 0 so the optional still has a type.
    std::atomic<bool> done{false};
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> result;
    std::thread t([&] {
      if constexpr (std::is_void_v<R>) {
        fn();
        result = 0;
      } else {
        result = fn();
      }
      done = true;
    });
    while (!done) {
      // Whenever the worker is found sleeping on the manual clock, the clock jumps one second.
      // Otherwise the loop just checks again, so real time is spent only while the worker is
      // running.
      if (clock.waitForSleepers(1, 5)) clock.advanceMs(1000);
    }
    t.join();
    if constexpr (!std::is_void_v<R>) return *result;
  }

  // Logs A1 in with the password check, so the simulator knows its token.
  void loginAs(const std::string& account) {
    // checkPassword takes pointers and may change the account and password, so it gets copies. The
    // employee number is set afterwards so the login carries the account as given.
    std::string account2 = account, password = "pw", zqEmpNo;
    ASSERT_TRUE(accountLogin->checkPassword(&account2, &password, zqEmpNo));
    login.update([&](LoginValues& v) { v.employeeNumber = account; });
  }
  // A missing key reads as the empty default, which is how the expiry checks see a dropped value.
  std::string profileValue(const char* key) { return ini::getString("SYSTEM", key, "", 512, host->env.profilePath); }
  // All waitprint.aspx requests the simulator recorded, from the first onward.
  Json::Value waits() { return sim->requests(0, "waitprint.aspx"); }

  // A reference to the base fixture's shared simulator pointer, so tests write sim-> directly.
  static inline test::OfficeSimProcess*& sim = sim_;
  test::TempDir dir;
  ManualClock clock;
  std::unique_ptr<Host> host;
  PrintWorkState state;
  LoginState login;
  AlwaysReachable probe;
  WatchdogLink watchdog;
  std::unique_ptr<WaitSupervision> supervision;
  std::unique_ptr<PrintWork> work;
  std::unique_ptr<AccountLogin> accountLogin;
  std::unique_ptr<LoginHandOver> handOver;
  std::unique_ptr<ServiceControl> service;
  std::vector<std::string> successors;
  bool successorStarts = true;
  int windowEnded = 0;
};

TEST_F(HandOverTest, RevalidatedLoginIsRememberedForTheDay) {
  loginAs("A1");
  login.update([](LoginValues& v) { v.host = "http://h/zq/"; });
  const LoginValues issued = login.current();
  ASSERT_FALSE(issued.token.empty());

  // The whole log is printed on failure, since revalidation's reasons appear only there.
  EXPECT_TRUE(handOver->revalidateToken()) << host->log_.all();
  EXPECT_TRUE(login.loggedIn);
  EXPECT_EQ(handOver->revalidationState(), "check empno token sucess");
  for (const char* line : {"帳號 A1 驗證完成。", "紀錄最後登錄完成資訊", "已重新驗證ZQ帳密"})
    EXPECT_TRUE(host->log_.has(line)) << line;
  // A successful revalidation arms the fill-and-decide timer at 100 ms and the update check at
  // thirty minutes.
  EXPECT_EQ(host->timers_.periodOf(timer::kFillAndDecide), 100u) << "the start-up path runs again";
  EXPECT_EQ(host->timers_.periodOf(timer::kUpdateCheck), 30u * 60000u);
  // The clock has not moved since revalidation, so the stamped date and time must match the
  // current local time exactly.
  const LocalTime now = clock.localTime();
  EXPECT_EQ(profileValue("LAST_SPCKET_DATE"), rememberedDate(now));
  EXPECT_EQ(profileValue("LAST_SPCKET_TIME"), rememberedTime(now));
  EXPECT_EQ(profileValue("LAST_SPCKET_EMPNO"), "A1");
  EXPECT_EQ(profileValue("LAST_SPCKET_TOKEN"), issued.token);
  EXPECT_EQ(profileValue("LAST_SPCKET_VCODE"), issued.verifyCode);
  EXPECT_EQ(profileValue("LAST_SPCKET_HOST"), "http://h/zq/");

  // Later the same day the remembered login stands; the next day the settings load drops it.
  clock.advanceMs(60 * 1000);
  // One minute later is the same day, so expiry reports nothing and the remembered login stays.
  EXPECT_FALSE(expireBridgeLogin(host->env.profilePath, clock.localTime()));
  EXPECT_EQ(profileValue("LAST_SPCKET_EMPNO"), "A1");
  // A full day later the date differs. Expiry reports true, and all six remembered keys read back
  // empty.
  clock.advanceMs(24 * 3600 * 1000);
  EXPECT_TRUE(expireBridgeLogin(host->env.profilePath, clock.localTime()));
  for (const char* key : {"LAST_SPCKET_DATE", "LAST_SPCKET_TIME", "LAST_SPCKET_EMPNO", "LAST_SPCKET_TOKEN",
                          "LAST_SPCKET_VCODE", "LAST_SPCKET_HOST"})
    EXPECT_EQ(profileValue(key), "") << key;
}

TEST_F(HandOverTest, RefusedOrUnansweredRevalidationLeavesTheToolLoggedOut) {
  loginAs("A1");
  // A token "false" was never issued; then a ZQ server that does not answer.
  login.update([](LoginValues& v) { v.token = "false"; });
  // loggedIn is forced true so the test can see a refused revalidation clear it.
  login.loggedIn = true;
  EXPECT_FALSE(handOver->revalidateToken());
  EXPECT_FALSE(login.loggedIn);
  EXPECT_EQ(handOver->revalidationState(), "check empno token fail");
  EXPECT_TRUE(host->log_.has("帳號 A1 驗證失敗。"));
  // A refusal also resets the tray icon and a tooltip carrying only the tool version, and leaves
  // fill-and-decide unarmed.
  EXPECT_EQ(host->ui_.trayIcon(), 131);
  EXPECT_EQ(host->ui_.trayTooltip(), "列印服務(ver:1.0.3.200)");
  EXPECT_FALSE(host->timers_.armed(timer::kFillAndDecide));
  EXPECT_EQ(profileValue("LAST_SPCKET_EMPNO"), "");

  // An address where nothing answers, so the check gets no reply rather than a refusal.
  host->env.zqUrl = "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx";
  login.loggedIn = true;
  EXPECT_FALSE(handOver->revalidateToken());
  EXPECT_FALSE(login.loggedIn);
  // The failure line is still counted once, from the refusal above. An unanswered check logs its
  // check_token line instead of another failure line.
  EXPECT_EQ(host->log_.count("驗證失敗"), 1) << "no answer is not a refusal";
  EXPECT_TRUE(host->log_.has("check_token"));
}

TEST_F(HandOverTest, WatchdogTakesTheLoginThroughItsWindowAndTheArea) {
  ASSERT_TRUE(watchdog.hasArea());
  const LoginValues v{"A1", "TK", "VC", "http://h/zq/"};
  // With no window of the watchdog's class and title, the block has nowhere to go and handOver
  // reports false.
  EXPECT_FALSE(watchdog.handOver(watchdogBlock(v.employeeNumber, v.token, v.verifyCode, v.host)))
      << "no watchdog window: nothing to tell";

  std::string taken;
  int messages = 0;
  // A real window with the watchdog's class and title. It counts only the hand-over message and
  // requires both message parameters to be zero, so the login can travel only through the named
  // shared area.
  auto window = win::MessageWindow::create(kWatchdogClass, kWatchdogTitle, [&](const win::Message& m) -> intptr_t {
    if (m.msg != kWatchdogHandOverMessage) return 0;
    ++messages;
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0);
    // The watchdog's side: open the area by name and copy its first 1,024 bytes.
    if (auto area = SharedMemory::open(kWatchdogArea))
      taken.assign(reinterpret_cast<const char*>(area->data()), kWatchdogBlockSize);
    return 0;
  });
  ASSERT_TRUE(window);
  // The count is read right after the call, so the message must already have been handled when
  // handLoginToWatchdog returns.
  handOver->handLoginToWatchdog(v);
  EXPECT_EQ(messages, 1);
  // The area must hold exactly the block built from the same four values.
  EXPECT_EQ(taken, watchdogBlock("A1", "TK", "VC", "http://h/zq/"));
}

TEST_F(HandOverTest, AccountSwitchFollowsTheLoginThroughItsCases) {
  const std::string host1 = sim->httpUrl("/zq/");
  const std::string papyra = sim->papyraUrl();
  loginAs("A1");
  const LoginValues issued = login.current();

  // A login the tool does not have yet: adopted, print work started on the given server.
  EXPECT_EQ(
      moving([&] { return handOver->switchAccountEnvironment("A1", issued.token, issued.verifyCode, host1, papyra); }),
      "down");
  EXPECT_TRUE(login.loggedIn);
  EXPECT_EQ(login.current().host, host1);
  EXPECT_TRUE(host->log_.has("切換帳號環境【主機:" + host1 + " ; 登入帳號 : A1】"));
  // The ZQ URL is rebuilt from the new host plus the certification page through the setZqUrl hook.
  EXPECT_EQ(host->env.zqUrl, host1 + "maintain/asp/check_certification.aspx");
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1));
  EXPECT_TRUE(handOver->switchPending());

  // Timer 204 repeats the switch once the wait is running; it finds the same login.
  moving([&] { host->timers_.advanceMs(1000); });
  EXPECT_FALSE(handOver->switchPending());
  EXPECT_EQ(host->log_.count("重複切換帳號環境"), 1);
  EXPECT_EQ(host->log_.count("帳號未更改忽略要求的動作."), 1);

  // Letter case does not make another account.
  EXPECT_EQ(
      moving([&] { return handOver->switchAccountEnvironment("a1", issued.token, issued.verifyCode, host1, papyra); }),
      "down");
  EXPECT_EQ(host->log_.count("帳號未更改忽略要求的動作."), 2);
  EXPECT_EQ(sim->ledger("stops").size(), 0u) << "nothing stopped for the same login";

  // Another document system for the same login: only the server changes.
  const std::string papyra2 = sim->httpUrl("/other/papyra/");
  EXPECT_EQ(
      moving([&] { return handOver->switchAccountEnvironment("A1", issued.token, issued.verifyCode, host1, papyra2); }),
      "down");
  EXPECT_TRUE(host->log_.has("更改了檔案伺服主機 " + papyra + " -> " + papyra2 + " ."));
  EXPECT_TRUE(login.loggedIn);
  // The host-switch flag is cleared by the time the switch returns.
  EXPECT_FALSE(state.hostSwitch);
  // The restarted worker may still be in a pause on the test clock when the switch returns.
  ASSERT_TRUE(moving([&] { return sim->waitForRequests("waitprint.aspx", 2); }));
  Json::Value all = waits();
  // The newest wait must use the second document system's signal path, proving the worker
  // restarted there.
  EXPECT_NE(all[all.size() - 1]["path"].asString().find("/other/papyra/signal/"), std::string::npos)
      << all[all.size() - 1]["path"].asString();
  EXPECT_GE(sim->ledger("stops").size(), 1u) << "the old server was told";

  // A different login: the running work is closed first, then B2 is served.
  std::string b2 = "B2", pw = "pw", zqEmpNo;
  // A separate login state, so B2's password check does not touch the fixture's login.
  LoginState other;
  LoginValues b2Login;
  {
    // B2's token comes from its own password check.
    AccountLogin b2Check(*host, other, *work, *supervision);
    ASSERT_TRUE(b2Check.checkPassword(&b2, &pw, zqEmpNo));
    b2Login = other.current();
  }
  // Stops are counted before the switch, so the check below needs at least one new stop for the
  // closed work.
  const size_t stopsBefore = sim->ledger("stops").size();
  EXPECT_EQ(moving([&] {
              return handOver->switchAccountEnvironment("B2", b2Login.token, b2Login.verifyCode, host1, papyra);
            }),
            "down");
  EXPECT_TRUE(host->log_.has("等待目前的工作關閉."));
  EXPECT_TRUE(host->log_.has("目前的工作已關閉."));
  EXPECT_GT(sim->ledger("stops").size(), stopsBefore);
  EXPECT_EQ(login.current().employeeNumber, "B2");
  // One more wait request than before the switch, and its body must name B2.
  EXPECT_TRUE(sim->waitForRequests("waitprint.aspx", all.size() + 1));
  EXPECT_NE(waits()[waits().size() - 1]["body"].asString().find("B2"), std::string::npos);
}

// When the login moves to another document system, the old one is told to stop; one that does not
// answer is given up after a few seconds and the work starts on the new server.
TEST_F(HandOverTest, DocumentSystemMoveGivesUpAStopTheOldServerDoesNotAnswer) {
  const std::string host1 = sim->httpUrl("/zq/");
  loginAs("A1");
  const LoginValues issued = login.current();
  ASSERT_EQ(moving([&] {
              return handOver->switchAccountEnvironment("A1", issued.token, issued.verifyCode, host1, sim->papyraUrl());
            }),
            "down");
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1));

  // Slower than the bound by far (real time), so the answer cannot come in before it.
  Json::Value slow;
  // StopPrint answers after 20 seconds of real time, once only. The switch's bound, three seconds
  // on the manual clock, runs out first because the clock is moved meanwhile.
  slow["page"] = "StopPrint.aspx";
  slow["delayMs"] = 20000;
  slow["times"] = 1;
  ASSERT_TRUE(sim->addFault(slow));
  const std::string papyra2 = sim->httpUrl("/other/papyra/");
  std::string answer;
  qor::test::runWhileMovingClock(
      clock,
      [&] { answer = handOver->switchAccountEnvironment("A1", issued.token, issued.verifyCode, host1, papyra2); }, 100);
  // The switch still answers "down": the unanswered stop is abandoned and the document system
  // changes anyway.
  EXPECT_EQ(answer, "down");
  EXPECT_TRUE(host->log_.has("StopPrint(A1) not answered within 3000 ms, abandoned: the document system moves"));
  EXPECT_TRUE(host->log_.has("更改了檔案伺服主機 "));
  ASSERT_TRUE(moving([&] { return sim->waitForRequests("waitprint.aspx", 2); }));
  Json::Value all = waits();
  EXPECT_NE(all[all.size() - 1]["path"].asString().find("/other/papyra/signal/"), std::string::npos);
}

TEST_F(HandOverTest, SigningToolRequestLogsInWithTheStoredPasswordOnly) {
  const std::string profile = host->env.profilePath;
  // Never logged in here: the login window comes up with the account and an empty password.
  host->ui_.setControlText(ui::control::kPassword, "left over");
  // The request is accepted even though no password is stored. The login window is shown with the
  // account filled and the password empty, and nothing logs in.
  EXPECT_TRUE(handOver->onCopyData(kCopyDataLogin, zeroEndedWide(R"(/login "A1" "TK" "VC")")));
  EXPECT_TRUE(host->log_.has("auto login request from qorsigntsr.exe empno:A1 first time use."));
  EXPECT_EQ(host->ui_.control(ui::control::kAccount).text, "A1");
  EXPECT_EQ(host->ui_.control(ui::control::kPassword).text, "");
  EXPECT_TRUE(host->ui_.mainWindowVisible());
  EXPECT_FALSE(login.loggedIn);

  // Other data or too few arguments are not taken.
  EXPECT_FALSE(handOver->onCopyData(2, zeroEndedWide(R"(/login "A1" "TK" "VC")")));
  EXPECT_FALSE(handOver->onCopyData(kCopyDataLogin, zeroEndedWide(R"(/login "A1" "TK")")));
  EXPECT_EQ(host->log_.count("auto login use A1 request"), 1);

  // A stored value that does not decode.
  ASSERT_TRUE(ini::writeString("PRINT", "A1", "not scrambled", profile));
  handOver->signToolLogin("A1");
  EXPECT_TRUE(host->log_.has("auto login request from qorsigntsr.exe empno:A1 read paswd fail."));

  // With the stored password the login button's path runs against the server.
  ASSERT_TRUE(profile::writeScrambledValue(profile, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole));
  // Logging in reaches the simulator and sleeps on the manual clock, so it runs through moving. It
  // ends logged in with the wait thread's timer armed and a poll held.
  moving([&] { handOver->signToolLogin("A1"); });
  EXPECT_TRUE(host->log_.has("auto login request from qorsigntsr.exe empno:A1 are login.")) << host->log_.all();
  EXPECT_TRUE(login.loggedIn);
  EXPECT_EQ(login.current().employeeNumber, "A1");
  EXPECT_TRUE(host->timers_.armed(timer::kThreadWait));
  EXPECT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1));

  // The same account again changes nothing; bridge mode ignores the request.
  const int requests = host->log_.count("request from qorsigntsr.exe");
  EXPECT_TRUE(handOver->onCopyData(kCopyDataLogin, zeroEndedWide(R"(/login "A1" "TK" "VC")")));
  host->env.runMode = 1;
  handOver->signToolLogin("B2");
  EXPECT_EQ(host->log_.count("request from qorsigntsr.exe"), requests);
}

TEST_F(HandOverTest, RestartTimerWaitsForTheJobThenStartsTheSuccessor) {
  login.setCurrent({"A1", "TK", "VC", "http://h/zq/"});
  state.taskInProgress = true;
  // When the restart timer fires while a job runs, it arms the put-off timer at 100 ms. That in
  // turn re-arms the restart at 5,000 ms, and each firing with the job still running repeats the
  // cycle.
  host->timers_.arm(timer::kRestart, 100);
  host->timers_.advanceMs(100);
  EXPECT_EQ(host->timers_.periodOf(timer::kRestartPutOff), 100u);
  host->timers_.advanceMs(100);
  EXPECT_EQ(host->timers_.periodOf(timer::kRestart), 5000u);
  EXPECT_TRUE(successors.empty());
  host->timers_.advanceMs(5100);
  EXPECT_TRUE(successors.empty()) << "still put off while the job runs";
  state.taskInProgress = false;
  // With the job done, the next restart firing starts the successor. Only REBOOT with the process
  // id is passed here, and the main window is ended once.
  moving([&] { host->timers_.advanceMs(5000); });
  ASSERT_EQ(successors.size(), 1u);
  EXPECT_EQ(successors[0], "/opt/qor/QorPrint REBOOT(4242)");
  EXPECT_TRUE(host->log_.has("程式重啟!"));
  EXPECT_TRUE(host->log_.has("自動重啟程式(/opt/qor/QorPrint REBOOT(4242))"));
  EXPECT_TRUE(state.exit);
  EXPECT_EQ(windowEnded, 1);

  // In bridge mode the login goes along; a successor that cannot start leaves the tool running.
  host->env.runMode = 1;
  successorStarts = false;
  EXPECT_FALSE(moving([&] { return service->restart(); }));
  EXPECT_EQ(successors.back(), R"(/opt/qor/QorPrint REBOOT(4242) /login "A1" "TK" "VC" "http://h/zq/")");
  EXPECT_TRUE(host->log_.has("程式重啟失敗!"));
  EXPECT_TRUE(state.exit) << "the exit flag stays";
  EXPECT_EQ(windowEnded, 1);
}

TEST_F(HandOverTest, StopServiceEndsTheWaitOfEveryServedAccountAndRemovesTheTray) {
  // A1's login lists two accounts: both are served, one worker each.
  Json::Value scenario;
  Json::Value a1;
  a1["uid"] = "A1";
  a1["password"] = "pw";
  // A1's account lists servers for both A1 and B2, so starting work serves two accounts.
  for (const char* empNo : {"A1", "B2"}) {
    Json::Value server;
    server["empNo"] = empNo;
    a1["servers"].append(server);
  }
  scenario["accounts"].append(a1);
  ASSERT_TRUE(sim->applyScenario(scenario));
  // The simulator holds each poll for ten minutes, far longer than the test waits, so only
  // cancellation can end a worker.
  sim->setHoldMs(600000);
  loginAs("A1");
  login.loggedIn = true;
  ASSERT_TRUE(moving([&] { return work->start(); }));
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1));
  ASSERT_EQ(work->servedAccounts().size(), 2u);
  // The tray is added by hand so its removal by stopService can be checked.
  host->ui_.trayAdd(141, "serving");

  moving([&] { service->stopService(); });
  EXPECT_TRUE(host->log_.has("開始關閉列印服務(EndWor,m_thRef = "));
  EXPECT_TRUE(host->log_.has("關閉服務(empNo = A1 , m_thRef = "));
  EXPECT_TRUE(host->log_.has("關閉服務(empNo = B2 , m_thRef = "));
  EXPECT_TRUE(host->log_.has("完成關閉列印服務(m_chgAcct=true;wait m_thRef = "));
  // The server holds the poll for ten minutes: the worker ends because its exchange was cancelled.
  test::waitUntil([&] { return work->workerCount() == 0; }, 20000, 50);
  EXPECT_EQ(work->workerCount(), 0) << "the long poll held the stop";
  EXPECT_FALSE(host->ui_.trayPresent());
  EXPECT_FALSE(state.chgAcct);
  // The stops ledger must name both served accounts, and afterwards no poll may still be held.
  const std::string stops = sim->ledger("stops").toStyledString();
  EXPECT_NE(stops.find("A1"), std::string::npos) << stops;
  EXPECT_NE(stops.find("B2"), std::string::npos) << stops;
  EXPECT_TRUE(sim->waitForHeld("WaitPrint.aspx", 0));
}

TEST_F(HandOverTest, WebLoginPageStartsTheNamedBrowserOnlyWhenItExists) {
  const std::string profile = host->env.profilePath;
  const std::string seen = dir.file("browser.out");
  const std::string browser = dir.file("browser.sh");
  // The script writes its arguments, each followed by '|', to a temporary file and then renames
  // it. The waiting test therefore never reads a half-written file.
  ASSERT_TRUE(writeWholeFile(
      browser, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + seen + ".tmp\"\nmv \"" + seen + ".tmp\" \"" + seen + "\"\n"));
  ::chmod(browser.c_str(), 0755);
  // The login page setting holds a quoted URL and a switch. The expected output shows the quotes
  // removed, the '&' kept and two separate arguments passed.
  ini::writeString("SYSTEM", "WINDOWLOGIN", R"("http://127.0.0.1/login?a=1&b=2" --new-window)", profile);

  ini::writeString("SYSTEM", "BROWSER", dir.file("missing-browser"), profile);
  // A browser path that does not exist returns -1 without starting anything.
  EXPECT_EQ(handOver->openWebLoginPage(), -1);

  ini::writeString("SYSTEM", "BROWSER", browser, profile);
  // The returned process id must be the one the hand-over remembers as its browser.
  long pid = moving([&] { return handOver->openWebLoginPage(); });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(handOver->browserProcess(), pid);
  std::string text;
  test::waitUntil([&] { return readWholeFile(seen, text); }, 10000, 25);
  EXPECT_EQ(text, "http://127.0.0.1/login?a=1&b=2|--new-window|");
  // The test waits for the script to end, so no browser process is left when the temporary
  // directory goes.
  test::waitUntil([&] { return processHasEnded(pid); }, 10000, 25);
}

}  // namespace
}  // namespace qor::print
