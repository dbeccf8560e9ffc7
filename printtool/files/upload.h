#pragma once
// Carrying files back to the document system: the file hash, the upload to SaveFile.aspx with its
// request record, the upload of an edited attachment with its notice, and the attachment check.
//
// The record and the file travel in one multipart/form-data POST: the part "record" holds the record
// line (text/xml), the part "file" the file's bytes under its name (application/octet-stream).
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "ui/ui.h"

namespace qor::print {

class OpenedAttachments;

// hashFile: the digest of a temporary copy of the file (an editor may hold the file itself open), in
// base64. False with the reason in `out` when the file cannot be copied or read.
bool hashFile(const std::string& path, std::string& out, int bits = 160, const std::string& tempFolder = {});

// Host (between "://" and the next "/") and port (443 for "https://", else 80) of a document-system URL.
std::string urlHost(std::string_view url);
int urlPort(std::string_view url);
// "<REQUEST>Filename:%s,domain:%s,target:%s,hash:%s,port:%d,sn:%s</REQUEST>"
std::string uploadRecord(const std::string& localPath, std::string_view documentSystemUrl, const std::string& hash,
                         const std::string& serial);

struct UploadOutcome {
  enum Kind { Done, HashFailed, Refused, NotSent } kind = Done;
  std::string detail;  // the hash failure reason, the refusing reply or the transport status
  bool ok() const { return kind == Done; }
};

struct NoticeSettings {
  bool show = false;  // NOTIFY_UPDATEFILE = 1
  std::string text;   // NOTIFY_UPDATEFILE_MSG ("" = the tool's own texts)
  int holdMs = 3000;  // NOTIFY_UPDATEFILE_HLODTIME
};

class Uploader {
 public:
  Uploader(LogSink& log, std::string tempFolder, int sslForTest = 0);

  // uploadFile: true when the server took the file; every step logged.
  bool uploadFile(const std::string& localPath, const std::string& serial, const std::string& documentSystemUrl);
  // The same with the outcome in detail (the handlers' texts depend on it).
  // target: the name the server gives the file ("" = its own name); copyPrefix: the temporary copy's prefix.
  UploadOutcome upload(const std::string& localPath, const std::string& serial, const std::string& documentSystemUrl,
                       const std::string& target = {}, std::string_view copyPrefix = "Upl");

  // An edited attachment changed: uploads it under its serial number when the list knows it and its
  // last-write time moved, and shows the notice. False when nothing went out or the upload failed.
  bool uploadEdited(const std::string& path, OpenedAttachments& opened, ui::Ui& ui, const NoticeSettings& notice);

  // The attachment check: CheckAttch.aspx under the batch URL names the server file for a local file,
  // which then goes to SaveFile.aspx under that name.
  bool checkAttachment(const std::string& localPath, const std::string& batchUrl, const std::string& documentSystemUrl);

  const std::string& tempFolder() const { return tempFolder_; }

 private:
  LogSink& log_;
  std::string tempFolder_;
  int sslForTest_;
};

}  // namespace qor::print
