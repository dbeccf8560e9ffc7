#pragma once
// The workstation's printers, as the print system (CUPS) knows them: the queues, the default one,
// their ports, duplex and colour capability, paper sources, and the submission of a file as a job.
// Every call talks to the server named by CUPS_SERVER (or the client configuration) over its own
// connection and answers with a Status; nothing here throws.
#include <string>
#include <string_view>
#include <vector>

namespace qor::printers {

enum class Outcome {
  Ok,
  ServerDown,     // no print server answers
  NoSuchPrinter,  // the queue is not known to the server
  BadRequest,     // the server refused the request as malformed (options, document type)
  JobRefused,     // the queue does not accept jobs now (stopped, not allowed)
  FileProblem,    // the file to print cannot be read
  Failed,         // anything else the server reported
};

struct Status {
  Outcome outcome = Outcome::Ok;
  // Where it failed and the server's words, for the log ("cupsPrintFile2: No such file").
  std::string text;
  bool ok() const { return outcome == Outcome::Ok; }
};

const char* outcomeName(Outcome outcome);

struct PrinterEntry {
  std::string name;
  bool isDefault = false;
  bool isShared = false;  // offered to other machines
  bool isRemote = false;  // a queue of another machine
};

// At most this many paper sources are listed, their names cut to this many characters.
inline constexpr size_t kMaxPaperSources = 10;
inline constexpr size_t kMaxPaperSourceName = 24;

struct PaperSource {
  std::string name;     // the driver's name for the bin, cut to kMaxPaperSourceName characters
  std::string keyword;  // the value the queue takes for it
  int id = 0;           // bin number, from 1 in the driver's order
};

struct Capabilities {
  bool duplex = false;
  bool color = false;
  std::vector<PaperSource> paperSources;  // at most kMaxPaperSources
  // The job option that selects a paper source on this queue ("InputSlot" or "media-source").
  std::string paperSourceOption = "media-source";
};

// Local and shared queues in the server's order (instances of a queue are not listed separately).
Status listPrinters(std::vector<PrinterEntry>& out);
// The user's default queue; "" (and Ok) when there is none.
Status defaultPrinter(std::string& name);
Status printerExists(std::string_view name);
// The queue's port: its device URI, or its printer URI when it has none; without the user name and
// password a URI may carry.
Status printerPort(std::string_view name, std::string& port);
Status capabilities(std::string_view name, Capabilities& out);
// "ipp://user:secret@host/x" -> "ipp://host/x"
std::string withoutCredentials(std::string_view uri);

enum class Sides { Keep, OneSided, LongEdge, ShortEdge };
enum class ColorMode { Keep, Monochrome, Color };

struct JobOptions {
  std::string title;
  int copies = 1;          // below 1 counts as 1
  std::string pageRanges;  // "2-5", "" for all pages
  Sides sides = Sides::Keep;
  int numberUp = 1;     // pages per sheet: 1, 2, 4, 6, 9 or 16
  int paperSource = 0;  // bin number of Capabilities::paperSources; 0 leaves the queue's choice
  ColorMode color = ColorMode::Keep;
};

// The CUPS options a job with these settings carries on the given queue (name=value pairs),
// exposed so the mapping can be checked without printing.
std::vector<std::pair<std::string, std::string>> jobOptionList(const JobOptions& options, const Capabilities& caps);

// Submits the file and returns once the server has accepted (or refused) the job.
Status submitFile(std::string_view printer, const std::string& path, const JobOptions& options, int& jobId);

// Whether the job has finished (completed, cancelled or aborted); false also when it cannot be read.
bool jobFinished(int jobId, bool& completed);

}  // namespace qor::printers
