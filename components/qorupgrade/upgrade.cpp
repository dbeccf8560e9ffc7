#include "components/qorupgrade/upgrade.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/update.h"
#include "platform/child_wait.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"

namespace qor::upgrade {

namespace {

std::string absolute(std::string_view path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
  return ec ? std::string(path) : p.lexically_normal().string();
}

std::string versionOf(const std::string& path) {
  return readFileVersion(path).value_or("?");
}

}  // namespace

std::optional<Request> parseArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments.size() > 3) return std::nullopt;
  if (arguments[0].empty() || arguments[1].empty()) return std::nullopt;
  Request r{arguments[0], arguments[1], arguments.size() == 3 ? arguments[2] : std::string()};
  return r;
}

Attributes readAttributes(std::string_view path) {
  Attributes a;
  if (path.empty() || !fileExists(path)) return a;
  const std::string title = ini::getString(text::kAttributeSection, "title", "", 1024, path);
  if (!title.empty()) a.title = title;
  a.ignorable = ini::getString(text::kAttributeSection, "ignore", "1", 16, path) != "0";
  ::unlink(std::string(path).c_str());
  return a;
}

std::string previousPath(std::string_view target) {
  return std::string(target) + std::string(text::kPreviousSuffix);
}

std::vector<long> processesRunning(std::string_view path) {
  std::vector<long> out;
  const std::string wanted = absolute(path);
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == currentProcessId()) continue;
    char exe[4096];
    const ssize_t len = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
    if (len <= 0) continue;
    std::string running(exe, static_cast<size_t>(len));
    // A program replaced under a running process shows as "<path> (deleted)": it is still that tool.
    constexpr std::string_view deleted = " (deleted)";
    if (running.size() > deleted.size() && running.ends_with(deleted)) running.resize(running.size() - deleted.size());
    // A zombie has ended; it only waits for its parent.
    std::string stat;
    if (readWholeFile("/proc/" + std::string(e->d_name) + "/stat", stat)) {
      const size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
    }
    if (running == wanted) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

std::string_view outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updated:
      return "updated";
    case Outcome::RolledBack:
      return "the new version did not start; the previous version is back";
    case Outcome::Refused:
      return "the downloaded file is not a complete program of the suite; nothing replaced";
    case Outcome::ToolStillRunning:
      return "the program did not end; nothing replaced";
    case Outcome::ReplaceFailed:
      return "the program could not be replaced";
    case Outcome::Cancelled:
      return "update skipped";
    case Outcome::RestartFailed:
      return "the program could not be started again";
  }
  return "?";
}

Upgrader::Upgrader(LogSink& log, std::function<void(const std::string&)> progress, Settings settings)
    : log_(log), progress_(std::move(progress)), settings_(settings) {}

void Upgrader::note(const std::string& line) {
  log_.log(std::string(text::kProgramName) + " " + line, true);
  if (progress_) progress_(line);
}

bool Upgrader::waitForToolEnd(const std::string& target) {
  const uint64_t start = clock().tickMs();
  for (;;) {
    if (processesRunning(target).empty()) return true;
    if (clock().tickMs() - start >= settings_.toolEndWaitMs) return false;
    clock().sleepMs(settings_.pollMs);
  }
}

bool Upgrader::startsAndKeepsRunning(const std::string& target) {
  StartRequest start;
  start.program = target;
  start.workingFolder = folderOf(target);
  const long pid = startProcess(start);
  if (pid < 0) return false;
  const uint64_t began = clock().tickMs();
  while (clock().tickMs() - began < settings_.startWatchMs) {
    if (auto code = childExitCode(pid)) {
      note("exit " + std::to_string(*code) + ": " + target);
      return false;
    }
    clock().sleepMs(settings_.pollMs);
  }
  releaseChild(pid);
  return true;
}

bool Upgrader::replace(const std::string& staged, const std::string& target) {
  struct stat st {};
  const bool present = ::stat(target.c_str(), &st) == 0;
  // The new program gets the old one's permissions; a first install gets the usual ones.
  if (::chmod(staged.c_str(), present ? (st.st_mode & 07777) : 0755) != 0) return false;
  if (present) {
    const std::string previous = previousPath(target);
    ::unlink(previous.c_str());
    // A second name for the old program keeps it; a copy where the file system has no links.
    if (::link(target.c_str(), previous.c_str()) != 0 &&
        !(copyFileOver(target, previous) && ::chmod(previous.c_str(), st.st_mode & 07777) == 0))
      return false;
  }
  // One rename in the same folder: the program is either the old one or the new one, never half.
  return ::rename(staged.c_str(), target.c_str()) == 0;
}

bool Upgrader::rollBack(const std::string& target) {
  const std::string previous = previousPath(target);
  if (!fileExists(previous)) return false;
  const std::string staged = folderOf(target) + "." + fileNameOf(target) + std::string(text::kStagingSuffix);
  ::unlink(staged.c_str());
  // The previous version stays kept under its own name as well.
  if (::link(previous.c_str(), staged.c_str()) != 0 && !copyFileOver(previous, staged)) return false;
  struct stat st {};
  if (::stat(previous.c_str(), &st) == 0) ::chmod(staged.c_str(), st.st_mode & 07777);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

Outcome Upgrader::run(const Request& request) {
  const std::string target = absolute(request.target);
  std::string newFile = request.newFile;
  if (newFile.find('/') == std::string::npos) newFile = folderOf(target) + newFile;
  newFile = absolute(newFile);
  note(versionOf(target) + " -> " + versionOf(newFile) + ": " + newFile + " -> " + target);

  // The tool ends right after starting us; until it has, its program is not ours to touch.
  if (!waitForToolEnd(target)) {
    note(std::string(outcomeText(Outcome::ToolStillRunning)));
    return Outcome::ToolStillRunning;
  }
  // Whatever goes wrong from here, the user gets the tool back.
  auto restartOld = [&](Outcome outcome) {
    note(std::string(outcomeText(outcome)));
    if (fileExists(target) && !startsAndKeepsRunning(target)) note(std::string(outcomeText(Outcome::RestartFailed)));
    return outcome;
  };

  const update::FileCheck check = update::checkSuiteFile(newFile);
  if (check != update::FileCheck::Ok) {
    note(newFile + ": " + std::string(update::fileCheckText(check)));
    // A bad download is dropped, so the next check fetches it anew instead of offering it again.
    if (newFile != target && check != update::FileCheck::Unreadable) ::unlink(newFile.c_str());
    return restartOld(Outcome::Refused);
  }
  if (cancelled_) return restartOld(Outcome::Cancelled);

  const std::string staged = folderOf(target) + "." + fileNameOf(target) + std::string(text::kStagingSuffix);
  ::unlink(staged.c_str());
  // Copied beside the program first: only a rename inside one folder is a single step.
  if (!copyFileOver(newFile, staged) || update::checkSuiteFile(staged) != update::FileCheck::Ok ||
      !replace(staged, target)) {
    ::unlink(staged.c_str());
    return restartOld(Outcome::ReplaceFailed);
  }
  note("replaced " + target + " (previous version kept as " + previousPath(target) + ")");

  const std::string newVersion = versionOf(target);
  if (startsAndKeepsRunning(target)) {
    if (newFile != target) ::unlink(newFile.c_str());
    update::clearRejectedVersion(target);
    note(std::string(outcomeText(Outcome::Updated)) + " " + newVersion);
    return Outcome::Updated;
  }
  if (!rollBack(target)) {
    note(std::string(outcomeText(Outcome::ReplaceFailed)));
    return Outcome::ReplaceFailed;
  }
  if (newFile != target) ::unlink(newFile.c_str());
  // Without the note the tool would hand the same version over at its next check, and end again.
  if (!update::noteRejectedVersion(target, newVersion)) note("cannot note " + update::rejectedVersionPath(target));
  return restartOld(Outcome::RolledBack);
}

}  // namespace qor::upgrade
