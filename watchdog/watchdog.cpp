#include "watchdog/watchdog.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"

namespace qor::watchdog {
namespace {

constexpr uint64_t kIdleWaitMs = 1000;

uint64_t cyclePeriod() {
  const char* text = std::getenv(kCycleEnvironment);
  if (!text || !*text) return kCycleMs;
  char* end = nullptr;
  unsigned long long ms = std::strtoull(text, &end, 10);
  return (end && *end == '\0' && ms > 0) ? ms : kCycleMs;
}

// Started copies that have ended are collected, so a dead copy is never counted as running.
void collectEndedChildren() {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// A process that sees another /dev/shm (another container or sandbox) holds named objects of its own:
// it is no copy of the tool this watchdog keeps, and neither counted nor ended. A process that cannot
// be looked into is left alone as well.
bool sharesNamedObjects(long pid) {
  struct stat mine {
  }, theirs{};
  if (stat("/dev/shm", &mine) != 0) return true;
  if (stat(("/proc/" + std::to_string(pid) + "/root/dev/shm").c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Names signToolNames() {
  return {"WATCHQORSIGNTSR",
          "watchQorSignTSR",
          "QorSignZAVAdavaDogInstance",
          "memoryfile_watchQorSignTSR",
          "QorSignIIClassNameInstance",
          "QorSignTSR"};
}

Names printToolNames() {
  return {"WATCHQORPRINT",
          "watchQorPrint",
          "QorPrintZAVAdavaDogInstance",
          "memoryfile_watchQorPrint",
          "QorPrintServiceClassNameInstance",
          ""};
}

Login readHandOverBlock(std::string_view block) {
  block = block.substr(0, std::min(block.size(), kHandOverBlockSize));
  Login login;
  size_t at = 0;
  for (std::string* value : {&login.employeeNumber, &login.token, &login.verifyCode, &login.host}) {
    if (at >= block.size()) break;
    size_t end = block.find('\0', at);
    if (end == std::string_view::npos) end = block.size();
    *value = std::string(block.substr(at, end - at));
    at = end + 1;
  }
  return login;
}

std::string restartParameters(const Login& login) {
  static const CommandLineSwitches switches{{}, {"/watch_login"}};
  return joinCommandLineQuoted({"/watch_login", ansiToUtf8(login.employeeNumber), ansiToUtf8(login.token),
                                ansiToUtf8(login.verifyCode), ansiToUtf8(login.host)},
                               switches);
}

std::string expandEnvironmentReferences(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('%', at);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out.append(text.substr(at, open - at));
      out += value;
      at = close + 1;
    } else {
      // Not a reference: the closing % may open the next one.
      out.append(text.substr(at, close - at));
      at = close;
    }
  }
  out.append(text.substr(at));
  return out;
}

Watchdog::Watchdog(const Names& names, std::string commandLine)
    : names_(names), watchedName_(std::move(commandLine)), cycleMs_(cyclePeriod()) {
  if (watchedName_.empty()) watchedName_ = std::string(names_.defaultWatched) + std::string(kExeSuffix);
  // Without a name there is no file to watch: the first cycle finds nothing and the watchdog idles.
  if (!watchedName_.empty()) watchedPath_ = installFolder() + watchedName_;
}

Watchdog::~Watchdog() = default;

int Watchdog::run() {
  window_ =
      win::MessageWindow::create(names_.className, names_.title, [this](const win::Message& m) { return handle(m); });
  if (!window_) return 0;
  // Only marks that a watchdog runs: a second one is not refused.
  auto presence = NamedMutex::create(names_.presenceMutex);
  setTimer(kShowTimer, kShowMs);
  while (true) {
    collectEndedChildren();
    if (!window_->pump(std::min(msToNextTimer(), kIdleWaitMs))) break;
    fireDueTimers();
    if (window_->quitRequested()) break;
  }
  const int code = window_->exitCode();
  window_.reset();
  return code;
}

intptr_t Watchdog::handle(const win::Message& m) {
  switch (m.msg) {
    case win::WM_TIMER:
      if (m.wParam == kShowTimer) {
        killTimer(kShowTimer);
        setTimer(kWatchTimer, kFirstCycleMs);
      } else if (m.wParam == kWatchTimer) {
        killTimer(kWatchTimer);
        watchCycle();
      }
      return 0;
    case kHandOverMessage:
      takeOverLogin();
      return 0;
    case win::WM_COMMAND:
      if (win::loWord(m.wParam) == kExitCommand) window_->quit(0);
      return 0;
    case win::WM_CLOSE:
    case win::WM_DESTROY:
      window_->quit(0);
      return 0;
    default:
      return 0;
  }
}

void Watchdog::setTimer(int id, uint64_t ms) {
  timers_[id] = {clock().tickMs() + ms, ms};
}

void Watchdog::killTimer(int id) {
  timers_.erase(id);
}

uint64_t Watchdog::msToNextTimer() const {
  if (timers_.empty()) return kIdleWaitMs;
  const uint64_t now = clock().tickMs();
  uint64_t next = UINT64_MAX;
  for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
  return next > now ? next - now : 0;
}

void Watchdog::fireDueTimers() {
  const uint64_t now = clock().tickMs();
  std::vector<int> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    it->second.due = now + it->second.period;
    win::Message m;
    m.msg = win::WM_TIMER;
    m.wParam = static_cast<uintptr_t>(id);
    handle(m);
  }
}

void Watchdog::watchCycle() {
  // A watched file that is gone ends the watching for good: nothing is started from then on.
  if (!isRegularFile(watchedPath_)) return;
  if (!NamedMutex::exists(names_.watchedMutex)) {
    startWatched();
    setTimer(kWatchTimer, cycleMs_);
    return;
  }
  const size_t copies = runningCopies().size();
  if (copies >= 2) {
    // All copies end, not only the surplus: the next cycle finds no mutex and starts exactly one.
    for (size_t round = 0; round < copies; ++round) {
      for (long pid : runningCopies()) terminateProcess(pid, false);  // SIGKILL: exit code 9
      collectEndedChildren();
      if (runningCopies().empty()) break;
      clock().sleepMs(kKillPauseMs);
      collectEndedChildren();
    }
  }
  setTimer(kWatchTimer, cycleMs_);
}

std::vector<long> Watchdog::runningCopies() const {
  // Only the copies this process may end count, as a process opened with terminate access.
  std::vector<long> out;
  for (long pid : processesNamed(watchedName_))
    if (pid != currentProcessId() && kill(static_cast<pid_t>(pid), 0) == 0 && sharesNamedObjects(pid))
      out.push_back(pid);
  return out;
}

void Watchdog::startWatched() {
  StartRequest request;
  // The name alone resolves against the watchdog's working folder, never the search path.
  request.program = expandEnvironmentReferences(watchedName_);
  if (request.program.empty()) return;
  if (request.program.front() != kPathSeparator) {
    std::error_code ec;
    request.program = std::filesystem::current_path(ec).string() + kPathSeparator + request.program;
  }
  if (loginKnown_) request.arguments = splitCommandLine(restartParameters_);
  request.show = ShowState::Normal;
  request.ownConsole = false;
  // Not waited for and not checked: a failed start is tried again at the next cycle.
  startProcess(request);
}

void Watchdog::takeOverLogin() {
  // The tool keeps its area for as long as it lives, so a missing area means the sender has ended
  // before its message was handled. Four empty values would have every later start try a login that
  // fails and leave the tool logged out: such a hand-over changes nothing.
  auto area = SharedMemory::open(names_.handOverArea);
  if (!area) return;
  std::string block(kHandOverBlockSize, '\0');
  std::memcpy(block.data(), area->data(), std::min(block.size(), area->size()));
  restartParameters_ = restartParameters(readHandOverBlock(block));
  loginKnown_ = true;
}

}  // namespace qor::watchdog
