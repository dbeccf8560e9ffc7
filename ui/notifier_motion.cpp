/*
 * Drives the notifier's slide as a small state machine over three timers. show() places the window
 * just above the work area's top edge and starts appear ticks that each move it down two pixels.
 * When it is fully shown, a show timer starts disappear ticks that move it back up until it is
 * hidden, and hide() stops everything at once. The constructor sends every timer of the table to
 * onTimer, so this object owns the table's handler.
 */
#include "ui/notifier_motion.h"

#include <algorithm>

namespace qor::ui {

NotifierMotion::NotifierMotion(NotifierWindow& window, TimerTable& timers) : window_(window), timers_(timers) {
  timers_.setHandler([this](int id) { onTimer(id); });
}

// Negative sizes are clamped to zero, so the later position sums never use a negative height.
void NotifierMotion::setSize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

// Durations are clamped at zero. The tick delays are computed only when starting from Hidden, so a
// show during any other state keeps the tick length of the movement already under way.
void NotifierMotion::show(const std::string& text, int appearMs, int showMs, int disappearMs) {
  text_ = text;
  appearMs_ = std::max(appearMs, 0);
  showMs_ = std::max(showMs, 0);
  disappearMs_ = std::max(disappearMs, 0);
  ScreenRect area = window_.workArea();
  switch (state_) {
    case Hidden: {
      // One tick per two pixels of height; a bitmap under two pixels high still moves.
      int steps = std::max(height_ / 2, 1);
      appearDelay_ = appearMs_ / steps;
      disappearDelay_ = disappearMs_ / steps;
      // The window is centred across the work area and starts fully above its top edge.
      left_ = area.left + (area.right - area.left - width_) / 2;
      startTop_ = area.top - height_;
      top_ = startTop_;
      window_.showAt(left_, top_);
      state_ = Appearing;
      timers_.arm(kAppearTimer, static_cast<uint64_t>(appearDelay_));
      break;
    }
    // While it is still sliding in, only the text is repainted; the show timer starts once the
    // slide finishes.
    case Appearing:
      window_.repaint();
      break;
    // Re-arming the show timer restarts the full showing period from now.
    case Showing:
      window_.repaint();
      timers_.arm(kShowTimer, static_cast<uint64_t>(showMs_));
      break;
    case Disappearing:
      // Back to fully shown for a whole showing period.
      timers_.kill(kDisappearTimer);
      timers_.arm(kShowTimer, static_cast<uint64_t>(showMs_));
      // Jumps straight to the fully shown position instead of sliding back down.
      top_ = startTop_ + height_;
      window_.moveTo(left_, top_);
      state_ = Showing;
      window_.repaint();
      break;
  }
}

void NotifierMotion::hide() {
  timers_.kill(kAppearTimer);
  timers_.kill(kShowTimer);
  timers_.kill(kDisappearTimer);
  if (state_ != Hidden) window_.hideWindow();
  state_ = Hidden;
}

void NotifierMotion::onTimer(int id) {
  switch (id) {
    case kAppearTimer:
      // A stray appear tick in any other state only stops this timer.
      if (state_ != Appearing) {
        timers_.kill(kAppearTimer);
        return;
      }
      // Clamped so the last step lands exactly on startTop_ + height_, even when the height is
      // odd.
      top_ = std::min(top_ + kPixelStep, startTop_ + height_);
      window_.moveTo(left_, top_);
      if (top_ >= startTop_ + height_) {
        timers_.kill(kAppearTimer);
        timers_.arm(kShowTimer, static_cast<uint64_t>(showMs_));
        state_ = Showing;
      }
      break;
    case kShowTimer:
      timers_.kill(kShowTimer);
      // The timer is killed first, so a show tick fires at most once, even when it arrives after
      // hide().
      if (state_ == Hidden) return;
      state_ = Disappearing;
      timers_.arm(kDisappearTimer, static_cast<uint64_t>(disappearDelay_));
      break;
    case kDisappearTimer:
      if (state_ != Disappearing) {
        timers_.kill(kDisappearTimer);
        return;
      }
      // Clamped at startTop_, so the window ends exactly at its starting place above the edge.
      top_ = std::max(top_ - kPixelStep, startTop_);
      window_.moveTo(left_, top_);
      if (top_ <= startTop_) {
        timers_.kill(kDisappearTimer);
        window_.hideWindow();
        state_ = Hidden;
      }
      break;
    default:
      break;
  }
}

}  // namespace qor::ui
