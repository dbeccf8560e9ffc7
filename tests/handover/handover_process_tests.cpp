// A real QorPrint against the office server simulator: the signing tool's WM_COPYDATA hand-off, the
// shut-down during a long poll, and a restart whose successor waits for its predecessor to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/login/handover.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace qor::print {
namespace {

// Polls (in real time) until the condition holds or a generous limit passes.
template <typename F>
bool eventually(F condition, int limitMs = 60000) {
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

bool processGone(long pid) {
  return processHasEnded(pid);
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void endProcess(long pid) {
  if (pid <= 0 || processGone(pid)) return;
  terminateProcess(pid, true);
  if (!eventually([&] { return processGone(pid); }, 20000)) terminateProcess(pid, false);
  eventually([&] { return processGone(pid); }, 20000);
}

class ToolProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OfficeSimProcess::Options options;
    options.https = false;
    options.holdMs = 600000;  // a long poll that outlasts every test
    sim_ = std::make_unique<test::OfficeSimProcess>(options);
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();
    Json::Value scenario;
    scenario["accounts"][0]["uid"] = "A1";
    scenario["accounts"][0]["password"] = "pw";
    ASSERT_TRUE(sim_->applyScenario(scenario));

    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    program_ = test::programFolder() + "QorPrint";
    where_ = resolveProfileLocation(program_);
    ASSERT_FALSE(where_.dataFolder.empty());
    // The template's marker comment keeps the profile from being refreshed over.
    writeWholeFile(where_.profilePath, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"));
    for (auto [k, v] : {std::pair<const char*, std::string>{"AUTO_UPDATE", "0"},
                        {"DELAY_START", "0"},
                        {"DELAY_SLEEP", "0"},
                        // Copies of other suites (run commands, demos) may be running: this copy
                        // keeps to its own mutex and does not count them.
                        {"MutexID", "QorPrintHandOverTests"},
                        {"ONE_AT_A_TIME", "0"},
                        {"ZQ", sim_->zqUrl()}})
      set("SYSTEM", k, v);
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
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" \"$@\" >> \"$OUT\" 2>&1", program_};
    r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
    setenv("OUT", output_.c_str(), 1);
    long pid = startProcess(r);
    unsetenv("OUT");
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

}  // namespace
}  // namespace qor::print
