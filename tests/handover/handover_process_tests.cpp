// A real QorPrint against the office server simulator: the signing tool's WM_COPYDATA hand-off, the
// shut-down during a long poll, a restart whose successor waits for its predecessor to end, and a
// bridge-mode restart whose successor logs in with the very values its predecessor held.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <thread>

#include "common/log_channel.h"
#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/login/handover.h"
#include "printtool/service/service_control.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor::print {
namespace {

using test::endProcess;
using test::eventually;

bool processGone(long pid) {
  return processHasEnded(pid);
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ToolProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = test::OfficeSimProcess::forRunningPrintTool();
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();

    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    program_ = test::programFolder() + "QorPrint";
    where_ = resolveProfileLocation(program_);
    ASSERT_FALSE(where_.dataFolder.empty());
    ASSERT_EQ(test::writePrintToolProfile(where_.profilePath,
                                          {// Copies of other suites (run commands, demos) may be running: this copy
                                           // keeps to its own mutex and does not count them.
                                           {"MutexID", "QorPrintHandOverTests"},
                                           {"ONE_AT_A_TIME", "0"},
                                           {"ZQ", sim_->zqUrl()}}),
              "");
    ASSERT_TRUE(
        profile::writeScrambledValue(where_.profilePath, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole));
  }

  void TearDown() override {
    for (long pid : started_) endProcess(pid);
    // A successor started by a tool of this test that the test never got to see.
    for (long pid : processesNamed("QorPrint")) {
      std::string environment;
      readWholeFile("/proc/" + std::to_string(pid) + "/environ", environment);
      if (environment.find("QOR_PUBLIC_DIR=" + dir_.file("public") + std::string(1, '\0')) != std::string::npos)
        endProcess(pid);
    }
    unsetenv("QOR_PUBLIC_DIR");
    unsetenv("QOR_WINDOWS_DIR");
  }

  void set(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, where_.profilePath));
  }

  long start(const std::vector<std::string>& arguments = {}) {
    const long pid = test::startWithOutput(program_, arguments, output_);
    started_.push_back(pid);
    return pid;
  }
  std::string output() const {
    std::string text;
    readWholeFile(output_, text);
    return text;
  }
  std::optional<win::WindowRef> toolWindow(long pid) {
    for (const auto& w : win::windowsOfProcess(pid))
      if (w.title == text::kToolTitle) return w;
    return std::nullopt;
  }
  // Starts the tool and hands it A1 the way the signing tool does.
  long startLoggedIn() {
    long pid = start();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return toolWindow(pid).has_value(); })) << output();
    auto window = toolWindow(pid);
    if (!window) return pid;
    const std::string block = utf16leBytes(utf8ToUtf16(R"(/login "A1" "from-card" "1234")")) + std::string(2, '\0');
    EXPECT_EQ(win::sendCopyData(*window, 2, block), 0) << "other data is not a login";
    EXPECT_EQ(win::sendCopyData(*window, kCopyDataLogin, block), 1);
    EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();
    return pid;
  }

  std::unique_ptr<test::OfficeSimProcess> sim_;
  test::TempDir dir_;
  std::string program_;
  ProfileLocation where_;
  std::string output_ = dir_.file("tool.out");
  std::vector<long> started_;
};

TEST_F(ToolProcessTest, SigningToolHandOffLogsInAndClosingEndsTheLongPoll) {
  long pid = startLoggedIn();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(output().find("auto login request from qorsigntsr.exe empno:A1 are login."), std::string::npos) << output();
  Json::Value waits = sim_->requests(0, "waitprint.aspx");
  ASSERT_GE(waits.size(), 1u);
  EXPECT_NE(waits[0]["body"].asString().find("A1"), std::string::npos);

  // The poll is held for ten minutes; the tool ends long before that and tells the server.
  ASSERT_TRUE(terminateProcess(pid, true));
  EXPECT_TRUE(eventually([&] { return processGone(pid); }, 60000)) << "the tool waited for its long poll";
  EXPECT_TRUE(sim_->waitForLedger("stops", 1, 10000));
  EXPECT_NE(sim_->ledger("stops").toStyledString().find("A1"), std::string::npos);
  EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 0, 10000)) << "the cancelled poll is gone at the server";
  EXPECT_EQ(occurrences(output(), "CPrintEng::stopFiles"), 1) << "the account is told once\n" << output();
}

// Ending never hangs: not for a worker that waits for the user's answer to its job's question (the
// window thread waits for the workers), nor for a server that never answers the stop request.
TEST_F(ToolProcessTest, EndingNeverWaitsForAQuestionOrAHungStopRequest) {
  struct Case {
    const char* name;
    bool windowClose;  // WM_CLOSE, else SIGTERM
    bool question;     // a job's worker is asking whether to choose a printer
    bool stopHangs;    // StopPrint.aspx never answers
  } cases[] = {
      {"WM_CLOSE during a question", true, true, false},
      {"SIGTERM during a question, StopPrint hung", false, true, true},
      {"WM_CLOSE, StopPrint hung", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->control("POST", "faults/clear", Json::Value(Json::objectValue))["ok"].asBool());
    std::filesystem::remove(output_);
    long pid = startLoggedIn();
    ASSERT_FALSE(HasFatalFailure());
    const size_t reportsBefore = sim_->ledger("reports").size();
    if (c.question) {
      // A document job without a printer, and none chosen before: the worker asks before the dialog.
      Json::Value job;
      job["uid"] = "A1";
      job["files"][0]["name"] = "a";
      job["files"][0]["ext"] = "ddd";
      job["files"][0]["content"] = "<ddd/>";
      ASSERT_FALSE(sim_->queueJob(job).isNull());
      ASSERT_TRUE(eventually([&] { return output().find("ddd file count=1") != std::string::npos; })) << output();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the question is up
      EXPECT_EQ(sim_->ledger("reports").size(), reportsBefore) << "the job goes on only once answered";
    }
    if (c.stopHangs) {
      Json::Value hang;
      hang["page"] = "StopPrint.aspx";
      hang["mode"] = "hang";
      ASSERT_TRUE(sim_->addFault(hang));
    }
    const auto asked = std::chrono::steady_clock::now();
    if (c.windowClose) {
      auto window = toolWindow(pid);
      ASSERT_TRUE(window.has_value());
      ASSERT_TRUE(win::postMessage(*window, win::WM_CLOSE, 0, 0));
    } else {
      ASSERT_TRUE(terminateProcess(pid, true));
    }
    // A few seconds are enough; the limit only keeps a hang from blocking the suite.
    EXPECT_TRUE(eventually([&] { return processGone(pid); }, 30000)) << output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("[ %s ] ended after %lld ms\n", c.name, static_cast<long long>(took.count()));
    const std::string out = output();
    EXPECT_NE(out.find(c.windowClose ? "closing the tool (WM_CLOSE)" : "closing the tool (SIGTERM)"), std::string::npos)
        << out;
    EXPECT_EQ(occurrences(out, "CPrintEng::stopFiles"), 1) << out;
    EXPECT_EQ(out.find("StopPrint(A1) not answered within") != std::string::npos, c.stopHangs) << out;
    if (c.question) {
      EXPECT_NE(out.find("confirm has not printed the files how to process, user select cancel it."), std::string::npos)
          << "the question ended with its close box's answer\n"
          << out;
    }
    endProcess(pid);
  }
}

// Stopping the service (the command a second start sends) against a server that never answers the
// stop request: the window's thread gives the request up after a few seconds, says why, and answers
// again; the account is told once, and a later login serves again.
TEST_F(ToolProcessTest, StoppingTheServiceNeverWaitsForAHungStopRequest) {
  Json::Value scenario;
  scenario["accounts"][0]["uid"] = "A1";
  scenario["accounts"][0]["password"] = "pw";
  scenario["accounts"][1]["uid"] = "B2";
  scenario["accounts"][1]["password"] = "pw2";
  ASSERT_TRUE(sim_->applyScenario(scenario));
  long pid = startLoggedIn();
  ASSERT_FALSE(HasFatalFailure());
  Json::Value hang;
  hang["page"] = "StopPrint.aspx";
  hang["mode"] = "hang";
  ASSERT_TRUE(sim_->addFault(hang));
  auto window = toolWindow(pid);
  ASSERT_TRUE(window.has_value());

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(win::postMessage(*window, win::WM_COMMAND, text::kCommandSwitchAccount, 0));
  // Handled after the stop: the request's own time-out is twenty minutes, the limit here far less.
  const auto presence = win::sendMessage(*window, win::WM_COMMAND, logchannel::kCmdPresence, 0, {}, 20000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("[ stop service, StopPrint hung ] the window answered after %lld ms\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(presence.has_value()) << "the window waits for the stop request\n" << output();
  EXPECT_EQ(*presence, logchannel::kPresenceAnswer);
  EXPECT_TRUE(eventually([&] {
    return output().find("StopPrint(A1) not answered within 3000 ms, abandoned: the service stops") !=
           std::string::npos;
  })) << output();
  EXPECT_EQ(output().find("abandoned: the tool is ending"), std::string::npos) << output();
  EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 0, 10000)) << "the account's long poll ended";

  // The next login serves again, and the account stopped before is not told a second time.
  ASSERT_TRUE(
      profile::writeScrambledValue(where_.profilePath, "PRINT", "B2", "pw2", profile::ScrambledSection::KeepOthers));
  const std::string block = utf16leBytes(utf8ToUtf16(R"(/login "B2" "from-card" "1234")")) + std::string(2, '\0');
  EXPECT_EQ(win::sendCopyData(*window, kCopyDataLogin, block), 1);
  EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();
  Json::Value waits = sim_->requests(0, "waitprint.aspx");
  ASSERT_GE(waits.size(), 2u);
  EXPECT_NE(waits[waits.size() - 1]["body"].asString().find("B2"), std::string::npos);
  EXPECT_EQ(occurrences(output(), "CPrintEng::stopFiles"), 1) << output();
}

TEST_F(ToolProcessTest, LoginCommandLineWithThreeOrFourArgumentsLogsIn) {
  set("SYSTEM", "SET_QORPRINT_LOGIN", "1");
  const std::vector<std::string> lines[] = {{"/login", "A1", "from-card", "1234"},
                                            {"/login", "A1", "from-card", "1234", sim_->httpUrl("/zq/")}};
  int round = 0;
  for (const auto& arguments : lines) {
    long pid = start(arguments);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << arguments.size() - 1 << " arguments\n" << output();
    Json::Value waits = sim_->requests(0, "waitprint.aspx");
    ASSERT_GE(waits.size(), 1u);
    EXPECT_NE(waits[waits.size() - 1]["body"].asString().find("A1"), std::string::npos);
    endProcess(pid);
    EXPECT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 0, 10000));
    EXPECT_EQ(occurrences(output(), "open by qorsigntsr.exe."), ++round) << output();
  }
}

// The settings load runs before the log opens: its configuration exchange and the checks of the
// registered accounts still reach the log file, first and with the time they happened. The first
// check is slowed so that the log opens seconds later.
TEST_F(ToolProcessTest, StartChecksRegisteredAccountsAndItsLogKeepsWhatCameBeforeTheOpen) {
  set("SYSTEM", "PRINT_WORK", "1");
  for (auto [account, password] : {std::pair{"A1", "pw"}, {"B2", "wrong"}})
    ASSERT_TRUE(profile::writeScrambledValue(where_.profilePath, "REG", account, password,
                                             profile::ScrambledSection::KeepOthers));
  Json::Value slow;
  slow["page"] = "check_pwd";
  slow["delayMs"] = 2500;
  slow["times"] = 1;
  ASSERT_TRUE(sim_->addFault(slow));
  long pid = start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return toolWindow(pid).has_value(); })) << output();

  const std::string searching = utf8ToAnsi("開始搜尋已連結印表機");
  std::string file, log;
  ASSERT_TRUE(eventually([&] {
    ini::dropCache();
    file = ini::getString("SYSTEM", "LAST_LOGFILE", "", 512, where_.profilePath);
    return !file.empty() && readWholeFile(file, log) && log.find(searching) != std::string::npos;
  })) << output();
  // The settings load is over once the log has opened.
  std::string checks;
  for (const auto& r : sim_->requests(0, "check_certification.aspx")) {
    const std::string body = r["body"].asString();
    if (body.find("check_pwd") != std::string::npos) checks += body + "\n";
  }
  EXPECT_NE(checks.find("UID='A1'"), std::string::npos) << checks;
  EXPECT_NE(checks.find("UID='B2'"), std::string::npos) << checks;

  // A record is CR LF, the stamp "yyyy/mm/dd hh:mm:ss", two blanks, the text.
  auto stampBefore = [&](size_t at) { return at >= 21 ? log.substr(at - 21, 19) : std::string(); };
  const std::string config = "aspx:" + sim_->zqUrl() + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>";
  const size_t configAt = log.find(config), searchAt = log.find(searching);
  ASSERT_NE(configAt, std::string::npos) << log;
  EXPECT_EQ(log.find(config, configAt + 1), std::string::npos) << "written once";
  EXPECT_LT(configAt, searchAt);
  EXPECT_EQ(log.compare(configAt - 23, 2, "\r\n"), 0) << log;
  EXPECT_LT(stampBefore(configAt), stampBefore(searchAt)) << "the exchange keeps the time it happened";
  EXPECT_EQ(occurrences(log, utf8ToAnsi("登入成功")), 1) << "only A1 passed its check";
}

TEST_F(ToolProcessTest, RestartStartsASuccessorThatWaitsForItsPredecessor) {
  // A wait longer than two seconds makes the per-thread supervision restart the tool.
  set("DEBUG", "WATCHDOC_SLEEP", "1");
  set("SYSTEM", "WAIT_TIMEOUT_DEFAULT", "2");
  set("SYSTEM", "WAIT_TIMEOUT_EXTEND", "0");
  long first = startLoggedIn();
  ASSERT_FALSE(HasFatalFailure());
  const std::string parameters = "REBOOT(" + std::to_string(first) + ")";
  const std::string starting = "自動重啟程式(" + program_ + " " + parameters + ")";
  ASSERT_TRUE(eventually([&] { return output().find(starting) != std::string::npos; })) << output();
  EXPECT_NE(output().find("程式重啟!"), std::string::npos);
  // The successor must not restart in its turn.
  set("DEBUG", "WATCHDOC_SLEEP", "0");

  // The successor shows its window only once its predecessor has gone.
  std::optional<win::WindowRef> successor;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : win::listWindows())
      if (w.title == text::kToolTitle && w.pid != first) successor = w;
    return successor.has_value();
  })) << output();
  started_.push_back(successor->pid);
  EXPECT_TRUE(processGone(first)) << "the successor went on while its predecessor ran";
  ini::dropCache();
  EXPECT_EQ(ini::getString("START_LOG", "CMDLINE", "", 512, profile::startupTracePath(where_.profilePath)), parameters);
}

TEST_F(ToolProcessTest, BridgeRestartHandsItsSuccessorTheLoginWhateverItHolds) {
  // A token that starts with "/" and a verify code and host with quotes, blanks, backslashes and
  // Chinese: the successor must log in with exactly these.
  const std::string token = "/9j+\"tk\" /login REBOOT(1)==";
  const std::string code = "-v \\\"c\\\\";
  const std::string host = sim_->httpUrl("/zq/") + " 主機 \"h\"\\";
  Json::Value scenario;
  scenario["settings"]["checkTokens"] = true;
  scenario["accounts"][0]["uid"] = "A1";
  scenario["accounts"][0]["password"] = "pw";
  scenario["accounts"][0]["token"] = token;
  scenario["accounts"][0]["verifyCode"] = code;
  ASSERT_TRUE(sim_->applyScenario(scenario));
  // The ZQ server issues the login that the tool then holds.
  ASSERT_EQ(sim_->post(sim_->zqUrl(), "<REQUEST ACTION_TYPE='check_pwd' UID='A1' PWD='pw'></REQUEST>").status, 200);
  set("SYSTEM", "RUN_MODE", "1");
  set("SYSTEM", "RUN_WLM", "1");
  set("SYSTEM", "BROWSER", dir_.file("no-browser"));
  // A wait longer than two seconds makes the supervision restart the tool.
  set("DEBUG", "WATCHDOC_SLEEP", "1");
  set("SYSTEM", "WAIT_TIMEOUT_DEFAULT", "2");
  set("SYSTEM", "WAIT_TIMEOUT_EXTEND", "0");

  // The first copy takes the login from the command line of a restart whose predecessor has gone.
  StartRequest gone;
  gone.program = "/bin/true";
  long goneId = startProcess(gone);
  ASSERT_GT(goneId, 0);
  ASSERT_TRUE(eventually([&] { return processGone(goneId); }));
  long first = start({"REBOOT(" + std::to_string(goneId) + ")", "/login", "A1", token, code, host});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();

  LoginValues login{"A1", token, code, host};
  const std::string starting = "自動重啟程式(" + program_ + " " + restartParameters(first, true, login) + ")";
  ASSERT_TRUE(eventually([&] { return output().find(starting) != std::string::npos; })) << output();
  set("DEBUG", "WATCHDOC_SLEEP", "0");
  std::optional<win::WindowRef> successor;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : win::listWindows())
      if (w.title == text::kToolTitle && w.pid != first) successor = w;
    return successor.has_value();
  })) << output();
  started_.push_back(successor->pid);
  ASSERT_TRUE(eventually([&] { return processGone(first); }));
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 60000)) << output();

  // Both copies re-validated exactly that login, and the server took it both times.
  const std::string revalidate = "自動重啟重新驗證(enpno:A1,toket:" + token + ",vcode:" + code + ",host:" + host + ")";
  EXPECT_EQ(occurrences(output(), revalidate), 2) << output();
  int checks = 0;
  for (const auto& r : sim_->requests(0, "check_certification.aspx")) {
    if (r["action"].asString() != "check_token") continue;
    ++checks;
    pugi::xml_document request;
    ASSERT_TRUE(request.load_string(r["body"].asCString())) << r["body"].asString();
    pugi::xml_node root = request.document_element();
    EXPECT_EQ(std::string(root.attribute("TOKEN").value()), token);
    EXPECT_EQ(std::string(root.attribute("VERIFY_CODE").value()), code);
  }
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(occurrences(output(), "帳號 A1 驗證完成。"), 2) << output();
  ini::dropCache();
  EXPECT_EQ(ini::getString("SYSTEM", "LAST_SPCKET_HOST", "", 512, where_.profilePath), host);
}

}  // namespace
}  // namespace qor::print
