/*
 * Runs loadSettings against a separately started office server simulator through the real
 * RequestClient. The first test loads the settings once with a simulator URL and once with an
 * unreachable one, and looks for the get_config exchange in the log each time. The second test
 * gives the simulator two accounts and stores three scrambled REG entries in the profile. Its host
 * sends each account check on to a real PrintService. It then checks which accounts are kept, what
 * the user sees and what reaches the log.
 */
#include <gtest/gtest.h>

#include "common/profile.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "printtool/service/print_service.h"
#include "printtool/startup/settings.h"
#include "support/log_collector.h"
#include "support/quiet_parts.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using CollectingLog = qor::test::LogCollector;

// The configuration exchange against the office server simulator through the real request client.
TEST(SettingsAgainstTheSimulator, ConfigurationExchangeIsLoggedWhetherItWorksOrNot) {
  test::OfficeSimProcess sim;
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  test::TempDir dir;
  const std::string profile = dir.file("QorPrint.ini");
  ManualClock clock;
  ui::ScriptedUi ui;
  ui::ManualTimerTable timers(clock);
  test::QuietSettingsHost host;
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{sim.zqUrl(), true}, {"http://127.0.0.1:1/zq/maintain/asp/check_certification.aspx", false}};
  for (auto& c : cases) {
    ini::writeString("SYSTEM", "ZQ", c.url, profile);
    // Each case gets a fresh log, so firstStartingWith only finds lines from this case's exchange.
    CollectingLog log;
    RequestClient client(log);
    RequestClientExchange zq(client);
    SettingsLoadContext context{profile, log, zq, ui, timers, host, dir.file("Documents")};
    PrintSettings s = loadSettings(context);
    EXPECT_EQ(s.configExchangeOk, c.ok) << c.url;
    // The log line is built as "aspx:" and the URL, then CRLF and the request, then CRLF and
    // "returnVal:". Both cases must produce it, but only the successful case is checked for a
    // GET_CONFIG reply.
    std::string line = log.firstStartingWith("aspx:" + c.url +
                                             "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>\r\nreturnVal:");
    ASSERT_FALSE(line.empty()) << c.url;
    if (c.ok) {
      EXPECT_NE(line.find("<GET_CONFIG"), std::string::npos) << line;
    }
  }
  // Only the first case's URL points at the simulator, so at least one check_certification request
  // must have arrived there.
  EXPECT_TRUE(sim.waitForRequests("check_certification.aspx", 1));
}

// Registered accounts (PRINT_WORK 1) checked by the print service's password check, as the tool wires
// it: the accounts the server accepts are listed, an AD account under the name the server returned,
// and a failed check is left out without a word to the user.
TEST(SettingsAgainstTheSimulator, RegisteredAccountsAreCheckedWithTheServer) {
  test::OfficeSimProcess sim;
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  Json::Value scenario;
  scenario["accounts"][0]["uid"] = "A1";
  scenario["accounts"][0]["password"] = "pw";
  scenario["accounts"][1]["uid"] = "ad.user";
  scenario["accounts"][1]["password"] = "pw<&";
  // With loginType "1" the server returns zqEmpNo "Z77", and that is the name the account is
  // listed under.
  scenario["accounts"][1]["loginType"] = "1";
  scenario["accounts"][1]["zqEmpNo"] = "Z77";
  ASSERT_TRUE(sim.applyScenario(scenario));
  test::TempDir dir;
  const std::string profile = dir.file("QorPrint.ini");
  ini::writeString("SYSTEM", "ZQ", sim.zqUrl(), profile);
  ini::writeString("SYSTEM", "PRINT_WORK", "1", profile);
  // B2 has no account on the simulator, so its check is expected to fail.
  for (auto [account, password] : {std::pair{"A1", "pw"}, {"B2", "wrong"}, {"ad.user", "pw<&"}})
    ASSERT_TRUE(profile::writeScrambledValue(profile, "REG", account, password, profile::ScrambledSection::KeepOthers));

  ManualClock clock;
  ui::ScriptedUi ui;
  ui::ManualTimerTable timers(clock);
  CollectingLog log;
  RequestClient client(log);
  RequestClientExchange zq(client);
  StartupContext context;
  context.profilePath = profile;
  context.toolVersion = "1.0.3.200";
  PrintService service(context, ui, timers, log, zq, {});
  // The host sends checkAccount on to the service, so the accounts are checked through
  // PrintService's own password check.
  struct ServiceCheck final : test::QuietSettingsHost {
    PrintService* service = nullptr;
    bool checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                      std::string& name) override {
      return service->checkRegisteredAccount(zqUrl, account, password, name);
    }
  } host;
  host.service = &service;
  SettingsLoadContext load{profile, log, zq, ui, timers, host, dir.file("Documents")};
  PrintSettings s = loadSettings(load);

  EXPECT_EQ(s.registeredAccounts, (std::vector<std::string>{"A1", "Z77"}));
  EXPECT_EQ(s.registeredAccount, "ad.user");
  EXPECT_EQ(s.registeredPassword, "pw<&");
  // B2's failed check must put nothing in front of the user.
  EXPECT_TRUE(ui.shown().empty()) << ui.shown().front().text;
  EXPECT_FALSE(service.loginState().loggedIn) << "checking registered accounts logs nobody in";
  EXPECT_FALSE(ui.trayPresent());
  std::string checks;
  for (const auto& line : log.lines())
    if (line.find("check_pwd") != std::string::npos) checks += line + "\n";
  // B2's check request is still logged, with its password masked as asterisks.
  EXPECT_NE(checks.find("UID='B2' PWD='******'"), std::string::npos) << checks;
  EXPECT_EQ(checks.find("pw&lt;&amp;"), std::string::npos) << "the password never reaches the log";
  // Four requests in all: one get_config and one check for each of the three REG entries.
  EXPECT_EQ(sim.requests(0, "check_certification.aspx").size(), 4u) << "get_config and three checks";
}

}  // namespace
}  // namespace qor::print
