/*
 * Supplies the Linux side of start-up. It finds a running copy through the named mutex and through
 * the /proc/<pid>/exe links, whose paths are matched by name and folder without regard to case.
 * The boot moment is derived from the first number of the uptime file. Another copy's window is
 * reached with window messages. The free functions hold the parsing and matching so tests can feed
 * them made-up text and path lists. The class adds the system reads and the held mutex.
 */
#include "signtool/startup/startup_platform.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/version_stamp.h"
#include "platform/window_messages.h"

namespace qor::sign {
namespace {

// Executable paths of the running processes but this one; nullopt when /proc cannot be read.
std::optional<std::vector<std::string>> otherExecutables() {
  // Only directory entries starting with a digit are processes. This process is left out here and
  // added back by countSameFolder under its own executable path.
  const long self = currentProcessId();
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<std::string> paths;
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (std::strtol(entry->d_name, nullptr, 10) == self) continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    char buffer[4096];
    // One byte is kept free and readlink does not terminate, so the length it returns builds the
    // string.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) continue;  // another user's process
    std::string path(buffer, static_cast<size_t>(n));
    // A running binary whose file was replaced or deleted still counts under its old path once
    // this suffix is stripped.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      path.resize(path.size() - kDeleted.size());
    paths.push_back(std::move(path));
  }
  closedir(proc);
  return paths;
}

}  // namespace

// Only the first 64 characters are parsed. Example: "12345.67 54321.00" gives 12345.67. Text with
// no number, an infinite or NaN value, a negative value or one above 1e12 gives nullopt.
std::optional<double> parseUptime(std::string_view text) {
  const std::string copy(text.substr(0, 64));
  const char* begin = copy.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(value) || value < 0 || value > 1e12) return std::nullopt;
  return value;
}

std::optional<std::time_t> bootTimeFrom(std::optional<double> uptimeSeconds, std::time_t now) {
  if (!uptimeSeconds) return std::nullopt;
  // The fraction is dropped. Example: now 1000000, uptime 12345.67 gives boot at 987655.
  return now - static_cast<std::time_t>(*uptimeSeconds);
}

// Both the name and the folder only have to appear somewhere in the upper-cased path; neither has
// to match exactly.
int countSameFolderIn(const std::vector<std::string>& executablePaths, const std::string& baseName,
                      const std::string& programFolder) {
  const std::string name = asciiUpper(baseName);
  const std::string folder = asciiUpper(programFolder);
  int count = 0;
  for (const std::string& path : executablePaths) {
    const std::string upper = asciiUpper(path);
    if (upper.find(name) != std::string::npos && upper.find(folder) != std::string::npos) ++count;
  }
  return count;
}

ProfileLocation resolveProfileLocation(const std::string& executablePath) {
  const profile::ProfileLocation found = profile::resolveProfileLocation(executablePath);
  ProfileLocation where;
  where.programFolder = found.installFolder;
  where.dataFolder = found.dataFolder;
  where.baseName = found.moduleBaseName;
  where.profilePath = found.profilePath;
  return where;
}

LinuxSignStartupPlatform::LinuxSignStartupPlatform(std::string executablePath, std::string uptimePath)
    : executablePath_(std::move(executablePath)), uptimePath_(std::move(uptimePath)) {}
LinuxSignStartupPlatform::~LinuxSignStartupPlatform() = default;

ProfileLocation LinuxSignStartupPlatform::resolveProfile() {
  return resolveProfileLocation(executablePath_);
}

// A failed create leaves mutex_ empty and reports that the mutex did not exist before.
bool LinuxSignStartupPlatform::createInstanceMutex() {
  mutex_ = NamedMutex::create(kInstanceMutex);
  return mutex_ && mutex_->alreadyExisted();
}

// Dropping the held object lets the next copy find the mutex free.
void LinuxSignStartupPlatform::releaseInstanceMutex() {
  mutex_.reset();
}

bool LinuxSignStartupPlatform::processEnded(long pid) {
  // A number from the command line beyond the system's process ids would be cut to another process's
  // id (REBOOT(4294967297) to init) and waited for ten minutes: no process has it.
  if (pid > std::numeric_limits<pid_t>::max()) return true;
  return processHasEnded(pid);
}

std::optional<int> LinuxSignStartupPlatform::countSameFolder(const std::string& baseName,
                                                             const std::string& programFolder) {
  auto paths = otherExecutables();
  if (!paths) return std::nullopt;
  // This process counts under the name it runs as, whatever file its image is (tests start as the tool).
  paths->push_back(executablePath_);
  return countSameFolderIn(*paths, baseName, programFolder);
}

bool LinuxSignStartupPlatform::windowExists(const std::string& title) {
  return win::findWindow("", title).has_value();
}

void LinuxSignStartupPlatform::showWindow(const std::string& title) {
  if (auto window = win::findWindow("", title)) win::sendMessage(*window, kMsgShowWindow, 1, 0);
}

std::optional<std::time_t> LinuxSignStartupPlatform::bootTime() {
  std::string text;
  // An unreadable or unparsable uptime makes startupWait skip its wait.
  if (!readWholeFile(uptimePath_, text)) return std::nullopt;
  return bootTimeFrom(parseUptime(text), qor::clock().epochSeconds());
}

std::string LinuxSignStartupPlatform::computerName() {
  // The zeroed buffer and the byte held back keep the name terminated, even when gethostname fills
  // it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string LinuxSignStartupPlatform::toolVersion() {
  return readFileVersion(executablePath_).value_or("0.0.0.0");
}

long LinuxSignStartupPlatform::processId() {
  return currentProcessId();
}

}  // namespace qor::sign
