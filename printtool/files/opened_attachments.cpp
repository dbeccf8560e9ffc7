/*
 * Implements the opened-attachment list. Every public method takes listMutex_; backupLocked
 * expects the caller to hold it already. add renews an entry and immediately writes the XML backup
 * through a staging file, and the watch later uses find and setLastModify. restore runs at
 * start-up: it reloads today's backup, or removes an older day's temporary copies from the tool's
 * temporary folder, and then writes a fresh list for today.
 */
#include "printtool/files/opened_attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pugixml.hpp>

#include "common/profile.h"
#include "common/xml_util.h"
#include "platform/locations.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/file_texts.h"
#include "printtool/format.h"

namespace qor::print {
namespace {
// Zero-padded year, month and day, so two lists' dates compare equal as plain strings only when
// they fall on the same day.
std::string dateText(const LocalTime& t) {
  return format("%04d-%02d-%02d", t.year, t.month, t.day);
}
}  // namespace

std::optional<int64_t> lastWriteTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Combines seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string openedListBackupPath(const std::string& profilePath) {
  std::string ini = profile::openedAttachmentListPath(profilePath);
  // Cuts the last four characters whatever they are, so "a.ini" becomes "a.xml". A path shorter
  // than four characters gives "", which turns backup off.
  if (ini.size() < 4) return {};
  return ini.substr(0, ini.size() - 4) + ".xml";
}

OpenedAttachments::OpenedAttachments(LogSink& log, std::string backupPath, std::string tempFolder)
    : log_(log),
      backupPath_(std::move(backupPath)),
      tempFolder_(std::move(tempFolder)),
      date_(dateText(qor::clock().localTime())) {}

void OpenedAttachments::add(const std::string& path, const std::string& serial, const std::string& server) {
  std::lock_guard lock(listMutex_);
  // A file that cannot be read is recorded with time 0, so any real last-write time later counts
  // as a change.
  OpenedFile f{path, lastWriteTime(path).value_or(0), serial, server};
  // Paths are compared exactly, so adding the same path again replaces its entry instead of adding
  // a duplicate.
  auto it = std::find_if(files_.begin(), files_.end(), [&](const OpenedFile& o) { return o.path == path; });
  if (it != files_.end())
    *it = f;
  else
    files_.push_back(f);
  backupLocked();
}

std::optional<OpenedFile> OpenedAttachments::find(const std::string& path) const {
  std::lock_guard lock(listMutex_);
  for (const auto& f : files_)
    if (f.path == path) return f;
  return std::nullopt;
}

// Updates every entry with that path.
void OpenedAttachments::setLastModify(const std::string& path, int64_t lastModify) {
  std::lock_guard lock(listMutex_);
  for (auto& f : files_)
    if (f.path == path) f.lastModify = lastModify;
}

std::vector<OpenedFile> OpenedAttachments::files() const {
  std::lock_guard lock(listMutex_);
  return files_;
}

std::string OpenedAttachments::date() const {
  std::lock_guard lock(listMutex_);
  return date_;
}

namespace {
std::string listXml(const std::string& date, const std::vector<OpenedFile>& files) {
  // Escapes with quotes included, because the attributes are single-quoted.
  std::string out = format(filetext::kListHead, xmlEscape(date, true).c_str());
  for (const auto& f : files)
    out += format(filetext::kListEntry, xmlEscape(f.path, true).c_str(), static_cast<long long>(f.lastModify),
                  xmlEscape(f.serial, true).c_str(), xmlEscape(f.server, true).c_str());
  return out + filetext::kListTail;
}
}  // namespace

std::string OpenedAttachments::toXml() const {
  std::lock_guard lock(listMutex_);
  return listXml(date_, files_);
}

bool OpenedAttachments::backup() {
  std::lock_guard lock(listMutex_);
  return backupLocked();
}

// The caller holds listMutex_. An empty backup path returns false without logging.
bool OpenedAttachments::backupLocked() {
  if (backupPath_.empty()) return false;
  std::string xml = listXml(date_, files_);
  pugi::xml_document check;
  // Parses the text before writing it, so a list that would not load back is never stored.
  if (!check.load_string(xml.c_str())) {
    log_.log(filetext::kBackupCreateFailed);
    return false;
  }
  // Written beside and renamed into place, so a crash never leaves half a list.
  std::string staging = backupPath_ + ".new";
  // rename replaces the old backup in one step; on any failure the staging file is removed.
  if (!writeWholeFile(staging, xml) || ::rename(staging.c_str(), backupPath_.c_str()) != 0) {
    ::unlink(staging.c_str());
    log_.log(filetext::kBackupFailed);
    return false;
  }
  log_.log(filetext::kBackupDone);
  return true;
}

void OpenedAttachments::restore(Clock& clock) {
  // The date is read before the lock is taken.
  std::string today = dateText(clock.localTime());
  std::lock_guard lock(listMutex_);
  log_.log(filetext::kRestoreStart);
  // The list is emptied and re-dated even when no backup exists or it fails to load.
  files_.clear();
  date_ = today;
  pugi::xml_document doc;
  if (backupPath_.empty() || !fileExists(backupPath_)) {
    log_.log(filetext::kRestoreNone);
  } else if (!doc.load_file(backupPath_.c_str())) {
    log_.log(filetext::kRestoreFailed);
  } else {
    std::string listDate = doc.document_element().attribute("DATE").as_string();
    std::vector<OpenedFile> taken;
    // Matches FILE elements at any depth.
    for (auto node : doc.select_nodes("//FILE")) {
      auto n = node.node();
      taken.push_back({n.attribute("NAME").as_string(), n.attribute("LAST_MODIFY").as_llong(),
                       n.attribute("FILE_SN").as_string(), n.attribute("PAPYRA_SERVER").as_string()});
    }
    if (listDate == today) {
      files_ = std::move(taken);
      log_.log(filetext::kRestoreDone);
    } else {
      log_.log(filetext::kRestoreDone);
      // An older day's edits are over: their temporary copies go. Only copies in the tool's temporary
      // folder: a damaged or altered list never takes other files with it.
      for (const auto& f : taken) {
        if (f.path.empty() || tempFolder_.empty() || !staysInside(tempFolder_, f.path)) continue;
        // A file that is already gone counts as cleared.
        if (::unlink(f.path.c_str()) == 0 || errno == ENOENT)
          log_.log(format(filetext::kTempCleared, f.path.c_str()));
        else
          log_.log(format(filetext::kTempClearFailed, f.path.c_str(), std::strerror(errno)));
      }
    }
  }
  // Writes today's list, possibly empty, in every case. With no backup path, nothing is logged.
  if (backupLocked())
    log_.log(format(filetext::kListCreated, today.c_str()));
  else if (!backupPath_.empty())
    log_.log(format(filetext::kListCreateFailed, today.c_str()));
}

}  // namespace qor::print
