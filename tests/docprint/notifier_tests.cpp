// The pop-up notifier's movement on the manual clock: sliding in, the showing period, sliding out,
// and a new notice while one is running.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "ui/notifier_motion.h"
#include "ui/timer_table.h"

namespace qor::ui {
namespace {

// Drives NotifierMotion through a ManualTimerTable tied to a ManualClock, so each advanceMs fires
// the motion's tick timers at exact, repeatable moments. RecordingWindow shows the effect by
// keeping the last position, the visibility and counts of shows, moves and repaints. The work area
// starts at top 40 and is 1920 wide, so the 200 by 100 notice is centred at left 860 and starts
// hidden at top -60, with its bottom edge on the area's top. Each test calls show or hide, then
// checks state, position and armed timers after exact millisecond steps.
class RecordingWindow final : public NotifierWindow {
 public:
  ScreenRect workArea() override { return {0, 40, 1920, 1080}; }
  void showAt(int left, int top) override {
    visible = true;
    this->left = left;
    this->top = top;
    ++shows;
  }
  void moveTo(int left, int top) override {
    this->left = left;
    this->top = top;
    ++moves;
  }
  void hideWindow() override { visible = false; }
  void repaint() override { ++repaints; }
  bool visible = false;
  int left = 0, top = 0, shows = 0, moves = 0, repaints = 0;
};

class Notifier : public ::testing::Test {
 protected:
  // clock_ and window_ are declared before the members built from them, so the references passed
  // to the timer table and the motion point at objects already constructed. setSize gives the 200
  // by 100 size that every expected position below is computed from.
  Notifier() : timers_(clock_), motion_(window_, timers_) { motion_.setSize(200, 100); }
  ManualClock clock_;
  ManualTimerTable timers_;
  RecordingWindow window_;
  NotifierMotion motion_;
};

TEST_F(Notifier, SlidesInStaysAndSlidesOut) {
  // 50 ticks of two pixels move the 100-pixel window: 20 ms a tick in, 10 ms a tick out.
  motion_.show("a", 1000, 3000, 500);
  EXPECT_EQ(motion_.appearDelayMs(), 20);
  EXPECT_EQ(motion_.disappearDelayMs(), 10);
  EXPECT_TRUE(window_.visible);
  EXPECT_EQ(window_.left, 860);      // centred on the work area
  EXPECT_EQ(window_.top, 40 - 100);  // bottom edge on the work area's top
  EXPECT_EQ(motion_.state(), NotifierMotion::Appearing);

  timers_.advanceMs(500);
  // 500 ms at 20 ms a tick is 25 ticks of two pixels, so the top moves from -60 to -60 + 50 = -10.
  EXPECT_EQ(window_.top, -60 + 25 * 2);
  timers_.advanceMs(500);
  EXPECT_EQ(motion_.state(), NotifierMotion::Showing);
  EXPECT_EQ(window_.top, 40);
  EXPECT_FALSE(timers_.armed(NotifierMotion::kAppearTimer));

  // The showing period is the 3000 ms passed to show, counted from the end of the slide in; its
  // last millisecond switches the state to sliding out.
  timers_.advanceMs(2999);
  EXPECT_EQ(motion_.state(), NotifierMotion::Showing);
  timers_.advanceMs(1);
  EXPECT_EQ(motion_.state(), NotifierMotion::Disappearing);
  timers_.advanceMs(500);
  EXPECT_EQ(motion_.state(), NotifierMotion::Hidden);
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(window_.top, -60);
  EXPECT_EQ(timers_.msUntilNext(), UINT64_MAX);
}

TEST_F(Notifier, NoticeWhileDisappearingJumpsBackToFullyShownForAWholeShowingPeriod) {
  motion_.show("first", 1000, 3000, 500);
  // 4200 ms puts the notice 200 ms into the 500 ms slide out; at 10 ms a tick that is 20 ticks, 40
  // pixels up from 40.
  timers_.advanceMs(1000 + 3000 + 200);  // 20 ticks into sliding out
  ASSERT_EQ(motion_.state(), NotifierMotion::Disappearing);
  ASSERT_EQ(window_.top, 40 - 40);

  motion_.show("second", 1000, 3000, 500);
  EXPECT_EQ(motion_.state(), NotifierMotion::Showing);
  EXPECT_EQ(motion_.text(), "second");
  EXPECT_EQ(window_.top, 40);
  EXPECT_EQ(window_.shows, 1);  // the same window, not shown anew
  EXPECT_FALSE(timers_.armed(NotifierMotion::kDisappearTimer));

  timers_.advanceMs(2999);
  EXPECT_EQ(motion_.state(), NotifierMotion::Showing);
  EXPECT_EQ(window_.top, 40);
  // 1 ms ends the renewed showing period and 500 ms is the whole slide out.
  timers_.advanceMs(1 + 500);
  EXPECT_EQ(motion_.state(), NotifierMotion::Hidden);
}

TEST_F(Notifier, NoticeWhileShowingRestartsTheShowingPeriodAndWhileAppearingOnlyRepaints) {
  motion_.show("a", 1000, 3000, 500);
  // 400 ms is 20 of the 50 appearing ticks, so top is -20 when the second notice arrives.
  timers_.advanceMs(400);
  int top = window_.top;
  motion_.show("b", 1000, 3000, 500);  // appearing: the slide goes on undisturbed
  EXPECT_EQ(motion_.state(), NotifierMotion::Appearing);
  EXPECT_EQ(window_.top, top);
  EXPECT_EQ(window_.repaints, 1);

  // 600 ms completes the slide in at 1000 ms, then 2000 ms pass in Showing. The new notice
  // restarts the period, so Showing lasts 2999 ms more instead of the 1000 ms left from the first
  // notice.
  timers_.advanceMs(600 + 2000);
  motion_.show("c", 1000, 3000, 500);
  timers_.advanceMs(2999);
  EXPECT_EQ(motion_.state(), NotifierMotion::Showing);
  timers_.advanceMs(1);
  EXPECT_EQ(motion_.state(), NotifierMotion::Disappearing);
}

TEST_F(Notifier, HideStopsEverythingAndTheNextNoticeStartsOver) {
  motion_.show("a", 1000, 3000, 500);
  timers_.advanceMs(1500);
  motion_.hide();
  EXPECT_EQ(motion_.state(), NotifierMotion::Hidden);
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(timers_.msUntilNext(), UINT64_MAX);
  motion_.show("b", 1000, 3000, 500);
  EXPECT_EQ(motion_.state(), NotifierMotion::Appearing);
  // The slide starts again from fully hidden, and showAt runs a second time instead of moveTo.
  EXPECT_EQ(window_.top, -60);
  EXPECT_EQ(window_.shows, 2);
}

}  // namespace
}  // namespace qor::ui
