/*
 * Runs one background thread that watches a folder tree and uploads edited files that are listed
 * in OpenedAttachments. start() launches run() on the thread. run() takes one of two loops:
 * runReading uses the change records the FolderWatch returns, and runNotification treats a change
 * as a signal and compares folder snapshots to find what changed. Both loops stop once the tool's
 * exit flag or stop_ is set, and stop() wakes the watch so a pending wait returns at once. The
 * counters and watching_ are atomics because other threads read them while the watch runs.
 */
#include "printtool/files/attach_watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "printtool/files/file_texts.h"
#include "printtool/files/opened_attachments.h"
#include "printtool/format.h"

namespace qor::print {
namespace {

// A timeout only sends each loop back to check ending(), so these lengths limit how long a wait
// can last; they do not delay stop(), which wakes the watch.
constexpr int kReadingWaitMs = 60 * 1000;
constexpr int kNotificationWaitMs = 600 * 1000;
constexpr uint64_t kRetryMs = 60 * 1000;

// Symbolic links are skipped because lstat reports the link itself, which is neither a folder nor
// a regular file. Recursion stops below depth 32. The time is stored as nanoseconds: 5 s and 20 ns
// give 5000000020.
void snapshotInto(const std::string& folder, FolderSnapshot& out, int depth) {
  if (depth > 32) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      snapshotInto(path, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && !ignoredByWatch(path)) {
      out[path] = {static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
  }
  ::closedir(dir);
}

}  // namespace

// A dot that comes before the last slash belongs to a folder name, so "/a.tmp/file" is not
// ignored. The extension is lowered first, so ".TMP" also matches.
bool ignoredByWatch(const std::string& path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = asciiLower(path.substr(dot));
  return ext == ".tmp" || ext == ".bak";
}

FolderSnapshot takeSnapshot(const std::string& folder) {
  FolderSnapshot out;
  snapshotInto(folder, out, 0);
  return out;
}

// Only files present in `after` are checked, so deleted files never show up as changed.
std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : after) {
    auto it = before.find(path);
    if (it == before.end() || !(it->second == entry)) out.push_back(path);
  }
  return out;
}

AttachWatch::AttachWatch(LogSink& log, ui::Ui& ui, OpenedAttachments& opened, Uploader& uploader,
                         AttachWatchSettings settings, const std::atomic<bool>& exitFlag)
    : log_(log), ui_(ui), opened_(opened), uploader_(uploader), settings_(std::move(settings)), exitFlag_(exitFlag) {}

AttachWatch::~AttachWatch() {
  stop();
}

bool AttachWatch::start() {
  // exchange makes a second or concurrent start() fail. A finished earlier thread must be joined
  // before a new one is assigned, because assigning to a joinable std::thread terminates the
  // program.
  if (running_.exchange(true)) return false;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void AttachWatch::stop() {
  // The wake makes a blocked wait return Woken so the loop sees stop_. This is safe to call when
  // no thread was ever started.
  stop_ = true;
  watch_.wake();
  if (thread_.joinable()) thread_.join();
}

// Sleeps in one-second steps and checks ending() before each one, so ms is rounded up: 1500 gives
// two sleeps. Returns false when the tool is ending.
bool AttachWatch::sleepUnlessEnding(uint64_t ms) {
  for (uint64_t slept = 0; slept < ms; slept += 1000) {
    if (ending()) return false;
    qor::clock().sleepMs(1000);
  }
  return !ending();
}

// With announce set, every file that is not ignored is logged, but only files that opened_ knows
// are counted and uploaded.
void AttachWatch::uploadChanged(const std::vector<std::string>& files, bool announce) {
  for (const auto& path : files) {
    if (ignoredByWatch(path)) continue;
    if (announce) log_.log(format(filetext::kWatchFileTriggered, path.c_str()));
    if (!opened_.find(path)) continue;
    ++uploadsTried_;
    if (uploader_.uploadEdited(path, opened_, ui_, settings_.notice)) ++uploadsDone_;
  }
}

void AttachWatch::run() {
  log_.log(filetext::kWatchStart);
  // Exceptions are caught here so the cleanup below always runs and the thread ends normally.
  try {
    if (settings_.changeReading)
      runReading();
    else
      runNotification();
  } catch (const std::exception& e) {
    log_.log(e.what());
  }
  watching_ = false;
  watch_.close();
  log_.log(filetext::kWatchEnd);
  // running_ is cleared last, so start() can only succeed again after the watch has been closed.
  running_ = false;
}

void AttachWatch::runReading() {
  log_.log(filetext::kWatchWay2);
  std::string error;
  // In this mode a folder that cannot be opened ends the thread with no retry.
  if (!watch_.open(settings_.folder, error)) {
    log_.log(filetext::kWatchFolderFailed);
    return;
  }
  watching_ = true;
  std::vector<FolderWatch::Change> changes;
  while (!ending()) {
    auto result = watch_.wait(kReadingWaitMs, changes, error);
    if (result == FolderWatch::Wait::Woken || result == FolderWatch::Wait::Timeout) continue;
    if (result == FolderWatch::Wait::Failed) {
      log_.log(filetext::kWatchReadFailed);
      // After a failed read the loop pauses one second, then waits again on the same watch.
      if (!sleepUnlessEnding(1000)) break;
      continue;
    }
    std::vector<std::string> files;
    for (const auto& c : changes) files.push_back(c.path);
    uploadChanged(files, false);
  }
}

void AttachWatch::runNotification() {
  log_.log(filetext::kWatchWay1);
  while (!ending()) {
    std::string error;
    // Each failed open is retried after kRetryMs (60 s), slept in one-second steps so an exit is
    // still noticed.
    if (!watch_.open(settings_.folder, error)) {
      log_.log(error.empty() ? std::string(filetext::kWatchNotifyFailed)
                             : format(filetext::kWatchNotifyFailedWhy, error.c_str()));
      if (ending()) break;
      log_.log(filetext::kWatchNotifyRetry);
      if (!sleepUnlessEnding(kRetryMs)) break;
      continue;
    }
    log_.log(format(filetext::kWatchHandle, static_cast<unsigned>(watch_.handle())));
    // The snapshot is taken once the watch is in place, so no change falls between the two.
    FolderSnapshot before = takeSnapshot(settings_.folder);
    watching_ = true;
    bool timedOut = false;
    std::vector<FolderWatch::Change> changes;
    while (!ending()) {
      if (!timedOut) log_.log(filetext::kWatchWaiting);
      auto result = watch_.wait(kNotificationWaitMs, changes, error);
      timedOut = result == FolderWatch::Wait::Timeout;
      if (timedOut || result == FolderWatch::Wait::Woken) continue;
      if (result == FolderWatch::Wait::Failed) {
        log_.log(format(filetext::kWatchWaitFailed, error.c_str()));
        log_.log(filetext::kWatchRearmFailed);
        // Leaving the inner loop closes the watch, and the outer loop reopens it and takes a fresh
        // snapshot.
        break;  // start over with a new watch
      }
      // A file still being written is compared once it is closed: a half-saved document never goes out.
      if (changes.empty()) continue;
      // The change records only signal that something changed. The new snapshot is compared with
      // the last one, which it then replaces, so each edit is reported once.
      FolderSnapshot after = takeSnapshot(settings_.folder);
      uploadChanged(changedFiles(before, after), true);
      before = std::move(after);
    }
    watching_ = false;
    watch_.close();
  }
}

}  // namespace qor::print
