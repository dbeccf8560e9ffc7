#pragma once
// The start-up platform on Linux: named objects for the single-instance marks, /proc for the process
// census and the boot time, window messages to reach a running copy and the watchdog.
#include <memory>
#include <string>

#include "platform/locations.h"
#include "printtool/startup/startup.h"

namespace qor {
class SharedMemory;
class NamedMutex;
}  // namespace qor

namespace qor::print {

inline constexpr const char* kFirstInstanceMarker = "/qorQorPrintFileMappingObject/shellMemory";
inline constexpr const char* kWatchdogClass = "WATCHQORPRINT";
inline constexpr const char* kWatchdogTitle = "watchQorPrint";
// Window class of the main window, as a dialog's class is known.
inline constexpr const char* kMainWindowClass = "#32770";

// The running tool processes as /proc shows them: each with the path of its executable.
struct ProcessImage {
  long pid = 0;
  std::string path;
};
// nullopt when the process list cannot be read; processes whose executable cannot be read are left out.
std::optional<std::vector<ProcessImage>> runningProcessImages();
// Tool processes: lower-cased base name ending in "qorprint" or "qorprintii".
int countToolProcessesIn(const std::vector<ProcessImage>& images);
int countSameFolderIn(const std::vector<ProcessImage>& images, const std::string& baseName,
                      const std::string& programFolder);
// The list without the given process.
std::vector<ProcessImage> withoutProcess(std::vector<ProcessImage> images, long pid);
// The boot time from the kernel ("btime" of /proc/stat).
std::optional<std::time_t> readBootTime(const std::string& statPath = "/proc/stat");
// Where the profile lives: the data folder profile, seeded from the program folder's copy.
ProfileLocation resolveProfileLocation(const std::string& executablePath);

class LinuxStartupPlatform final : public StartupPlatform {
 public:
  // The running tool counts itself in every census, whatever its image is called; the executable
  // path decides where the profile and the companions are (tests start "as" the installed tool).
  explicit LinuxStartupPlatform(std::string executablePath = qor::executablePath());
  ~LinuxStartupPlatform() override;
  ProfileLocation resolveProfile() override;
  bool openFirstInstanceMarker() override;
  bool createInstanceMutex(const std::string& name) override;
  void releaseInstanceObjects() override;
  int countToolProcesses() override;
  std::optional<int> countSameFolder(const std::string& baseName, const std::string& programFolder) override;
  bool processEnded(long pid) override;
  bool findRunningMainWindow() override;
  void sendCommandToRunningCopy(int command) override;
  std::optional<std::time_t> bootTime() override;
  bool watchdogRunning() override;
  bool fileExists(const std::string& path) override;
  void launchWatchdog(const std::string& programFolder, const std::string& parameter) override;
  void closeWatchdog() override;
  void emptyFolder(const std::string& folder) override;
  std::string computerName() override;
  std::string toolVersion() override;
  long processId() override;

 private:
  std::string executablePath_;
  std::unique_ptr<SharedMemory> marker_;
  std::unique_ptr<NamedMutex> mutex_;
};

}  // namespace qor::print
