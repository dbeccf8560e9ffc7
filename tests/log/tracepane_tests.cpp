/*
 * Tests the Tracepane message window by driving a helper host process (log_host) through lines on
 * its standard input and reading its standard error for acknowledgements and its standard output,
 * where the window's own lines show up. Child wraps fork and exec with three pipes and buffers
 * what it reads, so each wait can look only for text newer than what was already seen. The fixture
 * gives each run its own windows folder and an area name holding the test's process id, and its
 * helpers count a marker before sending a command so that an earlier marker cannot satisfy the
 * wait. The tests cover batch splitting, the history shown at start, the ways a window ends, the
 * signing tool's intake area, a stalled tool and a terminal that hands its window on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include "common/log_channel.h"
#include "msgwindow/batch.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "support/program_folder.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "support/xvfb.h"

using namespace qor;

namespace {

const std::string kTracepane = std::string(QOR_BIN_DIR) + "/Tracepane";
const std::string kHost = std::string(QOR_TEST_BIN_DIR) + "/log_host";

// A program started with its three standard streams on pipes; killed if the test leaves it running.
class Child {
 public:
  // If any pipe fails the object is left with pid -1 and no streams, and every later read just
  // times out.
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the program; dup2 does not copy that flag,
    // so only the duplicated 0, 1 and 2 survive the exec.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // execv does not search PATH, so argv[0] must be a full path; on failure _exit(127) leaves
      // the child without running the parent's exit handlers or test machinery.
      execv(args[0], args.data());
      _exit(127);
    }
    // The parent must drop the child's ends, or read would never return 0 and readOutToEnd could
    // not see the stream end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // Input is closed first so a child waiting for a key or a command line sees its end; an unreaped
  // child is then killed and reaped, and every pid handed to also() is ended too.
  ~Child() {
    closeInput();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (long p : others_) terminateProcess(p);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  pid_t pid() const { return pid_; }
  void also(long otherPid) { others_.push_back(otherPid); }
  void send(const std::string& line) { (void)!write(in_, line.data(), line.size()); }
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Reads standard output until it contains `what` (true), or until it ends or a generous guard
  // passes (false).
  bool readOutUntil(const std::string& what) { return readUntil(out_, out, contains(what)); }
  bool readErrUntil(const std::string& what) { return readUntil(err_, err, contains(what)); }
  // Reads standard error until `what` occurs n times.
  bool readErrCount(const std::string& what, size_t n) {
    return readUntil(err_, err, [&](const std::string& s) { return count(s, what) >= n; });
  }
  // Reads standard output to its end (every holder of it has closed it).
  bool readOutToEnd() {
    // The predicate is never true, so this returns only at the end of the stream or when the guard
    // runs out; outEnded_ tells which.
    readUntil(out_, out, [](const std::string&) { return false; });
    return outEnded_;
  }
  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // A child ended by a signal yields -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out, err;

 private:
  static std::function<bool(const std::string&)> contains(const std::string& what) {
    return [what](const std::string& s) { return s.find(what) != std::string::npos; };
  }
  // Up to 600 rounds with a 100 ms poll each, so about a minute when nothing arrives; the
  // predicate is tried before every poll, so text already buffered satisfies it at once.
  bool readUntil(int fd, std::string& into, const std::function<bool(const std::string&)>& done) {
    for (int guard = 0; guard < 600; ++guard) {
      if (done(into)) return true;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (fd == out_) outEnded_ = true;
        return done(into);
      }
      into.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false, outEnded_ = false;
  std::vector<long> others_;
};

// A final newline adds no empty piece: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

class TracepaneTest : public ::testing::Test {
 protected:
  // Children inherit the windows folder, and the process id in the area name keeps concurrent test
  // runs apart.
  void SetUp() override {
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    area_ = "qorTestTracepane-" + std::to_string(currentProcessId());
  }
  void TearDown() override { unsetenv("QOR_WINDOWS_DIR"); }

  std::unique_ptr<Child> startHost(const std::string& tool, const std::string& intake = "",
                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{
        kHost,    "--data", dir_.path(), "--install", QOR_BIN_DIR, "--profile", dir_.file("tool.ini"),
        "--tool", tool,     "--area",    area_};
    if (!intake.empty()) args.insert(args.end(), {"--intake", intake});
    args.insert(args.end(), extra.begin(), extra.end());
    auto host = std::make_unique<Child>(args);
    // EXPECT rather than ASSERT, so the host is returned and killed by its destructor even when it
    // never reports ready.
    EXPECT_TRUE(host->readErrUntil("ready")) << host->err;
    return host;
  }
  long startWindow(Child& host) {
    size_t from = host.err.size();
    host.send("start\n");
    EXPECT_TRUE(host.readErrUntil("started ")) << host.err;
    // The search starts at the text present before the command, skipping earlier "started " lines;
    // 8 is the length of "started ".
    size_t at = host.err.find("started ", from);
    long pid = at == std::string::npos ? -1 : std::atol(host.err.c_str() + at + 8);
    // Registering the pid lets the host's destructor end the window if the test does not.
    host.also(pid);
    return pid;
  }
  // The process the tool takes for its message window (0: none).
  long windowStatus(Child& host) {
    // Waits for one more "window " than before, then for one more newline than precede it, so the
    // number is read only once complete: with 3 newlines before the match it waits for a fourth.
    const size_t before = Child::count(host.err, "window ");
    host.send("status\n");
    if (!host.readErrCount("window ", before + 1)) return -1;
    const size_t at = host.err.rfind("window ");
    if (!host.readErrCount("\n", Child::count(host.err.substr(0, at), "\n") + 1)) return -1;
    return std::atol(host.err.c_str() + at + 7);
  }
  void order(Child& host, const std::string& line) {
    // Counting acknowledgements first means only the reply to this command, not an earlier one,
    // satisfies the wait.
    size_t acks = Child::count(host.err, "ok\n");
    host.send(line + "\n");
    EXPECT_TRUE(host.readErrCount("ok\n", acks + 1)) << line;
  }

  test::TempDir dir_;
  std::string area_;
};

std::string procField(long pid, const char* file) {
  std::string s;
  readWholeFile("/proc/" + std::to_string(pid) + "/" + file, s);
  return s;
}

using test::eventually;
using test::parentOf;

// A prompted record: the date, the time, two spaces, and the record's text in the first group.
const std::regex kStamped(R"(C:>\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  (.*))");

}  // namespace

// Pieces are cut only at CR LF, so a lone CR or LF stays inside a piece, a trailing CR LF yields
// an empty last piece, and text with no CR LF yields none.
TEST(TracepaneBatch, PiecesOfABatch) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a\r\nb\r\n", {u"a", u"b", u""}},  // two lines, then the bare prompt
      {u"no line break", {}},
      {u"", {}},
      {u"a\r\nrest", {u"a", u"rest"}},
      {u"\r\n\r\n", {u"", u"", u""}},
      {u"a\rb\nc\r\n", {u"a\rb\nc", u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(tracepane::batchPieces(c.text), c.pieces);
  using namespace std::string_literals;
  // The bytes are read as little-endian UTF-16 pairs: "a\0" is 'a', and the pair "\0\0" ends the
  // text.
  EXPECT_EQ(tracepane::batchText("a\0b\0\0\0c\0"s), u"ab") << "the text ends at the zero character";
  EXPECT_EQ(tracepane::batchText("a\0b"s), u"a") << "an odd last byte is no character";
}

TEST_F(TracepaneTest, FollowsAToolFromHistoryThroughBatchesToItsEnd) {
  auto host = startHost("print");
  order(*host, "log first");
  order(*host, "log second");
  const long window = startWindow(*host);
  ASSERT_GT(window, 0);
  ASSERT_TRUE(host->readOutUntil("  second\n")) << host->out;  // the end of the history
  order(*host, "log hello");
  // The escaped break splits the record, so its second part appears as an unstamped "C:>lines".
  order(*host, "log 驗證 two\\r\\nlines");
  ASSERT_TRUE(host->readOutUntil("C:>lines\nC:>\n")) << host->out;
  host->send("quit\n");
  EXPECT_TRUE(host->readOutToEnd()) << "the window ends once the tool has ended";
  EXPECT_EQ(host->wait(), 0);
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(window); }, 5000));

  auto out = lines(host->out);
  ASSERT_GE(out.size(), 11u) << host->out;
  // The window first echoes its program path and arguments, then its prompts and status lines.
  EXPECT_EQ(out[0], kTracepane);
  EXPECT_EQ(out[1], "-/PID:" + std::to_string(host->pid()));
  EXPECT_EQ(out[2], "-/NAME:" + area_);
  EXPECT_EQ(out[3], "-/LOG:" + dir_.path());
  EXPECT_EQ(out[4], "C:>");
  EXPECT_EQ(out[5], "C:>共用記憶連結成功");
  EXPECT_EQ(out[6], "C:>發現應用程式");
  EXPECT_EQ(out[7], "載入歷史紀錄");
  // History: the file starts with its empty line; the last record is the text after the last break.
  EXPECT_EQ(out[8], "C:>");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out[9], m, kStamped)) << out[9];
  EXPECT_EQ(m[1], "first");
  ASSERT_TRUE(std::regex_match(out[10], m, kStamped)) << out[10];
  EXPECT_EQ(m[1], "second");

  // Batches: a header with the byte count, the lines, and a bare prompt closing each.
  std::vector<std::string> shown;
  size_t i = 11;
  int batches = 0;
  // The header's number is the batch size in bytes.
  const std::regex header(R"(C:>發送信息給應用程式，回傳值 : (\d+))");
  while (i < out.size()) {
    ASSERT_TRUE(std::regex_match(out[i], m, header)) << "line " << i << ": " << out[i];
    const size_t bytes = std::stoul(m[1]);
    size_t counted = 0;
    ++i;
    for (; i < out.size() && out[i] != "C:>"; ++i) {
      shown.push_back(out[i]);
      // Each line after its "C:>" is counted in UTF-16 units plus two for CR LF, at two bytes
      // each: "C:>lines" gives (5 + 2) * 2 = 14.
      counted += (utf16Length(out[i].substr(3)) + 2) * 2;  // the line and its CR LF
    }
    // Without the closing bare prompt the batch would run to the end of the output.
    ASSERT_LT(i, out.size()) << "every batch ends with a bare C:> line";
    ++i;
    ++batches;
    EXPECT_EQ(counted, bytes) << "the header tells the batch's size";
  }
  EXPECT_GE(batches, 1);
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_TRUE(std::regex_match(shown[0], m, kStamped));
  EXPECT_EQ(m[1], "hello");
  ASSERT_TRUE(std::regex_match(shown[1], m, kStamped));
  EXPECT_EQ(m[1], "驗證 two");
  EXPECT_EQ(shown[2], "C:>lines");
  EXPECT_EQ(host->out.find("訊息視窗結束"), std::string::npos) << "no closing prompt after the tool ends";
}

// The history is cut to the buffer size, so of 1000 records in the hour's file only 801 to 1000
// appear.
TEST_F(TracepaneTest, HistoryIsTheLastLinesOfTheHourFile) {
  ini::writeString("SYSTEM", "SPLIT_LOG_FILE_BY", "HOUR", dir_.file("tool.ini"));
  ini::writeString("SYSTEM", "MONITER_BUFFER_SIZE", "200", dir_.file("tool.ini"));
  auto host = startHost("sign");
  order(*host, "many 1000 line");
  ASSERT_GT(startWindow(*host), 0);
  ASSERT_TRUE(host->readOutUntil("載入歷史紀錄\n")) << host->out;
  ASSERT_TRUE(host->readOutUntil("line 1000\n")) << host->out;
  host->send("quit\n");
  host->readOutToEnd();
  EXPECT_EQ(host->wait(), 0);

  auto out = lines(host->out);
  size_t start = 8;
  ASSERT_EQ(out[7], "載入歷史紀錄");
  std::vector<std::string> history;
  // History runs from the line after "載入歷史紀錄" to the first batch header.
  for (size_t i = start; i < out.size() && out[i].find("C:>發送信息") != 0; ++i) history.push_back(out[i]);
  ASSERT_EQ(history.size(), 200u) << "about as many lines as the history size: " << history.front() << " / "
                                  << history.back();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(history.front(), m, kStamped)) << history.front();
  EXPECT_EQ(m[1], "line 801");
  ASSERT_TRUE(std::regex_match(history.back(), m, kStamped)) << history.back();
  EXPECT_EQ(m[1], "line 1000");
}

// The test creates the default area itself so the window finds it, and watches a sleeping process
// that never opens the tool's window.
TEST_F(TracepaneTest, AProcessWithoutWindowsEndsAtTheClosingPrompt) {
  // No "-/NAME:": the default area, which this test holds.
  auto area = SharedMemory::create(logchannel::kDefaultArea);
  ASSERT_NE(area, nullptr);
  StartRequest sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"30"};
  long quiet = startProcess(sleeper);
  ASSERT_GT(quiet, 0);
  Child pane({kTracepane, "-/PID:" + std::to_string(quiet), "-/LOG:" + dir_.path()});
  pane.also(quiet);
  ASSERT_TRUE(pane.readOutUntil("訊息視窗結束，按任一按鍵關閉...\n")) << pane.out;
  auto out = lines(pane.out);
  ASSERT_EQ(out.size(), 7u) << pane.out;
  EXPECT_EQ(out[3], "C:>");
  EXPECT_EQ(out[4], "C:>共用記憶連結成功");
  EXPECT_EQ(out[5], "未發現應用程式");
  // After the closing prompt the window stays until a key arrives.
  EXPECT_FALSE(processHasEnded(pane.pid())) << "waits for a key";
  pane.send("k");
  EXPECT_EQ(pane.wait(), 0);
  terminateProcess(quiet);
  test::waitUntil([&] { return processHasEnded(quiet); }, 60000, 1);
}

TEST_F(TracepaneTest, AMissingAreaEndsAtTheClosingPrompt) {
  // An area name no one created, so opening it fails before the watched pid matters.
  Child pane({kTracepane, "-/LOG:" + dir_.path(), "-/NAME:qorNoSuchArea-" + area_, "-/PID:1"});
  ASSERT_TRUE(pane.readOutUntil("訊息視窗結束，按任一按鍵關閉...\n")) << pane.out;
  auto out = lines(pane.out);
  ASSERT_EQ(out.size(), 7u) << pane.out;
  EXPECT_EQ(out[1], "-/LOG:" + dir_.path()) << "arguments are echoed in the order given";
  EXPECT_EQ(out[4], "C:>");
  EXPECT_EQ(out[5], "開啟共用記憶區失敗");
  pane.closeInput();  // the end of input serves as the key
  EXPECT_EQ(pane.wait(), 0);
}

// Another process hands a record over by filling the tool's intake area and sending it a message
// carrying the length.
TEST_F(TracepaneTest, AnotherProcessLogsThroughTheSigningToolsIntakeArea) {
  const std::string intake = "qorTestIntake-" + std::to_string(currentProcessId());
  auto host = startHost("sign", intake);
  auto area = SharedMemory::open(intake);
  ASSERT_NE(area, nullptr) << "the tool holds its intake area";
  auto window = win::findWindow("QorLogHost", "");
  ASSERT_TRUE(window.has_value());
  using namespace std::string_literals;
  auto deliver = [&](const std::string& record) {
    // Zeroing first keeps bytes of an earlier, longer record from following the new one.
    std::memset(area->data(), 0, area->size());
    std::memcpy(area->data(), record.data(), record.size());
    return win::sendMessage(*window, logchannel::kMsgLogIntake, record.size(), 0);
  };
  // With 5 in the leading four-byte field the text is not logged; with 4 it is.
  EXPECT_EQ(deliver("\x05\x00\x00\x00ignored kind\0"s), 0);
  EXPECT_EQ(deliver("\x04\x00\x00\x00\xC5\xE7\xC3\xD2 from afar\0"s), 0);
  host->send("quit\n");
  EXPECT_EQ(host->wait(), 0);
  std::string logged;
  // Every file in the log folder is read, since the file name is not fixed by the test.
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("log"))) {
    std::string bytes;
    readWholeFile(e.path().string(), bytes);
    logged += bytes;
  }
  EXPECT_NE(logged.find("  \xC5\xE7\xC3\xD2 from afar"), std::string::npos) << "the line, in the code page";
  EXPECT_EQ(logged.find("ignored kind"), std::string::npos);
}

TEST_F(TracepaneTest, AnUnreadableHistoryCopyIsReportedAndFollowingGoesOn) {
  // No temporary folder to copy the day's file into.
  setenv("TMPDIR", dir_.file("no-such-folder").c_str(), 1);
  auto host = startHost("print");
  // Only the host, started just above, sees the missing folder; later children do not.
  unsetenv("TMPDIR");
  order(*host, "log before");
  ASSERT_GT(startWindow(*host), 0);
  ASSERT_TRUE(host->readOutUntil("C:>open file error!\n")) << host->out;
  order(*host, "log after");
  ASSERT_TRUE(host->readOutUntil("  after\nC:>\n")) << host->out;
  host->send("quit\n");
  host->readOutToEnd();
  EXPECT_EQ(host->wait(), 0);
  auto out = lines(host->out);
  ASSERT_GE(out.size(), 10u);
  EXPECT_EQ(out[7], "載入歷史紀錄");
  EXPECT_EQ(out[8], "C:>open file error!");
  // After the failed copy the window goes straight on to batches.
  EXPECT_EQ(out[9].rfind("C:>發送信息給應用程式，回傳值 : ", 0), 0u) << out[9];
}

TEST_F(TracepaneTest, ABusyToolIsWaitedForAndAToolThatDiesEndsTheWindowAtOnce) {
  auto host = startHost("print");
  order(*host, "log before");
  const long window = startWindow(*host);
  ASSERT_GT(window, 0);
  ASSERT_TRUE(host->readOutUntil("  before\n")) << host->out;  // the end of the history
  // The tool's main thread stays busy longer than a send used to wait for its answer.
  order(*host, "stall 6500");
  order(*host, "log during the stall");
  // The host first reports a stalled answer, then that the window took it, showing the window
  // waited instead of giving up.
  ASSERT_TRUE(host->readErrUntil("stalled answer ")) << host->err;
  EXPECT_TRUE(host->readErrUntil("stalled answer taken\n")) << "the window waited: " << host->err;
  ASSERT_TRUE(host->readOutUntil("  during the stall\n")) << host->out;
  order(*host, "log after");
  ASSERT_TRUE(host->readOutUntil("  after\n")) << host->out;
  // The record sent during the stall is shown exactly once.
  EXPECT_EQ(Child::count(host->out, "  during the stall\n"), 1u) << host->out;

  // The tool dies while its window waits for an answer: the window ends about a second later.
  order(*host, "stall 600000");
  // The first stall already printed one "stalling", so the second marks this one as begun before
  // the kill.
  ASSERT_TRUE(host->readErrCount("stalling", 2)) << host->err;
  kill(host->pid(), SIGKILL);
  host->wait();
  EXPECT_TRUE(eventually([&] { return processHasEnded(window); }, 4000)) << "the window still waits for a dead tool";
}

TEST_F(TracepaneTest, AWindowInATerminalThatHandsItOnIsWatchedByItsOwnProcess) {
  // A display of our own for the terminal.
  test::Xvfb xvfb(dir_.file("xvfb.out"), "640x480x24");
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start:\n" << xvfb.output();
  const std::string display = xvfb.display();
  // A terminal that hands the window to a process of its own and ends at once, as server-style
  // terminals (gnome-terminal and the like) do.
  const std::string launcher = dir_.file("handing-terminal");
  // The script starts xterm in the background and exits at once, so the pid the host started ends
  // while the window lives on under xterm.
  ASSERT_TRUE(writeWholeFile(launcher, "#!/bin/sh\nxterm \"$@\" </dev/null >/dev/null 2>&1 &\nexit 0\n"));
  chmod(launcher.c_str(), 0755);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QOR_TERMINAL", launcher.c_str(), 1);
  auto host = startHost("print", "", {"--console", "own"});
  unsetenv("DISPLAY");
  unsetenv("QOR_TERMINAL");

  const long started = startWindow(*host);
  ASSERT_GT(started, 0);
  EXPECT_TRUE(eventually([&] { return processHasEnded(started); })) << "the launcher ends at once";
  long window = 0;
  // Polls until the tool reports a window pid other than the launcher's, which has already ended.
  ASSERT_TRUE(eventually([&] {
    window = windowStatus(*host);
    return window > 0 && window != started;
  })) << "the tool learns the window's own process; last seen "
      << window;
  host->also(window);
  // The /proc comm field ends with a newline.
  EXPECT_EQ(procField(window, "comm"), "Tracepane\n");
  // Several watch steps later the window still counts as open.
  usleep(3000000);
  EXPECT_EQ(windowStatus(*host), window);

  // Closing the terminal window ends the window; the tool notices.
  const long terminal = parentOf(window);
  ASSERT_GT(terminal, 1);
  EXPECT_EQ(procField(terminal, "comm"), "xterm\n");
  ASSERT_TRUE(terminateProcess(terminal));
  EXPECT_TRUE(eventually([&] { return windowStatus(*host) == 0; })) << "the tool still takes the window for open";
  EXPECT_TRUE(processHasEnded(window));
  host->send("quit\n");
  EXPECT_EQ(host->wait(), 0);
}
