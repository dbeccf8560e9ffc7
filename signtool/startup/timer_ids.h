#pragma once
// The ids of the main window's timers, in one table: the reader side and the card login arm some of
// them through their hooks, the window handles them all. The values are the original tool's.

namespace qor::sign {

namespace timer {
inline constexpr int kStartupEnd = 100;
inline constexpr int kRestartSupervision = 101;
inline constexpr int kCardPresence = 102;
inline constexpr int kReaderRefresh = 103;
inline constexpr int kInitialDetection = 104;
inline constexpr int kWakeRestart = 105;
inline constexpr int kCardChange = 106;
inline constexpr int kForcedRestart = 107;
inline constexpr int kPrintHandOff = 200;
inline constexpr int kUpdateCheck = 201;
}  // namespace timer

}  // namespace qor::sign
