#pragma once
// The file jobs a server job can ask for (MODE NEW_DIR, DEL_FILE, EDIT, LIST, LIST_LOG, MOVE_FILE, OPEN,
// RENAME_FILE, RENAME_DIR, SAVE, SAVEAS, SEND_MAIL, UPLOAD, UPLOAD_LOG), the opened-attachment record
// and the start-up removal of old temporary files.
//
// Names and folders in a job come from the server and are not trusted: a relative folder or a name
// that would lead out of the local save folder (".." segments, absolute paths, separators inside a
// name, a link inside the save folder pointing elsewhere) is refused with the handler's failure
// text. LIST_LOG and UPLOAD_LOG name absolute folders on purpose; UPLOAD_LOG sends only files of the
// tool's own folders (log, save and temporary folder), so a job cannot carry other files off.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "platform/clock.h"
#include "platform/desktop_launch.h"
#include "ui/ui.h"

namespace pugi {
class xml_node;
}

namespace qor {
class RequestClient;
}

namespace qor::print {

class OpenedAttachments;
class Uploader;

// What one job gives back for its report: the message (empty = success), the listing of LIST and
// LIST_LOG, and the SN and IDX of EDIT and the uploads.
struct FileJobResult {
  std::string message;
  std::string content;
  std::string sn, idx;
};

struct FileJobContext {
  LogSink& log;
  RequestClient& client;  // downloads
  ui::Ui& ui;
  DesktopLauncher& launcher;
  std::string profilePath;              // AttachOpened.ini lies beside it
  std::string saveFolder;               // the local save folder (no trailing separator needed)
  std::string tempFolder;               // the tool's temporary folder
  std::string baseUrl;                  // the batch URL: GetFile.aspx is found under it
  std::string documentSystemUrl;        // uploads go to its SaveFile.aspx; opened files are recorded with it
  OpenedAttachments* opened = nullptr;  // EDIT adds the downloaded file here
  Uploader* uploader = nullptr;         // UPLOAD and UPLOAD_LOG
  std::string logFolder;                // the tool's log folder: UPLOAD_LOG takes files from here
};

// The values of one job, as task processing knows them.
struct JobIds {
  std::string uid, lid, sid;
  std::string baseUrl;  // "" = the context's
};

class FileJobs {
 public:
  explicit FileJobs(FileJobContext context);

  // True when the MODE has a handler here (DOC_LIST is printing and not one of them).
  static bool handles(std::string_view mode);
  // Runs the handler of the MODE on the job answer; nullopt for a MODE without handler.
  std::optional<FileJobResult> run(std::string_view mode, const std::string& job, const JobIds& ids);

  FileJobResult newDir(const std::string& job);
  FileJobResult deleteFile(const std::string& job);
  FileJobResult moveFile(const std::string& job);
  FileJobResult renameFile(const std::string& job);
  FileJobResult renameDir(const std::string& job);
  FileJobResult list(const std::string& job, bool absolute);
  FileJobResult open(const std::string& job, const JobIds& ids);
  FileJobResult edit(const std::string& job, const JobIds& ids);
  FileJobResult save(const std::string& job, const JobIds& ids, bool saveAs);
  FileJobResult sendMailJob(const std::string& job, const JobIds& ids);
  FileJobResult upload(const std::string& job, bool logFile, const JobIds& ids = {});

  // The folder a save-as job chose in the folder dialog, used again by later save-as jobs.
  std::string rememberedSaveAsFolder() const;
  // The local save folder is settled by the settings load, after the handlers exist; jobs run one at a
  // time, so a change never meets a running job.
  void setSaveFolder(const std::string& folder);

 private:
  std::string documentSystemOf(const JobIds& ids) const;
  std::string download(const JobIds& ids, const std::string& idx, const std::string& path);
  FileJobContext ctx_;
  std::mutex runMutex_;             // one job at a time; guards ctx_.saveFolder
  mutable std::mutex saveAsMutex_;  // guards saveAsFolder_
  std::string saveAsFolder_;
};

class FileJobTable;
// Enters every MODE handled here into task processing's table (with the flags it passes along).
// beforeEach runs ahead of every job (the tool refreshes the save folder there).
void registerFileJobs(FileJobTable& table, FileJobs& jobs, std::function<void()> beforeEach = {});

// --- pieces, each usable alone ---

// The relative folder a job names ("\" or "/" separated), normalised to "a/b/c" ("" for the folder
// itself); nullopt when it is absolute or climbs out with "..".
std::optional<std::string> relativeFolder(std::string_view dir);
// A plain file or folder name: not empty, not "." or "..", no separator.
bool plainName(std::string_view name);
// True when path stays inside root once links are followed (the part of path that exists is resolved).
bool staysInside(const std::string& root, const std::string& path);

// folder/name.ext when no such file exists, else folder/name(1).ext, folder/name(2).ext, ... ("" when
// none of the first 10,000 is free).
std::string uniqueFileName(const std::string& folder, std::string_view name, std::string_view extension);
// The tool's temporary folder: the platform's temporary path + module base name, made with its parents;
// the plain temporary path when it cannot be made. No trailing separator.
std::string toolTempFolder(std::string_view moduleBaseName);

// The listing XML of a folder (LIST): FOLDER and FILE children, hidden entries and system folders left out.
std::string folderListing(const std::string& folder);
// True for the folders a listing leaves out (Windows system folders by name, Linux system folders by place).
bool systemFolder(std::string_view fullPath);

// openWithShell: the file in the desktop's default application; false with the helper's reason in message.
bool openWithShell(DesktopLauncher& launcher, const std::string& path, std::string& message);
// The serial number of a job's FILE (attribute sn, or SN).
std::string serialOf(const pugi::xml_node& file);
// sendMail: the attachment goes to the desktop's mail composer; the message of the outcome ("" = fine).
std::string sendMail(DesktopLauncher& launcher, const std::string& path);
// The message of the mail outcome codes the tool has always reported ("" for 0, 1 and 3).
std::string mailResultText(int code, int lastError = 0);

// AttachOpened.ini beside the profile: the day's section "yyyy-m-d" in the tool's form and its keys.
std::string attachOpenedSection(const LocalTime& day);
void recordOpenedAttachment(const std::string& profilePath, const std::string& path, const LocalTime& today);
// Removal of old temporary files: for a = 1 .. 99 the day today - (holdDays + a): its files and section.
// Returns the number of files deleted.
int purgeOldAttachments(const std::string& profilePath, int holdDays, Clock& clock);

}  // namespace qor::print
