#pragma once
// The signing tool's settings: the profile keys with their defaults, what the main window reads once
// during its initialisation (SignToolSettings) and the server's get_config answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/log_sink.h"
#include "ui/ui.h"

namespace qor {
class RequestClient;
}  // namespace qor

namespace qor::sign {

namespace key {
inline constexpr const char* kSystem = "SYSTEM";
inline constexpr const char* kDebug = "DEBUG";
inline constexpr const char* kRunTimeInfo = "RUN_TIME_INFO";
}  // namespace key

// Controls of the card login window that the settings set (the window itself belongs to the login).
namespace control {
inline constexpr int kAutoLogin = 1002;    // hidden check box "自動登入"
inline constexpr int kVersion = 1003;      // "版本:%s"
inline constexpr int kRememberPin = 1005;  // check box "記住PIN碼"
}  // namespace control

// Restart interval while supervision is off, in 100-ms ticks (one hour).
inline constexpr int64_t kDefaultRestartTicks = 36000;

struct SignToolSettings {
  int concurrentEnable = 0;
  int logDelDays = 7;
  int monitorBufferSize = 150;
  int rememberPin = 0;  // CHECK_SHOW_PASWD
  int sslForTest = 0;
  int debugSslForTest = 0;
  bool autoLoginMenu = false;  // AP_START_AUTO_LOGIN_MENU holds "YES"
  bool autoLogin = false;
  int toolFor = -1;
  bool autoReboot = false;  // AUTO_REBOOT is exactly "YES"
  int64_t restartTicks = kDefaultRestartTicks;
  LogSplit split = LogSplit::Day;
  bool monitorShown = false;  // restore the message window shown
  std::string zq, wf2, documentSystemBase, fileSys;
  bool remoteEnable = false;
  std::string selectedReader, rememberedReader, lastCard;
  int maxAccounts = 2;
  bool enableSocket = false;
  int socketPort = 8701;
  int rebootCount = 0;
  bool rebootOutWaitTime = false;
  int waitSignSeconds = 200;
};

// AUTO_REBOOT_INTERVAL in 100-ms ticks: N hours for N >= 0, -N minutes for N < 0.
int64_t restartIntervalTicks(int interval);
// SPLIT_LOG_FILE_BY: "MONTH", "HOUR", anything else a day.
LogSplit splitMode(std::string_view value);
// PAPYRA_SYS cut after the "/" that begins "/aspx/batch/"; unchanged when it holds no such part.
std::string documentSystemBase(std::string_view papyraSys);
// The auto-login flag after a get_config answer: nullopt when the answer gives no decision (no
// answer, not XML, returnValue other than "true"), the new flag otherwise.
struct ConfigDecision {
  bool answered = false;  // returnValue "true"
  bool autoLogin = false;
};
ConfigDecision readConfigAnswer(std::string_view answer, bool autoLogin, bool autoLoginMenu);

// The settings load: fills `s` from the profile and the get_config answer (posted to the ZQ URL through
// `zq`); sets the login window's check boxes. True only when get_config answered returnValue "true".
bool loadSettings(const std::string& profilePath, RequestClient& zq, LogSink& log, ui::Ui& ui, SignToolSettings& s);

}  // namespace qor::sign
