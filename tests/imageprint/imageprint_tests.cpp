// QorImage: its command line, the library search and call, its reports, and the real program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageprint/command_line.h"
#include "imageprint/image_print.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/version_stamp.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "support/xvfb.h"
#include "ui/scripted/scripted_text_window.h"
#include "ui/scripted/scripted_ui.h"

namespace fs = std::filesystem;
using namespace qor::imageprint;

namespace {

// Each case pairs a command line with the tokens tokenize must return. Text before an opening
// quote joins the quoted part, so ab"c d"e f gives abc d and then e. A 127-character path still
// passes, while a 128-character one drops itself and everything after it. In the long-blank case
// the printer name starts at offset 508 of a 515-character line and is expected to be lost.
TEST(ImageCommandLine, TokensFollowTheQuotingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  } cases[] = {
      {R"(/pt "C:\photos\my photo.jpg" "Office Printer 2")", {"/pt", R"(C:\photos\my photo.jpg)", "Office Printer 2"}},
      {"/pt a.png lp", {"/pt", "a.png", "lp"}},
      {"   /pth   a.png   lp  ", {"/pth", "a.png", "lp"}},
      {"/pt a.png", {"/pt", "a.png"}},
      {"/pt a b c d", {"/pt", "a", "b"}},            // at most three tokens are taken
      {R"(/pt ab"c d"e f)", {"/pt", "abc d", "e"}},  // the closing quote ends the token
      {R"(/pt "" "x)", {"/pt", "", "x"}},            // an unclosed quote runs to the end
      {"/pt " + std::string(127, 'f') + " p", {"/pt", std::string(127, 'f'), "p"}},
      {"/pt " + std::string(128, 'f') + " p", {"/pt"}},  // a cut path is not passed on
      {"/pt " + std::string(400, ' ') + "file " + std::string(100, ' ') + "printer", {"/pt", "file"}},
      {"", {}},
  };
  // The streamed line names the failing case, since every case shares this one assertion.
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.line), c.tokens) << c.line;
}

// A help switch counts only when a blank follows it and it stands outside quotes. "/help" at the
// very end is no help, while "/pt /help a b" is, because the switch may follow other tokens.
TEST(ImageCommandLine, HelpNeedsTheBlankAndMustLieOutsideQuotes) {
  struct Case {
    const char* line;
    bool help;
  } cases[] = {
      {"/help ", true},       {"/? ", true},
      {"/help x", true},      {"/pt /help a b", true},
      {"/help", false},       {"/?", false},
      {"/pt a /help", false}, {R"(/pt "/tmp/a /help b.jpg" p)", false},  // a file name cannot ask for help
  };
  for (const auto& c : cases) EXPECT_EQ(asksForHelp(c.line), c.help) << c.line;
}

// A rebuilt line must tokenize back into the same arguments, as checked here for one vector:
// values with blanks come back quoted.
TEST(ImageCommandLine, ArgumentVectorIsRebuiltWithValuesQuotedAndSwitchesBare) {
  std::string line = commandLineFromArguments({"/pt", "photo 1.jpg", "PDF printer"});
  EXPECT_EQ(line, R"(/pt "photo 1.jpg" "PDF printer")");
  EXPECT_EQ(tokenize(line), (std::vector<std::string>{"/pt", "photo 1.jpg", "PDF printer"}));
  EXPECT_EQ(commandLineFromArguments({"/help"}), "/help");  // at the end: a print request
  EXPECT_TRUE(asksForHelp(commandLineFromArguments({"/help", "x"})));
  // A value that reads "/help " is quoted, which keeps a file or printer name from turning the
  // line into a help request.
  EXPECT_FALSE(asksForHelp(commandLineFromArguments({"/pt", "/help ", "p"})));
  EXPECT_EQ(commandLineFromArguments({}), "");
}

// The window logic with scripted user interface and timers, the library found in `folder`.
class ImageWindow : public ::testing::Test {
 protected:
  // Windows in this fixture, and the programs its subclasses fork, inherit QOR_PIXKIT_RECORD, so
  // calls() sees the Print calls that reach the library. QOR_PIXKIT_RESULT is cleared so each case
  // sets its own answer.
  void SetUp() override {
    record_ = dir_.file("calls.txt");
    setenv("QOR_PIXKIT_RECORD", record_.c_str(), 1);
    unsetenv("QOR_PIXKIT_RESULT");
  }
  // Keeps this test's record path from leaking into later tests in the same process.
  void TearDown() override { unsetenv("QOR_PIXKIT_RECORD"); }

  // Runs the program's life up to its end (or the help window staying open).
  CQorImageWnd& run(const std::string& commandLine, const std::string& folder) {
    // wnd_ keeps the window alive after run returns, and a new call replaces the previous window.
    // The timers advance by kStartDelayMs only when start() returns true, so whatever start()
    // armed can fire and the request runs to its end.
    wnd_ = std::make_unique<CQorImageWnd>(CQorImageWnd::Environment{ui_, window_, timers_, folder, this}, commandLine);
    if (wnd_->start()) timers_.advanceMs(kStartDelayMs);
    return *wnd_;
  }
  // Collects the texts of the message boxes shown through ui_, checking along the way that every
  // box carries text::kCaption.
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& s : ui_.shown()) {
      EXPECT_EQ(s.caption, text::kCaption);
      out.push_back(s.text);
    }
    return out;
  }
  // The lines the library appended since the record file was last removed; empty when no call was
  // recorded.
  std::string calls() {
    std::string s;
    qor::readWholeFile(record_, s);
    return s;
  }

  qor::test::TempDir dir_;
  std::string record_;
  // clock_ must be declared before timers_, which is built from it, because members are
  // constructed in declaration order.
  qor::ManualClock clock_;
  qor::ui::ManualTimerTable timers_{clock_};
  // ui_ and window_ serve windows made by run(); the table-driven tests below make their own per
  // case instead.
  qor::ui::ScriptedUi ui_;
  qor::ui::ScriptedTextWindow window_;
  std::unique_ptr<CQorImageWnd> wnd_;
};

// A /pt request reports a failure in a message box and leaves the usage text in the window. A /pth
// request shows no box and leaves the failure text in the window. The library in
// QOR_OLD_LIBRARY_DIR is answered with kLibraryTooOld and is never called. A result of "1" is
// success and "0" a failed print.
TEST_F(ImageWindow, ReportsEachFailureOnceOrOnlyInTheWindowWhenQuiet) {
  const std::string standin = QOR_STANDIN_LIBRARY_DIR, old = QOR_OLD_LIBRARY_DIR;
  struct Case {
    std::string line, folder, result;
    std::vector<std::string> boxes;
    std::string windowText;  // last text of the window
    bool called;
  } cases[] = {
      {R"(/pt "a b.png" "P Q")", standin, "1", {}, text::kUsage, true},
      {R"(/pt "a b.png" "P Q")", standin, "0", {text::kPrintFailed}, text::kUsage, true},
      {R"(/pth "a b.png" "P Q")", standin, "0", {}, text::kPrintFailed, true},
      {R"(/pt "a b.png")", standin, "1", {text::kTooFewArguments}, text::kUsage, false},
      {"/help", standin, "1", {text::kTooFewArguments}, text::kUsage, false},  // no blank: a print request
      {R"(/pt a.png p)", old, "1", {text::kLibraryTooOld}, text::kUsage, false},
      {R"(/pth a.png p)", old, "1", {}, text::kLibraryTooOld, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " with " + c.folder + " answering " + c.result);
    // A fresh ui and window per case keep earlier boxes and window text out of the comparison.
    // timers_ is shared because each case fires only its own timer.
    qor::ui::ScriptedUi ui;
    qor::ui::ScriptedTextWindow window;
    // Deleting the record file makes calls() reflect only this case.
    std::remove(record_.c_str());
    setenv("QOR_PIXKIT_RESULT", c.result.c_str(), 1);
    CQorImageWnd wnd({ui, window, timers_, c.folder, this}, c.line);
    ASSERT_TRUE(wnd.start());
    EXPECT_EQ(window.title(), text::kTitle);
    // Firing the start delay runs the whole request; after it, every case must have ended with its
    // window closed.
    timers_.advanceMs(kStartDelayMs);
    EXPECT_TRUE(wnd.ended());
    EXPECT_FALSE(window.isOpen());
    std::vector<std::string> shown;
    for (const auto& s : ui.shown()) {
      EXPECT_EQ(s.caption, text::kCaption);
      shown.push_back(s.text);
    }
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(window.text(), c.windowText);
    // calls() is streamed so that a failure shows what the library received.
    EXPECT_EQ(!calls().empty(), c.called) << calls();
  }
}

// No library lives in dir_.path(), so loading fails. /pt reports kLibraryMissing in a box, while
// /pth reports it only in the window. RTLD_NOLOAD returns null unless the library is already
// loaded.
TEST_F(ImageWindow, MissingLibraryIsReportedUnlessQuiet) {
  // The loader matches a bare name against libraries loaded already: this needs a fresh process.
  ASSERT_EQ(dlopen(kLibraryFile, RTLD_NOW | RTLD_NOLOAD), nullptr) << "run this test in a process of its own";
  for (const char* line : {"/pt a.png p", "/pth a.png p"}) {
    SCOPED_TRACE(line);
    qor::ui::ScriptedUi ui;
    qor::ui::ScriptedTextWindow window;
    CQorImageWnd wnd({ui, window, timers_, dir_.path(), this}, line);
    ASSERT_TRUE(wnd.start());
    timers_.advanceMs(kStartDelayMs);
    EXPECT_TRUE(wnd.ended());
    const bool quiet = std::string(line).starts_with("/pth");
    EXPECT_EQ(ui.shown().size(), quiet ? 0u : 1u);
    if (!quiet && !ui.shown().empty()) {
      EXPECT_EQ(ui.shown()[0].text, text::kLibraryMissing);
    }
    EXPECT_EQ(window.text(), quiet ? text::kLibraryMissing : text::kUsage);
  }
}

// Option -1 is what the program passes for this request. libraryPath() joins the folder and
// kLibraryFile with no separator, so QOR_STANDIN_LIBRARY_DIR must end in one.
TEST_F(ImageWindow, PathAndPrinterWithBlanksReachTheLibraryWhole) {
  run(R"(/pt "/tmp/my photos/photo 1.jpg" "PDF printer")", QOR_STANDIN_LIBRARY_DIR);
  EXPECT_TRUE(wnd_->ended());
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(calls(), "owner=set instance=set printer=[PDF printer] file=[/tmp/my photos/photo 1.jpg] option=-1\n");
  EXPECT_EQ(wnd_->libraryPath(), std::string(QOR_STANDIN_LIBRARY_DIR) + kLibraryFile);
}

// Sixty simulated seconds pass without the window ending, so no timer closes the usage; only
// userCloses() ends it. The record file is not removed between lines, so calls() staying empty
// proves that none of the three reached the library.
TEST_F(ImageWindow, HelpShowsTheUsageUntilTheUserClosesTheWindow) {
  for (const char* line : {"/help ", "/? ", "/pt /help a b"}) {
    SCOPED_TRACE(line);
    run(line, QOR_STANDIN_LIBRARY_DIR);
    timers_.advanceMs(60'000);
    EXPECT_FALSE(wnd_->ended());
    EXPECT_TRUE(window_.isOpen());
    EXPECT_EQ(window_.text(), text::kUsage);
    window_.userCloses();
    EXPECT_TRUE(wnd_->ended());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(calls(), "");
  }
}

// An empty line never opens the window and leaves kPrintTimer unarmed, yet the window counts as
// ended after run.
TEST_F(ImageWindow, EmptyCommandLineEndsAtOnceShowingNothing) {
  CQorImageWnd& wnd = run("", QOR_STANDIN_LIBRARY_DIR);
  EXPECT_TRUE(wnd.ended());
  EXPECT_EQ(window_.timesOpened(), 0);
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(timers_.armed(kPrintTimer));
}

// --- the real program, offscreen ---

struct Finished {
  // ended stays false when the wait ran out. exitCode stays -1 then, and also when the program
  // ended by a signal.
  bool ended = false;
  int exitCode = -1;
};

// Starts the program with its arguments (offscreen unless `env` names another platform).
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env) {
  // The child sets the offscreen platform before applying env, so an entry such as
  // QT_QPA_PLATFORM=xcb overrides it. putenv keeps pointers into the child's copy of env, which
  // lives until execv replaces the process. If execv fails, the child exits with 127, which
  // waitForProgram reports as the exit code.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (auto& e : env) putenv(e.data());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to waitMs (real time through the clock) for the program to end; kills it after that
// when `killAfter`.
Finished waitForProgram(pid_t pid, int waitMs, bool killAfter = true) {
  // Polls with WNOHANG every 20 ms of real time, so a waitMs of 1000 means about 50 checks. With
  // killAfter false, a program still running is left alone so a later call can wait for it again.
  // Otherwise it is killed and reaped, so no zombie is left.
  qor::RealClock clock;
  Finished f;
  for (uint64_t start = clock.tickMs();; clock.sleepMs(20)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      f.ended = true;
      f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return f;
    }
    // Unsigned subtraction of two readings of the same clock gives the elapsed milliseconds.
    if (clock.tickMs() - start >= uint64_t(waitMs)) break;
  }
  if (killAfter) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return f;
}

// Starts the program and waits for it.
Finished runProgram(const std::string& program, const std::vector<std::string>& args, int waitMs,
                    std::vector<std::string> env = {}) {
  // killAfter keeps its default of true, so the program has ended or been killed by the time this
  // returns.
  return waitForProgram(startProgram(program, args, std::move(env)), waitMs);
}

// Programs forked here inherit QOR_PIXKIT_RECORD from SetUp, so calls() also sees what a real
// QorImage made the library do.
class ImageProgram : public ImageWindow {
 protected:
  // QorImage alone in a folder of its own, with the library of `libraryFolder` beside it (if any).
  std::string stage(const std::string& libraryFolder, const std::string& name = "program") {
    // Each call in one test needs a distinct name, because copy_file without options throws when
    // the target exists. programFolder() and libraryFolder are joined with no separator and must
    // end in one. An empty libraryFolder leaves the program with no library beside it.
    std::string folder = dir_.file(name);
    fs::create_directories(folder);
    fs::copy_file(qor::test::programFolder() + "QorImage", folder + "/QorImage");
    if (!libraryFolder.empty()) fs::copy_file(libraryFolder + kLibraryFile, folder + "/" + kLibraryFile);
    return folder + "/QorImage";
  }
};

TEST_F(ImageProgram, QuietPrintPassesQuotedArgumentsAndEndsWithExitCodeZero) {
  // The library answers 0, a failed print. With /pth the program must still end on its own, well
  // inside the 60-second limit, and exit with 0.
  std::string program = stage(QOR_STANDIN_LIBRARY_DIR);
  Finished f = runProgram(program, {"/pth", "photo 1.jpg", "PDF printer"}, 60'000, {"QOR_PIXKIT_RESULT=0"});
  ASSERT_TRUE(f.ended) << "a failed quiet print must not wait for anyone";
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(calls(), "owner=set instance=set printer=[PDF printer] file=[photo 1.jpg] option=-1\n");
}

TEST_F(ImageProgram, QuietWithoutLibraryAndEmptyCommandLineEndAtOnce) {
  // Neither a quiet request with no library beside the program nor an empty argument list may wait
  // for anyone; both must exit with 0.
  std::string program = stage("");
  for (const auto& args : {std::vector<std::string>{"/pth", "a.png", "p"}, std::vector<std::string>{}}) {
    Finished f = runProgram(program, args, 60'000);
    ASSERT_TRUE(f.ended) << args.size();
    EXPECT_EQ(f.exitCode, 0);
  }
}

// LD_LIBRARY_PATH points the loader's search at `searched`. Only the library in
// QOR_STANDIN_LIBRARY_DIR records calls, so the called column shows which copy was loaded. The
// second case shows that the old copy beside the program wins over a usable one on the search
// path.
TEST_F(ImageProgram, LibraryBesideTheProgramComesBeforeTheLoadersSearch) {
  const std::string standin = QOR_STANDIN_LIBRARY_DIR, old = QOR_OLD_LIBRARY_DIR;
  struct Case {
    const char* name;
    std::string beside, searched;
    bool called;
  } cases[] = {
      {"none beside, found by the search", "", standin, true},
      {"an old one beside is taken first", old, standin, false},
      {"the one beside is taken first", standin, old, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(record_.c_str());
    std::string program = stage(c.beside, c.name);
    Finished f = runProgram(program, {"/pth", "a.png", "p"}, 60'000, {"LD_LIBRARY_PATH=" + c.searched});
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(calls().empty(), !c.called) << calls();
  }
}

TEST(ImageLibrary, CarriesAVersionStampFromTheOneQorImageAsksFor) {
  std::optional<std::string> version = qor::readFileVersion(qor::test::programFolder() + kLibraryFile);
  ASSERT_TRUE(version);
  EXPECT_GE(qor::VersionNumber::parse(*version), qor::VersionNumber::parse("1.0.0.52")) << *version;
}

TEST_F(ImageProgram, HelpWindowStaysOpen) {
  std::string program = stage(QOR_STANDIN_LIBRARY_DIR);
  // Three seconds without an end count as staying open; waitForProgram then kills the program.
  Finished f = runProgram(program, {"/help", "x"}, 3'000);
  EXPECT_FALSE(f.ended) << "the usage window closes only by the user";
  EXPECT_EQ(calls(), "");
}

// --- the real program on an X server of the test's own (Xvfb) ---

// A shell command run on the display: its standard output.
std::string onDisplay(const std::string& display, const std::string& command) {
  std::string out;
  if (FILE* p = popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The Xvfb log path comes from dir_, which the base fixture constructed before this class's
// members.
class ImageOnScreen : public ImageProgram {
 protected:
  void SetUp() override {
    ImageProgram::SetUp();
    // A server that failed to start ends the test here with its log, before any program is started
    // on a dead display.
    ASSERT_TRUE(xvfb_.ready()) << "Xvfb did not start:\n" << xvfb_.output();
  }
  // The first visible window of the process whose title matches `title`; "" when none comes.
  std::string windowOf(pid_t pid, const std::string& title, uint64_t waitMs = 60'000) {
    std::string window;
    qor::test::waitUntil(
        [&] {
          // xdotool looks for visible windows of the process whose name matches the title exactly,
          // with the pattern anchored by ^ and $. Only the first id is kept, and waitUntil repeats
          // the search every 100 ms until an id appears or waitMs runs out.
          std::string found = onDisplay(xvfb_.display(), "xdotool search --all --onlyvisible --pid " +
                                                             std::to_string(pid) + " --name '^" + title + "$'");
          window = found.substr(0, found.find('\n'));
          return !window.empty();
        },
        waitMs, 100);
    return window;
  }
  // xcb replaces the offscreen platform that startProgram sets, and DISPLAY aims the program at
  // this test's server.
  std::vector<std::string> onScreen() { return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + xvfb_.display()}; }

  qor::test::Xvfb xvfb_{dir_.file("xvfb.out")};
};

// For each failure, the program must show a box captioned text::kCaption and stay alive while the
// box is unanswered. Return answers it, and the program then ends with exit code 0. The record
// shows whether the library was called before the box appeared.
TEST_F(ImageOnScreen, EachFailureWaitsInAMessageBoxCaptionedErrorUntilItIsAnswered) {
  const std::string standin = QOR_STANDIN_LIBRARY_DIR, old = QOR_OLD_LIBRARY_DIR;
  struct Case {
    const char* name;
    std::string beside;
    std::vector<std::string> args;
    const char* result;
    bool called;
  } cases[] = {
      {"print-failed", standin, {"/pt", "photo 1.jpg", "PDF printer"}, "0", true},
      {"too-few-arguments", standin, {"/pt", "photo 1.jpg"}, "1", false},
      {"library-too-old", old, {"/pt", "photo 1.jpg", "PDF printer"}, "1", false},
      {"library-missing", "", {"/pt", "photo 1.jpg", "PDF printer"}, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(record_.c_str());
    std::vector<std::string> env = onScreen();
    env.push_back(std::string("QOR_PIXKIT_RESULT=") + c.result);
    const pid_t pid = startProgram(stage(c.beside, c.name), c.args, env);
    const std::string box = windowOf(pid, text::kCaption);
    EXPECT_NE(box, "") << "no message box captioned " << text::kCaption;
    // A screenshot of the top-left 640 x 400 of the root window is kept in dir_ for each case; an
    // empty path means it could not be taken.
    EXPECT_NE(qor::test::saveScreenshot(xvfb_.display(), "root", std::string("qorimage-") + c.name + ".png",
                                        dir_.path(), "640x400+0+0"),
              "");
    // killAfter is false so the program keeps running for the key press below.
    EXPECT_FALSE(waitForProgram(pid, 1'000, false).ended) << "the program ended before the box was answered";
    // The box is focused first so that Return goes to it and not to another window.
    onDisplay(xvfb_.display(), "xdotool windowfocus --sync " + box + " key Return");
    Finished f = waitForProgram(pid, 30'000);
    EXPECT_TRUE(f.ended) << "answering the box ends the program";
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(calls().empty(), !c.called) << calls();
  }
}

TEST_F(ImageOnScreen, HelpShowsTheUsageWindowUntilTheUserChoosesExit) {
  const pid_t pid = startProgram(stage(QOR_STANDIN_LIBRARY_DIR), {"/help", "x"}, onScreen());
  const std::string window = windowOf(pid, text::kTitle);
  ASSERT_NE(window, "");
  EXPECT_NE(qor::test::saveScreenshot(xvfb_.display(), "root", "qorimage-help.png", dir_.path(), "640x400+0+0"), "");
  EXPECT_FALSE(waitForProgram(pid, 2'000, false).ended) << "the usage window closes only by the user";
  // With waitMs 0 no time is given for a box to come; the check is that none is showing now.
  EXPECT_EQ(windowOf(pid, text::kCaption, 0), "") << "help shows no message box";
  // 檔案(&F) / 結束(&X)
  onDisplay(xvfb_.display(), "xdotool windowfocus --sync " + window + " key alt+f");
  // Alt+F has opened the menu named in the comment above, and Return picks from it. That must end
  // the program with exit code 0 and no library call.
  onDisplay(xvfb_.display(), "xdotool key Return");
  Finished f = waitForProgram(pid, 30'000);
  EXPECT_TRUE(f.ended);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(calls(), "");
}

}  // namespace
