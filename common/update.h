#pragma once
// Version check and self-update: the version page chk_curver.aspx of every file, the downloads of
// companion files and profile fragments, and the check that a downloaded program is whole before it
// may take the place of a working one. QorUpGrade shares the file check.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"

namespace qor {

class RequestClient;

namespace update {

// Texts of the version check.
namespace text {
inline constexpr const char* kVersionRequest = "<REQUEST ip='%s'>%s</REQUEST>";
inline constexpr std::string_view kCheckPage = "chk_curver.aspx";
inline constexpr std::string_view kDependencyPage = "version.xml";
inline constexpr std::string_view kNoVersion = "0.0.0.0";
inline constexpr std::string_view kConfigQueryVersion = "1.0.0.1";
inline constexpr std::string_view kUpdaterName = "QorUpGrade";
inline constexpr std::string_view kCompanionBackupSuffix = ".tmp";
inline constexpr std::string_view kRemoveMethod = "remove";
// Logged when a server names a file the tool will not write.
inline constexpr const char* kRefusedName = "拒絕下載檔名 %s";
}  // namespace text

// --- Names and URLs

// The name a file goes by in the version URLs: its name without folder and extension, with the
// platform's library form taken back to the system's ("libpgx32u.so" -> "pgx32u").
std::string systemBaseName(std::string_view path);
// False for the files that only exist on the original platform (the run-time library mfc100u.dll).
bool checkedOnThisPlatform(std::string_view fileName);
// The file's check URL: the ZQ URL cut before the first "/" + zqPath + "/", then "/" + zqPath +
// "/version/tools/" + the file's base name + "/chk_curver.aspx". Empty when the ZQ URL does not hold
// that segment (there is then no place to ask).
std::string checkUrl(std::string_view zqUrl, std::string_view zqPath, std::string_view filePath);
// The updater's own check URL, always under "/zq/".
std::string updaterCheckUrl(std::string_view zqUrl);
// The check URL with "chk_curver.aspx" replaced by `name` (the first occurrence).
std::string siblingUrl(std::string_view checkUrl, std::string_view name);
// A file name the server may give: not empty, no folder separator of either kind, no "..".
bool acceptableDownloadName(std::string_view name);

// --- The exchange

// "<REQUEST ip='%s'>%s</REQUEST>".
std::string versionRequest(std::string_view ip, std::string_view version);
// The last IPv4 address the host name resolves to; "127.0.0.1" when there is none.
std::string machineIpv4();

struct Fragment {
  std::string url;
  bool removal = false;  // method "remove"
};

struct VersionAnswer {
  bool newer = false;       // value "yes" and a file was named
  std::string downloadUrl;  // filled when newer
  std::string action;       // VER action: the update date, "" = now
  std::string ignore;       // VER ignore: "no" = compulsory
  std::vector<Fragment> fragments;
  // File names the answer gave that were refused (a folder or ".." in them).
  std::vector<std::string> refused;
};

// Reads a version answer; fragment and download URLs are built beside `checkUrl`. An answer that is
// not XML reads as no newer version and no fragments.
VersionAnswer readVersionAnswer(std::string_view answer, std::string_view checkUrl);

// The URL of the second try: every "http://" replaced by "https://".
std::string httpsRetryUrl(std::string_view url);

// Sends the version request; when the exchange fails, once more with "http://" replaced by
// "https://" (a URL that is already https is sent twice). Nothing newer when both fail.
VersionAnswer askVersion(RequestClient& client, LogSink& log, std::string_view checkUrl, std::string_view version,
                         std::string_view ip);

// The version sent for a file: its stamp, `missingVersion` when it does not exist; none when it
// exists but has no readable stamp (such a file is not checked).
std::optional<std::string> versionToSend(std::string_view path, std::string_view missingVersion);

// The version query of one file: none when the file is not checked; the answer otherwise.
std::optional<VersionAnswer> queryVersion(RequestClient& client, LogSink& log, std::string_view checkUrl,
                                          std::string_view path, std::string_view missingVersion);

// A companion file the print tool keeps up to date, with the version sent while it is missing.
struct Companion {
  std::string fileName;  // on this platform
  std::string missingVersion;
};
std::vector<Companion> printToolCompanions();

// --- Files

// Why a file may not take the place of a program or library of the suite.
enum class FileCheck { Ok, Unreadable, NotElf, Truncated, NoStamp };
// A whole ELF file (every section and program header table inside it) carrying a readable version
// stamp. A download cut short fails even when its stamp came through.
FileCheck checkSuiteFile(std::string_view path);
std::string_view fileCheckText(FileCheck check);

// Replace companion file: the current file is copied to its name + ".tmp"; the download goes to a
// staging name beside it and takes the file's place (by rename, keeping its permissions) only when it
// passed checkSuiteFile. A failed, cut or wrong download leaves the file as it was. True when the new
// file is in place.
bool replaceCompanionFile(RequestClient& client, LogSink& log, std::string_view url, std::string_view path);

// Which server keys a fragment may not clear or remove (the signing tool keeps its server URLs).
enum class FragmentGuard { None, ServerKeys };

// Apply update fragment: the fragment is downloaded into a temporary ".ini" file and cloned into
// the profile; the temporary file is deleted. True when merged.
bool applyUpdateFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                         FragmentGuard guard = FragmentGuard::None);
// Apply removal fragment: every key named in the fragment is deleted from the profile.
bool applyRemovalFragment(RequestClient& client, std::string_view profilePath, std::string_view url,
                          FragmentGuard guard = FragmentGuard::None);

}  // namespace update
}  // namespace qor
