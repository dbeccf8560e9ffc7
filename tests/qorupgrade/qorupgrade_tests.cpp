// QorUpGrade against real processes: stand-in tools with different version stamps are replaced,
// restarted and, when the new version does not keep running, taken back to the previous one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "components/qorupgrade/upgrade.h"
#include "platform/child_wait.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor {
namespace {

const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;

std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

void install(const std::string& from, const std::string& to, mode_t mode = 0755) {
  ASSERT_TRUE(copyFileOver(from, to)) << from;
  ASSERT_EQ(::chmod(to.c_str(), mode), 0);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Ends a started process: the exit code, or -1 when it did not end in time.
int waitForExit(long pid, uint64_t limitMs = 90000) {
  const uint64_t start = clock().tickMs();
  while (clock().tickMs() - start < limitMs) {
    if (auto code = childExitCode(pid)) return *code;
    clock().sleepMs(20);
  }
  return -1;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = dir_.path() + "/suite/";
    ASSERT_TRUE(createFolderLevels(suite_));
    target_ = suite_ + "QorTool";
    report_ = dir_.file("report");
    ::setenv("QOR_PUBLIC_DIR", dir_.file("data").c_str(), 1);
    ::setenv("QOR_STANDIN_REPORT", report_.c_str(), 1);
  }
  void TearDown() override {
    for (long pid : upgrade::processesRunning(target_)) terminateProcess(pid);
  }

  // Starts the installed tool as the user had it running; it ends by itself after runMs.
  long startOldTool(uint64_t runMs) {
    StartRequest r;
    r.program = target_;
    r.arguments = {"--for-ms", std::to_string(runMs)};
    return startProcess(r);
  }
  int runUpdater(const std::vector<std::string>& arguments) {
    StartRequest r;
    r.program = test::programFolder() + "QorUpGrade";
    r.arguments = arguments;
    const long pid = startProcess(r);
    if (pid < 0) return -2;
    return waitForExit(pid);
  }
  // The versions that ran, in order, from the stand-ins' report.
  std::vector<std::string> versionsRun() {
    std::vector<std::string> out;
    std::istringstream in(bytesOf(report_));
    std::string version, pid;
    while (in >> version >> pid) out.push_back(version);
    return out;
  }
  // Waits until the report holds `count` runs (a restarted tool notes itself shortly after it starts).
  std::vector<std::string> waitForRuns(size_t count) {
    test::waitUntil([&] { return versionsRun().size() >= count; }, 10000, 20);
    return versionsRun();
  }
  std::string logText() {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("data"), ec))
      if (e.is_regular_file() && e.path().extension() == ".log") all += bytesOf(e.path().string());
    return all;
  }

  test::TempDir dir_;
  std::string suite_, target_, report_;
};

class UpgradeWindowTest : public UpgradeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpgradeWindowTest, ReplacesWaitsForTheToolRestartsAndKeepsThePreviousVersion) {
  if (!GetParam()) {
    // Headless: nothing tells the updater that a display is there.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  install(kStandins + "standin_tool_v1", target_, 0750);
  install(kStandins + "standin_tool_v2", suite_ + "QorTool_200", 0600);
  const std::string attributes = dir_.file("eu-1.tmp");
  ASSERT_TRUE(ini::writeString("ATTR", "title", "雲箋簽章工具", attributes));
  ASSERT_TRUE(ini::writeString("ATTR", "ignore", "0", attributes));
  const long old = startOldTool(1500);
  ASSERT_GT(old, 0);
  ASSERT_EQ(waitForRuns(1), std::vector<std::string>{"1.0.0.1"});

  // The tool hands over the bare download name, as it downloads into its own folder.
  EXPECT_EQ(runUpdater({"QorTool_200", target_, attributes}), 0);

  EXPECT_TRUE(processHasEnded(old));
  EXPECT_EQ(readFileVersion(target_).value_or(""), "1.0.0.2");
  EXPECT_EQ(readFileVersion(upgrade::previousPath(target_)).value_or(""), "1.0.0.1");
  EXPECT_EQ(modeOf(target_), 0750u) << "the program keeps its permissions";
  EXPECT_EQ(waitForRuns(2), (std::vector<std::string>{"1.0.0.1", "1.0.0.2"}));
  EXPECT_EQ(upgrade::processesRunning(target_).size(), 1u) << "the new version runs";
  EXPECT_FALSE(fileExists(suite_ + "QorTool_200")) << "the download is used up";
  EXPECT_FALSE(fileExists(attributes)) << "the attribute file is the updater's to delete";
  const std::string log = logText();
  EXPECT_NE(log.find("QorUpGrade 1.0.0.1 -> 1.0.0.2"), std::string::npos) << log;
  EXPECT_NE(log.find("QorUpGrade updated 1.0.0.2"), std::string::npos) << log;
}
INSTANTIATE_TEST_SUITE_P(WithAndWithoutDisplay, UpgradeWindowTest, ::testing::Bool());

struct Broken {
  const char* name;
  const char* file;
};
class BrokenVersionTest : public UpgradeTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenVersionTest, IsRolledBackAndThePreviousVersionRunsAgain) {
  install(kStandins + "standin_tool_v1", target_);
  const std::string download = dir_.file("update.bin");
  install(kStandins + GetParam().file, download);
  const std::string before = bytesOf(target_);

  EXPECT_EQ(runUpdater({download, target_}), 1);

  EXPECT_EQ(bytesOf(target_), before) << "the previous version is back";
  EXPECT_EQ(modeOf(target_), 0755u);
  const auto runs = waitForRuns(1);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), "1.0.0.1") << "the previous version was started again";
  EXPECT_EQ(upgrade::processesRunning(target_).size(), 1u);
  EXPECT_NE(logText().find(std::string(upgrade::outcomeText(upgrade::Outcome::RolledBack))), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Versions, BrokenVersionTest,
                         ::testing::Values(Broken{"ExitsAtOnce", "standin_tool_exits"},
                                           Broken{"Crashes", "standin_tool_crashes"},
                                           Broken{"LibraryNotAProgram", "libstandin_library.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string (*make)(const std::string& v2);  // the bytes of the downloaded file
};
class RefusedFileTest : public UpgradeTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedFileTest, NeverReplacesTheProgram) {
  install(kStandins + "standin_tool_v1", target_);
  const std::string download = dir_.file("update.bin");
  ASSERT_TRUE(writeWholeFile(download, GetParam().make(bytesOf(kStandins + "standin_tool_v2"))));
  const std::string before = bytesOf(target_);

  EXPECT_EQ(runUpdater({download, target_}), 1);

  EXPECT_EQ(bytesOf(target_), before);
  EXPECT_FALSE(fileExists(upgrade::previousPath(target_)));
  EXPECT_EQ(waitForRuns(1), std::vector<std::string>{"1.0.0.1"}) << "the user gets the tool back";
}
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        // The stamp alone, in a file that is no program.
        Refused{"StampInText", [](const std::string& v2) { return "#!/bin/sh\n" + v2.substr(v2.find("\x01QOR")); }},
        // A download cut short: the stamp came through, the rest did not.
        Refused{"CutShort", [](const std::string& v2) { return v2.substr(0, v2.size() - 64); }},
        Refused{"Empty", [](const std::string&) { return std::string(); }},
        // A whole program without a stamp.
        Refused{"NoStamp",
                [](const std::string& v2) {
                  std::string b = v2;
                  b[b.find("QOR-VERSION-STAMP")] = 'X';
                  return b;
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, AToolThatDoesNotEndIsLeftAsItIs) {
  install(kStandins + "standin_tool_v1", target_);
  install(kStandins + "standin_tool_v2", dir_.file("update.bin"));
  const long old = startOldTool(60000);
  ASSERT_EQ(waitForRuns(1).size(), 1u);
  NullLogSink log;
  upgrade::Upgrader upgrader(log, nullptr, {.toolEndWaitMs = 300, .startWatchMs = 1000, .pollMs = 20});
  EXPECT_EQ(upgrader.run({dir_.file("update.bin"), target_, ""}), upgrade::Outcome::ToolStillRunning);
  EXPECT_EQ(readFileVersion(target_).value_or(""), "1.0.0.1");
  EXPECT_FALSE(processHasEnded(old));
}

TEST(UpgradeArguments, TakeTwoOrThreeArguments) {
  EXPECT_FALSE(upgrade::parseArguments({}));
  EXPECT_FALSE(upgrade::parseArguments({"a"}));
  EXPECT_FALSE(upgrade::parseArguments({"a", ""}));
  EXPECT_FALSE(upgrade::parseArguments({"a", "b", "c", "d"}));
  auto r = upgrade::parseArguments({"new", "/x/QorPrint", "/tmp/eu-1.tmp"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->attributeFile, "/tmp/eu-1.tmp");
}

}  // namespace
}  // namespace qor
