#pragma once
// What the card monitor, the reader list and the login share, and what they need of the rest of the
// tool. The start-up code owns the settings and fills them from the profile and get_config; the
// hooks are how these parts reach the signing loops, timers, tray menu and account dialogs.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "signtool/startup/timer_ids.h"

namespace qor::sign {

// Controls of the signing tool's main window (dialog 101), as its logic names them.
namespace signctl {
inline constexpr int kLoginButton = 1;           // IDOK "登入"
inline constexpr int kCloseButton = 2;           // IDCANCEL "關閉" (the close box too)
inline constexpr int kReaderList = 1000;         // combo box beside "讀卡機 :"
inline constexpr int kPin = 1001;                // PIN edit box
inline constexpr int kAutoLogin = 1002;          // check box "自動登入"
inline constexpr int kRememberPin = 1005;        // check box "記住PIN碼"
inline constexpr int kStatus = 1009;             // status text
inline constexpr int kTrayLoginCommand = 32771;  // tray menu "登入憑證"
}  // namespace signctl

// The tray icon's id.
inline constexpr int kTrayIcon = 130;

// Timers of the main window these parts arm.
inline constexpr int kTimerLoginAgain = timer::kCardChange;        // the card login is tried again
inline constexpr int kTimerWatchPrintTool = timer::kPrintHandOff;  // the print tool is watched

// The settings loaded at start-up. Written before the monitor starts; toolFor may change in memory
// when the card decides the service kind (window thread only).
struct SignSettings {
  std::string profilePath;
  std::string zqUrl;
  std::string version;  // program version text
  std::string computerName;
  std::string titlePrefix;              // SHOW_TITLE_ONNOTIFY, with "\r\n" appended when not empty
  std::string windowTitle;              // "雲箋公文個人簽章服務" ...
  int toolFor = 0;                      // in memory: 0 personal, 1 organisation, 3 both
  int verifyToken = 0;                  // VERIFY_TOKEN
  bool remoteEnable = false;            // REMOTE_ENABLE is 1
  bool restarted = false;               // command line carried REBOOT
  bool autoLogin = false;               // AP_START_AUTO_LOGIN / get_config
  int rememberPin = 0;                  // remember-PIN state (CHECK_SHOW_PASWD, or set by auto-login)
  bool watchPrintToolRunState = false;  // WATCH_QORPRINT_RUN_STATE is 1
};

// Card and reader state. The monitor thread writes the first four; the window thread the rest.
struct CardState {
  std::atomic<bool> stopping{false};  // the tool is stopping (set by the start-up code)
  std::atomic<bool> monitorStarted{false};
  std::atomic<bool> readerAvailable{false};
  std::atomic<bool> cardPresent{false};
  std::atomic<bool> refreshRequested{false};
  std::atomic<int> absentTicks{0};
  std::atomic<bool> readerChangedByUser{false};
  std::atomic<bool> userStartedLogin{false};
  std::atomic<bool> loggedIn{false};

  // The selected reader: index in the reader list (-1 none), its text, and the remembered name
  // (LAST_DEVICE at start, then the selection). Read by the bridge thread too, hence the lock.
  struct Selection {
    int index = -1;
    std::string text;
    std::string remembered;
  };
  Selection selection() const {
    std::lock_guard lock(selectionMutex_);
    return selection_;
  }
  void setSelection(const Selection& s) {
    std::lock_guard lock(selectionMutex_);
    selection_ = s;
  }
  // The card label the card component remembered (YubiKey readers); "" when none.
  std::string rememberedCardLabel() const {
    std::lock_guard lock(selectionMutex_);
    return rememberedLabel_;
  }
  void setRememberedCardLabel(std::string label) {
    std::lock_guard lock(selectionMutex_);
    rememberedLabel_ = std::move(label);
  }

 private:
  mutable std::mutex selectionMutex_;
  Selection selection_;
  std::string rememberedLabel_;
};

// What these parts ask of the rest of the tool. Unset hooks do nothing (and answer false / "").
struct SignHooks {
  std::function<void(int timerId, int ms)> armTimer;
  std::function<void(int reason)> stopSign;                       // stop the signing loops
  std::function<void(int kind)> startSigning;                     // 0 personal, 1 organisation
  std::function<std::string()> personalAccountsText;              // "A1(已連線)\n..." for the tooltip
  std::function<void(bool enabled)> enableTrayLoginCommand;       // tray menu command 32771
  std::function<void(bool showsWindow)> setTrayClickShowsWindow;  // false: a click opens the menu
  std::function<void()> showMessageWindowIfLastShown;
  // Configuration upload of the profile text with the tool name and the card number; true on success.
  std::function<bool(const std::string& profileText, const std::string& cardNumber)> uploadProfile;
  // Registration of an unknown card with the server: true when the card was registered and the
  // lookup may be repeated, false when the user gave up.
  std::function<bool()> registerCard;
  // The login values for the print tool, after every server login; the hook starts or logs in the
  // print tool when SHELL_RUN_QORPRINT is 1.
  std::function<void(const std::string& account, const std::string& token, const std::string& verifyCode)>
      handOffToPrintTool;
  // The card monitor thread's registration in the tool's worker registry.
  std::function<void(const char* name, bool running)> workerRunning;

  template <class F, class... A>
  static void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
  }
};

}  // namespace qor::sign
