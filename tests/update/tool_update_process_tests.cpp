// The whole self-update with the real programs: a logged-in QorPrint installed in a folder of its own
// finds a newer version on the office server simulator at its background check, fetches it, starts
// the real QorUpGrade and ends; QorUpGrade puts the new version in place and starts it. A version that
// does not run is taken back, the old QorPrint runs again and is not handed that version again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/update.h"
#include "components/qorupgrade/upgrade.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/print_tool_profile.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor {
namespace {

const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;
// The shortest background check interval a profile can ask for: one minute. A check, the download,
// the tool's end, QorUpGrade's five-second watch and the next start fit well into this limit.
constexpr uint64_t kOneCheckMs = 150000;

std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

// A copy of a program of the suite that carries `version` instead of its own stamp (of equal length).
bool copyWithStamp(const std::string& from, const std::string& to, const std::string& version) {
  const auto own = readFileVersion(from);
  std::string bytes = bytesOf(from);
  if (!own || own->size() != version.size()) return false;
  const std::string stamp = "FileVersion=" + *own + "\x03";
  const size_t at = bytes.find(stamp);
  if (at == std::string::npos || bytes.find(stamp, at + 1) != std::string::npos) return false;
  bytes.replace(at + 12, own->size(), version);
  return writeWholeFile(to, bytes) && ::chmod(to.c_str(), 0755) == 0 && readFileVersion(to) == version;
}

// The version `QorVersion` reads from a file.
std::string qorVersionOf(const test::TempDir& dir, const std::string& path) {
  const std::string out = dir.file("qorversion.out");
  StartRequest r;
  r.program = "/bin/sh";
  r.arguments = {"-c", "exec \"$0\" \"$1\" > \"$2\" 2>&1", test::programFolder() + "QorVersion", path, out};
  const long pid = startProcess(r);
  if (pid <= 0 || !test::waitUntil([&] { return processHasEnded(pid); }, 20000, 20)) return {};
  const std::string text = bytesOf(out);
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return {};
  std::string version = text.substr(tab + 1);
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

class ToolUpdateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OfficeSimProcess::Options options;
    options.https = false;
    options.holdMs = 4000;  // wait cycles end often: a pending check runs at the end of one
    sim_ = std::make_unique<test::OfficeSimProcess>(options);
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();
    ASSERT_TRUE(sim_->addAccount("A1", "pw"));

    // The tool lies in a folder of its own with its updater: the update replaces it there.
    install_ = dir_.path() + "/suite/";
    tool_ = install_ + "QorPrint";
    ASSERT_TRUE(createFolderLevels(install_));
    for (const char* file : {"QorPrint", "QorUpGrade", "QorPrint.ini"}) {
      ASSERT_TRUE(copyFileOver(test::programFolder() + file, install_ + file)) << file;
      ASSERT_EQ(::chmod((install_ + file).c_str(), 0755), 0);
    }
    version_ = readFileVersion(tool_).value_or("");
    ASSERT_FALSE(version_.empty());

    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
    where_ = print::resolveProfileLocation(tool_);
    ASSERT_FALSE(where_.dataFolder.empty());
    ASSERT_EQ(
        test::writePrintToolProfile(where_.profilePath, {{"AUTO_UPGREAD_CHECK_INTERVAL", "1"},
                                                         {"MutexID", "QorPrintUpdate" + std::to_string(::getpid())},
                                                         {"ONE_AT_A_TIME", "0"},
                                                         {"AUTO_LOGIN_ZQ", "1"},
                                                         {"LAST_LOGIN_EMPNO", "A1"},
                                                         {"CHECK_SHOW_PASWD", "1"},
                                                         {"ZQ", sim_->zqUrl()}}),
        "");
    ASSERT_TRUE(
        profile::writeScrambledValue(where_.profilePath, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole));
  }

  void TearDown() override {
    for (int round = 0; round < 3; ++round) {
      for (const std::string& program : {tool_, install_ + "QorUpGrade"})
        for (long pid : upgrade::processesRunning(program)) terminateProcess(pid, false);
      test::waitUntil([&] { return upgrade::processesRunning(tool_).empty(); }, 5000, 50);
    }
    for (const char* name : {"QOR_PUBLIC_DIR", "QOR_WINDOWS_DIR", "CUPS_SERVER"}) unsetenv(name);
  }

  // The installed QorPrint, started as the user starts it; its output goes to tool.out.
  long startTool() {
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" > \"$1\" 2>&1", tool_, dir_.file("tool.out")};
    return startProcess(r);
  }
  // The server offers `file` (a program built with stamp `version`) as QorPrint's next version.
  void offer(const std::string& file, const std::string& version) {
    Json::Value v;
    v["tool"] = "QorPrint";
    v["version"] = version;
    v["file"] = "QorPrint_next";
    v["contentFile"] = file;
    Json::Value scenario;
    scenario["versions"].append(v);
    ASSERT_TRUE(sim_->applyScenario(scenario));
  }
  // Every log line the tool and its updater wrote, in UTF-8.
  std::string logText() {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(where_.dataFolder, ec))
      if (e.is_regular_file() && e.path().parent_path().filename() == "log") all += bytesOf(e.path().string());
    return ansiToUtf8(all) + bytesOf(dir_.file("tool.out"));
  }
  // The single QorPrint running from the install folder, or -1.
  long runningTool() {
    const auto pids = upgrade::processesRunning(tool_);
    return pids.size() == 1 ? pids[0] : -1;
  }
  size_t versionChecks() { return sim_->ledger("versionChecks").size(); }

  test::TempDir dir_;
  std::unique_ptr<test::OfficeSimProcess> sim_;
  std::string install_, tool_, version_;
  print::ProfileLocation where_;
};

TEST_F(ToolUpdateProcessTest, ANewerVersionOnTheServerReplacesTheLoggedInToolAtItsBackgroundCheck) {
  const long old = startTool();
  ASSERT_GT(old, 0);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 90000)) << logText();
  // The next version: the built tool with a higher stamp.
  std::string next = version_;
  const size_t digit = next.find_last_of("012345678");
  ASSERT_NE(digit, std::string::npos);
  ++next[digit];
  ASSERT_TRUE(copyWithStamp(tool_, dir_.file("QorPrint_next"), next));
  offer(dir_.file("QorPrint_next"), next);

  ASSERT_TRUE(test::waitUntil([&] { return processHasEnded(old); }, kOneCheckMs, 100))
      << "the tool never ended for its update:\n"
      << logText();
  ASSERT_TRUE(test::waitUntil([&] { return runningTool() > 0 && bytesOf(tool_ + ".previous").size() > 0; }, 60000, 100))
      << logText();
  // QorUpGrade ends once it has seen the new version keep running.
  ASSERT_TRUE(test::waitUntil([&] { return upgrade::processesRunning(install_ + "QorUpGrade").empty(); }, 30000, 100));
  EXPECT_EQ(qorVersionOf(dir_, tool_), next);
  EXPECT_EQ(qorVersionOf(dir_, tool_ + ".previous"), version_);
  // The new version logs in and waits for work as the old one did.
  const size_t before = sim_->requests(0, "WaitPrint.aspx").size();
  EXPECT_TRUE(sim_->waitForRequests("WaitPrint.aspx", before + 1, 90000));
  const Json::Value waits = sim_->requests(0, "WaitPrint.aspx");
  EXPECT_NE(waits[waits.size() - 1]["body"].asString().find(next), std::string::npos)
      << waits[waits.size() - 1]["body"].asString();

  const std::string log = logText();
  // The timer found the worker in its wait cycle: the check ran when the cycle ended.
  EXPECT_NE(log.find(print::text::kBackgroundCheckPending), std::string::npos) << log;
  EXPECT_NE(log.find("更新程式版本(" + version_ + ")->" + next), std::string::npos) << log;
  EXPECT_NE(log.find("QorUpGrade updated " + next), std::string::npos) << log;
  EXPECT_FALSE(fileExists(where_.dataFolder + "/temp/QorPrint_next")) << "the download is used up";
}

struct BrokenVersion {
  const char* name;
  const char* standin;  // a stand-in program or library, given a stamp above the tool's
};
class BrokenVersionProcessTest : public ToolUpdateProcessTest, public ::testing::WithParamInterface<BrokenVersion> {};

TEST_P(BrokenVersionProcessTest, IsTakenBackTheOldToolRunsAgainAndTheVersionIsNotTriedAgain) {
  const std::string file = dir_.file("QorPrint_next");
  const std::string broken = "9.9.9.9";  // the stand-ins' stamps are seven characters long
  ASSERT_TRUE(copyWithStamp(kStandins + GetParam().standin, file, broken));
  const long old = startTool();
  ASSERT_GT(old, 0);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 90000)) << logText();
  offer(file, broken);

  ASSERT_TRUE(test::waitUntil([&] { return processHasEnded(old); }, kOneCheckMs, 100))
      << "the tool never ended for its update:\n"
      << logText();
  // QorUpGrade watches the new version, takes it back and starts the old one.
  long again = -1;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        again = runningTool();
        return again > 0 && upgrade::processesRunning(install_ + "QorUpGrade").empty();
      },
      60000, 100))
      << logText();
  EXPECT_EQ(qorVersionOf(dir_, tool_), version_);
  EXPECT_EQ(update::rejectedVersion(tool_).value_or(""), broken);
  EXPECT_NE(logText().find(std::string(upgrade::outcomeText(upgrade::Outcome::RolledBack))), std::string::npos);
  ASSERT_TRUE(sim_->waitForHeld("WaitPrint.aspx", 1, 90000)) << "the old tool logs in again\n" << logText();

  // Its next check finds the same version on the server and keeps running.
  const size_t checks = versionChecks();
  ASSERT_TRUE(test::waitUntil(
      [&] { return logText().find("版本 " + broken + " 更新後無法執行已還原，不再更新") != std::string::npos; },
      kOneCheckMs, 200))
      << logText();
  EXPECT_GT(versionChecks(), checks);
  EXPECT_EQ(runningTool(), again);
  EXPECT_EQ(qorVersionOf(dir_, tool_), version_);
}
INSTANTIATE_TEST_SUITE_P(Versions, BrokenVersionProcessTest,
                         ::testing::Values(BrokenVersion{"ExitsAtOnce", "standin_tool_exits"},
                                           BrokenVersion{"NotAProgram", "libstandin_library.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor
