#pragma once
// Start-up of the signing tool, from process start to the construction of the main window: the
// service kind check, the single-instance rule with the hand-over between an old and a restarted
// copy, ZQ_PATH, the update step and the start-up wait. Everything outside the process goes through
// SignStartupPlatform and SignUpdate, so tests drive the decisions; the real ones are in
// startup_platform.h and tool_update.h.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/profile.h"
#include "platform/clock.h"
#include "ui/ui.h"

namespace qor::sign {

inline constexpr const char* kInstanceMutex = "QorSignIIClassNameInstance";
// Window class of the main window, as a dialog's class is known.
inline constexpr const char* kMainWindowClass = "#32770";

// TOOL_FOR values the tool runs with: 0 personal, 1 organisation, 3 both.
bool validToolFor(int toolFor);
// The window title of a service kind; nullptr for any other value.
const char* windowTitleFor(int toolFor);

struct StartDelay {
  int seconds = 0;
  bool sinceBoot = false;  // "boot delay time" rather than "sleep up time"
  bool none = false;       // the boot time could not be read: no wait
};
// The wait before the main window: DELAY_START when the machine booted earlier today less than
// DELAY_START seconds ago (by the seconds since midnight), DELAY_SLEEP otherwise.
StartDelay computeStartDelay(std::optional<std::time_t> bootEpoch, const LocalTime& now, int delayStart,
                             int delaySleep);

// Where the tool and its profile lie.
struct ProfileLocation {
  std::string programFolder;  // with a trailing separator
  std::string dataFolder;     // "" when it could not be made
  std::string baseName;       // the executable's name up to ".exe"
  std::string profilePath;
};

// What start-up hands the main window.
struct StartupContext {
  long processId = 0;
  std::string programFolder;
  std::string dataFolder;
  std::string profilePath;
  std::string baseName;
  std::string computerName;      // up to 63 characters
  std::string toolVersion;       // up to 63 characters
  std::string updateTempFolder;  // "<data folder>/temp" when the parameter update prepared it
  bool restarted = false;
};

// The update operations start-up calls; the default updates nothing.
class SignUpdate {
 public:
  virtual ~SignUpdate() = default;
  virtual void prepare(const ProfileLocation& where, profile::StartupTrace& trace) {}
  // The companion files, each download shown with the progress dialog.
  virtual void updateCompanions() {}
  struct ToolVersion {
    bool newer = false;       // the server named a newer file
    bool compulsory = false;  // VER ignore="no"
  };
  virtual ToolVersion checkTool() { return {}; }
  // Downloads the new version (with the progress dialog) and starts the updater; true when it runs
  // and this copy must end.
  virtual bool startUpdate(bool compulsory) { return false; }
  struct ConfigUrls {
    std::string update, removal;
  };
  virtual ConfigUrls checkConfiguration() { return {}; }
  virtual bool applyConfiguration(const std::string& url) { return true; }
  virtual bool removeConfiguration(const std::string& url) { return true; }
};

// Everything start-up needs outside the process.
class SignStartupPlatform {
 public:
  virtual ~SignStartupPlatform() = default;
  virtual ProfileLocation resolveProfile() = 0;
  // Creates and holds the single-instance mutex; true when it existed already.
  virtual bool createInstanceMutex() = 0;
  virtual void releaseInstanceMutex() = 0;
  // True when the process has ended or cannot be looked at.
  virtual bool processEnded(long pid) = 0;
  // Running processes whose executable path, upper-cased, holds both the executable's file name and
  // the program folder (this one included); nullopt when the process list cannot be read.
  virtual std::optional<int> countSameFolder(const std::string& baseName, const std::string& programFolder) = 0;
  // Whether a top-level window with this title exists.
  virtual bool windowExists(const std::string& title) = 0;
  // Shows that window and brings it and its last active pop-up to the front.
  virtual void showWindow(const std::string& title) = 0;
  virtual std::optional<std::time_t> bootTime() = 0;
  virtual std::string computerName() = 0;
  virtual std::string toolVersion() = 0;
  virtual long processId() = 0;
};

struct StartupOutcome {
  bool run = false;  // false: the process ends before any window
  StartupContext context;
};

class SignStartup {
 public:
  SignStartup(SignStartupPlatform& platform, SignUpdate& update, ui::Ui& ui);
  // The command line is the program's arguments joined by blanks.
  StartupOutcome run(const std::string& commandLine);
  // After the main window ended: the mutex is let go.
  void finish();

  // Steps, exposed for tests.
  // Waits for the predecessor named by REBOOT(pid): false when start-up must end.
  bool restartWait(const std::string& commandLine);
  // A copy runs already: the question to the running window, or the message; start-up always ends.
  void answerSecondStart(const std::string& baseName);
  // False when start-up must end (updated, or a compulsory update failed or was refused).
  bool updateStep(const ProfileLocation& where, const std::string& commandLine, StartupContext& context);
  void startupWait(const std::string& profilePath);

 private:
  SignStartupPlatform& platform_;
  SignUpdate& update_;
  ui::Ui& ui_;
  profile::StartupTrace trace_;
};

}  // namespace qor::sign
