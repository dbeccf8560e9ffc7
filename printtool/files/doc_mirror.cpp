/*
 * Keeps a local copy of a server's document folders. pass() goes through the comma-separated
 * employee numbers and asks the wait page for the folder tree changed since lastTime_. walkDir()
 * creates each DIR folder recursively, and listFolder() asks the list page for that folder's
 * documents. It downloads files that are missing or whose hash differs, then deletes local files
 * the server no longer lists. run() repeats pass() every second. Exchanges go through a
 * MirrorTransport, which is either supplied by the caller or a ClientTransport wrapping a
 * RequestClient.
 */
#include "printtool/files/doc_mirror.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <pugixml.hpp>
#include <set>

#include "common/request_client.h"
#include "common/xml_util.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/file_texts.h"
#include "printtool/files/upload.h"
#include "printtool/format.h"

namespace qor::print {

// With home "/home/u/", "c:\qor\papyra\doc" becomes "c:/qor/papyra/doc", then "/qor/papyra/doc",
// then "qor/papyra/doc", and the result is "/home/u/qor/papyra/doc". "/srv/doc" is returned
// unchanged, and an empty value gives "/home/u".
std::string mirrorRoot(std::string_view docFolder, const std::string& homeFolder) {
  std::string d(docFolder);
  std::replace(d.begin(), d.end(), '\\', '/');
  if (!d.empty() && d.front() == '/') return d;
  if (d.size() >= 2 && d[1] == ':') d = d.substr(2);
  while (!d.empty() && d.front() == '/') d.erase(d.begin());
  std::string home = homeFolder;
  while (!home.empty() && home.back() == '/') home.pop_back();
  return d.empty() ? home : home + "/" + d;
}

int DocMirror::ClientTransport::send(const std::string& url, const std::string& request, std::string& response) {
  return client->send(url, request, response);
}

int DocMirror::ClientTransport::download(const std::string& url, const std::string& path) {
  return client->download(url, path);
}

// own_ is declared before transport_, so it already wraps the client when transport_ binds to it.
// The trailing slash added below lets page names be appended directly.
DocMirror::DocMirror(LogSink& log, RequestClient& client, DocMirrorSettings settings)
    : log_(log), own_(&client), transport_(own_), settings_(std::move(settings)) {
  if (!settings_.documentSystemUrl.empty() && settings_.documentSystemUrl.back() != '/')
    settings_.documentSystemUrl += '/';
}

// Here own_ keeps its null client and is never used.
DocMirror::DocMirror(LogSink& log, MirrorTransport& transport, DocMirrorSettings settings)
    : log_(log), transport_(transport), settings_(std::move(settings)) {
  if (!settings_.documentSystemUrl.empty() && settings_.documentSystemUrl.back() != '/')
    settings_.documentSystemUrl += '/';
}

std::string DocMirror::host() const {
  return urlHost(settings_.documentSystemUrl);
}

bool DocMirror::pass() {
  std::string host = this->host();
  std::string list = settings_.employeeNumbers;
  size_t pos = 0;
  // `<=` makes the text after the last comma count as an entry. An empty text or "a,,b" yields
  // empty entries, which are skipped.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(pos, comma - pos);
    pos = comma + 1;
    if (entry.empty() || !plainName(entry) || !plainName(host)) continue;
    std::string folder = settings_.root + "/" + entry + "/" + host;
    if (!createFolderLevels(folder)) return false;
    std::string request =
        format(filetext::kWaitDocRequest, xmlEscape(entry, true).c_str(), xmlEscape(lastTime_, true).c_str());
    std::string answer;
    // A failed post, an unparsable answer or a missing time attribute moves on to the next
    // employee number. A single lastTime_ is shared by all of them.
    if (transport_.send(settings_.documentSystemUrl + filetext::kWaitDocPage, request, answer) != 0) continue;
    pugi::xml_document doc;
    if (!doc.load_string(answer.c_str())) continue;
    auto root = doc.document_element();
    auto time = root.attribute("time");
    if (!time) continue;
    lastTime_ = time.as_string();
    if (!createFolderLevels(folder)) return false;
    // A folder that cannot be made stops the remaining DIRs for this employee number; pass() still
    // goes on to the next one.
    for (auto dir : root.children("DIR"))
      if (!walkDir(dir, folder, entry)) break;
  }
  return true;
}

bool DocMirror::walkDir(const pugi::xml_node& dir, const std::string& parent, const std::string& entry) {
  std::string name = dir.attribute("name").as_string();
  // Skipping returns true, so sibling folders are still processed.
  if (!plainName(name)) return true;  // a name that would leave the tree is passed over
  std::string folder = parent + "/" + name;
  if (!createFolderLevels(folder)) return false;
  listFolder(entry, dir.attribute("id").as_string(), name, folder);
  for (auto child : dir.children("DIR"))
    if (!walkDir(child, folder, entry)) return false;
  return true;
}

void DocMirror::listFolder(const std::string& entry, const std::string& id, const std::string& name,
                           const std::string& folder) {
  std::string request = format(filetext::kListDocRequest, xmlEscape(entry, true).c_str(), xmlEscape(id, true).c_str(),
                               xmlEscape(name, true).c_str());
  std::string answer;
  // The list page is posted under "batch/" below the document system URL.
  if (transport_.send(settings_.documentSystemUrl + "batch/" + filetext::kListDocPage, request, answer) != 0) return;
  pugi::xml_document doc;
  if (!doc.load_string(answer.c_str())) return;
  for (auto docNode : doc.document_element().children("DOC")) {
    std::string docName = docNode.attribute("name").as_string();
    if (!plainName(docName)) continue;
    std::string docFolder = folder + "/" + docName;
    // Hashes are only compared when the document folder existed before; a newly made folder
    // downloads every file.
    bool existed = folderExists(docFolder);
    if (!existed && !createFolderLevels(docFolder)) continue;
    std::set<std::string> listed;
    // Names are collected before the plain-name filter, so any local file whose name the server
    // listed survives the deletion below.
    for (auto file : docNode.children("FILE")) listed.insert(file.attribute("name").as_string());
    for (auto file : docNode.children("FILE")) {
      std::string fileName = file.attribute("name").as_string();
      if (!plainName(fileName)) continue;
      std::string local = docFolder + "/" + fileName;
      if (existed && fileExists(local)) {
        std::string hash;
        if (hashFile(local, hash, 160, settings_.tempFolder) && hash == file.attribute("hash").as_string()) continue;
      }
      // A failed download abandons this document's remaining files, but the stale-file cleanup
      // still runs.
      if (transport_.download(file.text().as_string(), local) != 0) break;
      ++downloads_;
    }
    // What the server no longer lists goes in the same pass.
    if (DIR* d = ::opendir(docFolder.c_str())) {
      std::vector<std::string> stale;
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        std::string path = docFolder + "/" + n;
        // Only entries that are not folders and that the server did not list are deleted. Because
        // lstat is used, a link is removed itself rather than its target.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !listed.count(n)) stale.push_back(path);
      }
      ::closedir(d);
      for (const auto& path : stale)
        if (::unlink(path.c_str()) == 0) ++deletions_;
    }
  }
}

void DocMirror::run(const std::function<bool()>& ending, long threadId) {
  pthread_setname_np(pthread_self(), filetext::kMirrorThreadName);
  log_.log(format(filetext::kMirrorStart, static_cast<int>(threadId)));
  while (!ending()) {
    try {
      // An exception from one pass is logged, and the loop tries again a second later.
      pass();
    } catch (const std::exception& e) {
      log_.log(e.what());
    }
    if (ending()) break;
    qor::clock().sleepMs(1000);
  }
  pthread_setname_np(pthread_self(), "");
}

}  // namespace qor::print
