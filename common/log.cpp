#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"

namespace qor {

namespace lc = logchannel;

namespace {

constexpr std::string_view kSystem = "SYSTEM";
constexpr time_t kDaySeconds = 86400;
constexpr int kDeleteAttempts = 12;
constexpr uint64_t kDeletePauseMs = 100;
constexpr uint64_t kWatchStepMs = 1000;
constexpr uint64_t kWindowLifeMs = 3600 * 1000;

bool writeAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// The text in the ANSI code page. The code pages the tools run on keep ASCII as it is, so only the
// stretches beyond ASCII go through the converter: most of a log line is ASCII.
std::string toAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    out.append(text.substr(i, j - i));
    if (j == text.size()) break;
    size_t k = j;
    while (k < text.size() && static_cast<unsigned char>(text[k]) >= 0x80) ++k;
    out += utf8ToAnsi(text.substr(j, k - j));
    i = k;
  }
  return out;
}

long countLines(std::string_view text) {
  return static_cast<long>(std::count(text.begin(), text.end(), '\r')) + 1;
}

}  // namespace

LogConfig LogConfig::forPrintTool(std::string profilePath, std::string installFolder) {
  LogConfig c;
  c.deleteDays = ini::getInt(kSystem, "LOG_DELDAYS", 7, profilePath);
  c.profilePath = std::move(profilePath);
  c.installFolder = std::move(installFolder);
  c.split = LogSplit::Day;
  c.historyLines = 200;
  c.writeFailureText = std::string(logtext::kPrintToolWriteFailure);
  return c;
}

LogConfig LogConfig::forSigningTool(std::string profilePath, std::string installFolder) {
  LogConfig c;
  c.deleteDays = ini::getInt(kSystem, "LOG_DELDAYS", 7, profilePath);
  std::string split = ini::getString(kSystem, "SPLIT_LOG_FILE_BY", "DAY", 64, profilePath);
  c.split = split == "MONTH" ? LogSplit::Month : split == "HOUR" ? LogSplit::Hour : LogSplit::Day;
  c.historyLines = ini::getInt(kSystem, "MONITER_BUFFER_SIZE", 150, profilePath);
  c.profilePath = std::move(profilePath);
  c.installFolder = std::move(installFolder);
  c.writeFailureText = std::string(logtext::kSignToolWriteFailure);
  c.hourlyWindowReplacement = true;
  c.recordWindowShowState = true;
  return c;
}

Logger::Logger(LogConfig config) : config_(std::move(config)) {}

Logger::~Logger() {
  shutdown();
  close();
}

// ---- files ----

bool Logger::open(std::string_view dataFolder, bool setFolder) {
  std::lock_guard lock(logMutex_);
  return openLocked(dataFolder, setFolder);
}

bool Logger::openLocked(std::string_view dataFolder, bool setFolder) {
  if (setFolder) {
    dataFolder_ = std::string(dataFolder);
    folderBase_ = std::string(dataFolder) + "/log/";
  }
  if (folderBase_.empty()) return false;
  const LocalTime now = clock().localTime();
  std::string name = config_.split == LogSplit::Month  ? lc::monthFileName(now)
                     : config_.split == LogSplit::Hour ? lc::hourFileName(now)
                                                       : lc::dayFileName(now);
  std::string folder = folderBase_;
  if (config_.deleteDays == 0) folder += lc::monthFolderName(now) + "/";
  folder = lc::collapseSeparators(folder);
  const std::string path = lc::collapseSeparators(folder + name);

  closeFileLocked(true);
  bool opened = false;
  // Logs carry login tokens: the folders and files are their owner's alone.
  if (createPrivateFolderLevels(folder)) {
    if (!config_.profilePath.empty()) ini::writeString(kSystem, "LAST_LOGFILE", path, config_.profilePath);
    long total = fileExists(path) ? ini::getInt("LOGINFO", "TOTAL", 0, path) : 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      filePath_ = path;
      total_ = total;
      fileStamp_ = Stamp{now.dayOfYear, now.month, now.day, now.hour};
      opened = true;
    }
  }
  cleanUp(now);
  if (opened && !everOpened_) {
    everOpened_ = true;
    writeEarlyLocked();
  }
  return opened;
}

void Logger::close() {
  std::lock_guard lock(logMutex_);
  closeFileLocked(true);
}

void Logger::closeFileLocked(bool writeTotal) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The total goes in through the profile engine, which rewrites the file: our handle is closed first.
  if (writeTotal) ini::writeString("LOGINFO", "TOTAL", std::to_string(total_), filePath_);
}

bool Logger::isOpen() const {
  std::lock_guard lock(logMutex_);
  return fd_ >= 0;
}

std::string Logger::currentFile() const {
  std::lock_guard lock(logMutex_);
  return filePath_;
}

long Logger::lineTotal() const {
  std::lock_guard lock(logMutex_);
  return total_;
}

bool Logger::fileChanged(const LocalTime& now) const {
  if (now.dayOfYear != fileStamp_.dayOfYear || now.month != fileStamp_.month || now.day != fileStamp_.day) return true;
  return config_.split == LogSplit::Hour && now.hour != fileStamp_.hour;
}

// Returns false when the record could not be written.
bool Logger::writeRecordLocked(std::string_view text, const LocalTime& now, std::string_view stamp) {
  if (fd_ < 0) return true;
  writing_ = true;
  if (fileChanged(now)) {
    // The old file is closed with its total written, so a reopened month file goes on counting
    // where it was rather than from the total of its last close.
    closeFileLocked(true);
    openLocked({}, false);
    if (fd_ < 0) {
      writing_ = false;
      return true;
    }
  }
  const bool ok = appendRecordLocked(text, stamp);
  writing_ = false;
  return ok;
}

bool Logger::appendRecordLocked(std::string_view text, std::string_view stamp) {
  bool ok = writeAllFd(fd_, "\r\n");
  total_ += countLines(text);
  ok = writeAllFd(fd_, stamp) && ok;
  ok = writeAllFd(fd_, toAnsi(text)) && ok;
  return ok;
}

const LocalTime& Logger::nowLocked() {
  const std::time_t epoch = clock().epochSeconds();
  if (epoch != stampEpoch_) {
    stampEpoch_ = epoch;
    stampLocal_ = LocalTime::fromEpoch(epoch);
    stampText_ = lc::logStamp(stampLocal_);
  }
  return stampLocal_;
}

void Logger::keepEarlyLocked(std::string_view text) {
  early_.push_back({stampText_, std::string(text)});
  earlyBytes_ += text.size();
  while (earlyBytes_ > config_.earlyLimitBytes && early_.size() > 1) {
    earlyBytes_ -= early_.front().text.size();
    early_.pop_front();
  }
}

void Logger::writeEarlyLocked() {
  std::deque<EarlyRecord> early;
  early.swap(early_);
  earlyBytes_ = 0;
  // They go into the file just opened, whatever day their stamps name.
  for (const EarlyRecord& r : early) appendRecordLocked(r.text, r.stamp);
}

void Logger::log(std::string_view text, bool fileOnly) {
  std::lock_guard lock(logMutex_);
  const LocalTime& now = nowLocked();
  if (fd_ < 0 && !everOpened_) keepEarlyLocked(text);
  const bool written = writeRecordLocked(text, now, stampText_);
  if (!messageWindowRunning()) return;
  // The failure report goes to the window only, never into the file.
  if (!written) enqueueLine(stampText_, config_.writeFailureText);
  if (!fileOnly) enqueueLine(stampText_, text);
}

void Logger::cleanUp(const LocalTime& now) {
  const time_t nowEpoch = clock().epochSeconds();
  auto deleteForDate = [&](const std::string& folder, time_t epoch) {
    LocalTime day = LocalTime::fromEpoch(epoch);
    switch (config_.split) {
      case LogSplit::Day:
        deleteFileWithRetries(lc::collapseSeparators(folder + lc::dayFileName(day)));
        break;
      case LogSplit::Hour:
        for (int h = 0; h < 24; ++h) {
          day.hour = h;
          deleteFileWithRetries(lc::collapseSeparators(folder + lc::hourFileName(day)));
        }
        break;
      case LogSplit::Month:
        break;
    }
  };
  (void)now;
  const int n = config_.deleteDays;
  if (n > 0) {
    for (int k = n + 1; k <= n + 99; ++k) deleteForDate(folderBase_, nowEpoch - k * kDaySeconds);
  } else if (n == 0) {
    const time_t yesterday = nowEpoch - kDaySeconds;
    deleteForDate(folderBase_ + lc::monthFolderName(LocalTime::fromEpoch(yesterday)) + "/", yesterday);
  }
}

void Logger::deleteFileWithRetries(const std::string& path) {
  if (!fileExists(path)) return;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    clock().sleepMs(kDeletePauseMs);
  }
}

// ---- message-window queue and area ----

void Logger::enqueueLine(const std::string& stamp, std::string_view text) {
  std::u16string line;
  line.reserve(stamp.size() + text.size() + 2);
  for (char c : stamp) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));  // ASCII
  line += utf8ToUtf16(text);
  line += u"\r\n";
  std::lock_guard lock(queueMutex_);
  queuedUnits_ += line.size();
  queue_.push_back(std::move(line));
  while (queuedUnits_ * 2 > config_.windowQueueLimitBytes && queue_.size() > 1) {
    queuedUnits_ -= queue_.front().size();
    queue_.pop_front();
  }
}

void Logger::clearQueue() {
  std::lock_guard lock(queueMutex_);
  queue_.clear();
  queuedUnits_ = 0;
}

bool Logger::createWindowArea() {
  std::lock_guard lock(areaMutex_);
  if (!windowArea_) windowArea_ = createSharedMemory(config_.windowArea, config_.windowAreaFallback, lc::kAreaSize);
  return windowArea_ != nullptr;
}

std::string Logger::windowAreaName() const {
  std::lock_guard lock(areaMutex_);
  return windowArea_ ? windowArea_->name() : config_.windowArea;
}

size_t Logger::flushToWindow() {
  std::lock_guard flushLock(flushMutex_);
  flushing_ = true;
  // The batch as UTF-16 plus its two-byte terminator never exceeds the area.
  constexpr size_t kMaxUnits = lc::kAreaSize / 2 - 1;
  std::vector<std::u16string> taken;
  size_t units = 0;
  {
    // Only moved out under the lock: producers wait for no copying.
    std::lock_guard lock(queueMutex_);
    while (!queue_.empty()) {
      std::u16string& next = queue_.front();
      if (taken.empty() && next.size() > kMaxUnits) {
        // A single line larger than the whole area would block the queue for good: it goes out cut
        // to the area, still ending on a line break.
        next.resize(kMaxUnits - 2);
        next += u"\r\n";
      }
      if (units + next.size() > kMaxUnits) break;
      units += next.size();
      queuedUnits_ -= std::min(queuedUnits_, next.size());
      taken.push_back(std::move(next));
      queue_.pop_front();
    }
  }
  size_t placed = 0;
  {
    std::lock_guard lock(areaMutex_);
    if (windowArea_ && units > 0) {
      // The lines go straight into the area as UTF-16LE.
      uint8_t* area = windowArea_->data();
      for (const auto& line : taken) {
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(area + placed, line.data(), line.size() * 2);
        } else {
          for (size_t i = 0; i < line.size(); ++i) {
            area[placed + 2 * i] = static_cast<uint8_t>(line[i] & 0xFF);
            area[placed + 2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
          }
        }
        placed += line.size() * 2;
      }
      // The area stays zero after the batch: only what an earlier, longer batch left there needs
      // clearing, which spares a megabyte of writes on every small pull.
      const size_t end = std::max(placed + 2, std::min(areaHighWater_, windowArea_->size()));
      std::memset(area + placed, 0, end - placed);
      areaHighWater_ = placed + 2;
    }
  }
  flushing_ = false;
  return placed;
}

std::optional<intptr_t> Logger::answerWindowCommand(uint16_t command) {
  switch (command) {
    case lc::kCmdPresence:
      return lc::kPresenceAnswer;
    case lc::kCmdFlush:
      return static_cast<intptr_t>(flushToWindow());
    case lc::kCmdLineTotal:
      return static_cast<intptr_t>(lineTotal());
    case lc::kCmdHistorySize:
      return static_cast<intptr_t>(config_.historyLines);
    default:
      return std::nullopt;
  }
}

std::optional<intptr_t> Logger::answerWindowMessage(uint32_t msg, uintptr_t wParam) {
  constexpr uint32_t kCommand = 0x0111;  // WM_COMMAND
  if (msg == kCommand) return answerWindowCommand(static_cast<uint16_t>(wParam & 0xFFFF));
  if (msg == lc::kMsgLogIntake) {
    {
      std::lock_guard lock(areaMutex_);
      if (!intakeArea_) return std::nullopt;
    }
    takeIntake(static_cast<size_t>(wParam));
    return 0;
  }
  return std::nullopt;
}

// ---- the message window program ----

long Logger::launchWindow() {
  std::string folder = config_.installFolder;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string program = folder + std::string(lc::kWindowProgram) + std::string(kExeSuffix);
  if (!fileExists(program)) return -1;
  std::string dataFolder;
  {
    std::lock_guard lock(logMutex_);
    dataFolder = dataFolder_;
  }
  StartRequest request;
  request.program = program;
  // One argument each: a folder with blanks in it reaches the window whole.
  request.arguments = {"-/PID:" + std::to_string(currentProcessId()), "-/NAME:" + windowAreaName(),
                       "-/LOG:" + dataFolder};
  request.workingFolder = folder;
  request.show = ShowState::Maximized;
  request.ownConsole = config_.windowOwnConsole;
  return startProcess(request);
}

bool Logger::startMessageWindow() {
  std::lock_guard lock(windowMutex_);
  if (windowPid_.load() > 0) return true;
  if (shuttingDown_.load()) return false;
  if (watcher_.joinable()) watcher_.join();  // the watch of an earlier window has ended
  createWindowArea();
  long pid = launchWindow();
  if (pid <= 0) {
    if (config_.recordWindowShowState) writeShowState(logtext::kShowStateClosed);
    return false;
  }
  clearQueue();
  windowPid_ = pid;
  watcher_ = std::thread([this] { watchWindow(); });
  return true;
}

void Logger::watchWindow() {
  uint64_t openedAt = clock().tickMs();
  bool replacing = config_.hourlyWindowReplacement;
  std::vector<long> replaced;  // ended windows still to be reaped
  while (true) {
    clock().sleepMs(kWatchStepMs);
    replaced.erase(std::remove_if(replaced.begin(), replaced.end(), [](long p) { return processHasEnded(p); }),
                   replaced.end());
    const long pid = windowPid_.load();
    if (shuttingDown_.load()) {
      if (config_.recordWindowShowState) writeShowState(logtext::kShowStateShown);
      break;
    }
    if (processHasEnded(pid)) {
      if (config_.recordWindowShowState) writeShowState(logtext::kShowStateClosed);
      windowPid_ = 0;
      clearQueue();
      break;
    }
    if (!replacing || clock().tickMs() - openedAt < kWindowLifeMs) continue;
    long fresh = launchWindow();
    if (fresh <= 0) {
      // The old window stays and is still watched, so its end is noticed and a new one can be opened.
      log(logtext::kWindowReloadFailed);
      replacing = false;
      continue;
    }
    terminateProcess(pid);
    replaced.push_back(pid);
    windowPid_ = fresh;
    openedAt = clock().tickMs();
  }
  for (long p : replaced) processHasEnded(p);
}

void Logger::writeShowState(std::string_view state) {
  if (!config_.profilePath.empty()) ini::writeString(kSystem, "MONITOR_LAST_SHOW_STATE", state, config_.profilePath);
}

void Logger::shutdown() {
  shuttingDown_ = true;
  std::lock_guard lock(windowMutex_);
  if (watcher_.joinable()) watcher_.join();
}

// ---- log intake ----

bool Logger::createIntakeArea() {
  std::lock_guard lock(areaMutex_);
  if (!intakeArea_) intakeArea_ = createSharedMemory(config_.intakeArea, config_.intakeAreaFallback, lc::kAreaSize);
  return intakeArea_ != nullptr;
}

std::string Logger::intakeAreaName() const {
  std::lock_guard lock(areaMutex_);
  return intakeArea_ ? intakeArea_->name() : std::string();
}

void Logger::takeIntake(size_t bytes) {
  std::string record;
  {
    std::lock_guard lock(areaMutex_);
    if (!intakeArea_) return;
    record.assign(reinterpret_cast<const char*>(intakeArea_->data()), std::min(bytes, intakeArea_->size()));
  }
  if (auto line = lc::parseIntakeRecord(record)) log(*line);
}

}  // namespace qor
