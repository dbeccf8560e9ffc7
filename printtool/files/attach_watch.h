#pragma once
// The attachment watch: one thread for the tool that watches its temporary folder (where documents
// opened for editing lie) and carries every edited attachment back to the server. Two ways, as the
// profile chooses (DEBUG/UPDATEFILE_WAIT2): reading the change records themselves (1), or taking a
// change notification and finding the changed files by comparing snapshots of the folder (0).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "platform/folder_watch.h"
#include "printtool/files/upload.h"
#include "ui/ui.h"

namespace qor::print {

class OpenedAttachments;

struct AttachWatchSettings {
  std::string folder;          // the tool's temporary folder
  bool changeReading = false;  // UPDATEFILE_WAIT2 = 1
  NoticeSettings notice;
};

// Name, size and time of each file of a folder tree; ".tmp" and ".bak" files are left out.
struct SnapshotEntry {
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const SnapshotEntry&) const = default;
};
using FolderSnapshot = std::map<std::string, SnapshotEntry>;
FolderSnapshot takeSnapshot(const std::string& folder);
// Files that are new or differ in size or time.
std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after);
// ".tmp" and ".bak" files (editors' scratch copies and the tool's own) never trigger an upload.
bool ignoredByWatch(const std::string& path);

class AttachWatch {
 public:
  // exitFlag: the tool's m_exit; the thread also ends on stop().
  AttachWatch(LogSink& log, ui::Ui& ui, OpenedAttachments& opened, Uploader& uploader, AttachWatchSettings settings,
              const std::atomic<bool>& exitFlag);
  ~AttachWatch();
  AttachWatch(const AttachWatch&) = delete;
  AttachWatch& operator=(const AttachWatch&) = delete;

  // Starts the thread unless it runs; false when it ran already.
  bool start();
  // Ends the thread and waits for it.
  void stop();
  bool running() const { return running_.load(); }
  // Uploads attempted since the start (for the tool's status and the tests).
  int uploadsTried() const { return uploadsTried_.load(); }
  int uploadsDone() const { return uploadsDone_.load(); }
  // True once the thread watches the folder (a test writes a file after this).
  bool watching() const { return watching_.load(); }

 private:
  void run();
  void runReading();
  void runNotification();
  void uploadChanged(const std::vector<std::string>& files, bool announce);
  bool ending() const { return exitFlag_.load() || stop_.load(); }
  bool sleepUnlessEnding(uint64_t ms);

  LogSink& log_;
  ui::Ui& ui_;
  OpenedAttachments& opened_;
  Uploader& uploader_;
  AttachWatchSettings settings_;
  const std::atomic<bool>& exitFlag_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> watching_{false};
  std::atomic<int> uploadsTried_{0};
  std::atomic<int> uploadsDone_{0};
  FolderWatch watch_;
  std::thread thread_;
};

}  // namespace qor::print
