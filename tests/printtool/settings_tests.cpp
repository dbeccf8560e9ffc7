/*
 * Exercises the print tool's settings loader. Pure helpers derive URLs, login flags and folders
 * from profile text, and loadSettings runs through a fixture that writes a temporary profile,
 * fixes the clock, and swaps the server exchange, UI, timers and host for scripted ones. Each load
 * builds a fresh SettingsLoadContext, so a test writes its keys first and calls load() afterwards.
 * The scripted parts record what the loader sent, logged, armed or checked, and the tests read
 * those records. Tests that make the loader set the process-wide authorisation bits reset them to
 * zero before they end.
 */
#include <gtest/gtest.h>

#include "bridge/framing.h"
#include "common/profile.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/settings_catalog.h"
#include "support/log_collector.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// A trailing "aspx/batch/" is cut back to the folder above it. The batch URL is the
// document-system URL with "batch/" appended as plain text, so a value without a trailing slash
// yields "papyrabatch/". An empty value stays empty in both.
TEST(SettingsDerivations, DocumentSystemAndBatchUrls) {
  struct Case {
    const char* papyra;
    const char* documentSystem;
    const char* batch;
  } cases[] = {
      {"https://h/file_system/papyra/aspx/batch/", "https://h/file_system/papyra/",
       "https://h/file_system/papyra/batch/"},
      {"https://h/papyra/", "https://h/papyra/", "https://h/papyra/batch/"},
      {"https://h/papyra", "https://h/papyra", "https://h/papyrabatch/"},  // used unchanged
      {"", "", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(documentSystemUrl(c.papyra), c.documentSystem) << c.papyra;
    // Chains the two helpers the same way the loader's batchUrl comes out in
    // ValuesUrlsAndTheConfigurationExchange.
    EXPECT_EQ(batchUrlOf(documentSystemUrl(c.papyra)), c.batch) << c.papyra;
  }
}

// Only the two service paths ending in maintain/asp or zqs_login/asp are cut back to the "/zq"
// root; any other URL comes back whole.
TEST(SettingsDerivations, ZqServerRoot) {
  EXPECT_EQ(zqServerRoot("https://zq.example/zq/maintain/asp/check_certification.aspx"), "https://zq.example/zq");
  EXPECT_EQ(zqServerRoot("https://zq.example/zq/zqs_login/asp/ad_login_ws.aspx"), "https://zq.example/zq");
  EXPECT_EQ(zqServerRoot("https://zq.example/zq/other.aspx"), "https://zq.example/zq/other.aspx");
}

TEST(SettingsDerivations, AutomaticLoginAndLineBreaks) {
  // "YES" anywhere in the text is enough, as the "xx" padding shows, and the code 1 turns
  // automatic login on even with "NO".
  EXPECT_TRUE(automaticLoginWanted(0, "xxYESxx"));
  EXPECT_TRUE(automaticLoginWanted(1, "NO"));
  EXPECT_FALSE(automaticLoginWanted(2, "yes")) << "only exactly 1 and upper-case YES count";
  // Only the two-character escape backslash-n becomes a newline; this input has two of them.
  EXPECT_EQ(expandLineBreaks("a\\nb\\n"), "a\nb\n");
}

// The wanted folder is returned when it exists or can be created; otherwise the fixed subfolder
// under the documents folder is created and returned.
TEST(SettingsDerivations, LocalSaveFolderFallsBackToDocuments) {
  test::TempDir dir;
  const std::string docs = dir.file("Documents");
  const std::string fallback = docs + "/雲箋公文檔";
  EXPECT_EQ(resolveLocalSaveFolder(dir.file("a/b/c"), docs), dir.file("a/b/c")) << "missing parents are made";
  EXPECT_TRUE(folderExists(dir.file("a/b/c")));
  EXPECT_EQ(resolveLocalSaveFolder("C:\\", docs), fallback) << "a Windows drive names nothing here";
  EXPECT_TRUE(folderExists(fallback));
  EXPECT_EQ(resolveLocalSaveFolder("", docs), fallback);
  writeWholeFile(dir.file("file"), "x");
  // A regular file sits where a parent folder would have to be, so creation fails and the fallback
  // is used.
  EXPECT_EQ(resolveLocalSaveFolder(dir.file("file/sub"), docs), fallback) << "a folder that cannot be made";
  EXPECT_EQ(resolveLocalSaveFolder("/", docs), "/") << "the root exists";
}

// Records every URL and request. With status 0 it writes the scripted answer into the response;
// with any other status it returns that status and leaves the response untouched.
class ScriptedExchange final : public ServerExchange {
 public:
  int status = 0;
  std::string answer = "<RESPONSE returnValue='true'/>";
  std::vector<std::pair<std::string, std::string>> sent;
  int send(const std::string& url, const std::string& request, std::string& response) override {
    sent.emplace_back(url, request);
    if (status == 0) response = answer;
    return status;
  }
};

using CollectingLog = qor::test::LogCollector;

// Checks registered accounts against a table; values decode through the profile store.
class TableHost final : public SettingsHost {
 public:
  void restoreOpenedAttachments() override {}
  std::map<std::string, std::string> good;  // account -> password that checks
  // Accounts in the order checkAccount received them, rejected ones included.
  std::vector<std::string> order;
  bool fillCalled = false;
  // -1 in ssl and timeout means configureZqClient was never called.
  int ssl = -1;
  long timeout = -1;
  void fillLoginWindow() override { fillCalled = true; }
  void configureZqClient(int s, long t) override {
    ssl = s;
    timeout = t;
  }
  bool checkAccount(const std::string&, const std::string& account, const std::string& password,
                    std::string& name) override {
    order.push_back(account);
    auto it = good.find(account);
    if (it == good.end() || it->second != password) return false;
    // Only A2 reports a display name. For an empty name the loader lists the account id instead,
    // as RegisteredAccountsKeepOnlyThoseThatCheck expects.
    name = account == "A2" ? "A2-name" : "";
    return true;
  }
};

class SettingsLoad : public ::testing::Test {
 protected:
  // Installs the manual clock process-wide, so loads and today's-date checks read it. TearDown
  // removes it, so later tests no longer see it.
  void SetUp() override {
    setClock(&clock_);
    profile_ = dir_.file("QorPrint.ini");
  }
  void TearDown() override { setClock(nullptr); }
  void set(const char* section, const char* key, const std::string& value) {
    ini::writeString(section, key, value, profile_);
  }
  PrintSettings load() {
    // A fresh context on each call means each load re-reads what the test wrote. The last argument
    // is the documents folder the save-folder fallback uses.
    SettingsLoadContext c{profile_, log_, zq_, ui_, timers_, host_, dir_.file("Documents")};
    return loadSettings(c);
  }

  test::TempDir dir_;
  ManualClock clock_;
  std::string profile_;
  CollectingLog log_;
  ScriptedExchange zq_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  TableHost host_;
};

// With nothing in the profile, every value is a loader default. The host is still asked to fill
// the login window and to configure the client with SSL 0 and the 1200000 ms request timeout.
TEST_F(SettingsLoad, DefaultsFromAnEmptyProfile) {
  PrintSettings s = load();
  EXPECT_EQ(s.waitTimeoutDefault, 180);
  EXPECT_EQ(s.waitTimeoutExtend, 20);
  EXPECT_EQ(s.clientPort, 8700);
  EXPECT_EQ(s.waitPrint, 200);
  EXPECT_EQ(s.notifyUpdateFileHoldMs, 3000);
  EXPECT_TRUE(s.passCheckToken);
  EXPECT_EQ(s.sendRequestTimeoutMs, 1200000);
  EXPECT_EQ(s.webAuth, 0u);
  EXPECT_EQ(s.batchUrl, "") << "an empty document system leaves the engine without a base URL";
  EXPECT_EQ(s.engineBaseUrl, "");
  EXPECT_FALSE(s.autoLogin);
  EXPECT_FALSE(ui_.control(ui::control::kAutoLogin).checked);
  EXPECT_EQ(s.localSaveFolder, dir_.file("Documents") + "/雲箋公文檔");
  EXPECT_FALSE(timers_.armed(kTimerTestReboot));
  EXPECT_TRUE(host_.fillCalled);
  EXPECT_EQ(host_.ssl, 0);
  EXPECT_EQ(host_.timeout, 1200000);
  EXPECT_TRUE(log_.hasLine("掃描目錄:關閉,掃描深度:0"));
}

// WEBAUTH "1f" reads as hex 0x1F. WATCHDOG_OVERFLOW 3 becomes 3 × 60000 = 180000 ms, and
// TEST_REBOOT_TIME 7 arms the reboot timer with a period of 7 × 60000 ms.
TEST_F(SettingsLoad, ValuesUrlsAndTheConfigurationExchange) {
  set("SYSTEM", "ZQ", "https://zq.example/zq/maintain/asp/check_certification.aspx");
  set("SYSTEM", "PAPYRA_SYS", "https://doc.example/papyra/aspx/batch/");
  set("SYSTEM", "WF2", "https://wf2.example/");
  set("SYSTEM", "FILE_SYS", "https://fs.example/");
  set("SYSTEM", "WEBAUTH", "1f");
  set("SYSTEM", "CLIENT_PORT", "not a number");
  set("SYSTEM", "WATCHDOG_OVERFLOW", "3");
  set("SYSTEM", "ENABLE_SAVELOCAL", "1");
  set("SYSTEM", "SAVELOCAL_TREE", "-1");
  set("SYSTEM", "SHOW_PORT", "2");  // a flag counts only when exactly 1
  set("SYSTEM", "NOTIFY_UPDATEFILE_MSG", "已上傳\\n請確認");
  set("SYSTEM", "SAVE_AS_FOLDER", dir_.file("save"));
  set("DEBUG", "TEST_REBOOT", "1");
  set("DEBUG", "TEST_REBOOT_TIME", "7");
  // The logged returnVal must equal this answer verbatim.
  zq_.answer = "<RESPONSE returnValue='true'><CONFIG/></RESPONSE>";
  PrintSettings s = load();
  EXPECT_EQ(s.zqRoot, "https://zq.example/zq");
  EXPECT_EQ(s.batchUrl, "https://doc.example/papyra/batch/");
  EXPECT_EQ(s.engineBaseUrl, s.batchUrl);
  EXPECT_EQ(s.wf2Url, "https://wf2.example/");
  EXPECT_EQ(s.fileSysUrl, "https://fs.example/");
  EXPECT_EQ(s.webAuth, 0x1Fu);
  EXPECT_EQ(webAuthorisationBits().load(), 0x1Fu);
  EXPECT_EQ(s.clientPort, 0) << "a value that is not a number reads as 0, as the profile functions read it";
  EXPECT_EQ(s.watchdogOverflowMs, 180000);
  EXPECT_FALSE(s.showPort);
  EXPECT_EQ(s.notifyUpdateFileMsg, "已上傳\n請確認");
  EXPECT_EQ(s.localSaveFolder, dir_.file("save"));
  EXPECT_TRUE(timers_.armed(kTimerTestReboot));
  EXPECT_EQ(timers_.periodOf(kTimerTestReboot), 7u * 60000u);
  ASSERT_EQ(zq_.sent.size(), 1u);
  EXPECT_EQ(zq_.sent[0].first, s.zqUrl);
  // The configuration request goes to the full ZQ URL from the profile, not to the derived root.
  EXPECT_EQ(zq_.sent[0].second, "<REQUEST ACTION_TYPE='get_config' ></REQUEST>");
  EXPECT_TRUE(log_.hasLine("aspx:" + s.zqUrl +
                           "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>\r\nreturnVal:" + zq_.answer));
  // With ENABLE_SAVELOCAL 1 the logged scan line differs from the default one and carries the
  // SAVELOCAL_TREE depth of -1.
  EXPECT_TRUE(log_.hasLine("掃描目錄:開啟,掃描深度:-1"));
  EXPECT_TRUE(s.configExchangeOk);
  // The load stored 0x1F in the shared bits; zeroing them keeps later tests from starting with
  // that value.
  webAuthorisationBits() = 0;
}

// The loader keeps the bits the bridge listener serves with: the same key read the same way.
TEST_F(SettingsLoad, WebAuthReadsAsTheListenerReadsIt) {
  // A "0x" or "0X" prefix is accepted. A value above 0x7FFFFFFF reads as 0x7FFFFFFF, only the
  // first eight hex digits of a longer number count, and text with no leading hex digit gives 0.
  struct Case {
    const char* text;
    uint32_t bits;
  } cases[] = {{"1f", 0x1F},
               {"0x10000000", 0x10000000},
               {"0X10000100", 0x10000100},
               {"FFFFFFFF", 0x7FFFFFFF},
               {"123456789", 0x12345678},
               {"zz", 0}};
  for (const Case& c : cases) {
    set("SYSTEM", "WEBAUTH", c.text);
    EXPECT_EQ(load().webAuth, c.bits) << c.text;
    // The listener's parser, given the same profile text, must produce the same bits as the
    // loader.
    EXPECT_EQ(bridge::parseMethodMask(catalog::textValue(profile_, "SYSTEM", "WEBAUTH")), c.bits) << c.text;
  }
  webAuthorisationBits() = 0;
}

TEST_F(SettingsLoad, FailedConfigurationExchangeIsOnlyLogged) {
  set("SYSTEM", "ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx");
  // A nonzero status makes the exchange fail without writing the response, so the logged returnVal
  // is empty.
  zq_.status = -1;
  PrintSettings s = load();
  EXPECT_FALSE(s.configExchangeOk);
  EXPECT_TRUE(
      log_.hasLine("aspx:" + s.zqUrl + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>\r\nreturnVal:"));
}

TEST_F(SettingsLoad, AutomaticLoginChecksBothBoxes) {
  set("SYSTEM", "AP_START_AUTO_LOGIN", "maybeYES");
  PrintSettings s = load();
  EXPECT_TRUE(s.autoLogin);
  EXPECT_TRUE(s.rememberPassword) << "automatic login implies a remembered password";
  EXPECT_TRUE(ui_.control(ui::control::kAutoLogin).checked);
  EXPECT_TRUE(ui_.control(ui::control::kRememberPassword).checked);
}

TEST_F(SettingsLoad, RegisteredAccountsKeepOnlyThoseThatCheck) {
  set("SYSTEM", "PRINT_WORK", "1");
  // BROKEN is written raw, while the others go through the scrambling writer. KeepOthers keeps the
  // earlier REG keys as each new one is added.
  for (const char* account : {"A1", "BROKEN", "A2", "A3"}) {
    if (std::string(account) == "BROKEN") {
      set("REG", account, "!!not scrambled!!");
    } else {
      ASSERT_TRUE(profile::writeScrambledValue(profile_, "REG", account, std::string("pw-") + account,
                                               profile::ScrambledSection::KeepOthers));
    }
  }
  // A1 and A2 pass the check, and A3 is checked but fails. BROKEN never reaches the host.
  host_.good = {{"A1", "pw-A1"}, {"A2", "pw-A2"}, {"A3", "wrong"}};
  PrintSettings s = load();
  EXPECT_EQ(s.registeredAccounts, (std::vector<std::string>{"A1", "A2-name"}));
  // The single registered account and password come from A2, the last account to pass here.
  EXPECT_EQ(s.registeredAccount, "A2");
  EXPECT_EQ(s.registeredPassword, "pw-A2");
  EXPECT_EQ(host_.order, (std::vector<std::string>{"A1", "A2", "A3"})) << "undecodable values are not checked";
}

TEST_F(SettingsLoad, RegisteredAccountsIgnoredWithoutPrintWork) {
  set("REG", "A1", "scrambled");
  host_.good = {{"A1", "pw-A1"}};
  EXPECT_TRUE(load().registeredAccounts.empty());
  EXPECT_TRUE(host_.order.empty());
}

TEST_F(SettingsLoad, StoredBridgeLoginExpiresUnlessWrittenToday) {
  // The six keys of the stored bridge login. The date key decides whether all six survive a load.
  const char* keys[] = {"LAST_SPCKET_DATE",  "LAST_SPCKET_TIME",  "LAST_SPCKET_EMPNO",
                        "LAST_SPCKET_TOKEN", "LAST_SPCKET_VCODE", "LAST_SPCKET_HOST"};
  LocalTime today = clock_.localTime();
  // The date is written as YYYYMMDD from the manual clock, the form the loader compares against.
  const std::string todayText = format("%04d%02d%02d", today.year, today.month, today.day);
  for (const char* k : keys) set("SYSTEM", k, "v");
  set("SYSTEM", "LAST_SPCKET_DATE", todayText);
  load();
  for (const char* k : keys) EXPECT_NE(ini::getString("SYSTEM", k, "", 256, profile_), "") << k << " kept today";

  // One day later the stored date is no longer today, so the load removes every key. The "-"
  // default shows that each key is gone.
  clock_.advanceMs(24ull * 3600 * 1000);  // the next day
  load();
  for (const char* k : keys) EXPECT_EQ(ini::getString("SYSTEM", k, "-", 256, profile_), "-") << k << " removed";
}

}  // namespace
}  // namespace qor::print
