#pragma once
// The print tool's main window (the login window, dialog 101): its initialisation and the first
// timers that lead to the login. The work of other areas (login checks, print work, printers,
// token re-validation, the web login page, the stop-service routine) is reached through
// MainWindowParts; the tool implements every one of them, so none can be left doing nothing.
#include <atomic>
#include <string>

#include "common/log_sink.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"
#include "printtool/window/tray_menu.h"
#include "printtool/work/login_state.h"
#include "printtool/work/tray_icons.h"
#include "printtool/work/wait_supervision.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::print {

namespace timer {
inline constexpr int kFillAndDecide = 102;  // after start: caption, login window, first decision
inline constexpr int kLogin = 105;          // log in with the window's account
inline constexpr int kHide = 116;           // bridge mode: hide, then maybe 118
inline constexpr int kAdoptLogin = 118;     // bridge mode: adopt a handed-over login
inline constexpr int kUpdateCheck = 201;    // background version check
inline constexpr int kWorkState = timer_id::kWorkState;
inline constexpr int kThreadWait = timer_id::kThreadWait;
inline constexpr int kNetworkWatch = timer_id::kNetworkWatch;
inline constexpr int kRestartAfterWake = timer_id::kWakeRestart;  // armed by the first wake-up; the service control restarts
}  // namespace timer

// Messages the main window takes besides the tray menu's commands and those of the login.
namespace cmd {
inline constexpr int kNoticeClicked = 1147;  // a click on the pop-up notifier
}  // namespace cmd

// The settings load's needs (SettingsHost) are among them.
class MainWindowParts : public SettingsHost {
 public:
  virtual void purgeOldAttachments() = 0;
  virtual void createNotifier(bool largeSkin) = 0;
  virtual void loadTrayMenu() = 0;
  virtual void startLog(int logDelDays) = 0;
  virtual void printersFromProfile() = 0;
  virtual void enumeratePrinters() = 0;
  virtual void registerSessionNotifications() = 0;
  virtual void loadOrganisationList() = 0;
  virtual void startBridgeListener() = 0;
  // The login routine with the window's account; true when logged in (it starts the print work).
  virtual bool login() = 0;
  virtual void revalidateToken() = 0;
  virtual void openWebLoginPage() = 0;
  virtual void switchAccountEnvironment(const LoginArguments& login) = 0;
  virtual void signToolLogin(const LoginArguments& login) = 0;
  virtual void stopService() = 0;
  // The file type dialog and the parameter dialog (modal).
  virtual void showFileAppDialog() = 0;
  virtual void showParamSetDialog() = 0;
  // The tray menu at the cursor, as a click on the tray icon opens it.
  virtual void openTrayMenu() = 0;
  // The other tray menu commands (log in, accounts, message window, status, log folder, save
  // folder, exit); false for a command that is not one of them.
  virtual bool menuCommand(int command) = 0;
  // The bridge's retry when networking did not start; true once it has.
  virtual bool restartNetworking() = 0;
};

class PrintToolWindow {
 public:
  // The window keeps its own login unless it is given the print work's, so that the login, the print
  // work and the hand-over all read and write one login.
  PrintToolWindow(StartupContext context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log, ServerExchange& zq,
                  MainWindowParts& parts, LoginState* sharedLogin = nullptr);

  // OnInitDialog: settings, log, printers, tray icon, first timers.
  void initDialog();
  void onTimer(int id);
  // WM_COMMAND from another process (1029: drop the account and show the login), the tray menu's
  // commands and the notifier's click (1147).
  void onCommand(int command);
  // A left or right button down on the tray icon: the window to the top and the tray menu open.
  void onTrayClick();
  // WM_POWERBROADCAST: the event's number (4 suspend, 18 resumed from sleep, others logged).
  void onPowerEvent(int event);
  // WM_WTSSESSION_CHANGE for the tool's own session: the change's number (1-9), logged with the time.
  void onSessionChange(int change);
  // Releases the bridge server's blocked accept with an "exit" request to its own port; the caller
  // sets the server's stop flag first. The answer does not matter.
  void stopBridgeListener();

  const PrintSettings& settings() const { return settings_; }
  LoginState& loginState() { return login_; }
  LoginValues currentLogin() const { return login_.current(); }
  const StartupContext& context() const { return context_; }
  bool bridgeModeStart() const { return login_.bridgeModeStart; }
  bool stopWait() const { return stopWait_; }

 private:
  std::string tooltipHead() const;

  StartupContext context_;
  ui::Ui& ui_;
  ui::TimerTable& timers_;
  LogSink& log_;
  ServerExchange& zq_;
  MainWindowParts& parts_;
  PrintSettings settings_;
  LoginState ownLogin_;
  LoginState& login_;
  std::atomic<bool> stopWait_{false};
  int wakeCount_ = 0;  // wake-ups seen since start
};

}  // namespace qor::print
