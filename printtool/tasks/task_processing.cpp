/*
 * Runs the print chain the server hands out for a user. process gathers the credentials and engine
 * settings into a Chain, marks the shared state busy, and calls run, which loops over server
 * answers until one holds no job or a post fails. Each job either goes to a handler registered for
 * its MODE in FileJobTable, and the handler's outcome is reported, or it goes to printJob, which
 * downloads every FILE, checks printability, picks a printer through choosePrinter and offers
 * unprintable files for saving. The profile's last-SID record marks the job in progress, so
 * recover can report a job left unfinished as damaged when the next chain starts. WorkStatDialog,
 * separately, lists the user's print jobs and sends a cancel report for a chosen row.
 */
#include "printtool/tasks/task_processing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>

#include "common/request_client.h"
#include "common/xml_util.h"
#include "platform/int_text.h"
#include "platform/printers.h"
#include "platform/profile_ini.h"
#include "platform/xml_escape.h"
#include "printtool/format.h"
#include "printtool/printing/doclib/doclib.h"
#include "printtool/tasks/task_texts.h"
#include "printtool/work/print_work.h"

namespace qor::print {

namespace fs = std::filesystem;
namespace tt = task_text;

namespace {

// The profile section that holds every setting and record this file reads or writes.
constexpr const char* kSystem = "SYSTEM";
// Port texts from the print system are cut to this many bytes.
constexpr size_t kPortLimit = 64;
// Every queue of the workstation is driven by the print system itself.
constexpr const char* kDriver = "CUPS";

int toInt(std::string_view text, int def) {
  return leadingInt(text, def);
}

// The engine's request client as the document printer's report and download channel.
class EngineChannel final : public ServerExchange, public FileFetcher {
 public:
  // The client is held by reference, so the channel must not outlive the engine that owns that
  // client.
  explicit EngineChannel(RequestClient& client) : client_(client) {}
  int send(const std::string& url, const std::string& request, std::string& response) override {
    return client_.send(url, request, response);
  }
  int download(const std::string& url, const std::string& path) override { return client_.download(url, path); }

 private:
  RequestClient& client_;
};

// One file of a job: name and ext come from the server, and local is the temporary copy.
// printability starts as not printable until the download and the check set it, and a failed
// download sets -1.
struct JobFile {
  std::string name, ext, local, sid, idx, max;
  int printability = kNotPrintable;
};

}  // namespace

// --- small helpers ---

ChosenPrinter parseMenuSelect(std::string_view text) {
  // Reads comma-separated key:value items: "device:P1,driver:CUPS,port:usb" fills all three
  // fields. Items without a colon and unknown keys are skipped. Only the first colon splits an
  // item, so a value may contain colons, and a repeated key overwrites the earlier value.
  ChosenPrinter out;
  size_t from = 0;
  // The condition allows from == size, so a trailing comma gives one more empty item, which is
  // skipped.
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    std::string_view item = text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      std::string_view k = item.substr(0, colon), v = item.substr(colon + 1);
      if (k == "device")
        out.device = std::string(v);
      else if (k == "driver")
        out.driver = std::string(v);
      else if (k == "port")
        out.port = std::string(v);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

std::string rowNumber(int number) {
  // Pads numbers below 10 to two digits: 7 gives "07" and 12 gives "12".
  return format("%s%d", number < 10 ? "0" : "", number);
}

std::string printerNameOfPairs(std::string_view pairs) {
  // Returns the quoted value that follows the quoted NAME key: {"NAME":"P1","X":1} gives P1. When
  // the key, the colon or either quote is missing, the result is an empty string.
  static constexpr std::string_view kKey = "\"NAME\"";
  size_t at = pairs.find(kKey);
  if (at == std::string_view::npos) return {};
  size_t colon = pairs.find(':', at + kKey.size());
  if (colon == std::string_view::npos) return {};
  size_t open = pairs.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  size_t close = pairs.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(pairs.substr(open + 1, close - open - 1));
}

std::string xmlAttributeText(std::string_view text) {
  return xmlEscaped(text, kXmlAttributeLines);
}

// --- the file job table ---

void FileJobTable::set(const std::string& mode, FileJobHandler handler, int flag) {
  // Registering a mode again replaces both its handler and its flag.
  std::lock_guard lock(entriesMutex_);
  entries_[mode] = Entry{std::move(handler), flag};
}

std::optional<FileJobTable::Entry> FileJobTable::find(const std::string& mode) const {
  std::lock_guard lock(entriesMutex_);
  auto it = entries_.find(mode);
  // A mode registered with an empty handler counts as absent.
  if (it == entries_.end() || !it->second.handler) return std::nullopt;
  // A copy is returned so the caller runs the handler after the lock is released.
  return it->second;
}

// --- the printer choice of the print system ---

std::optional<ChosenPrinter> SystemPrinterChoice::lookup(const std::string& name) {
  // An empty name, or one the print system does not report, gives no choice, so callers fall back
  // to the dialog.
  if (name.empty() || !printers::printerExists(name).ok()) return std::nullopt;
  ChosenPrinter chosen;
  chosen.device = name;
  chosen.driver = kDriver;
  std::string port;
  // The port stays empty when it cannot be read.
  if (printers::printerPort(name, port).ok()) chosen.port = port.substr(0, kPortLimit);
  return chosen;
}

std::optional<ChosenPrinter> SystemPrinterChoice::dialog() {
  std::vector<printers::PrinterEntry> entries;
  printers::listPrinters(entries);
  ui::PrinterDialog dialog;
  for (const auto& e : entries) dialog.printers.push_back(e.name);
  // The system default printer is offered as the preselected entry.
  printers::defaultPrinter(dialog.preselected);
  std::optional<std::string> name = ui_.choosePrinter(dialog);
  // A cancelled dialog and an empty selection both count as no choice.
  if (!name || name->empty()) return std::nullopt;
  ChosenPrinter chosen;
  chosen.device = *name;
  chosen.driver = kDriver;
  std::string port;
  if (printers::printerPort(*name, port).ok()) chosen.port = port.substr(0, kPortLimit);
  return chosen;
}

// --- task processing ---

struct TaskProcessing::Chain {
  CPrintEng& engine;
  std::string uid, lid, token, verifyCode, base, tempFolder;
  // Set once the user declines a dialog or the reminder; later jobs of the same chain then end
  // without asking again.
  bool cancelled = false;
  bool cancelledBefore = false;  // the cancel report of a job refused without asking
  bool recordedJob = false;      // LAST_SID holds a job of this chain
  // Holds the latest server answer: first the job, then the reply to each report, which is the
  // next job.
  std::string answer;
  std::string sid, message, sn, idx;
  std::vector<JobFile> files;
  EngineChannel channel;
  DocPrinter printer;

  // Members are initialised in declaration order, so channel exists before printer is built from a
  // context that points at it; moving printer above channel would hand it an unconstructed
  // channel.
  Chain(CPrintEng& e, DocPrintContext context) : engine(e), channel(e.client()), printer(prepare(context, channel)) {}
  static DocPrintContext prepare(DocPrintContext context, EngineChannel& channel) {
    context.server = &channel;
    context.fetcher = &channel;
    return context;
  }
};

// DOC_LIST is the only mode registered here, and its handler leaves the outcome empty, so the
// report that follows carries an empty message, sn and idx.
TaskProcessing::TaskProcessing(TaskContext context) : ctx_(std::move(context)), systemPrinters_(*ctx_.ui) {
  fileJobs_.set("DOC_LIST", [](const FileJobRequest& r, FileJobOutcome&) {
    if (r.printer) r.printer->documentListPrint(r.baseUrl, r.uid, r.lid, r.sid, r.jobText);
  });
}

TaskProcessing::~TaskProcessing() = default;

// Falls back to nullLog_ when no sink was given, so callers need no null check.
void TaskProcessing::log(const std::string& text) {
  (ctx_.log ? *ctx_.log : nullLog_).log(text);
}

void TaskProcessing::process(const std::string& uid, CPrintEng& engine) {
  DocPrintContext docContext;
  docContext.profilePath = ctx_.profilePath;
  docContext.programFolder = ctx_.programFolder;
  docContext.log = ctx_.log;
  docContext.ui = ctx_.ui;
  // Without a login source, the token and verify code stay empty in every request of the chain.
  if (ctx_.login) std::tie(docContext.token, docContext.verifyCode) = ctx_.login->requestCredentials();
  Chain chain(engine, docContext);
  chain.uid = uid;
  chain.lid = engine.loginId;
  chain.token = docContext.token;
  chain.verifyCode = docContext.verifyCode;
  chain.base = engine.batchUrl;

  try {
    log(format(tt::kApHost, chain.base.c_str()));
    log(format(tt::kWorkPort, static_cast<int>(engine.port)));
    log(format(tt::kSsl, engine.sslForTest));
    // busy stays true for the whole run and is reset afterwards even when run throws, because both
    // catch blocks absorb every exception.
    if (ctx_.state) {
      ctx_.state->waitTick = 0;
      ctx_.state->busy = true;
    }
    log(tt::kStopCountdown);
    chain.cancelled = false;
    // Asked once per chain; every download of the chain goes into this folder.
    chain.tempFolder = chain.printer.temporaryFolder();
    run(chain);
  } catch (const std::exception& e) {
    log(format(tt::kException, e.what()));
  } catch (...) {
    log(format(tt::kException, "unknown"));
  }
  if (ctx_.state) ctx_.state->busy = false;
  log(tt::kContinueCountdown);
  chain.files.clear();
}

bool TaskProcessing::post(Chain& chain, const char* page, const std::string& body, std::string& answer) {
  log(connectionCountText(0));
  std::string reply;
  // On a non-OK status the raw reply is still handed back, so callers can log what the server
  // sent.
  int status = chain.engine.client().send(chain.base + page, body, reply);
  if (status != request_status::kOk) {
    answer = reply;
    return false;
  }
  // With trimAnswers the reply goes through trimAnswer, and the trim is logged only when the
  // returned position is 0 or above.
  if (chain.engine.trimAnswers) {
    int position = -1;
    reply = trimAnswer(reply, position);
    if (position >= 0) log(format(tt::kTrimmed, page, position, reply.c_str()));
  }
  answer = std::move(reply);
  return true;
}

void TaskProcessing::recover(Chain& chain) {
  std::string lastSid = ini::getString(kSystem, key::kLastSid, "", 64, ctx_.profilePath);
  // An empty record means the previous chain finished its job, so nothing is reported.
  if (lastSid.empty()) return;
  std::string body = format(tt::kRecoveryReport, xmlAttributeText(chain.uid).c_str(), xmlAttributeText(lastSid).c_str(),
                            xmlAttributeText(chain.lid).c_str(), tt::kDamaged, xmlAttributeText(chain.token).c_str(),
                            xmlAttributeText(chain.verifyCode).c_str());
  std::string answer;
  if (!post(chain, tt::kPrintedName, body, answer)) {
    log(format(tt::kRecoveryFailed, lastSid.c_str()));
    return;
  }
  // Cleared only after the damaged report was posted; when the post fails the record stays for the
  // next chain.
  ini::writeString(kSystem, key::kLastSid, "", ctx_.profilePath);
}

void TaskProcessing::run(Chain& chain) {
  recover(chain);

  // Any value of the show-printer-dialog setting other than 1 (the default is 1) selects the
  // hidden request text.
  const bool hidden = ini::getInt(kSystem, key::kShowPrinterDialog, 1, ctx_.profilePath) != 1;
  std::string request = format(hidden ? tt::kJobRequestHidden : tt::kJobRequest, xmlAttributeText(chain.uid).c_str(),
                               xmlAttributeText(chain.lid).c_str(), xmlAttributeText(chain.token).c_str(),
                               xmlAttributeText(chain.verifyCode).c_str());
  log(format(tt::kPrintAspx, chain.base.c_str()));
  log(format(tt::kRequestColons, request.c_str()));
  // A failed first request ends the chain; an empty reply is logged as invalid.
  if (!post(chain, tt::kPrintName, request, chain.answer)) {
    log(format(tt::kResponse, chain.answer.empty() ? tt::kInvalidResponse : chain.answer.c_str()));
    return;
  }

  // Each pass handles chain.answer, and a successful report post puts the server's next answer
  // there. The loop therefore ends only on a missing job, an unknown MODE, a merge, an empty SID
  // or a failed post.
  for (;;) {
    log(format(tt::kResponse, chain.answer.c_str()));
    chain.message.clear();
    chain.sn.clear();
    chain.idx.clear();
    chain.sid.clear();

    pugi::xml_document job;
    bool loaded = job.load_string(chain.answer.c_str(), pugi::parse_default | pugi::parse_declaration);
    pugi::xml_node root = job.document_element();
    // No job when parsing fails, the root is missing, returnValue is "false" or the root has no
    // SID attribute.
    bool noJob = !loaded || !root || std::string_view(root.attribute("returnValue").value()) == "false" ||
                 !root.attribute("SID");
    JobEnd end = JobEnd::Report;
    if (!noJob) {
      chain.sid = root.attribute("SID").value();
      // The SID is recorded before any work starts, so a job that is interrupted stays behind for
      // recover.
      ini::writeString(kSystem, key::kLastSid, chain.sid, ctx_.profilePath);
      chain.recordedJob = true;
      std::string mode = root.attribute("MODE").value();
      if (!mode.empty()) {
        std::optional<FileJobTable::Entry> entry = fileJobs_.find(mode);
        // A job this tool cannot do is left to the next processing's recovery report.
        if (!entry) return;
        FileJobRequest r{chain.base, chain.uid,   chain.lid,      chain.sid,   chain.answer,
                         &job,       entry->flag, &chain.printer, chain.token, chain.verifyCode};
        FileJobOutcome outcome;
        // The handler fills the outcome; its content goes into the report as it stands, while
        // every other field is escaped.
        entry->handler(r, outcome);
        chain.message = outcome.message;
        chain.sn = outcome.sn;
        chain.idx = outcome.idx;
        std::string report = format(tt::kFileJobReport, xmlAttributeText(chain.uid).c_str(),
                                    xmlAttributeText(chain.sid).c_str(), xmlAttributeText(chain.lid).c_str(),
                                    xmlAttributeText(chain.message).c_str(), xmlAttributeText(chain.sn).c_str(),
                                    xmlAttributeText(chain.idx).c_str(), xmlAttributeText(chain.token).c_str(),
                                    xmlAttributeText(chain.verifyCode).c_str(), outcome.content.c_str());
        log(format(tt::kReportAspx, chain.base.c_str()));
        log(format(tt::kRequest, report.c_str()));
        if (!post(chain, tt::kPrintedName, report, chain.answer)) {
          log(format(tt::kResponse, chain.answer.c_str()));
          return;
        }
        // The record of this job is not cleared here; recordedJob makes the next non-MODE end of
        // the loop clear it.
        continue;
      }
      end = printJob(chain, job);
      if (end == JobEnd::Merged) {
        // The merge printing reported the job itself: it is no longer in progress.
        ini::writeString(kSystem, key::kLastSid, "", ctx_.profilePath);
        return;
      }
    }

    // End of a job without MODE, or no job at all. A record this chain did not write is a failed
    // job whose report could not be sent yet: it stays for the next try.
    if (chain.recordedJob) ini::writeString(kSystem, key::kLastSid, "", ctx_.profilePath);
    // NoFile means the job has no FILE element; the user is told only when a UI exists.
    if (end == JobEnd::NoFile && ctx_.ui) ctx_.ui->question(ui::Question(tt::kPrintCaption, tt::kJobUnreadable));
    // With no SID there is nothing to report, which ends the chain.
    if (chain.sid.empty()) return;
    // A cancel without a new question uses its own report text, and every cancel drops the
    // messages gathered so far.
    const bool afterCancel = end == JobEnd::Cancelled && chain.cancelledBefore;
    if (end == JobEnd::Cancelled) chain.message.clear();
    std::string report = format(afterCancel ? tt::kFinalReportAfterCancel : tt::kFinalReport,
                                xmlAttributeText(chain.uid).c_str(), xmlAttributeText(chain.sid).c_str(),
                                xmlAttributeText(chain.lid).c_str(), xmlAttributeText(chain.message).c_str(),
                                xmlAttributeText(chain.token).c_str(), xmlAttributeText(chain.verifyCode).c_str());
    log(format(tt::kFinalAspx, chain.base.c_str()));
    log(format(tt::kRequestColons, report.c_str()));
    chain.files.clear();
    if (!post(chain, tt::kPrintedName, report, chain.answer)) {
      log(format(tt::kResponse, chain.answer.empty() ? tt::kInvalidResponse : chain.answer.c_str()));
      return;
    }
  }
}

TaskProcessing::JobEnd TaskProcessing::printJob(Chain& chain, const pugi::xml_document& job) {
  JobPrintSettings settings = readJobPrintSettings(job, ctx_.profilePath);
  chain.printer.setJobSettings(settings);
  // With merge 1 the whole answer goes to mergePrint and the state turns idle at once. run then
  // clears the record and ends the chain without a final report.
  if (settings.merge == 1) {
    log(format(tt::kMerge, settings.merge));
    chain.printer.mergePrint(chain.base, chain.uid, chain.lid, chain.answer);
    if (ctx_.state) ctx_.state->busy = false;
    return JobEnd::Merged;
  }

  {
    // The library is needed only for the stamp flag and goes out of scope at the end of this
    // block, before any download starts.
    doclib::Library library(ctx_.programFolder);
    if (library.loaded()) {
      if (auto* setStamp = library.function<doclib::DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag"))
        setStamp(doclib::stamp_code::kTotal, settings.stamp.total, settings.stamp.noskip);
    }
  }

  // Finds the first FILE anywhere in the document; later files are found by their idx.
  pugi::xml_node file = job.select_node("//FILE").node();
  if (!file) return JobEnd::NoFile;
  log(format(tt::kPrintSettings, settings.printerName.c_str(), settings.firstPage, settings.lastPage, settings.duplex,
             settings.paper, settings.color));

  while (file) {
    JobFile f;
    f.name = file.attribute("name").value();
    f.ext = safeExtension(file.attribute("ext").value());
    f.idx = file.attribute("idx").value();
    f.max = file.attribute("max").value();
    f.sid = chain.sid;
    std::string url = getFileUrl(chain.base, chain.uid, chain.sid, f.idx, chain.lid);
    f.local = temporaryPrintFile(chain.tempFolder, "Prt_", f.ext);
    log(format(tt::kDownload, url.c_str(), f.local.c_str()));
    // An empty temporary name counts as a failed download with result 1.
    int result = f.local.empty() ? 1 : chain.engine.client().download(url, f.local);
    if (result != 0) {
      chain.message += format(tt::kDownloadFailed, (f.name + f.ext).c_str(), result);
      f.printability = -1;
    } else {
      f.printability = chain.printer.printability(f.local);
    }
    log(format(tt::kFileState, f.local.c_str(), f.printability));
    chain.files.push_back(f);

    // Files are chained by idx: after idx 3 the next file searched for is the root's FILE child
    // with idx 4. A non-numeric idx falls back to 0, so idx 1 is searched next, and the walk stops
    // at the first gap.
    int next = toInt(f.idx, 0);
    // Stops before next + 1 could leave the int range.
    if (next >= 1000000000) break;
    std::string xpath = format("/*/FILE[@idx=\"%d\"]", next + 1);
    file = job.select_node(xpath.c_str()).node();
  }

  int printable = 0, documents = 0;
  for (const JobFile& f : chain.files) {
    if (f.printability != kPrintable) continue;
    ++printable;
    // documents counts the printable files that isDocument accepts; only those go through
    // printDocument below.
    if (isDocument(f.local)) ++documents;
  }
  log(format(tt::kDocumentCount, documents));
  // When set, the callback learns the SID before any printer is chosen.
  if (duringPrintJob) duringPrintJob(chain.sid);

  ChosenPrinter chosen;
  chain.cancelledBefore = false;
  // With no printable file no printer is asked for. Otherwise a failed choice ends the job as
  // Cancelled, without printing and without offering unprintable files.
  if (printable > 0 && !choosePrinter(chain, settings, chosen, chain.cancelledBefore)) return JobEnd::Cancelled;

  // Built once for every file of the job; when no printer was chosen, its device, driver and port
  // are empty.
  std::string settingsText =
      print::settingsText(chosen.driver, chosen.device, chosen.port, chosen.copies, settings, true);
  std::vector<std::string> unprintable;
  for (JobFile& f : chain.files) {
    if (f.printability != kPrintable) {
      unprintable.push_back(f.local);
      continue;
    }
    if (isDocument(f.local)) {
      // Documents print with the settings text rather than the chosen device, so they never need
      // the dialog below.
      int r = chain.printer.printDocument(settingsText, f.local, settings.lastPage);
      if (r != 0) chain.message += format(tt::kDocumentFailed, r);
      continue;
    }
    // PRINT_DEBUG prints nothing: the file goes on without a printer.
    const bool printDebug = chain.printer.printDebug();
    if (chosen.device.empty() && !printDebug) {
      // A choice without a device, such as a remembered text with no device item, opens the dialog
      // here, and a pick is kept for the remaining files.
      PrinterChoice& choice = ctx_.printers ? *ctx_.printers : systemPrinters_;
      if (auto picked = choice.dialog()) chosen = *picked;
    }
    if (chosen.device.empty() && !printDebug) {
      // Without a device the file joins the unprintable list instead of counting as a failure.
      unprintable.push_back(f.local);
      continue;
    }
    int r = chain.printer.printFileOnDevice(chosen.device, f.local);
    // A file that printed is no failure: the report's message stays empty for it.
    if (r != 0) chain.message += format(tt::kFileFailed, f.local.c_str(), r);
  }
  offerUnprintable(chain, unprintable);
  return JobEnd::Report;
}

bool TaskProcessing::choosePrinter(Chain& chain, const JobPrintSettings& settings, ChosenPrinter& chosen,
                                   bool& cancelledBefore) {
  // When set, ctx_.printers replaces the print system's own lookup and dialog.
  PrinterChoice& choice = ctx_.printers ? *ctx_.printers : systemPrinters_;
  const int show = ini::getInt(kSystem, key::kShowPrinterDialog, 1, ctx_.profilePath);
  // PRINT_DEBUG prints nothing, so no printer is asked for: neither the reminder nor the dialog.
  const bool printDebug = chain.printer.printDebug();
  // A pick is written to the profile as menu-select text and then parsed back, so chosen matches
  // exactly what later chains read from that record.
  auto fromDialog = [&]() -> bool {
    if (printDebug) return true;
    if (auto picked = choice.dialog()) {
      chosen = *picked;
      std::string text = format(tt::kMenuSelect, chosen.device.c_str(), chosen.driver.c_str(), chosen.port.c_str());
      ini::writeString(kSystem, key::kLastMenuSelect, text, ctx_.profilePath);
      chosen = parseMenuSelect(text);
      return true;
    }
    log(tt::kDialogCancelled);
    // Marks the chain cancelled, so later jobs of this chain skip the questions and stop at the
    // check below.
    chain.cancelled = true;
    return false;
  };

  // With setting 1 and a printer named by the job, that printer is used if it is found; otherwise
  // the dialog opens without the reminder.
  if (show == 1 && !settings.printerName.empty()) {
    if (auto found = choice.lookup(settings.printerName)) {
      chosen = *found;
      return true;
    }
    return fromDialog();
  }
  // Reached also with setting 1 when the job names no printer; a remembered choice is used without
  // asking whenever the setting is not 0.
  std::string remembered = ini::getString(kSystem, key::kLastMenuSelect, "", 512, ctx_.profilePath);
  if (show != 0 && !remembered.empty()) {
    chosen = parseMenuSelect(remembered);
    return true;
  }
  // After a cancel in this chain no reminder or dialog appears again, and cancelledBefore selects
  // the after-cancel report.
  if (chain.cancelled) {
    log(tt::kConfirmCancelled);
    cancelledBefore = true;
    return false;
  }
  // With setting 0 the dialog opens without the reminder, and under PRINT_DEBUG fromDialog
  // succeeds without any printer.
  if (show != 0 && ctx_.ui && !printDebug) {
    if (ctx_.ui->question(ui::Question(tt::kReminderCaption, tt::kReminder)) != ui::IDYES) {
      log(tt::kConfirmCancelled);
      chain.cancelled = true;
      return false;
    }
  }
  return fromDialog();
}

void TaskProcessing::offerUnprintable(Chain& chain, const std::vector<std::string>& files) {
  // Nothing is offered when there are no files or no UI.
  if (files.empty() || !ctx_.ui) return;
  std::string text = tt::kUnprintableHead;
  for (const std::string& f : files) text += f + "\n";
  text += format(tt::kUnprintableCount, static_cast<int>(files.size()));
  // Saving is offered only after a yes to the listed files.
  if (ctx_.ui->question(ui::Question(tt::kPrintCaption, text)) != ui::IDYES) return;
  // Walks chain.files and offers each file that is not marked printable.
  for (const JobFile& f : chain.files) {
    if (f.printability == kPrintable) continue;
    std::error_code ec;
    // A download that failed left nothing to save.
    if (f.local.empty() || !fs::is_regular_file(f.local, ec)) continue;
    ui::FileDialog dialog;
    // The proposed name is the server's: only its last part, never a path.
    std::string proposed = f.name + f.ext;
    for (char& c : proposed)
      if (c == '\\') c = '/';
    // Backslashes become slashes first, so filename() drops any folder part on every platform:
    // "a\b.pdf" proposes "b.pdf".
    dialog.fileName = fs::path(proposed).filename().string();
    std::optional<std::string> target = ctx_.ui->saveFile(dialog);
    if (!target || target->empty()) continue;
    // skip_existing leaves an existing target unchanged; any copy error lands in ec and is not
    // reported.
    fs::copy_file(f.local, *target, fs::copy_options::skip_existing, ec);
  }
}

// --- the print status dialog ---

WorkStatDialog::WorkStatDialog(std::string fileSystemUrl, std::string uid, std::string token, std::string verifyCode,
                               ServerExchange& server, LogSink& log, ui::Ui& ui)
    : base_(std::move(fileSystemUrl)),
      uid_(std::move(uid)),
      token_(std::move(token)),
      verifyCode_(std::move(verifyCode)),
      server_(server),
      log_(log),
      ui_(ui) {}

std::vector<WorkStatRow> WorkStatDialog::load() {
  // Rows from an earlier load are dropped, so a failed send or an answer that cannot be parsed
  // returns an empty list.
  rows_.clear();
  std::string request = format(tt::kPrintList, xmlAttributeText(uid_).c_str());
  log_.log(format(tt::kPrintListAspx, base_.c_str()));
  log_.log(format(tt::kRequestColons, request.c_str()));
  std::string answer;
  if (server_.send(base_ + tt::kPrintListPage, request, answer) != request_status::kOk) return rows_;
  pugi::xml_document doc;
  if (!doc.load_string(answer.c_str())) return rows_;
  for (const pugi::xpath_node& item : doc.select_nodes("//ITEM")) {
    pugi::xml_node n = item.node();
    WorkStatRow row;
    // Numbers follow server order, but each row goes to the front, so the list starts with the
    // last item, which carries the highest number.
    row.number = rowNumber(static_cast<int>(rows_.size()) + 1);
    row.sid = n.attribute("SID").value();
    row.docNo = n.attribute("文號").value();
    row.printer = printerNameOfPairs(n.attribute("Printer").value());
    row.uid = n.attribute("UID").value();
    row.date = n.attribute("date").value();
    rows_.insert(rows_.begin(), std::move(row));
  }
  return rows_;
}

bool WorkStatDialog::cancel(int row) {
  // row indexes rows_ as last loaded, so cancel relies on a preceding load.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
  const WorkStatRow& r = rows_[static_cast<size_t>(row)];
  // The report names the row's own UID and SID, with a fixed "0" as the third argument.
  std::string request = format(tt::kCancelReport, xmlAttributeText(r.uid).c_str(), xmlAttributeText(r.sid).c_str(), "0",
                               xmlAttributeText(token_).c_str(), xmlAttributeText(verifyCode_).c_str());
  log_.log(format(tt::kCancelAspx, base_.c_str()));
  log_.log(format(tt::kRequest, request.c_str()));
  std::string answer;
  // True means only that the send succeeded: the answer is logged but not checked.
  if (server_.send(base_ + tt::kCancelPage, request, answer) != request_status::kOk) {
    log_.log(format(tt::kCancelFailed, r.sid.c_str()));
    return false;
  }
  log_.log(format(tt::kResponse, answer.c_str()));
  return true;
}

void WorkStatDialog::show() {
  load();
  ui::ReportDialog dialog;
  dialog.dialogId = tt::kWorkStatDialogId;
  dialog.title = tt::kWorkStatTitle;
  for (const char* c : tt::kColumns) dialog.columns.emplace_back(c);
  for (const WorkStatRow& r : rows_)
    dialog.rows.push_back({r.number, r.sid, r.docNo, r.printer, r.uid, r.date, tt::kCancelButton});
  // Column 6 is the seventh cell of each row, the one holding the cancel button text.
  dialog.buttonColumn = 6;
  dialog.buttonText = tt::kCancelButton;
  // The handler captures this and does not reload the rows after a cancel, so the dialog shows the
  // list as it was loaded.
  dialog.onButton = [this](int row, int) { cancel(row); };
  ui_.reportDialog(dialog);
}

}  // namespace qor::print
