/*
 * Holds the fixed texts that the file jobs, uploads, opened-attachment list, attachment watch and
 * document folder mirror log, show or send. Each text is an inline constexpr, so every file that
 * includes this header shares one definition. The formats are printf-style and go through format()
 * at the call site, so the number, order and type of each conversion must match the arguments
 * passed there. For example, the upload record takes the file name, domain, target, hash, an int
 * port and the serial, in that order, and upload.cpp passes the local path, URL host, file name,
 * hash, port and serial.
 */
#pragma once
// Texts of the file jobs, the uploads, the attachment watch and the document folder mirror, shown,
// logged and reported exactly as written here. Formats use printf conventions.
namespace qor::print::filetext {

// --- one row per file job: start, FILE missing, success log, failure log, exception prefix ---
struct HandlerTexts {
  // Logged when a job begins. The other four fields cover the job's outcomes, and each is used as
  // written.
  const char* start;
  // Reported when the job's XML has no FILE element.
  const char* noFile;
  const char* success;     // with the path
  const char* failureLog;  // with the message
  // Used as a prefix: the exception's description is appended directly, so any separator comes
  // from the end of this text.
  const char* failure;     // an exception's description follows it
};
inline constexpr HandlerTexts kNewDir{"開始建立目錄", "建立目錄未發現 FILE 節點", "建立目錄:%s", "建立目錄失敗:%s",
                                      "建立目錄失敗"};
inline constexpr HandlerTexts kDelFile{"開始刪除", "刪除檔案未發現 FILE 節點", "刪除檔案:%s", "檔案刪除失敗:%s",
                                       "檔案刪除失敗:"};
inline constexpr HandlerTexts kEdit{"開始編輯檔案", "未發現 FILE 節點", "編輯檔案:%s", "編輯檔案失敗:%s",
                                    "編輯檔案失敗"};
inline constexpr HandlerTexts kList{"開始表列目錄", "表列目錄未發現 FILE 節點", "表列目錄:%s", "表列目錄失敗:%s",
                                    "表列目錄失敗"};
// Differs from kList only in its start text; the missing-node, success and failure texts are the
// same.
inline constexpr HandlerTexts kListLog{"開始表列紀錄檔", "表列目錄未發現 FILE 節點", "表列目錄:%s", "表列目錄失敗:%s",
                                       "表列目錄失敗"};
// Its success format takes two strings, as does each rename row's.
inline constexpr HandlerTexts kMoveFile{"開始搬移檔案", "指定重新命名未發現 FILE 節點", "搬移檔案:%s,%s",
                                        "搬移檔案失敗:%s", "搬移檔案失敗:"};
inline constexpr HandlerTexts kOpen{"開始開啟檔案", "未發現 FILE 節點", "開啟檔案:%s", "檔案開啟失敗:%s",
                                    "檔案開啟失敗:"};
inline constexpr HandlerTexts kRenameFile{"開始檔案重新命名", "指定重新命名未發現 FILE 節點", "檔案重新命名:%s,%s",
                                          "檔案重新命名失敗:%s", "檔案重新命名失敗:"};
inline constexpr HandlerTexts kRenameDir{"開始目錄重新命名", "指定重新命名未發現 FILE 節點", "目錄重新命名:%s,%s",
                                         "目錄重新名失敗:%s", "目錄重新名失敗"};
inline constexpr HandlerTexts kSave{"開始另存", "未發現 FILE 節點", "另存:%s", "另存失敗:%s", "另存失敗:"};
// Its start text is the same as kOpen's.
inline constexpr HandlerTexts kSendMail{"開始開啟檔案", "未發現 FILE 節點", "開啟郵件信箱夾帶檔案:%s",
                                        "開啟郵件信箱夾帶檔案失敗:%s", "開啟郵件信箱夾帶檔案失敗"};

// --- missing attributes ---
inline constexpr const char* kNoDirName = "未指定目錄名稱";
inline constexpr const char* kNoDeleteName = "未指定刪除檔案名稱";
inline constexpr const char* kNoPath = "未指定路徑名稱";
inline constexpr const char* kNoFileName = "未指定檔案名稱";
inline constexpr const char* kNoIdxSerial = "未指定IDX序號";
inline constexpr const char* kNoEditSn = "未指定上傳更新SN參數";
inline constexpr const char* kNoListDir = "未指定表列目錄名稱";
inline constexpr const char* kNoMoveName = "未指定搬移檔案名稱";
inline constexpr const char* kNoMoveTarget = "未指定搬移檔案目的";
inline constexpr const char* kNoIdx = "未指定檔案序號";
inline constexpr const char* kNoRenameName = "未指定重新命名檔案名稱";
inline constexpr const char* kNoNewFileName = "未指定新檔案名稱";
inline constexpr const char* kNoNewDirName = "未指定新目錄名稱";
inline constexpr const char* kNoSaveDir = "未指定存放目錄";

// --- operation failures ---
inline constexpr const char* kDirCreateFailed = "目錄 %s 建立失敗";
// Takes the name that was asked for.
inline constexpr const char* kDeleteMissing = "指定刪除的檔案 %s 不存在";
inline constexpr const char* kDownloadFailed = "檔案下載失敗";
inline constexpr const char* kEditDownloadFailed = "編輯檔案:%s,下載失敗";
// Takes two strings, the second shown in parentheses.
inline constexpr const char* kEditOpenFailed = "編輯檔案失敗:%s(%s)";
inline constexpr const char* kListMissing = "指定目錄 %s 不存在或建立失敗";
inline constexpr const char* kMoveMissing = "指定搬移檔案 %s 不存在";
inline constexpr const char* kOpenDownloadFailed = "開啟檔案:%s,下載失敗";
inline constexpr const char* kOpenFailed = "開啟檔案失敗:%s(%s)";
inline constexpr const char* kRenameMissing = "指定重新命名檔案 %s 不存在";
inline constexpr const char* kRenameDirMissing = "指定重新命名目錄 %s 不存在";
inline constexpr const char* kRenameDirFormat = "指定目錄名稱格式錯誤";
inline constexpr const char* kRenameDirFailed = "目錄重新命名失敗:";
inline constexpr const char* kSaveDirFailed = "存檔目錄 %s 建立失敗";
inline constexpr const char* kSaveDownloadFailed = "另存:%s,下載失敗";
inline constexpr const char* kMailDownloadFailed = "開啟檔案:%s,下載失敗";
inline constexpr const char* kMailOpenFailed = "開啟郵件信箱夾帶檔案失敗:%s(%s)";
// A name or folder of the job that would lead out of the save folder.
inline constexpr const char* kOutsideSaveFolder = "%s";

// --- listing ---
inline constexpr const char* kListLoadFailed = "<LIST return=\"false\" msg=\"載入XML失敗\"/>";
// Used as plain text, with no format arguments.
inline constexpr const char* kListAddFailed = "新增節點失敗";

// --- download, as the request client logs it ---
inline constexpr const char* kDownloadLog = "aspx::%s to %s.";

// --- mail ---
inline constexpr const char* kMailPrefix = "匯出至電子郵件失敗：";
// Each mail text below repeats the prefix above it in full; kMailCode adds an int code after it.
inline constexpr const char* kMailUnspecified = "匯出至電子郵件失敗：系統發生未指定的錯誤";
inline constexpr const char* kMailNoAttachment = "匯出至電子郵件失敗：找不到要發送的附件";
inline constexpr const char* kMailAttachmentOpen = "匯出至電子郵件失敗：開啟附件失敗";
inline constexpr const char* kMailNoClient = "匯出至電子郵件失敗：無法取得可傳送的電子郵件軟體";
inline constexpr const char* kMailCode = "匯出至電子郵件失敗：%d";
inline constexpr const char* kMailNoAccount = "匯出至電子郵件失敗：沒有可用的電子郵件帳號";

// --- opened-attachment record and the clean-up of old temporary files ---
inline constexpr const char* kAttachOpenedSection = "%d-%s%d-%s%d";

// --- uploads ---
inline constexpr const char* kUploadRecord = "<REQUEST>Filename:%s,domain:%s,target:%s,hash:%s,port:%d,sn:%s</REQUEST>";
// Appended to the document system URL after withSlash has ensured one trailing slash.
inline constexpr const char* kUploadPage = "SaveFile.aspx";
inline constexpr const char* kUploadPageLog = "aspx::%s";
// Searched for anywhere in the server's reply: any reply containing it counts as refused, and any
// other reply, XML or not, counts as done.
inline constexpr const char* kUploadFailedReply = "<RESPONSE returnValue=\"false\"";
inline constexpr const char* kHashFailed = "計算檔案哈希值失敗:%s";
inline constexpr const char* kUploadFailed = "上傳失敗(%s)";
inline constexpr const char* kUploadDone = "上傳完成";
// Takes an int status.
inline constexpr const char* kUploadSendFailed = "上傳失敗,status:%d";

// The %s in this group gets kWhatFile or kWhatLog, chosen by whether the job uploads a log file.
inline constexpr const char* kUploadStart = "開始上傳%s";
inline constexpr const char* kUploadNoFile = "未發現 FILE 節點";
inline constexpr const char* kUploadNoName = "未指定上傳%s檔案名稱";
inline constexpr const char* kUploadNoDir = "未指定路徑名稱";
// Takes the folder that was looked for. The log-file branch passes the dir attribute as given; the
// existence check passes the resolved folder.
inline constexpr const char* kUploadDirMissing = "指定路徑 %s 不存在";
inline constexpr const char* kUploadNoIdx = "未指定上傳%sIDX參數";
inline constexpr const char* kUploadNoSn = "未指定上傳%sSN參數";
inline constexpr const char* kUploadHashFailed = "上傳%s計算檔案哈希值失敗(HashFile)";
// Takes the file kind, the error detail and the path; logged before the shorter kUploadHashFailed
// is returned as the job's message.
inline constexpr const char* kUploadHashFailedWhy = "上傳%s計算檔案哈希值失敗(HashFile):%s,path:%s";
inline constexpr const char* kUploadJobFailedReply = "上傳%s失敗(%s)";
inline constexpr const char* kUploadJobDone = "上傳%s完成";
// Serves twice: with the file name as the refusal for a name or folder that is not allowed, and
// with the status number when the form post fails.
inline constexpr const char* kUploadJobFailedWhy = "上傳%s失敗:%s";
inline constexpr const char* kUploadJobFailed = "上傳%s失敗";
inline constexpr const char* kWhatFile = "檔案";
inline constexpr const char* kWhatLog = "紀錄檔";

// --- edited attachments ---
inline constexpr const char* kPreUploadHashFailed = "上傳更新計算檔案哈希值失敗(preUpload)";
// Takes the hash routine's error text, then the path.
inline constexpr const char* kPreUploadHashFailedWhy = "上傳更新計算檔案哈希值失敗(preUpload):%s,path:%s";
inline constexpr const char* kUpdateDone = "上傳更新完成";
inline constexpr const char* kUpdateFailed = "上傳更新失敗(%s)";
inline constexpr const char* kNoticeSaved = "附件修改存檔成功";
inline constexpr const char* kNoticeSaveFailed = "附件修改存檔失敗";

// --- attachment check ---
inline constexpr const char* kCheckAttchPage = "CheckAttch.aspx";
// Takes the file name; the caller escapes it with quotes included because it sits inside a quoted
// attribute.
inline constexpr const char* kCheckAttchRequest = "<ROOT FILE=\"%s\"/>";
inline constexpr const char* kAttachUploadError = "附件上傳錯誤";
inline constexpr const char* kAttachHashFailed = "計算HASH失敗";
// Prefix of the temporary copy sent by an attachment check; hash copies use "Hsh".
inline constexpr const char* kCheckTempPrefix = "QorTsr";

// --- opened-attachment list ---
inline constexpr const char* kListHead = "<LISTS DATE='%s'>";
// Values sit in single-quoted attributes, so callers escape quotes. %lld takes the nanosecond
// last-write time cast to long long.
inline constexpr const char* kListEntry = "<FILE NAME='%s' LAST_MODIFY='%lld' FILE_SN='%s' PAPYRA_SERVER='%s' />";
inline constexpr const char* kListTail = "</LISTS>";
inline constexpr const char* kRestoreStart = "開始還原開啟附件表列";
inline constexpr const char* kRestoreDone = "還原開啟附件表列完成";
// Logged when the backup file exists but does not parse.
inline constexpr const char* kRestoreFailed = "還原開啟附件表列失敗";
inline constexpr const char* kRestoreNone = "未發現開啟附件表列";
// Takes the removed path; kTempClearFailed also takes the error text.
inline constexpr const char* kTempCleared = "暫存檔%s已清除";
inline constexpr const char* kTempClearFailed = "暫存檔%s清除失敗(%s)";
// Takes the list's date.
inline constexpr const char* kListCreated = "建立 %s 開啟附件表列完成";
inline constexpr const char* kListCreateFailed = "建立 %s 開啟附件表列失敗";
inline constexpr const char* kBackupDone = "備份開啟附件表列完成";
inline constexpr const char* kBackupFailed = "備份開啟附件表列失敗";
inline constexpr const char* kBackupCreateFailed = "建立開啟附件表列失敗";

// --- attachment watch ---
inline constexpr const char* kWatchStart = "檔案同步執行緒啟動";
inline constexpr const char* kWatchWay2 = "檔案同步執行2";
inline constexpr const char* kWatchFolderFailed = "檔案同步指定監看目錄失敗";
inline constexpr const char* kWatchReadFailed = "檔案同步讀取監看目錄狀態失敗";
inline constexpr const char* kWatchWay1 = "檔案同步執行1";
// Takes a value shown as eight hex digits.
inline constexpr const char* kWatchHandle = "FindFirstChangeNotification : %08x";
inline constexpr const char* kWatchNotifyFailedWhy = "檔案同步 FindFirstChangeNotification 執行失敗(%s)";
inline constexpr const char* kWatchNotifyFailed = "檔案同步 FindFirstChangeNotification 執行失敗";
inline constexpr const char* kWatchNotifyRetry = "檔案同步 FindFirstChangeNotification 執行";
inline constexpr const char* kWatchWaiting = "檔案同步進入等待通知";
inline constexpr const char* kWatchWaitFailed = "檔案觸發程序回傳(%s)";
// Takes the unexpected int return value.
inline constexpr const char* kWatchWaitOther = "檔案觸發程序回傳了其他值(%d)";
inline constexpr const char* kWatchFileTriggered = "檔案%s觸發了更新程序";
inline constexpr const char* kWatchRearmFailed = "檔案同步重新進入等待通知失敗,檔案同步重置.";
inline constexpr const char* kWatchEnd = "檔案同步執行緒結束";

// --- document folder mirror ---
inline constexpr const char* kMirrorStart = "目錄同步程序建立(%d)";
inline constexpr const char* kMirrorThreadName = "SyncDocN";
// Takes the UID and TIME values; the request sent to the WaitDoc page.
inline constexpr const char* kWaitDocRequest = "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' TIME='%s'/>";
// Takes the UID, id and name; TIME is always sent empty.
inline constexpr const char* kListDocRequest =
    "<?xml version='1.0' encoding='utf-8'?><ROOT UID='%s' id='%s' name='%s' TIME=''/>";
inline constexpr const char* kWaitDocPage = "signal/WaitDoc.aspx";
inline constexpr const char* kListDocPage = "ListDoc.aspx";
// The default DOC_FOLDER, backslash-separated; file_work.cpp passes it to mirrorRoot together with
// the home folder.
inline constexpr const char* kDefaultDocFolder = "c:\\qor\\papyra\\doc";

}  // namespace qor::print::filetext
