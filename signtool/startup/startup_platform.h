#pragma once
// The signing tool's start-up platform on Linux: a named mutex for the single instance, /proc for the
// process census and the time since boot, window messages to reach a running copy's main window.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locations.h"
#include "signtool/startup/startup.h"

namespace qor {
class NamedMutex;
}  // namespace qor

namespace qor::sign {

// WM_SHOWWINDOW: what showing another process's window sends it (wParam 1 = show).
inline constexpr uint32_t kMsgShowWindow = 0x0018;

// Seconds since boot from the first number of a /proc/uptime text; nullopt when it holds none.
std::optional<double> parseUptime(std::string_view text);
// The boot moment: now minus the time since boot; nullopt when the uptime cannot be read.
std::optional<std::time_t> bootTimeFrom(std::optional<double> uptimeSeconds, std::time_t now);
// Processes whose executable path, upper-cased, holds the file name and the program folder.
int countSameFolderIn(const std::vector<std::string>& executablePaths, const std::string& baseName,
                      const std::string& programFolder);
// Where the profile lives: the data folder's copy, seeded from the program folder's on first use.
ProfileLocation resolveProfileLocation(const std::string& executablePath);

class LinuxSignStartupPlatform final : public SignStartupPlatform {
 public:
  // The executable path decides where the profile and the companions are (tests start "as" the
  // installed tool); uptimePath lets tests hand in an unreadable or made-up uptime.
  explicit LinuxSignStartupPlatform(std::string executablePath = qor::executablePath(),
                                    std::string uptimePath = "/proc/uptime");
  ~LinuxSignStartupPlatform() override;
  ProfileLocation resolveProfile() override;
  bool createInstanceMutex() override;
  void releaseInstanceMutex() override;
  bool processEnded(long pid) override;
  std::optional<int> countSameFolder(const std::string& baseName, const std::string& programFolder) override;
  bool windowExists(const std::string& title) override;
  void showWindow(const std::string& title) override;
  std::optional<std::time_t> bootTime() override;
  std::string computerName() override;
  std::string toolVersion() override;
  long processId() override;

 private:
  std::string executablePath_;
  std::string uptimePath_;
  std::unique_ptr<NamedMutex> mutex_;
};

}  // namespace qor::sign
