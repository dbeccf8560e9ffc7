#pragma once
// Version check and self-update: the version page chk_curver.aspx of every file, the downloads of
// companion files and profile fragments, and the check that a downloaded program is whole before it
// may take the place of a working one. QorUpGrade shares the file check.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/profile.h"
#include "platform/clock.h"
#include "ui/ui.h"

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
// The background check and the start of a tool update.
inline constexpr const char* kCompareDownloaded = "比對已下載檔案版本(本機 %s , 主機 %s)";
inline constexpr std::string_view kDownloadedUnreadable = "讀取已下載檔案版本失敗";
inline constexpr std::string_view kDownloadNew = "下載新版本檔案";
inline constexpr const char* kDownloadResult = "下載 %s 到 %s %s";
inline constexpr std::string_view kSucceeded = "成功";
inline constexpr std::string_view kFailed = "失敗";
inline constexpr const char* kActionDate = "指定更新日期 %s";
inline constexpr const char* kActionMoment = "%s 0:0:0";
inline constexpr std::string_view kAskCaption = "更新";
inline constexpr std::string_view kAskText = "\"墨舟工具\"有新版本可更新\n現在要更新嗎？";
inline constexpr const char* kUpdatingTo = "更新程式版本(%s)->%s";
inline constexpr std::string_view kUpdaterFailed = "QorUpGrade.exe 執行更新失敗";
// Logged when a downloaded program is not newer than the running one: starting the updater for it
// would only restart the same version, at every check.
inline constexpr const char* kNotNewer = "下載檔案版本 %s 不比執行中版本 %s 新";
// Logged when the download is a version QorUpGrade had to take back: handing it over again would
// end the tool and bring the same version back at every check.
inline constexpr const char* kRejectedBefore = "版本 %s 更新後無法執行已還原，不再更新";
inline constexpr std::string_view kRejectedSuffix = ".rejected";
// Logged once when the program folder cannot be written (an installation from a package, owned by
// the system): the updater could not replace the tool, would start the old one again and the tool
// would fetch, end and come back at every check.
inline constexpr const char* kProgramFolderReadOnly = "程式目錄 %s 無法寫入，不執行版本更新(請以安裝套件更新)";
// The profile upload.
inline constexpr const char* kUploadRequest =
    "<REQUEST ACTION_TYPE='set_user_tools_config' tool_name='%s' UID='%s'></REQUEST>";
inline constexpr std::string_view kUploadToolName = "qorPrint";
inline constexpr std::string_view kUploadOpenFailed = "開啟上傳組態失敗";
inline constexpr std::string_view kUploadFailed = "上傳組態至DB失敗";
}  // namespace text

// Names of the operations in the start-up trace: "<name> begin", "<name> end true", "<name> end
// false" or "<name> end exception  <what>".
namespace label {
inline constexpr std::string_view kBackgroundCheck = "checkNewVersion";
inline constexpr std::string_view kToolVersion = "hasNewVersion";
inline constexpr std::string_view kConfigQuery = "hasNewConfig";
inline constexpr std::string_view kPgx32uVersion = "hasNewPgx32Version";
inline constexpr std::string_view kWireboxVersion = "getWireboxVersion";
inline constexpr std::string_view kMfc100uVersion = "getMfc100udllVersion";
inline constexpr std::string_view kWatchdogVersion = "getWatchQorPrintVersion";
inline constexpr std::string_view kDependencies = "check_depandence";
inline constexpr std::string_view kDependencyVersion = "check_depandence_version";
inline constexpr std::string_view kReplaceCompanion = "upgrade";
inline constexpr std::string_view kStartToolUpdate = "upgradeTool";
inline constexpr std::string_view kUpdateFragment = "upgrade_config";
inline constexpr std::string_view kRemovalFragment = "remove_config";
}  // namespace label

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
// A file name the server may give: not empty, not "." or only blanks, at most 255 bytes, no control
// character, no folder separator of either kind, no "..".
bool acceptableDownloadName(std::string_view name);
// A profile fragment's text: no NUL byte, and nothing but blank and comment lines before the first
// section (an empty text is one).
bool isProfileText(std::string_view bytes);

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
  std::string_view traceLabel;  // the name its version query goes by in the start-up trace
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

// A version that QorUpGrade put in place and had to take back is noted beside the program
// (<program>.rejected, holding the version); the tool does not hand that version over again.
std::string rejectedVersionPath(std::string_view executablePath);
std::optional<std::string> rejectedVersion(std::string_view executablePath);
bool noteRejectedVersion(std::string_view executablePath, std::string_view version);
void clearRejectedVersion(std::string_view executablePath);

// --- The operations of a tool

// An update date of the answer ("2025-4-10", year-month-day): due once that day has begun by the
// local time of `now`. Empty is due at once; a text that is no date is never due (the server meant a
// date, and a guess could update in the middle of the user's work).
bool actionDue(std::string_view action, const LocalTime& now);

// Where the operations find the tool and put their files.
struct ToolPaths {
  std::string installFolder;   // the program folder, ending with "/"; QorUpGrade lies there
  std::string updateFolder;    // the data folder's "temp": downloaded versions of the tool
  std::string profilePath;     // SYSTEM/ZQ and ZQ_PATH give the version URLs
  std::string executablePath;  // the running tool
};

// Whether this process may replace the program (it can write the program's folder).
bool canReplaceProgram(const std::string& executablePath);

// What a tool update came to. Started: the updater runs and the tool must end now.
enum class ToolUpdate {
  NothingNewer,
  NotYetDue,
  Declined,
  DownloadFailed,
  NotNewer,
  Rejected,  // the version was taken back by QorUpGrade before
  UpdaterFailed,
  Started
};
std::string_view toolUpdateText(ToolUpdate outcome);

// The update operations of one tool, with everything they talk to handed in.
class SelfUpdate {
 public:
  SelfUpdate(RequestClient& client, LogSink& log, ui::Ui& ui, Clock& clock, ToolPaths paths,
             profile::StartupTrace& trace = profile::startupTrace());

  // The check URL of a file of the tool, from the profile's ZQ and ZQ_PATH.
  std::string checkUrlFor(std::string_view filePath) const;

  // Version query of the tool itself; nothing newer when the server cannot be asked.
  VersionAnswer hasNewVersion();
  // Configuration query: the fragments the server has for the tool (asked with version "1.0.0.1").
  std::vector<Fragment> hasNewConfig();
  bool applyUpdateFragment(std::string_view url);
  bool applyRemovalFragment(std::string_view url);
  // Version query of a companion file in the program folder and, when newer, its replacement.
  bool updateCompanion(const Companion& companion);

  // Start tool update: the newer version named by `answer` is put in the update folder (a copy
  // already there is reused when it is a whole program newer than the running one) and QorUpGrade
  // is started with it and the tool's executable, then `extraArguments` (the signing tool's attribute file).
  ToolUpdate startToolUpdate(const VersionAnswer& answer, const std::vector<std::string>& extraArguments = {});
  // Dependency check: every file of the tool's version.xml list is brought up to date or fetched.
  void checkDependencies();
  // Background check: a newer version is fetched; once its update date is due (and, with
  // SYSTEM/CONFIG_UPGREAD = 1, the user agreed) QorUpGrade is started.
  ToolUpdate backgroundCheck();
  // Upload profile: the whole profile text goes to the ZQ page in a CDATA section, under the tool's
  // name. True when sent.
  bool uploadProfile(std::string_view userId, std::string_view toolName = text::kUploadToolName);

  // Replaces the check of whether the program may be replaced (tests run as root, who may always).
  void setReplaceCheck(std::function<bool(const std::string&)> check) { replaceable_ = std::move(check); }

 private:
  // False (said once in the log) when the tool cannot be replaced here: no version is fetched then.
  bool toolReplaceable();
  bool traced(std::string_view name, const std::function<bool()>& operation);
  void logf(const char* format, std::initializer_list<std::string_view> values);
  std::string runningVersion() const;
  // The newer version in the update folder: fetched, or the one already there. Empty on failure.
  std::string fetchNewVersion(const VersionAnswer& answer);
  ToolUpdate startUpdater(const std::string& newFile, const std::vector<std::string>& extraArguments = {});

  RequestClient& client_;
  LogSink& log_;
  ui::Ui& ui_;
  Clock& clock_;
  ToolPaths paths_;
  profile::StartupTrace& trace_;
  std::function<bool(const std::string&)> replaceable_ = canReplaceProgram;
  bool readOnlyLogged_ = false;
};

}  // namespace update
}  // namespace qor
