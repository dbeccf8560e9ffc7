#pragma once
// Task processing: a wait answer with TASK "Y" becomes a job fetched from Print.aspx, carried out
// and reported to Printed.aspx. A report's answer may carry the next job, so one call can run a
// chain. File jobs are dispatched by MODE to the handlers registered in a FileJobTable; a job
// without MODE is a print job (downloads, printer choice, printing, the offer to save what cannot
// be printed).
//
// The SID of the job in progress is kept in SYSTEM/LAST_SID until the chain ends normally, so a job
// cut short by a crash is reported as damaged by the next task processing.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "printtool/printing/doc_print.h"
#include "printtool/printing/job_files.h"
#include "printtool/work/login_state.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/work_state.h"
#include "ui/ui.h"

namespace pugi {
class xml_document;
}

namespace qor::print {

class CPrintEng;

namespace key {
inline constexpr const char* kLastSid = "LAST_SID";
inline constexpr const char* kShowPrinterDialog = "SHOW_PRINTER_DIALOG";
inline constexpr const char* kLastMenuSelect = "LAST_MENU_SELECT";
}  // namespace key

// What a file job handler gets: where the job came from and the job itself.
struct FileJobRequest {
  std::string baseUrl, uid, lid, sid;
  std::string jobText;                      // the answer that carried the job
  const pugi::xml_document* job = nullptr;  // the same, loaded
  int flag = 0;                             // the table's mode flag (save/save-as, list/absolute list, ...)
  DocPrinter* printer = nullptr;            // the job's printer (document list printing)
  std::string token, verifyCode;
};

// What it hands back for the report; message empty on success.
struct FileJobOutcome {
  std::string message, sn, idx;
  std::string content;  // XML placed inside the report (listings)
};

using FileJobHandler = std::function<void(const FileJobRequest&, FileJobOutcome&)>;

// MODE -> handler and its flag. A MODE without an entry ends the chain without a report.
class FileJobTable {
 public:
  void set(const std::string& mode, FileJobHandler handler, int flag = 0);
  struct Entry {
    FileJobHandler handler;
    int flag = 0;
  };
  std::optional<Entry> find(const std::string& mode) const;

 private:
  mutable std::mutex entriesMutex_;  // handlers may be registered while a worker runs a chain
  std::map<std::string, Entry> entries_;
};

// The printer a job prints on: device (the queue), driver, port and the dialog's copies.
struct ChosenPrinter {
  std::string device, driver, port;
  int copies = 1;
};

// Reads LAST_MENU_SELECT: items split at ",", each at its first ":" into key and value.
ChosenPrinter parseMenuSelect(std::string_view text);
// "<prefix>N" rows of the print status list: a "0" in front of numbers below ten.
std::string rowNumber(int number);
// The value of "NAME" in a text of "key":"value" pairs ("" when there is none).
std::string printerNameOfPairs(std::string_view pairs);
// Text safe inside a double- or single-quoted XML attribute. Unlike qor::xmlEscape it also writes
// line breaks and tabs as character references, so a message keeps them through the server's
// attribute-value normalisation.
std::string xmlAttributeText(std::string_view text);

// Printer lookups and the printer dialog; the real one asks the print system and the user.
class PrinterChoice {
 public:
  virtual ~PrinterChoice() = default;
  // The named printer with its driver and port; none when the print system does not know it.
  virtual std::optional<ChosenPrinter> lookup(const std::string& name) = 0;
  // The printer dialog; none when cancelled.
  virtual std::optional<ChosenPrinter> dialog() = 0;
};

class SystemPrinterChoice final : public PrinterChoice {
 public:
  explicit SystemPrinterChoice(ui::Ui& ui) : ui_(ui) {}
  std::optional<ChosenPrinter> lookup(const std::string& name) override;
  std::optional<ChosenPrinter> dialog() override;

 private:
  ui::Ui& ui_;
};

struct TaskContext {
  std::string profilePath;
  std::string programFolder;  // with a trailing '/'
  LogSink* log = nullptr;
  ui::Ui* ui = nullptr;
  PrintWorkState* state = nullptr;
  LoginState* login = nullptr;
  PrinterChoice* printers = nullptr;  // null: the print system and the tool's dialogs
};

class TaskProcessing final : public TaskProcessor {
 public:
  explicit TaskProcessing(TaskContext context);
  ~TaskProcessing() override;

  // The file job handlers; DOC_LIST is there from the start.
  FileJobTable& fileJobs() { return fileJobs_; }

  void process(const std::string& uid, CPrintEng& engine) override;

  // Runs inside a print job once its files are downloaded (before the printer choice); for tests
  // that need the tool to be in the middle of a job.
  std::function<void(const std::string& sid)> duringPrintJob;

 private:
  struct Chain;
  enum class JobEnd { Report, Cancelled, NoFile, Merged };
  void run(Chain& chain);
  void recover(Chain& chain);
  bool post(Chain& chain, const char* page, const std::string& body, std::string& answer);
  JobEnd printJob(Chain& chain, const pugi::xml_document& job);
  bool choosePrinter(Chain& chain, const JobPrintSettings& settings, ChosenPrinter& chosen, bool& cancelledBefore);
  void offerUnprintable(Chain& chain, const std::vector<std::string>& files);
  void log(const std::string& text);

  TaskContext ctx_;
  SystemPrinterChoice systemPrinters_;
  FileJobTable fileJobs_;
  NullLogSink nullLog_;
};

// The print status dialog DlgWorkStat: the server's print records with a cancel button per row.
struct WorkStatRow {
  std::string number, sid, docNo, printer, uid, date;
};

class WorkStatDialog {
 public:
  // fileSystemUrl: the file system URL of the first listed account (with a trailing '/').
  WorkStatDialog(std::string fileSystemUrl, std::string uid, std::string token, std::string verifyCode,
                 ServerExchange& server, LogSink& log, ui::Ui& ui);

  // Asks printlist.aspx; the rows, newest on top.
  std::vector<WorkStatRow> load();
  // The cancel button of a row: true when the report went out.
  bool cancel(int row);
  // Loads and shows the dialog (modal).
  void show();
  const std::vector<WorkStatRow>& rows() const { return rows_; }

 private:
  std::string base_, uid_, token_, verifyCode_;
  ServerExchange& server_;
  LogSink& log_;
  ui::Ui& ui_;
  std::vector<WorkStatRow> rows_;
};

}  // namespace qor::print
