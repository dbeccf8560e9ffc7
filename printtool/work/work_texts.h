/*
 * Holds the fixed texts of login, print work and supervision: XML request templates, page paths,
 * tooltip and dialog texts, and log lines. Most are printf formats, so each caller must pass
 * arguments in the order and type of the placeholders. Requests are built by filling the templates
 * and posting them to the page paths. Supervision texts are filled by WaitSupervision with thread
 * ids, seconds and limits.
 */
#pragma once
// Texts of the login, the print work and its supervision, shown or logged exactly as written here.
// Formats use printf conventions.
namespace qor::print::text {

// --- login window and checks ---
inline constexpr const char* kGetOrgRequest = "<REQUEST ACTION_TYPE='get_moj_org'></REQUEST>";
// Takes the user id, the password and a third string of extra attributes placed inside the
// element; kCheckPwdTool supplies that third string.
inline constexpr const char* kCheckPwdRequest = "<REQUEST ACTION_TYPE='check_pwd' UID='%s' PWD='%s' %s ></REQUEST>";
// Takes the tool version and the computer name.
inline constexpr const char* kCheckPwdTool = " apName='QorPrint' login='zq' apVersion='%s' pcName='%s' ";
// The PWD attribute is sent empty; only the user id is filled.
inline constexpr const char* kUserGroupRequest = "<REQUEST ACTION_TYPE='get_user_group' UID='%s' PWD=''></REQUEST>";
// Path appended to a server's scheme and host; the user-group page below is used the same way.
inline constexpr const char* kAdLoginPage = "/zqs_login/asp/ad_login_ws.aspx";
inline constexpr const char* kUserGroupPage = "/maintain/asp/check_certification.aspx";
// The loggable form of the AD request: the password element holds the same six asterisks as
// kHiddenPassword, and only the login id is filled.
inline constexpr const char* kAdRequestUnsent =
    "<REQUEST apName='QorPrint' login='ad'><LOGIN_ID>%s</LOGIN_ID><LOGIN_PWD>******</LOGIN_PWD></REQUEST>";
inline constexpr const char* kHiddenPassword = "******";
// Two strings, the second shown in parentheses; kTipEmployee has the same shape.
inline constexpr const char* kOrgEntry = "%s(%s)";
inline constexpr const char* kMustChooseOrg = "必須選擇所屬單位";
inline constexpr const char* kAddOrgCode = "add org code to account string :%s.";
inline constexpr const char* kMojRemoved = "the 'moj' code is remove from the account string:%s.";
inline constexpr const char* kOrgIncluded = "the org code is included in the account string:%s.";
inline constexpr const char* kTipLoggedOutCheck = "登出(%s)";
inline constexpr const char* kTipNotLoggedIn = "尚未登入(%s)";
inline constexpr const char* kTipLogout = "列印服務已登出(ver:%s)";
// Like kTipLogout, with the service port added as an integer after the version.
inline constexpr const char* kTipLogoutPort = "列印服務已登出(ver:%s,port:%d)";
inline constexpr const char* kTipEmployee = "%s(%s)";
inline constexpr const char* kMustEnterAccount = "必需輸入帳號";
inline constexpr const char* kRelogin = "重新登入(%s)";
inline constexpr const char* kZqUnreachable = "登入ZQ主機伺服器連線異常";
inline constexpr const char* kLoginFailed = "登入失敗";
inline constexpr const char* kLoginOk = "登入成功";
inline constexpr const char* kAdNoZqAccount = "AD帳號 %s 未發現有對應的 ZQ 帳號。";
inline constexpr const char* kAdConverted = "轉換AD帳號 %s 為ZQ帳號 %s 。";
// Codes 10 and 20 have their own fixed texts. Any other code goes into kZqCodeOther as a string.
// All three break the line with a carriage return and line feed.
inline constexpr const char* kZqCode10 =
    "登入ZQ主機驗證帳號與密碼，主機回傳錯誤碼 (10)。 \r\n請確認輸入的帳號是否正確。";
inline constexpr const char* kZqCode20 =
    "登入ZQ主機驗證帳號與密碼，主機回傳錯誤碼 (20)。 \r\n請確認輸入的密碼是否正確或帳號已停用。";
inline constexpr const char* kZqCodeOther =
    "登入ZQ主機驗證帳號與密碼，主機回傳錯誤碼 (%s)。 \r\n請確認輸入的密碼是否正確或帳號已停用。";
inline constexpr const char* kCheckAccountFailed = "檢查帳號失敗";
inline constexpr const char* kAdCheckFailed = "AD檢查帳號失敗";
inline constexpr const char* kAdLoginZqFailed = "AD登入ZQ失敗";
inline constexpr const char* kTryAd = "try to login ad acct:%s.";
inline constexpr const char* kAdMakeRequestFail = "ad login -> make request fail.";
inline constexpr const char* kLoginZqFailed = "登入ZQ失敗";
inline constexpr const char* kLoggedInStarting = "已登入開始建立列印行程";
inline constexpr const char* kAskOtherAccount = "確定要重新登入其他帳號?";
inline constexpr const char* kCaptionConnect = "連線設定";
inline constexpr const char* kOnlyTwoAccounts = "同時只可選擇 2 個帳號連線";
inline constexpr const char* kAskRestartForAccounts = "變更連線帳號需要重啟工具才能生效，現在確定要重新啟動嗎?";

// --- print work ---
inline constexpr const char* kFileServerRequest = "<REQUEST ACTION_TYPE='get_fileserverurl' UID='%s'></REQUEST>";
inline constexpr const char* kAccountNotEnabled = "帳號:%s列印工作未啟用連線";
inline constexpr const char* kAccountEnabled = "帳號:%s列印工作啟用連線(CreateThread)";
inline constexpr const char* kWorkerCreated = "列印程序建立(%d)";
inline constexpr const char* kNoPapyraPath = "papyra_paths 未指定";
inline constexpr const char* kNoEmpNo = "empno 未指定";
inline constexpr const char* kEntryWaitPrint = "Entry WaitPrint";
// The four %s take the flags in the order named; kStopLoopFlags and kLeaveStopLoop expect the same
// order.
inline constexpr const char* kEnterStopLoop =
    "Entey Stop Wait Loop flag=m_exit:%s,m_stopWait:%s,m_chgAcct:%s,m_stopWaitFromSocket:%s";
inline constexpr const char* kStopLoopFlags = "flag=m_exit:%s,m_stopWait:%s,m_chgAcct:%s,m_stopWaitFromSocket:%s";
inline constexpr const char* kLeaveStopLoop =
    "Leave Stop Wait Loop: flag=m_exit:%s,m_stopWait:%s,m_chgAcct:%s,m_stopWaitFromSocket:%s";
inline constexpr const char* kWaitPrintBack = "WaitPrint Back";
inline constexpr const char* kReloginFailed = "重新驗證ZQ帳密失敗";
inline constexpr const char* kReflowSession = "ReflowSession and close thread.";
inline constexpr const char* kReloginDone = "已重新驗證ZQ帳密";
// Takes the worker number, the same four flags as strings, then two integers.
inline constexpr const char* kWorkerEnded =
    "列印程序結束(%d),flag=m_exit:%s,m_stopWait:%s,m_chgAcct:%s,m_stopWaitFromSocket:%s,m_flagWait:%d,reLogin:%d";
inline constexpr const char* kWorkerCreateFailed = "列印程序建立失敗,程序結束(%d)";
inline constexpr const char* kOneOffEnded = "列印程序結束(%d)";
inline constexpr const char* kWaitLock = "EnterCriticalSection WaitPrint:Lock";
inline constexpr const char* kWaitUnlock = "LeaveCriticalSection WaitPrint:unLock";
// Inserted into the wait request body; the leading and trailing spaces keep it apart from
// neighbouring attributes.
inline constexpr const char* kWaitTimeAttr = " WAIT_TIME='%d' ";
// Relative page paths ending in "rand=", so a value is appended after them.
inline constexpr const char* kWaitPrintPage = "signal/WaitPrint.aspx?rand=";
inline constexpr const char* kStopPrintPage = "signal/StopPrint.aspx?rand=";
// Takes eight strings. The first goes before UID, for extra attributes such as kWaitTimeAttr. The
// last follows pcName with no space, for an optional attribute such as kShowDlgHide, which brings
// its own leading space. The ROOT element stays open.
inline constexpr const char* kWaitBodyHead =
    "<?xml version='1.0' encoding='utf-8'?><ROOT %s UID='%s' TOKEN_STR='%s' "
    "VERIFY_CODE='%s' apVersion='%s' OS='%s' pcName='%s'%s>";
inline constexpr const char* kShowDlgHide = " SHOWDLG='HIDE'";
// Closes the element opened by kWaitBodyHead: two strings, the second after a line break and a
// tab.
inline constexpr const char* kWaitBodyTail = "%s\r\n\t%s</ROOT>";
// Two integers, the operating system's major and minor version.
inline constexpr const char* kOsText = "Major:%d,Minor:%d";
inline constexpr const char* kAsp = "asp:%s";
inline constexpr const char* kRequest = "request:";
inline constexpr const char* kCallWaitPrint = "Call WaitPrint.aspx";
inline constexpr const char* kWaitResponse = "WaitPrint Response(%s):%s";
inline constexpr const char* kTrimmed = "response(%s) ifind %d :%s";
inline constexpr const char* kWaitPrintName = "WaitPrint.aspx";
inline constexpr const char* kStopPrintName = "StopPrint.aspx";
inline constexpr const char* kWaitTook = "等待耗時:%d";
inline constexpr const char* kHostSwitching = "工作主機切換中";
inline constexpr const char* kHostSwitched = "工作主機切換完成";
inline constexpr const char* kReconnected = "已恢復連線(%s)";
inline constexpr const char* kFastAnswer = "WaitPrint 回應時間異常.";
inline constexpr const char* kStopRebootCountdown = "stop reboot countdown.";
inline constexpr const char* kNotLoginRetried = "response not login and has retry more once and allways fail.";
inline constexpr const char* kNotLoginRetry = "response not login well retry once.";
inline constexpr const char* kLoggedInElsewhere = "重複登入系統";
inline constexpr const char* kAuthFailed = "認證失敗";
inline constexpr const char* kTipAuthFailed = "%s 認證失敗\n工具版本 : %s\n服務埠號 : %d";
inline constexpr const char* kConnectFailed = "update %s connect state to fail.";
// Takes the failing return code as an integer.
inline constexpr const char* kTransportFailed =
    "call WaitPrint.aspx fail return code is %d and system will hold 5 minutes late and keep try it and forever";
inline constexpr const char* kReadFolderList = "讀取目錄列表";
inline constexpr const char* kScanLock = "EnterCriticalSection ScanFolder:Lock";
inline constexpr const char* kScanUnlock = "LeaveCriticalSection ScanFolder:unLock";
inline constexpr const char* kLoadFolderList = "載入目錄列表";
inline constexpr const char* kStopFiles = "CPrintEng::stopFiles";
// A self-closing element with the user id, the LID and the verify code.
inline constexpr const char* kStopBody =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' LID='%s' VERIFY_CODE='%s' />";
inline constexpr const char* kStopAspx = "aspx::%s";
inline constexpr const char* kStopRequest = "request::%s";
inline constexpr const char* kStopSuccess = "StopPrint:sucess(%s)";
inline constexpr const char* kStopLoadFail = "Call stopprint.aspx load return xmlstr fail,%s";
inline constexpr const char* kStopFail = "Stopprint:fail(%s)";
inline constexpr const char* kStopTransportFail = "Call stopprint.aspx fail,%s";
inline constexpr const char* kStartRelay = "Start wirebox.exe";
inline constexpr const char* kRelayStopSuccess = "Stopprint:sucess(%s)";
inline constexpr const char* kStopThread = "StopThread";
// Takes the request's name, the wait in milliseconds, and one of the three reason texts that
// follow.
inline constexpr const char* kStopAbandoned = "StopPrint(%s) not answered within %d ms, abandoned: %s";
inline constexpr const char* kStopReasonEnding = "the tool is ending";
inline constexpr const char* kStopReasonServiceStops = "the service stops";
inline constexpr const char* kStopReasonHostMoves = "the document system moves";
// A single self-closing element carrying the same identity attributes as the wait body head,
// without the extra attribute slots.
inline constexpr const char* kDirectBody =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' TOKEN_STR='%s' VERIFY_CODE='%s' apVersion='%s' OS='%s' "
    "pcName='%s'/>";

// --- supervision ---
inline constexpr const char* kSetWaitStart = "Thread id %d Set WaitStart Time :%d";
// Thread id and elapsed seconds, logged by learnWait when a wait ends.
inline constexpr const char* kWaitTimeout = "Thread id %d Wait Timeout :%d";
inline constexpr const char* kResetWaitTimeout = "Reset Wait Timeout thread num :%d";
// Thread id, elapsed seconds and the limit that was passed, logged just before the restart.
inline constexpr const char* kWaitTimeoutReboot = "Thread id %d Wait Timeout Reboot :%d(%d)";
// Takes the seconds by which the current engine's wait passed its limit.
inline constexpr const char* kWaitOverDefault = "監看等待時間已超過系統預設:%d";
inline constexpr const char* kWaitRebootOff = "WaitPrint.aspx 逾時自動重啟已關閉";
inline constexpr const char* kWatchOn = "監看等待時間:開啟";
inline constexpr const char* kLostWorkState = "失去工作狀態，重啟程式。";
inline constexpr const char* kWaitPrintTimeout = "Call WaitPrint.aspx 逾時 (%d)";
// Takes the window title from the settings.
inline constexpr const char* kAutoRestart = "自動重啟:%s服務。";
// Takes the lowercased address that lacked a scheme; the network timer keeps re-arming after it.
inline constexpr const char* kWatchAddressBad = "網路監看已終止,錯誤的監看位置格式(%s)";
inline constexpr const char* kWatchRestarted = "網路監看已重新啟動";
inline constexpr const char* kNetworkDown = "網路斷線";

}  // namespace qor::print::text
