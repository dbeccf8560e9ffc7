// The wait-for-work loop against the simulator: which accounts get workers, the wait request, every
// kind of answer (including broken ones) and the holds that follow, stop requests and stopping.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/profile_ini.h"
#include "printtool/work/work_texts.h"
#include "work_fixture.h"

namespace qor::test {
namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Fixture that adds the A1 login-and-start step and reads back the recorded wait request bodies;
// scenario, fault, loginAs and the wait counters come from PrintWorkTest.
class PrintWaitWorkTest : public PrintWorkTest {
 protected:
  // Logs A1 in and starts the print work.
  bool startWork() {
    // startWork returns false before start is tried when the login fails, so a caller's
    // ASSERT_TRUE stops on either failure.
    if (!loginAs("A1", "pw")) return false;
    bool ok = false;
    // The start call runs inside withClockMoving so the manual clock advances while start works;
    // ok is captured by reference and set inside the lambda, then read after it returns.
    withClockMoving([&] { ok = work->start(); });
    return ok;
  }
  // Body of the i-th request the simulator recorded for waitprint.aspx, counted from zero.
  std::string waitBody(int i) { return pageRequests("waitprint.aspx")[i]["body"].asString(); }
};

// The error code is read only from text inside MESSAGE after errCode=, with either kind of quote.
// An attribute on the MESSAGE tag, a cut-off value or a MESSAGE without errCode gives "". A value
// is cut to five characters ("12345678" yields "12345"). An answer with no MESSAGE at all, empty
// or HTML, gives "-1".
TEST(WaitAnswers, ErrorCodeOfAnAnswer) {
  struct Case {
    const char* answer;
    const char* code;
  } cases[] = {
      {"<RESPONSE returnValue='false'><MESSAGE>errCode='100' not login", "100"},
      {"<RESPONSE returnValue=\"false\"><MESSAGE>errCode=\"20\" x", "20"},
      {"<RESPONSE returnValue='false'><MESSAGE errCode='100'>attribute, not text", ""},
      {"<MESSAGE>cut errCode=", ""},
      {"<MESSAGE>errCode='12345678'", "12345"},
      {"<RESPONSE returnValue='false'><MESSAGE>closed</MESSAGE></RESPONSE>", ""},
      {"", "-1"},
      {"<html>busy</html>", "-1"},
  };
  // The answer is streamed on failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(print::waitAnswerErrorCode(c.answer), c.code) << c.answer;
}

// A match need not start at an entry boundary ("XA123," selects A123). The number must be followed
// by a comma or by the end of the list, so "B456,A123" selects A123 and "A1234" does not. An empty
// list selects nobody.
TEST(WaitAnswers, ConnectListIsAPlainTextSearch) {
  struct Case {
    const char* list;
    const char* empNo;
    bool selected;
  } cases[] = {{"A123,", "A123", true},  {"XA123,", "A123", true}, {"B456,A123", "A123", true},
               {"A123,", "B456", false}, {"A1234", "A123", false}, {"", "A123", false}};
  for (const auto& c : cases) EXPECT_EQ(print::connectListSelects(c.list, c.empNo), c.selected) << c.list;
}

TEST(WaitAnswers, TrimCutsAfterTheLastTag) {
  int position = 0;
  // Everything after the last '>' is dropped. position becomes 4, the length of the kept text,
  // when non-blank text followed it.
  EXPECT_EQ(print::trimAnswer("<R/>\r\n garbage \t\n", position), "<R/>");
  EXPECT_EQ(position, 4);
  EXPECT_EQ(print::trimAnswer("<R/> \r\n", position), "<R/>");
  // When only blanks and line breaks follow the last tag, position is -1.
  EXPECT_EQ(position, -1);
  LocalTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 6, t.second = 7;
  // The fields are joined without zero padding: 2026, 3, 4, 5, 6, 7 gives
  // "2026"+"3"+"4"+"5"+"6"+"7" = "202634567".
  EXPECT_EQ(print::randStamp(t), "202634567");
}

TEST(WaitAnswers, SaveFolderTreeListsEntriesToItsDepth) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a/b/c"));
  std::ofstream(dir.file("a/f.txt")) << "12345";
  std::ofstream(dir.file(".hidden")) << "x";
  // Depth 1 lists the entries under dir and one level further: a, and inside a both f.txt and b,
  // but not c inside b. Entries whose names begin with a dot are skipped.
  std::string tree = print::saveFolderTree(dir.path(), 1);
  EXPECT_NE(tree.find("LAYER=\"1\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("<FOLDER NAME=\"a\">"), std::string::npos) << tree;
  EXPECT_NE(tree.find("<FILE NAME=\"f.txt\" SIZE=\"5\" MODIFY=\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("<FOLDER NAME=\"b\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("\"c\""), std::string::npos) << "depth 1 stops below b: " << tree;
  EXPECT_EQ(tree.find("hidden"), std::string::npos) << tree;
  // A negative depth lifts the limit, so c shows up.
  EXPECT_NE(print::saveFolderTree(dir.path(), -1).find("\"c\""), std::string::npos) << "negative: no limit";
}

// Three listed server accounts, and only the first two get a worker.
TEST_F(PrintWaitWorkTest, ThreeAccountsServeTheFirstTwo) {
  ASSERT_TRUE(scenario(
      R"({"accounts":[{"uid":"A1","password":"pw","servers":[{"empNo":"A1"},{"empNo":"B2"},{"empNo":"C3"}]}]})"));
  ASSERT_TRUE(startWork());
  // Waits for the creation log line twice, once per served account.
  ASSERT_TRUE(host->log_.waitFor("列印程序建立(", 2));
  ASSERT_TRUE(waitForWaitPrints(1));
  EXPECT_EQ(work->listedCount(), 3);
  EXPECT_TRUE(host->log_.has("帳號:C3列印工作未啟用連線"));
  EXPECT_TRUE(host->log_.has("帳號:A1列印工作啟用連線(CreateThread)"));
  EXPECT_TRUE(host->log_.has("帳號:B2列印工作啟用連線(CreateThread)"));
  // Compare ConnectListChoosesAccounts, where two listed accounts make the menu go.
  EXPECT_FALSE(host->menuRemoved) << "more than two accounts keep the menu";
  // connectionStates maps each listed employee number to 1 when it has a worker and to 0 when it
  // has none.
  auto states = work->connectionStates();
  EXPECT_EQ(states["A1"], 1);
  EXPECT_EQ(states["B2"], 1);
  EXPECT_EQ(states["C3"], 0);
  // The accounts' cycles run one at a time: the second waits for the first's lock.
  EXPECT_EQ(waitPrintCount(), 1);
  // Only one worker holds the wait lock at a time, which is why only one wait request has been
  // recorded so far.
  EXPECT_EQ(work->waitLockHolders(), 1);
}

TEST_F(PrintWaitWorkTest, EveryListedAccountGetsItsFolderMirrorWhenSyncIsOn) {
  // ENABLE_SYNC_FOLDER 1 sets up a folder mirror for each listed account, C3 included, even though
  // C3 gets no worker.
  setProfile("SYSTEM", "ENABLE_SYNC_FOLDER", "1");
  ASSERT_TRUE(scenario(
      R"({"accounts":[{"uid":"A1","password":"pw","servers":[{"empNo":"A1"},{"empNo":"B2"},{"empNo":"C3"}]}]})"));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  // syncFolders is filled from the worker side, so it is read under syncMutex.
  std::lock_guard lock(host->syncMutex);
  ASSERT_EQ(host->syncFolders.size(), 3u) << "one mirror per listed account, served or not";
  // rfind at position 0 checks that the entry starts with the employee number, a blank and the
  // server URL.
  EXPECT_EQ(host->syncFolders[0].rfind("A1 http", 0), 0u) << host->syncFolders[0];
  EXPECT_EQ(host->syncFolders[2].rfind("C3 http", 0), 0u) << host->syncFolders[2];
}

TEST_F(PrintWaitWorkTest, ConnectListChoosesAccounts) {
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"A1","password":"pw","servers":[{"empNo":"A123"},{"empNo":"B456"}]}]})"));
  // "XA123," selects A123 through the plain text search tested above, but not B456.
  setProfile("SYSTEM", "CONNECT_EMPNO", "XA123,");
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  EXPECT_EQ(work->servedAccounts(), std::vector<std::string>{"A123"});
  EXPECT_TRUE(host->log_.has("帳號:B456列印工作未啟用連線"));
  EXPECT_TRUE(host->menuRemoved) << "two accounts listed: the menu goes";
}

TEST_F(PrintWaitWorkTest, WaitRequestCarriesLoginAndPrinters) {
  setProfile("DEBUG", "LOG_WRITE_PRINTLIST", "0");
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  std::string body = waitBody(0);
  // WAIT_TIME is unset (-1), so its attribute slot is empty and two blanks are left before UID.
  // WaitTimeAndHiddenDialogReachTheServer shows that slot filled.
  EXPECT_EQ(body.rfind("<?xml version='1.0' encoding='utf-8'?><ROOT  UID='A1' TOKEN_STR='", 0), 0u)
      << "WAIT_TIME -1 leaves two blanks: " << body;
  EXPECT_NE(body.find("VERIFY_CODE='VC"), std::string::npos) << body;
  EXPECT_NE(body.find("apVersion='1.0.3.200' OS='Major:"), std::string::npos) << body;
  // The host's printer list comes right after pcName, followed by CRLF, a tab and the closing ROOT
  // tag.
  EXPECT_NE(body.find("pcName='pc-7'>" + host->printers + "\r\n\t</ROOT>"), std::string::npos) << body;
  EXPECT_FALSE(host->log_.has("Office HP")) << "LOG_WRITE_PRINTLIST 0 keeps the printers out of the log";
  EXPECT_TRUE(host->log_.has("Call WaitPrint.aspx"));
}

TEST_F(PrintWaitWorkTest, WaitTimeAndHiddenDialogReachTheServer) {
  setProfile("SYSTEM", "WAIT_TIME", "30");
  setProfile("SYSTEM", "SHOW_PRINTER_DIALOG", "0");
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  std::string body = waitBody(0);
  // WAIT_TIME 30 goes into the slot before UID as WAIT_TIME='30'.
  EXPECT_NE(body.find("<ROOT  WAIT_TIME='30'  UID='A1'"), std::string::npos) << body;
  // SHOW_PRINTER_DIALOG 0 adds SHOWDLG='HIDE' after pcName.
  EXPECT_NE(body.find("pcName='pc-7' SHOWDLG='HIDE'>"), std::string::npos) << body;
}

// Every answer row: what is logged, how long the worker holds before its next wait, and that it
// then waits again (no crash, no spin).
struct AnswerCase {
  // Suffix of the generated test name, taken by the name generator at the end of the
  // instantiation.
  const char* name;
  // Answer the simulator gives to the wait request.
  std::string body;
  // Text that must appear somewhere in the log.
  const char* logged;
  // Least time, in manual-clock milliseconds, from the answer's log line to the second wait call.
  // The upper bound checked is holdMs*3/2+2000.
  int holdMs;
  // Text the tray tooltip must contain. The empty default matches any tooltip, because find("")
  // returns 0.
  const char* tooltip = "";
};

class AnswerRows : public PrintWaitWorkTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerRows, FollowTheAnswerTable) {
  const auto& c = GetParam();
  // fault makes the simulator return this body for the wait.
  ASSERT_TRUE(fault(c.body));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("WaitPrint Response(")) << c.name;
  // The advance budget is holdMs/1000+60, for example 660 for the 600000 ms rows and 60 for the
  // 100 ms row. This is the same scale as the 700 and 320 used below for the ten- and five-minute
  // holds.
  ASSERT_TRUE(advanceUntil([&] { return waitPrintCount() >= 2; }, c.holdMs / 1000 + 60))
      << c.name << ": no second wait";
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx", 2));
  // Worked bound for the taskE row: held must be at least 100 and at most 100*3/2+2000 = 2150.
  const uint64_t held = host->log_.tickOf("Call WaitPrint.aspx", 2) - host->log_.tickOf("WaitPrint Response(");
  EXPECT_GE(held, static_cast<uint64_t>(c.holdMs)) << c.name << ": the hold was cut short";
  // Bounded loosely: the test may move the clock on while the worker wakes, but no row holds twice as long.
  EXPECT_LE(held, static_cast<uint64_t>(c.holdMs) * 3 / 2 + 2000) << c.name << ": held more than its row says";
  // Exactly two waits: the hold did not let a third one start before the test stopped advancing.
  EXPECT_EQ(waitPrintCount(), 2) << c.name;
  EXPECT_TRUE(host->log_.has(c.logged)) << c.name << ": " << c.logged;
  EXPECT_NE(host->ui_.trayTooltip().find(c.tooltip), std::string::npos) << c.name;
  // No row restarts the tool, not even the empty or broken answers.
  EXPECT_EQ(host->restarts, 0) << c.name;
}

// Hold per row: 600000 ms for an empty or non-XML answer, 10000 for an unknown TASK or a cut-off
// answer, 100 for TASK E, and 300000 for a false answer with an unclosed MESSAGE or a failed
// authentication. The authentication row also expects the tooltip to show the account, the tool
// version and the port.
INSTANTIATE_TEST_SUITE_P(
    WaitAnswer, AnswerRows,
    ::testing::Values(
        AnswerCase{"empty", "", "stop reboot countdown.", 600000},
        AnswerCase{"notXml", "<html>service unavailable</html>", "stop reboot countdown.", 600000},
        AnswerCase{"unknownTask", std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"Q\"/>",
                   "WaitPrint 回應時間異常.", 10000},
        AnswerCase{"taskE", std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"E\"/>",
                   "Entey Stop Wait Loop flag=m_exit:false,m_stopWait:true,m_chgAcct:false,m_stopWaitFromSocket:false",
                   100},
        AnswerCase{"falseUnclosedMessage", std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>broken",
                   "update ", 300000},
        AnswerCase{"authFailed",
                   std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>認證失敗</MESSAGE></RESPONSE>",
                   "WaitPrint Response", 300000, "A1 認證失敗\n工具版本 : 1.0.3.200\n服務埠號 : 8700"},
        AnswerCase{"cutOff", std::string(kDecl) + "<RESPONSE returnValue=\"true\" TA", "WaitPrint 回應時間異常.",
                   10000}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(PrintWaitWorkTest, EmptyAnswerHoldsTenMinutesWithTheSupervisionMuted) {
  ASSERT_TRUE(fault(""));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("stop reboot countdown."));
  // An empty answer sets waitTick to 0 and sets busy, which mutes the supervision during the
  // ten-minute hold.
  EXPECT_EQ(state.waitTick, 0u);
  EXPECT_TRUE(state.busy);
  ASSERT_TRUE(advanceUntil([&] { return waitPrintCount() >= 2; }, 700));
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx", 2));
  // The hold is measured from the countdown line to the second wait call, and it must be at least
  // 600000 ms.
  EXPECT_GE(host->log_.tickOf("Call WaitPrint.aspx", 2) - host->log_.tickOf("stop reboot countdown."), 600000u);
  EXPECT_FALSE(state.busy) << "the next wait measures again";
  EXPECT_EQ(host->restarts, 0);
}

TEST_F(PrintWaitWorkTest, LoggedInElsewhereRestartsAfterTheHold) {
  ASSERT_TRUE(fault(std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>重複登入系統</MESSAGE></RESPONSE>"));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("WaitPrint Response"));
  // Timer 1024 is not armed right after the answer; it is armed only once the hold has passed,
  // within a budget of 320.
  EXPECT_FALSE(host->timers_.armed(1024));
  // On failure the lambda joins every log line into the message.
  ASSERT_TRUE(advanceUntil([&] { return host->timers_.armed(1024); }, 320)) << [&] {
    std::string all;
    for (const auto& l : host->log_.lines()) all += l + "\n";
    return all;
  }();
  // The restart timer runs with a period of 100.
  EXPECT_EQ(host->timers_.periodOf(1024), 100u);
}

TEST_F(PrintWaitWorkTest, NotLoggedInAnswerChecksTheLoginAgain) {
  // The account and password controls hold the credentials that the re-check sends.
  host->ui_.setControlText(ui::control::kAccount, "A1");
  host->ui_.setControlText(ui::control::kPassword, "pw");
  ASSERT_TRUE(fault(std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>errCode='100' not login"));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor(print::text::kReloginDone));
  // The not-login answer (errCode 100 inside MESSAGE) is retried once, by a second check_pwd
  // request.
  EXPECT_EQ(host->log_.count("response not login well retry once."), 1);
  EXPECT_EQ(actionBodies("check_pwd").size(), 2u) << "the login and its re-check";
  EXPECT_TRUE(waitForWaitPrints(2)) << "the worker goes on waiting";
  EXPECT_EQ(host->ui_.trayTooltip(), "A1(1.0.3.200)");
}

TEST_F(PrintWaitWorkTest, FailedReCheckEndsTheWorkerAndLogsOut) {
  host->ui_.setControlText(ui::control::kAccount, "A1");
  // The password control holds "changed", so the re-check of the login fails.
  host->ui_.setControlText(ui::control::kPassword, "changed");
  ASSERT_TRUE(
      fault(std::string(kDecl) + "<RESPONSE returnValue=\"false\" errCode=\"100\"><MESSAGE>x</MESSAGE></RESPONSE>"));
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("列印程序結束("));
  EXPECT_TRUE(host->log_.has(print::text::kReloginFailed));
  EXPECT_TRUE(host->log_.has(print::text::kReflowSession));
  // After the failed re-check the worker ends, timer 113 is armed, the login button is enabled
  // again and no second wait is sent.
  EXPECT_TRUE(host->timers_.armed(113));
  EXPECT_TRUE(host->ui_.control(ui::control::kLogin).enabled);
  EXPECT_EQ(waitPrintCount(), 1);
}

TEST_F(PrintWaitWorkTest, StopSentJustBeforeSkipsTheFastAnswerPause) {
  ASSERT_TRUE(loginAs("A1", "pw"));
  // The stop for L1 is sent before start and shows up in the simulator's stops ledger. Because of
  // it, the TASK N answer that follows gets no fast-answer pause.
  work->stopRequest(sim->papyraUrl(), "A1", "VCX", "L1");
  EXPECT_TRUE(host->log_.has("StopPrint:sucess("));
  auto stops = sim->ledger("stops");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["lid"].asString(), "L1");
  ASSERT_TRUE(fault(std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"N\"/>"));
  bool ok = false;
  withClockMoving([&] { ok = work->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitForWaitPrints(2)) << "no pause after the answer";
  EXPECT_FALSE(host->log_.has(print::text::kFastAnswer));
  // The stopSent mark is used up by that answer.
  EXPECT_FALSE(state.stopSent);
}

TEST_F(PrintWaitWorkTest, JobGoesToTaskProcessingWithTheSupervisionPaused) {
  ASSERT_TRUE(loginAs("A1", "pw"));
  bool pausedDuringJob = false;
  host->tasks.during = [&] {
    // Runs while the job is processed, and records whether the supervision was paused and
    // taskInProgress set at that moment.
    pausedDuringJob = supervision->paused() && state.taskInProgress;
    // Fetched as task processing fetches it, the job is no longer announced to the next wait.
    sim->post(sim->papyraUrl() + "Print.aspx", "<REQUEST UID='A1' LID='L42'/>");
  };
  Json::Value job;
  job["uid"] = "A1";
  job["lid"] = "L42";
  ASSERT_FALSE(sim->queueJob(job).isNull());
  bool ok = false;
  withClockMoving([&] { ok = work->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitForWaitPrints(2));
  auto seen = host->tasks.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"A1", "L42"}));
  // The supervision is paused during the job and resumed after it.
  EXPECT_TRUE(pausedDuringJob);
  EXPECT_FALSE(supervision->paused());
  EXPECT_TRUE(host->timers_.armed(202)) << "resuming arms the per-thread watch";
}

TEST_F(PrintWaitWorkTest, ABackgroundCheckMarkedDuringACycleRunsWhenTheCycleEnds) {
  // The lambda copies pendingChecks under syncMutex. Each entry is the flag a background check was
  // given: false in a normal cycle, true while the tool is ending.
  auto checks = [&] {
    std::lock_guard lock(host->syncMutex);
    return host->pendingChecks;
  };
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx"));
  // waitForHeld confirms that the simulator is holding the request open.
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1));
  // Timer 201 fires while the worker waits: it only marks the check.
  state.versionCheckPending = true;
  // This is a real sleep, not a clock advance, which gives the worker time to run the check if it
  // wrongly did so during the held wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(checks().empty()) << "nothing runs while the server holds the wait";

  // The release makes the simulator answer the held wait, which ends the cycle.
  sim->control("POST", "release?kind=print&uid=A1");
  ASSERT_TRUE(advanceUntil([&] { return !checks().empty(); }, 30));
  // One mark gives one check, told false because the tool is not ending.
  EXPECT_EQ(checks(), std::vector<bool>{false});
  EXPECT_FALSE(state.versionCheckPending.load());
  ASSERT_TRUE(sim->waitForHeld("WaitPrint.aspx", 1)) << "the next cycle follows the check";
  EXPECT_EQ(checks().size(), 1u) << "one mark, one check";

  // Marked while the tool is ending: the mark is cleared and the check told so.
  state.versionCheckPending = true;
  // exit is set before the release, so the end of this cycle clears the mark and runs the check
  // with true.
  state.exit = true;
  sim->control("POST", "release?kind=print&uid=A1");
  ASSERT_TRUE(advanceUntil([&] { return checks().size() == 2; }, 30));
  EXPECT_EQ(checks(), (std::vector<bool>{false, true}));
  EXPECT_FALSE(state.versionCheckPending.load());
}

TEST_F(PrintWaitWorkTest, StoppingNeverWaitsForTheLongPoll) {
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx"));
  // stopThread is called while the poll is still held.
  work->stopThread();  // the simulator would hold the poll for 30 more seconds
  // The 5000 limit shows the worker did not wait for the held poll.
  ASSERT_TRUE(host->log_.waitFor("列印程序結束(", 1, 5000)) << "the worker left its cycle at once";
  EXPECT_EQ(work->waitLockHolders(), 0);
  EXPECT_EQ(work->workerCount(), 0);
  EXPECT_FALSE(host->log_.has("system will hold 5 minutes")) << "a cancelled poll is no transport failure";
  auto stops = sim->ledger("stops");
  // Stopping sends exactly one stop, for A1.
  ASSERT_EQ(stops.size(), 1u) << "the server is told";
  EXPECT_EQ(stops[0]["uid"].asString(), "A1");
  // Timer 202 is left disarmed.
  EXPECT_FALSE(host->timers_.armed(202));
}

TEST_F(PrintWaitWorkTest, PrintClientNetworkWatchRestartsAHungWait) {
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx"));
  ASSERT_EQ(loginState.current().host, "") << "the password login names no host";
  // The wait is held by the simulator; on the manual clock it lasts as long as the test likes.
  host->timers_.arm(print::timer_id::kNetworkWatch, 1000);
  // One firing of the network watch fills the empty login host from the ZQ URL.
  host->timers_.advanceMs(1000);
  const std::string zq = sim->zqUrl();
  EXPECT_EQ(loginState.current().host, zq.substr(0, zq.find('/', zq.find("://") + 3)));
  EXPECT_FALSE(host->log_.has("網路監看已終止"));
  EXPECT_TRUE(host->log_.has(print::text::kWatchOn));
  // Two hundred more seconds of the held wait pass the wait limit, so the watch restarts the tool
  // once.
  host->timers_.advanceMs(200 * 1000);
  EXPECT_EQ(host->restarts, 1) << "the wait outlasted WAIT_TIMEOUT_DEFAULT + WAIT_TIMEOUT_EXTEND";
  EXPECT_TRUE(host->log_.has("監看等待時間已超過系統預設:"));
}

TEST_F(PrintWaitWorkTest, ReleasingTheWaitLockCancelsTheCycle) {
  ASSERT_TRUE(startWork());
  ASSERT_TRUE(waitForWaitPrints(1));
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx"));
  // exit is set first, so releasing the lock leads to a stop request and the end of the loop
  // rather than another cycle.
  state.exit = true;
  // The release runs with the clock moving, so any timed steps it triggers can elapse.
  withClockMoving([&] { work->releaseWaitLock(); });
  ASSERT_TRUE(host->log_.waitFor("LeaveCriticalSection WaitPrint:unLock", 1, 5000));
  ASSERT_TRUE(host->log_.waitFor("列印程序結束(", 1, 5000)) << "m_exit: stop request, then the loop ends\n"
                                                            << [&] {
                                                                 std::string all;
                                                                 for (const auto& l : host->log_.lines())
                                                                   all += l + "\n";
                                                                 return all;
                                                               }();
  // Ending the cycle this way also stops the print engine's files.
  EXPECT_TRUE(host->log_.has("CPrintEng::stopFiles"));
}

// directCall results: TASK E gives "E"; TASK Y without UID and LID gives "UID"; TASK Y with both
// gives "OK" and hands the job to task processing; errCode 100 inside MESSAGE gives "errCode:100";
// a failed authentication gives its message text; any other false answer gives "OK".
TEST_F(PrintWaitWorkTest, DirectCallAnswers) {
  struct Case {
    std::string body;
    const char* result;
  } cases[] = {
      {std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"E\"/>", "E"},
      {std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"Y\"/>", "UID"},
      {std::string(kDecl) + "<RESPONSE returnValue=\"true\" TASK=\"Y\" UID=\"A1\" LID=\"L5\"/>", "OK"},
      {std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>errCode='100' x", "errCode:100"},
      {std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>認證失敗</MESSAGE></RESPONSE>", "認證失敗"},
      {std::string(kDecl) + "<RESPONSE returnValue=\"false\"><MESSAGE>other</MESSAGE></RESPONSE>", "OK"},
  };
  for (const auto& c : cases) {
    // Each row replaces the simulator's answer before its call.
    ASSERT_TRUE(fault(c.body));
    EXPECT_EQ(work->directCall("A1", "TK", "VC", "", "", sim->papyraUrl()), c.result) << c.body;
  }
  // Only the TASK Y row with UID and LID reaches task processing.
  EXPECT_EQ(host->tasks.seen().size(), 1u);
}

TEST_F(PrintWaitWorkTest, ServingThreadWithoutAccountLeavesAtOnce) {
  // With no account both calls return at once: no wait request is sent and no worker is announced.
  work->workerRoutine(std::nullopt);
  work->oneOffCycle();
  EXPECT_EQ(waitPrintCount(), 0);
  EXPECT_FALSE(host->log_.has("列印程序建立("));
}

}  // namespace
}  // namespace qor::test
