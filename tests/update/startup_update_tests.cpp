// The print tool's start-up update step with its real operations against the office server simulator:
// nothing new leaves start-up as it was; a newer version of the tool is handed to QorUpGrade and ends
// start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/tool_update.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// Runs the print tool's start-up update step against the office server simulator, using a
// throwaway program folder and profile. SetUp points the profile at the simulator and installs the
// v1 program bytes as the executable. Beside it, SetUp places a shell script under the updater's
// name that writes the arguments it was started with to a file. Each test sets AUTO_UPGREAD_FLAG,
// may offer a newer version, and runs Startup::updateStep through the real platform and
// ToolSelfUpdate objects. It then inspects the step's result, the shown UI, the profile bytes, the
// argument file and the executable.
const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;

std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

class StartupUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    // The trailing slash matters: executable() and the updater path are both built by appending a
    // bare name to this folder.
    where_.programFolder = dir_.path() + "/qor/";
    where_.dataFolder = dir_.file("data");
    where_.baseName = "QorPrint";
    where_.profilePath = dir_.file("data/QorPrint.ini");
    ASSERT_TRUE(createFolderLevels(where_.programFolder));
    ASSERT_TRUE(createFolderLevels(where_.dataFolder));
    set("ZQ", sim_.zqUrl());
    set("ZQ_PATH", "zq");
    set("SSL_FOR_TEST", "1");
    ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", executable()));
    ASSERT_EQ(::chmod(executable().c_str(), 0755), 0);
    // A stand-in updater that notes the arguments it was started with.
    const std::string updater = where_.programFolder + "QorUpGrade";
    // printf repeats its format for every argument, so the file gets one argument per line, in
    // order; updaterArguments splits the file on those lines.
    ASSERT_TRUE(writeWholeFile(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("updater_args") + "\"\n"));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
  }
  void set(const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString("SYSTEM", key, value, where_.profilePath));
  }
  std::string executable() const { return where_.programFolder + "QorPrint"; }
  void offerTool() {
    Json::Value v;
    v["tool"] = "QorPrint";
    v["version"] = "1.0.0.2";
    v["file"] = "QorPrint_2";
    v["contentFile"] = kStandins + "standin_tool_v2";
    Json::Value scenario;
    scenario["versions"].append(v);
    ASSERT_TRUE(sim_.applyScenario(scenario));
  }
  // The updater runs as its own process, so this polls every 20 ms until the file holds a full
  // line or 5000 ms have passed, then returns the lines found, possibly none.
  std::vector<std::string> updaterArguments() {
    const uint64_t start = clock().tickMs();
    while (bytesOf(dir_.file("updater_args")).find('\n') == std::string::npos && clock().tickMs() - start < 5000)
      clock().sleepMs(20);
    std::vector<std::string> out;
    std::istringstream in(bytesOf(dir_.file("updater_args")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The update step as start-up runs it.
  bool runUpdateStep(StartupContext& context) {
    // Fresh objects on each call, so loop iterations share only the profile, the scripted UI and
    // the files on disk.
    LinuxStartupPlatform platform(executable());
    ToolSelfUpdate update(ui_, log_, executable());
    Startup startup(platform, update, ui_);
    return startup.updateStep(where_, context);
  }

  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  NullLogSink log_;
  ui::ScriptedUi ui_;
  ProfileLocation where_;
};

TEST_F(StartupUpdate, NothingNewLeavesStartUpGoingOnInEitherBranch) {
  // With nothing offered, the configuration branch (1) and the update branch (0) must both return
  // true and change nothing.
  for (const char* flag : {"1", "0"}) {
    set("AUTO_UPGREAD_FLAG", flag);
    const std::string profileBefore = bytesOf(where_.profilePath);
    StartupContext context;
    EXPECT_TRUE(runUpdateStep(context)) << flag;
    EXPECT_TRUE(ui_.shown().empty()) << flag;
    EXPECT_EQ(bytesOf(where_.profilePath), profileBefore) << flag;
    EXPECT_EQ(bytesOf(dir_.file("updater_args")), "") << "no updater started, flag " << flag;
    EXPECT_EQ(bytesOf(executable()), bytesOf(kStandins + "standin_tool_v1"));
  }
  EXPECT_FALSE(sim_.requests(0, "chk_curver.aspx").empty()) << "the server was asked";
}

TEST_F(StartupUpdate, NewerToolIsHandedToTheUpdaterAndStartUpEnds) {
  set("AUTO_UPGREAD_FLAG", "0");
  offerTool();
  StartupContext context;
  EXPECT_FALSE(runUpdateStep(context)) << "the updater took over";
  const std::string downloaded = dir_.file("data") + "/temp/QorPrint_2";
  // The downloaded file comes first and the program it replaces second.
  EXPECT_EQ(updaterArguments(), (std::vector<std::string>{downloaded, executable()}));
  EXPECT_EQ(bytesOf(downloaded), bytesOf(kStandins + "standin_tool_v2"));
  EXPECT_TRUE(ui_.shown().empty()) << "no question when the updater starts";
}

TEST_F(StartupUpdate, ConfigurationBranchNeverUpdatesTheTool) {
  offerTool();  // AUTO_UPGREAD_FLAG keeps its default 1
  StartupContext context;
  EXPECT_TRUE(runUpdateStep(context));
  EXPECT_EQ(bytesOf(dir_.file("updater_args")), "");
  // Even the branch that never updates records where downloads would go: the data folder's temp
  // subfolder.
  EXPECT_EQ(context.updateTempFolder, dir_.file("data") + "/temp");
}

}  // namespace
}  // namespace qor::print
