#pragma once
// The movement of the pop-up notifier CTaskbarNotifier, apart from any window system: the notice
// slides down from above the work area's top edge, stays for its showing time and slides back up.
// Its three timers run on a timer table (the window's on the event loop, a manual one in tests).
#include <string>

#include "ui/timer_table.h"

namespace qor::ui {

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// What the motion needs of the notifier's window.
class NotifierWindow {
 public:
  virtual ~NotifierWindow() = default;
  virtual ScreenRect workArea() = 0;
  // Shows the window at that place without activating it.
  virtual void showAt(int left, int top) = 0;
  // Keeps size and stacking order, does not activate.
  virtual void moveTo(int left, int top) = 0;
  virtual void hideWindow() = 0;
  virtual void repaint() = 0;
};

class NotifierMotion {
 public:
  enum State { Hidden = 0, Appearing = 1, Showing = 2, Disappearing = 3 };
  static constexpr int kAppearTimer = 1, kShowTimer = 2, kDisappearTimer = 3;
  static constexpr int kPixelStep = 2;

  // The motion takes over the table's handler.
  NotifierMotion(NotifierWindow& window, TimerTable& timers);

  // The bitmap's size, which the window takes.
  void setSize(int width, int height);
  void show(const std::string& text, int appearMs, int showMs, int disappearMs);
  void hide();
  void onTimer(int id);

  State state() const { return state_; }
  const std::string& text() const { return text_; }
  int left() const { return left_; }
  int top() const { return top_; }
  int appearDelayMs() const { return appearDelay_; }
  int disappearDelayMs() const { return disappearDelay_; }

 private:
  NotifierWindow& window_;
  TimerTable& timers_;
  int width_ = 0, height_ = 0;
  std::string text_;
  int appearMs_ = 0, showMs_ = 0, disappearMs_ = 0;
  int appearDelay_ = 0, disappearDelay_ = 0;
  State state_ = Hidden;
  int left_ = 0, top_ = 0, startTop_ = 0;
};

}  // namespace qor::ui
