/*
 * Tracks how long each worker thread waits, learns the longest wait seen per thread, and decides
 * on three main-window timers whether to call the restart hook. Workers call setWaitStart when a
 * wait begins and learnWait when it ends. The timers read the same two tables on another thread,
 * so one mutex guards both. onTimer dispatches the thread-wait, network and work-state timers.
 * Each handler kills its own timer first and re-arms it only when it did not restart, so after a
 * restart the timer stays stopped. Settings are copied under their own mutex on each use, so
 * configure may run at any time.
 */
#include "printtool/work/wait_supervision.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "printtool/format.h"
#include "printtool/work/work_texts.h"

namespace qor::print {
namespace {
constexpr uint64_t kThreadWaitPeriodMs = 1000;
constexpr uint64_t kNetworkPeriodMs = 5000;
constexpr uint64_t kWorkStatePeriodMs = 1000;
// Passed to the probe as its timeout on each network tick where probing is enabled.
constexpr int kEchoTimeoutMs = 5000;

}  // namespace

WaitSupervision::WaitSupervision(PrintWorkState& state, ui::TimerTable& timers, ui::Ui& ui, LogSink& log,
                                 NetProbe& probe, Hooks hooks)
    : state_(state), timers_(timers), ui_(ui), log_(log), probe_(probe), hooks_(std::move(hooks)) {}

void WaitSupervision::configure(const SupervisionSettings& settings) {
  std::lock_guard lock(settingsMutex_);
  settings_ = settings;
}

SupervisionSettings WaitSupervision::settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

int64_t WaitSupervision::now() const {
  return static_cast<int64_t>(qor::clock().epochSeconds());
}

// Overwrites any earlier start of the same thread, so the measurement always runs from the latest
// call.
void WaitSupervision::setWaitStart(uint32_t threadId) {
  int64_t t = now();
  {
    std::lock_guard lock(waitTablesMutex_);
    waitStart_[threadId] = t;
  }
  log_.log(format(text::kSetWaitStart, static_cast<int>(threadId), static_cast<int>(t)));
}

// A thread with no recorded start only gets one. Otherwise the elapsed seconds are folded into
// learned_ as a running maximum and the start is erased, so the next call begins a new
// measurement. Example: start 100, now 130 gives elapsed 30; a learned 40 stays 40.
void WaitSupervision::learnWait(uint32_t threadId) {
  int64_t t = now();
  std::lock_guard lock(waitTablesMutex_);
  auto it = waitStart_.find(threadId);
  if (it == waitStart_.end()) {
    waitStart_[threadId] = t;
    return;
  }
  int64_t elapsed = t - it->second;
  log_.log(format(text::kWaitTimeout, static_cast<int>(threadId), static_cast<int>(elapsed)));
  auto learned = learned_.find(threadId);
  if (learned == learned_.end())
    learned_[threadId] = elapsed;
  else
    learned->second = std::max(learned->second, elapsed);
  waitStart_.erase(it);
}

// Resuming makes every start now and every learned wait the default, so time spent paused never
// counts as waiting. Example: default 180, learned 240 becomes 180. Pausing only stops the timer
// and leaves the tables alone.
void WaitSupervision::pause(bool paused) {
  if (paused) {
    paused_ = true;
    timers_.kill(timer_id::kThreadWait);
    return;
  }
  paused_ = false;
  timers_.kill(timer_id::kThreadWait);
  const int64_t t = now();
  const int64_t waitDefault = settings().waitTimeoutDefault;
  size_t threads;
  {
    std::lock_guard lock(waitTablesMutex_);
    for (auto& [id, start] : waitStart_) start = t;
    for (auto& [id, learned] : learned_) learned = waitDefault;
    threads = waitStart_.size();
  }
  log_.log(format(text::kResetWaitTimeout, static_cast<int>(threads)));
  timers_.arm(timer_id::kThreadWait, kThreadWaitPeriodMs);
}

void WaitSupervision::clear() {
  timers_.kill(timer_id::kWorkState);
  timers_.kill(timer_id::kThreadWait);
  std::lock_guard lock(waitTablesMutex_);
  waitStart_.clear();
  learned_.clear();
}

// Zeroes the counter before arming, so a fresh login or switch starts the overflow count from one.
void WaitSupervision::armWorkState() {
  state_.workState = 0;
  timers_.kill(timer_id::kWorkState);
  if (settings().watchdogOverflowMs > 0) timers_.arm(timer_id::kWorkState, kWorkStatePeriodMs);
}

bool WaitSupervision::hasWaitStart(uint32_t threadId) const {
  std::lock_guard lock(waitTablesMutex_);
  return waitStart_.count(threadId) != 0;
}

int64_t WaitSupervision::learnedWait(uint32_t threadId) const {
  std::lock_guard lock(waitTablesMutex_);
  auto it = learned_.find(threadId);
  return it == learned_.end() ? -1 : it->second;
}

bool WaitSupervision::onTimer(int id) {
  switch (id) {
    case timer_id::kThreadWait:
      onThreadWaitTimer();
      return true;
    case timer_id::kNetworkWatch:
      onNetworkTimer();
      return true;
    case timer_id::kWorkState:
      onWorkStateTimer();
      return true;
    default:
      return false;
  }
}

// While paused, the handler only re-arms. When watchdocSleep is off it returns without re-arming,
// so the timer stays stopped until pause(false) arms it again. The limit is the learned wait, or
// the default, plus the extension. Example: learned 40 and extend 20 restart once elapsed reaches
// 61. A busy cycle or a zero limit only restarts that thread's measurement. The loop stops at the
// first thread over its limit.
void WaitSupervision::onThreadWaitTimer() {
  timers_.kill(timer_id::kThreadWait);
  if (paused_) {
    timers_.arm(timer_id::kThreadWait, kThreadWaitPeriodMs);
    return;
  }
  const SupervisionSettings s = settings();
  if (!s.watchdocSleep) return;
  const int64_t t = now();
  bool restart = false;
  {
    std::lock_guard lock(waitTablesMutex_);
    for (auto& [id, start] : waitStart_) {
      int64_t elapsed = t - start;
      auto learned = learned_.find(id);
      int64_t limit = learned != learned_.end() ? learned->second + s.waitTimeoutExtend
                                                : static_cast<int64_t>(s.waitTimeoutDefault) + s.waitTimeoutExtend;
      if (elapsed <= limit) continue;
      if (state_.busy) {
        start = t;
        continue;
      }
      if (limit != 0) {
        log_.log(
            format(text::kWaitTimeoutReboot, static_cast<int>(id), static_cast<int>(elapsed), static_cast<int>(limit)));
        restart = true;
        break;
      }
      start = t;
    }
  }
  // The restart stops the print work, which clears these tables: never call it under their lock.
  if (restart) {
    if (hooks_.restart) hooks_.restart();
    return;
  }
  timers_.arm(timer_id::kThreadWait, kThreadWaitPeriodMs);
}

// Uses only the default plus the extension, never a learned value. Example: 180 + 20 = 200;
// elapsed 215 logs 15. The return is false whenever the limit is passed, even when the restart is
// disabled, so the network timer is not re-armed. While a busy cycle holds, the start keeps moving
// to now.
bool WaitSupervision::watchCurrentWait() {
  const SupervisionSettings s = settings();
  const int64_t t = now();
  if (!state_.busy && state_.hasCurrentEngine && state_.currentWaitStart >= 0) {
    int64_t elapsed = t - state_.currentWaitStart;
    int64_t limit = static_cast<int64_t>(s.waitTimeoutDefault) + s.waitTimeoutExtend;
    if (elapsed > limit) {
      log_.log(format(text::kWaitOverDefault, static_cast<int>(elapsed - limit)));
      if (s.waitTimeoutDisable != 0)
        log_.log(text::kWaitRebootOff);
      else if (hooks_.restart)
        hooks_.restart();
      return false;
    }
    if (firstCheck_.exchange(false)) log_.log(text::kWatchOn);
  } else if (state_.busy && state_.hasCurrentEngine) {
    state_.currentWaitStart = t;
  }
  return true;
}

void WaitSupervision::onNetworkTimer() {
  timers_.kill(timer_id::kNetworkWatch);
  std::string host = hooks_.loginHost ? hooks_.loginHost() : std::string();
  if (host.empty()) {
    // The ZQ server's scheme and host: the host alone would fail the test below for good, and the
    // wait-time watch behind it would never run in print-client mode.
    std::string zq = hooks_.zqUrl ? hooks_.zqUrl() : std::string();
    auto scheme = zq.find("://");
    if (scheme != std::string::npos) {
      auto from = scheme + 3;
      host = zq.substr(0, zq.find('/', from));
    }
    if (hooks_.setLoginHost) hooks_.setLoginHost(host);
  }
  const std::string address = asciiLower(host);
  auto scheme = address.find("://");
  if (scheme == std::string::npos) {
    watchFormatError_ = true;
    log_.log(format(text::kWatchAddressBad, address.c_str()));
    timers_.arm(timer_id::kNetworkWatch, kNetworkPeriodMs);
    return;
  }
  if (watchFormatError_) {
    watchFormatError_ = false;
    log_.log(text::kWatchRestarted);
  }
  const auto from = scheme + 3;
  const auto slash = address.find('/', from);
  const std::string watched = address.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
  const SupervisionSettings s = settings();
  bool reachable = true;
  if (s.lookNetStatus == 1) {
    int port = address.compare(0, 8, "https://") == 0 ? 443 : 80;
    reachable = probe_.reachable(watched, port, kEchoTimeoutMs);
  }
  if (!reachable) {
    networkUp_ = false;
    ui_.trayUpdate(kTrayIconWarning, text::kNetworkDown);
  } else if (!networkUp_) {
    networkUp_ = true;
    if (hooks_.refreshServingTooltip) hooks_.refreshServingTooltip();
  }
  // The current engine's wait is checked only while the network is up; a false result leaves the
  // timer stopped.
  if (networkUp_ && !watchCurrentWait()) return;
  timers_.arm(timer_id::kNetworkWatch, kNetworkPeriodMs);
}

// Counts ticks without a finished cycle: a busy cycle resets the counter, so that tick counts as
// 1. Example: an overflow of 30000 ms restarts on the 30th tick. When REBOOT_OUT_WAITTIME is on
// and a wait tick is set, seconds since that tick are compared with waitPrint, with a negative
// value treated as 0. Example: tick 10000 ms, clock 215000 ms gives 205 s, which is at least 200
// and restarts.
void WaitSupervision::onWorkStateTimer() {
  timers_.kill(timer_id::kWorkState);
  const SupervisionSettings s = settings();
  if (state_.busy) state_.workState = 0;
  int counter = ++state_.workState;
  if (s.watchdogOverflowMs > 0 && static_cast<long long>(counter) * 1000 >= s.watchdogOverflowMs) {
    log_.log(text::kLostWorkState);
    if (hooks_.restart) hooks_.restart();
    return;
  }
  uint64_t tick = state_.waitTick;
  if (state_.rebootOutWaitTime && tick != 0) {
    uint64_t seconds = (qor::clock().tickMs() - tick) / 1000;
    if (seconds >= static_cast<uint64_t>(std::max(0, s.waitPrint))) {
      log_.log(format(text::kWaitPrintTimeout, static_cast<int>(seconds)));
      log_.log(format(text::kAutoRestart, s.windowTitle.c_str()));
      if (hooks_.restart) hooks_.restart();
      return;
    }
  }
  timers_.arm(timer_id::kWorkState, kWorkStatePeriodMs);
}

}  // namespace qor::print
