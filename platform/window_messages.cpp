#include "platform/window_messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/unique_fd.h"

namespace qor::win {

namespace {

constexpr uint32_t kMagic = 0x314D5751;  // "QWM1"
constexpr uint32_t kPostedFlag = 1;
// A data block larger than this is refused: no sender of the suite comes near it.
constexpr uint32_t kMaxData = 64u * 1024 * 1024;
// A sender has this long (real time) to deliver a message once connected; guards the listener
// against a client that connects and stalls.
constexpr int kReceiveGuardMs = 2000;
// Poll slice while a deadline kept by the suite's clock runs.
constexpr uint64_t kSliceMs = 20;

struct Header {
  uint32_t magic;
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  uint32_t flags;
  uint32_t dataLen;
};
static_assert(sizeof(Header) == 32);

// Owns one descriptor.
bool processAlive(long pid) {
  if (pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::string stat;
  if (!readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// "<pid>-<seq>" of an endpoint name; false when it is not one of ours.
bool parseId(std::string_view id, long& pid, long& seq) {
  size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= id.size()) return false;
  pid = 0;
  seq = 0;
  for (char c : id.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  for (char c : id.substr(dash + 1)) {
    if (c < '0' || c > '9') return false;
    seq = seq * 10 + (c - '0');
  }
  return true;
}

void removeEndpoint(const std::string& folder, const std::string& id) {
  unlink((folder + id + ".win").c_str());
  unlink((folder + id + ".sock").c_str());
}

bool socketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// Waits for fd to become ready for `events` within a real time guard.
bool waitReady(int fd, short events, int guardMs) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, guardMs);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (events | POLLHUP)) != 0;
}

bool readExact(int fd, void* buf, size_t n, int guardMs) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (!waitReady(fd, POLLIN, guardMs)) return false;
    ssize_t r = read(fd, p, n);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A wait bounded by the suite's clock and, should that clock stand still (a test's manual clock),
// by the number of idle poll slices it may take, so no send waits without end. An unbounded wait
// (kWaitWhileAlive) lasts while the watched process lives, which is looked at every few idle slices.
class Deadline {
 public:
  explicit Deadline(uint64_t ms, long watchedPid = 0)
      : unbounded_(ms == kWaitWhileAlive),
        at_(unbounded_ ? 0 : clock().tickMs() + ms),
        slices_(ms / kSliceMs + 2),
        watched_(watchedPid) {}
  bool passed() const {
    if (unbounded_) return gone_;
    return slices_ == 0 || clock().tickMs() >= at_;
  }
  // The next poll's timeout.
  int sliceMs() const {
    if (unbounded_) return static_cast<int>(kSliceMs);
    uint64_t now = clock().tickMs();
    return static_cast<int>(now >= at_ ? 0 : std::min(kSliceMs, at_ - now));
  }
  // A poll slice passed without anything happening.
  void idle() {
    if (unbounded_) {
      if (++idles_ % kLivenessSlices == 0 && !processAlive(watched_)) gone_ = true;
      return;
    }
    if (slices_ > 0) --slices_;
  }

 private:
  static constexpr uint64_t kLivenessSlices = 25;  // about half a second
  bool unbounded_;
  uint64_t at_;
  uint64_t slices_;
  long watched_;
  uint64_t idles_ = 0;
  bool gone_ = false;
};

bool writeAll(int fd, const void* buf, size_t n, Deadline& deadline) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (deadline.passed()) return false;
    if (!waitReady(fd, POLLOUT, deadline.sliceMs())) deadline.idle();
  }
  return true;
}

// The sent or posted message a window procedure of this thread is handling.
struct Handling {
  long sender = 0;
  std::vector<std::function<void(bool)>> onAnswer;
};
thread_local Handling* tlsHandling = nullptr;

// Makes `h` the message being handled for the length of a window procedure call; nested calls (a
// procedure that sends, and handles its own windows' messages meanwhile) restore the outer one.
class HandlingScope {
 public:
  explicit HandlingScope(Handling& h) : saved_(tlsHandling) { tlsHandling = &h; }
  ~HandlingScope() { tlsHandling = saved_; }
  HandlingScope(const HandlingScope&) = delete;
  HandlingScope& operator=(const HandlingScope&) = delete;

 private:
  Handling* saved_;
};

void runAnswered(Handling& h, bool delivered) {
  for (auto& done : h.onAnswer) done(delivered);
}

long peerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return static_cast<long>(cred.pid);
}

long nextSequence() {
  static std::atomic<long> seq{0};
  return ++seq;
}

}  // namespace

namespace wire {

std::optional<Message> decodeHeader(std::string_view head, uint32_t& dataLength) {
  static_assert(sizeof(Header) == kHeaderSize);
  if (head.size() != kHeaderSize) return std::nullopt;
  Header h{};
  std::memcpy(&h, head.data(), sizeof h);
  if (h.magic != kMagic || h.dataLen > kMaxData) return std::nullopt;
  Message m;
  m.msg = h.msg;
  m.wParam = static_cast<uintptr_t>(h.wParam);
  m.lParam = static_cast<intptr_t>(h.lParam);
  m.posted = (h.flags & kPostedFlag) != 0;
  dataLength = h.dataLen;
  return m;
}

std::string encodeHeader(const Message& m, uint32_t dataLength) {
  Header h{
      kMagic,    m.msg, static_cast<uint64_t>(m.wParam), static_cast<int64_t>(m.lParam), m.posted ? kPostedFlag : 0u,
      dataLength};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::optional<std::pair<std::string, std::string>> decodeInfo(std::string_view info) {
  // "QWIN1\0<class>\0<title>\0"
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i < info.size() && fields.size() < 3; ++i)
    if (info[i] == '\0') {
      fields.push_back(info.substr(start, i - start));
      start = i + 1;
    }
  if (fields.size() < 3 || fields[0] != "QWIN1") return std::nullopt;
  return std::make_pair(std::string(fields[1]), std::string(fields[2]));
}

std::string encodeInfo(const std::string& className, const std::string& title) {
  std::string info = "QWIN1";
  info.push_back('\0');
  info += className;
  info.push_back('\0');
  info += title;
  info.push_back('\0');
  return info;
}

}  // namespace wire

// The windows of this process, so a send from a window's own thread calls it directly and a
// waiting sender keeps serving its own windows.
class LocalWindows {
 public:
  static void add(MessageWindow* w) {
    std::lock_guard lock(mutex());
    list().push_back(w);
  }
  static void remove(MessageWindow* w) {
    std::lock_guard lock(mutex());
    auto& l = list();
    l.erase(std::remove(l.begin(), l.end(), w), l.end());
  }
  static MessageWindow* ownedHere(const std::string& id) {
    std::lock_guard lock(mutex());
    for (auto* w : list())
      if (w->ref_.id == id && w->owner_.load() == std::this_thread::get_id()) return w;
    return nullptr;
  }
  static bool isLocal(const std::string& id) {
    std::lock_guard lock(mutex());
    for (auto* w : list())
      if (w->ref_.id == id) return true;
    return false;
  }
  static std::vector<MessageWindow*> allOwnedHere() {
    std::lock_guard lock(mutex());
    std::vector<MessageWindow*> out;
    for (auto* w : list())
      if (w->owner_.load() == std::this_thread::get_id()) out.push_back(w);
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;  // guards list()
    return m;
  }
  static std::vector<MessageWindow*>& list() {
    static std::vector<MessageWindow*> l;
    return l;
  }
};

std::string endpointFolder() {
  std::string folder;
  if (const char* d = std::getenv("QOR_WINDOWS_DIR"); d && *d) {
    folder = d;
  } else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r && folderExists(r)) {
    folder = std::string(r) + "/qor-windows";
  } else {
    folder = "/tmp/qor-windows-" + std::to_string(static_cast<unsigned long>(getuid()));
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folderExists(folder)) {
    createFolderLevels(folderOf(folder));
    mkdir(folder.c_str(), 0700);
  }
  // Only a folder of our own is trusted: in a shared /tmp another user could have made the name first.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    folder += "-" + std::to_string(static_cast<unsigned long>(getuid()));
    mkdir(folder.c_str(), 0700);
  }
  return folder + "/";
}

std::vector<WindowRef> listWindows() {
  const std::string folder = endpointFolder();
  struct Found {
    long pid, seq;
    WindowRef ref;
  };
  std::vector<Found> found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  const long self = static_cast<long>(getpid());
  for (const auto& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string id = name.substr(0, dot), ext = name.substr(dot);
    long pid = 0, seq = 0;
    if ((ext != ".win" && ext != ".sock") || !parseId(id, pid, seq)) continue;
    // Endpoints of ended processes, or left by an earlier process that had our id, go.
    if (!processAlive(pid) || (pid == self && !LocalWindows::isLocal(id))) {
      removeEndpoint(folder, id);
      continue;
    }
    if (ext != ".win") continue;
    std::string info;
    if (!readWholeFile(folder + name, info)) continue;
    auto described = wire::decodeInfo(info);
    if (!described) continue;
    found.push_back({pid, seq, WindowRef{id, described->first, described->second, pid}});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.pid != b.pid ? a.pid < b.pid : a.seq < b.seq; });
  std::vector<WindowRef> out;
  for (auto& f : found) out.push_back(std::move(f.ref));
  return out;
}

std::optional<WindowRef> findWindow(std::string_view className, std::string_view title) {
  for (auto& w : listWindows())
    if ((className.empty() || w.className == className) && (title.empty() || w.title == title)) return w;
  return std::nullopt;
}

std::vector<WindowRef> windowsOfProcess(long pid) {
  std::vector<WindowRef> out;
  for (auto& w : listWindows())
    if (w.pid == pid) out.push_back(std::move(w));
  return out;
}

namespace {

// Connects to a window's endpoint; -1 when it is missing or dead (a dead one is removed).
int connectEndpoint(const WindowRef& window, Deadline& deadline) {
  const std::string folder = endpointFolder();
  if (window.id.empty() || window.id.find('/') != std::string::npos) return -1;
  sockaddr_un addr;
  if (!socketAddress(folder + window.id + ".sock", addr)) return -1;
  while (true) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return -1;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd.release();
    if (errno == ECONNREFUSED) {
      // Nobody listens there any more: the window's process has gone or reused its id.
      removeEndpoint(folder, window.id);
      return -1;
    }
    if (errno != EAGAIN && errno != EINTR) return -1;
    // The window's backlog is full: try again until the deadline.
    if (deadline.passed()) return -1;
    pollfd none{-1, 0, 0};
    poll(&none, 0, deadline.sliceMs());
    deadline.idle();
  }
}

bool deliver(int fd, uint32_t msg, uintptr_t wParam, intptr_t lParam, std::string_view data, bool posted,
             Deadline& deadline) {
  if (data.size() > kMaxData) return false;
  Message m{msg, wParam, lParam, {}, posted};
  const std::string head = wire::encodeHeader(m, static_cast<uint32_t>(data.size()));
  return writeAll(fd, head.data(), head.size(), deadline) && writeAll(fd, data.data(), data.size(), deadline);
}

}  // namespace

long currentSender() {
  return tlsHandling ? tlsHandling->sender : 0;
}

bool whenAnswered(std::function<void(bool delivered)> done) {
  if (!tlsHandling) return false;
  if (done) tlsHandling->onAnswer.push_back(std::move(done));
  return true;
}

std::optional<intptr_t> sendMessage(const WindowRef& window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                    std::string_view data, uint64_t timeoutMs) {
  if (window.pid == static_cast<long>(getpid())) {
    if (MessageWindow* local = LocalWindows::ownedHere(window.id)) {
      Message m{msg, wParam, lParam, std::string(data), false, window.pid};
      Handling h{window.pid, {}};
      intptr_t result = 0;
      try {
        HandlingScope scope(h);
        result = local->handler_ ? local->handler_(m) : 0;
      } catch (...) {
        result = 0;
      }
      runAnswered(h, true);
      return result;
    }
  }
  Deadline deadline(timeoutMs, window.pid);
  UniqueFd fd(connectEndpoint(window, deadline));
  if (fd.get() < 0) return std::nullopt;
  if (!deliver(fd.get(), msg, wParam, lParam, data, false, deadline)) return std::nullopt;

  int64_t result = 0;
  size_t got = 0;
  while (got < sizeof result) {
    // Messages sent to this thread's own windows meanwhile are handled, as a waiting sender does.
    auto own = LocalWindows::allOwnedHere();
    std::vector<pollfd> fds{{fd.get(), POLLIN, 0}};
    for (auto* w : own) fds.push_back({w->notifyFd(), POLLIN, 0});
    if (deadline.passed()) return std::nullopt;
    int r = poll(fds.data(), fds.size(), deadline.sliceMs());
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r == 0) deadline.idle();
    if (r <= 0) continue;
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) own[i - 1]->dispatchPending();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd.get(), reinterpret_cast<char*>(&result) + got, sizeof result - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return std::nullopt;  // the window went away without answering
      got += static_cast<size_t>(n);
    }
  }
  return static_cast<intptr_t>(result);
}

bool postMessage(const WindowRef& window, uint32_t msg, uintptr_t wParam, intptr_t lParam, std::string_view data) {
  Deadline deadline(kDefaultSendTimeoutMs);
  UniqueFd fd(connectEndpoint(window, deadline));
  return fd.get() >= 0 && deliver(fd.get(), msg, wParam, lParam, data, true, deadline);
}

std::unique_ptr<MessageWindow> MessageWindow::create(std::string className, std::string title, Handler handler) {
  auto w = std::unique_ptr<MessageWindow>(new MessageWindow);
  const std::string folder = endpointFolder();
  const long pid = static_cast<long>(getpid());
  w->ref_ = WindowRef{std::to_string(pid) + "-" + std::to_string(nextSequence()), std::move(className),
                      std::move(title), pid};
  w->handler_ = std::move(handler);
  w->owner_.store(std::this_thread::get_id());

  sockaddr_un addr;
  const std::string sockPath = folder + w->ref_.id + ".sock";
  if (!socketAddress(sockPath, addr)) return nullptr;
  w->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  w->stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  w->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (w->wakeFd_ < 0 || w->stopFd_ < 0 || w->listenFd_ < 0) return nullptr;
  // Known as ours before its endpoint appears, so a finder in this process never takes it for a leftover.
  LocalWindows::add(w.get());
  unlink(sockPath.c_str());  // left by an earlier process that had our process id
  if (bind(w->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(w->listenFd_, 64) != 0)
    return nullptr;
  w->writeInfo();
  w->listener_ = std::thread([raw = w.get()] { raw->serveConnections(); });
  return w;
}

void MessageWindow::writeInfo() {
  const std::string folder = endpointFolder();
  const std::string info = wire::encodeInfo(ref_.className, ref_.title);
  // Finders read either the old or the new description, never half of one.
  const std::string tmp = folder + "." + ref_.id + ".tmp";
  if (writeWholeFile(tmp, info)) rename(tmp.c_str(), (folder + ref_.id + ".win").c_str());
}

void MessageWindow::setTitle(std::string title) {
  ref_.title = std::move(title);
  writeInfo();
}

void MessageWindow::adoptCurrentThread() {
  owner_.store(std::this_thread::get_id());
}

MessageWindow::~MessageWindow() {
  LocalWindows::remove(this);
  if (listener_.joinable()) {
    uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    listener_.join();
  }
  if (!ref_.id.empty()) removeEndpoint(endpointFolder(), ref_.id);
  Pending p;
  while (takeOne(p)) {
    if (p.connection >= 0) {
      int64_t zero = 0;
      send(p.connection, &zero, sizeof zero, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(p.connection);
    }
  }
  for (int fd : {listenFd_, wakeFd_, stopFd_})
    if (fd >= 0) close(fd);
}

void MessageWindow::serveConnections() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd conn(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.get() < 0) continue;
    char head[wire::kHeaderSize];
    uint32_t dataLen = 0;
    std::optional<Message> message;
    if (readExact(conn.get(), head, sizeof head, kReceiveGuardMs))
      message = wire::decodeHeader(std::string_view(head, sizeof head), dataLen);
    if (!message) continue;  // not a message of ours: dropped, the sender sees the connection close
    Pending p;
    p.message = std::move(*message);
    p.message.data.resize(dataLen);
    if (dataLen > 0 && !readExact(conn.get(), p.message.data.data(), dataLen, kReceiveGuardMs)) continue;
    p.message.senderPid = peerPid(conn.get());
    if (!p.message.posted) p.connection = conn.release();
    enqueue(std::move(p));
  }
}

void MessageWindow::enqueue(Pending p) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(std::move(p));
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

bool MessageWindow::takeOne(Pending& out) {
  std::lock_guard lock(queueMutex_);
  if (queue_.empty()) {
    uint64_t drain;
    (void)!read(wakeFd_, &drain, sizeof drain);
    return false;
  }
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

size_t MessageWindow::dispatchPending() {
  size_t handled = 0;
  Pending p;
  while (takeOne(p)) {
    intptr_t result = 0;
    Handling h{p.message.senderPid, {}};
    try {
      HandlingScope scope(h);
      if (handler_) result = handler_(p.message);
    } catch (...) {
      result = 0;  // a failing window procedure answers 0, as an unhandled message does
    }
    bool delivered = false;
    if (p.connection >= 0) {
      int64_t r = static_cast<int64_t>(result);
      // The sender waits for exactly these bytes; a sender that gave up has closed its end, and the
      // write fails.
      Deadline brief(kSliceMs);
      delivered = writeAll(p.connection, &r, sizeof r, brief);
      close(p.connection);
    }
    runAnswered(h, delivered);
    ++handled;
  }
  return handled;
}

bool MessageWindow::pump(uint64_t timeoutMs) {
  const uint64_t deadline = clock().tickMs() + timeoutMs;
  while (true) {
    if (quit_.load()) return false;
    if (dispatchPending() > 0) return !quit_.load();
    uint64_t now = clock().tickMs();
    if (now >= deadline) return true;
    pollfd p{wakeFd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<uint64_t>(kSliceMs, deadline - now)));
  }
}

void MessageWindow::quit(int code) {
  exitCode_.store(code);
  quit_.store(true);
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

}  // namespace qor::win
