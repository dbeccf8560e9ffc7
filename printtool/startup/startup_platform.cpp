/*
 * Implements the start-up platform on Linux. Each process census reads /proc once through
 * runningProcessImages, and pure helpers then filter the result. The census methods drop this
 * process and add it back as one, so this copy counts itself whatever its file is called. The
 * instance mutex and first-instance marker live in members until releaseInstanceObjects resets
 * them. Profile location, boot time and the watchdog go through platform helpers and window
 * lookups by class and title.
 */
#include "printtool/startup/startup_platform.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/version_stamp.h"
#include "platform/window_messages.h"
#include "printtool/startup/texts.h"

namespace qor::print {
namespace {

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<std::vector<ProcessImage>> runningProcessImages() {
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<ProcessImage> out;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // Only numeric entries of /proc are processes.
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string link = std::string("/proc/") + name + "/exe";
    char buffer[4096];
    // readlink writes no terminator, so the path is built from the returned length n.
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) continue;  // not ours to query
    std::string path(buffer, static_cast<size_t>(n));
    // The kernel appends " (deleted)" when the executable was removed or replaced after the
    // process started; stripping those ten characters keeps such a copy matchable by name and
    // folder.
    if (endsWith(path, " (deleted)")) path.resize(path.size() - 10);
    out.push_back({std::strtol(name, nullptr, 10), path});
  }
  closedir(proc);
  return out;
}

int countToolProcessesIn(const std::vector<ProcessImage>& images) {
  int count = 0;
  for (auto& image : images) {
    std::string base = asciiLower(fileNameOf(image.path));
    // Example: "/opt/q/QorPrint.exe" lowers to "qorprint.exe", loses ".exe" and counts; being a
    // suffix test, any name ending in "qorprint" counts too.
    if (endsWith(base, ".exe")) base.resize(base.size() - 4);
    if (endsWith(base, "qorprint") || endsWith(base, "qorprintii")) ++count;
  }
  return count;
}

int countSameFolderIn(const std::vector<ProcessImage>& images, const std::string& baseName,
                      const std::string& programFolder) {
  // Both sides are upper-cased, so matching ignores case, and both tests are substring tests
  // anywhere in the path.
  const std::string base = asciiUpper(baseName);
  const std::string folder = asciiUpper(programFolder);
  int count = 0;
  for (auto& image : images) {
    std::string path = asciiUpper(image.path);
    if (path.find(base) == std::string::npos) continue;
    // Each "./" is removed, and the search resumes at the same offset so chains collapse:
    // "/OPT/Q/././QORPRINT" becomes "/OPT/Q/QORPRINT" before the folder test.
    for (auto at = path.find("./"); at != std::string::npos; at = path.find("./", at)) path.erase(at, 2);
    if (path.find(folder) != std::string::npos) ++count;
  }
  return count;
}

std::optional<std::time_t> readBootTime(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("btime ", 0) == 0) {
      long long value = std::strtoll(line.c_str() + 6, nullptr, 10);
      // A non-positive value is ignored and the search goes on; an unreadable file or no usable
      // line gives nullopt.
      if (value > 0) return static_cast<std::time_t>(value);
    }
  }
  return std::nullopt;
}

ProfileLocation resolveProfileLocation(const std::string& executablePath) {
  profile::ProfileLocation found = profile::resolveProfileLocation(executablePath);
  // The profile is refreshed from the program folder's template before the location is returned,
  // so later profile reads in start-up see it.
  profile::refreshProfileFromTemplate(found.installFolder, found.dataFolder, found.moduleBaseName);
  ProfileLocation where;
  where.programFolder = found.installFolder;
  where.dataFolder = found.dataFolder;
  where.baseName = found.moduleBaseName;
  where.profilePath = found.profilePath;
  return where;
}

std::vector<ProcessImage> withoutProcess(std::vector<ProcessImage> images, long pid) {
  std::erase_if(images, [pid](const ProcessImage& i) { return i.pid == pid; });
  return images;
}

LinuxStartupPlatform::LinuxStartupPlatform(std::string executablePath) : executablePath_(std::move(executablePath)) {}
LinuxStartupPlatform::~LinuxStartupPlatform() = default;

ProfileLocation LinuxStartupPlatform::resolveProfile() {
  return resolveProfileLocation(executablePath_);
}

bool LinuxStartupPlatform::openFirstInstanceMarker() {
  // Only a marker this copy created is kept in marker_.
  if (SharedMemory::open(kFirstInstanceMarker)) return true;
  marker_ = SharedMemory::create(kFirstInstanceMarker);
  return false;
}

bool LinuxStartupPlatform::createInstanceMutex(const std::string& name) {
  mutex_ = NamedMutex::create(name);
  // A failed creation leaves mutex_ empty and reports the mutex as new.
  return mutex_ && mutex_->alreadyExisted();
}

void LinuxStartupPlatform::releaseInstanceObjects() {
  mutex_.reset();
  marker_.reset();
}

int LinuxStartupPlatform::countToolProcesses() {
  auto images = runningProcessImages();
  // This copy is always counted once; an unreadable /proc gives 1.
  return 1 + (images ? countToolProcessesIn(withoutProcess(*images, currentProcessId())) : 0);
}

std::optional<int> LinuxStartupPlatform::countSameFolder(const std::string& baseName,
                                                         const std::string& programFolder) {
  auto images = runningProcessImages();
  if (!images) return std::nullopt;
  // An unreadable process list gives nullopt here rather than 1, and confirmationCheck treats that
  // as no other copy.
  return 1 + countSameFolderIn(withoutProcess(*images, currentProcessId()), baseName, programFolder);
}

bool LinuxStartupPlatform::processEnded(long pid) {
  return processHasEnded(pid);
}

bool LinuxStartupPlatform::findRunningMainWindow() {
  // Looks up by title alone, with an empty class.
  return win::findWindow("", text::kToolTitle).has_value();
}

void LinuxStartupPlatform::sendCommandToRunningCopy(int command) {
  // The running copy shows its login window and comes to the front when it handles the command.
  if (auto window = win::findWindow("", text::kToolTitle))
    win::sendMessage(*window, win::WM_COMMAND, static_cast<uintptr_t>(command), 0);
}

std::optional<std::time_t> LinuxStartupPlatform::bootTime() {
  return readBootTime();
}

bool LinuxStartupPlatform::watchdogRunning() {
  return win::findWindow(kWatchdogClass, kWatchdogTitle).has_value();
}

bool LinuxStartupPlatform::fileExists(const std::string& path) {
  return qor::fileExists(path);
}

void LinuxStartupPlatform::launchWatchdog(const std::string& programFolder, const std::string& parameter) {
  StartRequest request;
  request.program = programFolder + "watchQorPrint" + std::string(kExeSuffix);
  request.arguments = {parameter};
  request.workingFolder = programFolder;
  startProcess(request);
}

void LinuxStartupPlatform::closeWatchdog() {
  // Does nothing when no watchdog window is found.
  if (auto window = win::findWindow(kWatchdogClass, kWatchdogTitle)) win::sendMessage(*window, win::WM_CLOSE, 0, 0);
}

void LinuxStartupPlatform::emptyFolder(const std::string& folder) {
  std::error_code ec;
  // The error_code overloads report failures instead of throwing: a missing folder yields no
  // entries, a failing entry does not end the loop, and the folder itself is kept.
  for (auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry.path(), ec);
}

std::string LinuxStartupPlatform::computerName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // truncated; a failing call gives an empty name.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string LinuxStartupPlatform::toolVersion() {
  return readFileVersion(executablePath_).value_or("0.0.0.0");
}

long LinuxStartupPlatform::processId() {
  return currentProcessId();
}

}  // namespace qor::print
