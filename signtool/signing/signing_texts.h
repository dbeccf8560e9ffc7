/*
 * Holds the printf-style format strings and fixed texts of the signing loops: log lines, tray
 * tooltips, message captions, and the XML request bodies and log lines of the WaitSign, Sign,
 * Signed, WF2, PackSign, PackSigned and StopSign exchanges. Each %s or %d slot is filled in the
 * order it appears, so a caller must pass its values in exactly that order and type. Adding,
 * removing or reordering a slot changes every call that formats that text.
 */
#pragma once
// Every text the signing loops log, show or send, exactly as the servers and the operators know them.
namespace qor::sign::signtext {

// --- starting and running the loops
inline constexpr const char* kStartOrgan = "建立機關簽章工作執行";
inline constexpr const char* kAccountNotConnected = "帳號:%s個人簽章工作作未啟用連線";
// Slots: the account, then the thread number; kAccountThread takes the same two values in the same
// order.
inline constexpr const char* kAccountConnected = "帳號:%s建立個人簽章工作啟用連線(CreateThread:%d)";
inline constexpr const char* kAccountThread = "帳號:%s建立個人簽章工作執行序(CreateThread:%d)";
inline constexpr const char* kOrganStarted = "機關簽章啟動";
inline constexpr const char* kOrganIdle = "機關簽章:憑證卡未插上,或未登入";
inline constexpr const char* kOrganStopped = "機關簽章已停止";
inline constexpr const char* kPersonalStarted = "個人簽章啟動";
inline constexpr const char* kPersonalBegin = "開始個人簽章";
inline constexpr const char* kNoCard = "未插憑證卡";
// Both slots are integers: first the thread, then its number.
inline constexpr const char* kThreadNumber = "執行緒:%d,編號:%d";
inline constexpr const char* kNoPapyraPath = "未指定 PAPYRA_PATH 結束程序";
inline constexpr const char* kNoEmpNo = "未指定 EMPNO 結束程序";
inline constexpr const char* kPersonalIdle = "個人簽章:憑證卡未插上,或未登入";
inline constexpr const char* kPersonalStopped = "個人簽章已停止";
// Suffixes written after each account name in personalAccountsText, one account per line, as in
// the header example.
inline constexpr const char* kAccountsConnected = "(已連線)";
inline constexpr const char* kAccountsNotConnected = "(未連線)";

// --- exchanges
inline constexpr const char* kZqLog = "asp:%s\r\nrequest:%s\r\nreturn:%s\r\n";
inline constexpr const char* kExchange = "aspx:%s\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kFileServerRequest =
    "<REQUEST ACTION_TYPE='get_fileserverurl' UID='%s' ssl='%d'></REQUEST>";
inline constexpr const char* kCallWaitSign = "Call WaitSign.aspx";
// The URL slot takes the base address, and the page path is appended directly after it, so the
// base must end with "/": a base ending in z/ logs z/signal/WaitSign.aspx. The Sign, Signed,
// PackSign and PackSigned texts below append their pages the same way.
inline constexpr const char* kWaitSignLog = "aspx:%ssignal/WaitSign.aspx\r\nrequest:%s\r\nreturnVal:%s";
// Both texts take the retry count; kWaitSignRestart only adds a suffix to the same line.
inline constexpr const char* kWaitSignRetry = "call waitsign.aspx fail retry count(%d)";
inline constexpr const char* kWaitSignRestart = "call waitsign.aspx fail retry count(%d) 重啟工具.";
// Ten text slots in order: UID, token, verify code, application version, OS, card number, card
// type, PC name, temp card, temp reason; then the integer ssl flag.
inline constexpr const char* kWaitSignRequest =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' TOKEN_STR='%s' VERIFY_CODE='%s' apVersion='%s' OS='%s' "
    "cardNo='%s' cardType='%s' pcName='%s' temp_card='%s' temp_reason='%s' ssl='%d'/>";
// Seven text slots (UID, SID, token, verify code, LID, temp card, temp reason), then the integer
// ssl flag.
inline constexpr const char* kSignRequest =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' SID='%s' TOKEN_STR='%s' VERIFY_CODE='%s' LID='%s' "
    "temp_card='%s' temp_reason='%s' ssl='%d'/>";
// The three failed-Sign texts differ only in the parenthesised stage: sending, loading the answer,
// or a returnValue that was not true. Each takes the base URL, the request and the answer.
inline constexpr const char* kSignSendFail = "aspx:%sSign.aspx(sendXmlHttp:false)\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kSignLog = "aspx:%sSign.aspx\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kSignLoadFail = "aspx:%sSign.aspx(loadXML:false)\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kSignRefused = "aspx:%sSign.aspx(returnValue:false)\r\nrequest:%s\r\nreturnVal:%s";
// Ten attribute slots, then the signed content inserted as raw XML between the root tags, then the
// Base64 certificate. Unlike the WaitSign and Sign bodies, it carries no ssl attribute.
inline constexpr const char* kSignedRequest =
    "<ROOT SignResult='%s' LID='%s' TOKEN_STR='%s' VERIFY_CODE='%s' UID='%s' GID='%s' SID='%s' SIGN_POINT='%s' "
    "temp_card='%s' temp_reason='%s'>%s<X509Certificate>%s</X509Certificate></ROOT>";
inline constexpr const char* kSignedSendFail = "aspx:%sSigned.aspx(sendXmlHttp:false)\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kSignedLog = "aspx:%sSigned.aspx\r\nrequest:%s\r\nreturnVal:%s";
// This text has two slots only and ends at returnVal: with nothing after it, while kNotifyFail
// takes just the URL.
inline constexpr const char* kNotifyEmpty = "aspx:%s\r\nrequest:%s\r\nreturnVal:";
inline constexpr const char* kNotifyFail = "aspx:%s\r\n no data return.";
inline constexpr const char* kSucess = "Sucess";
inline constexpr const char* kFail = "Fail";
inline constexpr const char* kPersonalNoData = "個人簽章:讀取 XML DATA 失敗";
inline constexpr const char* kPersonalTip = "%s個人簽章服務(%s)";
// The single slot sits right after the failure words and before the comma; kOrganCardFail below is
// built the same way.
inline constexpr const char* kPersonalCardFail = "個人簽章:開啟簽章程序失敗%s,簽章工作將停止";
inline constexpr const char* kPersonalSignFail = "個人簽章:簽章失敗";
inline constexpr const char* kPersonalSignOk = "個人簽章:簽章成功";
// These are three texts for caught failures: the first two take the error message, and the last
// has no slot.
inline constexpr const char* kRuntimeError = "Runtime error: %s";
inline constexpr const char* kErrorOccurred = "Error occurred: %s";
inline constexpr const char* kUnknownFailure = "Unknown failure occurred. Possible memory corruption";

// --- organisation
inline constexpr const char* kWf2Request =
    "<?xml version='1.0' encoding='utf-8'?><REQUEST USER_ID='%s' VERIFY_TYPE='3' login_token_str='%s' "
    "verify_code='%s' cardNo='%s' temp_card='%s' temp_reason='%s' ssl='%d'/>";
inline constexpr const char* kWf2SendFail = "aspx:%s(sendXmlHttp:false)\r\nrequest:%s\r\nreturnVal:%s";
// Like the exchange line, with a fourth slot for the Result text.
inline constexpr const char* kWf2Refused = "aspx:%s\r\nrequest:%s\r\nreturnVal:%s\r\nResult:%s";
inline constexpr const char* kReasonUnknown = "原因不明";
inline constexpr const char* kPackSignSendFail =
    "aspx:%sPackSign.aspx(sendXmlHttp:false)\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kPackSignLog = "aspx:%sPackSign.aspx\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kNoReturnUrl = "無回傳網址:%s";
inline constexpr const char* kOrganSha = "機關簽章:SHA: %d";
inline constexpr const char* kOrganTip = "%s機關簽章服務(%s)";
inline constexpr const char* kOrganCardFail = "機關簽章:開啟簽章程序失敗%s,簽章工作將停止";
// Both end with a line break, so any text written after them begins on its own line.
inline constexpr const char* kOrganSignFail = "機關簽章:失敗\r\n";
inline constexpr const char* kOrganSignOk = "機關簽章:成功\r\n";
inline constexpr const char* kOrganNoData = "機關簽章:讀取 XML DATA 失敗";
// Like kSignedRequest, but with lower-case login_token_str and verify_code and without SignResult
// or LID. It has eight attribute slots, then the raw signed content, then the certificate.
inline constexpr const char* kPackSignedRequest =
    "<ROOT login_token_str='%s' verify_code='%s' UID='%s' GID='%s' SID='%s' SIGN_POINT='%s' temp_card='%s' "
    "temp_reason='%s'>%s<X509Certificate>%s</X509Certificate></ROOT>";
inline constexpr const char* kPackSignedSendFail =
    "aspx:%sPackSigned.aspx(sendXmlHttp:false)\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kPackSignedLog = "aspx:%sPackSigned.aspx\r\nrequest:%s\r\nreturnVal:%s";
inline constexpr const char* kNotifyNone = "notify wf2 none";

// --- StopSign and the diagnostic request
inline constexpr const char* kStopRequest =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' TOKEN_STR='%s' VERIFY_CODE='%s' ssl='%d'/>";
inline constexpr const char* kStopAsp = "asp::%s";
inline constexpr const char* kStopRequestLog = "request::%s";
inline constexpr const char* kStopLoadFail = "Call stopsign.aspx load return xmlstr fail,%s";
inline constexpr const char* kStopFail = "StopSign:fail(%s)";
inline constexpr const char* kStartRelay = "Start wirebox.exe";
inline constexpr const char* kStopSuccess = "StopSign:sucess(%s)";
// An integer count, then one text slot appended after the sentence.
inline constexpr const char* kDocumentsWaiting = "尚有共 %d 件待簽文。%s";
inline constexpr const char* kCaptionExit = "結束提示";
inline constexpr const char* kCaptionCardRemoved = "憑證移除";
inline constexpr const char* kCaptionOther = "提示";
// It has no slots and no attributes, so it carries none of the login values.
inline constexpr const char* kDiagnosticRequest = "<?xml version='1.0' encoding='utf-8'?><REQUEST/>";

}  // namespace qor::sign::signtext
