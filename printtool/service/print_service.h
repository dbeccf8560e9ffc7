#pragma once
// The login, the print work and the supervision put together for the main window: it owns them,
// serves as their host over the main window's user interface, timers, log and ZQ client, and takes
// the main window's timers, buttons and hooks that belong to them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/net_probe.h"
#include "printtool/login/account_login.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"
#include "printtool/tasks/task_processing.h"
#include "printtool/work/print_work.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/wait_supervision.h"

namespace qor::print {

inline constexpr int kTimerLogout = timer_id::kLogout;

// The tooltip with the accounts' connection states (1 connected, 2 connection fault, other not
// connected): the head (SHOW_TITLE_ONNOTIFY, or "主機:") with the login host, the login's own account
// and every other account on a line of its own. The icon is 154 when an account is not connected.
struct AccountStatesTip {
  int icon = kTrayIconServing;
  std::string text;
};
AccountStatesTip accountStatesTooltip(const std::string& title, const std::string& host,
                                      const std::string& employeeNumber, const std::map<std::string, int>& states,
                                      const std::string& version, int port, bool showPort);

class PrintService final : public PrintWorkHost {
 public:
  struct Hooks {
    std::function<std::string()> printerList;  // the list the main window holds ("" until it has one)
    // The restart routine works on this service, so it is built after it and reached through this
    // narrow interface; none restarts nothing.
    RestartRoutine* restart = nullptr;
    // The attachment watch (ENABLE_SAVELOCAL), ending with the service's exit flag.
    std::function<void(const PrintWorkState&)> startFolderWatch;
    // The document folder mirror of one listed account (ENABLE_SYNC_FOLDER), ending with the exit or
    // stop-wait flag.
    std::function<void(const std::string& documentSystemUrl, const std::string& employeeNumber, const PrintWorkState&)>
        startSyncFolder;
    // The profile upload after a login, and the background version check that waited for a wait cycle
    // to end (run on that worker; exiting only clears the mark).
    std::function<void()> uploadToolConfig;
    std::function<void(bool exiting)> runPendingVersionCheck;
    // The print work listed two accounts or fewer: the menu's account choice goes.
    std::function<void()> removeConnectAccountMenu;
  };

  // The service keeps its own login, or shares the given one (the main window reads and writes it too).
  PrintService(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log, ServerExchange& zq,
               Hooks hooks, LoginState* sharedLogin = nullptr);
  ~PrintService() override;

  // After the settings load: the values the login and the work read.
  void configure(const PrintSettings& settings);

  // The main window's pieces.
  void loadOrganisationList() { login_->loadOrganisationList(); }
  void fillLoginWindow() { login_->fillLoginWindow(); }
  bool login() { return login_->loginRoutine(false); }
  // The settings load's check of a registered account (check_pwd at zqUrl): true when the server
  // accepted it, with the account name it returned ("" for none).
  bool checkRegisteredAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                              std::string& accountName) {
    return login_->checkRegisteredAccount(zqUrl, account, password, accountName);
  }
  // Timers 113, 200, 202, 203 and 205; false for any other id.
  bool onTimer(int id);
  // Button 1001 and check boxes 1014 and 1019; false for any other control.
  bool onCommand(int controlId);
  // Closing: m_exit, the work stopped at the server and every worker ended.
  void shutdown();

  AccountLogin& accountLogin() { return *login_; }
  PrintWork& work() { return *work_; }
  WaitSupervision& supervision() { return *supervision_; }
  LoginState& loginState() { return loginState_; }
  PrintWorkState& state() { return state_; }

  // PrintWorkHost
  const PrintWorkEnvironment& environment() override { return env_; }
  ui::Ui& ui() override { return ui_; }
  ui::TimerTable& timers() override { return timers_; }
  LogSink& log() override { return log_; }
  ServerExchange& zq() override { return zq_; }
  std::string printerList() override { return hooks_.printerList ? hooks_.printerList() : std::string(); }
  TaskProcessor& taskProcessor() override { return otherTasks_ ? *otherTasks_ : *tasks_; }
  // The tool's task processing, over this service's work state and login.
  TaskProcessing& tasks() { return *tasks_; }
  // Sends the jobs elsewhere (owned by the caller); nullptr returns them to the tool's own.
  void setTaskProcessor(TaskProcessor* tasks) { otherTasks_ = tasks; }
  void restart() override;
  void refreshServingTooltip() override;
  void showAccountStates() override;
  void removeConnectAccountMenu() override {
    if (hooks_.removeConnectAccountMenu) hooks_.removeConnectAccountMenu();
  }
  void clearAccountBookkeeping() override { work_->clearConnectionStates(); }
  void startFolderWatch() override {
    if (hooks_.startFolderWatch) hooks_.startFolderWatch(state_);
  }
  void uploadToolConfig() override {
    if (hooks_.uploadToolConfig) hooks_.uploadToolConfig();
  }
  void runPendingVersionCheck(bool exiting) override {
    if (hooks_.runPendingVersionCheck) hooks_.runPendingVersionCheck(exiting);
  }
  void startSyncFolder(int, const std::string& documentSystemUrl, const std::string& employeeNumber) override {
    if (hooks_.startSyncFolder) hooks_.startSyncFolder(documentSystemUrl, employeeNumber, state_);
  }

 private:
  ui::Ui& ui_;
  ui::TimerTable& timers_;
  LogSink& log_;
  ServerExchange& zq_;
  Hooks hooks_;
  PrintWorkEnvironment env_;
  PrintWorkState state_;
  LoginState ownLogin_;
  LoginState& loginState_;
  std::unique_ptr<TaskProcessing> tasks_;
  TaskProcessor* otherTasks_ = nullptr;
  EchoProbe probe_;
  std::unique_ptr<WaitSupervision> supervision_;
  std::unique_ptr<PrintWork> work_;
  std::unique_ptr<AccountLogin> login_;
};

}  // namespace qor::print
