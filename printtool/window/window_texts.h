#pragma once
// Texts of the main window's tray, menu commands and buttons, shown or logged exactly as written here.
// Captions come from printtool/startup/texts.h.
namespace qor::print::text {

inline constexpr const char* kAskExit = "確定要結束列印程式?";
inline constexpr const char* kSaveFolderDialogOpen = "\"設定文件目錄\" 對話盒目前為開啟狀態，請先關閉該對話盒。";
inline constexpr const char* kSaveFolderTitle = "設定文件目錄";
inline constexpr const char* kAskLeaveWithoutLogin = "墨舟列印工具尚未登入，確定不登入就離開嗎？";
inline constexpr const char* kTipNotLoggedInHead = "%s列印服務未登入(ver:%s)";
inline constexpr const char* kTipNotLoggedInHeadPort = "%s列印服務未登入(ver:%s,port:%d)";

// The tooltip with the accounts' connection states.
inline constexpr const char* kTipStatesHead = "主機:";
inline constexpr const char* kTipStatesAccount = "登入帳號 : %s";
inline constexpr const char* kTipStatesGroupAccount = "\n群組帳號 : %s%s";
inline constexpr const char* kStateConnected = "(已連線)";
inline constexpr const char* kStateFault = "(連線異常)";
inline constexpr const char* kStateNotConnected = "(未連線)";
inline constexpr const char* kTipStates = "%s%s\n工具版本 : %s";
inline constexpr const char* kTipStatesPort = "%s%s\n工具版本 : %s\n服務埠號 : %d";

// Not the system's own texts: this desktop may have no notification area at all.
inline constexpr const char* kNoTray =
    "no notification area on this desktop: the tray icon cannot be shown; start the tool again to bring up its "
    "window";
inline constexpr const char* kLogFolderFailed = "opening the log folder %s failed: %s";
inline constexpr const char* kExitCommand = "exit command";

}  // namespace qor::print::text
