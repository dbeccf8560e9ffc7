#pragma once
// The document folder mirror: a local copy of the server's document folders under DOC_FOLDER, one
// thread per account, kept up to date every second through WaitDoc.aspx and ListDoc.aspx.
//
// Folder, document and file names come from the server; a name that is not a plain name (separators,
// "." or "..") is passed over, so nothing is written outside the mirror's folder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/log_sink.h"

namespace pugi {
class xml_node;
}

namespace qor {
class RequestClient;
}

namespace qor::print {

struct DocMirrorSettings {
  std::string root;               // DOC_FOLDER, as a local folder
  std::string documentSystemUrl;  // the account's document system URL (with a trailing '/')
  std::string employeeNumbers;    // the account's employee number text, "," separated
  std::string tempFolder;         // where hash copies are made
};

// The exchanges of a mirror: posts to WaitDoc.aspx and ListDoc.aspx, and file downloads.
class MirrorTransport {
 public:
  virtual ~MirrorTransport() = default;
  // 0 when the page answered.
  virtual int send(const std::string& url, const std::string& request, std::string& response) = 0;
  // 0 when the file arrived whole.
  virtual int download(const std::string& url, const std::string& path) = 0;
};

class DocMirror {
 public:
  DocMirror(LogSink& log, RequestClient& client, DocMirrorSettings settings);
  DocMirror(LogSink& log, MirrorTransport& transport, DocMirrorSettings settings);

  // One pass over the employee numbers; false when it ended early (a folder that could not be made).
  bool pass();
  // The thread's loop: a pass every second until `ending` says so (the tool's exit or stop-wait flag).
  void run(const std::function<bool()>& ending, long threadId);

  const std::string& lastTime() const { return lastTime_; }
  std::string host() const;
  // Downloads made and files deleted since the start.
  int downloads() const { return downloads_; }
  int deletions() const { return deletions_; }

 private:
  bool walkDir(const pugi::xml_node& dir, const std::string& parent, const std::string& entry);
  void listFolder(const std::string& entry, const std::string& id, const std::string& name, const std::string& folder);
  struct ClientTransport final : MirrorTransport {
    explicit ClientTransport(RequestClient* c) : client(c) {}
    int send(const std::string& url, const std::string& request, std::string& response) override;
    int download(const std::string& url, const std::string& path) override;
    RequestClient* client;
  };
  LogSink& log_;
  ClientTransport own_{nullptr};
  MirrorTransport& transport_;
  DocMirrorSettings settings_;
  std::string lastTime_;
  int downloads_ = 0;
  int deletions_ = 0;
};

// The mirror's folder for a DOC_FOLDER value: an absolute path as it is; the Windows default
// ("c:\qor\papyra\doc") or another drive or relative path becomes the same folders under home.
std::string mirrorRoot(std::string_view docFolder, const std::string& homeFolder);

}  // namespace qor::print
