#pragma once
// Printing the documents and files of a print job: whether a file can be printed, a document
// through the document library, any other file through the program assigned to its type or the
// print server, the page-wise merged print of a whole job, and the document list that fills a
// template document once per entry.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log_sink.h"
#include "printtool/startup/settings.h"
#include "ui/ui.h"

namespace pugi {
class xml_node;
}

namespace qor::print {

inline constexpr int kPrintable = 2;
inline constexpr int kNotPrintable = 0;
// What "print a file on a device" gives for a printing program that has not ended after the wait.
inline constexpr int kStillRunning = 2147483647;
// The wait for a printing program: this many checks, this far apart.
inline constexpr int kProgramPolls = 51;
inline constexpr int kProgramPollMs = 100;

// Sections and keys of document printing.
namespace key {
inline constexpr const char* kExtPrint = "EXT_PRINT";
inline constexpr const char* kPrintDebug = "PRINT_DEBUG";
inline constexpr const char* kPrintDddAp = "PRINT_DDD_AP";
inline constexpr const char* kPrintTempFolder = "PRINT_TEMP_FOLDER";
inline constexpr const char* kDelTempFile = "DEL_TEMP_FILE";
inline constexpr const char* kPrintDuplex = "PRINT_DUPLEX";
}  // namespace key

// Downloads of job files (the request client's GET into a file): 0 when the file arrived.
class FileFetcher {
 public:
  virtual ~FileFetcher() = default;
  virtual int download(const std::string& url, const std::string& path) = 0;
};

struct StampSettings {
  int rotate = 15, vpos = 0, hpos = 0, merge = 0, noskip = 1, total = 1;
};

// The settings of one print job, written by task processing just before printing.
struct JobPrintSettings {
  std::string printerName;
  int firstPage = 0, lastPage = 0, duplex = 0, pagesPerSheet = 0;
  int merge = 0, mergePage = 0;
  int copies = 1, paper = 0, color = 1;
  StampSettings stamp;
  // /RESPONSE/StrikeColor/Item: mode and colour text, handed to AssignColor.
  std::vector<std::pair<int, std::string>> strikeColors;
};

// Reads the settings from a job document: element texts //NAME, //FRM ... (missing ones keep the
// defaults), //MERGE/@merge_page, the //STAMP attributes, the strike colours; then DEBUG/PRINT_DUPLEX.
JobPrintSettings readJobPrintSettings(const pugi::xml_node& job, const std::string& profilePath);

// The settings text of the document library; withColor adds ",COLOR:%d".
std::string settingsText(std::string_view driver, std::string_view device, std::string_view port, int dialogCopies,
                         const JobPrintSettings& s, bool withColor);

// true when the name contains ".ddd".
bool isDocument(std::string_view fileName);

// The extension of a file name with its "." ("" when the name has none).
std::string extensionOf(std::string_view path);

// A fresh temporary name "<folder><prefix>XXXXXX<ext>" that does not exist (the file made to reserve
// the name is removed again); "" when the folder cannot take files.
std::string temporaryPrintFile(const std::string& folder, std::string_view prefix, std::string_view ext);

// The EXT_PRINT entry of an extension (with or without its "."), as written in the profile.
std::string assignedCommand(const std::string& profilePath, std::string_view extension);

// The program an EXT_PRINT entry names and its parameters with the placeholders filled.
struct AssignedProgram {
  std::string program;
  std::string parameters;              // as logged, placeholders filled
  std::vector<std::string> arguments;  // what the program gets
};

// Splits an EXT_PRINT command: a quoted program runs to its closing quote; an unquoted one to the
// first ".exe" that ends a word, else to the first blank. Each "%s" in double quotes is a placeholder:
// one is filled with the file, two with the file and the device; any other count leaves them.
AssignedProgram splitAssignedCommand(std::string_view command, std::string_view file, std::string_view device);

struct DocPrintContext {
  std::string profilePath;
  std::string programFolder;  // with a trailing '/': the "ext" folder and the document library
  LogSink* log = nullptr;
  ui::Ui* ui = nullptr;
  ServerExchange* server = nullptr;  // reports of the merge printing
  FileFetcher* fetcher = nullptr;    // job files
  std::string token, verifyCode;     // sent with reports
};

class DocPrinter {
 public:
  explicit DocPrinter(DocPrintContext context);

  void setJobSettings(JobPrintSettings settings) { job_ = std::move(settings); }
  const JobPrintSettings& jobSettings() const { return job_; }

  // The stamp's total and noskip to the library (code 5) before a print job's documents; false when
  // the library does not load.
  bool handStampTotals();

  // 2 printable, 0 not.
  int printability(const std::string& file);
  std::optional<AssignedProgram> findAssignedProgram(const std::string& file, const std::string& device);
  // Exit code of the printing program (0 for a job the print server completed, or PRINT_DEBUG); 0
  // when nothing could be started; kStillRunning after the wait; -1 on an exception.
  int printFileOnDevice(const std::string& device, const std::string& file);
  // PRINT_DEBUG 1: nothing is printed (documents and other files alike) and no printer is asked for.
  bool printDebug() const;
  // 0 printed (or PRINT_DEBUG); otherwise the failing step's result.
  int printDocument(const std::string& settingsText, const std::string& file, int lastPage);

  // Page-wise printing: 1 success, 0 failure per step.
  int pageWiseBegin(const std::string& document, const std::string& settingsText, int& pageCount);
  int pageWiseAll(const std::string& document, int lastPage);
  int pageWiseOne(const std::string& document, int page, int lastPage);
  int pageWiseBlank(const std::string& document);
  int pageWiseEnd();

  // A job with MERGE 1: printed as one page-wise job and reported to Printed.aspx.
  void mergePrint(const std::string& baseUrl, const std::string& uid, const std::string& lid,
                  const std::string& jobText);
  // MODE DOC_LIST: the template filled and printed once per //DOC of the data.
  void documentListPrint(const std::string& baseUrl, const std::string& uid, const std::string& lid,
                         const std::string& sid, const std::string& jobText);

  // PRINT_TEMP_FOLDER, else the platform's temporary folder; with a trailing '/'.
  std::string temporaryFolder() const;

 private:
  class Session;
  void log(const std::string& text);
  // Waits for a started program: its exit code, or kStillRunning.
  int waitForProgram(long pid);
  int printOnServer(const std::string& device, const std::string& file);

  DocPrintContext ctx_;
  NullLogSink nullLog_;
  JobPrintSettings job_;
};

}  // namespace qor::print
