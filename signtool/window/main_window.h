#pragma once
// The signing tool's main window (a hidden dialog): its initialisation, the timer table that finishes
// start-up and supervises the tool, the power and session events, RestartSelf and ProfileGuard. The
// reader monitor, the card login, the bridge server and the print tool hand-off are handed in as
// seams (seams.h); the window calls them at the moments below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/request_client.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "signtool/reader/sign_state.h"  // the tray icon's id
#include "signtool/startup/settings.h"
#include "signtool/startup/startup.h"
#include "signtool/startup/timer_ids.h"
#include "signtool/window/seams.h"
#include "signtool/window/shared_areas.h"
#include "signtool/window/supervision.h"
#include "signtool/window/worker_registry.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::sign {

// Window messages of this window (Windows values).
namespace msg {
inline constexpr uint32_t kShowWindow = 0x0018;             // WM_SHOWWINDOW: another copy asks it to show
inline constexpr uint32_t kPowerBroadcast = 0x0218;         // WM_POWERBROADCAST
inline constexpr uintptr_t kPowerSuspend = 0x0004;          // PBT_APMSUSPEND
inline constexpr uintptr_t kPowerResumeAutomatic = 0x0012;  // PBT_APMRESUMEAUTOMATIC
inline constexpr uint32_t kSessionChange = 0x02B1;          // WM_WTSSESSION_CHANGE, wParam as below
inline constexpr uint32_t kQueryEndSession = 0x0011;        // WM_QUERYENDSESSION
inline constexpr uint32_t kEndSession = 0x0016;             // WM_ENDSESSION
inline constexpr uint32_t kTrayClick = 1147;                // as a left click on the tray icon
inline constexpr uintptr_t kConsoleConnect = 1, kConsoleDisconnect = 2, kRemoteConnect = 3, kRemoteDisconnect = 4,
                           kSessionLogon = 5, kSessionLogoff = 6, kSessionLock = 7, kSessionUnlock = 8,
                           kRemoteControl = 9;
}  // namespace msg

inline constexpr int kInitialDetectionTicks = 100;

// The parts the window works with; each may be left out (the seams' defaults do nothing).
struct WindowParts {
  ReaderMonitor* reader = nullptr;
  CardLoginPart* login = nullptr;
  BridgeServer* bridge = nullptr;
  PrintHandOff* handOff = nullptr;
  TrayMenu* trayMenu = nullptr;
  AccountCommands* accounts = nullptr;
};

// What the window needs of the program around it.
struct WindowHost {
  // Ends the dialog with its result (1 OK, 0 failure): the process ends with the event loop.
  std::function<void(int result)> endDialog;
  // Starts a program (RestartSelf's successor): its process id, or -1.
  std::function<long(const StartRequest&)> start = [](const StartRequest& r) { return startProcess(r); };
  // The background version check of the update routines; true when the updater took over.
  std::function<bool()> backgroundCheck;
  // The running executable (kept by timer 100 for RestartSelf).
  std::function<std::string()> modulePath;
};

class SignToolWindow {
 public:
  // logger: the log files and the message window channel; log: where the window's lines go (the
  // logger, or a sink in front of it).
  SignToolWindow(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, Logger& logger, LogSink& log,
                 RequestClient& zq, WindowParts parts, WindowHost host);
  SignToolWindow(const SignToolWindow&) = delete;
  SignToolWindow& operator=(const SignToolWindow&) = delete;

  // Window initialisation. False when the dialog ended with 0 (TOOL_FOR missing or wrong).
  bool initDialog();
  // The one timer handler.
  void onTimer(int id);
  // Messages from other processes: the message window's commands and log intake, WM_SHOWWINDOW,
  // the power and session events, WM_CLOSE.
  intptr_t onWindowMessage(const win::Message& message);
  void onPowerEvent(uintptr_t event);
  void onSessionChange(uintptr_t event);

  // Ends this copy and starts a new one with "REBOOT(<pid>)"; false (and the tool runs on) when
  // the new one could not be started.
  bool restartSelf();
  // Writes a server URL back to the profile when the profile lost it.
  void profileGuard();
  // The exit command once confirmed: ProfileGuard, the log line, then the end sequence.
  void exitTool();
  // WM_QUERYENDSESSION (query) and WM_ENDSESSION: the log lines, then the end sequence. The session
  // may always end.
  void onSessionEnd(bool query);
  // The stopping flags, the tray icon removed, StopSign 0, the workers awaited, the dialog ended with
  // OK. Runs once; a second call does nothing.
  void endSequence(bool untilMonitorEnds);

  // --- hooks for the parts built beside the window ---
  // Timer 107: a forced restart at the next supervision tick (card component login failure, a WaitSign
  // loop that gave up).
  void requestRestart();
  // Timer 106: a card change.
  void cardChanged();
  // Timer 200: a login ended.
  void loginEnded();
  // Starts the message window (Tracepane) on the log's window area unless one runs: after a login when
  // it was shown last time, and from the tray menu.
  bool showMessageWindow() { return logger_.startMessageWindow(); }

  AccountCommands& accounts() { return accounts_; }
  RestartSupervision& supervision() { return supervision_; }
  WorkerRegistry& workers() { return workers_; }
  SharedAreas& areas() { return areas_; }
  const SignToolSettings& settings() const { return settings_; }
  const std::string& title() const { return title_; }
  // The window title as a service kind command changes it.
  void setTitle(const std::string& title) {
    title_ = title;
    ui_.setMainWindowTitle(title);
  }
  const StartupContext& context() const { return context_; }
  const std::string& trayPrefix() const { return trayPrefix_; }
  bool configAnswered() const { return configAnswered_; }
  bool updateCheckPending() const { return updateCheckPending_.load(); }
  void clearUpdateCheckPending() { updateCheckPending_ = false; }
  bool stopping() const { return stopping_.load(); }
  int initialDetectionTicks() const { return detectionTicks_; }

 private:
  void onInitialDetection();
  void onStartupEnd();
  void onUpdateCheck();

  const StartupContext context_;
  ui::Ui& ui_;
  ui::TimerTable& timers_;
  Logger& logger_;
  LogSink& log_;
  RequestClient& zq_;
  ReaderMonitor defaultReader_;
  CardLoginPart defaultLogin_;
  BridgeServer defaultBridge_;
  PrintHandOff defaultHandOff_;
  TrayMenu defaultTrayMenu_;
  AccountCommands defaultAccounts_;
  ReaderMonitor& reader_;
  CardLoginPart& login_;
  BridgeServer& bridge_;
  PrintHandOff& handOff_;
  TrayMenu& trayMenu_;
  AccountCommands& accounts_;
  WindowHost host_;
  SharedAreas areas_;
  WorkerRegistry workers_;
  RestartSupervision supervision_;
  SignToolSettings settings_;
  bool configAnswered_ = false;
  std::string title_;
  std::string trayPrefix_;
  std::string modulePath_;
  int detectionTicks_ = 0;
  std::atomic<bool> updateCheckPending_{false};
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
};

}  // namespace qor::sign
