#pragma once
// The print tool's settings: what the main window reads from its profile once during its
// initialisation, the server URLs derived from it, the registered accounts, the automatic-login
// decision, the local save folder and the expiry of the stored bridge login.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "platform/clock.h"
#include "printtool/startup/timer_ids.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor {
class RequestClient;
}  // namespace qor

namespace qor::print {

// Sections and keys.
namespace key {
inline constexpr const char* kSystem = "SYSTEM";
inline constexpr const char* kDebug = "DEBUG";
inline constexpr const char* kReg = "REG";
inline constexpr const char* kPrint = "PRINT";
inline constexpr const char* kRunTimeInfo = "RUN_TIME_INFO";
}  // namespace key

inline constexpr const char* kDefaultMutexId = "QorPrintServiceClassNameInstance";
inline constexpr const char* kDefaultSaveAsFolder = "C:\\";
inline constexpr int kTimerTestReboot = timer_id::kRestart;

// One exchange with a server page: 0 when the page answered (HTTP 200), the answer in `response`.
class ServerExchange {
 public:
  virtual ~ServerExchange() = default;
  virtual int send(const std::string& url, const std::string& request, std::string& response) = 0;
};

// The exchange through the tool's request client.
class RequestClientExchange final : public ServerExchange {
 public:
  explicit RequestClientExchange(RequestClient& client) : client_(client) {}
  int send(const std::string& url, const std::string& request, std::string& response) override;

 private:
  RequestClient& client_;
};

// What the settings load needs from the rest of the tool.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  // The opened-attachment list is restored first, before any key is read.
  virtual void restoreOpenedAttachments() = 0;
  // The ZQ request client takes its transport switch and time-out from here.
  virtual void configureZqClient(int sslForTest, long timeoutMs) = 0;
  // Puts the last account and its remembered password into the login window.
  virtual void fillLoginWindow() = 0;
  // The password check of a login (check_pwd) at the ZQ check page zqUrl; on success the account
  // name the server returned, or "" when it returned none.
  virtual bool checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                            std::string& accountName) = 0;
  // Decodes a scrambled profile value; nullopt when it cannot be decoded. The profile store's
  // scrambling unless a test says otherwise.
  virtual std::optional<std::string> readScrambled(const std::string& profilePath, const std::string& section,
                                                   const std::string& key);
};

struct PrintSettings {
  std::string profilePath;

  int toolRunVersion = 0;
  bool watchdocSleep = false;
  int waitTimeoutDefault = 180;
  int waitTimeoutExtend = 20;
  int waitTimeoutDisable = 0;
  int logDelDays = 7;
  int runMode = 0;
  int clientPort = 8700;
  int autoSaveHash = 0;
  bool enableSyncFolder = false;

  std::string zqUrl;          // the ZQ check page
  std::string zqRoot;         // the ZQ server root derived from it
  std::string wf2Url;         // second flow server
  std::string papyraUrl;      // document system
  std::string batchUrl;       // document system + "batch/", or "" when there is none
  std::string fileSysUrl;     // file system server
  std::string engineBaseUrl;  // what the print engine posts to: always the batch URL after the load

  bool rememberPassword = false;
  int sslForTest = 0;
  long sendRequestTimeoutMs = 1200000;
  bool configExchangeOk = false;

  std::vector<std::string> registeredAccounts;
  std::string registeredAccount, registeredPassword;  // the last registered account that checked

  bool autoLogin = false;
  bool enableSaveLocal = false;
  int saveLocalTree = 0;
  std::string localSaveFolder;

  long watchdogOverflowMs = 0;
  int lookNetStatus = 0;
  std::string notifyUpdateFileMsg;
  bool notifyUpdateFile = false;
  int notifyUpdateFileHoldMs = 3000;
  bool updateFileWait2 = false;
  bool autoRebootOnWakeup = false;
  bool passCheckToken = true;
  bool showPort = false;
  bool rebootOutWaitTime = false;
  int waitPrint = 200;
  uint32_t webAuth = 0;
};

// The web authorisation bits of the bridge methods, process-wide.
std::atomic<uint32_t>& webAuthorisationBits();

// --- derivations, each usable alone ---
// The ZQ server root: the check URL before "/maintain/asp/check_certification.aspx", else before
// "/zqs_login/asp/ad_login_ws.aspx", else the whole URL.
std::string zqServerRoot(std::string_view zqUrl);
// A document system URL ending in ".../aspx/batch/" is cut back to the folder above "aspx/".
std::string documentSystemUrl(std::string_view papyraSys);
// Document system URL + "batch/", or "" for an empty document system URL.
std::string batchUrlOf(std::string_view documentSystemUrl);
// AUTO_LOGIN_ZQ exactly 1, or AP_START_AUTO_LOGIN containing "YES" anywhere.
bool automaticLoginWanted(int autoLoginZq, std::string_view apStartAutoLogin);
// "\n" written as two characters becomes a line break.
std::string expandLineBreaks(std::string_view text);
// The local save folder: the configured folder when it exists or can be made, else the user's
// documents folder + "/雲箋公文檔" (created).
std::string resolveLocalSaveFolder(std::string_view configured, const std::string& documentsFolder);
// Deletes the six LAST_SPCKET_ keys unless LAST_SPCKET_DATE is today (yyyymmdd); true when deleted.
bool expireBridgeLogin(const std::string& profilePath, const LocalTime& today);

struct SettingsLoadContext {
  std::string profilePath;
  LogSink& log;
  ServerExchange& zq;
  ui::Ui& ui;
  ui::TimerTable& timers;
  SettingsHost& host;
  std::string documentsFolder;  // where the save folder falls back to
};

// The whole load, in the tool's order. Fills check boxes 1019 and 1014 and may arm timer 1024.
PrintSettings loadSettings(SettingsLoadContext& context);

}  // namespace qor::print
