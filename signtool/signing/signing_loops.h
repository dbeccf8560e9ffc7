#pragma once
// The signing tool's unattended work after a login: personal signing ("PersonalLoop", one thread per
// account, long-polling WaitSign and running the Sign / Signed exchange) and organisation signing
// ("OrganLoop", one thread asking the WF2 server every 5 seconds and running PackSign / PackSigned),
// plus StopSign when signing ends. Every signature is made by the card component with the inserted,
// logged-in card; the loops sign nothing else than the SignedInfo texts the servers sent.
//
// The window side owns one SigningLoops: configure() after the settings load, setLogin() after every
// login, startSigning(kind) at the end of a login, stopSign(reason) at exit, card removal and restart.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "signtool/card/card_component.h"
#include "signtool/reader/sign_state.h"

namespace qor::sign {

// The settings the loops read (from the profile and start-up).
struct SigningConfig {
  std::string zqUrl;
  std::string wf2Url;
  int sslForTest = 0;       // SYSTEM/SSL_FOR_TEST, sent with every request
  int debugRequests = 0;    // DEBUG/SSL_FOR_TEST: not 0 = the diagnostic request before each exchange
  bool concurrent = false;  // CONCURRENT_ENABLE is 1
  bool remoteEnable = false;
  int maxAccounts = 2;          // MAX_ACCT_NUM
  int fullConnectSupport = 1;   // FULL_CONNECT_SUPPORT
  std::string connectEmpNo;     // CONNECT_EMPNO (comma-separated)
  int warningNotCompleted = 0;  // WARNING_NOT_COMPLETED
  std::string lastDeviceCard;   // LAST_DEVICE_CARD
  std::string version, osText, computerName;
  std::string titlePrefix;    // SHOW_TITLE_ONNOTIFY prefix of the tray tooltip
  std::string programFolder;  // where Wirebox lies, with a trailing "/"; "" = no relay fall-back
  // When set, FULL_CONNECT_SUPPORT, CONNECT_EMPNO and WARNING_NOT_COMPLETED are read from this profile
  // each time they are needed (the account dialogs change them while the tool runs).
  std::string profilePath;
  // Pauses of the loops (ms).
  uint64_t organCycleMs = 5000, idleMs = 5000, afterTaskMs = 10000, waitSignRetryMs = 6000, waitSignFailedMs = 60000,
           concurrentDelayMs = 5000;
};

// The values a login leaves for signing.
struct SigningLogin {
  std::string account;  // EMP_NO of the login
  std::string token, verifyCode;
  std::string tempCard = "0", tempReason;
  std::string cardNumber, certificateTypeName;
  std::string certificate;  // Base64 text sent with every signature
  std::string pin;          // of the card login, for the card login of each signing
  std::string readerName;
  std::vector<std::string> accountsInUse;  // the card's accounts in use, for the shared WaitSign
  int serviceKind = 0;                     // 0 personal, 1 organisation
};

// What the loops need of the rest of the tool; unset hooks do nothing.
struct SigningHooks {
  // Restart supervision: WaitSign call running, signing in progress, documents signed, timer 107.
  std::function<void()> waitSignStarted, waitSignEnded;
  std::function<void()> signingStarted, signingEnded, documentSigned;
  std::function<void()> forceRestart;
  std::function<void(const std::string& tip)> setTrayTip;
  std::function<void(const std::string& text, const std::string& caption)> showMessage;
  // A background version check marked pending while logged in: run it now.
  std::function<void()> runPendingVersionCheck;
  // The card's account table refreshed before the personal threads start.
  std::function<void()> refreshAccounts;
  std::function<void(const char* name, bool running)> workerRunning;
  // Called while a start or stop waits for the old loops to end: a loop may be waiting for the
  // waiting thread (a message box, the tooltip through the user interface).
  std::function<void()> serveWaitingCalls;

  template <class F, class... A>
  static void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
  }
};

class SigningLoops {
 public:
  SigningLoops(CardComponent& card, RequestClient& client, CardState& state, LogSink& log, Clock& clock,
               SigningHooks hooks = {});
  // Stops the loops, cuts their running exchanges and waits for them.
  ~SigningLoops();
  SigningLoops(const SigningLoops&) = delete;
  SigningLoops& operator=(const SigningLoops&) = delete;

  void configure(const SigningConfig& config);
  void setLogin(const SigningLogin& login);
  // The card's account table refreshed (SigningHooks::refreshAccounts): the accounts in use.
  void setAccountsInUse(std::vector<std::string> accounts);
  // A login began: the loops leave the servers alone until signing starts again.
  void loginStarting() { loginInProgress_ = true; }

  // SignHooks::startSigning: 0 personal, 1 organisation. Waits for the previous loops to end.
  void startSigning(int kind);
  bool startPersonal();
  void startOrganisation();
  // SignHooks::stopSign: reason 0 exit or session end, 1 card removed, 2 restart.
  void stopSign(int reason);
  // Ends every loop and waits for it (exit, tests).
  void stopLoops();

  // SignHooks::personalAccountsText: "A1(已連線)\nA2(未連線)" for the tooltip.
  std::string personalAccountsText() const;
  // Counts that the supervision and the background version check read.
  int runningThreads() const { return threads_.load(); }
  int runningLoops() const { return loops_.load(); }
  bool waitSignFailed() const { return waitSignFailed_.load(); }
  // FULL_CONNECT_SUPPORT as read when personal signing last started; -1 before the first start.
  int fullConnectSupportAtStart() const { return fullConnectAtStart_.load(); }

  // One cycle each, on the caller's thread (the loops run the same).
  bool waitSignCycle(int number);  // true: the server announced no task
  void organCycle(bool imageVariant);

  struct Account {
    std::string papyraUrl, empNo, serverUrl;
    bool connected = false;
  };
  std::vector<Account> accounts() const;

 private:
  struct Login;
  bool stopRequested(uint64_t generation) const;
  void stopPrevious();
  void waitForThreads();
  void launch(const char* name, std::function<void(uint64_t)> body);
  void personalLoop(uint64_t generation, int number);
  void organLoop(uint64_t generation);
  void personalTask(int number, const std::string& uid, const std::string& lid);
  bool signItems(const std::vector<std::string>& texts, uint16_t hashCode, bool organisation, std::string& out,
                 std::string& logText, bool& allSigned);
  bool cardLogin(bool organisation);
  void forward(const std::string& answer, const std::string& url, const std::string& uid);
  void diagnostic();
  bool post(const std::string& url, const std::string& request, std::string& answer, bool relay = false);
  void pause(uint64_t ms, uint64_t generation);
  SigningConfig config() const;
  SigningLogin login() const;
  std::string documentUrl() const;
  std::string rand();
  bool allowedToWork(bool personal) const;

  CardComponent& card_;
  RequestClient& client_;
  CardState& state_;
  LogSink& log_;
  Clock& clock_;
  SigningHooks hooks_;

  mutable std::mutex mutex_;  // config_, login_, accounts_, the document system values, threads
  SigningConfig config_;
  SigningLogin login_;
  std::vector<Account> accounts_;
  std::string docAccount_, docUrl_, docBatchUrl_;
  std::vector<std::thread> workers_;

  std::atomic<uint64_t> generation_{0};  // moves when the loops are told to stop
  std::atomic<bool> loginInProgress_{false};
  std::atomic<bool> ending_{false};
  std::atomic<int> threads_{0}, loops_{0};
  std::atomic<bool> waitSignFailed_{false};
  std::atomic<int> fullConnectAtStart_{-1};
  std::atomic<int> kind_{-1};
  std::atomic<int> threadIds_{
      0};  // numbers the loop threads for the log  // the kind of signing running: -1 none, 0 personal, 1 organisation
};

}  // namespace qor::sign
