#pragma once
// Everything of the file jobs and the sync folder that lives as long as the tool: the opened-attachment
// list, the uploader, the handlers for task processing, the attachment watch and the document folder
// mirrors. The main window holds one; the profile's switches are read where they are used.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "platform/desktop_launch.h"
#include "printtool/files/attach_watch.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/opened_attachments.h"
#include "printtool/files/upload.h"
#include "ui/ui.h"

namespace qor::print {

class FileJobTable;

struct FileWorkSetup {
  std::string profilePath;
  std::string moduleBaseName = "QorPrint";
  std::string saveFolder;  // the local save folder
  std::string homeFolder;  // where a Windows-style DOC_FOLDER lands ("" = $HOME)
  std::string tempFolder;  // "" = the platform's temporary path + module base name
  // Where the save folder comes from once the settings are loaded (asked before every job); none = saveFolder.
  std::function<std::string()> saveFolderSource;
};

class FileWork {
 public:
  FileWork(LogSink& log, ui::Ui& ui, FileWorkSetup setup, std::unique_ptr<DesktopLauncher> launcher = nullptr);
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  // Start-up: old temporary files go unless ATTACH_TEMP_DELETE is set; the number deleted.
  int purgeOldAttachments();
  // Start-up: the opened-attachment list of today comes back.
  void restoreOpenedAttachments();
  // The handlers, entered into task processing's MODE table.
  void registerJobs(FileJobTable& table);

  // ENABLE_SAVELOCAL = 1: the attachment watch, once; false when disabled or running already.
  bool startFolderWatch(const std::atomic<bool>& exitFlag);
  // ENABLE_SYNC_FOLDER = 1: one mirror thread for an account; false when disabled.
  bool startSyncFolder(const std::string& documentSystemUrl, const std::string& employeeNumbers,
                       const std::atomic<bool>& exitFlag, const std::atomic<bool>& stopWait);
  // Ends the threads (at once: their exchanges are cancelled) and backs the list up.
  void stop();

  FileJobs& jobs() { return *jobs_; }
  OpenedAttachments& opened() { return opened_; }
  Uploader& uploader() { return uploader_; }
  const std::string& tempFolder() const { return temp_; }
  int mirrorsRunning() const { return mirrorsRunning_.load(); }

 private:
  int sys(const char* key, int def) const;
  LogSink& log_;
  ui::Ui& ui_;
  FileWorkSetup setup_;
  std::string temp_;
  std::unique_ptr<DesktopLauncher> launcher_;
  RequestClient downloads_;
  OpenedAttachments opened_;
  Uploader uploader_;
  std::unique_ptr<FileJobs> jobs_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<AttachWatch> watch_;
  std::mutex mirrorsMutex_;  // guards mirrors_
  struct Mirror;
  std::vector<std::unique_ptr<Mirror>> mirrors_;
  std::atomic<int> mirrorsRunning_{0};
};

}  // namespace qor::print
