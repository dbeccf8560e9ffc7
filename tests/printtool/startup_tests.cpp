/*
 * Tests the print tool's start-up stage in layers. The first layers are command-line switch
 * detection and login-argument parsing, the pure single-instance and start-delay decisions, and
 * the process and boot-time census helpers. Then Startup::run is driven by a scripted platform and
 * a scripted self-update. The StartupRun fixture points the profile and the trace log at a
 * temporary data folder and lets every wait pass at once on an auto-advancing manual clock, so the
 * time a run spent waiting is read back as elapsed clock milliseconds. The scripted parts record
 * commands, launches, releases and update calls for the assertions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup.h"
#include "printtool/startup/startup_platform.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// Switches are found as substrings of the unquoted text, so "/login" also sets /log.
// "/watch_login" contains neither "/log" nor "/login".
TEST(StartupCommandLine, SwitchesAreSubstrings) {
  auto s = detectSwitches("/login \"A\" \"B\" \"C\"");
  EXPECT_TRUE(s.log) << "\"/login\" contains \"/log\"";
  EXPECT_TRUE(s.login);
  EXPECT_FALSE(s.reboot);
  s = detectSwitches("REBOOT(12) /watch_login \"A\"");
  EXPECT_TRUE(s.reboot && s.watchLogin && !s.login && !s.log);
  EXPECT_FALSE(detectSwitches("/LOGIN reboot").login) << "case-sensitive";
  // A quoted value is no switch, whatever it holds.
  s = detectSwitches(R"x(/login "REBOOT(1)" "/watch_login" "V")x");
  EXPECT_TRUE(s.login && !s.reboot && !s.watchLogin);
  s = detectSwitches(R"("/log")");
  EXPECT_FALSE(s.log);
}

TEST(StartupCommandLine, LoginArguments) {
  // Each row gives a command line, the reboot and watch switches as detectSwitches would report
  // them, the four expected values, and whether the login is handed off.
  struct Case {
    std::string commandLine;
    bool reboot, watch;
    std::array<std::string, 4> values;
    bool handOff;
  } cases[] = {
      {R"(/login "E1" "T1" "V1" "https://zq")", false, false, {"E1", "T1", "V1", "https://zq"}, true},
      {R"(/login "E1" "T1" "V1")", false, false, {"E1", "T1", "V1", ""}, true},  // three, as the signing tool sends
      {R"(REBOOT(77) /login "E1" "T1" "V1" "H")", true, false, {"E1", "T1", "V1", "H"}, true},
      {R"(/watch_login "E1" "T1" "V1" "H")", false, true, {"E1", "T1", "V1", "H"}, false},
      {R"(/login "E 1" "" "V1" "H")", false, false, {"E 1", "", "V1", "H"}, true},
      {R"(/login "E1)", false, false, {"E1", "", "", ""}, false},  // an unbalanced quote runs to the end
      {R"(/login)", false, false, {"", "", "", ""}, false},
      {R"(/login "E1" "T1" "V1" x)", false, false, {"E1", "T1", "V1", "x"}, true},  // unquoted, taken as it stands
      {R"(/watch_login "E1" "T1" "V1")", false, true, {"E1", "T1", "V1", ""}, false},
      // Values that look like switches, hold quotes, blanks, backslashes or a switch's text.
      {R"(REBOOT(9) /login "/E" "/login \"q\" t" "C:\v\\" "")",
       true,
       false,
       {"/E", R"(/login "q" t)", R"(C:\v\)", ""},
       true},
      {R"x(/watch_login "-e" "/watch_login" "REBOOT(3)" "王 h")x",
       false,
       true,
       {"-e", "/watch_login", "REBOOT(3)", "王 h"},
       false},
  };
  // handOff is set only for /login with at least three values; a missing fourth value reads as
  // empty. /watch_login parses the same values but never hands off. Inside quotes, \" yields a
  // quote, and a doubled backslash before the closing quote yields one backslash.
  for (auto& c : cases) {
    LoginArguments a = parseLoginArguments(c.commandLine, c.reboot, c.watch);
    EXPECT_EQ(a.values, c.values) << c.commandLine;
    EXPECT_EQ(a.handOff, c.handOff) << c.commandLine;
  }
}

// The values include a leading slash, embedded quotes, a trailing backslash, an empty string and
// non-ASCII text. Each must come back unchanged after joining and re-parsing.
TEST(StartupCommandLine, ArgumentVectorComesBackWhole) {
  // The program's argument vector as main rebuilds it, read back by start-up.
  const std::array<std::string, 4> values{"/9j+Ab==", "a \"b\" c\\", "", "王 https://h/zq/"};
  for (const char* sw : {"/login", "/watch_login"}) {
    std::vector<std::string> argv{"REBOOT(12)", sw};
    argv.insert(argv.end(), values.begin(), values.end());
    const std::string line = joinCommandLineQuoted(argv, commandLineSwitches());
    StartupSwitches s = detectSwitches(line);
    const bool watch = std::string(sw) == "/watch_login";
    // With "/login" the /log switch is also detected by substring; with "/watch_login" neither
    // /log nor /login is.
    EXPECT_TRUE(s.reboot && s.log != watch && s.login != watch && s.watchLogin == watch) << line;
    // rebootProcessId reads only a REBOOT( at the start of the line, so this checks that the
    // joined line still begins with it in a form that parses.
    EXPECT_EQ(rebootProcessId(line), 12);
    LoginArguments a = parseLoginArguments(line, s.reboot, s.watchLogin);
    EXPECT_EQ(a.values, values) << line;
    EXPECT_EQ(a.handOff, !watch);
  }
}

TEST(StartupCommandLine, RebootProcessId) {
  EXPECT_EQ(rebootProcessId("REBOOT(1234)"), 1234);
  EXPECT_EQ(rebootProcessId("REBOOT(1234) /login \"A\""), 1234);
  // "REBOOT(" with no digits, or with letters instead of digits, gives 0.
  EXPECT_EQ(rebootProcessId("REBOOT("), 0);
  EXPECT_EQ(rebootProcessId("REBOOT(abc)"), 0);
  EXPECT_EQ(rebootProcessId("/log REBOOT(5)"), 0) << "only a leading number counts";
}

TEST(StartupDecision, SingleInstanceTable) {
  struct Case {
    const char* name;
    InstanceFacts facts;
    InstanceDecision expected;
  };
  // Argument order: mutex existed, marker existed, tool process count, reboot, login, watch login,
  // and whether the shared mutex id is in use.
  auto facts = [](bool m, bool s, int c, bool r, bool l, bool w, bool shared = true) {
    InstanceFacts f;
    f.mutexExisted = m;
    f.markerExisted = s;
    f.toolCount = c;
    f.reboot = r;
    f.login = l;
    f.watchLogin = w;
    f.sharedMutexId = shared;
    return f;
  };
  // Flags in order: end this start, wait for a restart predecessor, run the confirmation check,
  // parse the login arguments.
  auto decision = [](bool end, bool wait, bool confirm, bool parse) {
    InstanceDecision d;
    d.end = end;
    d.restartWait = wait;
    d.confirmationCheck = confirm;
    d.parseLogin = parse;
    return d;
  };
  // Read the rows against each other. A login while a copy runs ends at once, while a first login
  // start checks and parses. With its own mutex id (last argument false), a second start neither
  // ends nor checks. A watchdog start parses only when no mutex exists and ends when one does.
  Case cases[] = {
      {"first start", facts(false, false, 1, false, false, false), decision(false, false, false, false)},
      {"second start", facts(true, true, 2, false, false, false), decision(false, false, true, false)},
      {"marker alone", facts(false, true, 1, false, false, false), decision(false, false, true, false)},
      {"mutex but one process", facts(true, false, 1, false, false, false), decision(false, false, false, false)},
      {"own mutex id", facts(true, true, 2, false, false, false, false), decision(false, false, false, false)},
      {"restart", facts(true, true, 2, true, false, false), decision(false, true, true, false)},
      {"login while running", facts(true, true, 2, false, true, false), decision(true, false, false, false)},
      {"login first", facts(false, false, 1, false, true, false), decision(false, false, true, true)},
      {"restart with login", facts(true, true, 2, true, true, false), decision(false, true, true, true)},
      {"watchdog", facts(false, true, 1, false, false, true), decision(false, false, false, true)},
      {"watchdog while mutex", facts(true, true, 2, false, false, true), decision(true, false, false, false)},
  };
  for (auto& c : cases) {
    InstanceDecision d = decideSingleInstance(c.facts);
    EXPECT_EQ(d.end, c.expected.end) << c.name;
    EXPECT_EQ(d.restartWait, c.expected.restartWait) << c.name;
    EXPECT_EQ(d.confirmationCheck, c.expected.confirmationCheck) << c.name;
    EXPECT_EQ(d.parseLogin, c.expected.parseLogin) << c.name;
  }
}

TEST(StartupDecision, StartDelay) {
  ManualClock clock;
  LocalTime now = clock.localTime();
  const std::time_t nowEpoch = clock.epochSeconds();
  struct Case {
    std::optional<std::time_t> boot;
    int seconds;
    bool sinceBoot, none;
  } cases[] = {
      {nowEpoch - 10, 90, true, false},          // booted 10 s ago: DELAY_START
      {nowEpoch - 120, 60, false, false},        // earlier today, longer ago than DELAY_START
      {nowEpoch - 3 * 86400, 60, false, false},  // another day: DELAY_SLEEP
      {std::nullopt, 0, false, true},
  };
  for (auto& c : cases) {
    // Keep "today" honest when the manual clock sits near midnight in the local zone.
    if (c.boot && c.sinceBoot && LocalTime::fromEpoch(*c.boot).day != now.day) continue;
    // The two numbers are the start delay and the sleep delay in seconds. A boot today within 90 s
    // gives the full 90, an older boot today or one on another day gives the 60 s sleep, and an
    // unknown boot time gives none.
    StartDelay d = computeStartDelay(c.boot, now, 90, 60);
    EXPECT_EQ(d.seconds, c.seconds);
    EXPECT_EQ(d.sinceBoot, c.sinceBoot);
    EXPECT_EQ(d.none, c.none);
  }
}

TEST(StartupCensus, ToolAndSameFolderCounts) {
  std::vector<ProcessImage> images = {{1, "/opt/qor/bin/QorPrint"},     {2, "/opt/qor/bin/./QorPrintII"},
                                      {3, "/opt/other/QorPrint"},       {4, "/usr/bin/bash"},
                                      {5, "/opt/qor/bin/qorprint.exe"}, {6, "/opt/qor/bin/QorPrintHelper"}};
  // Processes 1, 2, 3 and 5 count; the shell and QorPrintHelper do not.
  EXPECT_EQ(countToolProcessesIn(images), 4);
  // Process 2's path matches the folder only once "./" is dropped.
  EXPECT_EQ(countSameFolderIn(images, "QorPrint", "/opt/qor/bin/"), 4) << "\"./\" is removed before the folder test";
  // Removing process 1 leaves the other three tool processes.
  EXPECT_EQ(countToolProcessesIn(withoutProcess(images, 1)), 3);
}

TEST(StartupCensus, BootTimeFromTheKernel) {
  test::TempDir dir;
  // The boot time is the number on the btime line. A btime that is not a number gives no value.
  writeWholeFile(dir.file("stat"), "cpu 1 2 3\nbtime 1700000000\nprocesses 5\n");
  EXPECT_EQ(readBootTime(dir.file("stat")), std::optional<std::time_t>(1700000000));
  writeWholeFile(dir.file("bad"), "cpu 1\nbtime x\n");
  EXPECT_FALSE(readBootTime(dir.file("bad")));
  // With no argument the default path is read, so this needs a Linux /proc.
  EXPECT_TRUE(readBootTime()) << "this machine's /proc/stat";
}

// A platform whose facts the test sets; the named objects are not touched.
class ScriptedPlatform final : public StartupPlatform {
 public:
  ProfileLocation where;
  // marker and mutexExisted are what the instance objects report. windowFound says whether a
  // running copy's main window is found.
  bool marker = false, mutexExisted = false, windowFound = true;
  int tools = 1;
  std::optional<int> sameFolder = 1;
  std::optional<std::time_t> boot;
  std::vector<int> commands;
  std::vector<std::string> launched;
  // Count the releaseInstanceObjects and closeWatchdog calls.
  int released = 0, closedWatchdog = 0;
  std::string mutexName;
  // Defaults to the real process check, so restart tests can name a real process id and see it as
  // running or ended.
  std::function<bool(long)> ended = [](long pid) { return processHasEnded(pid); };

  ProfileLocation resolveProfile() override { return where; }
  bool openFirstInstanceMarker() override { return marker; }
  bool createInstanceMutex(const std::string& name) override {
    mutexName = name;
    return mutexExisted;
  }
  void releaseInstanceObjects() override { ++released; }
  int countToolProcesses() override { return tools; }
  std::optional<int> countSameFolder(const std::string&, const std::string&) override { return sameFolder; }
  bool processEnded(long pid) override { return ended(pid); }
  bool findRunningMainWindow() override { return windowFound; }
  void sendCommandToRunningCopy(int command) override { commands.push_back(command); }
  std::optional<std::time_t> bootTime() override { return boot; }
  bool watchdogRunning() override { return false; }
  bool fileExists(const std::string& path) override { return qor::fileExists(path); }
  void launchWatchdog(const std::string& folder, const std::string& parameter) override {
    launched.push_back(folder + "|" + parameter);
  }
  void closeWatchdog() override { ++closedWatchdog; }
  void emptyFolder(const std::string&) override {}
  std::string computerName() override { return "PC-01"; }
  std::string toolVersion() override { return "1.0.3.189"; }
  long processId() override { return 4242; }
};

// Returns the scripted URLs and results, and records each apply, remove and companion-file call
// with its arguments in call order.
class ScriptedUpdate final : public SelfUpdate {
 public:
  ConfigUrls urls;
  bool applyOk = true, removeOk = true, newVersion = false, updaterStarts = false;
  std::vector<std::string> calls;
  ConfigUrls checkConfiguration() override { return urls; }
  bool applyConfiguration(const std::string& url, int port) override {
    calls.push_back("apply " + url + " " + std::to_string(port));
    return applyOk;
  }
  bool removeConfiguration(const std::string& url, int port) override {
    calls.push_back("remove " + url + " " + std::to_string(port));
    return removeOk;
  }
  void updateCompanion(const std::string& file) override { calls.push_back("file " + file); }
  bool hasNewVersion() override { return newVersion; }
  bool startUpdater() override { return updaterStarts; }
};

class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.setAutoAdvance(true);  // every hold passes at once; the clock shows how long it was
    setClock(&clock_);
    platform_.where.programFolder = dir_.path() + "/bin/";
    platform_.where.dataFolder = dir_.file("data");
    platform_.where.baseName = "QorPrint";
    platform_.where.profilePath = dir_.file("data/QorPrint.ini");
    // The data folder must exist before set() writes the profile into it. AUTO_UPDATE is off for
    // every test, and the update tests switch it on again.
    createFolderLevels(dir_.file("data"));
    set("SYSTEM", "AUTO_UPDATE", "0");
  }
  void TearDown() override { setClock(nullptr); }
  void set(const char* section, const char* key, const std::string& value) {
    ini::writeString(section, key, value, platform_.where.profilePath);
  }
  // Trace notes live in an ini-style START_LOG section of QorPrint.log in the data folder: the
  // command line under CMDLINE, and the notes under keys 1, 2, 3 and so on.
  std::string trace(const std::string& key) {
    return ini::getString("START_LOG", key, "", 512, dir_.file("data/QorPrint.log"));
  }
  // start_ is taken when the fixture is built, so this returns the clock time that all of the
  // test's waits added.
  uint64_t elapsedMs() { return clock_.tickMs() - start_; }

  test::TempDir dir_;
  ManualClock clock_;
  uint64_t start_ = clock_.tickMs();
  ScriptedPlatform platform_;
  ScriptedUpdate update_;
  ui::ScriptedUi ui_;
  // Declared after the scripted parts it binds to, because members are initialised in declaration
  // order.
  Startup startup_{platform_, update_, ui_};
};

TEST_F(StartupRun, SecondStartAsksAndHandsTheRunningCopyCommand1029) {
  platform_.marker = platform_.mutexExisted = true;
  platform_.tools = 2;
  ui_.queueAnswer(ui::IDYES);
  // Marker, mutex and two tool processes make this a second start. Answering Yes sends command
  // 1029 to the running copy, and the instance objects are released once before run reports not to
  // run.
  EXPECT_FALSE(startup_.run("").run);
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "訊息");
  EXPECT_EQ(shown[0].text, "墨舟工具已在執行，是要重新登入新帳號嗎？");
  EXPECT_EQ(shown[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(platform_.commands, std::vector<int>{1029});
  EXPECT_EQ(platform_.released, 1);
}

TEST_F(StartupRun, SecondStartAnsweredNoLeavesTheRunningCopyAlone) {
  platform_.marker = true;
  platform_.tools = 1;
  // There is one tool process but two copies in the same folder, and the run still ends. The No
  // answer sends nothing.
  platform_.sameFolder = 2;
  ui_.queueAnswer(ui::IDNO);
  EXPECT_FALSE(startup_.run("").run);
  EXPECT_TRUE(platform_.commands.empty());
}

TEST_F(StartupRun, SecondStartWithoutAWindowOrInBridgeModeOnlyTells) {
  for (int variant = 0; variant < 2; ++variant) {
    // Each variant gets a fresh UI, so the shown count is per variant.
    ui::ScriptedUi ui;
    Startup startup(platform_, update_, ui);
    platform_.marker = true;
    platform_.tools = 2;
    // Variant 0 finds no window of the running copy. Variant 1 finds one but has RUN_MODE 1. Both
    // only show the notice and send nothing.
    platform_.windowFound = variant == 0 ? false : true;
    set("SYSTEM", "RUN_MODE", variant == 0 ? "0" : "1");
    EXPECT_FALSE(startup.run("").run);
    ASSERT_EQ(ui.shown().size(), 1u) << variant;
    EXPECT_EQ(ui.shown()[0].text, "墨舟工具已執行或正在開啟");
    EXPECT_TRUE(platform_.commands.empty());
  }
}

TEST_F(StartupRun, OwnMutexIdOrOneAtATimeOffRunsSideBySide) {
  platform_.marker = platform_.mutexExisted = true;
  platform_.tools = 2;
  platform_.sameFolder = 1;
  set("SYSTEM", "MutexID", "MyOwnCopy");
  EXPECT_TRUE(startup_.run("").run);
  EXPECT_EQ(platform_.mutexName, "MyOwnCopy");
  set("SYSTEM", "MutexID", "QorPrintServiceClassNameInstance");
  set("SYSTEM", "ONE_AT_A_TIME", "0");
  // With the shared name and ONE_AT_A_TIME 0, the second copy runs too, because the same-folder
  // count is 1.
  EXPECT_TRUE(startup_.run("").run) << "tool count ignored, same-folder count 1";
  EXPECT_TRUE(ui_.shown().empty());
}

TEST_F(StartupRun, FirstStartSleepsTheDefaultMinuteAndFillsTheContext) {
  // A boot three days back gives the default sleep. The auto-advancing clock turns it into exactly
  // 60000 elapsed ms, and the run notes it under RUN_TIME_INFO.
  platform_.boot = clock_.epochSeconds() - 3 * 86400;
  StartupOutcome out = startup_.run(R"(/login "E1" "T1" "V1" "https://zq")");
  ASSERT_TRUE(out.run);
  EXPECT_EQ(elapsedMs(), 60000u);
  EXPECT_EQ(ini::getString("RUN_TIME_INFO", "DELAY_SLEEP", "", 64, platform_.where.profilePath),
            "sleep up time:60 sec.");
  const StartupContext& c = out.context;
  EXPECT_TRUE(c.loginHandOff);
  EXPECT_EQ(c.login.values[3], "https://zq");
  EXPECT_EQ(c.processId, 4242);
  EXPECT_EQ(c.computerName, "PC-01");
  EXPECT_EQ(c.toolVersion, "1.0.3.189");
  EXPECT_EQ(c.profilePath, platform_.where.profilePath);
  // The attach list sits beside the profile in the data folder.
  EXPECT_EQ(c.attachListPath, dir_.file("data/AttachOpened.ini"));
  EXPECT_FALSE(c.restart);
  // "/login" switches the trace notes on, in their order.
  EXPECT_EQ(trace("CMDLINE"), R"(/login "E1" "T1" "V1" "https://zq")");
  std::vector<std::string> notes;
  // Reads the notes from key 1 upward until the first empty key.
  for (int i = 1; !trace(std::to_string(i)).empty(); ++i) notes.push_back(trace(std::to_string(i)));
  std::vector<std::string> expected{"GetPathName",
                                    platform_.where.programFolder,
                                    platform_.where.profilePath,
                                    "zqPath",
                                    "Start",
                                    "CoInitialize",
                                    "ssl_off",
                                    "Run"};
  EXPECT_EQ(notes, expected);
}

TEST_F(StartupRun, NoNotesWithoutLogAndTheTraceIsEmptiedEachStart) {
  startup_.run("/log");
  EXPECT_EQ(trace("1"), "GetPathName");
  Startup again(platform_, update_, ui_);
  // A second Startup without /log rewrites CMDLINE and empties the rest of the section.
  again.run("plain");
  EXPECT_EQ(trace("CMDLINE"), "plain");
  EXPECT_EQ(trace("1"), "") << "the section is emptied and no notes follow without /log";
}

TEST_F(StartupRun, RestartWaitsForAnEndedPredecessorHalfASecond) {
  StartRequest r;
  r.program = "/bin/true";
  // A real short-lived process, waited for until it ends, so its id names a predecessor that is
  // already gone.
  long pid = startProcess(r);
  ASSERT_GT(pid, 0);
  while (!processHasEnded(pid)) std::this_thread::yield();
  platform_.marker = platform_.mutexExisted = true;
  platform_.tools = 2;
  set("SYSTEM", "DELAY_SLEEP", "0");
  // DELAY_SLEEP 0 and a boot days ago leave the 500 ms restart wait as the only time on the clock.
  platform_.boot = clock_.epochSeconds() - 3 * 86400;
  StartupOutcome out = startup_.run("REBOOT(" + std::to_string(pid) + ")");
  EXPECT_TRUE(out.run);
  EXPECT_TRUE(out.context.restart);
  EXPECT_EQ(elapsedMs(), 500u);
  EXPECT_TRUE(ui_.shown().empty()) << "a restart skips the confirmation check";
}

TEST_F(StartupRun, RestartGivesUpAfterTenMinutesOnAPredecessorThatNeverEnds) {
  platform_.marker = platform_.mutexExisted = true;
  platform_.tools = 2;
  long self = currentProcessId();  // certainly running for the whole wait
  EXPECT_FALSE(startup_.run("REBOOT(" + std::to_string(self) + ")").run);
  // The wait stops at 600000 ms, ten minutes, and the run ends after releasing the instance
  // objects once.
  EXPECT_EQ(elapsedMs(), 600000u);
  EXPECT_EQ(platform_.released, 1);
}

TEST_F(StartupRun, RestartWaitsForItsNamedPredecessorEvenAfterItsMarksAreGone) {
  long self = currentProcessId();
  // No marker or mutex is set, yet the REBOOT id alone makes the run wait the full ten minutes.
  EXPECT_FALSE(startup_.run("REBOOT(" + std::to_string(self) + ")").run);
  EXPECT_EQ(elapsedMs(), 600000u);
}

TEST_F(StartupRun, RestartWithoutANumberEndsSilently) {
  platform_.marker = platform_.mutexExisted = true;
  platform_.tools = 2;
  // "REBOOT(" without a number gives id 0. The run ends with no message and no waiting.
  EXPECT_FALSE(startup_.run("REBOOT(").run);
  EXPECT_TRUE(ui_.shown().empty());
  EXPECT_EQ(elapsedMs(), 0u);
}

TEST_F(StartupRun, WatchdogLaunchedWhenInstalledAndClosedAtTheEnd) {
  set("DEBUG", "WATCHDOG_INSTALLED", "1");
  set("SYSTEM", "DELAY_SLEEP", "0");
  createFolderLevels(platform_.where.programFolder);
  // The watchdog file is named "watch" followed by the base name and sits in the program folder;
  // the launch record joins folder and parameter with '|'.
  writeWholeFile(platform_.where.programFolder + "watchQorPrint", "");
  StartupOutcome out = startup_.run("");
  ASSERT_TRUE(out.run);
  EXPECT_EQ(platform_.launched, std::vector<std::string>{platform_.where.programFolder + "|QorPrint"});
  startup_.finish(out.context);
  // finish closes the watchdog exactly once.
  EXPECT_EQ(platform_.closedWatchdog, 1);
}

TEST(StartupWatchdog, LaunchedFromTheProgramFolderWithTheToolsName) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/";
  // A stand-in that notes its arguments and working folder.
  writeWholeFile(dir.file("watchQorPrint"), "#!/bin/sh\necho \"$@|$(pwd)\" > note.tmp && mv note.tmp note\n");
  // owner_all gives the script the execute permission it needs to be launched.
  std::filesystem::permissions(dir.file("watchQorPrint"), std::filesystem::perms::owner_all);
  LinuxStartupPlatform platform;
  platform.launchWatchdog(folder, "QorPrint");
  std::string note;
  // The note appears only once the launched script has run, so the test polls for it.
  test::waitUntil([&] { return readWholeFile(dir.file("note"), note); }, 20000, 10);
  // The watchdog received the base name as its only argument and ran in the program folder, which
  // pwd prints without the trailing slash.
  EXPECT_EQ(note, "QorPrint|" + dir.path() + "\n");
}

TEST_F(StartupRun, UpdateStepConfigurationBranch) {
  set("SYSTEM", "AUTO_UPDATE", "1");
  // The https URL is applied with port 443 and the http URL is removed with port 80. The failed
  // apply shows the failure notice, but the step still returns true and creates temp under the
  // data folder.
  update_.urls = {"https://cfg.example/u.xml", "http://cfg.example/r.xml"};
  update_.applyOk = false;
  StartupContext context;
  EXPECT_TRUE(startup_.updateStep(platform_.where, context));
  EXPECT_EQ(update_.calls,
            (std::vector<std::string>{"apply https://cfg.example/u.xml 443", "remove http://cfg.example/r.xml 80"}));
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].text, "參數更新失敗！");
  EXPECT_EQ(ui_.shown()[0].caption, "信息");
  EXPECT_EQ(context.updateTempFolder, dir_.file("data") + "/temp");
  EXPECT_TRUE(folderExists(context.updateTempFolder));
}

TEST_F(StartupRun, UpdateStepFullBranchEndsWhenTheOwnUpdateFailsWithoutConsent) {
  set("SYSTEM", "AUTO_UPGREAD_FLAG", "0");
  // A new version with AUTO_UPGREAD_FLAG 0 leads to an own update that fails while the updater
  // does not start. The first call has no queued answer and ends the start.
  update_.newVersion = true;
  StartupContext context;
  EXPECT_FALSE(startup_.updateStep(platform_.where, context));
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].text, "工具更新失敗！要繼續執行請按'是'?");
  ui_.queueAnswer(ui::IDYES);
  EXPECT_TRUE(startup_.updateStep(platform_.where, context)) << "Yes goes on";
  update_.updaterStarts = true;
  // Once the updater starts, the step returns false so this copy does not run on.
  EXPECT_FALSE(startup_.updateStep(platform_.where, context)) << "the updater took over";
}

}  // namespace
}  // namespace qor::print
