/*
 * Turns button, close-box and menu command ids into actions on the window, the tray icon and the
 * card side. Login and the account commands first pass checkReaderAndCard, which reads and marks
 * the shared CardState flags. Hiding the window sets the tray back to opening its menu; the
 * account and service-kind commands set it to showing the window. Card operations go through
 * CardLink's functions, and each one that is empty is skipped.
 */
#include "signtool/window/window_commands.h"

#include "signtool/format.h"
#include "signtool/window/window_texts.h"

namespace qor::sign {

WindowCommands::WindowCommands(ui::Ui& ui, LogSink& log, SignToolWindow& window, SignTrayIcon& tray, CardState& state,
                               CardLink link, DesktopLauncher& launcher)
    : ui_(ui), log_(log), window_(window), tray_(tray), state_(state), link_(std::move(link)), launcher_(launcher) {}

// Ids without a case, such as 32783, return false so the caller can handle them.
bool WindowCommands::onCommand(int id) {
  switch (id) {
    case cmd::kLogin:
      loginWithCheck();
      return true;
    case cmd::kClose:
      close();
      return true;
    case cmd::kShowWindow:
      showWindow();
      return true;
    case cmd::kNewAccount:
      accountCommand(false);
      return true;
    case cmd::kManageAccounts:
      accountCommand(true);
      return true;
    case cmd::kMessageWindow:
      window_.showMessageWindow();
      return true;
    case cmd::kExit:
      exitCommand();
      return true;
    case cmd::kPersonal:
      serviceKind(0);
      return true;
    case cmd::kOrganisation:
      serviceKind(1);
      return true;
    case cmd::kLogFolder:
      openLogFolder();
      return true;
    default:
      return false;
  }
}

// The reader is checked before the card, so a missing reader is reported even when no card is
// present.
bool WindowCommands::checkReaderAndCard(bool loginButton) {
  if (!state_.readerAvailable.load()) {
    ui_.messageBox(
        ui::MessageBox(wintext::kCaptionMessage, loginButton ? wintext::kNoReader : wintext::kReaderNotReady));
    return false;
  }
  if (!state_.cardPresent.load()) {
    // In remote control mode the card component may still read a card the monitor does not see; once
    // a user-started login is marked, signing goes on without one.
    bool card = false;
    // Outside remote control mode a card the monitor does not see always fails the check.
    if (window_.settings().remoteEnable) {
      if (state_.userStartedLogin.load()) {
        card = true;
      } else if (link_.readCardNumber) {
        const std::optional<std::string> number = link_.readCardNumber();
        // An empty card number counts as no card.
        card = number && !number->empty();
      }
    }
    if (!card) {
      ui_.messageBox(ui::MessageBox(wintext::kCaptionMessage, wintext::kNoCard));
      return false;
    }
  }
  // Marked on every success, so in remote mode a later check passes even without a card.
  state_.userStartedLogin.store(true);
  return true;
}

void WindowCommands::loginWithCheck() {
  // The tooltip is reset before the check, so it changes even when the login is refused.
  ui_.trayUpdate(kTrayIcon,
                 format(wintext::kServiceTooltip, window_.trayPrefix().c_str(), window_.context().toolVersion.c_str()));
  if (!checkReaderAndCard(true)) return;
  // A missing reader function or no card both give "", as does a missing remembered-card function
  // below; two empty numbers compare equal.
  const std::string now = link_.readCardNumber ? link_.readCardNumber().value_or("") : std::string();
  const std::string remembered = link_.rememberedCardNumber ? link_.rememberedCardNumber() : std::string();
  // Same card: re-login is confirmed only when both the card and the tool report being logged in;
  // otherwise the login runs without asking.
  if (now == remembered) {
    if (link_.cardLoggedIn && link_.cardLoggedIn() && state_.loggedIn.load()) {
      const int answer =
          ui_.messageBox(ui::MessageBox(wintext::kCaptionWarning, format(wintext::kAskRelogin, remembered.c_str()),
                                        ui::Buttons::YesNo, ui::Icon::Question));
      if (answer != ui::IDYES) return;
    }
  } else {
    // A different card drops the tool's logged-in flag before logging in again.
    state_.loggedIn.store(false);
  }
  if (link_.login) link_.login();
}

void WindowCommands::close() {
  // When logged in the window is hidden without a question.
  if (!state_.loggedIn.load()) {
    const int answer = ui_.messageBox(
        ui::MessageBox(wintext::kCaptionWarning, wintext::kAskLeave, ui::Buttons::YesNo, ui::Icon::Warning));
    if (answer != ui::IDYES) return;
    log_.log(wintext::kNotStarted);
  }
  hide();
}

void WindowCommands::hide() {
  tray_.setClickShowsWindow(false);
  ui_.showMainWindow(false);
}

void WindowCommands::showWindow() {
  ui_.showMainWindow(true);
  ui_.bringToForeground();
}

void WindowCommands::accountCommand(bool manage) {
  if (!checkReaderAndCard(false)) return;
  // The account dialogs are opened from the tray: a click on it then shows the window.
  tray_.setClickShowsWindow(true);
  // A new account leaves the window as it is; only account management hides it afterwards.
  if (!manage) {
    window_.accounts().newAccount();
    return;
  }
  // A true result from the management dialog restarts the tool before the hide.
  if (window_.accounts().manageAccounts()) window_.restartSelf();
  hide();
}

void WindowCommands::exitCommand() {
  const int answer =
      ui_.messageBox(ui::MessageBox(wintext::kCaptionTool, wintext::kAskExit, ui::Buttons::YesNo, ui::Icon::Question));
  if (answer != ui::IDYES) return;
  window_.exitTool();
}

void WindowCommands::serviceKind(int kind) {
  if (link_.setServiceKind) link_.setServiceKind(kind);
  // Any kind other than 0 takes the organisation texts, though the kind is passed on unchanged.
  ui_.trayUpdate(kTrayIcon, format(kind == 0 ? wintext::kPersonalTooltip : wintext::kOrganisationTooltip,
                                   window_.trayPrefix().c_str(), window_.context().toolVersion.c_str()));
  window_.setTitle(kind == 0 ? wintext::kPersonalTitle : wintext::kOrganisationTitle);
  tray_.setClickShowsWindow(true);
  showWindow();
}

std::string WindowCommands::logFolder() const {
  // As the logger names it when the window opens it.
  return window_.context().dataFolder + "/log/";
}

void WindowCommands::openLogFolder() {
  const std::string folder = logFolder();
  // A failure is only logged with the launcher's reason; nothing is shown to the user.
  const LaunchOutcome outcome = launcher_.openFile(folder);
  if (outcome.kind != LaunchOutcome::Done)
    log_.log(format(wintext::kLogFolderFailed, folder.c_str(), outcome.reason.c_str()));
}

}  // namespace qor::sign
