#pragma once
// The profile store of the tray tools: where the profile lives, the print tool's refresh from its
// shipped template, ZQ_PATH, the start-up trace, scrambled secrets, CloneIni and the path of the
// opened-attachment list. Settings themselves are read and written through qor::ini at their point of use.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qor::profile {

// The four location values, settled once at start-up before any other profile access.
struct ProfileLocation {
  std::string installFolder;   // folder of the executable, with a trailing '/'
  std::string dataFolder;      // data root + '/' + the install folder's own name; empty when unavailable
  std::string moduleBaseName;  // the executable's name up to the first ".exe"
  std::string profilePath;     // the profile in use
};

// resolve profile location: from the executable's full path (creating the data folder and copying
// the profile beside the executable into it when needed).
ProfileLocation resolveProfileLocation(std::string_view executablePath);

// The profile beside the executable: installFolder + moduleBaseName + ".ini".
std::string defaultProfilePath(const ProfileLocation& location);

// Print tool: replaces the data-folder profile by the install-folder template when it lacks the
// template's marker comment. Nothing happens without a data folder.
void refreshProfileFromTemplate(std::string_view installFolder, std::string_view dataFolder,
                                std::string_view moduleBaseName);

// The template marker, as code page 950 bytes whatever the ANSI code page in use.
inline constexpr std::string_view kTemplateMarker = "\x3b\x20\xc5\xe7\xc3\xd2\xb1\x62\xb8\xb9";  // "; 驗證帳號"
inline constexpr std::string_view kTemplateMarkerText = kTemplateMarker.substr(1);               // " 驗證帳號"

// The first path segment of a ZQ URL (scheme://host/<segment>/...), or none when the URL has no
// "://", no path, or no "/" after its first segment.
std::optional<std::string> zqPathSegment(std::string_view zqUrl);
// keep ZQ_PATH in step with ZQ; after a change it waits one second (through the suite's clock).
void keepZqPathInStep(std::string_view profilePath);

// The companion trace file: the profile path with its ".ini" replaced by ".log".
std::string startupTracePath(std::string_view profilePath);

// The print tool's start-up trace, one per process.
class StartupTrace {
 public:
  // begin start-up trace: empties START_LOG of the companion file and records the command line.
  // Notes are kept only when the command line contains "/log".
  void begin(std::string_view profilePath, std::string_view commandLine);
  // note in start-up trace: START_LOG/<n> = text ("NULL" for none), n counting from 1.
  void note(std::optional<std::string_view> text);
  bool enabled() const { return enabled_.load(); }
  std::string path() const;

 private:
  mutable std::mutex pathMutex_;
  std::string tracePath_;
  std::atomic<bool> enabled_{false};
  std::atomic<int> counter_{0};
};
StartupTrace& startupTrace();

// What a scrambled write does with the rest of its section: the print tool keeps only the written
// key (a saved password replaces every other one), the signing tool leaves the section alone.
enum class ScrambledSection { ReplaceWhole, KeepOthers };

// Longest secret whose scrambled text a read can take back (a read takes at most 511 characters).
inline constexpr size_t kMaxScrambledSecret = 51;

// write scrambled value: false (and nothing written) for an empty secret, one longer than
// kMaxScrambledSecret, a failing group or a failed write.
bool writeScrambledValue(std::string_view profilePath, std::string_view section, std::string_view key,
                         std::string_view secret, ScrambledSection mode);

// read scrambled value, in the caller-buffer form: with out null (or size too small) the decoded
// length is stored in size and only the null form succeeds; otherwise the first `size` bytes of out
// are cleared and the secret is copied with a terminating zero.
bool readScrambledValue(std::string_view profilePath, std::string_view section, std::string_view key,
                        unsigned char* out, size_t& size);
// The same as a string: the secret bytes, or none when the value is missing, empty or damaged.
std::optional<std::string> readScrambledSecret(std::string_view profilePath, std::string_view section,
                                               std::string_view key);

// The stored text of a secret under one salt (0-255): none for an empty or too long secret.
std::optional<std::string> encodeScrambledText(std::string_view secret, unsigned salt);
// The secret back from a stored text (ANSI bytes): none when any group is short or damaged.
std::optional<std::string> decodeScrambledText(std::string_view text);

// The scrambler on one group: a 10-character plain group (four-character prefix and six digits)
// to a 10-character code group of digits and upper-case letters, and back.
std::optional<std::string> scrambleGroup(std::string_view plain);
std::optional<std::string> unscrambleGroup(std::string_view code);

// CloneIni: copies every value of source into destination, then deletes source. Its begin and end
// are noted in `trace`: the process-wide trace unless the caller keeps its own.
void cloneIni(std::string_view destinationPath, std::string_view sourcePath, StartupTrace& trace = startupTrace());

// Print tool: folder of the profile + "AttachOpened.ini"; empty when the path has no folder.
std::string openedAttachmentListPath(std::string_view profilePath);

}  // namespace qor::profile
