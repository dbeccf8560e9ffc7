#include "common/update.h"

#include <arpa/inet.h>
#include <elf.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xmldoc.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"

namespace qor::update {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The server keys of the signing tool that a fragment may neither empty nor remove.
constexpr std::string_view kServerKeys[] = {"ZQ", "WF2", "PAPYRA_SYS", "FILE_SYS"};
bool isServerKey(std::string_view key) {
  for (auto k : kServerKeys)
    if (lower(k) == lower(key)) return true;
  return false;
}

// A temporary ".ini" name of our own: the unique ".tmp" name stays reserved until the ".ini" file exists.
std::string temporaryIniPath() {
  const std::string reserved = uniqueTempFileName(tempFolder(), "~z~");
  if (reserved.empty()) return {};
  std::string name = reserved;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > name.rfind('/')) name.erase(dot);
  name += ".ini";
  const bool made = !fileExists(name) && writeWholeFile(name, "");
  ::unlink(reserved.c_str());
  return made ? name : std::string();
}

template <typename Header>
bool tablesInside(std::ifstream& in, uint64_t size, const Header& h) {
  const auto inside = [size](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
  if (!inside(h.e_phoff, uint64_t{h.e_phnum} * h.e_phentsize)) return false;
  if (!inside(h.e_shoff, uint64_t{h.e_shnum} * h.e_shentsize)) return false;
  using Section = std::conditional_t<sizeof(h.e_shoff) == 8, Elf64_Shdr, Elf32_Shdr>;
  if (h.e_shnum == 0 || h.e_shentsize != sizeof(Section)) return false;
  for (unsigned i = 0; i < h.e_shnum; ++i) {
    Section s{};
    in.seekg(static_cast<std::streamoff>(h.e_shoff + uint64_t{i} * sizeof(Section)));
    if (!in.read(reinterpret_cast<char*>(&s), sizeof s)) return false;
    if (s.sh_type != SHT_NOBITS && !inside(s.sh_offset, s.sh_size)) return false;
  }
  return true;
}

}  // namespace

std::string systemBaseName(std::string_view path) {
  std::string name = fileNameOf(path);
  const bool library = endsWith(name, ".so") || name.find(".so.") != std::string::npos;
  if (library) {
    name.erase(name.find(".so"));
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name.erase(0, 3);
    return name;
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool checkedOnThisPlatform(std::string_view fileName) {
  return lower(fileNameOf(fileName)) != "mfc100u.dll";
}

std::string checkUrl(std::string_view zqUrl, std::string_view zqPath, std::string_view filePath) {
  const std::string segment = "/" + std::string(zqPath) + "/";
  const size_t cut = zqPath.empty() ? std::string_view::npos : zqUrl.find(segment);
  if (cut == std::string_view::npos) return {};
  return std::string(zqUrl.substr(0, cut)) + segment + "version/tools/" + systemBaseName(filePath) + "/" +
         std::string(text::kCheckPage);
}

std::string updaterCheckUrl(std::string_view zqUrl) {
  const size_t cut = zqUrl.find("/zq/");
  if (cut == std::string_view::npos) return {};
  return std::string(zqUrl.substr(0, cut)) + "/zq/version/tools/" + std::string(text::kUpdaterName) + "/" +
         std::string(text::kCheckPage);
}

std::string siblingUrl(std::string_view checkUrl, std::string_view name) {
  std::string url(checkUrl);
  const size_t at = url.find(text::kCheckPage);
  if (at != std::string::npos) url.replace(at, text::kCheckPage.size(), name);
  return url;
}

bool acceptableDownloadName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string versionRequest(std::string_view ip, std::string_view version) {
  return "<REQUEST ip='" + std::string(ip) + "'>" + std::string(version) + "</REQUEST>";
}

std::string machineIpv4() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return "127.0.0.1";
  std::string last = "127.0.0.1";
  for (addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) last = buf;
  }
  freeaddrinfo(list);
  return last;
}

VersionAnswer readVersionAnswer(std::string_view answer, std::string_view checkUrl) {
  VersionAnswer out;
  XmlDoc doc;
  if (failed(doc.loadXML(answer))) return out;
  std::string value;
  doc.getAttribute("value", value);
  if (value == "yes" && doc.toChild("VER") == hr::S_OK) {
    std::string file;
    doc.getAttribute("file", file);
    doc.getAttribute("action", out.action);
    doc.getAttribute("ignore", out.ignore);
    if (!file.empty()) {
      if (acceptableDownloadName(file)) {
        out.newer = true;
        out.downloadUrl = siblingUrl(checkUrl, file);
      } else {
        out.refused.push_back(file);
      }
    }
  }
  // Fragments: the first INI anywhere in the answer, then its INI siblings.
  XmlDoc fragments;
  if (failed(fragments.loadXML(answer)) || fragments.toChild("//INI") != hr::S_OK) return out;
  do {
    std::string file, method;
    fragments.getAttribute("file", file);
    fragments.getAttribute("method", method);
    if (file.empty()) continue;
    if (!acceptableDownloadName(file)) {
      out.refused.push_back(file);
      continue;
    }
    out.fragments.push_back({siblingUrl(checkUrl, file), method == text::kRemoveMethod});
  } while (fragments.toNext("INI") == hr::S_OK);
  return out;
}

std::string httpsRetryUrl(std::string_view url) {
  return replaceAll(std::string(url), "http://", "https://");
}

VersionAnswer askVersion(RequestClient& client, LogSink& log, std::string_view checkUrl, std::string_view version,
                         std::string_view ip) {
  const std::string request = versionRequest(ip, version);
  std::string url(checkUrl), response;
  int status = client.send(url, request, response);
  if (status != request_status::kOk) {
    url = httpsRetryUrl(url);
    response.clear();
    status = client.send(url, request, response);
  }
  log.log(exchangeLogText(url, request, response), true);
  if (status != request_status::kOk) return {};
  VersionAnswer answer = readVersionAnswer(response, url);
  for (const auto& name : answer.refused) {
    char line[512];
    std::snprintf(line, sizeof line, text::kRefusedName, name.c_str());
    log.log(line, true);
  }
  return answer;
}

std::optional<std::string> versionToSend(std::string_view path, std::string_view missingVersion) {
  if (!fileExists(path)) return std::string(missingVersion);
  return readFileVersion(path);
}

std::optional<VersionAnswer> queryVersion(RequestClient& client, LogSink& log, std::string_view checkUrl,
                                          std::string_view path, std::string_view missingVersion) {
  if (checkUrl.empty() || !checkedOnThisPlatform(path)) return std::nullopt;
  auto version = versionToSend(path, missingVersion);
  if (!version) return std::nullopt;
  return askVersion(client, log, checkUrl, *version, machineIpv4());
}

std::vector<Companion> printToolCompanions() {
  return {{"libpgx32u.so", "1.0.3.1"}, {"watchQorPrint", "2018.12.1.1"}, {"Wirebox", "2018.12.1.1"}};
}

FileCheck checkSuiteFile(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileCheck::Unreadable;
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return FileCheck::Unreadable;
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
      ident[EI_DATA] != ELFDATA2LSB)
    return FileCheck::NotElf;
  in.seekg(0);
  const auto size = static_cast<uint64_t>(st.st_size);
  bool whole = false;
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr h{};
    whole = in.read(reinterpret_cast<char*>(&h), sizeof h) && tablesInside(in, size, h);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    Elf32_Ehdr h{};
    whole = in.read(reinterpret_cast<char*>(&h), sizeof h) && tablesInside(in, size, h);
  } else {
    return FileCheck::NotElf;
  }
  if (!whole) return FileCheck::Truncated;
  return readFileVersion(path) ? FileCheck::Ok : FileCheck::NoStamp;
}

std::string_view fileCheckText(FileCheck check) {
  switch (check) {
    case FileCheck::Ok:
      return "ok";
    case FileCheck::Unreadable:
      return "file cannot be read";
    case FileCheck::NotElf:
      return "not a program or library";
    case FileCheck::Truncated:
      return "file is incomplete";
    case FileCheck::NoStamp:
      return "no version stamp";
  }
  return "?";
}

bool replaceCompanionFile(RequestClient& client, LogSink& log, std::string_view url, std::string_view path) {
  const std::string target(path);
  // The URL names a file in the version folder, never one elsewhere on the server.
  if (!acceptableDownloadName(fileNameOf(url)) || url.find("..") != std::string_view::npos ||
      url.find('\\') != std::string_view::npos)
    return false;
  mode_t mode = 0755;
  struct stat st {};
  const bool present = ::stat(target.c_str(), &st) == 0;
  if (present) {
    mode = st.st_mode & 07777;
    copyFileOver(target, target + std::string(text::kCompanionBackupSuffix));
  }
  const std::string staged = target + ".new";
  ::unlink(staged.c_str());
  if (client.download(std::string(url), staged) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  const FileCheck check = checkSuiteFile(staged);
  if (check != FileCheck::Ok) {
    log.log(std::string(url) + ": " + std::string(fileCheckText(check)), true);
    ::unlink(staged.c_str());
    return false;
  }
  if (::chmod(staged.c_str(), mode) != 0 || ::rename(staged.c_str(), target.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

bool applyUpdateFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                         FragmentGuard guard) {
  const std::string fragment = temporaryIniPath();
  if (fragment.empty()) return false;
  if (client.download(std::string(url), fragment) != 0) {
    ::unlink(fragment.c_str());
    return false;
  }
  if (guard == FragmentGuard::ServerKeys) {
    // An empty server URL would cut the tool off; it is noted instead of copied.
    std::string bytes;
    readWholeFile(fragment, bytes);
    for (const auto& s : ini::imageSettings(bytes)) {
      if (isServerKey(s.key) && s.value.empty()) {
        ini::writeString(s.section, s.key, std::nullopt, fragment);
        ini::writeString("WEIRD_SET", s.key, "空值", std::string(profilePath));
      }
    }
  }
  // CloneIni deletes its source only once every value was written.
  profile::cloneIni(profilePath, fragment);
  const bool merged = !fileExists(fragment);
  ::unlink(fragment.c_str());
  return merged;
}

bool applyRemovalFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                          FragmentGuard guard) {
  const std::string fragment = temporaryIniPath();
  if (fragment.empty()) return false;
  if (client.download(std::string(url), fragment) != 0) {
    ::unlink(fragment.c_str());
    return false;
  }
  for (const auto& section : ini::sectionNames(fragment)) {
    for (const auto& key : ini::keyNames(section, fragment)) {
      if (guard == FragmentGuard::ServerKeys && isServerKey(key)) {
        ini::writeString("WEIRD_DEL", key, "不可移除", profilePath);
        continue;
      }
      ini::writeString(section, key, std::nullopt, profilePath);
    }
  }
  ::unlink(fragment.c_str());
  return true;
}

}  // namespace qor::update
