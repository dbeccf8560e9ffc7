/*
 * Carries out the file jobs the server sends as XML: each handler reads the first FILE element,
 * confines the names and folders it carries to the local save folder, then creates, deletes,
 * moves, renames or lists entries, or downloads a document to open, edit, save or mail. run picks
 * the handler by mode while holding runMutex_, so one job runs at a time. Every handler goes
 * through frame, which logs the start and the outcome and turns exceptions into the result
 * message. Downloads into the temporary folder are written to a per-day INI record, and
 * purgeOldAttachments later deletes the files listed on old days.
 */
#include "printtool/files/file_jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xml_util.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/files/file_texts.h"
#include "printtool/files/opened_attachments.h"
#include "printtool/format.h"
#include "printtool/printing/job_files.h"

namespace qor::print {
namespace fs = std::filesystem;
using filetext::HandlerTexts;

namespace {

// A lone "/" is kept so the root stays a path; "/a//" becomes "/a".
std::string trimSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// join("/s/", "") gives "/s" and join("/s", "a/b") gives "/s/a/b"; an empty folder with a
// non-empty rest gives "/" + rest.
std::string join(const std::string& folder, std::string_view rest) {
  std::string base = trimSlash(folder);
  if (rest.empty()) return base;
  if (base.empty() || base.back() != '/') base += '/';
  return base + std::string(rest);
}

// pugixml yields "" for a missing attribute, so the handlers treat absent and empty alike.
std::string attr(pugi::xml_node node, const char* name) {
  return node.attribute(name).as_string();
}

}  // namespace

// SN is read only when sn is absent or empty.
std::string serialOf(const pugi::xml_node& file) {
  // The report carries it as SN; jobs have given it either way.
  std::string sn = attr(file, "sn");
  return sn.empty() ? attr(file, "SN") : sn;
}

namespace {

std::string errnoText(int e) {
  return std::strerror(e);
}

// The common frame of every handler: start text, FILE located, the work, success or failure logged;
// nothing thrown out.
template <class Work>
FileJobResult frame(LogSink& log, const HandlerTexts& t, const std::string& job, Work work) {
  // Logged before parsing, so even a malformed job leaves a start line.
  log.log(t.start);
  FileJobResult r;
  std::string successLine;
  try {
    pugi::xml_document doc;
    pugi::xml_node file;
    // Only the first FILE anywhere in the document is used; text that does not parse leaves file
    // null and reports noFile.
    if (doc.load_string(job.c_str())) file = doc.select_node("//FILE").node();
    if (!file)
      r.message = t.noFile;
    else
      successLine = work(file, r);
  } catch (const std::exception& e) {
    // The message is the handler's failure text with the exception text appended.
    r.message = std::string(t.failure) + e.what();
  }
  // A work that set a message gets the failure log even when it also returned a success line.
  if (r.message.empty())
    log.log(successLine);
  else
    log.log(format(t.failureLog, r.message.c_str()));
  return r;
}

// Sets the handler's message; the success line is then not needed.
std::string fail(FileJobResult& r, std::string message) {
  r.message = std::move(message);
  return {};
}

// A folder named by the job under the save folder; nullopt (message set) when it would lead out.
std::optional<std::string> folderUnder(const std::string& saveFolder, std::string_view dir, const std::string& refusal,
                                       FileJobResult& r) {
  // relativeFolder refuses absolute, drive-letter and ".." forms before any join; staysInside then
  // follows links, so a link inside the save folder that points elsewhere is refused too. Both
  // refusals set the same text.
  auto rel = relativeFolder(dir);
  if (!rel) {
    r.message = refusal;
    return std::nullopt;
  }
  std::string path = join(saveFolder, *rel);
  if (!staysInside(saveFolder, path)) {
    r.message = refusal;
    return std::nullopt;
  }
  return path;
}

// Moves without ever replacing what lies at the target (the platform's move refuses that too).
int moveNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE an existing target makes the call fail with EEXIST instead of being
  // overwritten; 0 means moved, anything else is the errno for the message.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Stem and extension (with its dot) of a job's file name; the FILE's ext attribute completes a name
// without one.
std::pair<std::string, std::string> splitName(const std::string& name, const std::string& extAttr) {
  // "a.b.pdf" splits into "a.b" and ".pdf"; dot > 0 keeps a name such as ".x" whole as the stem,
  // so it takes the ext attribute.
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) return {name.substr(0, dot), name.substr(dot)};
  // The server's extension is cleaned as a print job's is: it ends a name in the temporary folder.
  return {name, safeExtension(extAttr)};
}

}  // namespace

// --- pieces ---

std::optional<std::string> relativeFolder(std::string_view dir) {
  // Backslashes become slashes first, so both separator styles pass the same checks.
  std::string d(dir);
  std::replace(d.begin(), d.end(), '\\', '/');
  if (!d.empty() && d.front() == '/') return std::nullopt;
  // "c:x" is refused here because its second character is a colon.
  if (d.size() >= 2 && d[1] == ':') return std::nullopt;  // a drive letter
  std::string out;
  size_t pos = 0;
  // Looping while pos <= size also handles the text after the last slash; empty and "." segments
  // are dropped, so "a//./b/" becomes "a/b" and "." becomes "".
  while (pos <= d.size()) {
    size_t end = d.find('/', pos);
    if (end == std::string::npos) end = d.size();
    std::string seg = d.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    // An embedded NUL would cut the path short once it is handed to the system as a C string.
    if (seg.find('\0') != std::string::npos) return std::nullopt;
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The three-character set includes NUL, so a name holding one is refused as well.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool staysInside(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return false;  // no save folder yet: nothing is inside it
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and normalises the rest
  // lexically.
  fs::path r = fs::weakly_canonical(fs::path(root), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  auto rs = r.generic_string(), ps = p.generic_string();
  while (rs.size() > 1 && rs.back() == '/') rs.pop_back();
  // The prefix must end at a separator, so "/save2" is not inside "/save"; a root of "/" contains
  // every path.
  return ps == rs ||
         (ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0 && (rs == "/" || ps[rs.size()] == '/'));
}

// join with an empty rest only trims trailing slashes; one slash is then added back before the
// name.
std::string uniqueFileName(const std::string& folder, std::string_view name, std::string_view extension) {
  std::string base = join(folder, "");
  if (!base.empty() && base.back() != '/') base += '/';
  std::string first = base + std::string(name) + std::string(extension);
  struct stat st;
  // lstat counts a dangling link as taken, so it is never chosen as a name.
  if (::lstat(first.c_str(), &st) != 0) return first;
  // If "report.pdf" exists, "report(1).pdf" is tried next, then "report(2).pdf", up to 9999; ""
  // means all of them are taken.
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = base + std::string(name) + "(" + std::to_string(n) + ")" + std::string(extension);
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return {};
}

std::string toolTempFolder(std::string_view moduleBaseName) {
  std::string plain = trimSlash(tempFolder());
  std::string folder = join(plain, moduleBaseName);
  // When the subfolder cannot be made, the plain temporary path is returned.
  if (createFolderLevels(folder)) return folder;
  return plain;
}

bool systemFolder(std::string_view fullPath) {
  std::string lower = asciiLower(fullPath);
  std::string win = lower;
  std::replace(win.begin(), win.end(), '/', '\\');
  // Windows names are matched anywhere in the lowercased path, as substrings.
  for (const char* w : {"c:\\inetpub", "c:\\program files", "c:\\program files (x86)", "c:\\windows"})
    if (win.find(w) != std::string::npos) return true;
  // Linux tops match only as the whole path or as its first components, and case-sensitively:
  // "/etc" and "/etc/x" match, "/etcetera" does not.
  static constexpr std::string_view kLinux[] = {"/etc", "/usr", "/proc", "/sys", "/boot", "/var",       "/dev",
                                                "/run", "/bin", "/sbin", "/srv", "/snap", "/lost+found"};
  std::string p = trimSlash(std::string(fullPath));
  auto under = [&](std::string_view top) {
    return p == top || (p.size() > top.size() && p.compare(0, top.size(), top) == 0 && p[top.size()] == '/');
  };
  for (auto top : kLinux)
    if (under(top)) return true;
  // /lib, /lib32, /lib64, /libx32 and the like
  if (p.compare(0, 4, "/lib") == 0) {
    auto slash = p.find('/', 1);
    std::string top = p.substr(0, slash);
    // "/lib64" and "/libx32" match because only digits and 'x' follow "/lib"; "/library" does not.
    if (top == "/lib" || top.find_first_not_of("0123456789x", 4) == std::string::npos) return true;
  }
  return false;
}

std::string folderListing(const std::string& folder) {
  pugi::xml_document doc;
  std::string start = "<LIST dir=\"" + xmlEscape(sanitizeUtf8(folder), true) + "\" />";
  // The dir value is escaped into the root element; if that does not parse, a fixed failure text
  // comes back instead of XML.
  if (!doc.load_string(start.c_str())) return filetext::kListLoadFailed;
  auto root = doc.document_element();
  struct Entry {
    std::string name;
    bool folder;
    uint64_t size;
    time_t modified;
  };
  std::vector<Entry> entries;
  // A folder that cannot be opened gives an empty listing that still reports return="true".
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      // The leading-dot test alone drops "." and ".." as well.
      if (name == "." || name == ".." || name.front() == '.') continue;  // hidden entries too
      struct stat st;
      std::string full = join(folder, name);
      // stat follows links, so a link to a folder is listed as a FOLDER; an entry whose stat
      // fails, such as a dangling link, is left out.
      if (::stat(full.c_str(), &st) != 0) continue;
      bool isFolder = S_ISDIR(st.st_mode);
      if (isFolder && systemFolder(full)) continue;
      entries.push_back({name, isFolder, static_cast<uint64_t>(st.st_size), st.st_mtime});
    }
    ::closedir(dir);
  }
  // Names are ordered by byte value, so uppercase names come before lowercase ones.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    auto child = root.append_child(e.folder ? "FOLDER" : "FILE");
    if (!child) {
      // After a failed append, return="false" and the message stay, and the check below does not
      // overwrite them.
      root.append_attribute("return") = "false";
      root.append_attribute("msg") = filetext::kListAddFailed;
      break;
    }
    child.append_attribute("NAME") = sanitizeUtf8(e.name).c_str();
    // Folders carry only NAME; files also get SIZE and MODIFY as local "yyyy-mm-dd hh:mm:ss".
    if (!e.folder) {
      child.append_attribute("SIZE") = std::to_string(static_cast<uint32_t>(e.size)).c_str();
      LocalTime t = LocalTime::fromEpoch(e.modified);
      child.append_attribute("MODIFY") =
          format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second).c_str();
    }
  }
  if (!root.attribute("return")) root.append_attribute("return") = "true";
  std::ostringstream out;
  // format_raw writes the element without indentation or line breaks.
  root.print(out, "", pugi::format_raw);
  return out.str();
}

std::string mailResultText(int code, int lastError) {
  switch (code) {
    case 0:
    case 1:
    case 3:
      // 0, 1 and 3 count as success and give an empty message.
      return {};
    case 2:
      return filetext::kMailUnspecified;
    case 4:
      return "匯出至電子郵件失敗：磁碟已滿";
    case 5:
      return "匯出至電子郵件失敗：記憶體不足";
    case 8:
      return "匯出至電子郵件失敗：同時開啟過多的郵件";
    case 9:
      return "匯出至電子郵件失敗：郵件的附件過多";
    case 10:
      return "匯出至電子郵件失敗：郵件的收件者過多";
    case 11:
      return filetext::kMailNoAttachment;
    case 12:
      return filetext::kMailAttachmentOpen;
    case 13:
      return "匯出至電子郵件失敗：寫入附件失敗";
    case 14:
      return "匯出至電子郵件失敗：未知的收件者";
    case 15:
      return "匯出至電子郵件失敗：收件類別錯誤";
    case 16:
      return "匯出至電子郵件失敗：找不到符合的內容";
    case 17:
      return "匯出至電子郵件失敗：沒有可發送的收件者";
    case 18:
      return "匯出至電子郵件失敗：郵件內容過大";
    case 19:
      return filetext::kMailNoClient;
    case 21:
      return "匯出至電子郵件失敗：沒有明確的收件者";
    case 23:
      return "匯出至電子郵件失敗：網路發生錯誤";
    case 25:
      return "匯出至電子郵件失敗：收件者位址不正確";
    case 26:
      return "匯出至電子郵件失敗：系統不支援發送電子郵件功能";
    case 1000:
      return "匯出至電子郵件失敗：使用端未安裝Windows MAPI元件";
    default:
      // Codes without their own text are reported with lastError, not code: mailResultText(-1, 7)
      // formats 7.
      return format(filetext::kMailCode, lastError);
  }
}

bool openWithShell(DesktopLauncher& launcher, const std::string& path, std::string& message) {
  LaunchOutcome o = launcher.openFile(path);
  // Only LaunchOutcome::Done counts as opened; any other outcome puts its reason in message.
  message = o.kind == LaunchOutcome::Done ? std::string() : o.reason;
  return message.empty();
}

std::string sendMail(DesktopLauncher& launcher, const std::string& path) {
  // The composer is handed the file only when it is there to be attached.
  if (!fileExists(path)) return mailResultText(11);
  LaunchOutcome o = launcher.composeMail(path);
  switch (o.kind) {
    case LaunchOutcome::Done:
      return {};  // composed, sent or closed by the user alike
    case LaunchOutcome::NoProgram:
      return mailResultText(19);
    case LaunchOutcome::Failed:
      break;
  }
  // xdg-email statuses: 2 file missing, 3 no mail program, 5 file not readable, others unspecified.
  switch (o.exitCode) {
    case 2:
      return mailResultText(11);
    case 3:
      return mailResultText(19);
    case 5:
      return mailResultText(12);
    case 1:
    case 4:
      return mailResultText(2);
    default:
      return mailResultText(-1, o.exitCode);
  }
}

std::string attachOpenedSection(const LocalTime& day) {
  // Passing "0" or "" pads month and day below 10; the layout itself comes from the format text.
  return format(filetext::kAttachOpenedSection, day.year, day.month < 10 ? "0" : "", day.month, day.day < 10 ? "0" : "",
                day.day);
}

void recordOpenedAttachment(const std::string& profilePath, const std::string& path, const LocalTime& today) {
  std::string ini = profile::openedAttachmentListPath(profilePath);
  if (ini.empty()) return;
  // Each file path becomes a key under today's section, with the time of day as its value; nothing
  // is recorded when no list path is found for the profile.
  ini::writeString(attachOpenedSection(today), path, format("%02d:%02d:%02d", today.hour, today.minute, today.second),
                   ini);
}

int purgeOldAttachments(const std::string& profilePath, int holdDays, Clock& clock) {
  std::string ini = profile::openedAttachmentListPath(profilePath);
  if (ini.empty()) return 0;
  int deleted = 0;
  std::time_t now = clock.epochSeconds();
  LocalTime today = clock.localTime();
  for (int a = 1; a <= 99; ++a) {
    // Noon of today keeps a daylight-saving hour from skipping or repeating a day.
    std::time_t noon = now - (today.hour * 3600 + today.minute * 60 + today.second) + 12 * 3600;
    // With holdDays 3, a = 1 gives the day 4 days back and a = 99 the day 102 days back; days up
    // to 3 back are kept. Counting from noon, whole days of 86400 seconds still land on the
    // intended dates.
    LocalTime day = LocalTime::fromEpoch(noon - static_cast<std::time_t>(holdDays + a) * 86400);
    std::string section = attachOpenedSection(day);
    auto keys = ini::keyNames(section, ini);
    if (keys.empty()) continue;
    for (const auto& file : keys)
      if (::unlink(file.c_str()) == 0) ++deleted;
    // The whole section is cleared even when some of its files could not be deleted.
    ini::writeString(section, std::nullopt, std::nullopt, ini);
  }
  return deleted;
}

// --- handlers ---

FileJobs::FileJobs(FileJobContext context) : ctx_(std::move(context)) {}

bool FileJobs::handles(std::string_view mode) {
  static constexpr std::string_view kModes[] = {"OPEN",    "SAVE",       "SAVEAS",      "EDIT",      "UPLOAD",
                                                "NEW_DIR", "RENAME_DIR", "RENAME_FILE", "DEL_FILE",  "MOVE_FILE",
                                                "LIST",    "SEND_MAIL",  "LIST_LOG",    "UPLOAD_LOG"};
  // This list must match the modes registerFileJobs enters, or the table and handles disagree.
  return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

void FileJobs::setSaveFolder(const std::string& folder) {
  // Taking runMutex_ means the folder never changes while a job is running.
  std::lock_guard lock(runMutex_);
  ctx_.saveFolder = folder;
}

std::optional<FileJobResult> FileJobs::run(std::string_view mode, const std::string& job, const JobIds& ids) {
  // The lock is held for the whole handler, including downloads and folder dialogs, so a second
  // run waits until it ends.
  std::lock_guard lock(runMutex_);
  if (mode == "NEW_DIR") return newDir(job);
  if (mode == "DEL_FILE") return deleteFile(job);
  if (mode == "MOVE_FILE") return moveFile(job);
  if (mode == "RENAME_FILE") return renameFile(job);
  if (mode == "RENAME_DIR") return renameDir(job);
  if (mode == "LIST") return list(job, false);
  if (mode == "LIST_LOG") return list(job, true);
  if (mode == "OPEN") return open(job, ids);
  if (mode == "EDIT") return edit(job, ids);
  if (mode == "SAVE") return save(job, ids, false);
  if (mode == "SAVEAS") return save(job, ids, true);
  if (mode == "SEND_MAIL") return sendMailJob(job, ids);
  if (mode == "UPLOAD") return upload(job, false, ids);
  if (mode == "UPLOAD_LOG") return upload(job, true, ids);
  return std::nullopt;
}

std::string FileJobs::documentSystemOf(const JobIds& ids) const {
  // A configured URL wins; otherwise a trailing "batch/" is dropped from the job's URL, so
  // ".../ds/batch/" becomes ".../ds/".
  if (!ctx_.documentSystemUrl.empty() || ids.baseUrl.empty()) return ctx_.documentSystemUrl;
  // Task processing posts to the batch URL, the document system URL + "batch/".
  std::string url = ids.baseUrl;
  if (url.size() >= 6 && url.compare(url.size() - 6, 6, "batch/") == 0) url.resize(url.size() - 6);
  return url;
}

std::string FileJobs::rememberedSaveAsFolder() const {
  // saveAsMutex_ is separate from runMutex_, so this can be read while a job holds the run lock.
  std::lock_guard lock(saveAsMutex_);
  return saveAsFolder_;
}

FileJobResult FileJobs::newDir(const std::string& job) {
  return frame(ctx_.log, filetext::kNewDir, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string dir = attr(file, "dir");
    if (dir.empty()) return fail(r, filetext::kNoDirName);
    // A dir of "." resolves to the save folder itself, which already exists and so counts as
    // success.
    auto path = folderUnder(ctx_.saveFolder, dir, "建立目錄失敗", r);
    if (!path) return "";
    // An existing folder is success; otherwise it is created with its parents.
    if (!folderExists(*path) && !createFolderLevels(*path))
      return fail(r, format(filetext::kDirCreateFailed, path->c_str()));
    return format(filetext::kNewDir.success, path->c_str());
  });
}

FileJobResult FileJobs::deleteFile(const std::string& job) {
  return frame(ctx_.log, filetext::kDelFile, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string name = attr(file, "name"), dir = attr(file, "dir");
    if (name.empty()) return fail(r, filetext::kNoDeleteName);
    if (dir.empty()) return fail(r, filetext::kNoPath);
    // Every refusal below carries the requested name.
    const std::string refusal = std::string(filetext::kDelFile.failure) + name;
    if (!plainName(name)) return fail(r, refusal);
    auto folder = folderUnder(ctx_.saveFolder, dir, refusal, r);
    if (!folder) return "";
    std::string path = join(*folder, name);
    struct stat st;
    // lstat lets a link be deleted itself instead of its target; a folder is reported as missing
    // rather than removed.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return fail(r, format(filetext::kDeleteMissing, path.c_str()));
    // errno is read right after unlink fails, before any other call can change it.
    if (::unlink(path.c_str()) != 0) return fail(r, std::string(filetext::kDelFile.failure) + errnoText(errno));
    return format(filetext::kDelFile.success, path.c_str());
  });
}

FileJobResult FileJobs::moveFile(const std::string& job) {
  return frame(ctx_.log, filetext::kMoveFile, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string name = attr(file, "name"), target = attr(file, "new"), dir = attr(file, "dir");
    if (name.empty()) return fail(r, filetext::kNoMoveName);
    if (target.empty()) return fail(r, filetext::kNoMoveTarget);
    if (dir.empty()) return fail(r, filetext::kNoPath);
    const std::string refusal = std::string(filetext::kMoveFile.failure) + name;
    if (!plainName(name)) return fail(r, refusal);
    auto from = folderUnder(ctx_.saveFolder, dir, refusal, r);
    if (!from) return "";
    // new names a destination folder, also confined to the save folder; the file keeps its name.
    auto to = folderUnder(ctx_.saveFolder, target, refusal, r);
    if (!to) return "";
    std::string source = join(*from, name), dest = join(*to, name);
    if (!fileExists(source)) return fail(r, format(filetext::kMoveMissing, source.c_str()));
    // An existing file of that name in the target folder makes the move fail instead of being
    // replaced.
    if (int e = moveNoReplace(source, dest)) return fail(r, std::string(filetext::kMoveFile.failure) + errnoText(e));
    return format(filetext::kMoveFile.success, source.c_str(), dest.c_str());
  });
}

FileJobResult FileJobs::renameFile(const std::string& job) {
  return frame(ctx_.log, filetext::kRenameFile, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string name = attr(file, "name"), target = attr(file, "new"), dir = attr(file, "dir");
    if (name.empty()) return fail(r, filetext::kNoRenameName);
    if (target.empty()) return fail(r, filetext::kNoNewFileName);
    if (dir.empty()) return fail(r, filetext::kNoPath);
    const std::string refusal = std::string(filetext::kRenameFile.failure) + name;
    // Both names must be plain, so the file stays in its folder under the new name.
    if (!plainName(name) || !plainName(target)) return fail(r, refusal);
    auto folder = folderUnder(ctx_.saveFolder, dir, refusal, r);
    if (!folder) return "";
    std::string source = join(*folder, name), dest = join(*folder, target);
    if (!fileExists(source)) return fail(r, format(filetext::kRenameMissing, source.c_str()));
    if (int e = moveNoReplace(source, dest)) return fail(r, std::string(filetext::kRenameFile.failure) + errnoText(e));
    return format(filetext::kRenameFile.success, source.c_str(), dest.c_str());
  });
}

FileJobResult FileJobs::renameDir(const std::string& job) {
  return frame(ctx_.log, filetext::kRenameDir, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string target = attr(file, "new"), dir = attr(file, "dir");
    if (target.empty()) return fail(r, filetext::kNoNewDirName);
    if (dir.empty()) return fail(r, filetext::kNoDirName);
    auto rel = relativeFolder(dir);
    // A folder name must be there to rename: the save folder itself and climbing out are refused.
    if (!rel || rel->empty()) return fail(r, filetext::kRenameDirFormat);
    const std::string refusal = std::string(filetext::kRenameDirFailed) + target;
    if (!plainName(target)) return fail(r, refusal);
    std::string source = join(ctx_.saveFolder, *rel);
    // Checked after the join, so a link in the chain that leads out of the save folder is refused.
    if (!staysInside(ctx_.saveFolder, source)) return fail(r, filetext::kRenameDirFormat);
    if (!folderExists(source)) return fail(r, format(filetext::kRenameDirMissing, source.c_str()));
    // target passed plainName, so it adds exactly one name segment to the folderOf result.
    std::string dest = join(folderOf(source), target);
    if (int e = moveNoReplace(source, dest)) return fail(r, std::string(filetext::kRenameDirFailed) + errnoText(e));
    return format(filetext::kRenameDir.success, source.c_str(), dest.c_str());
  });
}

FileJobResult FileJobs::list(const std::string& job, bool absolute) {
  const HandlerTexts& t = absolute ? filetext::kListLog : filetext::kList;
  return frame(ctx_.log, t, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string dir = attr(file, "dir");
    if (dir.empty()) return fail(r, filetext::kNoListDir);
    std::string folder;
    if (absolute) {
      // A log folder is named whole; a name that is not an absolute path is never made relative to
      // wherever the tool happens to run.
      folder = dir;
      if (folder.front() != '/') return fail(r, format(filetext::kListMissing, folder.c_str()));
    } else {
      auto path = folderUnder(ctx_.saveFolder, dir, t.failure, r);
      if (!path) return "";
      folder = *path;
    }
    // LIST creates a missing folder, so a new folder lists as empty instead of failing.
    if (!folderExists(folder) && !createFolderLevels(folder))
      return fail(r, format(filetext::kListMissing, folder.c_str()));
    // The XML goes back as content; the success line only names the folder.
    r.content = folderListing(folder);
    return format(t.success, folder.c_str());
  });
}

std::string FileJobs::download(const JobIds& ids, const std::string& idx, const std::string& path) {
  // The job's URL wins over the context's; an empty return means downloaded, otherwise the URL is
  // returned, and callers treat any non-empty value as failure.
  std::string url = getFileUrl(ids.baseUrl.empty() ? ctx_.baseUrl : ids.baseUrl, ids.uid, ids.sid, idx, ids.lid);
  ctx_.log.log(format(filetext::kDownloadLog, url.c_str(), path.c_str()));
  return ctx_.client.download(url, path) == 0 ? std::string() : url;
}

namespace {
// The name a downloaded document gets: the job's name (checked) or, without one, the idx.
bool downloadName(pugi::xml_node file, const std::string& idx, std::string& stem, std::string& ext) {
  std::string name = attr(file, "name");
  // Without a name the idx becomes the file name, and it is checked the same way.
  if (name.empty()) name = idx;
  // A name holding a separator could place the download outside the chosen folder, so it is
  // refused.
  if (!plainName(name)) return false;
  std::tie(stem, ext) = splitName(name, attr(file, "ext"));
  return true;
}
}  // namespace

FileJobResult FileJobs::open(const std::string& job, const JobIds& ids) {
  return frame(ctx_.log, filetext::kOpen, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string idx = attr(file, "idx");
    if (idx.empty()) return fail(r, filetext::kNoIdx);
    std::string stem, ext;
    if (!downloadName(file, idx, stem, ext)) return fail(r, std::string(filetext::kOpen.failure) + attr(file, "name"));
    // A free name is chosen, so an earlier copy of the same document in the temporary folder is
    // never overwritten.
    std::string path = uniqueFileName(ctx_.tempFolder, stem, ext);
    if (path.empty()) return fail(r, filetext::kDownloadFailed);
    if (!download(ids, idx, path).empty()) return fail(r, format(filetext::kOpenDownloadFailed, path.c_str()));
    // Recorded before the open attempt, so purgeOldAttachments removes the file even when opening
    // fails.
    recordOpenedAttachment(ctx_.profilePath, path, qor::clock().localTime());
    std::string why;
    if (!openWithShell(ctx_.launcher, path, why))
      return fail(r, format(filetext::kOpenFailed, path.c_str(), why.c_str()));
    return format(filetext::kOpen.success, path.c_str());
  });
}

FileJobResult FileJobs::edit(const std::string& job, const JobIds& ids) {
  return frame(ctx_.log, filetext::kEdit, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string name = attr(file, "name"), idx = attr(file, "idx"), sn = serialOf(file);
    if (name.empty()) return fail(r, filetext::kNoFileName);
    if (idx.empty()) return fail(r, filetext::kNoIdxSerial);
    if (sn.empty()) return fail(r, filetext::kNoEditSn);
    // sn and idx are set before the checks below, so the report carries them even when the
    // download or the open fails.
    r.sn = sn;
    r.idx = idx;
    std::string stem, ext;
    if (!downloadName(file, idx, stem, ext)) return fail(r, std::string(filetext::kEdit.failure) + ":" + name);
    std::string path = uniqueFileName(ctx_.tempFolder, stem, ext);
    if (path.empty()) return fail(r, filetext::kDownloadFailed);
    if (!download(ids, idx, path).empty()) return fail(r, format(filetext::kEditDownloadFailed, path.c_str()));
    recordOpenedAttachment(ctx_.profilePath, path, qor::clock().localTime());
    // The copy is registered with its SN and the document system URL only when an
    // opened-attachment list was given.
    if (ctx_.opened) ctx_.opened->add(path, sn, documentSystemOf(ids));
    std::string why;
    if (!openWithShell(ctx_.launcher, path, why))
      return fail(r, format(filetext::kEditOpenFailed, path.c_str(), why.c_str()));
    return format(filetext::kEdit.success, path.c_str());
  });
}

FileJobResult FileJobs::save(const std::string& job, const JobIds& ids, bool saveAs) {
  return frame(ctx_.log, filetext::kSave, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string idx = attr(file, "idx"), dir = attr(file, "dir");
    if (idx.empty()) return fail(r, filetext::kNoIdx);
    if (dir.empty()) return fail(r, filetext::kNoSaveDir);
    const std::string refusal = std::string(filetext::kSave.failure) + dir;
    std::string folder;
    if (saveAs) {
      // A remembered folder is used as is, whatever dir says.
      folder = rememberedSaveAsFolder();
      // The dialog opens only when nothing is remembered and dir is "0"; the folder chosen there
      // is kept for later save-as jobs.
      if (folder.empty() && dir == "0") {
        ui::FileDialog dialog;
        dialog.folder = ctx_.saveFolder;
        auto chosen = ctx_.ui.chooseFolder(dialog);
        if (!chosen || chosen->empty()) return fail(r, filetext::kNoSaveDir);
        folder = *chosen;
        std::lock_guard lock(saveAsMutex_);
        saveAsFolder_ = folder;
      } else if (folder.empty()) {
        // The job names the folder itself: a full path as given, anything else under the save folder.
        std::string d = dir;
        std::replace(d.begin(), d.end(), '\\', '/');
        if (d.front() == '/') {
          // A full path is taken only inside the save folder: the server never places files anywhere
          // else on the workstation (a start-up folder, a shell profile).
          if (!relativeFolder(d.substr(1)) || !staysInside(ctx_.saveFolder, d)) return fail(r, refusal);
          folder = d;
        } else {
          auto path = folderUnder(ctx_.saveFolder, dir, refusal, r);
          if (!path) return "";
          folder = *path;
        }
      }
    } else {
      auto path = folderUnder(ctx_.saveFolder, dir, refusal, r);
      if (!path) return "";
      folder = *path;
    }
    if (!folderExists(folder) && !createFolderLevels(folder))
      return fail(r, format(filetext::kSaveDirFailed, folder.c_str()));
    std::string stem, ext;
    if (!downloadName(file, idx, stem, ext)) return fail(r, std::string(filetext::kSave.failure) + attr(file, "name"));
    std::string path = uniqueFileName(folder, stem, ext);
    // A full folder of taken names and a failed download give the same message.
    if (path.empty() || !download(ids, idx, path).empty())
      return fail(r, format(filetext::kSaveDownloadFailed, path.c_str()));
    return format(filetext::kSave.success, path.c_str());
  });
}

FileJobResult FileJobs::sendMailJob(const std::string& job, const JobIds& ids) {
  return frame(ctx_.log, filetext::kSendMail, job, [&](pugi::xml_node file, FileJobResult& r) -> std::string {
    std::string idx = attr(file, "idx");
    if (idx.empty()) return fail(r, filetext::kNoIdx);
    std::string stem, ext;
    if (!downloadName(file, idx, stem, ext))
      return fail(r, std::string(filetext::kSendMail.failure) + ":" + attr(file, "name"));
    std::string path = uniqueFileName(ctx_.tempFolder, stem, ext);
    if (path.empty()) return fail(r, filetext::kDownloadFailed);
    if (!download(ids, idx, path).empty()) return fail(r, format(filetext::kMailDownloadFailed, path.c_str()));
    recordOpenedAttachment(ctx_.profilePath, path, qor::clock().localTime());
    // The mail outcome becomes the message, so a mail failure is logged as failure even though the
    // work returns its success line; the file stays downloaded and recorded.
    r.message = sendMail(ctx_.launcher, path);
    return format(filetext::kSendMail.success, path.c_str());
  });
}

}  // namespace qor::print
