#pragma once
// What the tools and their message window (Tracepane) agree on: area names and size, window
// commands, the time stamp and the log file names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace qor::logchannel {

inline constexpr size_t kAreaSize = 1024000;

inline constexpr std::string_view kWindowArea = "Global\\qorQorTracepaneFileMappingObject";
inline constexpr std::string_view kWindowAreaFallback = "/qorQorTracepaneFileMappingObject/shellMemory";
inline constexpr std::string_view kIntakeArea = "Global\\qorQorLogFileMappingObject";
inline constexpr std::string_view kIntakeAreaFallback = "/qorQorLogFileMappingObject/shellMemory";
// The area a message window opens when it is not told a name.
inline constexpr std::string_view kDefaultArea = "Global\\qorFileMappingObject";

// WM_COMMAND identifiers the tools' main windows answer for their message window.
inline constexpr uint16_t kCmdPresence = 1025;
inline constexpr uint16_t kCmdFlush = 1026;
inline constexpr uint16_t kCmdLineTotal = 1027;
inline constexpr uint16_t kCmdHistorySize = 1028;
inline constexpr intptr_t kPresenceAnswer = 23130;  // 0x5A5A

// Window message of the signing tool: a log line waits in the intake area; wParam = its size.
inline constexpr uint32_t kMsgLogIntake = 1226;
// The only intake record kind acted on: a text line.
inline constexpr uint16_t kIntakeKindText = 4;

// The message window program, in the tool's install folder.
inline constexpr std::string_view kWindowProgram = "Tracepane";

// "2025/04/10 09:05:03  ": the stamp that starts every record and every window line.
std::string logStamp(const LocalTime& t);
// "2025-04-10.log", "2025-04.log", "2025-04-10-09.log".
std::string dayFileName(const LocalTime& t);
std::string monthFileName(const LocalTime& t);
std::string hourFileName(const LocalTime& t);
// Minguo year and two-digit month: "11404" for April 2025.
std::string monthFolderName(const LocalTime& t);
// Doubled separators collapse to one.
std::string collapseSeparators(std::string path);

// The text line of an intake record (the `size` bytes read from the area), as UTF-8; nothing when
// the record is not a text line (another kind, or too short to carry one).
std::optional<std::string> parseIntakeRecord(std::string_view record);

}  // namespace qor::logchannel
