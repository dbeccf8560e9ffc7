/*
 * Drives the main window from start to login. initDialog reads the profile and settings, prepares
 * the log, printers and tray icon, and arms the first timers. onTimer then runs those one-shot
 * timers, each of which decides which login path to take (bridge hand-over, stored login,
 * watchdog, sign tool, or the login window) and may arm the next timer. The work itself is
 * delegated to MainWindowParts. One LoginState, the window's own or a shared one, is read and
 * written throughout.
 */
#include "printtool/window/main_window.h"

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/texts.h"

namespace qor::print {

// login_ binds to sharedLogin when one is given, and otherwise to ownLogin_. A shared login must
// outlive the window.
PrintToolWindow::PrintToolWindow(StartupContext context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log,
                                 ServerExchange& zq, MainWindowParts& parts, LoginState* sharedLogin)
    : context_(std::move(context)),
      ui_(ui),
      timers_(timers),
      log_(log),
      zq_(zq),
      parts_(parts),
      login_(sharedLogin ? *sharedLogin : ownLogin_) {}

// An empty DEBUG/SHOW_TITLE_ONNOTIFY gives an empty head, so no blank line is added above the
// tooltip.
std::string PrintToolWindow::tooltipHead() const {
  std::string head = catalog::textValue(context_.profilePath, key::kDebug, "SHOW_TITLE_ONNOTIFY");
  if (!head.empty()) head += "\r\n";
  return head;
}

void PrintToolWindow::initDialog() {
  const std::string& profile = context_.profilePath;
  // Old attachments are purged only when SYSTEM/ATTACH_TEMP_DELETE reads 0.
  if (catalog::intValue(profile, key::kSystem, "ATTACH_TEMP_DELETE") == 0) parts_.purgeOldAttachments();
  parts_.createNotifier(catalog::intValue(profile, key::kSystem, "NOTIFY_DIALOG_SIZE") == 3);
  ui_.setNoticeClickHandler([this] { onCommand(cmd::kNoticeClicked); });

  ui_.setControlText(ui::control::kVersion, format(text::kVersionLabel, context_.toolVersion.c_str()));
  parts_.loadTrayMenu();
  // The remembered printer is cleared at every start, so a choice lasts only for the run that made
  // it.
  ini::writeString(key::kSystem, "LAST_MENU_SELECT", "", profile);

  SettingsLoadContext load{profile, log_, zq_, ui_, timers_, parts_, documentsFolder()};
  settings_ = loadSettings(load);
  // The log starts only after the settings load, because its deletion age comes from the settings.
  parts_.startLog(settings_.logDelDays);

  log_.log(text::kSearchPrinters);
  // DEBUG/ReadCach is the key that the parameter dialog writes; when it is nonzero, the printer
  // list is taken from the profile instead of being enumerated.
  bool fromProfile = catalog::intValue(profile, key::kDebug, "ReadCach") != 0;
  if (fromProfile)
    parts_.printersFromProfile();
  else
    parts_.enumeratePrinters();
  log_.log(format(text::kSearchPrintersDone, fromProfile ? text::kPrintersFromProfile : text::kPrintersEnumerated));

  std::string tooltip = tooltipHead();
  if (settings_.showPort)
    tooltip += format(text::kTrayServicePort, context_.toolVersion.c_str(), settings_.clientPort);
  else
    tooltip += format(text::kTrayService, context_.toolVersion.c_str());
  ui_.trayUpdate(kTrayIconNotServing, tooltip);

  log_.log(format(text::kLocalSaveFolder, settings_.localSaveFolder.c_str()));
  parts_.registerSessionNotifications();
  parts_.loadOrganisationList();
  log_.log(format(text::kSslLog, settings_.sslForTest));

  // Bridge mode needs both runMode 1 and started networking; otherwise the window takes the
  // login-window path with the update check. In bridge mode kFillAndDecide is armed only on a
  // watchdog start.
  if (settings_.runMode == 1 && context_.networkingStarted) {
    ui_.setEnabled(ui::control::kLogin, false);
    parts_.startBridgeListener();
    timers_.arm(timer::kHide, 10);
    if (context_.watchdogStart) timers_.arm(timer::kFillAndDecide, 1000);
  } else {
    timers_.arm(timer::kFillAndDecide, 100);
    int minutes = catalog::intValue(profile, key::kSystem, "AUTO_UPGREAD_CHECK_INTERVAL");
    // A value of 0 or less falls back to 30 minutes, so 0 gives 30 × 60000 = 1,800,000 ms. The
    // cast to uint64_t keeps large minute counts from overflowing int.
    timers_.arm(timer::kUpdateCheck, static_cast<uint64_t>(minutes > 0 ? minutes : 30) * 60000u);
  }
}

void PrintToolWindow::onTimer(int id) {
  const std::string& profile = context_.profilePath;
  switch (id) {
    case timer::kHide:
      // Each timer kills itself first, so each one runs only once.
      timers_.kill(id);
      ui_.showMainWindow(false);
      if (catalog::intValue(profile, key::kSystem, "RUN_WLM") == 1) timers_.arm(timer::kAdoptLogin, 10);
      break;

    case timer::kAdoptLogin: {
      timers_.kill(id);
      // A handed-over login is used only on a restart that also carries a hand-over; otherwise the
      // web login page opens.
      if (!(context_.restart && context_.loginHandOff)) {
        parts_.openWebLoginPage();
        break;
      }
      const auto& a = context_.login.values;
      bool adopted = false;
      // The handed-over values need their first three entries, and the fourth may be empty. The
      // stored fallback below needs all four keys.
      if (!a[0].empty() && !a[1].empty() && !a[2].empty()) {
        log_.log(format(text::kRestartRevalidate, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str()));
        login_.setCurrent({a[0], a[1], a[2], a[3]});
        adopted = true;
      } else {
        auto stored = [&](const char* k) { return catalog::textValue(profile, key::kSystem, k); };
        std::string emp = stored("LAST_SPCKET_EMPNO"), token = stored("LAST_SPCKET_TOKEN"),
                    vcode = stored("LAST_SPCKET_VCODE"), host = stored("LAST_SPCKET_HOST");
        if (!emp.empty() && !token.empty() && !vcode.empty() && !host.empty()) {
          login_.setCurrent({emp, token, vcode, host});
          adopted = true;
        }
      }
      if (adopted) {
        parts_.revalidateToken();
      } else if (settings_.runMode == 0) {
        ui_.showMainWindow(true);
      } else if (!context_.networkingStarted) {
        log_.log(text::kSocketNotReady);
        qor::clock().sleepMs(5000);
        context_.networkingStarted = parts_.restartNetworking();
        if (!context_.networkingStarted) log_.log(text::kSocketRestartFail);
      }
      break;
    }

    case timer::kFillAndDecide: {
      timers_.kill(id);
      std::string title = catalog::textValue(profile, key::kSystem, "SYS_TITLE");
      if (!title.empty()) ui_.setControlText(ui::control::kGroupBox, title);
      // The login window is filled unless the tool is in bridge mode with networking started.
      if (settings_.runMode == 0 || !context_.networkingStarted) parts_.fillLoginWindow();
      // The request clients have the SSL switch and time-out already: the settings load gave them to
      // the ZQ client, and each print engine takes them from the settings when the work starts.
      bool watchdogInstalled = catalog::intValue(profile, key::kDebug, "WATCHDOG_INSTALLED") == 1;
      // The first matching case wins. For example, a watchdog start without WATCHDOG_INSTALLED set
      // to 1 falls through to the auto-login and restart check.
      if (!context_.watchdogStart && settings_.runMode == 1 && context_.networkingStarted) {
        login_.bridgeModeStart = true;
        timers_.arm(timer::kLogin, 10);
      } else if (context_.watchdogStart && watchdogInstalled) {
        log_.log(text::kOpenByWatchdog);
        ui_.showMainWindow(false);
        parts_.switchAccountEnvironment(context_.login);
      } else if (ui_.control(ui::control::kAutoLogin).checked || context_.restart) {
        timers_.arm(timer::kLogin, 10);
      } else if (context_.loginHandOff && catalog::intValue(profile, key::kSystem, "SET_QORPRINT_LOGIN") == 1) {
        log_.log(text::kOpenBySignTool);
        ui_.showMainWindow(false);
        parts_.signToolLogin(context_.login);
      }
      break;
    }

    case timer::kLogin:
      timers_.kill(id);
      // The login routine has started the print work when it succeeds.
      if (parts_.login()) {
        // The network watch and the thread-wait timers run only once the login has succeeded.
        timers_.arm(timer::kNetworkWatch, 1000);
        timers_.arm(timer::kThreadWait, 1000);
        ui_.showMainWindow(false);
      }
      break;

    default:
      break;
  }
}

void PrintToolWindow::stopBridgeListener() {
  log_.log(text::kStopSocketAccept);
  std::string answer;
  zq_.send(format(text::kBridgeExitUrl, settings_.clientPort), text::kBridgeExitRequest, answer);
}

void PrintToolWindow::onTrayClick() {
  ui_.bringToForeground();
  parts_.openTrayMenu();
}

void PrintToolWindow::onCommand(int command) {
  switch (command) {
    case cmd::kFileApp:
      parts_.showFileAppDialog();
      return;
    case cmd::kParamSet:
      parts_.showParamSetDialog();
      return;
    case cmd::kNoticeClicked:
      // The notice has hidden itself; the click leads on as a click on the tray icon does.
      onTrayClick();
      return;
    default:
      break;
  }
  // Tray menu commands end here; of the rest, only the switch-account command goes on.
  if (parts_.menuCommand(command)) return;
  if (command != text::kCommandSwitchAccount) return;
  log_.log(text::kUserSwitchAccount);
  // The thread-wait timer is killed and stopWait() reads true before stopService runs.
  timers_.kill(timer::kThreadWait);
  stopWait_ = true;
  parts_.stopService();
  // The copy that sent the command wants this window in front, showing the login.
  ui_.showMainWindow(true);
  ui_.bringToForeground();
}

}  // namespace qor::print
