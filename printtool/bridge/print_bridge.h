#pragma once
// The print tool's method table behind the bridge listener: file dialogs, listings, reading and
// writing files for the page, printing, the printer list, the login state and the hand-over of the
// page's login. Everything the table needs of the running tool comes in through PrintBridgeParts, so
// the table knows neither the main window nor the print service.
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/listener.h"
#include "bridge/xml_request.h"
#include "common/log_sink.h"
#include "platform/desktop_launch.h"
#include "platform/process.h"
#include "ui/ui.h"

namespace qor::printbridge {

// Bits of the method mask (WEBAUTH).
namespace bit {
inline constexpr uint32_t kPrintFile = 0x2;
inline constexpr uint32_t kClipboard = 0x8;
inline constexpr uint32_t kFiles = 0x10;
inline constexpr uint32_t kCallPrint = 0x20;
inline constexpr uint32_t kHdfApi = 0x40;
inline constexpr uint32_t kDddList = 0x80;
inline constexpr uint32_t kFileList = 0x100;
inline constexpr uint32_t kFileUpload = 0x200;
inline constexpr uint32_t kRunExit = 0x10000000;
}  // namespace bit

namespace text {
inline constexpr const char* kDefaultJson = "{\"code\":0,\"text\":\"恆岳瀏覽器服務程式\"}";
inline constexpr const char* kXmlEmpty = bridge::xmlreply::kEmpty;
inline constexpr const char* kXmlUnreadable = bridge::xmlreply::kUnreadable;
inline constexpr const char* kXmlFalse = bridge::xmlreply::kFalse;
inline constexpr const char* kXmlTrue = "<RESPONSE return='true'/>";
inline constexpr const char* kJsonNoSupport = "{\"code\":1,\"text\":\"no support\"}";
inline constexpr const char* kXmlNoSupport = "<RESPONSE return='false'>no support</RESPONSE>";
inline constexpr const char* kJsonFailure = "{\"code\":1,\"text\":\"\"}";
inline constexpr const char* kJsonEmptySuccess = "{\"code\":0,\"text\":\"\"}";
inline constexpr const char* kJsonSourceMissing = "{\"code\":1,\"text\":\"src file not found.\"}";
inline constexpr const char* kJsonUploaded = "{\"code\":0,\"text\":\"upload succes\"}";
inline constexpr const char* kJsonUploadFailed = "{\"code\":1,\"text\":\"upload fail\"}";
inline constexpr const char* kXmlUploaded = "<RESPONSE return='true'></RESPONSE>";
inline constexpr const char* kXmlUploadFailed = "<RESPONSE return='false'>upload fail</RESPONSE>";
inline constexpr const char* kJsonPrintCalled = "{\"code\":0,\"text\":\"Print is called.\"}";
inline constexpr const char* kRequestLog = "request : %s ";
inline constexpr const char* kOpenTitle = "開啟檔案";
inline constexpr const char* kSaveTitle = "儲存檔案";
inline constexpr const char* kFolderTitle = "選擇目錄";
inline constexpr const char* kAllFilesFilter = "All Files (*.*)|*.*";
inline constexpr const char* kRunCaption = "警告";
inline constexpr const char* kRunQuestion = "目前的網頁試圖開啟外部程式，是否允許開啟？";
inline constexpr const char* kUserState = "empNo:%s, host:%s, token:%s ,verify:%s";
inline constexpr const char* kTempPrefix = "st_";
inline constexpr const char* kCookieSection = "COOKIE";
inline constexpr const char* kPassCheckToken = "PASS_CHECK_TOKEN";
}  // namespace text

// Limits of the listings.
inline constexpr size_t kListLimit = 32768;
inline constexpr size_t kFontListLimit = 20480;
// runExit's wait for the started program: this many checks, this far apart.
inline constexpr int kRunWaitPolls = 6000;
inline constexpr int kRunWaitPollMs = 100;

struct LoginState {
  std::string employeeNumber, host, token, verifyCode;
};

// The six string arguments of check_token and directprint.
using SixValues = std::array<std::string, 6>;

struct PrintBridgeParts {
  std::string version;        // the tool's FileVersion, the answer to unknown methods
  std::string profilePath;    // COOKIE, PASS_CHECK_TOKEN
  std::string programFolder;  // where the document library lies (with a trailing '/'; "" = the program's)
  LogSink* log = nullptr;
  ui::Ui* ui = nullptr;
  // The printer list the main window keeps (the XML <LIST>).
  std::function<std::string()> printerList;
  std::function<LoginState()> loginState;
  // Folder of the "st_" temporary files (with or without a trailing '/').
  std::function<std::string()> temporaryFolder;
  // Prints a file on a named printer (file printing of the print jobs); its result code, 0 printed.
  std::function<int(const std::string& printer, const std::string& file)> printFile;
  // The attachment upload of a local file with the page's two parameters; true when uploaded.
  std::function<bool(const std::string& path, const std::string& first, const std::string& second)> upload;
  // The account environment switch: "down" or "fail".
  std::function<std::string(const SixValues&)> checkToken;
  // The direct wait-for-work call: its result text.
  std::function<std::string(const SixValues&)> directPrint;
  // callPrint: the one-off print cycle (JSON form) or the wait-for-work routine (XML form).
  std::function<void(bool jsonForm)> callPrint;
  // hdfapi printTo: prints a document to a printer.
  std::function<void(const std::string& document, const std::string& printer)> printDocumentTo;
  // Starting programs and handing files to the desktop (runExit); defaults: startProcess, xdg-open.
  std::function<long(const StartRequest&)> startProgram;
  DesktopLauncher* launcher = nullptr;
  // The installed TrueType family names; default: fontconfig.
  std::function<std::vector<std::string>()> fontFamilies;
};

class PrintBridgeMethods final : public bridge::BridgeMethods {
 public:
  explicit PrintBridgeMethods(PrintBridgeParts parts);
  std::string dispatchJson(std::string_view body, bridge::CHttpResponse& server) override;
  std::string dispatchXml(std::string_view body, bridge::CHttpResponse& server) override;

  // Arguments of one request, read from either form.
  struct Request {
    bool json = true;
    std::string method;
    std::array<std::string, 6> str;
    std::array<std::string, 4> intText;  // as given; empty when absent
    std::array<bool, 4> intGiven{};
    std::array<long long, 4> hdfInt{};        // hdfapi: the integers read as JSON numbers
    int intValue(int n, int fallback) const;  // n = 1..4
  };
  std::string run(const Request& request, bridge::CHttpResponse& server);

 private:
  std::string fileDialog(const Request& r, int kind);
  std::string listFiles(const Request& r, bool documents);
  std::string isExist(const Request& r);
  std::string copyFile(const Request& r);
  std::string openFile(const Request& r);
  std::string chunkedContent(const Request& r, bool print);
  std::string runExit(const Request& r);
  std::string fontList(const Request& r);
  std::string clipboard(const Request& r);
  std::string fileUpload(const Request& r);
  std::string checkToken(const Request& r);
  std::string directPrint(const Request& r);
  std::string enumPrinters(const Request& r);
  std::string hdfApi(const Request& r);
  std::string userState(const Request& r);
  std::string cookie(const Request& r);
  void log(const std::string& text);
  std::string makeTemporaryFile();

  PrintBridgeParts parts_;
  XdgLauncher xdg_;
  NullLogSink nullLog_;
  // The content chunk store of saveFile and printFile, shared by every connection.
  std::mutex chunkMutex_;
  std::map<int, std::string> chunks_;
};

// A path inside a JSON string: backslashes doubled, quote and control characters as \u00xx.
std::string jsonPath(std::string_view text);

}  // namespace qor::printbridge
