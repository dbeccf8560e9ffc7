#include <gtest/gtest.h>

#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "printtool/startup/settings.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

class CollectingLog final : public LogSink {
 public:
  std::vector<std::string> lines;
  void log(std::string_view text, bool) override { lines.emplace_back(text); }
  std::string find(const std::string& prefix) const {
    for (auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
};

// The configuration exchange against the office server simulator through the real request client.
TEST(SettingsAgainstTheSimulator, ConfigurationExchangeIsLoggedWhetherItWorksOrNot) {
  test::OfficeSimProcess sim;
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  test::TempDir dir;
  const std::string profile = dir.file("QorPrint.ini");
  ManualClock clock;
  ui::ScriptedUi ui;
  ui::ManualTimerTable timers(clock);
  SettingsHost host;
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{sim.zqUrl(), true}, {"http://127.0.0.1:1/zq/maintain/asp/check_certification.aspx", false}};
  for (auto& c : cases) {
    ini::writeString("SYSTEM", "ZQ", c.url, profile);
    CollectingLog log;
    RequestClient client(log);
    RequestClientExchange zq(client);
    SettingsLoadContext context{profile, log, zq, ui, timers, host, dir.file("Documents")};
    PrintSettings s = loadSettings(context);
    EXPECT_EQ(s.configExchangeOk, c.ok) << c.url;
    std::string line = log.find("aspx:" + c.url + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>\r\nreturnVal:");
    ASSERT_FALSE(line.empty()) << c.url;
    if (c.ok) {
      EXPECT_NE(line.find("<GET_CONFIG"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(sim.waitForRequests("check_certification.aspx", 1));
}

}  // namespace
}  // namespace qor::print
