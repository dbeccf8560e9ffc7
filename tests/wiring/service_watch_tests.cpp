// The network watch of the print service as the main window runs it (timer 203), in the print client:
// the password login names no host, so the watch takes the ZQ server's scheme and host, and its
// wait-time half restarts the tool when the server holds a wait too long. Against the office server
// simulator, through the service's own wiring of the supervision.
#include <atomic>
#include <string>

#include "printtool/service/print_service.h"
#include "printtool/work/work_texts.h"
#include "work_fixture.h"

namespace qor::test {
namespace {

class CountingRestart final : public print::RestartRoutine {
 public:
  void restart() override { ++count; }
  std::atomic<int> count{0};
};

class ServiceWatchTest : public PrintWorkTest {};

TEST_F(ServiceWatchTest, PrintClientWatchesTheZqServerAndRestartsAHungWait) {
  const print::StartupContext context = serviceContext();
  CountingRestart restarts;
  print::PrintService::Hooks hooks;
  hooks.restart = &restarts;
  print::PrintService service(context, host->ui_, host->timers_, host->log_, host->zq(), hooks);
  print::PrintSettings settings = serviceSettings();
  service.configure(settings);
  service.setTaskProcessor(&host->tasks);
  host->timers_.setHandler([&](int id) { service.onTimer(id); });

  host->ui_.setControlText(ui::control::kAccount, "A1");
  host->ui_.setControlText(ui::control::kPassword, "pw");
  withClockMoving([&] { EXPECT_TRUE(service.onCommand(ui::control::kLogin)); });
  ASSERT_TRUE(host->log_.waitFor("Call WaitPrint.aspx"));
  ASSERT_EQ(service.loginState().current().host, "") << "the password login names no host";

  // The main window arms the watch after the login; the simulator holds the wait meanwhile.
  host->timers_.arm(print::timer_id::kNetworkWatch, 1000);
  host->timers_.advanceMs(1000);
  const std::string zq = host->env.zqUrl;
  EXPECT_EQ(service.loginState().current().host, zq.substr(0, zq.find('/', zq.find("://") + 3)));
  EXPECT_FALSE(host->log_.has("網路監看已終止"));
  EXPECT_TRUE(host->log_.has(print::text::kWatchOn));
  EXPECT_EQ(restarts.count, 0);
  host->timers_.advanceMs(200 * 1000);
  EXPECT_TRUE(host->log_.has("監看等待時間已超過系統預設:")) << "the wait outlasted 180 + 20 seconds";
  EXPECT_GE(restarts.count, 1);

  qor::test::runWhileMovingClock(clock, [&] { service.shutdown(); });
}

}  // namespace
}  // namespace qor::test
