#pragma once
// Window messages between processes.
//
// Every top-level window that other processes find or message owns a MessageWindow: an endpoint
// (a Unix domain socket in the user's runtime folder) registered with the window's class name,
// title and process id. Other processes find it by class and title or by process, send it messages
// synchronously (the answer is the window procedure's result) or post them.
//
// Messages are handled on the thread that owns the window, never on a socket thread: incoming
// messages wait in the window's queue until the owner dispatches them. A console or hidden program
// runs pump() in its loop; a Qt window watches notifyFd() (QSocketNotifier) and calls
// dispatchPending() on the GUI thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qor::win {

// Message numbers keep their Windows values.
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

// Low and high words of a WPARAM, as LOWORD/HIWORD.
inline constexpr uint16_t loWord(uintptr_t v) {
  return static_cast<uint16_t>(v & 0xFFFF);
}
inline constexpr uint16_t hiWord(uintptr_t v) {
  return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}

// A window as another process sees it.
struct WindowRef {
  std::string id;  // endpoint name inside the runtime folder
  std::string className;
  std::string title;
  long pid = 0;
  bool operator==(const WindowRef& o) const { return id == o.id; }
};

struct Message {
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string data;     // the COPYDATASTRUCT block of WM_COPYDATA (raw bytes), else empty
  bool posted = false;  // PostMessage: nobody waits for the result
  long senderPid = 0;   // the process that sent or posted it, as the kernel tells (0 when unknown)
};

// The per-user folder of the endpoints: QOR_WINDOWS_DIR when set, else $XDG_RUNTIME_DIR/qor-windows,
// else /tmp/qor-windows-<uid>; created private to the user. With a trailing separator.
std::string endpointFolder();

// The windows currently registered, in the order they were created within each process. Endpoints
// whose process has gone are removed on the way.
std::vector<WindowRef> listWindows();
// FindWindow: the first window whose class and title match; an empty argument matches any.
std::optional<WindowRef> findWindow(std::string_view className, std::string_view title);
// The top-level windows of one process.
std::vector<WindowRef> windowsOfProcess(long pid);

// Time a send waits for its answer unless told otherwise.
inline constexpr uint64_t kDefaultSendTimeoutMs = 5000;
// A send that waits as long as the window's process lives, however long the window takes to answer.
inline constexpr uint64_t kWaitWhileAlive = UINT64_MAX;

// SendMessage: the receiver's result, or nothing when the window is missing or gone or did not answer
// within the timeout (a dead endpoint is cleaned up); with kWaitWhileAlive, nothing only once the
// window's process has ended. While waiting, the calling thread keeps handling
// messages sent to the windows it owns, so two windows sending to each other do not lock up.
std::optional<intptr_t> sendMessage(const WindowRef& window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                    std::string_view data = {}, uint64_t timeoutMs = kDefaultSendTimeoutMs);
// For a window procedure: the process whose message is being handled on this thread (0 outside one).
long currentSender();
// For a window procedure: `done` runs on this thread once the result of the message being handled has
// reached its sender (true) or could not (false: the sender gave up or has gone, or the message was
// posted). False, and `done` is dropped, when called outside a window procedure: the caller of the
// procedure has the result at once.
bool whenAnswered(std::function<void(bool delivered)> done);

// PostMessage: true when the message was handed to the window's queue.
bool postMessage(const WindowRef& window, uint32_t msg, uintptr_t wParam, intptr_t lParam, std::string_view data = {});

// WM_COPYDATA: the COPYDATASTRUCT's dwData travels in lParam and its block as the data.
inline std::optional<intptr_t> sendCopyData(const WindowRef& window, intptr_t dwData, std::string_view block,
                                            uint64_t timeoutMs = kDefaultSendTimeoutMs) {
  return sendMessage(window, WM_COPYDATA, 0, dwData, block, timeoutMs);
}

// The records other processes hand a window, read by the functions below (exposed for testing).
namespace wire {
inline constexpr size_t kHeaderSize = 32;
// A message frame's head: the message, its parameters and the size of the data block that follows.
// Nothing when the bytes are not a frame head of ours or announce an oversized block.
std::optional<Message> decodeHeader(std::string_view head, uint32_t& dataLength);
std::string encodeHeader(const Message& message, uint32_t dataLength);
// A window's description file: class and title; nothing when it is not one.
std::optional<std::pair<std::string, std::string>> decodeInfo(std::string_view bytes);
std::string encodeInfo(const std::string& className, const std::string& title);
}  // namespace wire

class MessageWindow {
 public:
  using Handler = std::function<intptr_t(const Message&)>;

  // Registers a window; the calling thread becomes its owner. nullptr when the endpoint cannot be made.
  static std::unique_ptr<MessageWindow> create(std::string className, std::string title, Handler handler);
  // Unregisters; sends still waiting are answered 0.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  const WindowRef& ref() const { return ref_; }
  void setTitle(std::string title);
  // Hands the window to the calling thread (a window made on one thread and pumped by another).
  void adoptCurrentThread();

  // Readable while messages wait; for an event loop to watch.
  int notifyFd() const { return wakeFd_; }
  // Handles every waiting message on the calling thread; the number handled.
  size_t dispatchPending();
  // Waits up to timeoutMs (through the suite's clock) for messages and handles them; returns false
  // once quit() was called.
  bool pump(uint64_t timeoutMs);
  // Ends pump(): PostQuitMessage for a plain loop. Safe from any thread.
  void quit(int code = 0);
  bool quitRequested() const { return quit_.load(); }
  int exitCode() const { return exitCode_.load(); }

 private:
  struct Pending {
    Message message;
    int connection = -1;  // answered on this socket when sent; -1 when posted
  };
  MessageWindow() = default;
  void serveConnections();
  void enqueue(Pending p);
  bool takeOne(Pending& out);
  void writeInfo();

  WindowRef ref_;
  Handler handler_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: readable while the queue is not empty
  int stopFd_ = -1;  // eventfd: tells the listener to end
  std::thread listener_;
  std::mutex queueMutex_;  // guards queue_
  std::deque<Pending> queue_;
  std::atomic<bool> quit_{false};
  std::atomic<int> exitCode_{0};
  std::atomic<std::thread::id> owner_;
  friend std::optional<intptr_t> sendMessage(const WindowRef&, uint32_t, uintptr_t, intptr_t, std::string_view,
                                             uint64_t);
  friend class LocalWindows;
};

}  // namespace qor::win
