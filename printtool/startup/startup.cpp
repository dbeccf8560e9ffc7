/*
 * Decides whether this copy of the print tool may start and, if so, fills the context the main
 * window receives. run drives the sequence: it reads the switches, takes the first-instance
 * marker, resolves the profile, creates the mutex named by the profile and feeds these facts to
 * decideSingleInstance. The decision then selects the predecessor wait, login parsing and the
 * confirmation check. After that come the optional update step, the delayed start, the
 * attachment-folder cleanup and the watchdog launch. Every early exit from run releases the named
 * objects, and finish releases them again, with the watchdog, after the main window ends.
 */
#include "printtool/startup/startup.h"

#include <algorithm>
#include <cstdlib>

#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/texts.h"

namespace qor::print {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// With the poll count below, the wait for a named predecessor is capped at 6000 × 100 ms = 600 s.
constexpr uint64_t kRestartPollMs = 100;
constexpr int kRestartPolls = 6000;  // ten minutes
// Pause taken when the predecessor had already ended at the first check.
constexpr uint64_t kGoneHoldMs = 500;

}  // namespace

const CommandLineSwitches& commandLineSwitches() {
  static const CommandLineSwitches switches{{"/log"}, {"/login", "/watch_login"}};
  return switches;
}

StartupSwitches detectSwitches(std::string_view commandLine) {
  // Values are quoted: a token or host that holds a switch's text is not taken for the switch.
  const std::string bare = outsideQuotes(commandLine);
  StartupSwitches s;
  s.log = contains(bare, "/log");
  // REBOOT is matched anywhere outside quotes, so "REBOOT(1234)" sets it as well as a bare REBOOT.
  s.reboot = contains(bare, "REBOOT");
  s.login = contains(bare, "/login");
  s.watchLogin = contains(bare, "/watch_login");
  return s;
}

std::vector<std::string> valuesAfterSwitch(std::string_view commandLine, std::string_view marker) {
  const std::string bare = outsideQuotes(commandLine);
  size_t at = 0;
  // Takes the first occurrence that ends at a blank or at the end of the line. For "/log" in
  // "/login /log a", the match at 0 is skipped because 'i' follows it, and the loop settles on the
  // one at 7. When no occurrence qualifies, the loop leaves `at` at npos.
  for (at = bare.find(marker); at != std::string::npos; at = bare.find(marker, at + 1)) {
    size_t end = at + marker.size();
    if (end == bare.size() || bare[end] == ' ') break;
  }
  // Without the switch the whole line is read, as a line of values alone.
  size_t from = at == std::string::npos ? 0 : at + marker.size();
  // The offset is found in the unquoted copy but cuts the original line, so quoted values reach
  // splitCommandLine intact; this holds while outsideQuotes keeps each character at its position.
  return splitCommandLine(commandLine.substr(from));
}

LoginArguments parseLoginArguments(std::string_view commandLine, bool reboot, bool watchLogin) {
  (void)reboot;  // the values follow their switch wherever "REBOOT(n)" stands
  LoginArguments out;
  // Only the switch that marked this start is searched.
  std::vector<std::string> values = valuesAfterSwitch(commandLine, watchLogin ? "/watch_login" : "/login");
  // Values beyond the four slots are dropped, and missing ones leave their slot empty. For
  // example, "/login a b c" fills three slots, leaves the host empty and, with found = 3, sets
  // handOff.
  const size_t found = std::min<size_t>(values.size(), out.values.size());
  for (size_t i = 0; i < found; ++i) out.values[i] = values[i];
  // The signing tool hands over three values (account, token, verify code); a restart four.
  out.handOff = !watchLogin && found >= 3;
  return out;
}

// A plain start never ends here. A running copy (the mutex existed with more than one tool
// process, or the marker existed) asks for the wait only on a restart, and for the check only when
// the mutex name is shared. A login start ends when the mutex existed and it is no restart;
// otherwise it parses login values, and /login also adds the check and, on a restart, the wait.
// Example: /login with REBOOT and an existing mutex yields restartWait, confirmationCheck and
// parseLogin.
InstanceDecision decideSingleInstance(const InstanceFacts& f) {
  InstanceDecision d;
  if (!f.login && !f.watchLogin) {
    if ((f.mutexExisted && f.toolCount > 1) || f.markerExisted) {
      if (f.reboot) d.restartWait = true;
      if (f.sharedMutexId) d.confirmationCheck = true;
    }
    return d;
  }
  if (!f.reboot && f.mutexExisted) {
    d.end = true;
    return d;
  }
  if (!f.watchLogin) {
    if (f.reboot) d.restartWait = true;
    d.confirmationCheck = true;
  }
  d.parseLogin = true;
  return d;
}

StartDelay computeStartDelay(std::optional<std::time_t> bootEpoch, const LocalTime& now, int delayStart,
                             int delaySleep) {
  StartDelay d;
  // Without a boot time, delayedStart neither sleeps nor writes a note.
  if (!bootEpoch) {
    d.none = true;
    return d;
  }
  LocalTime boot = LocalTime::fromEpoch(*bootEpoch);
  // A boot on any other calendar date selects the sleep delay.
  bool today = boot.year == now.year && boot.month == now.month && boot.day == now.day;
  if (!today) {
    d.seconds = delaySleep;
    return d;
  }
  // Seconds since midnight on both sides. Example: boot 08:00:00, now 08:01:30, delayStart 120.
  // Since 90 < 120, the result is 120 seconds marked as boot delay: the whole setting, not the 30
  // seconds left.
  int nowSeconds = now.hour * 3600 + now.minute * 60 + now.second;
  int bootSeconds = boot.hour * 3600 + boot.minute * 60 + boot.second;
  if (nowSeconds - bootSeconds < delayStart) {
    d.seconds = delayStart;
    d.sinceBoot = true;
  } else {
    d.seconds = delaySleep;
  }
  return d;
}

Startup::Startup(StartupPlatform& platform, SelfUpdate& update, ui::Ui& ui)
    : platform_(platform), update_(update), ui_(ui) {}

// Returns false when REBOOT names no positive id or the process outlives the cap, and run then
// ends this copy.
bool Startup::restartWait(const std::string& commandLine) {
  long pid = rebootProcessId(commandLine);
  if (pid <= 0) return false;
  if (platform_.processEnded(pid)) {
    qor::clock().sleepMs(kGoneHoldMs);
    return true;
  }
  for (int i = 0; i < kRestartPolls; ++i) {
    qor::clock().sleepMs(kRestartPollMs);
    if (platform_.processEnded(pid)) return true;
  }
  return false;
}

// Returns true when this copy may go on. With ONE_AT_A_TIME other than 1, the tool-wide count is
// zeroed, so only copies in this program folder can block; an unreadable process list counts as
// none. Once another copy is found, this copy always ends. If the running main window is found and
// RUN_MODE is not 1, the user may have that copy switch accounts; otherwise a plain notice is
// shown.
bool Startup::confirmationCheck(int toolCount, const ProfileLocation& where) {
  const std::string& profile = where.profilePath;
  if (catalog::intValue(profile, key::kSystem, "ONE_AT_A_TIME") != 1) toolCount = 0;
  std::optional<int> sameFolder = platform_.countSameFolder(where.baseName, where.programFolder);
  bool another = toolCount > 1 || (sameFolder && *sameFolder > 1);
  if (!another) return true;
  int runMode = catalog::intValue(profile, key::kSystem, "RUN_MODE");
  bool window = platform_.findRunningMainWindow();
  if (window && runMode != 1) {
    int answer = ui_.messageBox({text::kCaptionMessage, text::kAskRelogin, ui::Buttons::YesNo, ui::Icon::None});
    if (answer == ui::IDYES) platform_.sendCommandToRunningCopy(text::kCommandSwitchAccount);
  } else {
    ui_.messageBox({text::kCaptionMessage, text::kAlreadyRunning, ui::Buttons::Ok, ui::Icon::None});
  }
  return false;
}

// Records in the profile's run-time section which delay was taken; the note carries the computed
// value even when a negative setting was slept as zero.
void Startup::delayedStart(const std::string& profilePath) {
  int delayStart = catalog::intValue(profilePath, key::kSystem, "DELAY_START");
  int delaySleep = catalog::intValue(profilePath, key::kSystem, "DELAY_SLEEP");
  StartDelay d = computeStartDelay(platform_.bootTime(), qor::clock().localTime(), delayStart, delaySleep);
  if (d.none) return;
  // A negative setting cannot be slept; it counts as no delay.
  int seconds = d.seconds > 0 ? d.seconds : 0;
  // The product is formed in 64 bits, so large settings do not overflow int.
  qor::clock().sleepMs(static_cast<uint64_t>(seconds) * 1000u);
  ini::writeString(key::kRunTimeInfo, "DELAY_SLEEP", format(d.sinceBoot ? text::kBootDelay : text::kSleepUp, d.seconds),
                   profilePath);
}

// Returns false only on the full path: when the updater took over, or when it failed and the user
// declined to go on. With AUTO_UPGREAD_FLAG nonzero, only the configuration is handled, after a
// temp folder is made under the data folder when there is one.
bool Startup::updateStep(const ProfileLocation& where, StartupContext& context) {
  const std::string& profile = where.profilePath;
  trace_.note(text::kNoteUpdateBegin);
  update_.prepare(where, trace_);
  int flag = catalog::intValue(profile, key::kSystem, "AUTO_UPGREAD_FLAG");
  auto portOf = [](const std::string& url) { return url.rfind("https://", 0) == 0 ? 443 : 80; };
  // Update and removal run independently, each only for a non-empty URL; a failure shows a message
  // but does not stop start-up.
  auto applyConfig = [&] {
    SelfUpdate::ConfigUrls urls = update_.checkConfiguration();
    if (!urls.update.empty()) {
      trace_.note(text::kNoteUpgradeConfig);
      if (!update_.applyConfiguration(urls.update, portOf(urls.update)))
        ui_.messageBox({text::kCaptionInfo, text::kConfigUpdateFailed});
    }
    if (!urls.removal.empty()) {
      trace_.note(text::kNoteRemoveConfig);
      if (!update_.removeConfiguration(urls.removal, portOf(urls.removal)))
        ui_.messageBox({text::kCaptionInfo, text::kConfigRemoveFailed});
    }
  };
  if (flag != 0) {
    if (!where.dataFolder.empty()) {
      context.updateTempFolder = where.dataFolder + "/temp";
      createFolderLevels(context.updateTempFolder);
    }
    applyConfig();
    return true;
  }
  trace_.note(text::kNoteFullUpdate);
  // Companions are updated one by one in this order, each after its trace note, before the tool's
  // own version is checked.
  const std::pair<const char*, const char*> companions[] = {{"libpgx32u.so", text::kNoteUpdatePgx32u},
                                                            {"watchQorPrint", text::kNoteUpdateWatchdog},
                                                            {"Wirebox", text::kNoteUpdateRelay},
                                                            {"mfc100u", text::kNoteUpdateRuntime},
                                                            {"QorUpGrade", text::kNoteUpdateUpdater}};
  for (auto& [file, note] : companions) {
    trace_.note(note);
    update_.updateCompanion(file);
  }
  if (update_.hasNewVersion()) {
    trace_.note(text::kNoteNewVersion);
    if (update_.startUpdater()) return false;
    int answer = ui_.messageBox({text::kCaptionInfo, text::kToolUpdateFailed, ui::Buttons::YesNo});
    // Consent to go on continues with the configuration step as if no new version were found.
    if (answer != ui::IDYES) return false;
  }
  applyConfig();
  update_.dependenceCheck();
  return true;
}

StartupOutcome Startup::run(const std::string& commandLine) {
  StartupOutcome out;
  StartupSwitches sw = detectSwitches(commandLine);

  // The marker is taken before the profile is read, and it is held until a failed start or finish
  // releases it.
  bool markerExisted = platform_.openFirstInstanceMarker();

  ProfileLocation where = platform_.resolveProfile();
  const std::string& profile = where.profilePath;
  trace_.begin(profile, commandLine);
  trace_.note(text::kNoteGetPathName);
  trace_.note(where.programFolder);
  trace_.note(profile);

  profile::keepZqPathInStep(profile);
  trace_.note(text::kNoteZqPath);

  int toolCount = platform_.countToolProcesses();

  // The mutex name comes from the profile, so the mutex can only be created after the profile is
  // resolved.
  std::string mutexId = catalog::textValue(profile, key::kSystem, "MutexID");
  bool mutexExisted = platform_.createInstanceMutex(mutexId);

  InstanceFacts facts;
  facts.mutexExisted = mutexExisted;
  facts.markerExisted = markerExisted;
  facts.toolCount = toolCount;
  facts.reboot = sw.reboot;
  facts.login = sw.login;
  facts.watchLogin = sw.watchLogin;
  // True when the configured name is contained in the default one; only then does a plain start
  // beside a running copy face the confirmation check.
  facts.sharedMutexId = std::string_view(kDefaultMutexId).find(mutexId) != std::string_view::npos;
  InstanceDecision decision = decideSingleInstance(facts);

  // Drops the mutex and the marker, then returns out with run false and whatever context was
  // filled so far.
  auto end = [&] {
    platform_.releaseInstanceObjects();
    out.run = false;
    return out;
  };
  if (decision.end) return end();
  // A predecessor lets go of its marks before its process has ended; a successor that names it waits
  // for the process itself, or the two would run side by side for a moment.
  const bool namedPredecessor = sw.reboot && rebootProcessId(commandLine) > 0;
  if ((decision.restartWait || namedPredecessor) && !restartWait(commandLine)) return end();
  if (decision.parseLogin) {
    out.context.login = parseLoginArguments(commandLine, sw.reboot, sw.watchLogin);
    out.context.loginHandOff = out.context.login.handOff;
  }
  out.context.watchdogStart = sw.watchLogin;
  trace_.note(text::kNoteStart);

  // A restart skips the check even when the decision asked for it.
  if (decision.confirmationCheck && !sw.reboot && !confirmationCheck(toolCount, where)) return end();

  trace_.note(text::kNoteCoInitialize);
  int ssl = catalog::intValue(profile, key::kSystem, "SSL_FOR_TEST");
  trace_.note(ssl == 1 ? text::kNoteSslOn : text::kNoteSslOff);

  if (catalog::intValue(profile, key::kSystem, "AUTO_UPDATE") == 1 && !updateStep(where, out.context)) return end();

  trace_.note(text::kNoteRun);
  out.context.toolVersion = platform_.toolVersion();
  // The computer name is cut to its first 64 characters.
  out.context.computerName = platform_.computerName().substr(0, 64);

  delayedStart(profile);

  // The temp folder is emptied only on a fresh start, so a restart keeps its contents.
  if (catalog::intValue(profile, key::kSystem, "ATTACH_TEMP_DELETE") == 1 && !sw.reboot) {
    std::string attachTemp = tempFolder() + where.baseName;
    platform_.emptyFolder(attachTemp);
  }

  // Remembered so that finish closes the watchdog only when this setting was on at start-up.
  watchdogInstalled_ = catalog::intValue(profile, key::kDebug, "WATCHDOG_INSTALLED") == 1;
  if (watchdogInstalled_) {
    std::string watchdog = where.programFolder + "watchQorPrint" + std::string(kExeSuffix);
    // Started only when its executable sits in the program folder and no watchdog window is found;
    // it is handed this tool's executable name.
    if (platform_.fileExists(watchdog) && !platform_.watchdogRunning())
      platform_.launchWatchdog(where.programFolder, where.baseName + std::string(kExeSuffix));
  }

  StartupContext& c = out.context;
  c.processId = platform_.processId();
  c.programFolder = where.programFolder;
  c.publicFolder = where.dataFolder;
  c.profilePath = profile;
  c.restart = sw.reboot;
  c.attachListPath = profile::openedAttachmentListPath(profile);
  out.run = true;
  return out;
}

// Relies on watchdogInstalled_ as set by run, and drops the named objects run kept for the life of
// the main window.
void Startup::finish(const StartupContext&) {
  if (watchdogInstalled_) platform_.closeWatchdog();
  platform_.releaseInstanceObjects();
}

}  // namespace qor::print
