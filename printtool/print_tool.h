#pragma once
// The print tool put together once start-up has decided to run: each part is built after the parts it
// needs and is given them when it is built. The program around it adds the event loop, the window
// endpoint and the signals.
//
// Order, and the one cycle:
//   log, ZQ client                   every part logs; the settings load and the login ask the ZQ server
//   window parts (printer list)      the print work sends the list with every wait request
//   login, watchdog link             one login for the window, the login routine, the work and the hand-over
//   main window                      loads the settings the file work and the service are configured from
//   file work                        the save folder comes from the window's settings
//   print service                    login, print work, supervision, task processing (file jobs entered)
//   login hand-over                  on the service's work and login
//   service control                  restart, stop and shut-down, on the service's work
//   bridge method table              on the window's printers, the login, the files, the work, the hand-over
// The service's supervision restarts the tool through the service control, which is built on the
// service: the tool hands the service a RestartRoutine that it answers once the control exists.
// The tool also serves as the main window's parts; the window calls them only after initDialog.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "common/request_client.h"
#include "common/update.h"
#include "platform/desktop_launch.h"
#include "platform/window_messages.h"
#include "printtool/bridge/print_bridge.h"
#include "printtool/files/file_work.h"
#include "printtool/login/handover.h"
#include "printtool/service/print_service.h"
#include "printtool/service/service_control.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"
#include "printtool/window/main_window.h"
#include "printtool/window/session_watch.h"
#include "printtool/window/tray_menu.h"
#include "printtool/window/window_parts.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::print {

// The tool's log files, echoed to the standard error stream for whoever started the tool.
class ToolLog final : public LogSink {
 public:
  explicit ToolLog(const StartupContext& context);
  void log(std::string_view text, bool fileOnly) override;
  Logger logger;
};

// The log and the ZQ request client, built before anything that logs or asks the ZQ server.
struct ToolChannels {
  explicit ToolChannels(const StartupContext& context)
      : toolLog(context), zqClient(toolLog), zq(zqClient), updateClient(toolLog) {}
  ToolLog toolLog;
  RequestClient zqClient;
  RequestClientExchange zq;
  // The version checks' own client: a pending check runs on a worker while the main window asks ZQ.
  RequestClient updateClient;
};

class PrintTool final : private ToolChannels, private DesktopParts, private RestartRoutine {
 public:
  // endMainWindow ends the event loop (and with it the tool).
  PrintTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, std::function<void()> endMainWindow);
  ~PrintTool() override;
  PrintTool(const PrintTool&) = delete;
  PrintTool& operator=(const PrintTool&) = delete;

  // OnInitDialog, then the window shown.
  void open();
  // A message to the main window from another process: the message window's commands 1025-1028,
  // another copy's 1029, the signing tool's login (WM_COPYDATA), the watchdog's WM_CLOSE.
  intptr_t onWindowMessage(const win::Message& message);
  // Ends the tool as its exit command would; the reason (what asked for the end) is logged.
  void end(const std::string& reason);
  // After the event loop: the print work and the file work ended, the log closed.
  void close();

  LogSink& log() { return toolLog; }
  PrintToolWindow& window() { return window_; }
  PrintService& service() { return service_; }
  LoginHandOver& handOver() { return handOver_; }
  ServiceControl& control() { return control_; }
  FileWork& fileWork() { return fileWork_; }
  std::string printerList() const { return DesktopParts::printerList(); }
  // The bridge listener's settings as the profile gives them now.
  bridge::BridgeSettings bridgeSettings() const;
  TrayMenu& trayMenu() { return trayMenu_; }
  // The desktop the log folder is handed to (xdg-open unless given another).
  void useDesktopLauncher(std::unique_ptr<DesktopLauncher> launcher) { launcher_ = std::move(launcher); }
  // Where the print tool keeps its log files.
  std::string logFolder() const;
  // The local save folder: the settings load's, or the one chosen since with command 32777.
  std::string localSaveFolder() const;

 private:
  // RestartRoutine: the service control's, for the service built before it.
  void restart() override;

  // MainWindowParts
  void startLog(int logDelDays) override;
  void startBridgeListener() override;
  void configureZqClient(int sslForTest, long timeoutMs) override;
  bool checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                    std::string& accountName) override;
  void loadOrganisationList() override;
  void fillLoginWindow() override;
  bool login() override;
  void revalidateToken() override;
  void openWebLoginPage() override;
  void switchAccountEnvironment(const LoginArguments& login) override;
  void signToolLogin(const LoginArguments& login) override;
  void stopService() override;
  void purgeOldAttachments() override;
  void restoreOpenedAttachments() override;
  void registerSessionNotifications() override;
  void loadTrayMenu() override;
  void openTrayMenu() override;
  bool menuCommand(int command) override;
  // Networking needs no start-up step here (the listener opens its own socket): nothing to retry.
  bool restartNetworking() override { return true; }

  // Button 1015 "關閉": logged in it hides the window; else it asks, and on Yes says so in the tray.
  void onCloseButton();
  // 32772: asks (once at a time, and not while the save folder is being chosen), then ends the tool.
  void exitCommand();
  // 32788: dialog 150, and on its OK and Yes the service stops and the tool restarts.
  void chooseConnectedAccounts();
  // 32777: the folder browser; the choice is the new SAVE_AS_FOLDER.
  void chooseLocalSaveFolder();
  void openLogFolder();
  void showWorkStatDialog();

  void onTimer(int id);
  // Timer 201: the background check now when no wait cycle runs, else marked for the cycle's end.
  void onUpdateCheckTimer();
  // The background check; true when QorUpGrade took over and the tool must end.
  bool runBackgroundCheck();
  FileWorkSetup fileWorkSetup();
  PrintService::Hooks serviceHooks();
  LoginHandOver::Hooks handOverHooks();
  ServiceControl::Hooks controlHooks();
  printbridge::PrintBridgeParts bridgeParts();
  // Sets the listener's stop flag, releases its accept and waits for its thread; nothing when none runs.
  void stopBridge();

  const StartupContext context_;
  ui::Ui& ui_;
  ui::TimerTable& timers_;
  const std::function<void()> endMainWindow_;
  WatchdogLink watchdog_;
  LoginState sharedLogin_;
  PrintToolWindow window_;
  FileWork fileWork_;
  PrintService service_;
  LoginHandOver handOver_;
  ServiceControl control_;
  std::unique_ptr<printbridge::PrintBridgeMethods> bridgeMethods_;
  std::atomic<bool> bridgeStop_{false};
  std::atomic<bool> bridgeEnded_{false};
  std::thread bridgeThread_;
  std::unique_ptr<update::SelfUpdate> updates_;
  std::mutex backgroundCheckMutex_;  // one background check at a time (timer or worker)
  TrayMenu trayMenu_;
  std::unique_ptr<DesktopLauncher> launcher_ = std::make_unique<XdgLauncher>();
  bool exitQuestionOpen_ = false;       // main window's thread only
  bool saveFolderDialogOpen_ = false;   // main window's thread only
  mutable std::mutex saveFolderMutex_;  // guards chosenSaveFolder_ (file jobs read it on workers)
  std::string chosenSaveFolder_;
  // Last: its thread ends before anything it reports to.
  SessionWatch sessionWatch_;
};

}  // namespace qor::print
