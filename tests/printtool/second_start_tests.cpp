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
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using test::eventually;

// A real QorPrint started from the program folder with its profile in a private data folder; it is
// ended when the test ends.
class RunningCopy : public test::RunningProgram {
 public:
  RunningCopy(const test::TempDir& dir, const std::string& name, std::vector<std::string> arguments = {})
      : RunningProgram(test::programFolder() + "QorPrint", dir.file(name + ".out"), std::move(arguments)) {}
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
  ASSERT_EQ(test::writePrintToolProfile(where.profilePath,
                                        {{"ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx"}}),
            "");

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
