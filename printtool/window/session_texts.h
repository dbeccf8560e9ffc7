#pragma once
// The main window's texts for power and session events.
#include "ui/session_watch.h"

namespace qor::print::text {

inline constexpr const char* kPowerResume = "電腦休眠喚醒";
inline constexpr const char* kPowerSuspend = "電腦進入休眠模式";
inline constexpr const char* kPowerOther = "電腦電源事件(%d)";

// Session changes by their number (1-9); each takes the local time "%Y-%m-%d %H:%M:%S".
inline constexpr const char* kSessionChanges[] = {
    "控制台登錄 %s",                  // 1 console connect
    "控制台退出 %s",                  // 2 console disconnect
    "遠程連結 %s",                    // 3 remote connect
    "斷開遠程連結 %s",                // 4 remote disconnect
    "用戶登錄 %s",                    // 5 logon
    "用戶登出 %s",                    // 6 logoff
    "用戶螢幕鎖定(WIN + L) %s",       // 7 lock
    "用戶螢幕解鎖(Ctrl+Alt+Del) %s",  // 8 unlock
    "遠程控制 %s",                    // 9 remote control
};

// Logged once at start-up when the system gives no (or only some) of these events.
inline constexpr const char* kSessionEventsMissing = ui::sessiontext::kEventsMissing;
inline constexpr const char* kSessionChangesMissing = ui::sessiontext::kChangesMissing;

}  // namespace qor::print::text
