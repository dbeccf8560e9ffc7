/*
 * Holds the fixed texts as printf-style formats. Each %s or %d is filled by the caller's format
 * call in argument order, so the specifiers must match those calls in number and order.
 */
#pragma once
// Texts of the account registration and the account dialogs, as the tool sends, shows and logs them.
namespace qor::sign::accounttext {
// Requests to the ZQ page.
inline constexpr const char* kOrgRequest = "<REQUEST ACTION_TYPE='get_moj_org'></REQUEST>";
// Account and password go into single-quoted attributes, so callers escape both. The logged copy
// puts kHiddenPassword in the PWD place.
inline constexpr const char* kCheckPwdRequest = "<REQUEST ACTION_TYPE='check_pwd' UID='%s' PWD='%s'></REQUEST>";
inline constexpr const char* kHiddenPassword = "******";
// The third %s is attribute text placed after SN, and the fourth is the element's content; the
// caller builds both.
inline constexpr const char* kRegisterRequest =
    "<?xml version='1.0' encoding='utf-8'?><REQUEST CONFIRM='Y' UID='%s' SN='%s' %s >%s</REQUEST>";
// SN comes first and the group second, sent as UID.
inline constexpr const char* kCertGroupRequest = "<REQUEST SN=\"%s\" UID=\"%s\" ACTION_TYPE=\"set_cert_group\" />";
// The ZQ URL, the request as logged, and the answer, one per line.
inline constexpr const char* kExchangeLog = "aspx:%s\r\nrequest:%s\r\nreturnVal:%s";

// The new-account dialog.
inline constexpr const char* kOrgEntry = "%s(%s)";
inline constexpr const char* kChooseOrg = "必須選擇所屬單位";
inline constexpr const char* kInfoCaption = "信息";
// The first log takes the code; the other two take the resulting account string.
inline constexpr const char* kOrgAdded = "add org code to account string :%s.";
inline constexpr const char* kMojRemoved = "the 'moj' code is remove from the account string:%s.";
inline constexpr const char* kOrgIncluded = "the org code is included in the account string:%s.";

// The ZQ password check.
inline constexpr const char* kCheckCaption = "檢查帳號";
inline constexpr const char* kZqUnreachable = "登入ZQ主機伺服器連線異常。";
// %s is the account being checked.
inline constexpr const char* kNoSuchAccount = "ZQ檢查帳號(帳號 %s 不存在)";
inline constexpr const char* kWrongPassword = "檢查帳號(輸入的密碼錯誤)";
inline constexpr const char* kRefusedNoCode = "登入ZQ主機驗證帳號與密碼，\n請確認輸入的密碼是否正確或帳號已停用。";
// %s is the server's return value.
inline constexpr const char* kRefusedWithCode =
    "登入ZQ主機驗證帳號與密碼，主機回傳錯誤碼 (%s)。\n 請確認輸入的密碼是否正確或帳號已停用。";
inline constexpr const char* kRefusedLog = "檢查 %s 帳號(輸入的密碼錯誤或帳號已停用)";
inline constexpr const char* kCheckFailed = "檢查帳號失敗";
inline constexpr const char* kErrorCaption = "錯誤";

// The registration.
inline constexpr const char* kYubiKeyReader = "Yubico YubiKey";
inline constexpr const char* kYubiKeyType = "Yubico 憑證";
inline constexpr const char* kRegistrationFailed = "註冊失敗(原因不明)";

// The registration prompt.
inline constexpr const char* kNotRegistered = "目前這張憑證卡【%s】尚未在安控(zq)註冊,請先新增這張憑證卡帳號使用者!";
inline constexpr const char* kNotRegisteredCaption = "新增安控(zq)帳號";
inline constexpr const char* kGiveUp = "確定不新增憑證卡使用者帳號\r\n按 [是] 停止登入簽章,否則重新輸入帳號。";
// %s is the card number.
inline constexpr const char* kGiveUpCaption = "憑證卡【%s】";

// The account list and the connection-account dialog.
inline constexpr const char* kToolCaption = "簽章工具";
// %d is the view's maxAccounts.
inline constexpr const char* kHint = "最多勾選在使用的帳號為%d個";
inline constexpr const char* kNoCard = "未插入卡片或讀卡裝置未備妥!";
inline constexpr const char* kConnectChanged = "變更連線帳號需要重啟工具後才能生效";
inline constexpr const char* kAtLeastOne = "最少要有一個帳號";
// %s is the comma-joined list of unchecked accounts.
inline constexpr const char* kAskDelete = "確定要刪除%s帳號嗎?\n(刪除帳號需要重啟工具才能生效)";
inline constexpr const char* kAskRestart = "帳號變更需重新啟動程式才會完成，現在要重啟嗎?";
inline constexpr const char* kRestartCaption = "提醒";
inline constexpr const char* kGroupNotDone = "帳號變更未完成";
inline constexpr const char* kConnectTitle = "指定連線帳號";
inline constexpr const char* kAccountGroup = "帳號列表";
// The count here is written out in the text, so changing kConnectLimit needs this text changed
// too.
inline constexpr const char* kConnectNote = "同時只可選擇 2 個帳號連線";
}  // namespace qor::sign::accounttext
