/*
 * Format strings and fixed replies of the login hand-over, the token check, the account switch,
 * the restart and stop routines, and the serving tooltip; each placeholder is filled by format()
 * at its call site, in the order written.
 */
#pragma once
// Texts of the login hand-over, the token re-validation and the restart and stopping routines.
namespace qor::print::text {

// Signing tool login request.
inline constexpr const char* kSignToolRequest = "auto login use %s request from qorsigntsr.exe.";
// Each signing-tool line takes the employee number as its only value.
inline constexpr const char* kSignToolLoggedIn = "auto login request from qorsigntsr.exe empno:%s are login.";
inline constexpr const char* kSignToolPasswordFail = "auto login request from qorsigntsr.exe empno:%s read paswd fail.";
inline constexpr const char* kSignToolFirstTime = "auto login request from qorsigntsr.exe empno:%s first time use.";

// Token re-validation.
inline constexpr const char* kCheckTokenRequest =
    "<REQUEST ACTION_TYPE='check_token' UID='%s' TOKEN='%s' VERIFY_CODE='%s'></REQUEST>";
// revalidateToken sets revalidationState to this text first and to the success text only after a
// validated login.
inline constexpr const char* kTokenStateFail = "check empno token fail";
inline constexpr const char* kTokenStateSuccess = "check empno token sucess";
inline constexpr const char* kAccountVerified = "帳號 %s 驗證完成。";
inline constexpr const char* kAccountVerifyFailed = "帳號 %s 驗證失敗。";
inline constexpr const char* kLastLoginRemembered = "紀錄最後登錄完成資訊";
inline constexpr const char* kZqRevalidated = "已重新驗證ZQ帳密";

// Account environment switch.
inline constexpr const char* kSwitchDown = "down";
// switchAccountEnvironment returns this when the print work could not be started.
inline constexpr const char* kSwitchFail = "fail";
inline constexpr const char* kAccountUnchanged = "帳號未更改忽略要求的動作.";
inline constexpr const char* kNotLoggedInRecheck = "目前帳號狀態為未登入重新驗證.";
inline constexpr const char* kHostChanged = "更改了檔案伺服主機 %s -> %s .";
inline constexpr const char* kWaitWorkClose = "等待目前的工作關閉.";
inline constexpr const char* kWorkClosed = "目前的工作已關閉.";
inline constexpr const char* kSwitchEnvironment = "切換帳號環境【主機:%s ; 登入帳號 : %s】";
// Takes employee number, token, verify code, host and document system URL, in that order.
inline constexpr const char* kPendingSwitch = "重複切換帳號環境(empno:%s,token:%s,vcode:%s,host:%s,url:%s)";

// Restart, stop service and shut-down.
inline constexpr const char* kRestart = "程式重啟!";
// Takes one long value.
inline constexpr const char* kRestartParameters = "REBOOT(%ld)";
inline constexpr const char* kRestartStarting = "自動重啟程式(%s %s)";
inline constexpr const char* kRestartFailed = "程式重啟失敗!";
inline constexpr const char* kStopServiceBegin = "開始關閉列印服務(EndWor,m_thRef = %d)";
inline constexpr const char* kStopServiceAccount = "關閉服務(empNo = %s , m_thRef = %d)";
inline constexpr const char* kStopServiceDone = "完成關閉列印服務(m_chgAcct=true;wait m_thRef = %d)";
inline constexpr const char* kWakeRestart = "電腦從休眠重啟";
inline constexpr const char* kClosing = "closing the tool (%s)";

// The serving tooltip of the current login.
inline constexpr const char* kTipServing = "驗證:%s\n公文:%s\n登入帳號 : %s\n工具版本 : %s";
// The same four texts as kTipServing, followed by the client port.
inline constexpr const char* kTipServingPort = "驗證:%s\n公文:%s\n登入帳號 : %s\n工具版本 : %s\n服務埠號 : %d";
// Appended as the last tooltip line, with the seconds as its value.
inline constexpr const char* kTipWaitSeconds = "\n等待 : %d 秒";  // the last line while a wait request runs

}  // namespace qor::print::text
