/*
 * Takes the signing tool from process start to the point where the main window may be built, and
 * decides whether the process should go on at all. run() goes through the steps in a fixed order:
 * the TOOL_FOR check, the single-instance mutex with the hand-over to a restarted copy, ZQ_PATH,
 * the optional update step, and the start-up wait. Finally it fills the StartupContext. Every
 * early exit after the mutex was created releases it again. On success the mutex stays held until
 * finish() is called after the main window has ended. The platform and update objects are reached
 * only through their interfaces, so each decision here can be driven by tests.
 */
#include "signtool/startup/startup.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/format.h"
#include "signtool/startup/settings.h"
#include "signtool/startup/texts.h"

namespace qor::sign {
namespace {

// Plain substring test, so a marker such as "REBOOT" or "VERSION" counts anywhere in the joined
// arguments.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Polling at 100 ms for 6000 rounds gives 600 seconds, which is the ten-minute limit restartWait
// allows a predecessor.
constexpr uint64_t kRestartPollMs = 100;
constexpr int kRestartPolls = 6000;  // ten minutes
// Extra pause when the predecessor has already ended at the first look.
constexpr uint64_t kGoneHoldMs = 500;
// The computer name and the tool version are cut to 63 UTF-16 units before they go into the
// context.
constexpr size_t kShortTextUnits = 63;

}  // namespace

bool validToolFor(int toolFor) {
  return toolFor == 0 || toolFor == 1 || toolFor == 3;
}

const char* windowTitleFor(int toolFor) {
  switch (toolFor) {
    case 0:
      return text::kTitlePersonal;
    case 1:
      return text::kTitleOrgan;
    case 3:
      return text::kTitleBoth;
    default:
      return nullptr;
  }
}

// The dates are compared field by field, then the times as seconds since midnight. Example: boot
// today at 08:00:00 (28800 s), now 08:00:30 (28830 s), delayStart 60. The 30 s since boot are
// below 60, so the wait is 60 s with sinceBoot set. A boot on an earlier day always takes
// delaySleep.
StartDelay computeStartDelay(std::optional<std::time_t> bootEpoch, const LocalTime& now, int delayStart,
                             int delaySleep) {
  StartDelay d;
  if (!bootEpoch) {
    d.none = true;
    return d;
  }
  const LocalTime boot = LocalTime::fromEpoch(*bootEpoch);
  const bool today = boot.year == now.year && boot.month == now.month && boot.day == now.day;
  const int nowSeconds = now.hour * 3600 + now.minute * 60 + now.second;
  const int bootSeconds = boot.hour * 3600 + boot.minute * 60 + boot.second;
  if (today && nowSeconds - bootSeconds < delayStart) {
    d.seconds = delayStart;
    d.sinceBoot = true;
  } else {
    d.seconds = delaySleep;
  }
  return d;
}

SignStartup::SignStartup(SignStartupPlatform& platform, SignUpdate& update, ui::Ui& ui)
    : platform_(platform), update_(update), ui_(ui) {}

// Ends start-up (false) when no predecessor id can be read or it is still alive after 6000 polls.
// A predecessor already gone at the first check still gets the 500 ms hold before start-up goes
// on.
bool SignStartup::restartWait(const std::string& commandLine) {
  const long pid = rebootProcessId(commandLine);
  if (pid == 0) return false;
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

// The kinds are tried in the order personal, organisation, both. Only the first one whose window
// exists gets its yes/no question. "Yes" brings that window forward and skips the closing message.
// "No", or no window at all, ends in the already-running message naming the base name.
void SignStartup::answerSecondStart(const std::string& baseName) {
  struct Kind {
    const char* title;
    const char* question;
  };
  static constexpr Kind kinds[] = {{text::kTitlePersonal, text::kAskPersonal},
                                   {text::kTitleOrgan, text::kAskOrgan},
                                   {text::kTitleBoth, text::kAskBoth}};
  for (const Kind& kind : kinds) {
    if (!platform_.windowExists(kind.title)) continue;
    int answer = ui_.messageBox({text::kCaptionMessage, kind.question, ui::Buttons::YesNo});
    if (answer == ui::IDYES) {
      platform_.showWindow(kind.title);
      return;
    }
    // A "No" answer does not go on to ask about the remaining kinds.
    break;
  }
  ui_.messageBox({text::kCaptionMessage, format(text::kAlreadyRunning, baseName.c_str())});
}

// A nonzero AUTO_UPGREAD_FLAG (default 1) skips the companions and the tool check. Only the
// configuration fragments are applied, after the data folder's temp folder is made. Otherwise a
// newer tool is offered unless "VERSION" is on the command line. A started update ends this copy.
// A failed or refused compulsory update also ends it. A failed or refused optional update lets
// start-up go on to the configuration.
bool SignStartup::updateStep(const ProfileLocation& where, const std::string& commandLine, StartupContext& context) {
  const std::string& profile = where.profilePath;
  update_.prepare(where, trace_);
  // Each URL is used only when the server named one. A failed fragment shows a message, but
  // start-up still continues.
  auto applyConfig = [&] {
    SignUpdate::ConfigUrls urls = update_.checkConfiguration();
    if (!urls.update.empty() && !update_.applyConfiguration(urls.update))
      ui_.messageBox({text::kCaptionInfo, text::kConfigUpdateFailed});
    if (!urls.removal.empty() && !update_.removeConfiguration(urls.removal))
      ui_.messageBox({text::kCaptionInfo, text::kConfigRemoveFailed});
  };
  if (ini::getInt(key::kSystem, "AUTO_UPGREAD_FLAG", 1, profile) != 0) {
    if (!where.dataFolder.empty()) {
      context.updateTempFolder = where.dataFolder + "/temp";
      createFolderLevels(context.updateTempFolder);
    }
    applyConfig();
    return true;
  }
  update_.updateCompanions();
  const SignUpdate::ToolVersion tool = update_.checkTool();
  if (tool.newer && !contains(commandLine, "VERSION")) {
    // The notice has one button and swallows Enter and Escape: any other answer means it never showed.
    const bool accepted = ui_.messageBox({text::kCaptionNotice, text::kNewVersionNotice}) == ui::IDOK;
    if (accepted) {
      if (update_.startUpdate(tool.compulsory)) return false;
      if (tool.compulsory) {
        ui_.messageBox({text::kCaptionInfo, text::kUpdateFailedReinstall});
        return false;
      }
    } else if (tool.compulsory) {
      ui_.messageBox({text::kCaptionInfo, text::kCompulsoryUpdate});
      return false;
    }
  }
  applyConfig();
  return true;
}

// Both settings default to 60 seconds. The chosen wait is recorded under RUN_TIME_INFO/DELAY_SLEEP
// only when a wait was computed, so an unreadable boot time writes nothing.
void SignStartup::startupWait(const std::string& profilePath) {
  const int delayStart = ini::getInt(key::kSystem, "DELAY_START", 60, profilePath);
  const int delaySleep = ini::getInt(key::kSystem, "DELAY_SLEEP", 60, profilePath);
  const StartDelay d = computeStartDelay(platform_.bootTime(), qor::clock().localTime(), delayStart, delaySleep);
  if (d.none) return;
  // A negative setting cannot be slept; it counts as no wait.
  qor::clock().sleepMs(static_cast<uint64_t>(d.seconds > 0 ? d.seconds : 0) * 1000u);
  ini::writeString(key::kRunTimeInfo, "DELAY_SLEEP", format(d.sinceBoot ? text::kBootDelay : text::kSleepUp, d.seconds),
                   profilePath);
}

StartupOutcome SignStartup::run(const std::string& commandLine) {
  StartupOutcome out;
  const ProfileLocation where = platform_.resolveProfile();
  const std::string& profile = where.profilePath;
  trace_.begin(profile, commandLine);

  const int toolFor = ini::getInt(key::kSystem, "TOOL_FOR", 0, profile);
  if (!validToolFor(toolFor)) {
    ui_.messageBox({where.baseName, format(text::kWrongToolFor, toolFor)});
    return out;
  }
  // Set by any "REBOOT" marker, whether or not a process id follows it.
  const bool restarted = contains(commandLine, "REBOOT");

  // The restart wait and the census run only when the mutex already existed. A first copy goes
  // straight on.
  if (platform_.createInstanceMutex()) {
    // Read before the wait so the census below can tell whether the predecessor named was another
    // process.
    const long predecessor = rebootProcessId(commandLine);
    if (restarted && !restartWait(commandLine)) {
      platform_.releaseInstanceMutex();
      return out;
    }
    // The census counts this process too: any count means another copy unless this is a restart that
    // named its predecessor (which has ended by now). A failed census (-1) counts as no other copy.
    const std::optional<int> count = platform_.countSameFolder(where.baseName, where.programFolder);
    // A REBOOT naming this process's own id, or no id, does not excuse a running copy.
    const bool restartOfAnother = restarted && predecessor != 0 && predecessor != platform_.processId();
    if (count && *count >= 1 && !restartOfAnother) {
      answerSecondStart(where.baseName);
      platform_.releaseInstanceMutex();
      return out;
    }
  }

  profile::keepZqPathInStep(profile);

  StartupContext& c = out.context;
  // AUTO_UPDATE defaults to 1. Any other value skips the whole update step.
  if (ini::getInt(key::kSystem, "AUTO_UPDATE", 1, profile) == 1 && !updateStep(where, commandLine, c)) {
    platform_.releaseInstanceMutex();
    return out;
  }

  startupWait(profile);

  c.processId = platform_.processId();
  c.programFolder = where.programFolder;
  c.dataFolder = where.dataFolder;
  c.profilePath = profile;
  c.baseName = where.baseName;
  // The cut is counted in UTF-16 units, not bytes.
  c.computerName = cutToUtf16Units(platform_.computerName(), kShortTextUnits);
  c.toolVersion = cutToUtf16Units(platform_.toolVersion(), kShortTextUnits);
  c.restarted = restarted;
  // The mutex is left held here; finish() lets it go after the main window.
  out.run = true;
  return out;
}

void SignStartup::finish() {
  platform_.releaseInstanceMutex();
}

}  // namespace qor::sign
