/*
 * Holds the fixed texts that document printing, merge and list printing, downloads, reports and
 * the file type dialog write to the log or show. The entries with placeholders are printf-style
 * format strings, and every caller must pass arguments matching them in number and type.
 */
#pragma once
// The texts of document printing, the file type dialog and the small dialogs, as the tool logs and
// shows them.
namespace qor::print::ptext {

// Printability and printing a file on a device.
inline constexpr const char* kNoAssignInCheck = "no assignProcess in checkPrintfunction.";
inline constexpr const char* kNoAssign = "no assignProcess.";
inline constexpr const char* kFindAssign = "find assignProcess %s.";
inline constexpr const char* kWrongAssign = "wrong assignProcess (%s).";
inline constexpr const char* kPrintCommand = "print command %s %s.";
// Two strings each, for the open and printto methods.
inline constexpr const char* kMethodOpen = "method 'open' %s %s";
inline constexpr const char* kMethodPrintto = "method 'printto' %s %s";
inline constexpr const char* kPrintFail = "print fail";
// Two strings joined with nothing between them.
inline constexpr const char* kTypeCommand = "%s%s";

// Printing a document.
inline constexpr const char* kDddApParameters = "/qorprint /f%s /p%s";
// Two strings: the document and the printer option text.
inline constexpr const char* kPrintStart = "開始列印 DDD : %s ;印表機選項 : %s";
inline constexpr const char* kOpenFailed = "開啟 DDD 失敗!";
// Takes one int, the page count after which pages are hidden.
inline constexpr const char* kHidePages = "隱藏%d頁之後頁面";
inline constexpr const char* kPrintDone = "列印完成";
inline constexpr const char* kOpenException = "開啟 DDD 程式發生錯誤!";
inline constexpr const char* kPrintException = "列印 DDD 程式發生錯誤!";

// Settings texts: with colour (documents of a print job) and without (the merge printings).
inline constexpr const char* kSettingsText =
    "DRV:%s,DEV:%s,OUT:%s,CPY:%d,FRM:%d,TO:%d,DUP:%d,CPM:%d,CPY:%d,PAPER:%d,COLOR:%d";
// Same fields as kSettingsText minus the trailing COLOR, so three strings then seven ints instead
// of eight.
inline constexpr const char* kSettingsTextNoColor =
    "DRV:%s,DEV:%s,OUT:%s,CPY:%d,FRM:%d,TO:%d,DUP:%d,CPM:%d,CPY:%d,PAPER:%d";

// Downloads and reports.
inline constexpr const char* kGetFile = "%sGetFile.aspx?UID=%s&SID=%s&IDX=%s&LID=%s";
// Two strings.
inline constexpr const char* kDownloadLog = "aspx::%s to %s.";
inline constexpr const char* kPrintedPage = "Printed.aspx";
// Two strings joined with nothing between them.
inline constexpr const char* kReportLog = "aspx::%s%s";
// Six strings in the order UID, SID, LID, message, token, verify code; the first four sit inside
// double quotes, the last two inside single quotes, inserted as given.
inline constexpr const char* kFinalReport =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"%s\" SID=\"%s\" LID=\"%s\" RESULT=\"OK\" MSG=\"%s\" "
    "TOKEN_STR='%s' VERIFY_CODE='%s'></ROOT>";

// Merge printing.
inline constexpr const char* kNoPrinterNamed = "未指定印表機";
inline constexpr const char* kPrinterMissing = "指定的印表機不存在";
// Two strings: the printer name and a value shown in brackets.
inline constexpr const char* kPrintName = "printName=%s[%s]";
inline constexpr const char* kMergeBeginFailed = "列印初始失敗;";
inline constexpr const char* kMergePrintFailed = "列印失敗;";
// One string, placed inside the message.
inline constexpr const char* kMergeDownloadFailed = "列印%s檔案下載失敗!;";

// Document list printing.
inline constexpr const char* kListStart = "開始套印列印";
inline constexpr const char* kListDataDownloadFailed = "執行套印程序下載資料 xml 失敗 ";
inline constexpr const char* kListDataNotLoadable = "執行套印程序仔入資料 xml 發生錯誤 ";
inline constexpr const char* kListDataNotReadable = "執行套印程序讀取資料 xml 發生錯誤 ";
inline constexpr const char* kListDataException = "執行套印程序程式下載 xml 發生錯誤 ";
// States the same minimum as kMergeMinimumVersion, written with commas.
inline constexpr const char* kListVersion = "套印 pgx32u 版本需大於等於 1,0,3,189 ";
// These three each take the entry's number as one int.
inline constexpr const char* kListCopyFailed = "套印第 %d 件複製工作暫存檔失敗";
inline constexpr const char* kListOpenFailed = "套印第 %d 件開檔失敗";
inline constexpr const char* kListEntryDone = "套印第 %d 件完成";
inline constexpr const char* kListException = "執行套印程序程式發生錯誤 ";
inline constexpr const char* kListDone = "套印列印完成";

// The file type dialog.
inline constexpr const char* kFileAppTitle = "檔案格式支援檢測";
inline constexpr const char* kColNumber = "序號";
inline constexpr const char* kColFormat = "檔案格式";
inline constexpr const char* kColAssociation = "應用關聯";
inline constexpr const char* kColCommand = "命令";
inline constexpr const char* kColCheck = "檢測";
inline constexpr const char* kDescription = "說明";
// Shown in the association column for a type with a profile assignment.
inline constexpr const char* kCustom = "自訂";
inline constexpr const char* kTestPage = "列印測試頁";
inline constexpr const char* kNoTestFile = "測試檔不存在";
inline constexpr const char* kTestPrintFailed = "列印測試業失敗!";
inline constexpr const char* kMessageCaption = "訊息";

}  // namespace qor::print::ptext
