/*
 * Checks the server's version pages for newer builds of the tool and its companion files, and
 * fetches and installs them along with profile fragments. A check URL is built from the profile's
 * ZQ and ZQ_PATH, askVersion posts the file's version (retrying once over https), and
 * readVersionAnswer turns the answer into a download URL and a list of fragments. Each download is
 * staged or checked with checkSuiteFile before it replaces anything. SelfUpdate wraps each step in
 * traced(), so every step leaves begin and end notes in the startup trace and an exception counts
 * as false. Once a newer tool file is fetched, it is handed to the updater process.
 */
#include "common/update.h"

#include <arpa/inet.h>
#include <elf.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xmldoc.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"

namespace qor::update {

namespace {

// The search resumes just past the inserted text, so a `to` that contains `from` is not expanded
// again; an empty `from` would match at every position and is returned unchanged.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Only ASCII letters are folded, so multi-byte UTF-8 bytes pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The server keys of the signing tool that a fragment may neither empty nor remove.
constexpr std::string_view kServerKeys[] = {"ZQ", "WF2", "PAPYRA_SYS", "FILE_SYS"};
// The comparison ignores case: "zq" and "Zq" both count as the server key ZQ.
bool isServerKey(std::string_view key) {
  for (auto k : kServerKeys)
    if (lower(k) == lower(key)) return true;
  return false;
}

// A temporary ".ini" name of our own: the unique ".tmp" name stays reserved until the ".ini" file exists.
std::string temporaryIniPath() {
  // The unique ".tmp" name reserves a slot in the temp folder; its extension is swapped for
  // ".ini", and the ".ini" name is used only if no such file existed before.
  const std::string reserved = uniqueTempFileName(tempFolder(), "~z~");
  if (reserved.empty()) return {};
  std::string name = reserved;
  const size_t dot = name.rfind('.');
  // The dot must come after the last slash, so a dot in a folder name is never cut.
  if (dot != std::string::npos && dot > name.rfind('/')) name.erase(dot);
  name += ".ini";
  const bool made = !fileExists(name) && writeWholeFile(name, "");
  ::unlink(reserved.c_str());
  return made ? name : std::string();
}

// Confirms that the program header table, the section header table and every section's bytes lie
// inside a file of `size` bytes. A file that stops partway through would fail one of these checks.
template <typename Header>
bool tablesInside(std::ifstream& in, uint64_t size, const Header& h) {
  // Written so that it cannot overflow: with size 1000, offset 900 and length 200, the check is
  // 200 <= 100, which is false, where adding offset and length could wrap.
  const auto inside = [size](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
  if (!inside(h.e_phoff, uint64_t{h.e_phnum} * h.e_phentsize)) return false;
  if (!inside(h.e_shoff, uint64_t{h.e_shnum} * h.e_shentsize)) return false;
  using Section = std::conditional_t<sizeof(h.e_shoff) == 8, Elf64_Shdr, Elf32_Shdr>;
  // A file with no section headers, or with entries of a size other than the struct read below,
  // counts as not whole.
  if (h.e_shnum == 0 || h.e_shentsize != sizeof(Section)) return false;
  for (unsigned i = 0; i < h.e_shnum; ++i) {
    Section s{};
    in.seekg(static_cast<std::streamoff>(h.e_shoff + uint64_t{i} * sizeof(Section)));
    if (!in.read(reinterpret_cast<char*>(&s), sizeof s)) return false;
    // SHT_NOBITS sections such as .bss take up no file bytes, so their offset and size are not
    // checked against the file.
    if (s.sh_type != SHT_NOBITS && !inside(s.sh_offset, s.sh_size)) return false;
  }
  return true;
}

}  // namespace

// Gives the name the server uses for a file. "libpgx32u.so" and "libfoo.so.1.2" become "pgx32u"
// and "foo"; "tool.bin" becomes "tool"; ".hidden" stays as it is, because a leading dot is not
// treated as an extension.
std::string systemBaseName(std::string_view path) {
  std::string name = fileNameOf(path);
  const bool library = endsWith(name, ".so") || name.find(".so.") != std::string::npos;
  if (library) {
    name.erase(name.find(".so"));
    // The "lib" prefix is dropped only when something follows it, so a library named "lib.so"
    // stays "lib".
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name.erase(0, 3);
    return name;
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Every file is checked except mfc100u.dll, in any letter case, which is never queried on this
// platform.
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

// Like checkUrl, but the folder is always "zq" and the tool name is the updater's.
std::string updaterCheckUrl(std::string_view zqUrl) {
  const size_t cut = zqUrl.find("/zq/");
  if (cut == std::string_view::npos) return {};
  return std::string(zqUrl.substr(0, cut)) + "/zq/version/tools/" + std::string(text::kUpdaterName) + "/" +
         std::string(text::kCheckPage);
}

// Only the first occurrence of the check page is replaced; a URL that lacks it comes back
// unchanged.
std::string siblingUrl(std::string_view checkUrl, std::string_view name) {
  std::string url(checkUrl);
  const size_t at = url.find(text::kCheckPage);
  if (at != std::string::npos) url.replace(at, text::kCheckPage.size(), name);
  return url;
}

bool acceptableDownloadName(std::string_view name) {
  // A name no file can have (longer than a file name may be, "." or only blanks) or one holding
  // control characters is no mistake the tool should try to make work.
  constexpr size_t kLongestFileName = 255;
  if (name.empty() || name.size() > kLongestFileName || name == "." ||
      name.find_first_not_of(' ') == std::string_view::npos)
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  // Slashes and ".." are refused so that a name can never reach outside the folder it is joined
  // to.
  return name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string versionRequest(std::string_view ip, std::string_view version) {
  return "<REQUEST ip='" + std::string(ip) + "'>" + std::string(version) + "</REQUEST>";
}

std::string machineIpv4() {
  char host[256] = {};
  // The buffer is zeroed and gethostname gets one byte less, so the host name always ends in a NUL
  // even when it is cut short.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return "127.0.0.1";
  std::string last = "127.0.0.1";
  // When the host resolves to several IPv4 addresses, the last one listed is returned; a failed
  // lookup gives 127.0.0.1.
  for (addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) last = buf;
  }
  freeaddrinfo(list);
  return last;
}

// On text that is not XML, the answer is empty. The answer offers a new file only when the root
// has value='yes' and a VER child with a file name that acceptableDownloadName passes. action and
// ignore are copied whatever the file name is.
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
  // A second document is used because the first one's cursor now sits on VER; "//INI" finds the
  // first INI element at any depth.
  if (failed(fragments.loadXML(answer)) || fragments.toChild("//INI") != hr::S_OK) return out;
  do {
    std::string file, method;
    fragments.getAttribute("file", file);
    fragments.getAttribute("method", method);
    // In a do-while, `continue` jumps to the toNext condition, so an entry that is skipped or
    // refused still moves on to the next sibling.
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
  // Any status other than 0 (an HTTP error or a transport failure) triggers one retry over https,
  // with a cleared response. The log shows only the URL that was tried last.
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

// A file that is absent reports missingVersion, so the server can offer it. A file that exists
// without a version stamp gives nullopt, and no query is sent for it.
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

// Each entry gives the file name, the version sent when the file is absent, and the trace label of
// its check.
std::vector<Companion> printToolCompanions() {
  return {{"libpgx32u.so", "1.0.3.1", label::kPgx32uVersion},
          {"watchQorPrint", "2018.12.1.1", label::kWatchdogVersion},
          {"Wirebox", "2018.12.1.1", label::kWireboxVersion}};
}

FileCheck checkSuiteFile(std::string_view path) {
  struct stat st {};
  // Only a regular file is checked; a folder or a device counts as unreadable.
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileCheck::Unreadable;
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return FileCheck::Unreadable;
  unsigned char ident[EI_NIDENT] = {};
  // Only little-endian ELF files pass; a big-endian one counts as NotElf just like a text file.
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
      ident[EI_DATA] != ELFDATA2LSB)
    return FileCheck::NotElf;
  // The header is read again from offset 0 in full, now that its class says which struct fits it.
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
  // The last test needs a version stamp, so a whole ELF file without one still fails.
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

// A companion is replaced only through a ".new" staging file, which has to download in full and
// pass checkSuiteFile. The staging file then gets the old file's permission bits (0755 for a new
// file) and is renamed over the target. On every failure the staging file is removed and the
// target stays as it was.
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
    // A backup copy is made before the download starts, so it exists even when the update fails
    // later.
    copyFileOver(target, target + std::string(text::kCompanionBackupSuffix));
  }
  const std::string staged = target + ".new";
  ::unlink(staged.c_str());
  if (client.download(std::string(url), staged) != 0) {
    log.log(std::string(url) + ": " + client.lastError(), true);
    ::unlink(staged.c_str());
    return false;
  }
  const FileCheck check = checkSuiteFile(staged);
  if (check != FileCheck::Ok) {
    log.log(std::string(url) + ": " + std::string(fileCheckText(check)), true);
    ::unlink(staged.c_str());
    return false;
  }
  // rename() replaces the target in one step on the same file system, so no reader ever sees a
  // half-written companion.
  if (::chmod(staged.c_str(), mode) != 0 || ::rename(staged.c_str(), target.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

// Text with a NUL byte is refused. Otherwise the first line that is neither blank nor a ';' or '#'
// comment must open a section: "<html>" fails, "[SYSTEM]" passes, and a file of only comments or
// blank lines passes.
bool isProfileText(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return false;
  // Before the first section only blank and comment lines: anything else (an error page, a program)
  // is some other text, whose "key=value" pairs would otherwise be read as settings.
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    if (!line.empty() && line.front() != ';' && line.front() != '#') return line.front() == '[';
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

// A fragment fetched into a temporary profile of its own; empty when it could not be fetched or is
// no profile text.
static std::string downloadFragment(RequestClient& client, std::string_view url) {
  std::string fragment = temporaryIniPath();
  if (fragment.empty()) return {};
  std::string bytes;
  // Each failure path removes the temporary file, so a caller only ever gets back a path to a
  // fragment that passed isProfileText.
  if (client.download(std::string(url), fragment) != 0 || !readWholeFile(fragment, bytes) || !isProfileText(bytes)) {
    ::unlink(fragment.c_str());
    return {};
  }
  return fragment;
}

// Downloads the fragment and merges its values into the profile with profile::cloneIni. Under the
// ServerKeys guard, a server key with an empty value is first deleted from the fragment and noted
// in the profile under WEIRD_SET.
bool applyUpdateFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                         FragmentGuard guard) {
  const std::string fragment = downloadFragment(client, url);
  if (fragment.empty()) return false;
  if (guard == FragmentGuard::ServerKeys) {
    // An empty server URL would cut the tool off; it is noted instead of copied.
    std::string bytes;
    readWholeFile(fragment, bytes);
    // The settings are read from a snapshot of the bytes, while the deletions go to the file on
    // disk that cloneIni will read.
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

// Every key named in the fragment is deleted from the same section of the profile; the values in
// the fragment play no part. Under the ServerKeys guard, server keys stay, and each one is noted
// under WEIRD_DEL instead. The function returns true whenever the fragment was fetched.
bool applyRemovalFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                          FragmentGuard guard) {
  const std::string fragment = downloadFragment(client, url);
  if (fragment.empty()) return false;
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

// An empty action is always due. "2019-03-05" becomes the key 20190305, which is compared with
// today's key, so on 2019-03-04 (20190304) the action is not due. Trailing text such as
// "2019-03-05x" fills %c, sscanf returns 4, and the action is never due.
bool actionDue(std::string_view action, const LocalTime& now) {
  if (action.empty()) return true;
  int year = 0, month = 0, day = 0;
  char tail = 0;
  const std::string text(action);
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &year, &month, &day, &tail) != 3) return false;
  // The day is checked only against the range 1 to 31, so "2019-02-31" passes and simply sorts
  // after 2019-02-28.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  const auto key = [](int y, int m, int d) { return (static_cast<long>(y) * 100 + m) * 100 + d; };
  return key(now.year, now.month, now.day) >= key(year, month, day);
}

std::string rejectedVersionPath(std::string_view executablePath) {
  return std::string(executablePath) + std::string(text::kRejectedSuffix);
}

// The file next to the program holds one version that the user rejected before. Trailing line
// breaks are stripped. Anything empty, longer than 40 characters, or holding a character other
// than a digit or a dot reads as no note.
std::optional<std::string> rejectedVersion(std::string_view executablePath) {
  std::string bytes;
  if (!readWholeFile(rejectedVersionPath(executablePath), bytes)) return std::nullopt;
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (bytes.empty() || bytes.size() > 40 || bytes.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  return bytes;
}

bool noteRejectedVersion(std::string_view executablePath, std::string_view version) {
  return writeWholeFile(rejectedVersionPath(executablePath), std::string(version) + "\n");
}

void clearRejectedVersion(std::string_view executablePath) {
  ::unlink(rejectedVersionPath(executablePath).c_str());
}

std::string_view toolUpdateText(ToolUpdate outcome) {
  switch (outcome) {
    case ToolUpdate::NothingNewer:
      return "nothing newer";
    case ToolUpdate::NotYetDue:
      return "not yet due";
    case ToolUpdate::Declined:
      return "declined";
    case ToolUpdate::DownloadFailed:
      return "download failed";
    case ToolUpdate::NotNewer:
      return "download not newer";
    case ToolUpdate::Rejected:
      return "version taken back before";
    case ToolUpdate::UpdaterFailed:
      return "updater not started";
    case ToolUpdate::Started:
      return "updater started";
  }
  return "?";
}

SelfUpdate::SelfUpdate(RequestClient& client, LogSink& log, ui::Ui& ui, Clock& clock, ToolPaths paths,
                       profile::StartupTrace& trace)
    : client_(client), log_(log), ui_(ui), clock_(clock), paths_(std::move(paths)), trace_(trace) {
  // installFolder gets a trailing slash so that file names can be appended straight to it.
  // updateFolder loses its trailing slashes, but a lone "/" is kept.
  if (!paths_.installFolder.empty() && paths_.installFolder.back() != '/') paths_.installFolder += '/';
  while (paths_.updateFolder.size() > 1 && paths_.updateFolder.back() == '/') paths_.updateFolder.pop_back();
}

// The trace note names the step, then "begin", and later "end true", "end false" or "end
// exception" with its text. An exception never escapes and counts as false.
bool SelfUpdate::traced(std::string_view name, const std::function<bool()>& operation) {
  const std::string n(name);
  trace_.note(n + " begin");
  try {
    const bool result = operation();
    trace_.note(n + (result ? " end true" : " end false"));
    return result;
  } catch (const std::exception& e) {
    trace_.note(n + " end exception  " + e.what());
  } catch (...) {
    trace_.note(n + " end exception  unknown");
  }
  return false;
}

// With format "%s to %s" and values {"1.0", "2.0"}, the output is "1.0 to 2.0". A "%s" with no
// value left becomes nothing, values beyond the last "%s" are dropped, and any other '%' is copied
// as it is.
void SelfUpdate::logf(const char* format, std::initializer_list<std::string_view> values) {
  // The formats hold only "%s" conversions, filled in order.
  std::string out;
  auto value = values.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (value != values.end()) out += *value++;
      ++p;
    } else {
      out += *p;
    }
  }
  log_.log(out, false);
}

std::string SelfUpdate::checkUrlFor(std::string_view filePath) const {
  // The profile is read again on every call, so a fragment that changes ZQ takes effect at the
  // next check.
  const std::string zq = ini::getString("SYSTEM", "ZQ", "", 1024, paths_.profilePath);
  const std::string zqPath = ini::getString("SYSTEM", "ZQ_PATH", "zq", 64, paths_.profilePath);
  return checkUrl(zq, zqPath, filePath);
}

std::string SelfUpdate::runningVersion() const {
  return readFileVersion(paths_.executablePath).value_or(std::string(text::kNoVersion));
}

// Replacing the program needs write access to its folder: "/opt/q/tool" checks "/opt/q/", and a
// bare name checks ".".
bool canReplaceProgram(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : executablePath.substr(0, slash + 1);
  return ::access(folder.c_str(), W_OK) == 0;
}

// When the folder cannot be written, the message is logged only the first time for each
// SelfUpdate, and every update step that asks is skipped.
bool SelfUpdate::toolReplaceable() {
  if (replaceable_(paths_.executablePath)) return true;
  if (!readOnlyLogged_) {
    readOnlyLogged_ = true;
    logf(text::kProgramFolderReadOnly, {paths_.installFolder});
  }
  return false;
}

// The whole answer is returned even when nothing is newer, so the caller still sees its fragments
// and action.
VersionAnswer SelfUpdate::hasNewVersion() {
  VersionAnswer answer;
  traced(label::kToolVersion, [&] {
    if (!toolReplaceable()) return false;
    auto a = queryVersion(client_, log_, checkUrlFor(paths_.executablePath), paths_.executablePath, text::kNoVersion);
    if (a) answer = std::move(*a);
    return answer.newer;
  });
  return answer;
}

std::vector<Fragment> SelfUpdate::hasNewConfig() {
  std::vector<Fragment> fragments;
  traced(label::kConfigQuery, [&] {
    const std::string url = checkUrlFor(paths_.executablePath);
    if (url.empty()) return false;
    // This query sends kConfigQueryVersion in place of a file version, and it runs even when the
    // program folder is read-only.
    fragments = askVersion(client_, log_, url, text::kConfigQueryVersion, machineIpv4()).fragments;
    return !fragments.empty();
  });
  return fragments;
}

bool SelfUpdate::applyUpdateFragment(std::string_view url) {
  return traced(label::kUpdateFragment, [&] { return update::applyUpdateFragment(client_, paths_.profilePath, url); });
}

bool SelfUpdate::applyRemovalFragment(std::string_view url) {
  return traced(label::kRemovalFragment,
                [&] { return update::applyRemovalFragment(client_, paths_.profilePath, url); });
}

// First asks whether the companion in the install folder has a newer version, then replaces the
// file in a second traced step, only when a download URL came back.
bool SelfUpdate::updateCompanion(const Companion& companion) {
  const std::string path = paths_.installFolder + companion.fileName;
  std::string downloadUrl;
  traced(companion.traceLabel, [&] {
    if (!toolReplaceable()) return false;
    auto a = queryVersion(client_, log_, checkUrlFor(path), path, companion.missingVersion);
    if (a && a->newer) downloadUrl = a->downloadUrl;
    return !downloadUrl.empty();
  });
  if (downloadUrl.empty()) return false;
  return traced(label::kReplaceCompanion, [&] { return replaceCompanionFile(client_, log_, downloadUrl, path); });
}

// Returns the path of a whole, newer tool file in the update folder, or "" when there is none.
std::string SelfUpdate::fetchNewVersion(const VersionAnswer& answer) {
  const std::string name = fileNameOf(answer.downloadUrl);
  if (!acceptableDownloadName(name) || paths_.updateFolder.empty()) return {};
  createFolderLevels(paths_.updateFolder);
  const std::string target = paths_.updateFolder + "/" + name;
  const VersionNumber running = VersionNumber::parse(runningVersion());
  // A file left from an earlier check is reused when it carries a version higher than the running
  // one and passes checkSuiteFile. Otherwise it is deleted and fetched again.
  if (fileExists(target)) {
    // A copy from an earlier check is used only when it is whole and still an update.
    const auto version = readFileVersion(target);
    if (version && checkSuiteFile(target) == FileCheck::Ok && VersionNumber::parse(*version) > running) {
      logf(text::kCompareDownloaded, {runningVersion(), *version});
      return target;
    }
    if (!version) log_.log(std::string(text::kDownloadedUnreadable), false);
    ::unlink(target.c_str());
  } else {
    log_.log(std::string(text::kDownloadNew), false);
  }
  const bool fetched = client_.download(answer.downloadUrl, target) == 0;
  logf(text::kDownloadResult, {answer.downloadUrl, target, fetched ? text::kSucceeded : text::kFailed});
  if (!fetched) return {};
  const FileCheck check = checkSuiteFile(target);
  if (check != FileCheck::Ok) {
    log_.log(target + ": " + std::string(fileCheckText(check)), false);
    ::unlink(target.c_str());
    return {};
  }
  ::chmod(target.c_str(), 0755);
  return target;
}

// The updater runs hidden from the install folder, with the new file, the running program's path
// and the extra arguments, in that order. A new file that is not higher than the running version,
// a missing updater, or a failed start all end the update.
ToolUpdate SelfUpdate::startUpdater(const std::string& newFile, const std::vector<std::string>& extraArguments) {
  const std::string newVersion = readFileVersion(newFile).value_or(std::string(text::kNoVersion));
  if (!(VersionNumber::parse(newVersion) > VersionNumber::parse(runningVersion()))) {
    logf(text::kNotNewer, {newVersion, runningVersion()});
    return ToolUpdate::NotNewer;
  }
  // A version the user rejected before is not started again; the comparison is with the whole
  // noted text.
  if (rejectedVersion(paths_.executablePath) == newVersion) {
    logf(text::kRejectedBefore, {newVersion});
    // Fetched anew at the next check: the server may put a mended build under the same name.
    ::unlink(newFile.c_str());
    return ToolUpdate::Rejected;
  }
  logf(text::kUpdatingTo, {runningVersion(), newVersion});
  StartRequest r;
  r.program = paths_.installFolder + std::string(text::kUpdaterName);
  r.arguments = {newFile, paths_.executablePath};
  r.arguments.insert(r.arguments.end(), extraArguments.begin(), extraArguments.end());
  r.workingFolder = paths_.installFolder;
  r.show = ShowState::Hidden;
  if (!fileExists(r.program) || startProcess(r) <= 0) {
    log_.log(std::string(text::kUpdaterFailed), false);
    return ToolUpdate::UpdaterFailed;
  }
  return ToolUpdate::Started;
}

ToolUpdate SelfUpdate::startToolUpdate(const VersionAnswer& answer, const std::vector<std::string>& extraArguments) {
  ToolUpdate outcome = ToolUpdate::NothingNewer;
  traced(label::kStartToolUpdate, [&] {
    if (!answer.newer || !toolReplaceable()) return false;
    const std::string newFile = fetchNewVersion(answer);
    outcome = newFile.empty() ? ToolUpdate::DownloadFailed : startUpdater(newFile, extraArguments);
    return outcome == ToolUpdate::Started;
  });
  return outcome;
}

void SelfUpdate::checkDependencies() {
  traced(label::kDependencies, [&] {
    if (!toolReplaceable()) return false;
    const std::string checkPage = checkUrlFor(paths_.executablePath);
    if (checkPage.empty()) return false;
    std::string list;
    // The dependency page is fetched with a GET that has no body, from the check page's folder.
    if (client_.send(siblingUrl(checkPage, text::kDependencyPage), "", list, false) != request_status::kOk)
      return false;
    XmlDoc doc;
    // The cursor moves to the first VER under /RESOULT/DEPANDENCE; a list without one ends the
    // step as false.
    if (failed(doc.loadXML(list)) || doc.toChild("/RESOULT/DEPANDENCE") != hr::S_OK || doc.toChild("VER") != hr::S_OK)
      return false;
    do {
      std::string value, name, file;
      doc.getAttribute("value", value);
      doc.getAttribute("name", name);
      doc.getAttribute("file", file);
      if (value.empty() || name.empty() || file.empty()) continue;
      // Both names come from the server: neither may lead out of its folder.
      if (!acceptableDownloadName(name) || !acceptableDownloadName(file)) {
        // Only the name or names that fail the test are logged, so a good name is never listed as
        // refused.
        for (const auto& refused : {name, file}) {
          if (acceptableDownloadName(refused)) continue;
          char line[512];
          std::snprintf(line, sizeof line, text::kRefusedName, refused.c_str());
          log_.log(line, true);
        }
        continue;
      }
      const std::string local = paths_.installFolder + name;
      // A file that is present is updated only when it has a version stamp and the server offers a
      // newer one. An absent file is fetched straight from the entry's file name.
      if (fileExists(local)) {
        if (!readFileVersion(local)) continue;
        std::string downloadUrl;
        traced(label::kDependencyVersion, [&] {
          auto a = queryVersion(client_, log_, checkUrlFor(local), local, text::kNoVersion);
          if (a && a->newer) downloadUrl = a->downloadUrl;
          return !downloadUrl.empty();
        });
        if (!downloadUrl.empty())
          traced(label::kReplaceCompanion, [&] { return replaceCompanionFile(client_, log_, downloadUrl, local); });
      } else {
        traced(label::kReplaceCompanion,
               [&] { return replaceCompanionFile(client_, log_, siblingUrl(checkPage, file), local); });
      }
    } while (doc.toNext("VER") == hr::S_OK);
    return true;
  });
}

// Checks the tool, fetches the new file, and then decides whether to start the updater now.
ToolUpdate SelfUpdate::backgroundCheck() {
  ToolUpdate outcome = ToolUpdate::NothingNewer;
  traced(label::kBackgroundCheck, [&] {
    if (!toolReplaceable()) return false;
    auto answer =
        queryVersion(client_, log_, checkUrlFor(paths_.executablePath), paths_.executablePath, text::kNoVersion);
    if (!answer || !answer->newer) return false;
    // The file is fetched before the due date and the user's answer are checked. When the start is
    // put off, the copy waits in the update folder for fetchNewVersion to reuse at a later check.
    const std::string newFile = fetchNewVersion(*answer);
    if (!answer->action.empty()) {
      char moment[96];
      std::snprintf(moment, sizeof moment, text::kActionMoment, answer->action.c_str());
      logf(text::kActionDate, {moment});
    }
    if (!actionDue(answer->action, clock_.localTime())) {
      outcome = ToolUpdate::NotYetDue;
      return false;
    }
    // With SYSTEM/CONFIG_UPGREAD = 1 the user is asked first, and any answer other than Yes
    // declines the update.
    if (ini::getInt("SYSTEM", "CONFIG_UPGREAD", 0, paths_.profilePath) == 1 &&
        ui_.messageBox(ui::MessageBox(std::string(text::kAskCaption), std::string(text::kAskText), ui::Buttons::YesNo,
                                      ui::Icon::Question)) != ui::IDYES) {
      outcome = ToolUpdate::Declined;
      return false;
    }
    outcome = newFile.empty() ? ToolUpdate::DownloadFailed : startUpdater(newFile);
    return outcome == ToolUpdate::Started;
  });
  return outcome;
}

// Posts the whole profile, converted from ANSI to UTF-8, as CDATA to the ZQ page with the tool
// name and user id. Every failure, an exception included, is logged as one upload failure and
// returns false.
bool SelfUpdate::uploadProfile(std::string_view userId, std::string_view toolName) {
  try {
    std::string bytes;
    if (!readWholeFile(paths_.profilePath, bytes)) {
      log_.log(std::string(text::kUploadOpenFailed), false);
      return false;
    }
    XmlDoc doc;
    // The user id goes in as an attribute value, never as XML text.
    if (failed(doc.loadXML("<REQUEST ACTION_TYPE='set_user_tools_config'></REQUEST>")) ||
        doc.toChild("//REQUEST") != hr::S_OK || failed(doc.setAttribute("tool_name", toolName)) ||
        failed(doc.setAttribute("UID", userId)) || failed(doc.setCData(ansiToUtf8(bytes))))
      throw std::runtime_error(doc.lastError());
    std::string request, response;
    doc.getXml(request);
    const std::string url = ini::getString("SYSTEM", "ZQ", "", 1024, paths_.profilePath);
    const int status = client_.send(url, request, response);
    // The exchange is logged only when DEBUG/CONFIG_WRITE_LOG = 1, and it is logged before the
    // status is checked, so failed uploads appear too.
    if (ini::getInt("DEBUG", "CONFIG_WRITE_LOG", 0, paths_.profilePath) == 1)
      log_.log(exchangeLogText(url, request, response), false);
    if (status != request_status::kOk) throw std::runtime_error("send");
    return true;
  } catch (...) {
    log_.log(std::string(text::kUploadFailed), false);
    return false;
  }
}

}  // namespace qor::update
