#pragma once
// The ids of the main window's timers, in one table: each part of the tool arms its own, and two
// parts must never arm the same id for different work. The values are the original tool's.

namespace qor::print {

namespace timer_id {
inline constexpr int kWorkState = 200;
inline constexpr int kThreadWait = 202;
inline constexpr int kNetworkWatch = 203;
inline constexpr int kWaitSeconds = 205;  // every second of a wait request: the tooltip counts it
inline constexpr int kLogout = 113;       // the login is given up: the tool logs out
inline constexpr int kRestart = 1024;     // the restart routine, once no job runs
inline constexpr int kWakeRestart = 114;  // the restart after a wake-up
}  // namespace timer_id

}  // namespace qor::print
