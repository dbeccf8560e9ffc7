/*
 * Loads the SYSTEM and DEBUG values of the profile at the given path into SignToolSettings, sets
 * the matching check boxes, and reconfigures the ZQ request client before asking the ZQ server for
 * its configuration. The helpers above loadSettings are pure conversions that it uses: restart
 * interval to ticks, split-log name to mode, batch URL to document-system base, and the GET_CONFIG
 * answer to an auto-login decision. The ZQ address is read from the profile before the request, so
 * a profile value takes effect for that same request.
 */
#include "signtool/startup/settings.h"

#include "common/request_client.h"
#include "common/xmldoc.h"
#include "platform/profile_ini.h"
#include "signtool/format.h"
#include "signtool/startup/texts.h"

namespace qor::sign {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Non-negative intervals are multiplied by 36000 and negative ones by -600, so both give a
// non-negative count: 2 gives 72000, -30 gives 18000, and 0 gives 0.
int64_t restartIntervalTicks(int interval) {
  return interval >= 0 ? int64_t{interval} * 36000 : int64_t{interval} * -600;
}

// Matching is exact and case-sensitive; any other value, including "month" or an empty string,
// gives Day.
LogSplit splitMode(std::string_view value) {
  if (value == "MONTH") return LogSplit::Month;
  if (value == "HOUR") return LogSplit::Hour;
  return LogSplit::Day;
}

// Cuts after the first "/aspx/batch/" and keeps its leading slash, so ".../app/aspx/batch/x.aspx"
// becomes ".../app/". Without that marker, the value is returned whole.
std::string documentSystemBase(std::string_view papyraSys) {
  const size_t at = papyraSys.find("/aspx/batch/");
  if (at == std::string_view::npos) return std::string(papyraSys);
  return std::string(papyraSys.substr(0, at + 1));
}

ConfigDecision readConfigAnswer(std::string_view answer, bool autoLogin, bool autoLoginMenu) {
  ConfigDecision d;
  d.autoLogin = autoLogin;
  XmlDoc doc;
  // An unparsable answer, or a returnValue other than "true", leaves answered false and the
  // caller's autoLogin untouched.
  if (failed(doc.loadXML(answer))) return d;
  std::string value;
  doc.getAttribute("returnValue", value);
  if (value != "true") return d;
  d.answered = true;
  // CHECK_LOG_PIN_CODE "true" turns auto-login on. Any other text or a missing node turns it off,
  // unless the auto-login menu is shown, in which case the profile choice stays.
  if (doc.toChild("/RESPONSE/GET_CONFIG/CHECK_LOG_PIN_CODE") == hr::S_OK) {
    std::string text;
    doc.getText(text);
    if (text == "true")
      d.autoLogin = true;
    else if (!autoLoginMenu)
      d.autoLogin = false;
  } else if (!autoLoginMenu) {
    d.autoLogin = false;
  }
  return d;
}

bool loadSettings(const std::string& p, RequestClient& zq, LogSink& log, ui::Ui& ui, SignToolSettings& s) {
  auto sys = [&](const char* k, int def) { return ini::getInt(key::kSystem, k, def, p); };
  auto sysText = [&](const char* k, const char* def = "", size_t size = 512) {
    return ini::getString(key::kSystem, k, def, size, p);
  };

  s.concurrentEnable = sys("CONCURRENT_ENABLE", 0);
  s.logDelDays = sys("LOG_DELDAYS", 7);
  s.monitorBufferSize = sys("MONITER_BUFFER_SIZE", 150);

  s.rememberPin = sys("CHECK_SHOW_PASWD", 0);
  ui.setChecked(control::kRememberPin, s.rememberPin != 0);

  s.sslForTest = sys("SSL_FOR_TEST", 0);
  // Starts from the client's current settings, so only the three fields set here change.
  RequestClient::Settings client = zq.settings();
  client.sslForTest = s.sslForTest;
  client.contentType = "application/xml";
  client.longPollPage = "waitsign.aspx";
  zq.configure(client);
  // The DEBUG section has its own SSL_FOR_TEST, read separately from the SYSTEM one above.
  s.debugSslForTest = ini::getInt(key::kDebug, "SSL_FOR_TEST", 0, p);

  // This is a substring test, so any value containing YES counts, whereas AUTO_REBOOT below must
  // equal YES exactly.
  if (contains(sysText("AP_START_AUTO_LOGIN_MENU", "NO"), "YES")) {
    ui.setVisible(control::kAutoLogin, true);
    s.autoLoginMenu = true;
  }
  if (contains(sysText("AP_START_AUTO_LOGIN", "NO"), "YES")) {
    s.rememberPin = 1;
    ui.setChecked(control::kRememberPin, true);
    ui.setChecked(control::kAutoLogin, true);
    s.autoLogin = true;
  } else {
    ui.setChecked(control::kAutoLogin, false);
    s.autoLogin = false;
  }
  // The control is enabled only when rememberPin is exactly 1, so CHECK_SHOW_PASWD=2 leaves it
  // disabled unless auto-login forced the value to 1.
  ui.setEnabled(control::kAutoLogin, s.rememberPin == 1);

  s.toolFor = sys("TOOL_FOR", -1);

  s.autoReboot = sysText("AUTO_REBOOT") == "YES";
  // restartTicks is set only when AUTO_REBOOT is YES; the default interval of 1 gives 36000.
  if (s.autoReboot) s.restartTicks = restartIntervalTicks(sys("AUTO_REBOOT_INTERVAL", 1));

  s.split = splitMode(sysText("SPLIT_LOG_FILE_BY", "DAY"));
  if (sysText("KEEP_MONITOR_LAST_SHOW_STATE") == "YES")
    s.monitorShown = sysText("MONITOR_LAST_SHOW_STATE") == "SW_SHOW";

  // An empty value keeps what is held (ProfileGuard writes a held value back when the key went missing).
  if (std::string v = sysText("ZQ"); !v.empty()) s.zq = v;
  if (std::string v = sysText("WF2"); !v.empty()) s.wf2 = v;
  if (std::string v = sysText("PAPYRA_SYS"); !v.empty()) s.documentSystemBase = documentSystemBase(v);
  if (std::string v = sysText("FILE_SYS"); !v.empty()) s.fileSys = v;

  std::string answer;
  // The exchange is logged whatever the status. A failed send keeps the profile's auto-login
  // choice and makes loadSettings return false.
  const int status = zq.send(s.zq, text::kGetConfigRequest, answer);
  log.log(exchangeLogText(s.zq, text::kGetConfigRequest, answer), false);
  bool configOk = false;
  if (status == request_status::kOk) {
    ConfigDecision d = readConfigAnswer(answer, s.autoLogin, s.autoLoginMenu);
    s.autoLogin = d.autoLogin;
    configOk = d.answered;
  }

  // Only exactly 1 enables it; 2 counts as off.
  s.remoteEnable = sys("REMOTE_ENABLE", 0) == 1;
  log.log(format(text::kRemoteControl, s.remoteEnable ? "YES" : "NO"), false);

  s.selectedReader = sysText("LAST_DEVICE");
  s.rememberedReader = s.selectedReader;
  s.lastCard = sysText("LAST_DEVICE_CARD");

  s.maxAccounts = sys("MAX_ACCT_NUM", 2);
  s.enableSocket = sys("ENABLE_SOCKET", 0) == 1;
  s.socketPort = sys("SOCKET_PORT", 8701);
  s.rebootCount = sys("REBOOT_COUNT", 0);
  s.rebootOutWaitTime = sys("REBOOT_OUT_WAITTIME", 0) == 1;
  s.waitSignSeconds = sys("WAIT_SIGN", 200);
  // The result reflects only the server's answer; every profile value above is loaded either way.
  return configOk;
}

}  // namespace qor::sign
