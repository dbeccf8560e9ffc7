#pragma once
// QorUpGrade's work: wait until the tool has ended, check the downloaded program, put it in the
// tool's place (the previous version kept beside it), start the tool again and go back to the
// previous version when the new one does not keep running.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"

namespace qor::upgrade {

// Texts of the updater, as they go into the tool's log and its window.
namespace text {
inline constexpr std::string_view kProgramName = "QorUpGrade";
inline constexpr std::string_view kUsage = "QorUpGrade <downloaded file> <program to replace> [attribute file]";
inline constexpr std::string_view kPreviousSuffix = ".previous";
inline constexpr std::string_view kStagingSuffix = ".upgrading";
inline constexpr std::string_view kAttributeSection = "ATTR";
}  // namespace text

// What the tool hands over on the command line.
struct Request {
  std::string newFile;        // the downloaded program; a bare name lies in the tool's folder
  std::string target;         // the tool's executable
  std::string attributeFile;  // optional: ATTR/title and ATTR/ignore
};
// The arguments after the program name; none when there are fewer than two or more than three.
std::optional<Request> parseArguments(const std::vector<std::string>& arguments);

struct Attributes {
  std::string title{text::kProgramName};
  bool ignorable = true;  // ATTR/ignore "0" makes the update compulsory
};
// Reads the attribute file and deletes it (it is a temporary file of a tool that has ended).
Attributes readAttributes(std::string_view path);

// The previous version kept beside the program.
std::string previousPath(std::string_view target);
// Processes running the program at exactly this path.
std::vector<long> processesRunning(std::string_view path);

enum class Outcome { Updated, RolledBack, Refused, ToolStillRunning, ReplaceFailed, Cancelled, RestartFailed };
std::string_view outcomeText(Outcome outcome);

struct Settings {
  uint64_t toolEndWaitMs = 60000;  // how long the tool may take to end
  uint64_t startWatchMs = 5000;    // a new version that ends within this time is taken back
  uint64_t pollMs = 100;
};

class Upgrader {
 public:
  // `progress` receives each step's text for the window (may be empty).
  Upgrader(LogSink& log, std::function<void(const std::string&)> progress, Settings settings = {});
  Outcome run(const Request& request);
  // The user gave up on an update that may be skipped: honoured until the replacement begins.
  void cancel() { cancelled_ = true; }

 private:
  void note(const std::string& line);
  bool waitForToolEnd(const std::string& target);
  bool replace(const std::string& staged, const std::string& target);
  bool rollBack(const std::string& target);
  // Starts the program and watches it for startWatchMs: true when it is still running then.
  bool startsAndKeepsRunning(const std::string& target);

  LogSink& log_;
  std::function<void(const std::string&)> progress_;
  Settings settings_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace qor::upgrade
