// The update operations of a tool against the office server simulator: the start of a tool update,
// the background check with its update dates and question, the dependency list, the companion files,
// the profile upload and the start-up trace, and a whole update through the real QorUpGrade.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/update.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor {
namespace {

const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;

// Returns the file's contents. The read's result is not checked, so callers poll or compare the
// text rather than rely on the read succeeding.
std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

// Gathers every logged line into one text under a mutex, so tests can search it while the code
// under test goes on logging.
class Lines final : public LogSink {
 public:
  // The flag argument is ignored; each text gets its own newline so separate lines stay apart in
  // searches.
  void log(std::string_view text, bool) override {
    std::lock_guard lock(mutex_);
    all_ += std::string(text) + "\n";
  }
  bool has(std::string_view text) {
    std::lock_guard lock(mutex_);
    return all_.find(text) != std::string::npos;
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::string all_;
};

// Ends the test's wait for a file to appear or a condition to hold.
template <typename Fn>
bool waitFor(Fn&& done, uint64_t limitMs = 20000) {
  // Polls every 20 ms on the platform clock, not the fixture's ManualClock, so the limit is real
  // time; returns false once the limit passes without done() holding.
  const uint64_t start = clock().tickMs();
  while (!done()) {
    if (clock().tickMs() - start > limitMs) return false;
    clock().sleepMs(20);
  }
  return true;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    RequestClient::Settings s;
    s.sslForTest = 1;
    s.connectTimeoutMs = 5000;
    client_.configure(s);
    paths_.installFolder = dir_.path() + "/qor/";
    paths_.updateFolder = dir_.path() + "/data/temp";
    paths_.profilePath = dir_.path() + "/data/QorPrint.ini";
    paths_.executablePath = paths_.installFolder + "QorPrint";
    ASSERT_TRUE(createFolderLevels(paths_.installFolder));
    ASSERT_TRUE(createFolderLevels(dir_.path() + "/data"));
    ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ", sim_.zqUrl(), paths_.profilePath));
    ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ_PATH", "zq", paths_.profilePath));
    ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", paths_.executablePath));
    ASSERT_EQ(::chmod(paths_.executablePath.c_str(), 0755), 0);
    // Begins the start-up trace with this command line, which is why the first trace note is not
    // an operation.
    trace_.begin(paths_.profilePath, "QorPrint /log");
    ::setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
  }

  // The server offers the tool's next version, the real stand-in built with stamp 1.0.0.2.
  void offerTool(const std::string& action = "", const std::string& file = "standin_tool_v2",
                 const std::string& listed = "1.0.0.2") {
    Json::Value v;
    v["tool"] = "QorPrint";
    v["version"] = listed;
    v["file"] = "QorPrint_2";
    v["action"] = action;
    v["contentFile"] = kStandins + file;
    Json::Value scenario;
    scenario["versions"].append(v);
    ASSERT_TRUE(sim_.applyScenario(scenario));
  }
  // A stand-in updater: a script that notes the arguments it was started with.
  void installRecordingUpdater() {
    // The script writes each argument on its own line. The file shows how the updater was called,
    // and its absence shows the updater never started.
    const std::string updater = paths_.installFolder + "QorUpGrade";
    ASSERT_TRUE(writeWholeFile(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("updater_args") + "\"\n"));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
  }
  std::vector<std::string> updaterArguments() {
    std::vector<std::string> out;
    // The updater is a separate process that may write after the update call returns. This waits
    // up to 5 s for a first full line and gives an empty list on timeout, so the comparison fails.
    if (!waitFor([&] { return bytesOf(dir_.file("updater_args")).find('\n') != std::string::npos; }, 5000)) return out;
    std::istringstream in(bytesOf(dir_.file("updater_args")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> traceNotes() {
    std::vector<std::string> out;
    // Trace notes sit under keys 1, 2, 3 and so on in START_LOG; reading stops at the first empty
    // value.
    for (int n = 1;; ++n) {
      const std::string note = ini::getString("START_LOG", std::to_string(n), "", 512, trace_.path());
      if (note.empty()) return out;
      out.push_back(note);
    }
  }
  // Counts the simulator's recorded requests for this file, that is, how many times it was
  // downloaded.
  size_t downloadsOf(const std::string& name) { return sim_.requests(0, name).size(); }
  // Where downloads land: the update folder plus the file name the server lists.
  std::string newFilePath() const { return paths_.updateFolder + "/QorPrint_2"; }

  test::OfficeSimProcess sim_;
  Lines log_;
  RequestClient client_{log_};
  ui::ScriptedUi ui_;
  ManualClock clock_{1744243200};  // 2025-04-10
  profile::StartupTrace trace_;
  test::TempDir dir_;
  update::ToolPaths paths_;
};

// Actions are dates in year-month-day form, with or without leading zeros, and an empty action
// means now. At 9 o'clock, the current day and earlier days are due, while the next day or a later
// month is not. Anything else is never due.
TEST(UpdateDates, AnUpdateDateIsDueOnceItsDayHasBegun) {
  const LocalTime now{.year = 2025, .month = 4, .day = 10, .hour = 9};
  struct Case {
    const char* action;
    bool due;
  } cases[] = {
      {"", true},
      {"2025-4-10", true},
      {"2025-04-09", true},
      {"2024-12-31", true},
      {"2025-4-11", false},
      {"2026-1-1", false},
      {"2025-5-1", false},
      // Not a date: the server meant one, so nothing is updated on a guess.
      {"soon", false},
      {"2025-13-1", false},
      {"2025-4-10x", false},
      {"2025/4/10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::actionDue(c.action, now), c.due) << c.action;
}

// The whole start path: the check finds the listed version newer, and startToolUpdate downloads it
// as QorPrint_2 into the update folder. It then starts the recording updater with the new file
// followed by the running executable.
TEST_F(SelfUpdateTest, StartingAToolUpdateFetchesTheNewVersionAndHandsItToTheUpdater) {
  offerTool();
  installRecordingUpdater();
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  const auto answer = ops.hasNewVersion();
  ASSERT_TRUE(answer.newer);
  EXPECT_EQ(ops.startToolUpdate(answer), update::ToolUpdate::Started);

  EXPECT_EQ(readFileVersion(newFilePath()).value_or(""), "1.0.0.2");
  EXPECT_EQ(updaterArguments(), (std::vector<std::string>{newFilePath(), paths_.executablePath}));
  EXPECT_TRUE(log_.has("更新程式版本(1.0.0.1)->1.0.0.2")) << log_.all();
  const auto notes = traceNotes();
  // Each operation leaves a begin note in the trace and an end note with its result.
  for (const char* note :
       {"hasNewVersion begin", "hasNewVersion end true", "upgradeTool begin", "upgradeTool end true"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
}

// One leftover case. name becomes the test's name, reused says whether the update may skip the
// download, and logged is a text the log must hold.
struct Leftover {
  const char* name;
  const char* file;  // what lies in the update folder before the check ("" = a text file)
  bool reused;
  const char* logged;
};
class LeftoverTest : public SelfUpdateTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverTest, AnEarlierDownloadIsReusedOnlyWhenWholeAndNewer) {
  offerTool();
  installRecordingUpdater();
  ASSERT_TRUE(createFolderLevels(paths_.updateFolder));
  const std::string file = GetParam().file;
  // cut is the new version less its last 100 bytes, a download that stopped early. An empty file
  // name stands for an error page saved in place of the program.
  if (file == "cut") {
    const std::string v2 = bytesOf(kStandins + "standin_tool_v2");
    ASSERT_TRUE(writeWholeFile(newFilePath(), v2.substr(0, v2.size() - 100)));
  } else if (file.empty()) {
    ASSERT_TRUE(writeWholeFile(newFilePath(), "<html>503</html>"));
  } else {
    ASSERT_TRUE(copyFileOver(kStandins + file, newFilePath()));
  }
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  EXPECT_EQ(ops.startToolUpdate(ops.hasNewVersion()), update::ToolUpdate::Started);
  // Only a whole file stamped newer than the running tool saves the download, giving 0 requests
  // then and 1 otherwise. Either way the folder ends with the full v2.
  EXPECT_EQ(downloadsOf("QorPrint_2"), GetParam().reused ? 0u : 1u);
  EXPECT_EQ(bytesOf(newFilePath()), bytesOf(kStandins + "standin_tool_v2"));
  EXPECT_TRUE(log_.has(GetParam().logged)) << log_.all();
}
INSTANTIATE_TEST_SUITE_P(UpdateFolder, LeftoverTest,
                         ::testing::Values(Leftover{"WholeAndNewer", "standin_tool_v2", true,
                                                    "比對已下載檔案版本(本機 1.0.0.1 , 主機 1.0.0.2)"},
                                           Leftover{"SameAsRunning", "standin_tool_v1", false, "下載 "},
                                           Leftover{"CutShort", "cut", false, "成功"},
                                           Leftover{"NoStamp", "", false, "讀取已下載檔案版本失敗"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, ADownloadThatIsNotNewerOrNotWholeNeverStartsTheUpdater) {
  installRecordingUpdater();
  struct Case {
    const char* name;
    const char* served;
    const char* running;
  } cases[] = {
      // The server's list says newer but the file it serves is not: updating would restart the same
      // version at every check, or go back to an older one.
      {"SameVersion", "standin_tool_v1", "standin_tool_v1"},
      {"Older", "standin_tool_v1", "standin_tool_v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(copyFileOver(kStandins + c.running, paths_.executablePath));
    offerTool("", c.served, "1.0.0.9");
    update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);
    // After each check the download is deleted, so the next case does not reuse it.
    EXPECT_EQ(ops.startToolUpdate(ops.hasNewVersion()), update::ToolUpdate::NotNewer);
    ::unlink(newFilePath().c_str());
  }
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", paths_.executablePath));
  offerTool();
  Json::Value fault;
  fault["page"] = "QorPrint_2";
  fault["mode"] = "drop";
  // A dropped connection on the download itself must end in DownloadFailed, with the failure
  // logged and no updater run.
  ASSERT_TRUE(sim_.addFault(fault));
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);
  EXPECT_EQ(ops.startToolUpdate(ops.hasNewVersion()), update::ToolUpdate::DownloadFailed);
  EXPECT_TRUE(log_.has("失敗")) << log_.all();
  EXPECT_FALSE(fileExists(dir_.file("updater_args")));
}

TEST_F(SelfUpdateTest, OddVersionAnswersAndStalledDownloadsNeverStartTheUpdater) {
  installRecordingUpdater();
  // The idle timeout is cut to 1.5 s so the download that stalls after 4096 bytes is abandoned
  // within the test.
  RequestClient::Settings s = client_.settings();
  s.downloadIdleTimeoutMs = 1500;
  client_.configure(s);
  offerTool();
  // Builds a well-formed yes answer naming the given file, so several cases below differ only in
  // that name.
  auto answer = [](const std::string& file) { return "<RESPONSE value='yes'><VER file='" + file + "'/></RESPONSE>"; };
  struct Case {
    const char* name;
    Json::Value fault;
  } cases[] = {
      {"NotXml",
       [] {
         Json::Value f;
         f["mode"] = "notxml";
         return f;
       }()},
      {"Huge",
       [] {
         Json::Value f;
         // A body of 25,165,824 spaces (24u << 20) after an opening yes tag that is never closed.
         f["body"] = "<RESPONSE value='yes'>" + std::string(24u << 20, ' ');
         return f;
       }()},
      {"NameLongerThanAFileName",
       [&] {
         Json::Value f;
         // A 300-character name, longer than a file name may be.
         f["body"] = answer(std::string(300, 'Q'));
         return f;
       }()},
      {"Dot",
       [&] {
         Json::Value f;
         f["body"] = answer(".");
         return f;
       }()},
      {"Blank",
       [&] {
         Json::Value f;
         f["body"] = answer(" ");
         return f;
       }()},
      {"EncodedPath",
       [&] {
         Json::Value f;
         f["body"] = answer("%2e%2e%2fQorUpGrade");
         return f;
       }()},
      {"StallsMidDownload",
       [] {
         Json::Value f;
         f["page"] = "QorPrint_2";
         f["mode"] = "hang";
         // The listed file's download sends 4096 bytes and then hangs.
         f["cutAfter"] = 4096;
         return f;
       }()},
  };
  const std::string installed = bytesOf(paths_.executablePath);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared first so each case meets only its own. A fault without a page is aimed at
    // the version check page chk_curver.aspx.
    ASSERT_TRUE(sim_.control("POST", "faults/clear", Json::Value(Json::objectValue))["ok"].asBool());
    if (!c.fault.isMember("page")) c.fault["page"] = "chk_curver.aspx";
    ASSERT_TRUE(sim_.addFault(c.fault));
    update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

    // Any outcome but Started passes; the checks below show nothing was started, replaced or left
    // behind.
    EXPECT_NE(ops.backgroundCheck(), update::ToolUpdate::Started);

    EXPECT_FALSE(fileExists(dir_.file("updater_args")));
    EXPECT_EQ(bytesOf(paths_.executablePath), installed);
    // Nothing is left in the update folder, or written beside it.
    std::vector<std::string> left;
    // Scans the update, data and install folders for anything but the known files. The error_code
    // form yields no entries for a missing folder instead of throwing.
    for (const auto& folder : {paths_.updateFolder, dir_.path() + "/data", paths_.installFolder}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename() != "QorPrint.ini" && e.path().filename() != "QorPrint" &&
            e.path().filename() != "QorUpGrade" && e.path().filename() != "temp" &&
            e.path().filename() != "QorPrint.log")
          left.push_back(e.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // Only the stalled case reaches the download, so this shows that its abandonment was logged.
  EXPECT_TRUE(log_.has("/QorPrint_2 失敗")) << "the stalled download is logged\n" << log_.all();
}

TEST_F(SelfUpdateTest, TheBackgroundCheckWaitsForTheUpdateDateAndAsksWhenTheProfileSaysSo) {
  installRecordingUpdater();
  struct Case {
    const char* name;
    const char* action;
    // Setting this to 1 makes the check ask before updating; an answer is queued only in cases
    // that expect the question.
    int configUpgread;
    int answer;  // the user's answer when asked, 0 = not asked
    update::ToolUpdate outcome;
  } cases[] = {
      {"DueNow", "", 0, 0, update::ToolUpdate::Started},
      {"DatePassed", "2025-4-9", 0, 0, update::ToolUpdate::Started},
      {"DateToday", "2025-4-10", 0, 0, update::ToolUpdate::Started},
      {"DateAhead", "2025-4-11", 0, 0, update::ToolUpdate::NotYetDue},
      {"DateAheadIsNotAsked", "2025-5-1", 1, 0, update::ToolUpdate::NotYetDue},
      {"AskedYes", "", 1, ui::IDYES, update::ToolUpdate::Started},
      {"AskedNo", "2025-4-1", 1, ui::IDNO, update::ToolUpdate::Declined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offerTool(c.action);
    ASSERT_TRUE(ini::writeString("SYSTEM", "CONFIG_UPGREAD", std::to_string(c.configUpgread), paths_.profilePath));
    ::unlink(dir_.file("updater_args").c_str());
    if (c.answer) ui_.queueAnswer(c.answer);
    const size_t shownBefore = ui_.shown().size();
    update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

    EXPECT_EQ(ops.backgroundCheck(), c.outcome);

    // The new version is fetched whatever the date, so it is there when the day comes.
    EXPECT_EQ(readFileVersion(newFilePath()).value_or(""), "1.0.0.2");
    const auto shown = ui_.shown();
    // Exactly one dialog appears per asked case and none otherwise, so a date still ahead is not
    // asked about even when the profile says to ask.
    ASSERT_EQ(shown.size() - shownBefore, c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(shown.back().caption, "更新");
      EXPECT_EQ(shown.back().text, "\"墨舟工具\"有新版本可更新\n現在要更新嗎？");
      EXPECT_EQ(shown.back().buttons, ui::Buttons::YesNo);
      EXPECT_EQ(shown.back().icon, ui::Icon::Question);
    }
    if (c.outcome == update::ToolUpdate::Started)
      EXPECT_EQ(updaterArguments(), (std::vector<std::string>{newFilePath(), paths_.executablePath}));
    else
      EXPECT_FALSE(fileExists(dir_.file("updater_args")));
    // A dated action is logged with the time 0:0:0, the start of its day.
    if (*c.action) {
      EXPECT_TRUE(log_.has("指定更新日期 " + std::string(c.action) + " 0:0:0")) << log_.all();
    }
  }
  // The day comes: the update that waited goes ahead with the file fetched before.
  ASSERT_TRUE(ini::writeString("SYSTEM", "CONFIG_UPGREAD", "0", paths_.profilePath));
  // Offered for two days after the fixture clock's day, so the first check waits.
  offerTool("2025-4-12");
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);
  EXPECT_EQ(ops.backgroundCheck(), update::ToolUpdate::NotYetDue);
  // Two days in ms is 2 * 24 * 3600 * 1000 = 172,800,000, which brings the ManualClock to the
  // update day.
  clock_.advanceMs(2ull * 24 * 3600 * 1000);
  const size_t downloads = downloadsOf("QorPrint_2");
  EXPECT_EQ(ops.backgroundCheck(), update::ToolUpdate::Started);
  // There is no new request for QorPrint_2: the file fetched during the waiting check is used.
  EXPECT_EQ(downloadsOf("QorPrint_2"), downloads) << "the earlier download is used";
  const auto notes = traceNotes();
  // The trace holds the false end of the waiting check and the true end of the check that started
  // the update.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "checkNewVersion end false"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "checkNewVersion end true"), notes.end());
}

TEST_F(SelfUpdateTest, TheBackgroundCheckGoesOnRunningWhenNothingIsNewerOrTheUpdaterIsMissing) {
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);
  // With no version offered, nothing is downloaded and the tool goes on.
  EXPECT_EQ(ops.backgroundCheck(), update::ToolUpdate::NothingNewer);
  EXPECT_FALSE(folderExists(paths_.updateFolder) && fileExists(newFilePath()));

  offerTool();
  // No QorUpGrade was installed in this test, so starting it fails and the tool keeps running.
  EXPECT_EQ(ops.backgroundCheck(), update::ToolUpdate::UpdaterFailed);
  EXPECT_TRUE(log_.has("QorUpGrade.exe 執行更新失敗")) << log_.all();
}

// An installation from a package belongs to the system: its user cannot replace the tool, so the
// tool must not fetch a version, end and come back at every check.
TEST_F(SelfUpdateTest, AProgramFolderThatCannotBeWrittenIsNeverUpdated) {
  offerTool();
  installRecordingUpdater();
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);
  // Replaces the writability check with one that always refuses, so every update path must stop
  // without downloading.
  ops.setReplaceCheck([](const std::string&) { return false; });
  EXPECT_FALSE(ops.hasNewVersion().newer);
  EXPECT_EQ(ops.backgroundCheck(), update::ToolUpdate::NothingNewer);
  EXPECT_FALSE(ops.updateCompanion({"libpgx32u.so", "1.0.3.1", "pgx32u"}));
  EXPECT_EQ(downloadsOf("QorPrint_2"), 0u);
  EXPECT_FALSE(fileExists(dir_.file("updater_args")));
  const std::string all = log_.all();
  const std::string line = "程式目錄 " + paths_.installFolder + " 無法寫入";
  EXPECT_NE(all.find(line), std::string::npos) << all;
  // find and rfind meet at the same place only if the refusal was logged once across the three
  // calls.
  EXPECT_EQ(all.find(line), all.rfind(line)) << "said once: " << all;
}

// The real check: a user other than the folder's owner may not replace the program in it.
TEST(ProgramFolder, OnlyAWritableFolderLetsTheProgramBeReplaced) {
  test::TempDir dir;
  // open is writable by everyone (0777), closed only by its owner (0755).
  const std::string open = dir.file("open/"), closed = dir.file("closed/");
  ASSERT_TRUE(createFolderLevels(open) && createFolderLevels(closed));
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_TRUE(update::canReplaceProgram(open + "QorPrint"));
  // As another user (root may write anywhere): a child process gives up its rights and answers.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A root child changes its group before its user, because after giving up root it could no
    // longer change its group; exit code 3 marks a failed change.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    const bool ok = update::canReplaceProgram(open + "QorPrint") && !update::canReplaceProgram(closed + "QorPrint");
    // _exit skips atexit handlers and stdio flushing, so the child leaves only its exit code: 0
    // when both answers are right, 1 otherwise.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Passes only if the child ended normally with code 0.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SelfUpdateTest, TheDependencyListBringsEachListedFileUpToDate) {
  const std::string present = paths_.installFolder + "libpgx32u.so";
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", present));
  Json::Value scenario;
  Json::Value tool;
  tool["tool"] = "QorPrint";
  tool["version"] = "1.0.0.1";
  auto dependency = [&](const char* value, const char* name, const char* file, const char* content) {
    Json::Value d;
    d["value"] = value;
    d["name"] = name;
    d["file"] = file;
    if (*content) d["contentFile"] = kStandins + content;
    tool["dependencies"].append(d);
  };
  // The list covers a missing file, a present one, a name that leaves the folder, an entry without
  // a value and a file the server lacks.
  dependency("1.0.0.2", "Wirebox", "Wirebox_2", "standin_tool_v2");  // missing here: fetched
  dependency("1.0.0.2", "libpgx32u.so", "pgx32u_2.so", "");          // present: asked about
  dependency("1.0.0.2", "../escape", "Wirebox_2", "");               // leaves the folder: refused
  dependency("", "watchQorPrint", "Wirebox_2", "");                  // no value: skipped
  dependency("1.0.0.2", "Missing", "Missing_2", "");                 // not on the server
  scenario["versions"].append(tool);
  Json::Value library;
  library["tool"] = "pgx32u";
  library["version"] = "1.0.0.2";
  library["file"] = "pgx32u_2.so";
  library["contentFile"] = kStandins + "standin_tool_v2";
  scenario["versions"].append(library);
  ASSERT_TRUE(sim_.applyScenario(scenario));
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  ops.checkDependencies();

  EXPECT_EQ(readFileVersion(paths_.installFolder + "Wirebox").value_or(""), "1.0.0.2");
  EXPECT_EQ(readFileVersion(present).value_or(""), "1.0.0.2");
  // Resolved against the install folder, ../escape would land directly in the temporary folder.
  EXPECT_FALSE(fileExists(dir_.path() + "/escape"));
  EXPECT_FALSE(fileExists(paths_.installFolder + "watchQorPrint"));
  EXPECT_FALSE(fileExists(paths_.installFolder + "Missing"));
  EXPECT_TRUE(log_.has("拒絕下載檔名 ../escape")) << log_.all();
  const Json::Value checks = sim_.ledger("versionChecks");
  // Only the present file is checked with the server, as pgx32u at its present stamp; the missing
  // files go straight to a download.
  ASSERT_EQ(checks.size(), 1u) << checks.toStyledString();
  EXPECT_EQ(checks[0]["tool"].asString(), "pgx32u");
  EXPECT_EQ(checks[0]["version"].asString(), "1.0.0.1");
  const auto notes = traceNotes();
  // Both upgrade results appear, so at least one fetch succeeded and one failed.
  for (const char* note :
       {"check_depandence begin", "check_depandence_version begin", "check_depandence_version end true",
        "upgrade end true", "upgrade end false", "check_depandence end true"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
}

TEST_F(SelfUpdateTest, CompanionsAndFragmentsGoThroughTheirOwnTraceNames) {
  Json::Value scenario;
  Json::Value library;
  library["tool"] = "pgx32u";
  library["version"] = "1.0.3.9";
  library["file"] = "pgx32u_9.so";
  library["contentFile"] = kStandins + "standin_tool_v2";
  scenario["versions"].append(library);
  Json::Value tool;
  tool["tool"] = "QorPrint";
  tool["version"] = "1.0.0.1";
  // The tool offers two profile fragments, one adding NEW_KEY and one removing OLD_KEY.
  Json::Value add, del;
  add["file"] = "add.ini";
  add["method"] = "update";
  add["content"] = "[SYSTEM]\r\nNEW_KEY=7\r\n";
  del["file"] = "del.ini";
  del["method"] = "remove";
  del["content"] = "[SYSTEM]\r\nOLD_KEY=\r\n";
  tool["ini"].append(add);
  tool["ini"].append(del);
  scenario["versions"].append(tool);
  ASSERT_TRUE(sim_.applyScenario(scenario));
  // OLD_KEY exists beforehand so that its removal can be seen.
  ASSERT_TRUE(ini::writeString("SYSTEM", "OLD_KEY", "1", paths_.profilePath));
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  // pgx32u missing: asked about with the version it is taken to have and fetched into place.
  const auto companions = update::printToolCompanions();
  EXPECT_TRUE(ops.updateCompanion(companions[0]));
  EXPECT_EQ(readFileVersion(paths_.installFolder + "libpgx32u.so").value_or(""), "1.0.0.2");
  EXPECT_EQ(sim_.ledger("versionChecks")[0]["version"].asString(), "1.0.3.1");
  EXPECT_FALSE(ops.updateCompanion(companions[2]));  // Wirebox: nothing on the server

  const auto fragments = ops.hasNewConfig();
  ASSERT_EQ(fragments.size(), 2u);
  // The third version check is the config check, sent with version 1.0.0.1.
  EXPECT_EQ(sim_.ledger("versionChecks")[2]["version"].asString(), "1.0.0.1");
  EXPECT_TRUE(ops.applyUpdateFragment(fragments[0].url));
  EXPECT_TRUE(ops.applyRemovalFragment(fragments[1].url));
  EXPECT_EQ(ini::getString("SYSTEM", "NEW_KEY", "", 16, paths_.profilePath), "7");
  // The removed key falls back to the default, gone.
  EXPECT_EQ(ini::getString("SYSTEM", "OLD_KEY", "gone", 16, paths_.profilePath), "gone");

  const std::vector<std::string> expected = {
      "hasNewPgx32Version begin", "hasNewPgx32Version end true", "upgrade begin",       "upgrade end true",
      "getWireboxVersion begin",  "getWireboxVersion end false", "hasNewConfig begin",  "hasNewConfig end true",
      "upgrade_config begin",     "upgrade_config end true",     "remove_config begin", "remove_config end true"};
  auto notes = traceNotes();
  // The trace opens with the command line.
  ASSERT_GE(notes.size(), expected.size());
  // Drops the leading notes, the command line among them, and compares the last twelve in order.
  notes.erase(notes.begin(), notes.end() - static_cast<long>(expected.size()));
  EXPECT_EQ(notes, expected);
}

TEST_F(SelfUpdateTest, TheProfileIsUploadedWholeInCData) {
  // The profile is in the ANSI code page and holds what would break a CDATA section or an attribute.
  const std::string profileText =
      "[SYSTEM]\r\nZQ=" + sim_.zqUrl() + "\r\nZQ_PATH=zq\r\nNAME=墨舟工具\r\nX=a]]>b<c>&\r\n";
  // Written through utf8ToAnsi so the file holds the ANSI encoding; the server's record is then
  // compared with the UTF-8 text.
  ASSERT_TRUE(writeWholeFile(paths_.profilePath, utf8ToAnsi(profileText)));
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  // The uid holds an apostrophe, which must reach the server unchanged.
  EXPECT_TRUE(ops.uploadProfile("A1'23")) << log_.all();
  const Json::Value uploads = sim_.ledger("configUploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["tool"].asString(), "qorPrint");
  EXPECT_EQ(uploads[0]["uid"].asString(), "A1'23");
  // An XML reader takes line ends as "\n".
  std::string expected = profileText;
  std::erase(expected, '\r');
  EXPECT_EQ(uploads[0]["profile"].asString(), expected);
  EXPECT_FALSE(log_.has("aspx:")) << "the exchange is logged only when asked for";

  // With CONFIG_WRITE_LOG set to 1 in DEBUG, the exchange is logged, starting with the page URL, a
  // CRLF and request:.
  ASSERT_TRUE(ini::writeString("DEBUG", "CONFIG_WRITE_LOG", "1", paths_.profilePath));
  EXPECT_TRUE(ops.uploadProfile("A123"));
  EXPECT_TRUE(log_.has("aspx:" + sim_.zqUrl() + "\r\nrequest:")) << log_.all();

  Json::Value fault;
  fault["page"] = "set_user_tools_config";
  fault["mode"] = "drop";
  // A dropped connection on set_user_tools_config makes the upload return false and log its
  // failure.
  ASSERT_TRUE(sim_.addFault(fault));
  EXPECT_FALSE(ops.uploadProfile("A123"));
  EXPECT_TRUE(log_.has("上傳組態至DB失敗"));

  paths_.profilePath = dir_.file("none.ini");
  // Built over a profile path that does not exist, so the upload cannot open it.
  update::SelfUpdate missing(client_, log_, ui_, clock_, paths_, trace_);
  EXPECT_FALSE(missing.uploadProfile("A123"));
  EXPECT_TRUE(log_.has("開啟上傳組態失敗"));
}

TEST_F(SelfUpdateTest, AWholeUpdateReplacesTheRunningToolThroughTheRealUpdater) {
  const std::string report = dir_.file("report");
  ::setenv("QOR_STANDIN_REPORT", report.c_str(), 1);
  // The real updater from the program folder takes the place of the recording script.
  ASSERT_TRUE(copyFileOver(test::programFolder() + "QorUpGrade", paths_.installFolder + "QorUpGrade"));
  ASSERT_EQ(::chmod((paths_.installFolder + "QorUpGrade").c_str(), 0755), 0);
  StartRequest tool;
  tool.program = paths_.executablePath;
  const long old = startProcess(tool);
  ASSERT_GT(old, 0);
  // Waits until the running v1 has reported itself, so there is a live tool to replace.
  ASSERT_TRUE(waitFor([&] { return bytesOf(report).find("1.0.0.1") != std::string::npos; }));
  offerTool();
  update::SelfUpdate ops(client_, log_, ui_, clock_, paths_, trace_);

  ASSERT_EQ(ops.startToolUpdate(ops.hasNewVersion()), update::ToolUpdate::Started);
  // The tool ends, as its caller does on Started.
  ASSERT_TRUE(terminateProcess(old));
  EXPECT_TRUE(waitFor([&] { return processHasEnded(old); }));
  // Allows up to 60 s for the updated tool to start and report 1.0.0.2.
  EXPECT_TRUE(waitFor([&] { return bytesOf(report).find("1.0.0.2") != std::string::npos; }, 60000)) << bytesOf(report);
  // The updater uses the download up once it has seen the new version keep running.
  EXPECT_TRUE(waitFor([&] { return !fileExists(newFilePath()); }, 30000));

  EXPECT_EQ(readFileVersion(paths_.executablePath).value_or(""), "1.0.0.2");
  // The replaced v1 is kept beside the new tool with .previous appended.
  EXPECT_EQ(readFileVersion(paths_.executablePath + ".previous").value_or(""), "1.0.0.1");
  std::istringstream runs(bytesOf(report));
  std::string version;
  long pid = 0;
  while (runs >> version >> pid)
    if (version == "1.0.0.2") terminateProcess(pid);
}

}  // namespace
}  // namespace qor
