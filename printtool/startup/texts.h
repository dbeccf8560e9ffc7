/*
 * Keeps the tool's user-facing texts, dialog captions, start-up trace notes and log formats as
 * constexpr C strings, grouped by the stage or window that uses them. The entries with printf
 * specifiers are formats: callers must pass arguments whose types and order match the specifiers
 * exactly, because a mismatch is not caught at compile time. The other entries are used as they
 * stand. One integer sits among them: a window command number that copies of the tool exchange, so
 * both sides must use the same value.
 */
#pragma once
// Every text the print tool shows or logs, in one place. Formats use printf conventions.
namespace qor::print::text {

// Windows and captions.
inline constexpr const char* kToolTitle = "墨舟工具";
inline constexpr const char* kCaptionMessage = "訊息";
inline constexpr const char* kCaptionInfo = "信息";
inline constexpr const char* kCaptionWarning = "警告";
inline constexpr const char* kCaptionError = "錯誤";
inline constexpr const char* kCaptionPrintTool = "列印工具";
inline constexpr const char* kCaptionReminder = "提醒";

// Start-up.
inline constexpr const char* kAskRelogin = "墨舟工具已在執行，是要重新登入新帳號嗎？";
inline constexpr const char* kAlreadyRunning = "墨舟工具已執行或正在開啟";
inline constexpr const char* kConfigUpdateFailed = "參數更新失敗！";
inline constexpr const char* kConfigRemoveFailed = "參數移除失敗！";
inline constexpr const char* kToolUpdateFailed = "工具更新失敗！要繼續執行請按'是'?";
// Takes one int, the number of whole seconds; kSleepUp below takes its argument the same way.
inline constexpr const char* kBootDelay = "boot delay time:%d sec.";
inline constexpr const char* kSleepUp = "sleep up time:%d sec.";
inline constexpr const char* kStopSocketAccept = "stop socket accept.";
// A complete XML request body sent as it stands; it has no specifiers and takes no arguments.
inline constexpr const char* kBridgeExitRequest = "<REQUEST><ITEM method='exit'></REQUEST>";
// The single %d takes the local port, which yields an http URL on localhost whose path is /xml.
inline constexpr const char* kBridgeExitUrl = "http://localhost:%d/xml";

// Start-up trace notes.
inline constexpr const char* kNoteGetPathName = "GetPathName";
inline constexpr const char* kNoteZqPath = "zqPath";
inline constexpr const char* kNoteStart = "Start";
inline constexpr const char* kNoteCoInitialize = "CoInitialize";
inline constexpr const char* kNoteSslOn = "ssl_on";
inline constexpr const char* kNoteSslOff = "ssl_off";
inline constexpr const char* kNoteUpdateBegin = "AUTO_UPDATE_BEGIN";
inline constexpr const char* kNoteUpgradeConfig = "upgrade_config";
inline constexpr const char* kNoteRemoveConfig = "remove_config";
// Trace notes are plain marker strings rather than formats; their spellings are kept as they are,
// so logs can be searched for them.
inline constexpr const char* kNoteFullUpdate = "AUTO_UPGREAD_FLAG_1";
inline constexpr const char* kNoteUpdatePgx32u = "AUTO_UPGREAD_pgx32u";
inline constexpr const char* kNoteUpdateWatchdog = "AUTO_UPGREAD_WatchQorPrint";
inline constexpr const char* kNoteUpdateRelay = "AUTO_UPGREAD_Wirebox";
inline constexpr const char* kNoteUpdateRuntime = "AUTO_UPGREAD_mfc100u";
inline constexpr const char* kNoteUpdateUpdater = "AUTO_UPGREAD_tool";
inline constexpr const char* kNoteNewVersion = "hasNewVersion_QorPrint";
inline constexpr const char* kNoteRun = "Run";

// Main window initialisation and first timers.
inline constexpr const char* kVersionLabel = "版本:%s";
inline constexpr const char* kSearchPrinters = "開始搜尋已連結印表機";
inline constexpr const char* kSearchPrintersDone = "完成搜尋已連結印表機(%s)";
inline constexpr const char* kPrintersFromProfile = "使用組態檔紀錄的印表機";
inline constexpr const char* kPrintersEnumerated = "網路搜尋可用印表機";
inline constexpr const char* kTrayService = "列印服務(ver:%s)";
// Takes a version string and then an int port, in that order; kTrayService above takes the version
// alone.
inline constexpr const char* kTrayServicePort = "列印服務(ver:%s,port:%d)";
inline constexpr const char* kLocalSaveFolder = "本機存檔目錄:%s";
// Takes the SSL test flag as an int.
inline constexpr const char* kSslLog = "ssl:%d";
// Four %s arguments in the order the labels give: enpno, toket, vcode and host.
inline constexpr const char* kRestartRevalidate = "自動重啟重新驗證(enpno:%s,toket:%s,vcode:%s,host:%s)";
inline constexpr const char* kSocketNotReady = "socket not ready restart socket.";
inline constexpr const char* kSocketRestartFail = "socket restart fail.";
inline constexpr const char* kOpenByWatchdog = "open by watchQorprint.exe.";
inline constexpr const char* kOpenBySignTool = "open by qorsigntsr.exe.";

// Settings load.
inline constexpr const char* kGetConfigRequest = "<REQUEST ACTION_TYPE='get_config' ></REQUEST>";
// Three %s values, the page, the request and the returned value, separated by CRLF so that each
// starts on its own line.
inline constexpr const char* kExchangeLog = "aspx:%s\r\nrequest:%s\r\nreturnVal:%s";
// A folder path as %s followed by the scan depth as an int.
inline constexpr const char* kScanFolder = "掃描目錄:%s,掃描深度:%d";
inline constexpr const char* kOn = "開啟";
inline constexpr const char* kOff = "關閉";
inline constexpr const char* kDocumentsSubfolder = "雲箋公文檔";

// Window commands between copies of the tool.
inline constexpr int kCommandSwitchAccount = 1029;

}  // namespace qor::print::text

namespace qor::print::text {
inline constexpr const char* kUserSwitchAccount = "使用者更換帳號";
}  // namespace qor::print::text

namespace qor::print::text {
// Timer 201: the background version check runs now, or waits for the wait cycle to end.
inline constexpr const char* kBackgroundCheckNow = "背景版本檢查作業(尚未登入)";
inline constexpr const char* kBackgroundCheckPending = "背景版本檢查作業(已登入)";
}  // namespace qor::print::text
