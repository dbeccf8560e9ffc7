// The signing tool's settings load: flags read exactly or by containment as each key wants, the
// document system base, and the get_config answer of the simulator deciding the auto-login flag.
#include <gtest/gtest.h>

#include "common/request_client.h"
#include "platform/profile_ini.h"
#include "signtool/startup/settings.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::sign {
namespace {

// Each test writes keys into a fresh profile in a temporary folder, while the simulator is shared;
// SetUp points ZQ at the simulator so the get_config request that loadSettings sends reaches it.
class SettingsLoad : public test::SharedSimTest {
 protected:
  void SetUp() override {
    SharedSimTest::SetUp();
    set("ZQ", sim_->zqUrl());
  }
  // Keys go to the SYSTEM section unless told otherwise; an ASSERT in this void helper returns
  // only from the helper, so a failed write still lets the test run on.
  void set(const char* key, const std::string& value, const char* section = "SYSTEM") {
    ASSERT_TRUE(ini::writeString(section, key, value, profile_));
  }
  // The elements are placed under "config" in the scenario, so they become what the simulator's
  // get_config answer carries.
  void config(const Json::Value& elements) {
    Json::Value scenario;
    scenario["config"] = elements;
    ASSERT_TRUE(sim_->applyScenario(scenario));
  }
  // The result tells whether get_config succeeded; the first test ignores it and checks only the
  // fields.
  bool load(SignToolSettings& s) { return loadSettings(profile_, client_, log_, ui_, s); }

  test::TempDir dir_;
  // dir_ is declared first, so it exists before profile_ asks it for a path; reordering these
  // members would break that.
  std::string profile_ = dir_.file("QorSignTSR.ini");
  test::LogCollector log_;
  // client_ logs into log_, which must therefore be declared before it.
  RequestClient client_{log_};
  ui::ScriptedUi ui_;
};

TEST_F(SettingsLoad, FlagsAndUrlsFromTheProfile) {
  set("AUTO_REBOOT", "yes");
  set("AUTO_REBOOT_INTERVAL", "-30");
  set("AP_START_AUTO_LOGIN", "AUTOYES");
  set("AP_START_AUTO_LOGIN_MENU", "MENUYES");  // keeps the flag when get_config gives no CHECK_LOG_PIN_CODE
  set("PAPYRA_SYS", "http://h/x/aspx/batch/Sign.aspx");
  set("SPLIT_LOG_FILE_BY", "HOUR");
  set("KEEP_MONITOR_LAST_SHOW_STATE", "YES");
  set("MONITOR_LAST_SHOW_STATE", "SW_SHOW");
  set("REMOTE_ENABLE", "1");
  SignToolSettings s;
  load(s);
  EXPECT_FALSE(s.autoReboot) << "only exactly YES turns supervision on";
  // AUTO_REBOOT_INTERVAL is -30 in both loads, yet YES gives 18000 and anything else keeps 36000.
  EXPECT_EQ(s.restartTicks, 36000) << "the interval is read only with YES";
  EXPECT_TRUE(s.autoLogin) << "AP_START_AUTO_LOGIN is a containment test";
  EXPECT_TRUE(s.autoLoginMenu);
  EXPECT_EQ(s.rememberPin, 1);
  EXPECT_TRUE(ui_.control(control::kRememberPin).checked);
  EXPECT_TRUE(ui_.control(control::kAutoLogin).enabled);
  EXPECT_EQ(s.documentSystemBase, "http://h/x/");
  EXPECT_EQ(s.split, LogSplit::Hour);
  EXPECT_TRUE(s.monitorShown);
  EXPECT_TRUE(s.remoteEnable);
  EXPECT_TRUE(log_.hasLine("REMOTE_CTRL_ENABLE:YES"));
  EXPECT_EQ(s.toolFor, -1) << "a missing TOOL_FOR reads -1 here";
  // No WAIT or port keys are written, so 200 and 8701 are the values used when they are absent.
  EXPECT_EQ(s.waitSignSeconds, 200);
  EXPECT_EQ(s.socketPort, 8701);

  set("AUTO_REBOOT", "YES");
  SignToolSettings on;
  load(on);
  EXPECT_TRUE(on.autoReboot);
  EXPECT_EQ(on.restartTicks, 18000);
}

// CHECK_LOG_PIN_CODE of get_config decides the auto-login flag, the menu option keeping it.
TEST_F(SettingsLoad, GetConfigDecidesAutoLogin) {
  struct Case {
    const char* autoLogin;  // AP_START_AUTO_LOGIN
    const char* menu;       // AP_START_AUTO_LOGIN_MENU
    const char* pinCode;    // CHECK_LOG_PIN_CODE, nullptr = absent
    bool expected;
  };
  // With the menu option YES the result equals the local AP_START_AUTO_LOGIN; with it NO the
  // result is true only when CHECK_LOG_PIN_CODE is "true", so an absent element gives false even
  // over a local YES.
  const Case cases[] = {
      {"NO", "NO", "true", true},    {"YES", "NO", "false", false}, {"YES", "YES", "false", true},
      {"YES", "NO", nullptr, false}, {"YES", "YES", nullptr, true}, {"NO", "YES", "false", false},
  };
  for (const Case& c : cases) {
    set("AP_START_AUTO_LOGIN", c.autoLogin);
    set("AP_START_AUTO_LOGIN_MENU", c.menu);
    Json::Value elements(Json::objectValue);
    if (c.pinCode) elements["CHECK_LOG_PIN_CODE"] = c.pinCode;
    config(elements);
    SignToolSettings s;
    // An answer without CHECK_LOG_PIN_CODE still counts as a successful load.
    EXPECT_TRUE(load(s));
    EXPECT_EQ(s.autoLogin, c.expected) << c.autoLogin << " " << c.menu << " " << (c.pinCode ? c.pinCode : "-");
  }
  ASSERT_FALSE(sim_->requests(0, "get_config").empty());
  // The get_config request carries a fixed body with no parameters.
  EXPECT_EQ(sim_->requests(0, "get_config")[0]["body"].asString(), "<REQUEST ACTION_TYPE='get_config' ></REQUEST>");
}

TEST_F(SettingsLoad, AFailedGetConfigKeepsTheLocalFlagAndIsLogged) {
  set("AP_START_AUTO_LOGIN", "YES");
  Json::Value elements(Json::objectValue);
  // Had any answer been used, this element would switch auto-login off, so a true result below
  // shows it was ignored.
  elements["CHECK_LOG_PIN_CODE"] = "false";
  config(elements);
  for (const char* mode : {"status", "notxml"}) {
    Json::Value fault;
    fault["page"] = "get_config";
    fault["mode"] = mode;
    // One fault per mode, used up by one request, so each round meets its own failure.
    fault["times"] = 1;
    ASSERT_TRUE(sim_->addFault(fault));
    // Cleared so each mode's log check sees only its own round.
    log_.clear();
    SignToolSettings s;
    // A failed get_config makes load return false, yet the profile values are still filled in.
    EXPECT_FALSE(load(s)) << mode;
    EXPECT_TRUE(s.autoLogin) << mode;
    // The logged failure joins the URL and the request text with CRLF line ends.
    EXPECT_TRUE(log_.has("aspx:" + sim_->zqUrl() + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>\r\n"))
        << mode;
  }
  // A returnValue other than "true" decides nothing either.
  Json::Value fault;
  fault["page"] = "get_config";
  fault["mode"] = "answer";
  fault["body"] =
      "<RESPONSE returnValue='false'><GET_CONFIG><CHECK_LOG_PIN_CODE>false</CHECK_LOG_PIN_CODE>"
      "</GET_CONFIG></RESPONSE>";
  fault["times"] = 1;
  ASSERT_TRUE(sim_->addFault(fault));
  SignToolSettings s;
  // The answer parses but its returnValue is not "true", so load fails and the local YES stays.
  EXPECT_FALSE(load(s));
  EXPECT_TRUE(s.autoLogin);
}

}  // namespace
}  // namespace qor::sign
