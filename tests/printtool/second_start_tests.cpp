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
#include "printtool/startup/startup.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// Polls (in real time) until the condition holds or a generous limit passes.
template <typename F>
bool eventually(F condition, int limitMs = 60000) {
  return qor::test::waitUntil(condition, static_cast<uint64_t>(limitMs), 50);
}

// A real QorPrint started from the program folder with its profile in a private data folder; it is
// ended when the test ends.
class RunningCopy {
 public:
  RunningCopy(const test::TempDir& dir, const std::string& name, std::vector<std::string> arguments = {})
      : log_(dir.file(name + ".out")) {
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" \"$@\" > \"$OUT\" 2>&1", test::programFolder() + "QorPrint"};
    r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
    setenv("OUT", log_.c_str(), 1);
    pid_ = startProcess(r);
    unsetenv("OUT");
  }
  void end() {
    if (pid_ <= 0) return;
    terminateProcess(pid_, true);
    if (!eventually([&] { return processHasEnded(pid_); }, 20000)) terminateProcess(pid_, false);
    eventually([&] { return processHasEnded(pid_); }, 20000);
    pid_ = -1;
  }
  ~RunningCopy() { end(); }
  long pid() const { return pid_; }
  std::string output() const {
    std::string text;
    readWholeFile(log_, text);
    return text;
  }

 private:
  std::string log_;
  long pid_ = -1;
};

std::string traceValue(const ProfileLocation& where, const std::string& key) {
  ini::dropCache();
  return ini::getString("START_LOG", key, "", 512, profile::startupTracePath(where.profilePath));
}

// One test, since every copy of the tool on the machine shares the single-instance objects.
TEST(RunningCopy, SecondStartAsksThenARestartWaitsForItsPredecessor) {
  test::TempDir dir;
  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string program = test::programFolder() + "QorPrint";
  ProfileLocation where = resolveProfileLocation(program);
  ASSERT_FALSE(where.dataFolder.empty());
  // The template's marker comment keeps the profile from being refreshed over.
  writeWholeFile(where.profilePath, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"));
  for (auto [k, v] : {std::pair{"AUTO_UPDATE", "0"},
                      {"DELAY_START", "0"},
                      {"DELAY_SLEEP", "0"},
                      {"ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx"}})
    ini::writeString("SYSTEM", k, v, where.profilePath);

  RunningCopy first(dir, "first");
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(eventually([] { return win::findWindow("", text::kToolTitle).has_value(); }))
      << "the first copy never showed its window:\n"
      << first.output();

  {
    // A second start of the same installation: the question, and on Yes command 1029 to the first.
    LinuxStartupPlatform platform(program);
    SelfUpdate noUpdate;
    ui::ScriptedUi ui;
    ui.queueAnswer(ui::IDYES);
    Startup second(platform, noUpdate, ui);
    EXPECT_FALSE(second.run("").run);
    auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text::kAskRelogin);
    EXPECT_EQ(shown[0].caption, "訊息");
    EXPECT_TRUE(eventually([&] { return first.output().find(text::kUserSwitchAccount) != std::string::npos; }))
        << "the running copy did not get command 1029:\n"
        << first.output();
  }
  {
    // In bridge mode the second start only tells that the tool runs.
    ini::writeString("SYSTEM", "RUN_MODE", "1", where.profilePath);
    LinuxStartupPlatform platform(program);
    SelfUpdate noUpdate;
    ui::ScriptedUi ui;
    Startup second(platform, noUpdate, ui);
    EXPECT_FALSE(second.run("").run);
    ASSERT_EQ(ui.shown().size(), 1u);
    EXPECT_EQ(ui.shown()[0].text, text::kAlreadyRunning);
  }
  EXPECT_FALSE(processHasEnded(first.pid())) << "the first copy keeps running";
  ini::writeString("SYSTEM", "RUN_MODE", "0", where.profilePath);

  // A successor started with REBOOT(<first>) waits while the first copy runs, then goes on.
  const std::string reboot = "REBOOT(" + std::to_string(first.pid()) + ")";
  RunningCopy successor(dir, "successor", {reboot, "/log"});
  ASSERT_TRUE(eventually([&] {
    return traceValue(where, "CMDLINE") == reboot + " /log" && traceValue(where, "4") == "zqPath";
  })) << successor.output();
  EXPECT_EQ(traceValue(where, "5"), "") << "past the restart wait while the predecessor runs";
  EXPECT_TRUE(win::windowsOfProcess(successor.pid()).empty());
  first.end();
  EXPECT_TRUE(eventually([&] { return !win::windowsOfProcess(successor.pid()).empty(); }))
      << "the successor never went on:\n"
      << successor.output();
  EXPECT_EQ(traceValue(where, "5"), "Start");
  successor.end();
  unsetenv("QOR_PUBLIC_DIR");
  unsetenv("QOR_WINDOWS_DIR");
}

}  // namespace
}  // namespace qor::print
