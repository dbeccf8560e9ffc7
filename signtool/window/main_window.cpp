/*
 * Runs the hidden main window's life cycle on one timer table. initDialog loads the settings, sets
 * up the tray icon and title, starts the reader, writes the version lines and configures
 * supervision, then arms the update check and the initial detection. onTimer dispatches every
 * timer id: the initial detection polls until a card shows or the ticks run out, and onStartupEnd
 * then arms the recurring supervision, card-presence and reader-refresh timers. Exit, session end
 * and restartSelf share the same stop steps: StopSign, the worker stop, the bridge stop, tray
 * removal and a bounded or unbounded wait for the workers before the dialog ends.
 */
#include "signtool/window/main_window.h"

#include <sys/utsname.h>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "signtool/format.h"
#include "signtool/startup/texts.h"
#include "signtool/window/window_texts.h"

namespace qor::sign {
namespace {

// Period of the polling timers; supervision counts these ticks, so 10 of them make one second.
constexpr uint64_t kTickMs = 100;
// Delay before the first supervision, card-presence and reader-refresh ticks once start-up has
// ended.
constexpr uint64_t kFirstTimersMs = 18;
constexpr uint64_t kCardPresenceMs = 1000;
constexpr uint64_t kWakeRestartMs = 5000;
constexpr uint64_t kCardChangeMs = 1000;
constexpr uint64_t kPrintHandOffMs = 60000;
// The tray prefix is read with room for one unit more and then cut to this many UTF-16 units.
constexpr size_t kTrayPrefixUnits = 61;
// A worker that does not see the stopping flag must not hold the session's end for ever.
constexpr int kEndWaitSteps = 100;

// Joins uname's system name, release and machine with spaces; a failing uname gives just "Linux".
std::string operatingSystemText() {
  utsname u{};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// Zero-padded date and time with slashes and colons: month 3, hour 7 and second 5 print as "03",
// "07" and "05".
std::string timeText(const LocalTime& t) {
  return format("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

// Each part reference binds to the handed-in part, or to the member default when the pointer is
// null. Supervision gets restartSelf as its callback, so an automatic restart runs the window's
// full stop steps.
SignToolWindow::SignToolWindow(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, Logger& logger,
                               LogSink& log, RequestClient& zq, WindowParts parts, WindowHost host)
    : context_(context),
      ui_(ui),
      timers_(timers),
      logger_(logger),
      log_(log),
      zq_(zq),
      reader_(parts.reader ? *parts.reader : defaultReader_),
      login_(parts.login ? *parts.login : defaultLogin_),
      bridge_(parts.bridge ? *parts.bridge : defaultBridge_),
      handOff_(parts.handOff ? *parts.handOff : defaultHandOff_),
      trayMenu_(parts.trayMenu ? *parts.trayMenu : defaultTrayMenu_),
      accounts_(parts.accounts ? *parts.accounts : defaultAccounts_),
      host_(std::move(host)),
      areas_(logger),
      supervision_(log, qor::clock(), [this] { return restartSelf(); }) {}

// Settings must be loaded before the title, because the title and the tray text both depend on
// toolFor.
bool SignToolWindow::initDialog() {
  const std::string& p = context_.profilePath;
  // A copy started by a restart hides its window at once.
  if (context_.restarted) ui_.showMainWindow(false);

  // Keeps loadSettings' result so that others can ask configAnswered() later.
  configAnswered_ = loadSettings(p, zq_, log_, ui_, settings_);

  trayPrefix_ = cutToUtf16Units(ini::getString(key::kDebug, "SHOW_TITLE_ONNOTIFY", "", kTrayPrefixUnits + 1, p),
                                kTrayPrefixUnits);
  // A non-empty prefix gets a line break so that it stands on its own line above the tray text.
  if (!trayPrefix_.empty()) trayPrefix_ += "\r\n";

  const char* title = windowTitleFor(settings_.toolFor);
  // A toolFor with no window title ends the dialog with 0 after a message box, before any tray
  // icon or timer exists.
  if (!title) {
    ui_.messageBox({context_.baseName, text::kNotInstalled});
    if (host_.endDialog) host_.endDialog(0);
    return false;
  }
  title_ = title;
  // toolFor 0 selects the personal tray text, 1 the organ text, and any other value the combined
  // one.
  const char* tray = settings_.toolFor == 0   ? text::kTrayPersonal
                     : settings_.toolFor == 1 ? text::kTrayOrgan
                                              : text::kTrayBoth;
  ui_.trayAdd(kTrayIcon, format(tray, trayPrefix_.c_str(), context_.toolVersion.c_str()));
  ui_.setMainWindowTitle(title_);
  ui_.setControlText(control::kVersion, format(text::kVersionLabel, context_.toolVersion.c_str()));
  trayMenu_.load(p);

  reader_.start();

  logger_.open(context_.dataFolder);
  log_.log(format(text::kLogVersion, context_.toolVersion.c_str()));
  log_.log(format(text::kLogSystem, operatingSystemText().c_str()));
  log_.log(format(text::kLogProfile, p.c_str()));
  log_.log(format(text::kLogSsl, settings_.sslForTest == 1 ? text::kYes : text::kNo));
  // A reboot count of 1 or more logs the limit; 0 or a negative count logs the limit as off.
  log_.log(settings_.rebootCount >= 1 ? format(text::kLogCountLimitOn, settings_.rebootCount)
                                      : std::string(text::kLogCountLimitOff));

  // No preferred reader yet: the remembered reader is selected only once onInitialDetection finds
  // a card.
  reader_.refreshReaders("");

  detectionTicks_ = 0;
  // Counters are cleared before the new settings apply, so the signed count starts from zero.
  supervision_.resetCounters();
  SupervisionSettings s;
  s.on = settings_.autoReboot;
  s.intervalTicks = settings_.restartTicks;
  s.rebootCount = settings_.rebootCount;
  s.waitSignTimeout = settings_.rebootOutWaitTime;
  s.waitSignSeconds = settings_.waitSignSeconds;
  s.title = title_;
  supervision_.configure(s);

  // The interval is in minutes: the default 30 arms the timer at 30 × 60000 = 1,800,000 ms.
  const int interval = ini::getInt(key::kSystem, "AUTO_UPGREAD_CHECK_INTERVAL", 30, p);
  // A zero or negative interval would fire without pause: such a profile gets the default.
  timers_.arm(timer::kUpdateCheck, static_cast<uint64_t>(interval > 0 ? interval : 30) * 60000u);
  timers_.arm(timer::kInitialDetection, kTickMs);

  if (settings_.enableSocket) bridge_.start(settings_.socketPort);
  return true;
}

// Polls every 100 ms. A card found selects the remembered reader and moves on to the start-up end.
// Otherwise, after kInitialDetectionTicks misses (100 × 100 ms, about 10 s), start-up ends anyway.
// The profile's reader and card are logged only on the first miss.
void SignToolWindow::onInitialDetection() {
  timers_.kill(timer::kInitialDetection);
  // The window is hidden again if something showed it during detection.
  if ((context_.restarted || settings_.autoReboot) && ui_.mainWindowVisible()) ui_.showMainWindow(false);
  if (reader_.cardPresent()) {
    log_.log(format(text::kCardFoundAt, static_cast<int>(qor::clock().tickMs())));
    reader_.refreshReaders(settings_.rememberedReader);
    timers_.arm(timer::kStartupEnd, kTickMs);
    return;
  }
  if (detectionTicks_ == 0) {
    log_.log(format(text::kProfileDevice, settings_.rememberedReader.c_str()));
    log_.log(format(text::kProfileCard, settings_.lastCard.c_str()));
  }
  ++detectionTicks_;
  if (detectionTicks_ < kInitialDetectionTicks) {
    timers_.arm(timer::kInitialDetection, kTickMs);
    return;
  }
  log_.log(format(text::kCardWaitOver, static_cast<int>(qor::clock().tickMs())));
  timers_.arm(timer::kStartupEnd, kTickMs);
}

void SignToolWindow::onStartupEnd() {
  timers_.kill(timer::kStartupEnd);
  // The module path is captured here so that restartSelf can start the same program later.
  modulePath_ = host_.modulePath ? host_.modulePath() : executablePath();
  // A click on the tray icon opens the tray menu from now on instead of showing the window.
  ui_.setTrayHandler([this](ui::TrayEvent event) { trayMenu_.onTrayEvent(event); });
  ui_.showMainWindow(false);
  reader_.showStatus();
  login_.prepare();
  timers_.arm(timer::kRestartSupervision, kFirstTimersMs);
  timers_.arm(timer::kCardPresence, kFirstTimersMs);
  timers_.arm(timer::kReaderRefresh, kFirstTimersMs);
}

// With nobody logged in, the background check runs now, and when the updater takes over the dialog
// ends with 1 and the timer is not armed again. With a login, only the pending flag is set for
// others to read. The interval is read from the profile again each time, so a changed value
// applies at the next arm.
void SignToolWindow::onUpdateCheck() {
  timers_.kill(timer::kUpdateCheck);
  if (!login_.loggedIn()) {
    log_.log(text::kBackgroundCheckNow);
    if (host_.backgroundCheck && host_.backgroundCheck()) {
      if (host_.endDialog) host_.endDialog(1);
      return;
    }
  } else {
    updateCheckPending_ = true;
    log_.log(text::kBackgroundCheckPending);
  }
  const int interval = ini::getInt(key::kSystem, "AUTO_UPGREAD_CHECK_INTERVAL", 30, context_.profilePath);
  timers_.arm(timer::kUpdateCheck, static_cast<uint64_t>(interval > 0 ? interval : 30) * 60000u);
}

void SignToolWindow::onTimer(int id) {
  switch (id) {
    case timer::kInitialDetection:
      return onInitialDetection();
    case timer::kStartupEnd:
      return onStartupEnd();
    case timer::kRestartSupervision:
      // Most recurring handlers kill their timer before the work and arm it again afterwards.
      timers_.kill(id);
      // A restart under way ends the window: no further tick may start a second one.
      if (supervision_.tick()) return;
      timers_.arm(id, kTickMs);
      return;
    case timer::kCardPresence:
      timers_.kill(id);
      reader_.superviseCardPresence();
      // Card presence is checked once a second, the reader list every 100 ms.
      timers_.arm(id, kCardPresenceMs);
      return;
    case timer::kReaderRefresh:
      timers_.kill(id);
      reader_.refreshWhenRequested();
      timers_.arm(id, kTickMs);
      return;
    case timer::kWakeRestart:
      timers_.kill(id);
      log_.log(text::kWakeRestart);
      // Arrives 5 s after an automatic resume; restartSelf's result is not used here.
      restartSelf();
      return;
    case timer::kCardChange:
      timers_.kill(id);
      login_.loginAgain();
      return;
    case timer::kForcedRestart:
      timers_.kill(id);
      // Sets the tick count to the interval, so the supervision tick armed next restarts, but only
      // while supervision is on.
      supervision_.forceRestart();
      timers_.arm(timer::kRestartSupervision, kTickMs);
      return;
    case timer::kPrintHandOff:
      // Neither killed nor armed again here, so it keeps the period loginEnded armed: 60 s.
      handOff_.tick();
      return;
    case timer::kUpdateCheck:
      return onUpdateCheck();
    default:
      return;
  }
}

void SignToolWindow::requestRestart() {
  timers_.arm(timer::kForcedRestart, kTickMs);
}

void SignToolWindow::cardChanged() {
  timers_.arm(timer::kCardChange, kCardChangeMs);
}

void SignToolWindow::loginEnded() {
  timers_.arm(timer::kPrintHandOff, kPrintHandOffMs);
}

void SignToolWindow::onPowerEvent(uintptr_t event) {
  // Resume schedules a restart 5 s later; suspend is only logged; any other power event is
  // ignored.
  if (event == msg::kPowerResumeAutomatic) {
    log_.log(text::kResumed);
    timers_.arm(timer::kWakeRestart, kWakeRestartMs);
  } else if (event == msg::kPowerSuspend) {
    log_.log(text::kSuspended);
  }
}

void SignToolWindow::onSessionChange(uintptr_t event) {
  static constexpr const char* kTexts[] = {nullptr,
                                           text::kConsoleConnect,
                                           text::kConsoleDisconnect,
                                           text::kRemoteConnect,
                                           text::kRemoteDisconnect,
                                           text::kLogon,
                                           text::kLogoff,
                                           text::kLock,
                                           text::kUnlock,
                                           text::kRemoteControlSession};
  // The event indexes kTexts: 7 logs the lock text with the local time, while 0 and values from 10
  // up are ignored.
  if (event == 0 || event >= std::size(kTexts)) return;
  log_.log(format(kTexts[event], timeText(qor::clock().localTime()).c_str()));
}

intptr_t SignToolWindow::onWindowMessage(const win::Message& m) {
  // The logger answers the messages it owns first; only the rest reach the switch below.
  if (auto answer = logger_.answerWindowMessage(m.msg, m.wParam)) return *answer;
  switch (m.msg) {
    case msg::kShowWindow:
      ui_.showMainWindow(m.wParam != 0);
      if (m.wParam != 0) ui_.bringToForeground();
      return 0;
    case msg::kPowerBroadcast:
      onPowerEvent(m.wParam);
      return 1;
    case msg::kSessionChange:
      onSessionChange(m.wParam);
      return 0;
    case msg::kTrayClick:
      trayMenu_.onTrayEvent(ui::TrayEvent::LeftButtonDown);
      return 0;
    case msg::kQueryEndSession:
      onSessionEnd(true);
      // Answering 1 lets the session end.
      return 1;
    case msg::kEndSession:
      onSessionEnd(false);
      return 0;
    case win::WM_CLOSE:
      if (host_.endDialog) host_.endDialog(1);
      return 0;
    default:
      return 0;
  }
}

// For each of the four server keys, an empty profile value is written back from the value held
// since the settings were loaded; if that is empty too, only a missing line is logged. Profile
// values are read up to 512 characters.
void SignToolWindow::profileGuard() {
  const std::string& p = context_.profilePath;
  const std::pair<const char*, const std::string*> keys[] = {{"ZQ", &settings_.zq},
                                                             {"WF2", &settings_.wf2},
                                                             {"PAPYRA_SYS", &settings_.documentSystemBase},
                                                             {"FILE_SYS", &settings_.fileSys}};
  for (const auto& [name, held] : keys) {
    if (!ini::getString(key::kSystem, name, "", 512, p).empty()) continue;
    if (!held->empty()) {
      ini::writeString(key::kSystem, name, *held, p);
      log_.log(format(text::kKeyRestored, name));
    } else {
      log_.log(format(text::kKeyMissing, name));
    }
  }
}

void SignToolWindow::exitTool() {
  profileGuard();
  log_.log(format(wintext::kEnding, title_.c_str()));
  // An exit waits only while the card monitor thread is still registered.
  endSequence(true);
}

void SignToolWindow::onSessionEnd(bool query) {
  // Only the query runs profileGuard; at the end itself only the log lines are written before the
  // end sequence.
  if (query) {
    log_.log(wintext::kShutdown);
    profileGuard();
  } else {
    log_.log(wintext::kServiceEnded);
  }
  log_.log(format(wintext::kEnding, title_.c_str()));
  endSequence(false);
}

void SignToolWindow::endSequence(bool untilMonitorEnds) {
  // The ended_ flag makes a second call return at once, so exit and session end never run the
  // steps twice.
  if (ended_) return;
  ended_ = true;
  stopping_ = true;
  // StopSign goes out before the card side's own end, which would otherwise report a plain exit.
  login_.stopSigning(0);
  login_.stopWorkers();
  bridge_.stop();
  ui_.trayRemove();
  // Waits at most 100 steps of 100 ms (about 10 s). With untilMonitorEnds it waits only while the
  // card monitor thread is registered; without it, while any worker remains. Waiting calls are
  // served on each step so that workers blocked on the UI can finish.
  for (int step = 0;
       step < kEndWaitSteps && workers_.count() > 0 && (!untilMonitorEnds || workers_.holds(kCardMonitorThread));
       ++step) {
    ui_.serveWaitingCalls();
    qor::clock().sleepMs(kTickMs);
  }
  if (host_.endDialog) host_.endDialog(1);
}

// Stops like endSequence but with StopSign reason 2 and without the ended_ guard, and waits with
// no step limit while the card monitor thread is registered.
bool SignToolWindow::restartSelf() {
  profileGuard();
  stopping_ = true;
  // The restart's StopSign (reason 2) goes out before the card side's end, which would report 0.
  login_.stopSigning(2);
  login_.stopWorkers();
  bridge_.stop();
  ui_.trayRemove();
  while (workers_.count() > 0 && workers_.holds(kCardMonitorThread)) qor::clock().sleepMs(kTickMs);

  StartRequest r;
  // Uses the path captured at start-up end, and otherwise the host's module path or the executable
  // path.
  r.program = modulePath_.empty() ? (host_.modulePath ? host_.modulePath() : executablePath()) : modulePath_;
  r.arguments = {format(text::kRestartParameters, context_.processId)};
  r.show = ShowState::Normal;
  // Only a process id above 0 counts as started. On failure nothing stopped above is started again
  // here; the method just logs the failure and returns false.
  if (host_.start && host_.start(r) > 0) {
    log_.log(text::kRestarted);
    if (host_.endDialog) host_.endDialog(1);
    return true;
  }
  log_.log(text::kRestartFailed);
  return false;
}

}  // namespace qor::sign
