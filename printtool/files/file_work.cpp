/*
 * Implements FileWork, which owns the long-lived parts of the file jobs. The constructor builds
 * the temporary folder, launcher, download client, opened-attachment list and uploader, then a
 * FileJobs context that refers to them. Jobs are registered with a callback that refreshes the
 * save folder before each job. The attachment watch and the document mirror threads start on
 * demand, gated by profile switches. stop(), also run by the destructor, sets stopping_, ends the
 * watch, cancels and joins every mirror thread, and backs up the list.
 */
#include "printtool/files/file_work.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/files/doc_mirror.h"
#include "printtool/files/file_texts.h"
#include "printtool/startup/settings.h"

namespace qor::print {

// Holds one mirror thread's state. client is declared before mirror because mirror's constructor
// takes a reference to it. The thread sets done when run returns, so startSyncFolder can join and
// free finished entries without blocking.
struct FileWork::Mirror {
  RequestClient client;
  DocMirror mirror;
  std::thread thread;
  std::atomic<bool> done{false};
  Mirror(LogSink& log, DocMirrorSettings settings) : client(log), mirror(log, client, std::move(settings)) {}
};

namespace {
// Uses the given folder if it is non-empty, otherwise a non-empty $HOME, otherwise
// documentsFolder().
std::string homeOr(const std::string& given) {
  if (!given.empty()) return given;
  const char* home = std::getenv("HOME");
  return home && *home ? home : documentsFolder();
}
}  // namespace

// The initialisers read setup_ rather than setup because setup_ is declared, and so built, before
// temp_, opened_ and uploader_, which depend on it.
FileWork::FileWork(LogSink& log, ui::Ui& ui, FileWorkSetup setup, std::unique_ptr<DesktopLauncher> launcher)
    : log_(log),
      ui_(ui),
      setup_(std::move(setup)),
      temp_(setup_.tempFolder.empty() ? toolTempFolder(setup_.moduleBaseName) : setup_.tempFolder),
      launcher_(launcher ? std::move(launcher) : std::make_unique<XdgLauncher>()),
      downloads_(log),
      opened_(log, openedListBackupPath(setup_.profilePath), temp_),
      uploader_(log, temp_, ini::getInt(key::kSystem, "SSL_FOR_TEST", 0, setup_.profilePath)) {
  // Creates the temporary folder before any copy or download is written there.
  createFolderLevels(temp_);
  RequestClient::Settings s = downloads_.settings();
  // The uploader received SSL_FOR_TEST in its initialiser; the download client gets it here.
  s.sslForTest = ini::getInt(key::kSystem, "SSL_FOR_TEST", 0, setup_.profilePath);
  downloads_.configure(s);
  // The context holds references to members, so jobs_ is built last and must not outlive this
  // object.
  jobs_ = std::make_unique<FileJobs>(FileJobContext{log_, downloads_, ui_, *launcher_, setup_.profilePath,
                                                    setup_.saveFolder, temp_, "", "", &opened_, &uploader_,
                                                    folderOf(setup_.profilePath) + "log"});
}

FileWork::~FileWork() {
  stop();
}

int FileWork::sys(const char* key, int def) const {
  return ini::getInt(key::kSystem, key, def, setup_.profilePath);
}

// Any non-zero ATTACH_TEMP_DELETE skips the purge and returns 0 deleted. The hold-days value
// defaults to 0.
int FileWork::purgeOldAttachments() {
  if (sys("ATTACH_TEMP_DELETE", 0) != 0) return 0;
  return print::purgeOldAttachments(setup_.profilePath, sys("NOTIFY_UPDATEFILE_TEMP_HOLD_DAYS", 0), qor::clock());
}

void FileWork::restoreOpenedAttachments() {
  opened_.restore(qor::clock());
}

void FileWork::registerJobs(FileJobTable& table) {
  // Runs before each job. An absent source or an empty answer keeps the save folder already set.
  registerFileJobs(table, *jobs_, [this] {
    if (!setup_.saveFolderSource) return;
    std::string folder = setup_.saveFolderSource();
    if (!folder.empty()) jobs_->setSaveFolder(folder);
  });
}

bool FileWork::startFolderWatch(const std::atomic<bool>& exitFlag) {
  // Only the value 1 enables the watch; 0 or 2 both return false.
  if (sys("ENABLE_SAVELOCAL", 0) != 1) return false;
  if (watch_ && watch_->running()) return false;
  AttachWatchSettings settings;
  settings.folder = temp_;
  settings.changeReading = ini::getInt(key::kDebug, "UPDATEFILE_WAIT2", 0, setup_.profilePath) == 1;
  settings.notice.show = sys("NOTIFY_UPDATEFILE", 0) == 1;
  settings.notice.text =
      expandLineBreaks(ini::getString(key::kSystem, "NOTIFY_UPDATEFILE_MSG", "", 512, setup_.profilePath));
  // The notice hold time defaults to 3000 ms.
  settings.notice.holdMs = sys("NOTIFY_UPDATEFILE_HLODTIME", 3000);
  // A watch that is no longer running is stopped again before it is replaced.
  if (watch_) watch_->stop();
  watch_ = std::make_unique<AttachWatch>(log_, ui_, opened_, uploader_, settings, exitFlag);
  return watch_->start();
}

bool FileWork::startSyncFolder(const std::string& documentSystemUrl, const std::string& employeeNumbers,
                               const std::atomic<bool>& exitFlag, const std::atomic<bool>& stopWait) {
  // After stop() has set stopping_, no new mirror starts.
  if (sys("ENABLE_SYNC_FOLDER", 0) != 1 || stopping_.load()) return false;
  DocMirrorSettings settings;
  settings.root =
      mirrorRoot(ini::getString(key::kSystem, "DOC_FOLDER", filetext::kDefaultDocFolder, 512, setup_.profilePath),
                 homeOr(setup_.homeFolder));
  settings.documentSystemUrl = documentSystemUrl;
  settings.employeeNumbers = employeeNumbers;
  settings.tempFolder = temp_;
  auto mirror = std::make_unique<Mirror>(log_, settings);
  RequestClient::Settings cs = mirror->client.settings();
  cs.sslForTest = sys("SSL_FOR_TEST", 0);
  // The receive timeout defaults to 1200000 ms, that is 20 minutes.
  cs.receiveTimeoutMs = sys("SEND_REQUEST_TIMEOUT", 1200000);
  mirror->client.configure(cs);
  // The Mirror's address stays fixed when its unique_ptr moves into mirrors_, so the thread can
  // keep using m until it is joined.
  Mirror* m = mirror.get();
  ++mirrorsRunning_;
  m->thread = std::thread([this, m, &exitFlag, &stopWait] {
    // The mirror ends when the tool exits, waiting is stopped, or FileWork stops.
    m->mirror.run([&] { return exitFlag.load() || stopWait.load() || stopping_.load(); },
                  static_cast<long>(::syscall(SYS_gettid)));
    // mirrorsRunning_ drops before done is set, so the count never includes a thread that is
    // already reported finished.
    --mirrorsRunning_;
    m->done = true;
  });
  std::lock_guard lock(mirrorsMutex_);
  // Mirrors of an earlier print work start that have ended are let go here.
  for (auto it = mirrors_.begin(); it != mirrors_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = mirrors_.erase(it);
    } else {
      ++it;
    }
  }
  mirrors_.push_back(std::move(mirror));
  return true;
}

// Joins outside the lock so that startSyncFolder is not blocked while threads wind down.
// setClosing cancels open exchanges, so the joins do not wait out the 20-minute timeout.
void FileWork::stop() {
  stopping_ = true;
  if (watch_) watch_->stop();
  std::vector<std::unique_ptr<Mirror>> mirrors;
  {
    std::lock_guard lock(mirrorsMutex_);
    mirrors.swap(mirrors_);
  }
  for (auto& m : mirrors) m->client.setClosing(true);
  for (auto& m : mirrors)
    if (m->thread.joinable()) m->thread.join();
  // Writes the list only when it has entries.
  if (!opened_.files().empty()) opened_.backup();
}

}  // namespace qor::print
