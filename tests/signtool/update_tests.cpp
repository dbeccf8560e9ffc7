// The signing tool's start-up update step with its real operations against the simulator: a newer
// version goes to QorUpGrade with the attribute file, the download shows the progress dialog, a
// compulsory update that cannot start ends start-up, companions come in place, and the profile
// fragments never clear the server URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "signtool/startup/startup.h"
#include "signtool/startup/startup_platform.h"
#include "signtool/startup/tool_update.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::sign {
namespace {

// Build-time directory of the tool files the tests copy and serve; file names are appended with no
// separator, so the value has to end in one.
const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;

// Returns whatever readWholeFile left in the string; its result is not checked, so callers compare
// contents instead of testing for a read error.
std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

// Each test gets a fresh temporary tree on the shared simulator: a program folder holding a
// version-1 tool, and a data folder whose profile points ZQ at the simulator. The scenario and the
// updater then decide what the update step does.
class SignUpdateStep : public test::SharedSimTest {
 protected:
  // The base set-up runs first because set("ZQ", ...) below reads the simulator's URL. The program
  // folder keeps its trailing slash because executable() and installUpdater() append bare names.
  // The data folder must exist before set() writes the profile inside it.
  void SetUp() override {
    SharedSimTest::SetUp();
    where_.programFolder = dir_.path() + "/qor/";
    where_.dataFolder = dir_.file("data");
    where_.baseName = "QorSignTSR";
    where_.profilePath = dir_.file("data/QorSignTSR.ini");
    ASSERT_TRUE(createFolderLevels(where_.programFolder));
    ASSERT_TRUE(createFolderLevels(where_.dataFolder));
    set("ZQ", sim_->zqUrl());
    set("ZQ_PATH", "zq");
    set("AUTO_UPGREAD_FLAG", "0");
    // The update step compares the offer against this executable, so it has to exist with mode
    // 0755 before any test starts.
    ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", executable()));
    ASSERT_EQ(::chmod(executable().c_str(), 0755), 0);
  }
  // A failed ASSERT here returns only from this helper, as gtest fatal assertions do; the test
  // then goes on with the key unwritten.
  void set(const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString("SYSTEM", key, value, where_.profilePath));
  }
  std::string executable() const { return where_.programFolder + "QorSignTSR"; }
  // A stand-in updater that notes its arguments and the attribute file's content.
  void installUpdater() {
    // The script writes its arguments one per line to args.tmp and copies the file named by its
    // third argument to attributes. It renames args.tmp to args last, so once args exists both
    // files are complete.
    const std::string updater = where_.programFolder + "QorUpGrade";
    ASSERT_TRUE(writeWholeFile(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("args.tmp") +
                                            "\"\ncat \"$3\" > \"" + dir_.file("attributes") + "\"\nmv \"" +
                                            dir_.file("args.tmp") + "\" \"" + dir_.file("args") + "\"\n"));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
  }
  // Builds one entry of a scenario's versions array; the ini fragments are added only when given,
  // so plain offers carry none.
  static Json::Value version(const std::string& tool, const std::string& file, const std::string& content,
                             const char* ignore, Json::Value ini = Json::Value()) {
    Json::Value v;
    v["tool"] = tool;
    v["version"] = "2019.1.1.1";  // newer than any missing file's version
    v["file"] = file;
    v["contentFile"] = content;
    v["ignore"] = ignore;
    if (!ini.isNull()) v["ini"] = ini;
    return v;
  }
  void offer(const std::string& tool, const std::string& file, const std::string& content, const char* ignore) {
    offer({version(tool, file, content, ignore)});
  }
  // Each call applies a fresh scenario whose versions array holds these entries in order.
  void offer(std::vector<Json::Value> versions) {
    Json::Value scenario;
    for (auto& v : versions) scenario["versions"].append(v);
    ASSERT_TRUE(sim_->applyScenario(scenario));
  }
  // The updater runs in its own process and may finish after the step has returned, so this waits
  // up to 5000 for args before reading it line by line.
  std::vector<std::string> updaterArguments() {
    test::waitUntil([&] { return fileExists(dir_.file("args")); }, 5000);
    std::vector<std::string> out;
    std::istringstream in(bytesOf(dir_.file("args")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Platform, update and startup objects are built anew on every call, so two calls in one test
  // share only the profile, the scripted UI and the log.
  bool runUpdateStep(StartupContext& context, const std::string& commandLine = "") {
    LinuxSignStartupPlatform platform(executable());
    SignToolUpdate update(ui_, log_, executable());
    SignStartup startup(platform, update, ui_);
    return startup.updateStep(where_, commandLine, context);
  }
  std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    for (const auto& s : ui_.shown()) out.push_back(s.text);
    return out;
  }

  test::TempDir dir_;
  test::LogCollector log_;
  ui::ScriptedUi ui_;
  ProfileLocation where_;
};

// A false result here means the step handed the tool over to the updater instead of letting
// start-up continue.
TEST_F(SignUpdateStep, NewerToolGoesToTheUpdaterWithItsAttributes) {
  installUpdater();
  offer("QorSignTSR", "QorSignTSR_2", kStandins + "standin_tool_v2", "yes");
  StartupContext context;
  EXPECT_FALSE(runUpdateStep(context)) << "the updater took over";
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"雲箋簽章工具已有新的版本，請點選 [確定] 按鈕開始更新。"});
  // The expected order is the downloaded file under the data folder's temp directory, then the
  // executable to replace, then an attribute file whose name begins with eu-.
  const auto args = updaterArguments();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], dir_.file("data") + "/temp/QorSignTSR_2");
  EXPECT_EQ(args[1], executable());
  // rfind with position 0 can only match at index 0, so this is a starts-with check.
  EXPECT_EQ(fileNameOf(args[2]).rfind("eu-", 0), 0u) << args[2];
  const std::string attributes = bytesOf(dir_.file("attributes"));
  // The offer said ignore "yes", which reaches the updater as 1.
  EXPECT_EQ(ini::imageValue(attributes, "ATTR", "ignore"), "1") << "the user may skip this one";
  EXPECT_EQ(ini::imageValue(attributes, "ATTR", "title"), "雲箋簽章工具");
  // The download ran under the progress dialog, its range the file's size from a size request.
  const auto progress = ui_.progressShown();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].text, "更新檔下載中請稍候 . . .");
  EXPECT_EQ(progress[0].total, bytesOf(kStandins + "standin_tool_v2").size());
  // The bar followed the bytes received, up to the whole file.
  const auto& positions = progress[0].positions;
  ASSERT_GT(positions.size(), 1u);
  // is_sorted allows equal neighbours, so repeated positions pass while any step backwards fails.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), progress[0].total);
  EXPECT_TRUE(progress[0].closed);
}

// ignore "no" makes the update compulsory; with no updater installed, the step must both report
// the failure and return false.
TEST_F(SignUpdateStep, ACompulsoryUpdateThatCannotStartEndsStartUp) {
  // No updater in the program folder: the update cannot start.
  offer("QorSignTSR", "QorSignTSR_2", kStandins + "standin_tool_v2", "no");
  StartupContext context;
  EXPECT_FALSE(runUpdateStep(context));
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"雲箋簽章工具已有新的版本，請點選 [確定] 按鈕開始更新。",
                                                    "更新失敗，請重新安裝雲箋簽章工具！"}));
  EXPECT_EQ(ui_.shown()[1].caption, "信息");
  // The same offer, not compulsory: start-up goes on.
  offer("QorSignTSR", "QorSignTSR_2", kStandins + "standin_tool_v2", "yes");
  StartupContext again;
  EXPECT_TRUE(runUpdateStep(again));
}

// The tool's own entry has an empty file name and carries only the profile fragments; the second
// entry names a file for a tool the program folder lacks.
TEST_F(SignUpdateStep, CompanionsComeInPlaceAndFragmentsKeepTheServerUrls) {
  Json::Value ini(Json::arrayValue);
  Json::Value add;
  add["file"] = "add.ini";
  add["method"] = "update";
  add["content"] = "[SYSTEM]\r\nNEW_KEY=5\r\nZQ=\r\n";
  ini.append(add);
  Json::Value del;
  del["file"] = "del.ini";
  del["method"] = "remove";
  del["content"] = "[SYSTEM]\r\nOLD_KEY=\r\nWF2=\r\n";
  ini.append(del);
  set("OLD_KEY", "1");
  set("WF2", "http://wf2/x");
  offer({version("QorSignTSR", "", kStandins + "standin_tool_v2", "", ini),
         version("Cardsmith", "Cardsmith_2", kStandins + "standin_tool_v2", "")});
  StartupContext context;
  EXPECT_TRUE(runUpdateStep(context));
  // Neither the fragments nor fetching the other tool prompt the user.
  EXPECT_TRUE(ui_.shown().empty()) << "no new version of the tool itself";
  EXPECT_TRUE(bytesOf(where_.programFolder + "Cardsmith") == bytesOf(kStandins + "standin_tool_v2"))
      << "a missing Cardsmith is asked for and fetched";
  // One progress dialog appears, for the single file fetched.
  ASSERT_EQ(ui_.progressShown().size(), 1u);
  const std::string& p = where_.profilePath;
  EXPECT_EQ(ini::getString("SYSTEM", "NEW_KEY", "", 16, p), "5");
  // add.ini says ZQ= with an empty value, and the profile keeps the simulator URL written in
  // SetUp.
  EXPECT_EQ(ini::getString("SYSTEM", "ZQ", "", 512, p), sim_->zqUrl()) << "an empty ZQ is not copied";
  // The default "gone" comes back only when OLD_KEY is absent, so this checks that the remove
  // fragment deleted it.
  EXPECT_EQ(ini::getString("SYSTEM", "OLD_KEY", "gone", 16, p), "gone");
  EXPECT_EQ(ini::getString("SYSTEM", "WF2", "", 512, p), "http://wf2/x") << "WF2 is not removed";
}

}  // namespace
}  // namespace qor::sign
