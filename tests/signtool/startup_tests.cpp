// The signing tool's start-up decisions on a scripted platform: the service kind check, a second start
// with its questions, the wait for a restarted predecessor, the update step with its compulsory rule
// and the start-up wait. Time runs on a manual clock that moves by itself whenever start-up sleeps.
#include <gtest/gtest.h>

#include <set>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/startup/settings.h"
#include "signtool/startup/startup.h"
#include "signtool/startup/startup_platform.h"
#include "signtool/startup/texts.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::sign {
namespace {

// Every platform query is answered from a public field the test sets beforehand, and the calls
// start-up makes are recorded so the tests can check them afterwards.
class ScriptedPlatform final : public SignStartupPlatform {
 public:
  ProfileLocation where;
  bool mutexExisted = false;
  bool mutexHeld = false;
  // The count of copies running from the same folder; std::nullopt stands for a count that failed.
  std::optional<int> sameFolder = 1;
  std::set<std::string> windows;
  std::vector<std::string> shown;
  int predecessorPolls = -1;  // polls until the predecessor has ended; -1 never
  int polls = 0;
  std::optional<std::time_t> boot;
  long pid = 4242;

  ProfileLocation resolveProfile() override { return where; }
  // The mutex is always marked held; the return value says whether another instance already had
  // it, which start-up takes as a second start.
  bool createInstanceMutex() override {
    mutexHeld = true;
    return mutexExisted;
  }
  void releaseInstanceMutex() override { mutexHeld = false; }
  // With predecessorPolls at -1 the predecessor never ends and polls stays put; otherwise the
  // first predecessorPolls calls say false and the next says true, so 30 gives 30 waits before the
  // end is seen.
  bool processEnded(long) override { return predecessorPolls >= 0 && polls++ >= predecessorPolls; }
  std::optional<int> countSameFolder(const std::string&, const std::string&) override { return sameFolder; }
  bool windowExists(const std::string& title) override { return windows.count(title) > 0; }
  void showWindow(const std::string& title) override { shown.push_back(title); }
  std::optional<std::time_t> bootTime() override { return boot; }
  std::string computerName() override { return "desk"; }
  std::string toolVersion() override { return "1.0.3.189"; }
  long processId() override { return pid; }
};

// Both configuration steps succeed or fail together through fragmentsApply, and the counters show
// how often the updater and the companion round were started.
class ScriptedUpdate final : public SignUpdate {
 public:
  ToolVersion tool;
  bool updaterStarts = false;
  ConfigUrls urls;
  bool fragmentsApply = true;
  int updateStarts = 0;
  int companionRounds = 0;
  void updateCompanions() override { ++companionRounds; }
  ToolVersion checkTool() override { return tool; }
  bool startUpdate(bool) override {
    ++updateStarts;
    return updaterStarts;
  }
  ConfigUrls checkConfiguration() override { return urls; }
  bool applyConfiguration(const std::string&) override { return fragmentsApply; }
  bool removeConfiguration(const std::string&) override { return fragmentsApply; }
};

// The manual clock advances by itself, so every sleep in start-up moves time without real waiting
// and tests measure waits as tick differences.
class SignStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.setAutoAdvance(true);
    // The clock is installed globally; TearDown removes it before clock_ is destroyed.
    setClock(&clock_);
    platform_.where.programFolder = dir_.path() + "/";
    platform_.where.dataFolder = dir_.file("data");
    platform_.where.baseName = "QorSignTSR";
    platform_.where.profilePath = dir_.file("QorSignTSR.ini");
    set("AUTO_UPDATE", "0");
  }
  void TearDown() override { setClock(nullptr); }
  void set(const char* key, const std::string& value, const char* section = "SYSTEM") {
    ASSERT_TRUE(ini::writeString(section, key, value, platform_.where.profilePath));
  }
  // A new SignStartup each call, while platform_ and update_ persist, so counters such as polls
  // must be reset by hand between runs.
  StartupOutcome run(const std::string& commandLine = "") {
    SignStartup startup(platform_, update_, ui_);
    return startup.run(commandLine);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& s : ui_.shown()) out.push_back(s.text);
    return out;
  }

  test::TempDir dir_;
  ManualClock clock_;
  ScriptedPlatform platform_;
  ScriptedUpdate update_;
  ui::ScriptedUi ui_;
};

TEST_F(SignStartupTest, OnlyServiceKindsZeroOneAndThreeStart) {
  for (auto [value, runs] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"0", true}, {"1", true}, {"3", true}, {"-1", false}, {"2", false}, {"4", false}}) {
    ui::ScriptedUi ui;
    // Reset so a rejected kind can show that the mutex was never taken.
    platform_.mutexHeld = false;
    if (value.empty())
      ini::writeString("SYSTEM", "TOOL_FOR", std::nullopt, platform_.where.profilePath);
    else
      set("TOOL_FOR", value);
    SignStartup startup(platform_, update_, ui);
    EXPECT_EQ(startup.run("").run, runs) << "TOOL_FOR=" << value;
    if (runs) {
      EXPECT_TRUE(ui.shown().empty()) << value;
    } else {
      ASSERT_EQ(ui.shown().size(), 1u) << value;
      EXPECT_EQ(ui.shown()[0].text, "組態檔:錯誤的工作類別設定( TOOL_FOR=" + value + " ,只能是:0,1,3)");
      EXPECT_FALSE(platform_.mutexHeld) << "ended before the single-instance mutex";
    }
  }
}

// mutexExisted makes every run a second start: the title of the running copy picks the question,
// Yes brings that window forward, No adds the already-open message, and no window means only that
// message; each run ends with the mutex released.
TEST_F(SignStartupTest, SecondStartAsksTheRunningServiceAndAlwaysEnds) {
  platform_.mutexExisted = true;
  struct Case {
    const char* window;  // the running copy's title, nullptr for none
    int answer;
    const char* question;
    bool shows;
  };
  const Case cases[] = {
      {text::kTitlePersonal, ui::IDYES, text::kAskPersonal, true},
      {text::kTitleOrgan, ui::IDNO, text::kAskOrgan, false},
      {text::kTitleBoth, ui::IDYES, text::kAskBoth, true},
      {nullptr, ui::IDYES, nullptr, false},
  };
  for (const Case& c : cases) {
    platform_.windows.clear();
    platform_.shown.clear();
    if (c.window) platform_.windows.insert(c.window);
    ui::ScriptedUi ui;
    ui.queueAnswer(c.answer);
    SignStartup startup(platform_, update_, ui);
    EXPECT_FALSE(startup.run("").run);
    std::vector<std::string> expected;
    if (c.question) expected.push_back(c.question);
    if (!c.shows) expected.push_back("雲箋公文簽章工具程式 (QorSignTSR)， 已開啟或正在開啟中。");
    std::vector<std::string> shown;
    for (const auto& s : ui.shown()) {
      shown.push_back(s.text);
      EXPECT_EQ(s.caption, "訊息");
    }
    EXPECT_EQ(shown, expected) << (c.window ? c.window : "no window");
    EXPECT_EQ(platform_.shown, c.shows ? std::vector<std::string>{c.window} : std::vector<std::string>{});
    EXPECT_FALSE(platform_.mutexHeld);
  }
}

// Even with the mutex taken and a personal window present, a failed count lets start-up run with
// no question.
TEST_F(SignStartupTest, ACensusThatFailsCountsAsNoOtherCopy) {
  platform_.mutexExisted = true;
  platform_.sameFolder = std::nullopt;
  platform_.windows.insert(text::kTitlePersonal);
  EXPECT_TRUE(run().run);
  EXPECT_TRUE(ui_.shown().empty());
}

TEST_F(SignStartupTest, RestartWaitsForItsPredecessorAndGivesUpAfterTenMinutes) {
  platform_.mutexExisted = true;
  // REBOOT(777) names another process, so start-up waits for it instead of asking.
  platform_.windows.insert(text::kTitlePersonal);  // never asked on a restart
  {
    platform_.predecessorPolls = 30;
    const uint64_t before = clock_.tickMs();
    StartupOutcome out = run("REBOOT(777)");
    EXPECT_TRUE(out.run);
    EXPECT_TRUE(out.context.restarted);
    // 30 false polls at 100 ms each come to 3000 ms.
    EXPECT_EQ(clock_.tickMs() - before, 30u * 100u) << "polled every 100 ms until the predecessor ended";
  }
  {
    platform_.polls = 0;
    platform_.predecessorPolls = -1;
    const uint64_t before = clock_.tickMs();
    EXPECT_FALSE(run("REBOOT(777)").run);
    // 6000 polls of 100 ms make 600000 ms, ten minutes, after which start-up gives up and does not
    // run.
    EXPECT_EQ(clock_.tickMs() - before, 6000u * 100u);
  }
  {
    platform_.polls = 0;
    platform_.predecessorPolls = 0;  // already gone: a short hold instead of polls
    const uint64_t before = clock_.tickMs();
    EXPECT_TRUE(run("REBOOT(777)").run);
    EXPECT_EQ(clock_.tickMs() - before, 500u);
  }
  EXPECT_FALSE(run("REBOOT").run) << "a restart without a process id ends";
  // A restart that names this very process is no restart of another: the question comes.
  platform_.polls = 0;
  platform_.predecessorPolls = 0;
  ui_.queueAnswer(ui::IDYES);
  EXPECT_FALSE(run("REBOOT(4242)").run);
  // Yes to the question shows the running window, so no already-open message follows and run is
  // still false.
  EXPECT_EQ(texts(), std::vector<std::string>{text::kAskPersonal});
}

// Without an existing mutex a REBOOT argument causes no polling at all.
TEST_F(SignStartupTest, NoWaitForAPredecessorWhenTheMutexWasFree) {
  platform_.predecessorPolls = -1;
  const uint64_t before = clock_.tickMs();
  EXPECT_TRUE(run("REBOOT(777)").run);
  EXPECT_EQ(clock_.tickMs() - before, 0u);
}

TEST_F(SignStartupTest, ZqPathFollowsTheZqUrl) {
  set("ZQ", "http://host:8080/zqs/maintain/asp/check_certification.aspx");
  EXPECT_TRUE(run().run);
  // The first path segment of the ZQ URL is stored as ZQ_PATH.
  EXPECT_EQ(ini::getString("SYSTEM", "ZQ_PATH", "", 17, platform_.where.profilePath), "zqs");
}

TEST_F(SignStartupTest, StartupWaitDependsOnTheBootTime) {
  // 2025-04-10 local midnight plus offsets; the manual clock's epoch is set to "now".
  const LocalTime base = LocalTime::fromEpoch(1744243200);
  // Subtracting the local hour, minute and second of the epoch gives that day's local midnight, so
  // the cases do not depend on the time zone.
  const std::time_t midnight = 1744243200 - base.hour * 3600 - base.minute * 60 - base.second;
  set("DELAY_START", "90");
  set("DELAY_SLEEP", "20");
  struct Case {
    std::time_t now;
    std::optional<std::time_t> boot;
    uint64_t waitMs;
    const char* note;  // RUN_TIME_INFO/DELAY_SLEEP, "" = not written
  };
  // Booted 30 s ago with DELAY_START 90 waits the full 90 s; booted 90 s ago is no longer a fresh
  // boot and waits DELAY_SLEEP's 20 s; a boot before midnight gets the 20 s even though only 60 s
  // have passed; an unknown boot time gives no wait and no note.
  const Case cases[] = {
      {midnight + 3600, midnight + 3600 - 30, 90000, "boot delay time:90 sec."},
      {midnight + 3600, midnight + 3600 - 90, 20000, "sleep up time:20 sec."},
      {midnight + 30, midnight - 30, 20000, "sleep up time:20 sec."},  // booted yesterday, 60 s ago
      {midnight + 3600, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    // Removed each round so a round that writes nothing reads back "".
    ini::writeString("RUN_TIME_INFO", "DELAY_SLEEP", std::nullopt, platform_.where.profilePath);
    clock_.setEpoch(c.now);
    platform_.boot = c.boot;
    const uint64_t before = clock_.tickMs();
    EXPECT_TRUE(run().run);
    EXPECT_EQ(clock_.tickMs() - before, c.waitMs) << c.note;
    EXPECT_EQ(ini::getString("RUN_TIME_INFO", "DELAY_SLEEP", "", 64, platform_.where.profilePath), c.note);
  }
}

TEST(SignStartupPlatform, BootTimeFromUptime) {
  // Only the first field counts, and its fraction is dropped: 12345.67 s before 100000 gives
  // 87655.
  EXPECT_EQ(bootTimeFrom(parseUptime("12345.67 999.00\n"), 100000), std::optional<std::time_t>(100000 - 12345));
  // Empty, non-numeric, negative, NaN and overflowing uptimes all yield no value.
  for (const char* bad : {"", "x", "-5 1", "nan 1", "1e300"}) EXPECT_FALSE(parseUptime(bad).has_value()) << bad;
  test::TempDir dir;
  LinuxSignStartupPlatform missing("/bin/true", dir.file("none"));
  EXPECT_FALSE(missing.bootTime().has_value());
  writeWholeFile(dir.file("uptime"), "60.5 1.0\n");
  LinuxSignStartupPlatform made("/bin/true", dir.file("uptime"));
  auto boot = made.bootTime();
  ASSERT_TRUE(boot.has_value());
  // No manual clock is installed here, so the boot time is compared against the running clock with
  // 2 s of slack.
  EXPECT_NEAR(static_cast<double>(*boot), static_cast<double>(clock().epochSeconds() - 60), 2.0);
  // Folder and name match regardless of case, so the first two entries count and the other folder
  // and the other name do not.
  EXPECT_EQ(countSameFolderIn({"/opt/qor/QorSignTSR", "/opt/QOR/qorsigntsr", "/opt/other/QorSignTSR", "/opt/qor/x"},
                              "QorSignTSR", "/opt/qor/"),
            2);
}

TEST(SignStartupPlatform, ProcessIdsBeyondTheSystemsRangeNameNoProcess) {
  LinuxSignStartupPlatform platform("/bin/true");
  EXPECT_FALSE(platform.processEnded(1)) << "init runs";
  // 4294967297 is 2^32 + 1; cut to 32 bits it would be 1, yet it must report an ended process
  // rather than init.
  EXPECT_TRUE(platform.processEnded(4294967297L)) << "not init by another name";
  EXPECT_FALSE(platform.processEnded(currentProcessId()));
}

TEST_F(SignStartupTest, UpdateStepDecisions) {
  set("AUTO_UPDATE", "1");
  set("AUTO_UPGREAD_FLAG", "0");
  struct Case {
    const char* name;
    bool newer, compulsory;
    int noticeAnswer;
    bool updaterStarts;
    const char* commandLine;
    bool runs;
    std::vector<std::string> shown;
    int updateStarts;
  };
  const std::string notice = text::kNewVersionNotice;
  // A newer tool shows the notice; OK starts the updater, and a start that succeeds ends this run;
  // a failed or declined update ends it only when compulsory, with its own message; VERSION on the
  // command line skips the notice and the updater.
  const Case cases[] = {
      {"nothing newer", false, false, ui::IDOK, false, "", true, {}, 0},
      {"accepted, updater runs", true, true, ui::IDOK, true, "", false, {notice}, 1},
      {"accepted, update failed, compulsory",
       true,
       true,
       ui::IDOK,
       false,
       "",
       false,
       {notice, text::kUpdateFailedReinstall},
       1},
      {"accepted, update failed, optional", true, false, ui::IDOK, false, "", true, {notice}, 1},
      {"notice closed, compulsory", true, true, ui::IDCANCEL, false, "", false, {notice, text::kCompulsoryUpdate}, 0},
      {"notice closed, optional", true, false, ui::IDCANCEL, false, "", true, {notice}, 0},
      {"VERSION on the command line", true, true, ui::IDOK, true, "VERSION", true, {}, 0},
  };
  for (const Case& c : cases) {
    // A fresh update per case so its counters start at zero.
    ScriptedUpdate update;
    update.tool = {c.newer, c.compulsory};
    update.updaterStarts = c.updaterStarts;
    ui::ScriptedUi ui;
    ui.queueAnswer(c.noticeAnswer);
    SignStartup startup(platform_, update, ui);
    EXPECT_EQ(startup.run(c.commandLine).run, c.runs) << c.name;
    std::vector<std::string> shown;
    for (const auto& s : ui.shown()) shown.push_back(s.text);
    EXPECT_EQ(shown, c.shown) << c.name;
    if (!shown.empty()) EXPECT_EQ(ui.shown()[0].caption, "通知") << c.name;
    EXPECT_EQ(update.updateStarts, c.updateStarts) << c.name;
    EXPECT_EQ(update.companionRounds, 1) << c.name;
  }
}

TEST_F(SignStartupTest, FragmentFailuresAreToldAndStartUpGoesOnInEitherBranch) {
  set("AUTO_UPDATE", "1");
  for (const char* flag : {"0", "1"}) {
    set("AUTO_UPGREAD_FLAG", flag);
    ScriptedUpdate update;
    // With both URLs set both the apply and the remove step run, and fragmentsApply false fails
    // each, giving one message apiece.
    update.urls = {"http://h/zq/version/tools/QorSignTSR/a.ini", "http://h/zq/version/tools/QorSignTSR/r.ini"};
    update.fragmentsApply = false;
    ui::ScriptedUi ui;
    SignStartup startup(platform_, update, ui);
    StartupOutcome out = startup.run("");
    // Failed fragments are only reported; start-up still runs in both branches.
    EXPECT_TRUE(out.run) << flag;
    std::vector<std::string> shown;
    for (const auto& s : ui.shown()) {
      shown.push_back(s.text);
      EXPECT_EQ(s.caption, "信息");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"參數更新失敗！", "參數移除失敗！"})) << flag;
    // Only the parameter branch prepares the temporary folder and skips the companions.
    EXPECT_EQ(update.companionRounds, flag[0] == '0' ? 1 : 0);
    EXPECT_EQ(out.context.updateTempFolder, flag[0] == '1' ? dir_.file("data") + "/temp" : "") << flag;
  }
}

}  // namespace
}  // namespace qor::sign
