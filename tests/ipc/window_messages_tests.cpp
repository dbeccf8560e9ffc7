/*
 * Exercises the cross-process message windows: finding a window by class and title, sending and
 * posting messages, WM_COPYDATA blocks, and the timeouts and cleanup around them. Each test points
 * QOR_WINDOWS_DIR at a fresh temporary folder, where every window keeps its endpoint files named
 * after its id (".sock" and ".win", as the dead-peer test shows). Peer windows run either in
 * forked children, which report readiness through a pipe, or on threads of this process that pump
 * their queue or deliberately never do. A ManualClock can be installed with setClock to show that
 * timeouts do not depend on that clock moving.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace qor;
using namespace qor::win;

namespace {

// The child window remembers the lParam of each posted WM_USER + 1 and returns it when asked with
// this message.
constexpr uint32_t kQueryLastPost = WM_USER + 2;

class WindowMessages : public ::testing::Test {
 protected:
  // setenv overwrites any earlier value, so each test's windows live in that test's own temporary
  // folder; TearDown unsets the variable so later tests do not reach a removed folder.
  void SetUp() override { setenv("QOR_WINDOWS_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QOR_WINDOWS_DIR"); }

  // A window in a child process: answers 1025 with 23130, echoes WM_COPYDATA blocks back as their
  // length plus their first byte, remembers posted WM_USER+1 and ends on WM_CLOSE.
  pid_t startWindowProcess(const std::string& cls, const std::string& title, bool crashAfterCreate = false) {
    // The pipe carries a single byte: 'y' if the window was created, 'n' if not.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      intptr_t lastPost = 0;
      std::unique_ptr<MessageWindow> w;
      // w is captured by reference, so the WM_CLOSE branch calls quit on the window this very call
      // returns.
      w = MessageWindow::create(cls, title, [&](const Message& m) -> intptr_t {
        if (m.msg == WM_COMMAND && loWord(m.wParam) == 1025) return 23130;
        // The result is the block's size times 1000 plus its first byte, so the 300000-byte block
        // of 'A' (65) answers 300000065, and an empty block answers 0.
        if (m.msg == WM_COPYDATA) return static_cast<intptr_t>(m.data.size()) * 1000 + (m.data.empty() ? 0 : m.data[0]);
        // m.posted limits the remembered value to posts; a sent WM_USER + 1 leaves it unchanged.
        if (m.msg == WM_USER + 1 && m.posted) lastPost = m.lParam;
        if (m.msg == kQueryLastPost) return lastPost;
        if (m.msg == WM_CLOSE) w->quit(0);
        return 0;
      });
      char c = w ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      // The child dies only after reporting ready, so its endpoint files exist but nothing ever
      // removes them.
      if (crashAfterCreate) raise(SIGKILL);
      // pump returns false once quit has been called, which ends the loop; each call waits at most
      // 1000 ms.
      while (w && w->pump(1000)) {
      }
      w.reset();
      // _exit keeps the child from running the test program's exit handling in its copy.
      _exit(0);
    }
    // With this copy of the write end closed, a child that dies before writing makes read return
    // 0, so the test fails instead of hanging.
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 'y');
    return pid;
  }

  test::TempDir dir_;
};

}  // namespace

TEST_F(WindowMessages, FindSendPostAndCopyDataAcrossProcesses) {
  pid_t child = startWindowProcess("QorTestWnd", "墨舟工具");
  auto w = findWindow("QorTestWnd", "墨舟工具");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->pid, child);
  // An empty class or an empty title matches any window, as long as the other part matches.
  EXPECT_TRUE(findWindow("", "墨舟工具").has_value());
  EXPECT_TRUE(findWindow("QorTestWnd", "").has_value());
  EXPECT_FALSE(findWindow("QorTestWnd", "other").has_value());
  EXPECT_FALSE(findWindow("Other", "墨舟工具").has_value());
  ASSERT_EQ(windowsOfProcess(child).size(), 1u);
  // This process owns no window, so the list for it is empty.
  EXPECT_TRUE(windowsOfProcess(currentProcessId()).empty());

  EXPECT_EQ(sendMessage(*w, WM_COMMAND, 1025, 0), 23130);
  // Any command other than 1025 falls through to 0 in the child's procedure.
  EXPECT_EQ(sendMessage(*w, WM_COMMAND, 1026, 0), 0);
  std::string block(300000, 'A');  // larger than any socket buffer
  EXPECT_EQ(sendCopyData(*w, 7, block), 300000 * 1000 + 'A');
  EXPECT_EQ(sendCopyData(*w, 7, ""), 0);

  EXPECT_TRUE(postMessage(*w, WM_USER + 1, 0, 4242));
  // The post and the later send go to the same window, which handles them in order, so the query
  // sees 4242.
  EXPECT_EQ(sendMessage(*w, kQueryLastPost, 0, 0), 4242) << "a post is handled before a later send";

  // The child's procedure calls quit and answers 0; has_value shows that the answer arrived before
  // the window went away.
  EXPECT_TRUE(sendMessage(*w, WM_CLOSE, 0, 0).has_value());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(findWindow("QorTestWnd", "").has_value()) << "a closed window unregisters";
  // The WindowRef found earlier now names a closed window, so the send gets no answer.
  EXPECT_FALSE(sendMessage(*w, WM_COMMAND, 1025, 0).has_value());
}

TEST_F(WindowMessages, DeadPeerFailsCleanlyAndItsEndpointIsRemoved) {
  pid_t child = startWindowProcess("QorDeadWnd", "dead", true);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A window's id is its process id followed by "-1" for the child's only window, which is how the
  // test finds the endpoint files the crash left behind.
  const std::string id = std::to_string(child) + "-1";
  ASSERT_TRUE(fileExists(dir_.file(id + ".sock"))) << "the crash left the endpoint";
  WindowRef ref{id, "QorDeadWnd", "dead", child};
  // A failed send or post to the dead peer also removes its endpoint files, as the checks at 276
  // and 277 show.
  EXPECT_FALSE(sendMessage(ref, WM_COMMAND, 1025, 0).has_value());
  EXPECT_FALSE(postMessage(ref, WM_CLOSE, 0, 0));
  EXPECT_FALSE(findWindow("QorDeadWnd", "").has_value());
  EXPECT_FALSE(fileExists(dir_.file(id + ".sock")));
  EXPECT_FALSE(fileExists(dir_.file(id + ".win")));
  // This process id cannot belong to a live process, so the send finds no endpoint at all.
  EXPECT_FALSE(sendMessage(WindowRef{"999999999-1", "", "", 999999999}, WM_CLOSE, 0, 0).has_value())
      << "a window that never existed";
}

TEST_F(WindowMessages, AWindowThatNeverAnswersTimesOut) {
  // Owned by a thread that never pumps.
  std::unique_ptr<MessageWindow> w;
  // Creating the window on another thread makes that thread its owner; once the thread ends,
  // nothing ever pumps the window's queue.
  std::thread owner([&] { w = MessageWindow::create("QorHung", "hung", [](const Message&) { return 1; }); });
  owner.join();
  ASSERT_NE(w, nullptr);
  // The window procedure would answer 1, but nothing calls it, so the 200 ms timeout runs out; {}
  // passes no data block.
  EXPECT_FALSE(sendMessage(w->ref(), WM_COMMAND, 1025, 0, {}, 200).has_value());
  {
    // A clock that stands still does not make the wait endless.
    ManualClock still;
    setClock(&still);
    EXPECT_FALSE(sendMessage(w->ref(), WM_COMMAND, 1025, 0, {}, 200).has_value());
    // The real clock is restored right away so that nothing after this block waits on the frozen
    // clock.
    setClock(nullptr);
  }
  pollfd p{w->notifyFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the message still waits, and an event loop watching the descriptor sees it";
  // Both timed-out sends are still queued, so dispatchPending handles exactly two messages.
  EXPECT_EQ(w->dispatchPending(), 2u) << "answering senders that gave up does no harm";
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_TRUE(postMessage(w->ref(), WM_USER, 0, 0));
  w.reset();  // a message still queued goes with the window
}

TEST_F(WindowMessages, OwnerThreadHandlesAndWaitingSendersKeepServingTheirWindows) {
  auto mainThread = std::this_thread::get_id();
  std::thread::id handledOn;
  // This window is created on the main thread, which makes the main thread its owner.
  auto a = MessageWindow::create("QorA", "a", [&](const Message& m) -> intptr_t {
    handledOn = std::this_thread::get_id();
    return m.msg == WM_USER ? 7 : 0;
  });
  ASSERT_NE(a, nullptr);
  // Because this thread owns A, the procedure runs during the call itself instead of through the
  // queue.
  EXPECT_EQ(sendMessage(a->ref(), WM_USER, 0, 0), 7) << "a send from the owner thread calls it directly";

  std::atomic<bool> stop{false};
  std::unique_ptr<MessageWindow> b;
  std::atomic<bool> bReady{false};
  std::thread other([&] {
    b = MessageWindow::create("QorB", "b", [&](const Message& m) -> intptr_t {
      // B asks A while A's owner is itself waiting for B.
      auto r = sendMessage(a->ref(), WM_USER, 0, 0);
      return r ? *r + 1 : -1;
    });
    bReady = true;
    while (!stop) b->pump(50);
  });
  // Sending to B before it exists would find no window, so the test waits for the flag set at 323.
  test::waitUntil([&] { return bReady.load(); });
  // Cleared so the check at 329 sees only the thread that ran A's procedure during the nested
  // call.
  handledOn = {};
  // The main thread sends to B and, while it waits, serves A's message from B's procedure, which
  // answers 7; B then returns 7 + 1 = 8.
  EXPECT_EQ(sendMessage(b->ref(), WM_USER, 0, 0), 8);
  EXPECT_EQ(handledOn, mainThread) << "A's message ran on A's owner thread";
  stop = true;
  other.join();
  b.reset();
}

TEST_F(WindowMessages, AProcedureLearnsItsSenderAndWhetherItsAnswerArrived) {
  // Outside any window procedure there is no sender, and whenAnswered refuses without ever calling
  // its callback.
  EXPECT_EQ(currentSender(), 0);
  EXPECT_FALSE(whenAnswered([](bool) { ADD_FAILURE() << "kept outside a window procedure"; }));

  // The other process is forked before any thread runs; it sends once told the window.
  int order[2];
  ASSERT_EQ(pipe(order), 0);
  const long self = currentProcessId();
  // Forking after threads start would copy only the calling thread into the child, so the child is
  // forked before the owner thread exists.
  pid_t child = fork();
  if (child == 0) {
    close(order[1]);
    char id[64] = {};
    // The child blocks here until the parent writes the window id at 375.
    ssize_t n = read(order[0], id, sizeof id - 1);
    if (n <= 0) _exit(2);
    // The child exits 0 only if its send is answered with 5; its WindowRef carries just the id and
    // the parent's process id.
    _exit(sendMessage(WindowRef{std::string(id, static_cast<size_t>(n)), "", "", self}, WM_USER, 1, 0) == 5 ? 0 : 1);
  }
  close(order[0]);

  std::mutex seenMutex;  // guards the two lists
  std::vector<long> senders;
  std::vector<std::pair<uintptr_t, bool>> answers;  // per message: its wParam and whether its result arrived
  std::unique_ptr<MessageWindow> w;
  std::atomic<bool> ready{false}, stop{false};
  std::thread owner([&] {
    w = MessageWindow::create("QorReceipt", "r", [&](const Message& m) -> intptr_t {
      // lParam sets a delay in milliseconds, so message 3 keeps the window busy for 400 ms.
      if (m.lParam > 0) qor::clock().sleepMs(static_cast<uint64_t>(m.lParam));  // a busy window
      std::lock_guard lock(seenMutex);
      senders.push_back(currentSender());
      // wParam tells the messages apart, so each entry in answers records which message the report
      // belongs to.
      whenAnswered([&, id = m.wParam](bool arrived) {
        std::lock_guard again(seenMutex);
        answers.emplace_back(id, arrived);
      });
      return 5;
    });
    ready = true;
    while (!stop) w->pump(20);
  });
  test::waitUntil([&] { return ready.load(); });
  ASSERT_NE(w, nullptr);

  (void)!write(order[1], w->ref().id.data(), w->ref().id.size());
  // Closing the write end gives the child end of input if the id arrives in pieces.
  close(order[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(postMessage(w->ref(), WM_USER, 2, 0));
  // The sender waits only 50 ms while the procedure sleeps 400 ms, so it gives up before the
  // answer.
  EXPECT_FALSE(sendMessage(w->ref(), WM_USER, 3, 400, {}, 50).has_value()) << "gave up before the answer";
  // kWaitWhileAlive makes the send wait as long as the window lives, however long that is.
  EXPECT_EQ(sendMessage(w->ref(), WM_USER, 4, 0, {}, kWaitWhileAlive), 5);
  stop = true;
  owner.join();
  w.reset();

  std::lock_guard lock(seenMutex);
  ASSERT_EQ(senders.size(), 4u);
  // The child's send is handled first, and currentSender reports the child's process id for it.
  EXPECT_EQ(senders[0], child);
  EXPECT_EQ(senders[1], currentProcessId());
  // Message 1 came from the child and message 4 from a sender still waiting, so both report true;
  // the post (2) and the abandoned send (3) report false.
  const std::vector<std::pair<uintptr_t, bool>> expected{{1, true}, {2, false}, {3, false}, {4, true}};
  EXPECT_EQ(answers, expected) << "a posted message and a send given up on have no receiver for their result";
}

TEST_F(WindowMessages, MalformedTrafficIsDroppedAndTheWindowGoesOn) {
  // The procedure answers 1 for WM_USER and 0 for anything else.
  auto w = MessageWindow::create("QorJunk", "j", [](const Message& m) -> intptr_t { return m.msg == WM_USER; });
  ASSERT_NE(w, nullptr);
  std::thread pumper([&] {
    while (w->pump(50)) {
    }
  });
  // Each payload is written straight onto the window's socket, outside the message format a real
  // sender uses.
  for (std::string junk : {std::string("hello"), std::string(32, '\xff'), std::string(64, '\0')}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_.file(w->ref().id + ".sock");
    // Copying at most size - 1 bytes keeps the final zero that addr{} put in place.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    close(fd);
  }
  // A well-formed send made after the junk is still answered, within a generous 10 s.
  EXPECT_EQ(sendMessage(w->ref(), WM_USER, 0, 0, {}, 10000), 1);
  // quit makes pump return false, which ends the pumper thread.
  w->quit();
  pumper.join();
}
