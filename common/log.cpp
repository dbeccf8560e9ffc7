#include "common/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/codepage.h"
#include "platform/int_text.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/unique_fd.h"
#include "platform/window_messages.h"

namespace qor {

namespace lc = logchannel;

namespace {

constexpr std::string_view kSystem = "SYSTEM";
constexpr time_t kDaySeconds = 86400;
constexpr int kDeleteAttempts = 12;
constexpr uint64_t kDeletePauseMs = 100;
constexpr uint64_t kWatchStepMs = 1000;
constexpr uint64_t kWindowLifeMs = 3600 * 1000;
// How long a window whose start process has ended may take to make itself known.
constexpr uint64_t kWindowReportGraceMs = 10 * 1000;
// Each retry means another writer replaced the file meanwhile; the bound only stops a name replaced
// without end by something that is not one of the tools.
constexpr int kRelockAttempts = 1000;
// The line total is stored padded to this many bytes, so that every later total (an int) is written
// over it in place.
constexpr size_t kTotalRoom = 10;

// Appends a stretch of non-ASCII text in the ANSI code page. The tools log the same few phrases over
// and over, so short stretches are remembered per thread: a converter call costs far more than the
// three writes of a record.
void appendAnsiStretch(std::string& out, std::string_view stretch) {
  constexpr size_t kSlots = 64, kLongest = 96;
  if (stretch.size() > kLongest) {
    out += utf8ToAnsi(stretch);
    return;
  }
  struct Slot {
    std::string utf8, ansi;
  };
  thread_local std::vector<Slot> slots(kSlots);
  Slot& slot = slots[std::hash<std::string_view>{}(stretch) % kSlots];
  if (slot.utf8 != stretch) {
    slot.ansi = utf8ToAnsi(stretch);
    slot.utf8.assign(stretch);
  }
  out += slot.ansi;
}

// Appends the text in the ANSI code page. The code pages the tools run on keep ASCII as it is, so only
// the stretches beyond ASCII go through the converter: most of a log line is ASCII.
void appendAnsi(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    out.append(text.substr(i, j - i));
    if (j == text.size()) break;
    size_t k = j;
    while (k < text.size() && static_cast<unsigned char>(text[k]) >= 0x80) ++k;
    appendAnsiStretch(out, text.substr(j, k - j));
    i = k;
  }
}

// Whether a file replaced by a rename shows it by a link count of 0 while still open. Network file
// systems keep an open file removed by the same client under a hidden name instead (NFS's silly
// rename; SMB and FUSE file systems may do alike), so there the name must be looked up.
bool linkCountShowsReplacement(int fd) {
  constexpr unsigned long kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kFuse = 0x65735546;
  struct statfs fs = {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type != kNfs && type != kSmb && type != kCifs && type != kSmb2 && type != kFuse;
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
    // Asked before the open: a file with room is never replaced, so if this finds room the file
    // opened next is that file (or one that replaced a file without room, which has room too).
    const bool unlocked = ini::canUpdateInPlace("LOGINFO", "TOTAL", kTotalRoom, path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      appendsUnlocked_ = unlocked;
      byLinkCount_ = linkCountShowsReplacement(fd);
      filePath_ = path;
      total_ = totalAtOpen_ = total;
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
  // The other tool of the same folder may write the same file: what it added to the total since our
  // open is kept by adding our own lines to the total the file holds now, read and written under the
  // profile engine's lock. The total is written over the old one in place (or appended with its
  // section), so the other tool's records appended meanwhile stay.
  if (!writeTotal) return;
  const long added = total_ - totalAtOpen_;
  const auto addOurs = [added](std::optional<std::string_view> stored) {
    // As the platform reads an int: an empty value counts as missing.
    const long held = stored && !stored->empty() ? leadingInt(*stored, 0) : 0;
    return std::to_string(held + added);
  };
  if (ini::updateInPlace("LOGINFO", "TOTAL", kTotalRoom, addOurs, filePath_) != ini::InPlace::NoRoom) return;
  // A file whose total has no room (written before totals were padded, or by hand) is rewritten once,
  // with room from then on. Its writers found no room at their open and lock each record
  // (appendRecordLocked), so the rewrite loses none of them.
  std::string total = addOurs(ini::getString("LOGINFO", "TOTAL", "", 1024, filePath_));
  total.resize(std::max(total.size(), kTotalRoom), ' ');
  ini::writeString("LOGINFO", "TOTAL", total, filePath_);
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

// The other tool of the same data folder appends to the same file. Each record is written whole in
// one call, so records never interleave. The line total is kept in place (closeFileLocked), so
// appends need no lock: nothing replaces the file under them. Only a file opened while its total had
// no room will be replaced, once, by a rewrite through the profile engine (a new file renamed over
// the old, under an flock of the file); its records are therefore written while holding that same
// lock, on the file the name points to: a record can neither fall between the engine's read and its
// rename nor go to a replaced file.
bool Logger::appendRecordLocked(std::string_view text, std::string_view stamp) {
  record_.assign("\r\n");
  record_ += stamp;
  appendAnsi(record_, text);
  total_ += countLines(text);
  if (appendsUnlocked_) return writeAll(fd_, record_);
  const bool locked = lockNamedFileLocked();
  const bool ok = fd_ >= 0 && writeAll(fd_, record_);
  if (locked) ::flock(fd_, LOCK_UN);
  return ok;
}

// Takes the flock of the log file for one record, first moving to the file its name now points to
// when another writer has replaced (or removed) the one open. False when no lock could be had: the
// record is then appended without it, as before there was another writer.
bool Logger::lockNamedFileLocked() {
  for (int attempt = 0; attempt < kRelockAttempts; ++attempt) {
    int r;
    do r = ::flock(fd_, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    // A file replaced by a rename (or removed) has no name left. Where that shows, it spares looking
    // the path up on every record; otherwise (or with further hard links) the file is compared with
    // the one its name leads to.
    struct stat held = {};
    struct stat named = {};
    if (::fstat(fd_, &held) != 0) break;
    if (byLinkCount_ && held.st_nlink == 1) return true;
    if (held.st_nlink > 0 && ::stat(filePath_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return true;
    const int fd = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      ::flock(fd_, LOCK_UN);
      return false;
    }
    ::close(fd_);  // and its lock
    fd_ = fd;
  }
  ::flock(fd_, LOCK_UN);
  return false;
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
  std::lock_guard lock(queueMutex_);
  queued_.append(stamp, text);
  queued_.trimTo(config_.windowQueueLimitBytes / 2);
}

void Logger::clearQueue() {
  std::lock_guard flushLock(flushMutex_);
  carry_.clear();
  inFlightLines_ = 0;
  std::lock_guard lock(queueMutex_);
  queued_.clear();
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
  // A batch whose receipt never came is placed again: shown twice is better than lost.
  inFlightLines_ = 0;
  {
    // Producers wait only for the swap.
    std::lock_guard lock(queueMutex_);
    queued_.swap(spare_);
  }
  carry_.takeFrom(spare_);
  carry_.trimTo(config_.windowQueueLimitBytes / 2);

  // The batch as UTF-16 plus its two-byte terminator never exceeds the area.
  constexpr size_t kMaxUnits = lc::kAreaSize / 2 - 1;
  size_t placed = 0;
  size_t lines = 0;
  {
    std::lock_guard lock(areaMutex_);
    if (windowArea_ && !carry_.empty()) {
      uint8_t* area = windowArea_->data();
      const size_t room = std::min(kMaxUnits, windowArea_->size() / 2 - 1);
      size_t units = 0;
      size_t touched = 0;  // units written, including a line that turned out not to fit
      carry_.visit([&](std::string_view record) {
        size_t used = 0;
        const size_t n = utf8ToUtf16le(record, area + 2 * units, room - units, used);
        touched = std::max(touched, units + n);
        if (used == record.size()) {
          units += n;
          ++lines;
          return true;
        }
        if (lines == 0) {
          // A single line larger than the whole area would block the queue for good: it goes out
          // cut to the area, still ending on a line break.
          const size_t kept = utf8ToUtf16le(record, area, room - 2, used);
          area[2 * kept] = '\r';
          area[2 * kept + 1] = 0;
          area[2 * kept + 2] = '\n';
          area[2 * kept + 3] = 0;
          units = kept + 2;
          lines = 1;
        }
        return false;
      });
      placed = units * 2;
      // The area stays zero after the batch: only what an earlier, longer batch left there (or a line
      // that did not fit) needs clearing, which spares a megabyte of writes on every small pull.
      const size_t end = std::min(std::max({placed + 2, touched * 2, areaHighWater_}), windowArea_->size());
      std::memset(area + placed, 0, end - placed);
      areaHighWater_ = placed + 2;
    } else if (!windowArea_) {
      // No area: the lines are drained without display.
      lines = carry_.lines();
    }
  }
  uint64_t batch = 0;
  if (lines > 0) {
    inFlightLines_ = lines;
    inFlightBatch_ = batch = ++batchCount_;
  }
  flushing_ = false;
  // Answering a window: the lines leave once the answer has reached it. Called directly, the caller
  // has the answer now.
  if (batch > 0 && !win::whenAnswered([this, batch](bool taken) { settleBatch(batch, taken); }))
    settleBatchLocked(batch, true);
  return placed;
}

void Logger::settleBatch(uint64_t batch, bool taken) {
  std::lock_guard flushLock(flushMutex_);
  settleBatchLocked(batch, taken);
}

void Logger::settleBatchLocked(uint64_t batch, bool taken) {
  if (batch != inFlightBatch_ || inFlightLines_ == 0) return;
  if (taken) carry_.dropFront(inFlightLines_);
  inFlightLines_ = 0;
}

void Logger::noteWindowSender(long pid) {
  if (pid <= 0 || pid == currentProcessId()) return;
  std::lock_guard lock(reportMutex_);
  if (!awaitingReport_ || pid == replacedPid_) return;
  reportedPid_ = pid;
  awaitingReport_ = false;
  if (windowPid_.load() > 0) windowPid_ = pid;
}

std::optional<intptr_t> Logger::answerWindowCommand(uint16_t command) {
  switch (command) {
    case lc::kCmdPresence:
      noteWindowSender(win::currentSender());
      return lc::kPresenceAnswer;
    case lc::kCmdFlush:
      noteWindowSender(win::currentSender());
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
  {
    // The window may make itself known before the start returns.
    std::lock_guard report(reportMutex_);
    awaitingReport_ = true;
    reportedPid_ = replacedPid_ = 0;
  }
  long pid = launchWindow();
  if (pid <= 0) {
    {
      std::lock_guard report(reportMutex_);
      awaitingReport_ = false;
      reportedPid_ = 0;
    }
    if (config_.recordWindowShowState) writeShowState(logtext::kShowStateClosed);
    return false;
  }
  clearQueue();
  {
    std::lock_guard report(reportMutex_);
    launchedPid_ = pid;
    launchedAtMs_ = clock().tickMs();
    windowPid_ = reportedPid_ > 0 ? reportedPid_ : pid;
  }
  watcher_ = std::thread([this] { watchWindow(); });
  return true;
}

void Logger::watchWindow() {
  bool replacing = config_.hourlyWindowReplacement;
  std::vector<long> replaced;  // ended windows still to be reaped
  while (true) {
    clock().sleepMs(kWatchStepMs);
    replaced.erase(std::remove_if(replaced.begin(), replaced.end(), [](long p) { return processHasEnded(p); }),
                   replaced.end());
    if (shuttingDown_.load()) {
      if (config_.recordWindowShowState) writeShowState(logtext::kShowStateShown);
      break;
    }
    long launched, reported;
    uint64_t openedAt;
    {
      std::lock_guard report(reportMutex_);
      launched = launchedPid_;
      reported = reportedPid_;
      openedAt = launchedAtMs_;
    }
    const uint64_t now = clock().tickMs();
    // Looked at every time, so an ended terminal of ours is reaped.
    const bool launcherEnded = launched > 0 && processHasEnded(launched);
    bool ended;
    if (reported > 0) {
      ended = processHasEnded(reported);
    } else {
      // A terminal that hands the window program to a process of its own ends at once: the window is
      // given time to make itself known before it counts as gone.
      ended = launcherEnded && now - openedAt >= kWindowReportGraceMs;
    }
    if (ended) {
      if (config_.recordWindowShowState) writeShowState(logtext::kShowStateClosed);
      {
        std::lock_guard report(reportMutex_);
        awaitingReport_ = false;
        launchedPid_ = reportedPid_ = replacedPid_ = 0;
        windowPid_ = 0;
      }
      clearQueue();
      break;
    }
    if (!replacing || now - openedAt < kWindowLifeMs) continue;
    {
      std::lock_guard report(reportMutex_);
      replacedPid_ = reported > 0 ? reported : launched;
      reportedPid_ = 0;
      awaitingReport_ = true;
    }
    long fresh = launchWindow();
    if (fresh <= 0) {
      // The old window stays and is still watched, so its end is noticed and a new one can be opened.
      {
        std::lock_guard report(reportMutex_);
        reportedPid_ = reported;
        replacedPid_ = 0;
        awaitingReport_ = false;
      }
      log(logtext::kWindowReloadFailed);
      replacing = false;
      continue;
    }
    // The window program and, when it is a different process still running, the terminal around it.
    std::vector<long> previous;
    if (reported > 0) previous.push_back(reported);
    if (launched > 0 && launched != reported && !launcherEnded) previous.push_back(launched);
    for (long old : previous) {
      terminateProcess(old);
      replaced.push_back(old);
    }
    {
      std::lock_guard report(reportMutex_);
      launchedPid_ = fresh;
      launchedAtMs_ = clock().tickMs();
      windowPid_ = reportedPid_ > 0 ? reportedPid_ : fresh;
    }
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
