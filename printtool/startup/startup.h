#pragma once
// Start-up of the print tool: the command-line switches, the single-instance decision, the wait for
// a restarted predecessor, the confirmation check against a running copy, the update step, the
// delayed start and the watchdog. Everything outside the process goes through StartupPlatform, so
// the decisions can be driven by tests; the real platform is in startup_platform.h.
#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/profile.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "ui/ui.h"

namespace qor::print {

struct StartupSwitches {
  bool log = false;         // "/log" (also part of "/login")
  bool reboot = false;      // "REBOOT"
  bool login = false;       // "/login"
  bool watchLogin = false;  // "/watch_login"
};
// The tool's switches, for rebuilding its command line from the argument vector.
const CommandLineSwitches& commandLineSwitches();
// Plain case-sensitive substring tests on the command line outside its quoted values.
StartupSwitches detectSwitches(std::string_view commandLine);
// The values that follow `marker` (a switch followed by a blank or the end, found outside quotes), split
// as the command line was joined; the whole line's values when the switch is missing.
std::vector<std::string> valuesAfterSwitch(std::string_view commandLine, std::string_view marker);

struct LoginArguments {
  // Employee number, login token, verify code, server host; "" when absent.
  std::array<std::string, 4> values;
  bool handOff = false;  // four arguments came with "/login"
};
// The quoted values after "/login" or "/watch_login": up to four, whatever they hold.
LoginArguments parseLoginArguments(std::string_view commandLine, bool reboot, bool watchLogin);

struct InstanceFacts {
  bool mutexExisted = false;   // M
  bool markerExisted = false;  // S
  int toolCount = 0;           // C
  bool reboot = false, login = false, watchLogin = false;
  bool sharedMutexId = true;  // the configured MutexID is part of the default name
};
struct InstanceDecision {
  bool end = false;                // end silently, before any window
  bool restartWait = false;        // wait for the predecessor; its failure ends silently
  bool confirmationCheck = false;  // ask the running copy (skipped on a restart)
  bool parseLogin = false;
};
InstanceDecision decideSingleInstance(const InstanceFacts& facts);

// Seconds to sleep before the main window, and which note to write.
struct StartDelay {
  int seconds = 0;
  bool sinceBoot = false;  // "boot delay time" rather than "sleep up time"
  bool none = false;       // the boot time could not be read
};
StartDelay computeStartDelay(std::optional<std::time_t> bootEpoch, const LocalTime& now, int delayStart,
                             int delaySleep);

// What start-up hands the main window.
struct StartupContext {
  long processId = 0;
  std::string programFolder;  // with a trailing separator
  std::string publicFolder;   // the data folder, "" when it could not be made
  std::string profilePath;
  std::string computerName;
  std::string toolVersion;
  bool loginHandOff = false;
  bool watchdogStart = false;
  LoginArguments login;
  std::string updateTempFolder;
  bool restart = false;
  std::string attachListPath;
  bool networkingStarted = true;
};

// Where the profile lives (settled before anything reads it).
struct ProfileLocation {
  std::string programFolder;  // with a trailing separator
  std::string dataFolder;     // "" when it could not be made
  std::string baseName;
  std::string profilePath;
};

// The self-update operations start-up calls. The default updates nothing.
class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  // Before the first operation: where the tool and its profile lie, and the trace the operations note in.
  virtual void prepare(const ProfileLocation& where, profile::StartupTrace& trace) {}
  struct ConfigUrls {
    std::string update, removal;
  };
  virtual ConfigUrls checkConfiguration() { return {}; }
  virtual bool applyConfiguration(const std::string& url, int port) { return true; }
  virtual bool removeConfiguration(const std::string& url, int port) { return true; }
  // Brings one companion file up to date; the note names it in the trace.
  virtual void updateCompanion(const std::string& fileName) {}
  virtual bool hasNewVersion() { return false; }
  // True when the updater took over and this copy must end.
  virtual bool startUpdater() { return false; }
  virtual void dependenceCheck() {}
};

// Everything start-up needs outside the process.
class StartupPlatform {
 public:
  virtual ~StartupPlatform() = default;
  virtual ProfileLocation resolveProfile() = 0;
  // True when another copy's first-instance marker exists; otherwise creates and holds it.
  virtual bool openFirstInstanceMarker() = 0;
  // Creates and holds the mutex; true when it existed already.
  virtual bool createInstanceMutex(const std::string& name) = 0;
  // Drops the mutex and the marker.
  virtual void releaseInstanceObjects() = 0;
  // Running tool processes, this one included.
  virtual int countToolProcesses() = 0;
  // Running processes whose executable path contains `baseName` and lies in `programFolder`;
  // nullopt when the process list is unavailable.
  virtual std::optional<int> countSameFolder(const std::string& baseName, const std::string& programFolder) = 0;
  virtual bool processEnded(long pid) = 0;
  // The running copy's main window: find it, and hand it the command to drop its account.
  virtual bool findRunningMainWindow() = 0;
  virtual void sendCommandToRunningCopy(int command) = 0;
  virtual std::optional<std::time_t> bootTime() = 0;
  virtual bool watchdogRunning() = 0;
  virtual bool fileExists(const std::string& path) = 0;
  virtual void launchWatchdog(const std::string& programFolder, const std::string& parameter) = 0;
  virtual void closeWatchdog() = 0;
  virtual void emptyFolder(const std::string& folder) = 0;
  virtual std::string computerName() = 0;
  virtual std::string toolVersion() = 0;
  virtual long processId() = 0;
};

struct StartupOutcome {
  bool run = false;  // false: start-up ended before the main window
  StartupContext context;
};

class Startup {
 public:
  Startup(StartupPlatform& platform, SelfUpdate& update, ui::Ui& ui);
  // Steps up to the construction of the main window. The command line is the rebuilt one.
  StartupOutcome run(const std::string& commandLine);
  // After the main window ended: asks the watchdog to close and drops the named objects.
  void finish(const StartupContext& context);
  // Exposed for tests.
  bool restartWait(const std::string& commandLine);
  bool confirmationCheck(int toolCount, const ProfileLocation& where);
  void delayedStart(const std::string& profilePath);
  // Returns false when start-up must end (the tool's own update took over or failed without consent).
  bool updateStep(const ProfileLocation& where, StartupContext& context);

 private:
  StartupPlatform& platform_;
  SelfUpdate& update_;
  ui::Ui& ui_;
  profile::StartupTrace trace_;
  bool watchdogInstalled_ = false;
};

}  // namespace qor::print
