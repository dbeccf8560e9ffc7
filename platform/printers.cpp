/*
 * Lists the print server's queues, reads their capabilities, builds job options, submits files and
 * watches jobs, all through libcups. Small owning classes free each libcups allocation where it
 * was made: the connection, destination list, IPP message, option list and fetched PPD file. Every
 * public call opens its own connection and turns the server's last error into a Status through
 * lastCupsError, so failures come back as an Outcome whose text names the call.
 */
#include "platform/printers.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/codepage.h"

// The PPD calls are the only way to read a classic driver's own names for its paper trays.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace qor::printers {
namespace {

// One connection to the print server, closed where it was opened.
class CupsConnection {
 public:
  // Connects to the server libcups is configured for, in blocking mode with a 5000 ms connect
  // time-out. http_ stays null when that fails, which operator bool reports.
  CupsConnection()
      : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr)) {}
  ~CupsConnection() {
    if (http_) httpClose(http_);
  }
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;
  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  http_t* http_;
};

// The destination list cupsGetDests2 allocates, freed with cupsFreeDests.
class DestinationList {
 public:
  // The count and the array come from one call and are freed together.
  explicit DestinationList(http_t* http) { count_ = cupsGetDests2(http, &dests_); }
  ~DestinationList() { cupsFreeDests(count_, dests_); }
  DestinationList(const DestinationList&) = delete;
  DestinationList& operator=(const DestinationList&) = delete;
  int size() const { return count_; }
  const cups_dest_t& operator[](int i) const { return dests_[i]; }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// A job option list, freed with cupsFreeOptions.
class OptionList {
 public:
  ~OptionList() { cupsFreeOptions(count_, options_); }
  void add(const std::string& name, const std::string& value) {
    // cupsAddOption may reallocate the array and returns the new count, so both members are
    // updated from this one call.
    count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
  }
  int size() const { return count_; }
  cups_option_t* data() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

struct PpdDeleter {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// The temporary copy of a queue's PPD that cupsGetPPD3 fetches, removed afterwards.
class FetchedPpd {
 public:
  // path_ starts empty and is filled only by cupsGetPPD3, so the destructor removes a file only
  // when one was named. ppd_ stays null when the fetch fails or the file cannot be parsed.
  FetchedPpd(http_t* http, const std::string& printer) {
    time_t modified = 0;
    path_[0] = '\0';
    if (cupsGetPPD3(http, printer.c_str(), &modified, path_, sizeof path_) == HTTP_STATUS_OK)
      ppd_.reset(ppdOpenFile(path_));
  }
  ~FetchedPpd() {
    // The PPD is closed before its file is removed.
    ppd_.reset();
    if (path_[0]) unlink(path_);
  }
  FetchedPpd(const FetchedPpd&) = delete;
  FetchedPpd& operator=(const FetchedPpd&) = delete;
  ppd_file_t* get() const { return ppd_.get(); }

 private:
  char path_[1024];
  std::unique_ptr<ppd_file_t, PpdDeleter> ppd_;
};

// The server's last error as a typed outcome, naming the call that met it.
Status lastCupsError(const char* where) {
  // The text reads "<where>: <server's words>". Any code not listed below, success codes included,
  // maps to Failed.
  ipp_status_t code = cupsLastError();
  const char* words = cupsLastErrorString();
  Status s;
  s.text = std::string(where) + ": " + (words ? words : "unknown error");
  switch (code) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      s.outcome = Outcome::ServerDown;
      break;
    case IPP_STATUS_ERROR_NOT_FOUND:
      s.outcome = Outcome::NoSuchPrinter;
      break;
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_REQUEST_VALUE:
      s.outcome = Outcome::BadRequest;
      break;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
      s.outcome = Outcome::JobRefused;
      break;
    default:
      s.outcome = Outcome::Failed;
  }
  return s;
}

Status serverDown(const char* where) {
  return {Outcome::ServerDown, std::string(where) + ": cannot connect to " + cupsServer()};
}

// Names reach libcups as C strings: a NUL inside would silently name another queue.
bool usableName(std::string_view name) {
  // An empty name, one with an embedded NUL, or one of 1024 bytes or more is refused before the
  // server is contacted.
  return !name.empty() && name.find('\0') == std::string_view::npos && name.size() < 1024;
}

std::string printerUri(std::string_view name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   std::string(name).c_str());
  return uri;
}

// Get-Printer-Attributes for one queue with the attributes asked for.
Status printerAttributes(http_t* http, std::string_view name, const std::vector<const char*>& wanted,
                         IppMessage& answer) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(wanted.size()),
                nullptr, wanted.data());
  // A null answer, or a status above the last successful-ok code, counts as failure.
  answer.reset(cupsDoRequest(http, request, "/"));  // takes the request
  if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return lastCupsError("Get-Printer-Attributes");
  return {};
}

}  // namespace

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::ServerDown:
      return "print server not running";
    case Outcome::NoSuchPrinter:
      return "no such printer";
    case Outcome::BadRequest:
      return "request refused";
    case Outcome::JobRefused:
      return "job refused";
    case Outcome::FileProblem:
      return "file cannot be read";
    case Outcome::Failed:
      return "print server error";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

Status listPrinters(std::vector<PrinterEntry>& out) {
  out.clear();
  CupsConnection http;
  if (!http) return serverDown("cupsGetDests2");
  DestinationList dests(http.get());
  // An empty list with a not-found error means there are no queues at all, which is reported as
  // success with an empty list.
  if (dests.size() == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
    return lastCupsError("cupsGetDests2");
  for (int i = 0; i < dests.size(); ++i) {
    const cups_dest_t& d = dests[i];
    // Instances are saved option sets of a queue, not queues of their own, so only base entries
    // are listed.
    if (d.instance) continue;
    PrinterEntry e;
    e.name = d.name;
    e.isDefault = d.is_default != 0;
    const char* shared = cupsGetOption("printer-is-shared", d.num_options, d.options);
    e.isShared = shared && std::string_view(shared) == "true";
    const char* type = cupsGetOption("printer-type", d.num_options, d.options);
    // printer-type is a decimal bit mask; an entry without it keeps the default isRemote.
    if (type) e.isRemote = (std::strtoul(type, nullptr, 10) & CUPS_PRINTER_REMOTE) != 0;
    out.push_back(std::move(e));
  }
  return {};
}

Status defaultPrinter(std::string& name) {
  name.clear();
  std::vector<PrinterEntry> all;
  Status s = listPrinters(all);
  if (!s.ok()) return s;
  // name stays empty when no queue is the default.
  for (const auto& e : all)
    if (e.isDefault) name = e.name;
  return {};
}

Status printerExists(std::string_view name) {
  if (!usableName(name)) return {Outcome::NoSuchPrinter, "printer name unusable"};
  CupsConnection http;
  if (!http) return serverDown("Get-Printer-Attributes");
  IppMessage answer;
  // Ok exactly when the server answers Get-Printer-Attributes for that queue.
  return printerAttributes(http.get(), name, {"printer-name"}, answer);
}

// A device URI may carry the credentials the queue logs in with; the port is shown to users and
// sent to servers, so the user information is left out.
std::string withoutCredentials(std::string_view uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  size_t authority = scheme + 3;
  size_t end = uri.find_first_of("/?#", authority);
  size_t at =
      uri.substr(authority, end == std::string_view::npos ? std::string_view::npos : end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, authority)) + std::string(uri.substr(authority + at + 1));
}

Status printerPort(std::string_view name, std::string& port) {
  port.clear();
  if (!usableName(name)) return {Outcome::NoSuchPrinter, "printer name unusable"};
  CupsConnection http;
  if (!http) return serverDown("Get-Printer-Attributes");
  IppMessage answer;
  Status s = printerAttributes(http.get(), name, {"device-uri", "printer-uri-supported"}, answer);
  if (!s.ok()) return s;
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "device-uri", IPP_TAG_URI)) {
    // The device URI is preferred; an empty one falls through to the queue's own URI.
    if (const char* v = ippGetString(a, 0, nullptr); v && *v) {
      port = withoutCredentials(v);
      return {};
    }
  }
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "printer-uri-supported", IPP_TAG_URI))
    if (const char* v = ippGetString(a, 0, nullptr)) port = withoutCredentials(v);
  // Success with an empty port when the server reports neither attribute.
  return {};
}

Status capabilities(std::string_view name, Capabilities& out) {
  out = Capabilities{};
  if (!usableName(name)) return {Outcome::NoSuchPrinter, "printer name unusable"};
  CupsConnection http;
  if (!http) return serverDown("Get-Printer-Attributes");
  IppMessage answer;
  Status s =
      printerAttributes(http.get(), name, {"sides-supported", "color-supported", "media-source-supported"}, answer);
  if (!s.ok()) return s;
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "sides-supported", IPP_TAG_KEYWORD)) {
    // Any value beginning "two-sided", long or short edge, sets duplex.
    for (int i = 0; i < ippGetCount(a); ++i)
      if (std::string_view(ippGetString(a, i, nullptr)).starts_with("two-sided")) out.duplex = true;
  }
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "color-supported", IPP_TAG_BOOLEAN))
    out.color = ippGetBoolean(a, 0) != 0;

  auto addSource = [&out](const std::string& label, const std::string& keyword, int id) {
    // Sources beyond kMaxPaperSources are dropped, and labels are cut with cutToUtf16Units to
    // kMaxPaperSourceName.
    if (out.paperSources.size() >= kMaxPaperSources) return;
    out.paperSources.push_back({cutToUtf16Units(label, kMaxPaperSourceName), keyword, id});
  };
  // A classic driver names its trays itself; those names are what the user knows.
  FetchedPpd ppd(http.get(), std::string(name));
  if (ppd.get()) {
    if (ppd_option_t* slot = ppdFindOption(ppd.get(), "InputSlot")) {
      out.paperSourceOption = "InputSlot";
      for (int i = 0; i < slot->num_choices; ++i) {
        const ppd_choice_t& c = slot->choices[i];
        // The driver's display text is used when it has one, else the choice keyword. Ids are
        // 1-based positions in the choice list, so the third tray gets 3; jobOptionList matches
        // them against JobOptions::paperSource.
        addSource(c.text[0] ? c.text : c.choice, c.choice, i + 1);
      }
    }
    // Any Duplex choice other than "None" counts. The duplex and color flags read from IPP are
    // only ever raised here, never cleared.
    if (ppd_option_t* duplex = ppdFindOption(ppd.get(), "Duplex"))
      for (int i = 0; i < duplex->num_choices; ++i)
        if (std::string_view(duplex->choices[i].choice) != "None") out.duplex = true;
    if (ppd.get()->color_device) out.color = true;
    // With a PPD, its trays stand instead of the IPP media sources, which are not read.
    return {};
  }
  // IPP_TAG_ZERO accepts the attribute whatever its value tag; each value serves as both label and
  // keyword.
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "media-source-supported", IPP_TAG_ZERO)) {
    for (int i = 0; i < ippGetCount(a); ++i)
      if (const char* v = ippGetString(a, i, nullptr)) addSource(v, v, i + 1);
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> jobOptionList(const JobOptions& o, const Capabilities& caps) {
  std::vector<std::pair<std::string, std::string>> list;
  // A count below 1 becomes 1, so copies 0 sends "1".
  list.emplace_back("copies", std::to_string(o.copies < 1 ? 1 : o.copies));
  if (!o.pageRanges.empty()) list.emplace_back("page-ranges", o.pageRanges);
  switch (o.sides) {
    case Sides::Keep:
      break;
    case Sides::OneSided:
      list.emplace_back("sides", "one-sided");
      break;
    case Sides::LongEdge:
      list.emplace_back("sides", "two-sided-long-edge");
      break;
    case Sides::ShortEdge:
      list.emplace_back("sides", "two-sided-short-edge");
      break;
  }
  switch (o.numberUp) {
    case 2:
    case 4:
    case 6:
    case 9:
    case 16:
      list.emplace_back("number-up", std::to_string(o.numberUp));
      break;
    default:
      break;  // 1 or anything a queue cannot do: one page per sheet
  }
  // A source id that matches no entry adds nothing. The option name is the one capabilities()
  // recorded, such as "InputSlot" with the PPD's keyword.
  if (o.paperSource > 0)
    for (const auto& src : caps.paperSources)
      if (src.id == o.paperSource) list.emplace_back(caps.paperSourceOption, src.keyword);
  switch (o.color) {
    case ColorMode::Keep:
      break;
    case ColorMode::Monochrome:
      list.emplace_back("print-color-mode", "monochrome");
      break;
    case ColorMode::Color:
      list.emplace_back("print-color-mode", "color");
      break;
  }
  return list;
}

Status submitFile(std::string_view printer, const std::string& path, const JobOptions& options, int& jobId) {
  jobId = 0;
  if (!usableName(printer)) return {Outcome::NoSuchPrinter, "printer name unusable"};
  if (access(path.c_str(), R_OK) != 0) return {Outcome::FileProblem, "cannot read " + path};
  Capabilities caps;
  // Capabilities are fetched only when a tray is asked for, since jobOptionList needs them only to
  // look up its keyword; otherwise caps stays empty.
  if (options.paperSource > 0) {
    Status s = capabilities(printer, caps);
    if (!s.ok()) return s;
  }
  CupsConnection http;
  if (!http) return serverDown("cupsPrintFile2");
  // Ask for the queue first: libcups reports an unknown one only as a local error.
  IppMessage answer;
  if (Status s = printerAttributes(http.get(), printer, {"printer-name"}, answer); !s.ok()) return s;
  OptionList list;
  for (const auto& [n, v] : jobOptionList(options, caps)) list.add(n, v);
  // An empty title falls back to the file's path.
  std::string title = options.title.empty() ? path : options.title;
  jobId =
      cupsPrintFile2(http.get(), std::string(printer).c_str(), path.c_str(), title.c_str(), list.size(), list.data());
  // Any non-positive id counts as a failed submission and is reset to 0.
  if (jobId <= 0) {
    jobId = 0;
    return lastCupsError("cupsPrintFile2");
  }
  return {};
}

bool jobFinished(int jobId, bool& completed) {
  completed = false;
  CupsConnection http;
  if (!http) return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  // The job is named by job-id alone, so the server's root URI serves as printer-uri.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  IppMessage answer(cupsDoRequest(http.get(), request, "/"));
  if (!answer) return false;
  // A server that keeps no job history forgets a job as soon as it has left the queue.
  if (ippGetStatusCode(answer.get()) == IPP_STATUS_ERROR_NOT_FOUND) {
    completed = true;
    return true;
  }
  ipp_attribute_t* a = ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
  if (!a) return false;
  int state = ippGetInteger(a, 0);
  // completed is set only for COMPLETED. The return is true for every end state (canceled, aborted
  // or completed), and false while the job waits or prints or when its state cannot be read.
  completed = state == IPP_JSTATE_COMPLETED;
  return state >= IPP_JSTATE_CANCELED;
}

}  // namespace qor::printers
