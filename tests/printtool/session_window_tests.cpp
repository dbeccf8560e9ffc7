// The main window's reactions to power and session events that a logind stand-in sends on a private
// system bus: they arrive through the real subscription and reach the window on its own thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/xml_util.h"
#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "printtool/window/main_window.h"
#include "printtool/window/session_watch.h"
#include "support/log_collector.h"
#include "support/private_logind.h"
#include "support/quiet_parts.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

// Every send returns -1, so any server request the window makes fails at once and no network is
// used.
class NoExchange final : public ServerExchange {
 public:
  int send(const std::string&, const std::string&, std::string&) override { return -1; }
};

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the manual clock installed, timers and time stamps move only when the test advances the
    // clock; TearDown takes it out again.
    setClock(&clock_);
    context_.profilePath = dir_.file("QorPrint.ini");
    context_.toolVersion = "1.0.3.189";
    ini::writeString("SYSTEM", "SAVE_AS_FOLDER", dir_.file("save"), context_.profilePath);
  }
  void TearDown() override {
    // The watch is dropped while the manual clock is still installed.
    watch_.reset();
    setClock(nullptr);
  }

  void open(const char* autoRebootOnWakeup = "0") {
    // The setting is written to the profile before the window is built.
    ini::writeString("SYSTEM", "AUTO_REBOOT_ON_WAKEUP", autoRebootOnWakeup, context_.profilePath);
    window_ = std::make_unique<PrintToolWindow>(context_, ui_, timers_, log_, zq_, parts_);
    watch_ = std::make_unique<SessionWatch>(
        timers_, log_,
        [this](int event) {
          handlerThreads_.push_back(std::this_thread::get_id());
          window_->onPowerEvent(event);
        },
        [this](int change) {
          handlerThreads_.push_back(std::this_thread::get_id());
          window_->onSessionChange(change);
        });
    // As the tool has it: the restart timer belongs to the service control.
    timers_.setHandler([this](int id) {
      if (watch_->onTimer(id)) return;
      if (id == timer::kRestartAfterWake) {
        timers_.kill(id);
        ++restarts_;
        return;
      }
      window_->onTimer(id);
    });
    window_->initDialog();
    // These two timers are killed so that advancing the clock fires only the event and restart
    // timers.
    timers_.kill(timer::kFillAndDecide);
    timers_.kill(timer::kUpdateCheck);
    watch_->start();
  }

  // The stand-in's commands, then the window's timer hands what came over (on this thread).
  void events(std::initializer_list<const char*> commands, size_t handled) {
    for (const char* c : commands) ASSERT_TRUE(logind_.send(c)) << c;
    // The handled count is a total across calls. For example, the first call waits for 2 events,
    // and the next call of the first test waits for 4. Each pass waits until the event timer is
    // armed, then advances the clock by one minimum period so the window receives the events on
    // this thread.
    while (handlerThreads_.size() < handled) {
      ASSERT_TRUE(test::waitUntil([&] { return timers_.armed(timer::kSystemEvents); }, 10000))
          << "only " << handlerThreads_.size() << " of " << handled << " events came";
      timers_.advanceMs(ui::kMinimumTimerPeriodMs);
    }
  }

  test::PrivateLogind logind_;
  test::TempDir dir_;
  ManualClock clock_;
  StartupContext context_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  test::LogCollector log_;
  NoExchange zq_;
  test::QuietWindowParts parts_;
  std::unique_ptr<PrintToolWindow> window_;
  std::unique_ptr<SessionWatch> watch_;
  std::vector<std::thread::id> handlerThreads_;
  int restarts_ = 0;
};

TEST_F(SessionWindowTest, OnlyTheFirstWakeUpRestartsWhenAsked) {
  // Both settings run in one test, and the cleanup at the end of the loop prepares for the next
  // pass.
  for (const char* setting : {"1", "0"}) {
    SCOPED_TRACE(std::string("AUTO_REBOOT_ON_WAKEUP ") + setting);
    ASSERT_EQ(logind_.error(), "");
    open(setting);
    const bool asked = setting[0] == '1';
    events({"sleep 1", "sleep 0"}, 2);
    EXPECT_TRUE(log_.hasLine("電腦進入休眠模式"));
    EXPECT_TRUE(log_.hasLine("電腦休眠喚醒"));
    // With the setting on, the first wake-up arms a 5000 ms restart; with it off, the period stays
    // 0.
    EXPECT_EQ(timers_.periodOf(timer::kRestartAfterWake), asked ? 5000u : 0u);
    // A second wake-up before the restart is due, and a third after it.
    events({"sleep 1", "sleep 0"}, 4);
    // The restart fires after the second wake-up. The third wake-up must not arm it again, even 60
    // s later.
    timers_.advanceMs(5000);
    EXPECT_EQ(restarts_, asked ? 1 : 0);
    events({"sleep 1", "sleep 0"}, 6);
    EXPECT_FALSE(timers_.armed(timer::kRestartAfterWake));
    timers_.advanceMs(60000);
    EXPECT_EQ(restarts_, asked ? 1 : 0);
    EXPECT_EQ(log_.count("電腦休眠喚醒"), 3);
    for (auto id : handlerThreads_) EXPECT_EQ(id, std::this_thread::get_id()) << "an event outside the window's thread";
    watch_.reset();
    handlerThreads_.clear();
    restarts_ = 0;
    log_.clear();
  }
}

TEST_F(SessionWindowTest, LockUnlockAndLogoffAreLoggedWithTheTime) {
  ASSERT_EQ(logind_.error(), "");
  // A fixed epoch makes the time stamps come out the same on every run.
  clock_.setEpoch(1767225600);  // 2026-01-01 00:00 UTC
  open();
  // The lock and the locker's hint count as one event, so one handler call is expected.
  events({"lock", "set LockedHint 1"}, 1);
  const std::string lockedAt = timeStamp();
  // Advancing 61 s makes the unlock stamp differ from the lock stamp.
  clock_.advanceMs(61000);
  events({"unlock", "removed 31"}, 3);
  const std::string unlockedAt = timeStamp();
  EXPECT_TRUE(log_.hasLine("用戶螢幕鎖定(WIN + L) " + lockedAt)) << log_.all();
  EXPECT_TRUE(log_.hasLine("用戶螢幕解鎖(Ctrl+Alt+Del) " + unlockedAt)) << log_.all();
  EXPECT_TRUE(log_.hasLine("用戶登出 " + unlockedAt)) << log_.all();
  EXPECT_EQ(log_.count("用戶螢幕鎖定"), 1) << "the locker's hint is the same lock";
  EXPECT_NE(lockedAt, unlockedAt);
}

TEST_F(SessionWindowTest, WithoutASystemBusTheWindowRunsAndSaysSoOnce) {
  const std::string saved = logind_.address();
  // The system bus address points at a socket that does not exist; the saved address is put back
  // at the end.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("none")).c_str(), 1);
  open("1");
  EXPECT_FALSE(watch_->running());
  EXPECT_EQ(log_.count("not available"), 1) << log_.all();
  EXPECT_EQ(log_.count("Power and session events are not available: no system bus"), 1) << log_.all();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace qor::print
