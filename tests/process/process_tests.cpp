/*
 * Tests the command-line and process helpers: splitting a line by Windows quoting rules, quoting
 * arguments when joining so that splitting gives them back, and starting, watching, finding and
 * terminating real child processes on a POSIX system. The process tests run small shell scripts or
 * a renamed copy of sleep in temporary folders. They check the effects through files the children
 * write, and wait in real time for each child to end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/locations.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace qor;

namespace {

// Waits (real time, generously) until the process is seen as ended; the test fails on the result,
// never on how long it took.
bool waitEnded(long pid) {
  return test::waitUntil([&] { return processHasEnded(pid); }, 10000, 10);
}

// Leaves every other StartRequest field at its default.
StartRequest request(std::string program, std::vector<std::string> args = {}, std::string folder = {}) {
  StartRequest r;
  r.program = std::move(program);
  r.arguments = std::move(args);
  r.workingFolder = std::move(folder);
  return r;
}

}  // namespace

// The cases set the rules. Backslashes are literal unless a quote follows them. 2n backslashes
// before a quote give n, and the quote opens or closes. 2n+1 give n and a literal quote. A doubled
// quote inside quotes gives one quote. An unclosed quote runs to the end of the line. For example,
// a\\"b c" gives a\b c.
TEST(CommandLine, SplitFollowsWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {R"(/login "Jo Ann" "tok" "")", {"/login", "Jo Ann", "tok", ""}},
      {R"("C:\Program Files\x.exe" -/PID:12)", {R"(C:\Program Files\x.exe)", "-/PID:12"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(x"y z"w)", {"xy zw"}},
      {R"("unterminated stays)", {"unterminated stays"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, JoinQuotesAllButSwitchesAndReboot) {
  // As the next expectation shows, a leading REBOOT(digits) and the first /log and /login stay
  // bare, while later arguments are quoted. That includes the second /login, an empty one, one
  // starting with a dash and a later REBOOT(5).
  const CommandLineSwitches switches{{"/log"}, {"/login", "/watch_login"}};
  EXPECT_EQ(joinCommandLineQuoted({"REBOOT(1234)", "/log", "/login", "u 1", "", "-x", "REBOOT(5)", "/login"}, switches),
            R"x(REBOOT(1234) /log /login "u 1" "" "-x" "REBOOT(5)" "/login")x");
  // REBOOT without digits in its brackets is quoted like any value, and without a switch set even
  // a switch-like argument is quoted.
  EXPECT_EQ(joinCommandLineQuoted({"REBOOT(x)", "REBOOT()", "/other"}), R"x("REBOOT(x)" "REBOOT()" "/other")x");
  EXPECT_EQ(joinCommandLineQuoted({}), "");
  // The plain join adds no quotes, so the blank in "Sign TSR.exe" and the empty last argument (a
  // trailing blank) would not survive a split.
  EXPECT_EQ(joinCommandLinePlain({"Qor", "Sign TSR.exe", ""}), "Qor Sign TSR.exe ");
}

TEST(CommandLine, AnyValueComesBackThroughJoinAndSplit) {
  const CommandLineSwitches switches{{"/log"}, {"/login", "/watch_login"}};
  // Values a login can carry: base64 tokens start with "/" or hold "+" and "=", hosts hold blanks,
  // quotes and backslashes come from anywhere, and a value may hold a switch's text.
  const std::vector<std::string> values[] = {
      {"/login", "/9j+Ab==", "-v", "https://h/zq/"},        {"", "", "", ""},
      {"a \"b\" c", R"(C:\dir\)", R"(\\srv\"q\")", "\"\""}, {"王小明", "權杖 值", "\t", "x\ny"},
      {"REBOOT(7)", "/watch_login", "/log", "REBOOT"},      {R"(\)", R"(\\)", R"(\")", R"(a\\"b)"},
  };
  for (const auto& v : values) {
    std::vector<std::string> args{"REBOOT(42)", "/login"};
    args.insert(args.end(), v.begin(), v.end());
    // Every row follows the fixed prefix REBOOT(42) /login, so values land where a switch's value
    // would.
    const std::string line = joinCommandLineQuoted(args, switches);
    EXPECT_EQ(splitCommandLine(line), args) << line;
    // What a tool tests for switches holds none of the values' texts.
    const std::string bare = outsideQuotes(line);
    EXPECT_EQ(bare.size(), line.size());
    // Only blanks may follow the prefix, so a value such as "/log" can never be read as a switch.
    EXPECT_EQ(bare.find_first_not_of(' ', std::string("REBOOT(42) /login").size()), std::string::npos) << bare;
  }
  EXPECT_EQ(outsideQuotes(R"(/log "a \" /x" /b "")"), "/log" + std::string(11, ' ') + "/b" + std::string(3, ' '));
}

TEST(Processes, StartInFolderWithArgumentsAndWatchTheEnd) {
  test::TempDir dir;
  StartRequest req;
  req.program = "/bin/sh";
  // "sh" fills $0, so printf receives "one two" and "" as its arguments and writes "one two||"
  // after the folder pwd printed.
  req.arguments = {"-c", "pwd > out.txt; printf '%s|' \"$@\" >> out.txt", "sh", "one two", ""};
  req.workingFolder = dir.path();
  long pid = startProcess(req);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitEnded(pid)) << "the child was never seen ending";
  // Asked again after the child has been seen ending, the answer must stay the same.
  EXPECT_TRUE(processHasEnded(pid)) << "an ended child stays ended after it was reaped";
  std::string out;
  ASSERT_TRUE(readWholeFile(dir.file("out.txt"), out));
  EXPECT_EQ(out, dir.path() + "\none two||");
}

TEST(Processes, StartFailuresGiveMinusOne) {
  test::TempDir dir;
  EXPECT_EQ(startProcess(request(dir.file("missing"))), -1);
  EXPECT_EQ(startProcess(request("/bin/true", {}, dir.file("nofolder"))), -1);
  writeWholeFile(dir.file("plain.txt"), "x");
  EXPECT_EQ(startProcess(request(dir.file("plain.txt"))), -1) << "a file that is not executable";
}

TEST(Processes, OwnConsoleWithoutDisplayRunsDetached) {
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  // Without a display the own-console request cannot open a terminal window; both variables are
  // restored right after the start, before any assertion can return.
  unsetenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string savedW = wayland ? wayland : "";
  unsetenv("WAYLAND_DISPLAY");
  test::TempDir dir;
  StartRequest req{.program = "/bin/sh",
                   .arguments = {"-c", "test -t 1; echo $? > tty.txt; read x; echo \"[$x]\" >> tty.txt"},
                   .workingFolder = dir.path(),
                   .show = ShowState::Maximized,
                   .ownConsole = true};
  long pid = startProcess(req);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  if (!savedW.empty()) setenv("WAYLAND_DISPLAY", savedW.c_str(), 1);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitEnded(pid));
  std::string out;
  ASSERT_TRUE(readWholeFile(dir.file("tty.txt"), out));
  // test -t 1 gives 1 because standard output is no terminal, and read meets end of input at once,
  // so x is empty.
  EXPECT_EQ(out, "1\n[]\n") << "standard streams go to /dev/null";
}

TEST(Processes, TerminateAndFindByName) {
  test::TempDir dir;
  // A copy of sleep under a name no other process has.
  const std::string name = "qorsleep" + std::to_string(currentProcessId());
  const std::string path = dir.file(name);
  ASSERT_TRUE(copyFileOver("/bin/sleep", path));
  // Makes the copy executable for startProcess.
  chmod(path.c_str(), 0755);
  long a = startProcess(request(path, {"60"}));
  long b = startProcess(request(path, {"60"}));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_FALSE(processHasEnded(a));
  auto found = processesNamed(name);
  std::sort(found.begin(), found.end());
  // processesNamed is sorted before comparing, since its order is not part of what is tested.
  std::vector<long> expected{std::min(a, b), std::max(a, b)};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(processesNamed(name.substr(0, name.size() - 1)).empty()) << "names match exactly";
  EXPECT_TRUE(processesNamed("QORSLEEP" + std::to_string(currentProcessId())).empty()) << "letter case counts";
  // The whole table names both copies by their file name.
  std::vector<long> listed;
  for (const RunningProcess& p : runningProcesses())
    if (p.fileName == name) listed.push_back(p.pid);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);

  EXPECT_TRUE(terminateProcess(a));
  EXPECT_TRUE(terminateProcess(b, true));
  EXPECT_TRUE(waitEnded(a));
  EXPECT_TRUE(waitEnded(b));
  EXPECT_TRUE(processesNamed(name).empty());
  // Pid 0 is refused, while -1 counts as ended.
  EXPECT_FALSE(terminateProcess(0));
  EXPECT_TRUE(processHasEnded(-1));
}

TEST(Processes, ForeignProcessIsSeenRunning) {
  // Our parent is not our child, and it runs.
  EXPECT_FALSE(processHasEnded(static_cast<long>(getppid())));
  EXPECT_FALSE(processHasEnded(currentProcessId()));
}
