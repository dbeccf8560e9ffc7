/*
 * Collects the fixed texts of the signing tool's start-up and supervision: captions, window
 * titles, questions, log lines and printf formats. Start-up, the update step and the settings load
 * use them. The titles double as the search key for a running copy's window. Each format must get
 * arguments of the type its placeholders name.
 */
#pragma once
// Every text the signing tool shows or logs at start-up and in its supervision, in one place. Formats
// use printf conventions.
namespace qor::sign::text {

// Captions.
inline constexpr const char* kCaptionMessage = "訊息";
// Caption of the information boxes the update step shows on failures.
inline constexpr const char* kCaptionInfo = "信息";
inline constexpr const char* kCaptionNotice = "通知";

// Window titles by service kind (TOOL_FOR 0, 1, 3) and the tray tooltips built on them.
inline constexpr const char* kTitlePersonal = "雲箋公文個人簽章服務";
// Must equal the running window's title, because answerSecondStart looks up an earlier copy by
// these titles.
inline constexpr const char* kTitleOrgan = "雲箋公文機關簽章服務";
inline constexpr const char* kTitleBoth = "雲箋公文簽章服務";
// Takes two strings, a prefix and a bracketed value.
inline constexpr const char* kTrayPersonal = "%s雲箋公文個人簽章服務(%s)";
inline constexpr const char* kTrayOrgan = "%s雲箋公文機關簽章服務(%s)";
inline constexpr const char* kTrayBoth = "%s雲箋公文簽章服務(%s)";

// Start-up.
inline constexpr const char* kWrongToolFor = "組態檔:錯誤的工作類別設定( TOOL_FOR=%d ,只能是:0,1,3)";
// Yes/no questions, paired in order with the three titles in answerSecondStart.
inline constexpr const char* kAskPersonal = "雲箋公文簽章工具已在執行個人簽章，是要更換卡憑證嗎？";
inline constexpr const char* kAskOrgan = "雲箋公文簽章工具已在執行機關簽章，是要更換卡憑證嗎？";
inline constexpr const char* kAskBoth = "雲箋公文簽章工具已在執行，是要更換卡憑證嗎？";
// Takes the executable's base name.
inline constexpr const char* kAlreadyRunning = "雲箋公文簽章工具程式 (%s)， 已開啟或正在開啟中。";
inline constexpr const char* kConfigUpdateFailed = "參數更新失敗！";
inline constexpr const char* kConfigRemoveFailed = "參數移除失敗！";
// Takes the seconds waited. startupWait writes this one when the wait counted from boot, and the
// next one otherwise.
inline constexpr const char* kBootDelay = "boot delay time:%d sec.";
inline constexpr const char* kSleepUp = "sleep up time:%d sec.";
inline constexpr const char* kNotInstalled = "程式未正確安裝,請重新安裝!";

// The update step.
inline constexpr const char* kNewVersionNotice = "雲箋簽章工具已有新的版本，請點選 [確定] 按鈕開始更新。";
// Label of the progress dialog around every download in the update step.
inline constexpr const char* kDownloading = "更新檔下載中請稍候 . . .";
inline constexpr const char* kUpdateFailedReinstall = "更新失敗，請重新安裝雲箋簽章工具！";
inline constexpr const char* kCompulsoryUpdate = "此次更新為重要更新,請更新後再執行！";
// Written as the ATTR title into the attribute file handed to the updater.
inline constexpr const char* kUpdaterTitle = "雲箋簽章工具";

// Window initialisation.
inline constexpr const char* kVersionLabel = "版本:%s";
inline constexpr const char* kLogVersion = "程式版本 : %s";
inline constexpr const char* kLogSystem = "作業系統 : %s";
inline constexpr const char* kLogProfile = "參數檔 : %s";
inline constexpr const char* kLogSsl = "忽略自建憑證警告 : %s";
inline constexpr const char* kYes = "是";
inline constexpr const char* kNo = "否";
// Takes the count limit as an int.
inline constexpr const char* kLogCountLimitOn = "簽章件數限制 : 啟動 (上限 %d 件)";
inline constexpr const char* kLogCountLimitOff = "簽章件數限制 : 關閉";

// Settings load.
inline constexpr const char* kGetConfigRequest = "<REQUEST ACTION_TYPE='get_config' ></REQUEST>";
inline constexpr const char* kRemoteControl = "REMOTE_CTRL_ENABLE:%s";

// Initial card detection (timer 104).
inline constexpr const char* kCardFoundAt = "初始偵測卡片時間:%d";
inline constexpr const char* kProfileDevice = "設定檔紀錄的裝置名稱:%s";
inline constexpr const char* kProfileCard = "設定檔紀錄的卡片名稱:%s";
inline constexpr const char* kCardWaitOver = "初始偵測卡片愈時:%d";

// Restart supervision.
inline constexpr const char* kRestartInMinutes = "工具將於 %d 分鐘後自動重啟。";
inline constexpr const char* kRestartInSeconds = "工具將於 %d 秒鐘後自動重啟。";
inline constexpr const char* kAutoRestart = "自動重啟:%s服務。";
inline constexpr const char* kCountLimitReached = "簽章筆數超出上限 %d 工具重啟";
inline constexpr const char* kWaitSignTimeout = "Call WaitSign.aspx 逾時(%d)";
inline constexpr const char* kRestarted = "自動重啟程式";
inline constexpr const char* kRestartFailed = "程式重啟失敗!";
// Takes a long process id and forms the REBOOT(pid) argument that restartWait looks for.
inline constexpr const char* kRestartParameters = "REBOOT(%ld)";

// Power and session events.
inline constexpr const char* kWakeRestart = "電腦從休眠重啟.";
inline constexpr const char* kResumed = "電腦休眠喚醒,準備重啟程式.";
inline constexpr const char* kSuspended = "電腦進入休眠模式";
inline constexpr const char* kConsoleConnect = "控制台登錄 %s";
inline constexpr const char* kConsoleDisconnect = "控制台退出 %s";
inline constexpr const char* kRemoteConnect = "遠程連結 %s";
inline constexpr const char* kRemoteDisconnect = "斷開遠程連結 %s";
inline constexpr const char* kLogon = "用戶登錄 %s";
inline constexpr const char* kLogoff = "用戶登出 %s";
inline constexpr const char* kLock = "用戶螢幕鎖定(WIN + L) %s";
inline constexpr const char* kUnlock = "用戶螢幕解鎖(Ctrl+Alt+Del) %s";
inline constexpr const char* kRemoteControlSession = "遠程控制 %s";

// Background version check (timer 201).
inline constexpr const char* kBackgroundCheckNow = "背景版本檢查作業(尚未登入)";
inline constexpr const char* kBackgroundCheckPending = "背景版本檢查作業(已登入)";

// Profile guard: the server keys restored or missing.
inline constexpr const char* kKeyRestored = "環境參數 %s 遺失重新還原!";
inline constexpr const char* kKeyMissing = "環境參數 %s 遺失!";

}  // namespace qor::sign::text
