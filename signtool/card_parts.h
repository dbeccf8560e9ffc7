#pragma once
// The card side of the signing tool put together: the card monitor thread and the reader list as the
// window's ReaderMonitor, the card login (through the real Cardsmith) as its CardLoginPart, the settings
// they share filled from the window's settings, the login window's controls routed to them, and the
// hooks to the rest of the tool. Built before the window (the window holds the two seams), attached
// to it once it exists (the card component needs the window's data area).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "common/update.h"
#include "platform/desktop_launch.h"
#include "signtool/accounts/account_dialogs.h"
#include "signtool/bridge/login_session.h"
#include "signtool/bridge/sign_bridge.h"
#include "signtool/bridge/sign_bridge_server.h"
#include "signtool/card/cardsmith_component.h"
#include "signtool/handoff/print_handoff.h"
#include "signtool/login/login_flow.h"
#include "signtool/reader/card_monitor.h"
#include "signtool/reader/pcsc_reader.h"
#include "signtool/reader/reader_window.h"
#include "signtool/reader/sign_state.h"
#include "signtool/signing/signing_loops.h"
#include "signtool/startup/startup.h"
#include "signtool/window/main_window.h"
#include "signtool/window/tray_icon.h"
#include "signtool/window/window_commands.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::sign {

// Texts of the card side that are the tool's own log lines.
namespace cardpartstext {
inline constexpr const char* kSigningStarts = "簽章服務開始:%s";
inline constexpr const char* kPersonalKind = "個人簽章";
inline constexpr const char* kOrganisationKind = "機關簽章";
inline constexpr const char* kSigningStopped = "停止簽章(%s)";
inline constexpr const char* kUploadToolName = "qorSignTSR";
}  // namespace cardpartstext

// The tray shows at most this many characters of a tooltip.
inline constexpr size_t kTrayTipUnits = 127;

class CardParts {
 public:
  CardParts(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log, RequestClient& zq,
            update::SelfUpdate& updates);
  ~CardParts();
  CardParts(const CardParts&) = delete;
  CardParts& operator=(const CardParts&) = delete;

  // The seams the window is built with.
  WindowParts windowParts();
  // Once the window exists: the card component on its data area, the reader list and the login.
  void attach(SignToolWindow& window);

  // The stopping flag: raised from a signal handler too (a lock-free atomic), so that a login waiting
  // for the server gives up; stop() then ends the monitor thread.
  std::atomic<bool>& stoppingFlag() { return state_.stopping; }
  // The tool ends: the stopping flag, the monitor thread ended and joined. Safe to call twice.
  void stop();

  CardState& state() { return state_; }
  SignSettings& settings() { return settings_; }
  LoginFlow* login() { return flow_.get(); }
  // The signing loops, once attached.
  SigningLoops* loops() { return loops_.get(); }
  CardComponent* cardComponent() { return card_.get(); }
  // The account registration and dialogs, once attached.
  AccountDialogs* accounts() { return accounts_.get(); }
  SignTrayIcon& trayIcon() { return *trayIcon_; }
  // What the last login leaves for signing.
  SigningLogin signingLogin() const;
  // The card's account table; empty until personal signing has started.
  std::vector<CardAccount> cardAccounts() const;
  // The tool's background version check, run by a signing loop when the window marked one pending
  // while logged in.
  void setVersionCheck(std::function<void()> check) { versionCheck_ = std::move(check); }

 private:
  class Monitor;
  class Login;
  class Bridge;
  class Accounts;

  void fillSettings();
  // StopSign with the reason (0 exit, 2 restart) and the loops ended; once, whoever comes first.
  void stopSigningAtExit(int reason = 0);
  void onCommand(int id);
  void refreshAccounts();
  void runPendingVersionCheck();

  const StartupContext context_;
  ui::Ui& ui_;
  ui::TimerTable& timers_;
  LogSink& log_;
  RequestClient& zq_;
  // The signing exchanges have their own client: another content type and long-poll page.
  RequestClient signClient_;
  update::SelfUpdate& updates_;
  SignToolWindow* window_ = nullptr;

  CardState state_;
  SignSettings settings_;
  SignHooks hooks_;
  PcscReader monitorReader_;
  std::unique_ptr<CardMonitor> monitor_;
  std::unique_ptr<SharedMemory> ownDataArea_, logArea_;
  std::unique_ptr<CardsmithComponent> card_;
  std::unique_ptr<ReaderWindow> readers_;
  std::unique_ptr<LoginFlow> flow_;
  std::unique_ptr<SigningLoops> loops_;
  CardAccountTable accountTable_;
  std::unique_ptr<AccountDialogs> accounts_;
  std::unique_ptr<Accounts> accountsSeam_;
  std::atomic<bool> signingStopped_{false};
  std::function<void()> versionCheck_;
  std::mutex versionCheckMutex_;  // one loop runs a pending check; the others go on
  std::unique_ptr<Monitor> monitorSeam_;
  std::unique_ptr<Login> loginSeam_;
  // The bridge server, made when the window starts it (the settings are loaded then); ended before
  // the login and the loops it calls into.
  std::unique_ptr<signbridge::LoginFlowSession> bridgeSession_;
  std::unique_ptr<signbridge::SignBridgeMethods> bridgeMethods_;
  std::unique_ptr<signbridge::SignBridgeServer> bridgeServer_;
  std::unique_ptr<Bridge> bridgeSeam_;
  // The print tool hand-off: after each server login and on the window's timer 200.
  SystemHandOffPort handOffPort_;
  std::unique_ptr<PrintToolHandOff> handOff_;
  // The tray icon with its menu, and the window's commands (made once the window exists).
  std::unique_ptr<SignTrayIcon> trayIcon_;
  XdgLauncher launcher_;
  std::unique_ptr<WindowCommands> commands_;
};

}  // namespace qor::sign
