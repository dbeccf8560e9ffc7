/*
 * Holds the texts of task processing and the print status dialog as printf-style strings: each %s
 * takes a C string and each %d an int, in the order they appear, so a caller's arguments must
 * match that order and count. The requests and reports are whole XML documents made by filling
 * these strings. The log lines, report messages and user questions are filled the same way.
 */
#pragma once
// Texts of task processing and the print status dialog: log lines, requests, reports and the
// questions put to the user. They are the tool's own texts and must stay exactly as they are.
namespace qor::print::task_text {

// Log lines.
inline constexpr const char* kApHost = "ap host::%s";
inline constexpr const char* kWorkPort = "work port::%d";
inline constexpr const char* kSsl = "ssl::%d";
inline constexpr const char* kStopCountdown = "stop reboot countdown.";
inline constexpr const char* kContinueCountdown = "continue reboot countdown.";
// Takes the SID of the job found in LAST_SID.
inline constexpr const char* kRecoveryFailed = "發現列印失敗紀錄 SID:%s，上傳錯誤資訊失敗。";
inline constexpr const char* kPrintAspx = "aspx::%sPrint.aspx";
inline constexpr const char* kRequestColons = "request::%s";
inline constexpr const char* kResponse = "response:%s";
inline constexpr const char* kInvalidResponse = "send a request but response are invalid.";
// Has one colon after "aspx", where kFinalAspx has two.
inline constexpr const char* kReportAspx = "aspx:%sPrinted.aspx";
inline constexpr const char* kRequest = "request:%s";
inline constexpr const char* kFinalAspx = "aspx::%sPrinted.aspx";
inline constexpr const char* kException = "程式發生意外:%s";
inline constexpr const char* kMerge = "merge:%d";
inline constexpr const char* kPrintSettings = "print:%s,fr=%d,to:%d,dup:%d,paper:%d,color:%d";
inline constexpr const char* kDownload = "aspx::%s to %s.";
inline constexpr const char* kFileState = "filename:%s,canPrint=%d";
inline constexpr const char* kDocumentCount = "ddd file count=%d";
inline constexpr const char* kConfirmCancelled =
    "confirm has not printed the files how to process, user select cancel it.";
inline constexpr const char* kDialogCancelled = "user select cancel print files on printer dialog.";
// Takes a string, an int, then a string.
inline constexpr const char* kTrimmed = "response(%s) ifind %d :%s";
inline constexpr const char* kPrintName = "Print.aspx";
inline constexpr const char* kPrintedName = "Printed.aspx";

// Requests and reports.
inline constexpr const char* kJobRequest =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' LID='%s' TOKEN_STR='%s' VERIFY_CODE='%s'></ROOT>";
// Same as kJobRequest with SHOWDLG='HIDE' added; its four %s still fill UID, LID, TOKEN_STR and
// VERIFY_CODE in that order.
inline constexpr const char* kJobRequestHidden =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' LID='%s' SHOWDLG='HIDE' TOKEN_STR='%s' "
    "VERIFY_CODE='%s'></ROOT>";
// Six %s: UID, SID, LID, MSG, TOKEN_STR, VERIFY_CODE. RESULT is fixed to FALSE.
inline constexpr const char* kRecoveryReport =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" RESULT=\"FALSE\" MSG=\"%s\" "
    "TOKEN_STR='%s' VERIFY_CODE='%s'></ROOT>";
// The MSG sent for a job whose SID was still in LAST_SID, meaning it was cut short.
inline constexpr const char* kDamaged = "檔案損壞";
// Nine %s: UID, SID, LID, MSG, SN, IDX, TOKEN_STR and VERIFY_CODE, and a last one that goes
// between the tags unescaped, for the XML of FileJobOutcome::content.
inline constexpr const char* kFileJobReport =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" RESULT=\"OK\" MSG=\"%s\" "
    "SN=\"%s\" IDX=\"%s\" TOKEN_STR='%s' VERIFY_CODE='%s'>%s</ROOT>";
// Same as kFileJobReport without SN, IDX and content. Attributes mix double and single quotes, so
// a value holding its own attribute's quote would end that attribute early; xmlAttributeText
// writes text that avoids this.
inline constexpr const char* kFinalReport =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" RESULT=\"OK\" MSG=\"%s\" "
    "TOKEN_STR='%s' VERIFY_CODE='%s'></ROOT>";
// After an earlier cancel the report carries a blank before the end of its start tag.
inline constexpr const char* kFinalReportAfterCancel =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" RESULT=\"OK\" MSG=\"%s\" "
    "TOKEN_STR='%s' VERIFY_CODE='%s' ></ROOT>";

// Messages collected for the report.
inline constexpr const char* kDownloadFailed = "列印%s檔案下載失敗(RESULT::%d)!;";
// Each message ends in ";", so several collected messages laid end to end still stay apart in one
// MSG.
inline constexpr const char* kDocumentFailed = "列印DDD檔案失敗(RESULT::%d)!;";
inline constexpr const char* kFileFailed = "列印檔案 %s (RESULT::%d)!;";

// The user's questions.
inline constexpr const char* kJobUnreadable = "截取列印資訊發生錯誤";
inline constexpr const char* kPrintCaption = "列印";
inline constexpr const char* kReminderCaption = "提醒";
inline constexpr const char* kReminder =
    "尚有公文未列印按 \"是\" 將繼續列印，\r\n在印表機選項中請選擇印表機並按 \"列印\"。如按 \"否\" "
    "則尚未列印的公文列印工作將被清除。";
// Ends in a line break, so whatever is appended after it starts on a new line. kUnprintableCount
// takes the number of files.
inline constexpr const char* kUnprintableHead = "下列這些檔案找不到可列印的應用程式如要另存請按 \"是\" \n";
inline constexpr const char* kUnprintableCount = "共%d個檔案";

// The remembered printer.
inline constexpr const char* kMenuSelect = "device:%s,driver:%s,port:%s";

// The print status dialog.
inline constexpr int kWorkStatDialogId = 147;
inline constexpr int kWorkStatListId = 1021;
inline constexpr int kWorkStatCancelMessage = 1125;
inline constexpr const char* kWorkStatTitle = "列印狀態";
// Seven headings: one for each of the six WorkStatRow fields and a last one over the per-row
// cancel button.
inline constexpr const char* kColumns[] = {"序號", "File ID", "文號", "印表機", "列印人員", "列印時間", "執行"};
inline constexpr const char* kCancelButton = "取消";
inline constexpr const char* kPrintListPage = "papyra/batch/printlist.aspx";
inline constexpr const char* kPrintList = "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' LID=''></ROOT>";
inline constexpr const char* kPrintListAspx = "aspx::%s/Print.aspx";
// Relative path with no leading slash, joined straight onto the file system URL, which ends in
// '/'.
inline constexpr const char* kCancelPage = "papyra/batch/Printed.aspx";
// Five %s: UID, SID, LID, TOKEN_STR, VERIFY_CODE. There is no MSG, and RESULT carries a fixed text
// in place of OK or FALSE.
inline constexpr const char* kCancelReport =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" TOKEN_STR='%s' VERIFY_CODE='%s' "
    "RESULT=\"取消列印\"></ROOT>";
inline constexpr const char* kCancelAspx = "aspx:%spapyra/batch/Printed.aspx";
// Same as kRecoveryFailed with the name of the cancel routine appended.
inline constexpr const char* kCancelFailed = "發現列印失敗紀錄 SID:%s，上傳錯誤資訊失敗。(OnPrintCancel)";

}  // namespace qor::print::task_text
