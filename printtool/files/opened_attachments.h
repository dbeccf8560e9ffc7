#pragma once
// The list of attachments opened for editing: kept in memory while the tool runs, backed up as XML
// beside AttachOpened.ini (same name, ".xml") and taken back at the next start on the same day.
// The watch looks files up here to know under which serial number and to which server an edited
// file goes back.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "platform/clock.h"

namespace qor::print {

struct OpenedFile {
  std::string path;
  int64_t lastModify = 0;  // last-write time when recorded or last uploaded (nanoseconds since 1970)
  std::string serial;      // FILE_SN
  std::string server;      // PAPYRA_SERVER
};

class OpenedAttachments {
 public:
  // backupPath: the ".xml" beside AttachOpened.ini ("" keeps the list in memory only); tempFolder: the
  // tool's temporary folder, the only place whose files a restore removes.
  OpenedAttachments(LogSink& log, std::string backupPath, std::string tempFolder = {});

  // Adds (or renews) a file with its current last-write time, then backs the list up.
  void add(const std::string& path, const std::string& serial, const std::string& server);
  std::optional<OpenedFile> find(const std::string& path) const;
  // Records the last-write time an upload went out with.
  void setLastModify(const std::string& path, int64_t lastModify);
  std::vector<OpenedFile> files() const;
  std::string date() const;

  // The list as XML: <LISTS DATE='...'><FILE NAME LAST_MODIFY FILE_SN PAPYRA_SERVER />...</LISTS>.
  std::string toXml() const;
  bool backup();
  // Start-up: the backup of today is taken back; the temporary files of an older one are removed and
  // a new list for today begins.
  void restore(Clock& clock);

 private:
  bool backupLocked();
  LogSink& log_;
  std::string backupPath_;
  std::string tempFolder_;
  mutable std::mutex listMutex_;  // guards date_ and files_
  std::string date_;
  std::vector<OpenedFile> files_;
};

// The last-write time of a file in nanoseconds since 1970, or nullopt when it is not there.
std::optional<int64_t> lastWriteTime(const std::string& path);
// The backup's path: AttachOpened.ini's with ".xml" in place of ".ini".
std::string openedListBackupPath(const std::string& profilePath);

}  // namespace qor::print
