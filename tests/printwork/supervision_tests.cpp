// The wait-time supervision on the manual clock: timers 202, 203 and 200 with their limits, the busy
// flag that mutes them, pause and resume, the network watch and the reachability probe.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "printtool/work/work_texts.h"
#include "work_fixture.h"

namespace qor::test {
namespace {

using print::SupervisionSettings;
using print::WaitSupervision;
namespace tid = print::timer_id;

// Fixture that wires WaitSupervision to a manual clock and a manual timer table, with every timer
// firing passed to onTimer. The hooks count restarts and tooltip refreshes, read and write
// loginHost, and give a fixed ZQ URL.
class PrintSupervisionTest : public ::testing::Test {
 protected:
  PrintSupervisionTest() : timers(clock) {
    // The manual clock is installed globally; the destructor resets it to nullptr so that no later
    // test sees a clock that no longer exists.
    setClock(&clock);
    WaitSupervision::Hooks hooks;
    hooks.restart = [this] { ++restarts; };
    hooks.loginHost = [this] { return loginHost; };
    hooks.setLoginHost = [this](const std::string& h) { loginHost = h; };
    hooks.zqUrl = [] { return std::string("http://zq.example:8080/maintain/asp/check_certification.aspx"); };
    hooks.refreshServingTooltip = [this] { ++tooltipRefreshes; };
    supervision = std::make_unique<WaitSupervision>(state, timers, ui, log, probe, hooks);
    // The handler is set only after supervision exists, because the handler dereferences it.
    timers.setHandler([this](int id) { supervision->onTimer(id); });
    // The tray icon is present from the start, so the network tests can watch its icon and tooltip
    // change.
    ui.trayAdd(141, "serving");
  }
  ~PrintSupervisionTest() override { setClock(nullptr); }

  void configure(const std::function<void(SupervisionSettings&)>& change) {
    SupervisionSettings s;
    // watchdocSleep is on by default in this fixture; ThreadWatchStopsItselfWhenSwitchedOff turns
    // it off.
    s.watchdocSleep = true;
    change(s);
    supervision->configure(s);
  }
  // The 64-bit multiply keeps long spans exact; seconds(1000) advances 1000000 ms.
  void seconds(int n) { timers.advanceMs(static_cast<uint64_t>(n) * 1000); }

  ManualClock clock;
  ui::ManualTimerTable timers;
  ui::ScriptedUi ui;
  CollectingLog log;
  ScriptedNetProbe probe;
  print::PrintWorkState state;
  std::string loginHost = "http://127.0.0.1:9";
  std::unique_ptr<WaitSupervision> supervision;
  int restarts = 0;
  int tooltipRefreshes = 0;
};

TEST_F(PrintSupervisionTest, ThreadWatchStopsItselfWhenSwitchedOff) {
  // With watchdocSleep off, the thread-wait timer disarms itself the first time it fires and never
  // restarts the tool, even after 1000 s.
  configure([](SupervisionSettings& s) { s.watchdocSleep = false; });
  supervision->setWaitStart(7);
  timers.arm(tid::kThreadWait, 1000);
  seconds(1);
  EXPECT_FALSE(timers.armed(tid::kThreadWait));
  seconds(1000);
  EXPECT_EQ(restarts, 0);
}

TEST_F(PrintSupervisionTest, LearnedWaitPlusGraceIsTheLimit) {
  configure([](SupervisionSettings&) {});
  supervision->setWaitStart(7);
  seconds(100);
  // learnWait stores the seconds elapsed since setWaitStart, here 100.
  supervision->learnWait(7);
  EXPECT_EQ(supervision->learnedWait(7), 100);
  EXPECT_TRUE(log.has("Thread id 7 Wait Timeout :100"));
  supervision->setWaitStart(7);
  timers.arm(tid::kThreadWait, 1000);
  // The limit is the learned 100 s plus a 20 s grace: 120 s passes, and 121 s restarts the tool
  // and disarms the watch.
  seconds(120);
  EXPECT_EQ(restarts, 0) << "120 s is within 100 + 20";
  seconds(1);
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(log.has("Thread id 7 Wait Timeout Reboot :121(120)"));
  EXPECT_FALSE(timers.armed(tid::kThreadWait));
}

TEST_F(PrintSupervisionTest, BusyCycleRestartsTheMeasurementOfEveryTimer) {
  // watchdogOverflowMs 60000 is the work-state limit that applies once busy clears.
  configure([](SupervisionSettings& s) { s.watchdogOverflowMs = 60000; });
  supervision->setWaitStart(7);
  state.hasCurrentEngine = true;
  state.currentWaitStart = clock.epochSeconds();
  state.busy = true;
  timers.arm(tid::kThreadWait, 1000);
  timers.arm(tid::kNetworkWatch, 1000);
  supervision->armWorkState();
  // While busy is set, 700 s neither restarts the tool nor stops any of the three timers.
  seconds(700);  // a 600-second hold and more
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(timers.armed(tid::kThreadWait));
  EXPECT_TRUE(timers.armed(tid::kNetworkWatch));
  EXPECT_TRUE(timers.armed(tid::kWorkState));
  state.busy = false;
  // After busy clears, 61 s is over the 60000 ms work-state limit.
  seconds(61);
  EXPECT_EQ(restarts, 1) << "once the hold is over the work-state counter runs out";
  EXPECT_TRUE(log.has(print::text::kLostWorkState));
}

TEST_F(PrintSupervisionTest, ResumeAfterAJobResetsTheLearnedWaits) {
  configure([](SupervisionSettings& s) { s.waitTimeoutDefault = 180; });
  // Threads 1 and 2 each learn a 30 s wait, then start a new wait.
  for (uint32_t t : {1u, 2u}) {
    supervision->setWaitStart(t);
    seconds(30);
    supervision->learnWait(t);
    supervision->setWaitStart(t);
  }
  supervision->pause(true);
  EXPECT_TRUE(supervision->paused());
  seconds(500);
  timers.arm(tid::kThreadWait, 1000);
  seconds(3);
  EXPECT_EQ(restarts, 0) << "paused: the watch only re-arms";
  // Resuming sets every learned wait to waitTimeoutDefault (180) and moves the wait starts to the
  // resume. With the 20 s grace a restart comes at 201 s and not at 200 s.
  supervision->pause(false);
  EXPECT_EQ(supervision->learnedWait(1), 180);
  EXPECT_EQ(supervision->learnedWait(2), 180);
  EXPECT_TRUE(log.has("Reset Wait Timeout thread num :2"));
  seconds(200);
  EXPECT_EQ(restarts, 0) << "wait starts were moved to the resume";
  seconds(1);
  EXPECT_EQ(restarts, 1);
}

TEST_F(PrintSupervisionTest, DisabledWaitTimeoutLogsOnceAndStopsTheWatch) {
  // waitTimeoutDisable 1: the first check logs that the watch is on; going past the limit logs
  // once and stops the watch without a restart.
  configure([](SupervisionSettings& s) { s.waitTimeoutDisable = 1; });
  state.hasCurrentEngine = true;
  state.currentWaitStart = clock.epochSeconds();
  timers.arm(tid::kNetworkWatch, 1000);
  seconds(6);
  EXPECT_TRUE(log.has(print::text::kWatchOn));
  EXPECT_FALSE(supervision->firstCheckPending());
  seconds(400);
  EXPECT_EQ(log.count("監看等待時間已超過系統預設:"), 1);
  EXPECT_EQ(log.count(print::text::kWaitRebootOff), 1);
  EXPECT_FALSE(timers.armed(tid::kNetworkWatch));
  EXPECT_EQ(restarts, 0);
}

TEST_F(PrintSupervisionTest, OverlongCurrentWaitRestarts) {
  configure([](SupervisionSettings&) {});
  state.hasCurrentEngine = true;
  state.currentWaitStart = clock.epochSeconds();
  timers.arm(tid::kNetworkWatch, 1000);
  // With the fixture's defaults, 206 s since the current wait started is past the limit.
  seconds(206);
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(log.has("監看等待時間已超過系統預設:"));
}

TEST_F(PrintSupervisionTest, LongWaitRequestRestartsWithRebootOutWaitTime) {
  configure([](SupervisionSettings& s) {
    // waitPrint 200 is the request limit used when rebootOutWaitTime is set. The large
    // watchdogOverflowMs keeps the work-state limit from firing first.
    s.waitPrint = 200;
    s.watchdogOverflowMs = 3600000;
  });
  state.rebootOutWaitTime = true;
  state.waitTick = clock.tickMs();
  supervision->armWorkState();
  // 199 s is within the limit, and the 200th second restarts the tool.
  seconds(199);
  EXPECT_EQ(restarts, 0);
  seconds(1);
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(log.has("Call WaitPrint.aspx 逾時 (200)"));
  EXPECT_TRUE(log.has("自動重啟:墨舟工具服務。"));
}

TEST_F(PrintSupervisionTest, NetworkWatchFollowsTheHost) {
  configure([](SupervisionSettings& s) { s.lookNetStatus = 1; });
  probe.up = false;
  timers.arm(tid::kNetworkWatch, 1000);
  seconds(1);
  // The probe is given the login host without its scheme.
  EXPECT_EQ(probe.lastHost, "127.0.0.1:9");
  EXPECT_EQ(ui.trayIcon(), print::kTrayIconWarning);
  EXPECT_EQ(ui.trayTooltip(), "網路斷線");
  EXPECT_FALSE(supervision->networkUp());
  probe.up = true;
  // After the first firing the period becomes 5000 ms. The next firing sees the host up and
  // refreshes the tooltip once.
  seconds(5);
  EXPECT_TRUE(supervision->networkUp());
  EXPECT_EQ(tooltipRefreshes, 1);
  EXPECT_TRUE(timers.armed(tid::kNetworkWatch));
  EXPECT_EQ(timers.periodOf(tid::kNetworkWatch), 5000u);

  // With LOOK_NET_STATUS set to 0 the timer still fires but sends no echo, and networkUp keeps its
  // last value.
  configure([](SupervisionSettings& s) { s.lookNetStatus = 0; });
  probe.up = false;
  int calls = probe.calls;
  seconds(5);
  EXPECT_EQ(probe.calls, calls) << "LOOK_NET_STATUS 0 sends no echo";
  EXPECT_TRUE(supervision->networkUp());
}

TEST_F(PrintSupervisionTest, LostNetworkShowsEvenAfterTheIconWasRemoved) {
  // A failed restart or a stopped service has taken the icon away; the warning brings it back.
  ui.trayRemove();
  configure([](SupervisionSettings& s) { s.lookNetStatus = 1; });
  probe.up = false;
  timers.arm(tid::kNetworkWatch, 1000);
  seconds(1);
  EXPECT_TRUE(ui.trayPresent());
  EXPECT_EQ(ui.trayIcon(), print::kTrayIconWarning);
  EXPECT_EQ(ui.trayTooltip(), "網路斷線");
}

TEST_F(PrintSupervisionTest, AddressWithoutSchemeKeepsTheWatchInactive) {
  configure([](SupervisionSettings& s) { s.lookNetStatus = 1; });
  // A host without a scheme is reported in lower case and never probed.
  loginHost = "ZQ.example:8080";  // a hand-over host without its scheme
  timers.arm(tid::kNetworkWatch, 1000);
  // Firings at 1, 6 and 11 s log the format error three times.
  seconds(11);
  EXPECT_EQ(log.count("網路監看已終止,錯誤的監看位置格式(zq.example:8080)"), 3);
  EXPECT_EQ(probe.calls, 0);
  loginHost = "HTTP://127.0.0.1:9/x";
  seconds(5);
  EXPECT_EQ(log.count(print::text::kWatchRestarted), 1);
  EXPECT_EQ(probe.lastHost, "127.0.0.1:9");
}

// Print-client mode: the login leaves the host empty, and the watch takes the ZQ server's scheme and
// host, so the wait-time half runs and a hung wait restarts the tool.
TEST_F(PrintSupervisionTest, EmptyLoginHostWatchesTheZqServer) {
  configure([](SupervisionSettings& s) { s.lookNetStatus = 1; });
  loginHost.clear();
  state.hasCurrentEngine = true;
  state.currentWaitStart = clock.epochSeconds();
  timers.arm(tid::kNetworkWatch, 1000);
  seconds(1);
  // The empty host is replaced by the scheme and host of the ZQ URL, without its path.
  EXPECT_EQ(loginHost, "http://zq.example:8080");
  EXPECT_EQ(probe.lastHost, "zq.example:8080");
  EXPECT_EQ(log.count("網路監看已終止"), 0);
  EXPECT_TRUE(log.has(print::text::kWatchOn));
  // 1+195 = 196 s is within 180+20; the next 5 s pass it.
  seconds(195);
  EXPECT_EQ(restarts, 0);
  seconds(5);
  EXPECT_EQ(restarts, 1) << "the wait passed 180 + 20 seconds";
  EXPECT_TRUE(log.has("監看等待時間已超過系統預設:"));
}

TEST(EchoProbe, TcpFallbackSeesListeningAndClosedPorts) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // addr is zero-filled, so sin_port 0 lets the system pick a free port, which getsockname then
  // reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  EchoProbe tcp(EchoProbe::Mode::TcpOnly);
  // The TCP-only probe succeeds while something listens on the port.
  EXPECT_TRUE(tcp.reachable("127.0.0.1:" + std::to_string(port), 80, 2000));
  ::close(listener);
  EXPECT_FALSE(tcp.reachable("127.0.0.1:" + std::to_string(port), 80, 2000)) << "nothing listens any more";
  // An empty host is never reachable.
  EXPECT_FALSE(tcp.reachable("", 80, 2000));
  bool unsupported = false;
  // unsupported reports whether the system refused to send the echo at all, for example where it
  // needs privileges.
  bool echoed = icmpEcho("127.0.0.1", 2000, unsupported);
  EXPECT_TRUE(echoed || unsupported) << "loopback answers an echo wherever the system lets us send one";
  EchoProbe automatic;
  // The automatic probe uses the echo where it may be sent, which loopback answers whatever the
  // port; otherwise it falls back to the TCP connect, which now fails on the closed port.
  EXPECT_EQ(automatic.reachable("127.0.0.1:" + std::to_string(port), 80, 2000), !unsupported)
      << "the echo where it may be sent, else the connect to the closed port";
}

}  // namespace
}  // namespace qor::test
