/*
 * Loads the print tool's settings from its profile in one fixed order and provides the string
 * derivations that order uses. loadSettings reads every key through the catalog, so defaults and
 * sizes match other readers, and calls back into SettingsHost at set points: it restores
 * attachments before any key, configures the ZQ client before the config exchange, fills the login
 * window, and checks each registered account's password. It ticks the password and auto-login
 * check boxes as it decides them, may arm the test reboot timer, clears the stored bridge login
 * unless it is dated today, and publishes the web authorisation mask process-wide.
 */
#include "printtool/startup/settings.h"

#include <cctype>
#include <cstdio>

#include "bridge/framing.h"
#include "common/profile.h"
#include "common/request_client.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/texts.h"

namespace qor::print {
namespace {

// The six keys of the stored bridge login, spelled as the profile holds them; expireBridgeLogin
// deletes each of them together.
constexpr const char* kBridgeLoginKeys[] = {"LAST_SPCKET_DATE",  "LAST_SPCKET_TIME",  "LAST_SPCKET_EMPNO",
                                            "LAST_SPCKET_TOKEN", "LAST_SPCKET_VCODE", "LAST_SPCKET_HOST"};

std::string cutBefore(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

// A Windows drive path ("C:\", "d:/x"): no such folder exists on this system.
bool isDrivePath(std::string_view path) {
  // The cast to unsigned char matters because std::isalpha on a negative char, such as a UTF-8
  // lead byte, is undefined.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

int RequestClientExchange::send(const std::string& url, const std::string& request, std::string& response) {
  return client_.send(url, request, response);
}

std::optional<std::string> SettingsHost::readScrambled(const std::string& profilePath, const std::string& section,
                                                       const std::string& key) {
  return profile::readScrambledSecret(profilePath, section, key);
}

// A function-local static, made once on first call and shared by every caller in the process.
std::atomic<uint32_t>& webAuthorisationBits() {
  static std::atomic<uint32_t> bits{0};
  return bits;
}

std::string zqServerRoot(std::string_view zqUrl) {
  for (std::string_view page : {"/maintain/asp/check_certification.aspx", "/zqs_login/asp/ad_login_ws.aspx"})
    if (zqUrl.find(page) != std::string_view::npos) return cutBefore(zqUrl, page);
  return std::string(zqUrl);
}

std::string documentSystemUrl(std::string_view papyraSys) {
  auto at = papyraSys.find("/aspx/batch/");
  if (at == std::string_view::npos) return std::string(papyraSys);
  return std::string(papyraSys.substr(0, at + 1));
}

std::string batchUrlOf(std::string_view documentSystemUrl) {
  if (documentSystemUrl.empty()) return {};
  return std::string(documentSystemUrl) + "batch/";
}

bool automaticLoginWanted(int autoLoginZq, std::string_view apStartAutoLogin) {
  // The match is case-sensitive: "yes" does not count, while any text containing "YES", such as
  // "NOYES", does.
  return autoLoginZq == 1 || apStartAutoLogin.find("YES") != std::string_view::npos;
}

std::string expandLineBreaks(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by 'n' is replaced; a trailing lone backslash or "\t" stays as
    // written, so "a\nb" (four characters) becomes three.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string resolveLocalSaveFolder(std::string_view configured, const std::string& documentsFolder) {
  // A drive path from a profile written on Windows names nothing here; saving there would fail
  // later, so it takes the fallback like a folder that cannot be made.
  if (!configured.empty() && !isDrivePath(configured)) {
    // createFolderLevels makes the missing levels too; when neither check nor creation succeeds,
    // the fallback is used.
    if (folderExists(configured) || createFolderLevels(configured)) return std::string(configured);
  }
  std::string fallback = documentsFolder + "/" + text::kDocumentsSubfolder;
  // Its result is not checked: the fallback path is returned even when it could not be made.
  createFolderLevels(fallback);
  return fallback;
}

bool expireBridgeLogin(const std::string& profilePath, const LocalTime& today) {
  std::string date = ini::getString(key::kSystem, "LAST_SPCKET_DATE", "", 256, profilePath);
  // Zero-padded yyyymmdd, so the test is an exact string match with the stored date; an empty or
  // missing date never matches.
  std::string expected = format("%04d%02d%02d", today.year, today.month, today.day);
  if (date == expected) return false;
  // Writing no value removes the key, so every run on a day other than the stored one (or with
  // none stored) deletes all six and returns true.
  for (const char* k : kBridgeLoginKeys) ini::writeString(key::kSystem, k, std::nullopt, profilePath);
  return true;
}

PrintSettings loadSettings(SettingsLoadContext& c) {
  PrintSettings s;
  s.profilePath = c.profilePath;
  const std::string& p = c.profilePath;
  // The readers take their defaults from the catalog, so an absent key yields the kKeys default
  // rather than the struct's initialiser.
  auto sys = [&](const char* k) { return catalog::intValue(p, key::kSystem, k); };
  auto dbg = [&](const char* k) { return catalog::intValue(p, key::kDebug, k); };
  auto sysText = [&](const char* k) { return catalog::textValue(p, key::kSystem, k); };

  c.host.restoreOpenedAttachments();

  s.toolRunVersion = sys("TOOL_RUN_VERSION");
  s.watchdocSleep = dbg("WATCHDOC_SLEEP") == 1;
  s.waitTimeoutDefault = sys("WAIT_TIMEOUT_DEFAULT");
  s.waitTimeoutExtend = sys("WAIT_TIMEOUT_EXTEND");
  s.waitTimeoutDisable = dbg("WAITTIMEOUT_DISABLE");
  s.logDelDays = sys("LOG_DELDAYS");
  s.runMode = sys("RUN_MODE");
  s.clientPort = sys("CLIENT_PORT");
  s.autoSaveHash = sys("AUTO_SAVE_HASH");
  s.enableSyncFolder = sys("ENABLE_SYNC_FOLDER") == 1;

  std::string zq = sysText("ZQ");
  // An empty ZQ leaves zqUrl and zqRoot at their empty defaults.
  if (!zq.empty()) {
    s.zqUrl = zq;
    s.zqRoot = zqServerRoot(zq);
  }
  s.wf2Url = sysText("WF2");
  s.papyraUrl = documentSystemUrl(sysText("PAPYRA_SYS"));
  s.batchUrl = batchUrlOf(s.papyraUrl);
  s.fileSysUrl = sysText("FILE_SYS");
  s.engineBaseUrl = s.batchUrl;

  // Any nonzero value counts here, unlike the flags above that must equal 1.
  s.rememberPassword = sys("CHECK_SHOW_PASWD") != 0;
  c.ui.setChecked(ui::control::kRememberPassword, s.rememberPassword);

  s.sslForTest = sys("SSL_FOR_TEST");
  s.sendRequestTimeoutMs = sys("SEND_REQUEST_TIMEOUT");
  // Configured before the exchange below, so that exchange already uses the transport switch and
  // time-out.
  c.host.configureZqClient(s.sslForTest, s.sendRequestTimeoutMs);

  c.host.fillLoginWindow();

  // Nothing of the answer is used: the exchange shows in the log whether the server is reachable.
  std::string answer;
  int status = c.zq.send(s.zqUrl, text::kGetConfigRequest, answer);
  s.configExchangeOk = status == 0;
  c.log.log(format(text::kExchangeLog, s.zqUrl.c_str(), text::kGetConfigRequest, answer.c_str()));

  if (sys("PRINT_WORK") == 1) {
    // Each REG key name is an account whose value is its scrambled password. Undecodable or
    // rejected ones are skipped; registeredAccount and registeredPassword end as the last that
    // passed, and the list keeps the server's name, or the key name when it returned none.
    for (const std::string& account : ini::keyNames(key::kReg, p)) {
      auto password = c.host.readScrambled(p, key::kReg, account);
      if (!password) continue;
      std::string name;
      if (!c.host.checkAccount(s.zqUrl, account, *password, name)) continue;
      s.registeredAccount = account;
      s.registeredPassword = *password;
      s.registeredAccounts.push_back(name.empty() ? account : name);
    }
  }

  // Automatic login forces remember-password on as well; without it, only the auto-login box is
  // cleared and remember-password keeps CHECK_SHOW_PASWD's value.
  if (automaticLoginWanted(sys("AUTO_LOGIN_ZQ"), sysText("AP_START_AUTO_LOGIN"))) {
    s.rememberPassword = true;
    s.autoLogin = true;
    c.ui.setChecked(ui::control::kRememberPassword, true);
    c.ui.setChecked(ui::control::kAutoLogin, true);
  } else {
    s.autoLogin = false;
    c.ui.setChecked(ui::control::kAutoLogin, false);
  }

  s.enableSaveLocal = sys("ENABLE_SAVELOCAL") == 1;
  s.saveLocalTree = sys("SAVELOCAL_TREE");
  c.log.log(format(text::kScanFolder, s.enableSaveLocal ? text::kOn : text::kOff, s.saveLocalTree));

  // SAVE_AS_FOLDER's catalog default "C:\" is a drive path, so an unset key takes the documents
  // fallback.
  s.localSaveFolder = resolveLocalSaveFolder(sysText("SAVE_AS_FOLDER"), c.documentsFolder);

  // Minutes to milliseconds, widened to long before multiplying: 5 gives 300000.
  s.watchdogOverflowMs = static_cast<long>(sys("WATCHDOG_OVERFLOW")) * 60000L;
  int testRebootMinutes = dbg("TEST_REBOOT_TIME");
  // Armed only when TEST_REBOOT is 1 and the minutes are positive; 10 gives 600000 ms. The id
  // equals timer_id::kRestart, which ServiceControl::onTimer handles as its restart timer.
  if (dbg("TEST_REBOOT") == 1 && testRebootMinutes > 0)
    c.timers.arm(kTimerTestReboot, static_cast<uint64_t>(testRebootMinutes) * 60000u);

  s.lookNetStatus = sys("LOOK_NET_STATUS");

  expireBridgeLogin(p, qor::clock().localTime());

  s.notifyUpdateFileMsg = expandLineBreaks(sysText("NOTIFY_UPDATEFILE_MSG"));
  s.notifyUpdateFile = sys("NOTIFY_UPDATEFILE") == 1;
  s.notifyUpdateFileHoldMs = sys("NOTIFY_UPDATEFILE_HLODTIME");
  s.updateFileWait2 = dbg("UPDATEFILE_WAIT2") == 1;
  s.autoRebootOnWakeup = sys("AUTO_REBOOT_ON_WAKEUP") == 1;
  s.passCheckToken = sys("PASS_CHECK_TOKEN") == 1;
  s.showPort = sys("SHOW_PORT") == 1;
  s.rebootOutWaitTime = sys("REBOOT_OUT_WAITTIME") == 1;
  s.waitPrint = sys("WAIT_PRINT");

  // The listener reads the same key the same way (bridge::parseMethodMask).
  s.webAuth = bridge::parseMethodMask(sysText("WEBAUTH"));
  // Published last; a later load overwrites the bits for the whole process.
  webAuthorisationBits() = s.webAuth;
  return s;
}

}  // namespace qor::print
