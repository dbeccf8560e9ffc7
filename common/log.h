#pragma once
// The tools' logger: daily (or monthly, or hourly) log files in the data folder, and the live
// channel to the message window (Tracepane), which pulls queued lines through a shared area with
// window commands 1025-1028. The signing tool also takes log lines from other processes through
// its intake area (message 1226).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log_channel.h"
#include "common/log_queue.h"
#include "common/log_sink.h"
#include "platform/clock.h"
#include "platform/named_objects.h"

namespace qor {

// The logger's own texts.
namespace logtext {
inline constexpr std::string_view kPrintToolWriteFailure = "【 列印工具 】LOG 寫入失敗";
inline constexpr std::string_view kSignToolWriteFailure = "【 QorSignTSR 】LOG 寫入失敗";
inline constexpr std::string_view kWindowReloadFailed = "信息視窗重載失敗!";
inline constexpr std::string_view kShowStateShown = "SW_SHOW";
inline constexpr std::string_view kShowStateClosed = "SW_CLOSE";
}  // namespace logtext

enum class LogSplit { Day, Month, Hour };

// Everything that differs between the two tools.
struct LogConfig {
  std::string profilePath;               // SYSTEM/LAST_LOGFILE and SYSTEM/MONITOR_LAST_SHOW_STATE go here
  std::string installFolder;             // where the message window program lies
  int deleteDays = 7;                    // SYSTEM/LOG_DELDAYS; 0 = month folders, only yesterday deleted
  LogSplit split = LogSplit::Day;        // SYSTEM/SPLIT_LOG_FILE_BY (signing tool)
  int historyLines = 200;                // the answer to command 1028
  std::string writeFailureText;          // reported to the message window when a record cannot be written
  bool hourlyWindowReplacement = false;  // signing tool: a fresh message window every hour
  bool recordWindowShowState = false;    // signing tool: SYSTEM/MONITOR_LAST_SHOW_STATE
  bool windowOwnConsole = true;          // the message window gets a console of its own
  // Most a window's queue holds, counted as the UTF-16 bytes its lines may take at most: a window that
  // stops pulling (waiting at its closing prompt, say) loses the oldest lines instead of the tool's
  // memory growing without end.
  size_t windowQueueLimitBytes = 32u * 1024 * 1024;
  // Most the messages logged before the first open may hold (bytes of text): they are written,
  // with their own stamps, when the file opens; a logger that never opens keeps only the newest.
  size_t earlyLimitBytes = 1024 * 1024;
  // The shared areas' names: first choice and the name used when the first cannot be created.
  std::string windowArea{logchannel::kWindowArea};
  std::string windowAreaFallback{logchannel::kWindowAreaFallback};
  std::string intakeArea{logchannel::kIntakeArea};
  std::string intakeAreaFallback{logchannel::kIntakeAreaFallback};

  // The print tool's logger: day files, 200 history lines.
  static LogConfig forPrintTool(std::string profilePath, std::string installFolder);
  // The signing tool's: split mode and history size from the profile, hourly window replacement.
  static LogConfig forSigningTool(std::string profilePath, std::string installFolder);
};

class Logger final : public LogSink {
 public:
  explicit Logger(LogConfig config);
  // Stops the window watch and closes the file (its total written).
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // open logger: dataFolder is the folder base; with setFolder it becomes the logger's folder base.
  // True when the file is open; the clean-up of old files runs either way. The first open that
  // succeeds writes what was logged before it first, in order, each with the stamp of its time.
  bool open(std::string_view dataFolder, bool setFolder = true);
  // close logger: the line total goes into the file, the file is closed.
  void close();
  // The log operation: text (UTF-8) to the file, and queued for the message window unless fileOnly
  // or no window runs. Safe from every thread.
  void log(std::string_view text, bool fileOnly = false) override;

  bool isOpen() const;
  std::string currentFile() const;
  long lineTotal() const;

  // Creates the message-window area (first choice, else the fallback name). False when neither can be made.
  bool createWindowArea();
  std::string windowAreaName() const;
  // Command 1026: places queued lines in the area; the bytes placed (0 when none or no area). The lines
  // leave the queue once the window has the answer: answering a send whose window gave up waiting
  // (or a posted command) leaves them to be placed again by the next flush.
  size_t flushToWindow();
  // Answers the window commands 1025-1028; nothing for other identifiers. The process sending 1025 or
  // 1026 after a window was started is taken as that window (a terminal may hand the window program to
  // a process of its own and end at once).
  std::optional<intptr_t> answerWindowCommand(uint16_t command);
  // For a main window's message handler: WM_COMMAND 1025-1028 and, once the intake area exists,
  // message 1226 (wParam = the record's size). Nothing for every other message.
  std::optional<intptr_t> answerWindowMessage(uint32_t msg, uintptr_t wParam);

  // start message window: starts the window program unless one runs (creating the message-window
  // area first when that has not been done); true when one runs afterwards.
  bool startMessageWindow();
  bool messageWindowRunning() const { return windowPid_.load() > 0; }
  // The window program's own process once it has made itself known, else the process started for it.
  long messageWindowPid() const { return windowPid_.load(); }
  // The tool is shutting down: the window watch ends (recording SW_SHOW when a window is open).
  void shutdown();

  // Signing tool: creates the log intake area; message 1226 with `bytes` takes its line.
  bool createIntakeArea();
  std::string intakeAreaName() const;
  void takeIntake(size_t bytes);

  const LogConfig& config() const { return config_; }

 private:
  struct Stamp {
    int dayOfYear = -1, month = -1, day = -1, hour = -1;
  };
  // The local time and its stamp, worked out once per second of the clock.
  const LocalTime& nowLocked();
  bool openLocked(std::string_view dataFolder, bool setFolder);
  void closeFileLocked(bool writeTotal);
  bool writeRecordLocked(std::string_view text, const LocalTime& now, std::string_view stamp);
  bool appendRecordLocked(std::string_view text, std::string_view stamp);
  bool lockNamedFileLocked();
  void keepEarlyLocked(std::string_view text);
  void writeEarlyLocked();
  bool fileChanged(const LocalTime& now) const;
  void cleanUp(const LocalTime& now);
  void deleteFileWithRetries(const std::string& path);
  void enqueueLine(const std::string& stamp, std::string_view text);
  void clearQueue();
  void settleBatch(uint64_t batch, bool taken);
  void settleBatchLocked(uint64_t batch, bool taken);
  void noteWindowSender(long pid);
  long launchWindow();
  void watchWindow();
  void writeShowState(std::string_view state);

  LogConfig config_;

  mutable std::mutex logMutex_;  // the log lock: guards the file state below
  std::string folderBase_;       // data folder + "/log/"
  std::string dataFolder_;
  std::string filePath_;
  int fd_ = -1;
  bool appendsUnlocked_ = true;  // nothing will replace the open file (see appendRecordLocked)
  bool byLinkCount_ = true;      // a replaced file shows by its link count (see lockNamedFileLocked)
  Stamp fileStamp_;
  long total_ = 0;
  long totalAtOpen_ = 0;  // the file's total when this logger opened it
  std::string record_;    // the record being written, kept for its capacity
  std::atomic<bool> writing_{false};
  std::time_t stampEpoch_ = -1;
  LocalTime stampLocal_;
  std::string stampText_;
  // Messages logged before the file first opened (the settings load runs before the log starts).
  struct EarlyRecord {
    std::string stamp;
    std::string text;
  };
  std::deque<EarlyRecord> early_;
  size_t earlyBytes_ = 0;
  bool everOpened_ = false;

  std::mutex queueMutex_;  // guards queued_
  LogLineQueue queued_;    // appended to by producers
  std::mutex flushMutex_;  // one flush at a time; guards the flush's own state below
  std::atomic<bool> flushing_{false};
  LogLineQueue carry_;        // taken from producers, not yet taken by the window; older than queued_
  LogLineQueue spare_;        // empty; swapped with queued_ to take its lines
  size_t inFlightLines_ = 0;  // the front of carry_ placed in the area, awaiting the window's receipt
  uint64_t inFlightBatch_ = 0;
  uint64_t batchCount_ = 0;

  mutable std::mutex areaMutex_;  // guards the two areas' ownership
  std::unique_ptr<SharedMemory> windowArea_;
  size_t areaHighWater_ = logchannel::kAreaSize;  // bytes of the area that may hold an earlier batch
  std::unique_ptr<SharedMemory> intakeArea_;

  std::mutex windowMutex_;  // guards starting the window and watcher_
  std::atomic<long> windowPid_{0};
  std::mutex reportMutex_;  // guards the window's processes below
  long launchedPid_ = 0;    // the process started: the window program, or a terminal around it
  long reportedPid_ = 0;    // the window program's process, once it has sent 1025 or 1026
  long replacedPid_ = 0;    // a window being replaced: its commands no longer identify the window
  bool awaitingReport_ = false;
  uint64_t launchedAtMs_ = 0;
  std::atomic<bool> shuttingDown_{false};
  std::thread watcher_;
};

}  // namespace qor
