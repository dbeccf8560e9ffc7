// The signing loops against the office simulator over HTTP, signing with a stand-in card whose P-256
// key matches its certificate: the simulator checks every signature it receives against the text it
// asked to be signed. Pauses run on a manual clock; the servers' long polls are real.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/request_client.h"
#include "platform/profile_ini.h"
#include "signtool/signing/signing_answers.h"
#include "signtool/signing/signing_loops.h"
#include "signtool/signing/signing_texts.h"
#include "signtool/window/supervision.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/stand_in_card.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

using namespace qor::sign;
namespace text = qor::sign::signtext;
using qor::test::waitUntil;

// Builds one simulator task item; an empty alg leaves signAlg out, and each text becomes its own
// SignedInfo entry, which is signed separately (two texts give two signatures).
Json::Value item(const std::string& sid, std::vector<std::string> texts, const std::string& alg = "sha256") {
  Json::Value i;
  i["GID"] = "G-" + sid;
  i["SID"] = sid;
  i["SIGN_POINT"] = "1";
  if (!alg.empty()) i["signAlg"] = alg;
  for (auto& t : texts) i["signedInfo"].append(t);
  return i;
}

class SigningLoopsTest : public qor::test::SharedSimTest {
 protected:
  qor::test::TempDir dir;
  qor::test::LogCollector log;
  qor::RequestClient client{log};
  CardState state;
  qor::test::StandInCard card;
  qor::ManualClock clock;
  SigningHooks hooks;
  SigningConfig config;
  SigningLogin login;
  // These counters are bumped by hooks that run on the loops' threads, hence atomic.
  std::atomic<int> waitStarted{0}, waitEnded{0}, documents{0}, signings{0}, restarts{0};
  std::vector<std::pair<std::string, std::string>> messages;  // text, caption
  std::string tip;
  std::unique_ptr<SigningLoops> loops;

  void SetUp() override {
    SharedSimTest::SetUp();
    Json::Value settings;
    // The simulator holds each WaitSign request for 300 ms before it answers that there is no
    // task, so the long polls stay short.
    settings["signHoldMs"] = 300;
    ASSERT_TRUE(sim_->control("POST", "settings", settings)["ok"].asBool());
    ASSERT_TRUE(sim_->addAccount("A123", "pw"));
    state.readerAvailable = true;
    state.cardPresent = true;
    state.loggedIn = true;
    config.zqUrl = sim_->zqUrl();
    config.wf2Url = sim_->wf2Url();
    config.version = "1.0.3.189";
    config.computerName = "PC-7";
    config.osText = "Linux";
    login.account = "A123";
    // The token and verify code carry an ampersand and a quote, so the first test can check they
    // reach the server unchanged.
    login.token = "T&1";
    login.verifyCode = "V'1";
    login.cardNumber = card.number;
    login.certificate = card.certificateBase64();
    login.pin = "1234";
    login.readerName = "Virtual PCD 00 00";
    hooks.waitSignStarted = [this] { ++waitStarted; };
    hooks.waitSignEnded = [this] { ++waitEnded; };
    hooks.documentSigned = [this] { ++documents; };
    hooks.signingStarted = [this] { ++signings; };
    hooks.forceRestart = [this] { ++restarts; };
    hooks.setTrayTip = [this](const std::string& t) { tip = t; };
    hooks.showMessage = [this](const std::string& t, const std::string& c) { messages.emplace_back(t, c); };
  }
  // Stopping in TearDown keeps loop threads from outliving the fixture members they were given.
  void TearDown() override { stop(); }

  // Any previous loops are replaced; tests that build a second one call stop() first, as the
  // card-removal cases do.
  SigningLoops& make() {
    loops = std::make_unique<SigningLoops>(card, client, state, log, clock, hooks);
    loops->configure(config);
    loops->setLogin(login);
    return *loops;
  }
  // The clock keeps moving during stopLoops so that a loop asleep on the manual clock wakes up and
  // sees the stop.
  void stop() {
    if (!loops) return;
    qor::test::runWhileMovingClock(clock, [&] { loops->stopLoops(); });
    loops.reset();
  }
  // An optional url is added to the task; the simulator's answer is returned so callers can
  // inspect it as well as have it checked.
  Json::Value queueTask(const std::vector<Json::Value>& items, const std::string& url = {}) {
    Json::Value t;
    t["uid"] = "A123";
    if (!url.empty()) t["url"] = url;
    for (const auto& i : items) t["items"].append(i);
    Json::Value answer = sim_->control("POST", "signTasks", t);
    EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
    return answer;
  }
  // Moves the manual clock while waiting for the simulator's ledger.
  bool awaitLedger(const std::string& kind, size_t count) {
    bool got = false;
    qor::test::runWhileMovingClock(
        clock, [&] { got = sim_->waitForLedger(kind, count, 20000); }, 500);
    return got;
  }
};

TEST_F(SigningLoopsTest, PersonalLoopPollsAgainAtOnceThenSignsAChainedTaskTheServerVerifies) {
  auto& l = make();
  ASSERT_TRUE(l.startPersonal()) << log.all();
  // No task: the next poll follows at once, with the clock standing still.
  ASSERT_TRUE(sim_->waitForRequests("WaitSign.aspx", 3, 10000)) << log.all();
  // Once the loop is polling, the account list shows the login's account as connected.
  EXPECT_EQ(l.personalAccountsText(), "A123(已連線)");
  // The 100000-byte second text of S2 checks that large SignedInfo texts are carried and signed
  // whole.
  const std::string big(100000, 'x');
  queueTask({item("S1", {"<SignedInfo-a>1</SignedInfo-a>"}), item("S2", {"two", big}), item("S3", {"three"})});
  ASSERT_TRUE(awaitLedger("signatures", 3)) << log.all();
  const Json::Value got = sim_->ledger("signatures");
  for (const auto& s : got) {
    EXPECT_TRUE(s["asked"].asBool()) << s.toStyledString();
    EXPECT_TRUE(s["allValid"].asBool()) << s.toStyledString();
    EXPECT_EQ(s["SignResult"].asString(), "Sucess");
    EXPECT_EQ(s["token"].asString(), "T&1") << "quotes and ampersands reach the server intact";
    EXPECT_EQ(s["verifyCode"].asString(), "V'1");
  }
  EXPECT_EQ(got[1]["signatures"].size(), 2u);
  // Four sign calls for three items: S2's two texts are signed one at a time.
  EXPECT_EQ(card.signCalls, 4);
  EXPECT_EQ(documents.load(), 3);
  EXPECT_EQ(signings.load(), 4);
  EXPECT_EQ(card.starts, card.ends) << "every card operation ended";
  // At least three long polls have started; the count of ended polls only catches up when the
  // current poll returns, so it is awaited rather than compared at once.
  EXPECT_GE(waitStarted.load(), 3);
  EXPECT_TRUE(waitUntil([&] { return waitStarted.load() == waitEnded.load(); }));
  EXPECT_TRUE(log.has(text::kPersonalSignOk));
  // The server's check is real: a key that does not match the certificate is caught.
  card.signWithOtherKey = true;
  queueTask({item("S4", {"four"})});
  ASSERT_TRUE(awaitLedger("signatures", 4)) << log.all();
  // Index 3 is S4, the only item signed with the mismatched key.
  EXPECT_FALSE(sim_->ledger("signatures")[3]["allValid"].asBool());
}

// Whatever Sign sends, the loop signs only SignedInfo texts it got, never reports an unsigned item as
// a success, and keeps running.
TEST_F(SigningLoopsTest, BrokenSignAnswersSignNothingAndReportNoSuccess) {
  // Each case gives the body the simulator sends once in place of Sign.aspx's answer. The first
  // two cases (SignedInfo missing or empty) still lead to a Signed report with a Fail result and
  // no signatures; bad XML, a refusal and a missing SID lead to no report.
  struct Case {
    const char* name;
    std::string body;
    bool signedReport;  // a Signed report follows
  };
  const Case cases[] = {
      {"no SignedInfo", "<RESPONSE returnValue='true' GID='G' SID='S9' SIGN_POINT='1' SIGN_ALG='sha256'/>", true},
      {"empty SignedInfo", "<RESPONSE returnValue='true' GID='G' SID='S9' SIGN_POINT='1'><SignedInfo/></RESPONSE>",
       true},
      {"not XML", "<<< garbage & \x01\xff", false},
      {"refused", "<RESPONSE returnValue='false' SID='S7'/>", false},
      {"no SID", "<RESPONSE returnValue='true' GID='G' SIGN_POINT='1'><SignedInfo>x</SignedInfo></RESPONSE>", false},
  };
  state.loggedIn = false;  // the threads stay idle; the cycles run on this thread
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  // The loop thread now sleeps on a manual clock that never moves here, so it stays idle while
  // waitSignCycle runs the cycles on this thread.
  ASSERT_TRUE(clock.waitForSleepers(1));
  state.loggedIn = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sim_->ledger("signatures").size();
    const int calls = card.signCalls;
    queueTask({item("S1", {"real"})});
    Json::Value fault;
    fault["page"] = "Sign.aspx";
    fault["body"] = c.body;
    fault["times"] = 1;
    ASSERT_TRUE(sim_->addFault(fault));
    // A cycle that meets a broken Sign answer reports false.
    EXPECT_FALSE(l.waitSignCycle(0));
    EXPECT_EQ(card.signCalls, calls) << "nothing was asked to be signed";
    const Json::Value got = sim_->ledger("signatures");
    ASSERT_EQ(got.size(), before + (c.signedReport ? 1 : 0));
    if (c.signedReport) {
      EXPECT_EQ(got[Json::ArrayIndex(before)]["SignResult"].asString(), "Fail");
      EXPECT_EQ(got[Json::ArrayIndex(before)]["signatures"].size(), 0u);
    }
    // The simulator is reset between cases and the account added again, so each case counts its
    // ledger from a fresh state.
    ASSERT_TRUE(sim_->reset());
    ASSERT_TRUE(sim_->addAccount("A123", "pw"));
  }
  EXPECT_EQ(documents.load(), 0);
}

TEST_F(SigningLoopsTest, GarbageFromWaitSignTenTimesAsksForARestartAndSignsNothing) {
  Json::Value fault;
  fault["page"] = "WaitSign.aspx";
  fault["body"] = "<RESPONSE returnValue='true' TASK='Y' UID='A123' LID='L1'/>";  // no "<?xml" beginning
  ASSERT_TRUE(sim_->addFault(fault));
  queueTask({item("S1", {"x"})});
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  // waitSignFailed becomes true once the loop has used up its retries against the broken WaitSign
  // answers.
  qor::test::runWhileMovingClock(clock, [&] { EXPECT_TRUE(waitUntil([&] { return l.waitSignFailed(); })); });
  // Failed: every later cycle only waits.
  qor::test::runWhileMovingClock(
      clock, [&] { qor::RealClock().sleepMs(300); }, 5000);
  // There are ten requests but eleven matching log lines: the final line that asks for a restart
  // also starts with the counted text, with count 10.
  EXPECT_EQ(sim_->requests(0, "WaitSign.aspx").size(), 10u);
  EXPECT_EQ(log.count("call waitsign.aspx fail retry count("), 11);
  EXPECT_TRUE(log.has("call waitsign.aspx fail retry count(10) 重啟工具."));
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_TRUE(l.waitSignFailed());
  EXPECT_EQ(card.signCalls, 0);
  EXPECT_EQ(sim_->requests(0, "Sign.aspx").size(), 0u);
}

TEST_F(SigningLoopsTest, AHungLongPollRestartsTheToolAfterWaitSignSeconds) {
  int restarted = 0;
  // The restart callback counts its calls and reports success.
  RestartSupervision supervision(log, clock, [&] { return ++restarted, true; });
  SupervisionSettings s;
  s.on = true;
  s.waitSignTimeout = true;
  // A single WaitSign call may stay open for 200 seconds before supervision restarts the tool.
  s.waitSignSeconds = 200;
  supervision.configure(s);
  hooks.waitSignStarted = [&] { supervision.waitSignStarted(); };
  hooks.waitSignEnded = [&] { supervision.waitSignEnded(); };
  Json::Value fault;
  fault["page"] = "WaitSign.aspx";
  // In hang mode the simulator keeps the WaitSign request open and never answers.
  fault["mode"] = "hang";
  ASSERT_TRUE(sim_->addFault(fault));
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  ASSERT_TRUE(sim_->waitForRequests("WaitSign.aspx", 1));
  // The call is logged only after the loop has started its WaitSign call, and that start is what
  // supervision measures the 200 s from.
  ASSERT_TRUE(waitUntil([&] { return log.has(text::kCallWaitSign); }));
  // At 199 s tick still returns false; one more second reaches exactly 200 s, and tick then
  // reports the restart.
  clock.advanceMs(199000);
  EXPECT_FALSE(supervision.tick());
  clock.advanceMs(1000);
  EXPECT_TRUE(supervision.tick());
  EXPECT_EQ(restarted, 1);
  EXPECT_TRUE(log.has("Call WaitSign.aspx 逾時(200)"));
  client.cancel();  // the restart ends the hung call
  stop();
}

TEST_F(SigningLoopsTest, NothingIsSignedWithoutALoggedInCardUnlessRemoteControlSaysSo) {
  struct Case {
    const char* name;
    // cardPresent is applied only after the loop is asleep, loggedIn and userLogin go into the
    // card state, remote goes into config.remoteEnable, and signs says whether one verified
    // signature is expected.
    bool cardPresent, loggedIn, remote, userLogin, signs;
  };
  const Case cases[] = {
      {"card removed", false, true, false, true, false},
      {"not logged in", true, false, false, true, false},
      {"remote control without a user login", false, true, true, false, false},
      {"remote control after a user login", false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->reset());
    ASSERT_TRUE(sim_->addAccount("A123", "pw"));
    queueTask({item("S1", {"x"})});
    state.cardPresent = true;  // the loop starts with the card in
    state.loggedIn = c.loggedIn;
    state.userStartedLogin = c.userLogin;
    config.remoteEnable = c.remote;
    config.concurrent = true;  // its first poll waits 5 s: time to take the card out
    log.clear();
    auto& l = make();
    ASSERT_TRUE(l.startPersonal());
    // The loop now sleeps in its first 5-second pause, so the card state below changes before its
    // first poll.
    ASSERT_TRUE(clock.waitForSleepers(1));
    state.cardPresent = c.cardPresent;
    if (c.signs) {
      EXPECT_TRUE(awaitLedger("signatures", 1)) << log.all();
      EXPECT_TRUE(sim_->ledger("signatures")[0]["allValid"].asBool());
    } else {
      // Three idle log lines and not a single WaitSign request show that the loop does not poll
      // without a card it may sign with.
      qor::test::runWhileMovingClock(
          clock, [&] { EXPECT_TRUE(waitUntil([&] { return log.count(text::kPersonalIdle) >= 3; })); }, 500);
      EXPECT_EQ(sim_->requests(0, "WaitSign.aspx").size(), 0u);
      EXPECT_EQ(sim_->ledger("signatures").size(), 0u);
    }
    stop();
  }
  // Across the four cases only the last one signs, so the card is asked once in all.
  EXPECT_EQ(card.signCalls, 1);
}

TEST_F(SigningLoopsTest, ACardLoginFailureStopsTheTaskClearsLoggedInAndAsksForARestart) {
  card.queueLogin(qor::test::StandInCard::wrongPin(kTwoTriesLeft));
  queueTask({item("S1", {"x"})});
  // With loggedIn false the loop thread stays idle; it is set back to true below, so the cycle
  // runs on this thread.
  state.loggedIn = false;
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  ASSERT_TRUE(clock.waitForSleepers(1));
  state.loggedIn = true;
  EXPECT_FALSE(l.waitSignCycle(0));
  // The failed card login clears loggedIn, sets the tray tip to the service text with the version,
  // and asks for exactly one restart.
  EXPECT_FALSE(state.loggedIn.load());
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(card.signCalls, 0);
  EXPECT_EQ(sim_->ledger("signatures").size(), 0u) << "no report of a document nobody signed";
  EXPECT_EQ(tip, "個人簽章服務(1.0.3.189)");
  EXPECT_TRUE(log.has("個人簽章:開啟簽章程序失敗,簽章工作將停止"));
  // Every card operation that was started is also ended on this failure path.
  EXPECT_EQ(card.starts, card.ends);
}

TEST_F(SigningLoopsTest, StopSignOnCardRemovalWarnsOfWaitingDocumentsOnlyWhenAsked) {
  struct Case {
    // reason goes to stopSign, warning is written as WARNING_NOT_COMPLETED, stopping goes into the
    // card state, and caption is the expected message caption.
    int reason, warning;
    bool stopping;
    const char* caption;  // nullptr: no message
  };
  // With the warning on and not stopping, reason 1 gives "憑證移除", 0 gives "結束提示", 7 gives "提示" and
  // 2 gives nothing; a warning of 0 or state.stopping suppresses the message.
  const Case cases[] = {{1, 1, false, "憑證移除"}, {1, 0, false, nullptr}, {1, 1, true, nullptr},
                        {0, 1, false, "結束提示"}, {2, 1, false, nullptr}, {7, 1, false, "提示"}};
  config.profilePath = dir.file("QorSignTSR.ini");
  state.loggedIn = false;
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  // The queued task is never taken, so each StopSign answer counts one waiting document.
  queueTask({item("S1", {"x"})});
  ASSERT_TRUE(clock.waitForSleepers(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reason) + "/" + std::to_string(c.warning));
    // The profile is rewritten before each call, and the differing outcomes show the setting is
    // read at the time stopSign runs.
    ASSERT_TRUE(
        qor::ini::writeString("SYSTEM", "WARNING_NOT_COMPLETED", std::to_string(c.warning), config.profilePath));
    state.stopping = c.stopping;
    messages.clear();
    l.stopSign(c.reason);
    // stopping is cleared at once, so the next case starts from a card state that is not stopping.
    state.stopping = false;
    if (c.caption) {
      ASSERT_EQ(messages.size(), 1u);
      // The message is the waiting count in Chinese followed by an English line carrying the same
      // count, 1.
      EXPECT_EQ(messages[0].first, "尚有共 1 件待簽文。\n1" + std::string(" documents wait for signing"));
      EXPECT_EQ(messages[0].second, c.caption);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
  const Json::Value stops = sim_->ledger("stops");
  // Each stopSign reaches the server, whether or not a message was shown.
  ASSERT_EQ(stops.size(), std::size(cases));
  EXPECT_EQ(stops[0]["uid"].asString(), "A123");
}

TEST_F(SigningLoopsTest, StopSignGoesThroughTheRelayWhenTheDirectRequestFails) {
  config.programFolder = qor::test::programFolder();
  // Both the loops and the request client get the program folder before the loops are built.
  auto settings = client.settings();
  settings.installFolder = config.programFolder;
  client.configure(settings);
  state.loggedIn = false;
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  ASSERT_TRUE(clock.waitForSleepers(1));
  Json::Value fault;
  fault["page"] = "StopSign.aspx";
  fault["mode"] = "notxml";
  // Only the first StopSign answer is broken; the second request, sent through the relay, gets a
  // normal answer.
  fault["times"] = 1;
  ASSERT_TRUE(sim_->addFault(fault));
  l.stopSign(0);
  EXPECT_TRUE(log.has("StopSign:fail("));
  EXPECT_TRUE(log.has(text::kStartRelay)) << log.all();
  EXPECT_TRUE(log.has("StopSign:sucess(")) << log.all();
  // Two StopSign requests arrive: the direct one and the relayed one.
  EXPECT_EQ(sim_->requests(0, "StopSign.aspx").size(), 2u);
}

TEST_F(SigningLoopsTest, WithDebugOnADiagnosticRequestGoesBeforeEachCycleAndStopSign) {
  state.loggedIn = false;
  // With debugRequests at 1, a query_file_info request goes before each WaitSign cycle and before
  // StopSign.
  config.debugRequests = 1;
  auto& l = make();
  ASSERT_TRUE(l.startPersonal());
  ASSERT_TRUE(clock.waitForSleepers(1));
  state.loggedIn = true;
  EXPECT_TRUE(l.waitSignCycle(0)) << "no task";
  l.stopSign(0);
  const Json::Value asked = sim_->requests(0);
  std::vector<std::string> pages;
  // Requests to check_certification.aspx are left out of the order being checked.
  for (const auto& r : asked)
    if (r["page"].asString() != "check_certification.aspx") pages.push_back(r["page"].asString());
  EXPECT_EQ(pages, (std::vector<std::string>{"query_file_info.aspx", "waitsign.aspx", "query_file_info.aspx",
                                             "stopsign.aspx"}));
  // Each diagnostic request uses the full path under /file_system/aspx/.
  for (const auto& r : asked)
    if (r["page"].asString() == "query_file_info.aspx")
      EXPECT_EQ(r["path"].asString(), "/file_system/aspx/query_file_info.aspx");
}

TEST_F(SigningLoopsTest, AccountsBeyondTheLimitGetNoThreadWithoutFullConnectSupport) {
  Json::Value a;
  a["uid"] = "A123";
  a["password"] = "pw";
  // One account with three server entries shows up as three accounts, E1 to E3.
  for (const char* emp : {"E1", "E2", "E3"}) {
    Json::Value s;
    s["empNo"] = emp;
    a["servers"].append(s);
  }
  ASSERT_TRUE(sim_->control("POST", "accounts", a)["ok"].asBool());
  config.profilePath = dir.file("QorSignTSR.ini");
  // With FULL_CONNECT_SUPPORT at 0, only the first two accounts get a thread here and E3 is logged
  // as not connected.
  ASSERT_TRUE(qor::ini::writeString("SYSTEM", "FULL_CONNECT_SUPPORT", "0", config.profilePath));
  state.loggedIn = false;
  auto& l = make();
  ASSERT_TRUE(l.startPersonal()) << log.all();
  EXPECT_EQ(l.personalAccountsText(), "E1(已連線)\nE2(已連線)\nE3(未連線)");
  EXPECT_TRUE(log.has("帳號:E3個人簽章工作作未啟用連線"));
  EXPECT_EQ(l.runningThreads(), 2);
  // CONNECT_EMPNO picks whole entries only.
  ASSERT_TRUE(qor::ini::writeString("SYSTEM", "CONNECT_EMPNO", "E3,E", config.profilePath));
  // A second start stops the old threads, which may be asleep on the manual clock, so the clock
  // moves while it runs.
  qor::test::runWhileMovingClock(clock, [&] { ASSERT_TRUE(l.startPersonal()); });
  EXPECT_EQ(l.personalAccountsText(), "E1(未連線)\nE2(未連線)\nE3(已連線)");
  EXPECT_TRUE(log.has("帳號:E3建立個人簽章工作啟用連線(CreateThread:"));
  EXPECT_EQ(l.runningThreads(), 1);
}

TEST_F(SigningLoopsTest, OrganisationCycleSkipsFileItemsSignsTheRestAndNotifiesWf2EveryFiveSeconds) {
  Json::Value s;
  s["wf2NotifyUrl"] = "{base}/wf2/organ.aspx";
  ASSERT_TRUE(sim_->control("POST", "settings", s)["ok"].asBool());
  Json::Value file = item("S50", {"file"});
  // FTYPE 2 marks the item the organisation cycle skips, so only one PackSign request is expected.
  file["FTYPE"] = "2";
  Json::Value doc = item("S51", {"page one", "page two"}, "sha256");
  doc["UID"] = "A123";
  Json::Value items(Json::arrayValue);
  items.append(file);
  items.append(doc);
  ASSERT_TRUE(sim_->control("POST", "organItems", items)["ok"].asBool());
  // serviceKind 1 goes with startOrganisation.
  login.serviceKind = 1;
  auto& l = make();
  l.startOrganisation();
  // The first signature arrives without the clock moving, before the cycle's pause.
  ASSERT_TRUE(sim_->waitForLedger("signatures", 1)) << log.all();
  const Json::Value got = sim_->ledger("signatures")[0];
  EXPECT_EQ(got["page"].asString(), "PackSigned");
  EXPECT_TRUE(got["allValid"].asBool()) << got.toStyledString();
  EXPECT_EQ(got["signatures"].size(), 2u);
  EXPECT_EQ(sim_->requests(0, "PackSign.aspx").size(), 1u) << "the file item is skipped";
  ASSERT_TRUE(sim_->waitForLedger("notifications", 1));
  EXPECT_EQ(sim_->ledger("notifications")[0]["userId"].asString(), "A123");
  // Both variants asked, then the 5-second pause: moved a second at a time.
  ASSERT_TRUE(waitUntil([&] { return sim_->requests(0, "organ.aspx").size() >= 3u; }));
  // The loop is now asleep on the manual clock in its five-second pause.
  ASSERT_TRUE(clock.waitForSleepers(1));
  const size_t polls = sim_->requests(0, "organ.aspx").size();
  qor::RealClock real;
  uint64_t moved = 0;
  // Four seconds are moved one at a time, with 100 ms of real time each, and must bring no new
  // poll.
  for (; moved < 4000; moved += 1000) {
    clock.advanceMs(1000);
    real.sleepMs(100);
  }
  EXPECT_EQ(sim_->requests(0, "organ.aspx").size(), polls) << "not before five seconds";
  // A second moved while the loop was not yet asleep again only delays the poll.
  while (sim_->requests(0, "organ.aspx").size() < polls + 2 && moved < 30000) {
    clock.advanceMs(1000);
    moved += 1000;
    real.sleepMs(100);
  }
  // At least five seconds were moved from the start of the pause before the polls resumed.
  EXPECT_GE(moved, 5000u);
  EXPECT_GE(sim_->requests(0, "organ.aspx").size(), polls + 2);
  EXPECT_EQ(l.runningLoops(), 1);
  // Two sign calls: the two pages of S51, and none for the skipped file item.
  EXPECT_EQ(card.signCalls, 2);
}

TEST(SigningAnswers, HashCodesTagsAndForwardedAnswers) {
  // Only lowercase names are mapped; "SHA256" and an empty name fall back to 6.
  EXPECT_EQ(hashCodeFor("sha256"), 64);
  EXPECT_EQ(hashCodeFor("sha384"), 65);
  EXPECT_EQ(hashCodeFor("sha512"), 66);
  EXPECT_EQ(hashCodeFor(""), 6);
  EXPECT_EQ(hashCodeFor("SHA256"), 6);
  // A SignatureValue nested inside another is reduced to a single element.
  EXPECT_EQ(reduceDoubledTags("<SignatureValue><SignatureValue>x</SignatureValue></SignatureValue>"),
            "<SignatureValue>x</SignatureValue>");
  // withUserId adds a double-quoted user_id before the element closes, and leaves alone an element
  // that already has one.
  EXPECT_EQ(withUserId("<RESPONSE returnValue='true'/>", "A1"), "<RESPONSE returnValue='true' user_id=\"A1\" />");
  EXPECT_EQ(withUserId("<R user_id='B'/>", "A1"), "<R user_id='B'/>");
  qor::LocalTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 0, t.second = 9;
  // Fields are joined without zero padding: 2026, 3, 4, 5, 0, 9 give "2026"+"3"+"4"+"5"+"0"+"9" =
  // "202634509".
  EXPECT_EQ(randValue(t), "202634509");
}

TEST(SigningAnswers, StopCountReadsTheLeadingNumberHeldAtTheEndsOfInt) {
  struct Case {
    const char* count;
    int expected;
  } cases[] = {{"3", 3},
               {" 12 documents", 12},
               {"none", 0},
               {"", 0},
               {"-4", -4},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) {
    const StopAnswer stop = readStop(std::string("<RESPONSE COUNT='") + c.count + "'>x</RESPONSE>");
    // The answer counts as loaded even when COUNT holds no number.
    EXPECT_TRUE(stop.loaded) << c.count;
    EXPECT_EQ(stop.count, c.expected) << c.count;
  }
}

}  // namespace
