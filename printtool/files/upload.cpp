/*
 * Implements uploading a file to the document system. Each upload hashes and sends the same
 * temporary copy: TempCopy makes it, fileDigestBase64 hashes it, and postForm sends a record part
 * and a file part to SaveFile.aspx. The result is an UploadOutcome telling Done, HashFailed,
 * NotSent or Refused. uploadEdited sends back an attachment whose last-write time moved,
 * checkAttachment first asks the server for a name, and FileJobs::upload resolves a job's folder
 * before calling the same Uploader::upload.
 */
#include "printtool/files/upload.h"

#include <unistd.h>

#include <algorithm>
#include <pugixml.hpp>

#include "common/form_post.h"
#include "common/request_client.h"
#include "common/xml_util.h"
#include "platform/codepage.h"
#include "platform/file_digest.h"
#include "platform/locations.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/file_texts.h"
#include "printtool/files/opened_attachments.h"
#include "printtool/format.h"

namespace qor::print {
namespace {

// A temporary copy of a file, removed with its owner.
class TempCopy {
 public:
  // An empty folder means the platform's temporary folder; a trailing slash is added before a
  // unique name is picked.
  TempCopy(const std::string& source, const std::string& folder, std::string_view prefix) {
    std::string where = folder.empty() ? tempFolder() : folder;
    if (!where.empty() && where.back() != '/') where += '/';
    path_ = uniqueTempFileName(where, prefix);
    if (path_.empty()) {
      error_ = "no temporary file";
      return;
    }
    // On a failed copy, any partial file is removed and the path cleared, so ok() is false and the
    // destructor removes nothing.
    if (!copyFileOver(source, path_)) {
      error_ = fileExists(source) ? "copy failed" : "file not found";
      ::unlink(path_.c_str());
      path_.clear();
    }
  }
  // Removing the copy here cleans up on every return path of the callers.
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_, error_;
};

// An empty URL stays empty; otherwise there is exactly one slash before the page name.
std::string withSlash(std::string url) {
  if (!url.empty() && url.back() != '/') url += '/';
  return url;
}

}  // namespace

// Hashes a copy rather than the file itself. On failure, out holds the error text instead of a
// digest.
bool hashFile(const std::string& path, std::string& out, int bits, const std::string& tempFolder) {
  TempCopy copy(path, tempFolder, "Hsh");
  if (!copy.ok()) {
    out = copy.error() + ": " + path;
    return false;
  }
  std::string error;
  auto digest = fileDigestBase64(copy.path(), bits, error);
  if (!digest) {
    out = error;
    return false;
  }
  out = *digest;
  return true;
}

std::string urlHost(std::string_view url) {
  size_t start = 0;
  if (auto p = ifindAscii(url, "https://"); p != std::string_view::npos)
    start = p + 8;
  else if (auto q = ifindAscii(url, "http://"); q != std::string_view::npos)
    start = q + 7;
  auto end = url.find('/', start);
  return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int urlPort(std::string_view url) {
  return url.find("https://") != std::string_view::npos ? 443 : 80;
}

// The target field is the local file's own name.
std::string uploadRecord(const std::string& localPath, std::string_view documentSystemUrl, const std::string& hash,
                         const std::string& serial) {
  return format(filetext::kUploadRecord, localPath.c_str(), urlHost(documentSystemUrl).c_str(),
                fileNameOf(localPath).c_str(), hash.c_str(), urlPort(documentSystemUrl), serial.c_str());
}

Uploader::Uploader(LogSink& log, std::string tempFolder, int sslForTest)
    : log_(log), tempFolder_(std::move(tempFolder)), sslForTest_(sslForTest) {}

// Reduces the outcome to a bool and discards the detail.
bool Uploader::uploadFile(const std::string& localPath, const std::string& serial,
                          const std::string& documentSystemUrl) {
  return upload(localPath, serial, documentSystemUrl).ok();
}

UploadOutcome Uploader::upload(const std::string& localPath, const std::string& serial,
                               const std::string& documentSystemUrl, const std::string& target,
                               std::string_view copyPrefix) {
  // Returned unchanged on success.
  UploadOutcome outcome;
  // The bytes hashed are the bytes sent: one copy serves both, so an editor saving meanwhile cannot
  // make the record lie about the file.
  TempCopy copy(localPath, tempFolder_, copyPrefix);
  std::string hash, error;
  if (copy.ok()) {
    // The hash is a 160-bit digest, base64-encoded.
    if (auto digest = fileDigestBase64(copy.path(), 160, error)) hash = *digest;
  } else {
    error = copy.error() + ": " + localPath;
  }
  // An empty hash covers both a failed copy and a failed digest; detail carries the reason.
  if (hash.empty()) {
    log_.log(format(filetext::kHashFailed, error.c_str()));
    outcome.kind = UploadOutcome::HashFailed;
    outcome.detail = error;
    return outcome;
  }
  std::string page = withSlash(documentSystemUrl) + filetext::kUploadPage;
  log_.log(format(filetext::kUploadPageLog, page.c_str()));
  std::string record = uploadRecord(localPath, documentSystemUrl, hash, serial);
  // The record is rebuilt so its target is the server's name instead of the local file's.
  if (!target.empty()) {
    // The server names the file itself (attachment check): the record carries that name.
    record = format(filetext::kUploadRecord, localPath.c_str(), urlHost(documentSystemUrl).c_str(), target.c_str(),
                    hash.c_str(), urlPort(documentSystemUrl), serial.c_str());
  }
  log_.log(record);
  std::string name = target.empty() ? fileNameOf(localPath) : target;
  // The file part reads the copy but presents the original name, or the target.
  std::vector<FormPart> parts{{"record", record, {}, {}, "text/xml; charset=utf-8"},
                              {"file", {}, copy.path(), name, "application/octet-stream"}};
  FormPostOptions options;
  // Only SSL_FOR_TEST = 1 makes the post tolerant.
  options.tolerant = sslForTest_ == 1;
  std::string reply;
  int status = postForm(page, parts, reply, options);
  // A non-zero status means nothing was sent; detail is that status written as a number.
  if (status != 0) {
    outcome.kind = UploadOutcome::NotSent;
    outcome.detail = format("%d", status);
    log_.log(format(filetext::kUploadFailed, outcome.detail.c_str()));
    return outcome;
  }
  // The whole reply becomes the detail, and it is also what gets logged.
  if (reply.find(filetext::kUploadFailedReply) != std::string::npos) {
    outcome.kind = UploadOutcome::Refused;
    outcome.detail = reply;
    log_.log(format(filetext::kUploadFailed, reply.c_str()));
    return outcome;
  }
  log_.log(filetext::kUploadDone);
  return outcome;
}

// Returns false without uploading for an untracked path, an unreadable file, or a last-write time
// equal to the recorded one.
bool Uploader::uploadEdited(const std::string& path, OpenedAttachments& opened, ui::Ui& ui,
                            const NoticeSettings& notice) {
  auto entry = opened.find(path);
  if (!entry) return false;
  auto modified = lastWriteTime(path);
  if (!modified || *modified == entry->lastModify) return false;
  std::string hash;
  // This pre-check only proves the file can be copied and hashed; upload makes its own copy. On
  // failure, hash holds the error text that is logged.
  if (!hashFile(path, hash, 160, tempFolder_)) {
    log_.log(filetext::kPreUploadHashFailed);
    log_.log(format(filetext::kPreUploadHashFailedWhy, hash.c_str(), path.c_str()));
    return false;
  }
  UploadOutcome o = upload(path, entry->serial, entry->server);
  if (o.ok()) {
    // Stores the time read before the upload, so a save made during the upload leaves a newer time
    // and triggers another upload.
    opened.setLastModify(path, *modified);
    opened.backup();
    log_.log(filetext::kUpdateDone);
  } else {
    log_.log(format(filetext::kUpdateFailed, o.detail.c_str()));
  }
  if (notice.show) {
    ui::Notice n;
    // A configured text replaces both the success and the failure text.
    n.text = !notice.text.empty() ? notice.text : (o.ok() ? filetext::kNoticeSaved : filetext::kNoticeSaveFailed);
    // The notice fades in and out over 100 ms each and stays shown for holdMs.
    n.appearMs = 100;
    n.showMs = notice.holdMs;
    n.disappearMs = 100;
    ui.showNotice(n);
  }
  return o.ok();
}

bool Uploader::checkAttachment(const std::string& localPath, const std::string& batchUrl,
                               const std::string& documentSystemUrl) {
  // Uses its own client for each check, with only the SSL setting changed.
  RequestClient client(log_);
  RequestClient::Settings settings = client.settings();
  settings.sslForTest = sslForTest_;
  client.configure(settings);
  std::string request = format(filetext::kCheckAttchRequest, xmlEscape(fileNameOf(localPath), true).c_str());
  std::string reply;
  std::string page = withSlash(batchUrl) + filetext::kCheckAttchPage;
  int status = client.send(page, request, reply);
  log_.log(exchangeLogText(page, request, reply));
  pugi::xml_document doc;
  std::string serverName;
  if (status == 0 && doc.load_string(reply.c_str()))
    serverName = doc.document_element().attribute("FILENAME").as_string();
  // The server's FILENAME must be a plain name, so a name that carries folders is refused before
  // anything is sent.
  if (serverName.empty() || !plainName(serverName)) {
    log_.log(filetext::kAttachUploadError);
    return false;
  }
  // The copy that goes out carries the check's own prefix; it is gone again afterwards.
  UploadOutcome o = upload(localPath, "", documentSystemUrl, serverName, filetext::kCheckTempPrefix);
  // A hash failure logs its own text before the general error.
  if (o.kind == UploadOutcome::HashFailed) log_.log(filetext::kAttachHashFailed);
  if (!o.ok()) {
    log_.log(filetext::kAttachUploadError);
    return false;
  }
  return true;
}

}  // namespace qor::print

namespace qor::print {

// Validates the FILE element's attributes in order and reports the first problem found, then
// resolves the folder and uploads. fail stores the message, logs it and returns a copy of r.
FileJobResult FileJobs::upload(const std::string& job, bool logFile, const JobIds& ids) {
  const char* what = logFile ? filetext::kWhatLog : filetext::kWhatFile;
  ctx_.log.log(format(filetext::kUploadStart, what));
  FileJobResult r;
  try {
    pugi::xml_document doc;
    pugi::xml_node file;
    // A job that does not parse leaves file empty and is reported as having no FILE element.
    if (doc.load_string(job.c_str())) file = doc.select_node("//FILE").node();
    auto fail = [&](std::string message) {
      r.message = std::move(message);
      ctx_.log.log(r.message);
      return r;
    };
    if (!file) return fail(filetext::kUploadNoFile);
    std::string name = file.attribute("name").as_string(), dir = file.attribute("dir").as_string();
    std::string idx = file.attribute("idx").as_string(), sn = serialOf(file);
    if (name.empty()) return fail(format(filetext::kUploadNoName, what));
    if (dir.empty()) return fail(filetext::kUploadNoDir);
    // One refusal text, built with the file name, serves every rejected name or folder.
    const std::string refusal = format(filetext::kUploadJobFailedWhy, what, name.c_str());
    if (!plainName(name)) return fail(refusal);
    std::string folder;
    std::string d = dir;
    // Backslashes become slashes, so a dir like "a\b" resolves as "a/b".
    std::replace(d.begin(), d.end(), '\\', '/');
    if (logFile) {
      // Log files are named by their full folder, as the listing of log folders gives them; only files
      // of the tool's own folders leave the workstation this way.
      if (d.front() != '/') return fail(format(filetext::kUploadDirMissing, dir.c_str()));
      // The log folder counts only when one is set.
      bool own = staysInside(ctx_.saveFolder, d) || staysInside(ctx_.tempFolder, d) ||
                 (!ctx_.logFolder.empty() && staysInside(ctx_.logFolder, d));
      if (!own) return fail(refusal);
      folder = d;
    } else if (d.front() == '/') {
      // A full path only where the tool keeps documents: the save folder and the temporary folder.
      if (!staysInside(ctx_.saveFolder, d) && !staysInside(ctx_.tempFolder, d)) return fail(refusal);
      folder = d;
    } else {
      // relativeFolder may reject d. The joined folder is checked again so that no relative path
      // leads out of the save folder.
      auto rel = relativeFolder(d);
      if (!rel) return fail(refusal);
      folder = ctx_.saveFolder + "/" + *rel;
      if (!staysInside(ctx_.saveFolder, folder)) return fail(refusal);
    }
    if (!folderExists(folder)) return fail(format(filetext::kUploadDirMissing, folder.c_str()));
    // idx and sn are checked only after the folder exists, so a missing folder is reported first.
    if (idx.empty()) return fail(format(filetext::kUploadNoIdx, what));
    if (sn.empty()) return fail(format(filetext::kUploadNoSn, what));
    // Set before uploading, so later failures still carry sn and idx.
    r.sn = sn;
    r.idx = idx;
    if (!ctx_.uploader) return fail(format(filetext::kUploadJobFailed, what));
    std::string path = folder + "/" + name;
    UploadOutcome o = ctx_.uploader->upload(path, sn, documentSystemOf(ids));
    switch (o.kind) {
      case UploadOutcome::Done:
        ctx_.log.log(format(filetext::kUploadJobDone, what));
        // On success, r is returned with no message set.
        return r;
      case UploadOutcome::HashFailed:
        ctx_.log.log(format(filetext::kUploadHashFailedWhy, what, o.detail.c_str(), path.c_str()));
        return fail(format(filetext::kUploadHashFailed, what));
      case UploadOutcome::Refused:
        return fail(format(filetext::kUploadJobFailedReply, what, o.detail.c_str()));
      case UploadOutcome::NotSent:
        return fail(format(filetext::kUploadJobFailedWhy, what, o.detail.c_str()));
    }
  } catch (const std::exception&) {
    // Any std::exception gives the generic failure text; sn and idx stay set if they were reached.
    r.message = format(filetext::kUploadJobFailed, what);
    ctx_.log.log(r.message);
  }
  return r;
}

}  // namespace qor::print
