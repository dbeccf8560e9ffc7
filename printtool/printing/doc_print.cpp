/*
 * Prints the tool's job files, choosing a path by file type: an assigned program from the profile,
 * the system print server, or the document library for ".ddd" documents. Job settings come from
 * the job XML and can be overridden by the profile, and job_ keeps the current job's settings,
 * which every colour and stamp call applies. Each library operation loads the library through its
 * own Session and releases it on return. Page-wise printing goes pageWiseBegin, then pageWiseOne,
 * pageWiseAll or pageWiseBlank for each file, then pageWiseEnd. mergePrint and documentListPrint
 * download their files, print them in that way or entry by entry, and then remove the files.
 */
#include "printtool/printing/doc_print.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <pugixml.hpp>

#include "common/xml_util.h"
#include "platform/child_wait.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/file_types.h"
#include "platform/int_text.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/printing/doclib/doclib.h"
#include "printtool/printing/job_files.h"
#include "printtool/printing/print_texts.h"

namespace qor::print {
namespace {

namespace fs = std::filesystem;

int toInt(std::string_view text, int def) {
  return leadingInt(text, def);
}

// Strips blanks, tabs, CR and LF from both ends; an empty or all-blank input gives an empty
// string, so " 12 \n" becomes "12".
std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// A "//" path searches the whole document the node belongs to, not only its subtree. A missing
// element gives def, and a present one is parsed with def as its fallback.
int elementInt(const pugi::xml_node& job, const char* xpath, int def) {
  pugi::xpath_node n = job.select_node(xpath);
  if (!n) return def;
  return toInt(n.node().text().get(), def);
}

// Reads whichever stamp attributes are present; missing ones keep their value.
void readStamp(const pugi::xml_node& stamp, StampSettings& s) {
  // A null node, meaning the job has no STAMP, leaves every field as it was.
  if (!stamp) return;
  auto take = [&](const char* name, int& field) {
    // A present but non-numeric attribute falls back to the field's current value, so it changes
    // nothing.
    if (pugi::xml_attribute a = stamp.attribute(name)) field = toInt(a.value(), field);
  };
  take("rotate", s.rotate);
  take("vpos", s.vpos);
  take("hpos", s.hpos);
  take("merge", s.merge);
  take("noskip", s.noskip);
  take("total", s.total);
}

// The settings text goes to the library in its 256-byte buffer.
std::string cutTo255(const std::string& text) {
  // 255 bytes leave room for the terminator in the 256-byte buffer.
  if (text.size() <= 255) return text;
  // n starts at the first byte past the cut and steps back over UTF-8 continuation bytes
  // (10xxxxxx), so no character is split. Example: a three-byte character at bytes 254 to 256
  // leaves text[255] as a continuation byte, so n stops at 254 and 254 bytes are kept.
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Used for every value placed in the final report's attributes.
std::string escapeAttribute(std::string_view text) {
  return xmlEscape(text, true);
}

std::u16string wide(std::string_view utf8) {
  return utf8ToUtf16(utf8);
}
// The pointer is only valid while s lives, so callers keep both strings in locals for the length
// of the library call.
const uint16_t* wptr(const std::u16string& s) {
  return reinterpret_cast<const uint16_t*>(s.c_str());
}

// The next FILE of a job after idx: /*/FILE[@idx="idx+1"].
pugi::xml_node nextFile(const pugi::xml_document& doc, int idx) {
  // Example: idx 2 looks for FILE[@idx="3"]. A missing FILE gives a null node, which is how the
  // merge loop ends; a gap in the numbering therefore ends it early.
  std::string xpath = format("/*/FILE[@idx=\"%d\"]", idx + 1);
  return doc.select_node(xpath.c_str()).node();
}

// A date written as "yyyy-mm-dd" (optionally with a time) becomes the tool's date text "yyyy/mm/dd".
std::string dateText(const std::string& value) {
  // Needs at least ten characters with dashes at positions 4 and 7; anything else is returned
  // unchanged. The character at position 10 (the blank or separator before a time) is dropped, and
  // the time follows after one blank.
  if (value.size() >= 10 && value[4] == '-' && value[7] == '-') {
    std::string out = value.substr(0, 4) + "/" + value.substr(5, 2) + "/" + value.substr(8, 2);
    if (value.size() > 10) out += " " + trimmed(value.substr(11));
    return trimmed(out);
  }
  return value;
}

// Ends document list printing after a step that has logged why.
struct ListStop {};

}  // namespace

// --- settings ---

std::string assignedCommand(const std::string& profilePath, std::string_view extension) {
  // ".pdf" and "pdf" read the same key, and an empty extension never reads the profile.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return {};
  std::string command = ini::getString(key::kExtPrint, extension, "", 512, profilePath);
  // The profile drops one pair of enclosing quotes, which takes the opening quote of a quoted program
  // and the closing one of its last placeholder. What is left starts with a quote that closes
  // ("...print.exe\" /p") and ends inside an opened one: that pair is given back.
  size_t first = command.find('"');
  // Only a command that has an inner quote and neither starts nor ends with a quote is repaired.
  if (first != std::string::npos && first > 0 && command.front() != '"' && command.back() != '"') {
    // The quote "closes" when a non-blank character comes before it and a blank or the end comes
    // after it. Example: prog.exe" /p "%s has its first quote right after "exe" with a blank after
    // it, so the command becomes "prog.exe" /p "%s".
    bool closes = command[first - 1] != ' ' && command[first - 1] != '\t' &&
                  (first + 1 == command.size() || command[first + 1] == ' ' || command[first + 1] == '\t');
    if (closes) command = '"' + command + '"';
  }
  return command;
}

// Defaults when an element is missing: copies 1, colour 1, every other number 0, and an empty
// printer name.
JobPrintSettings readJobPrintSettings(const pugi::xml_node& job, const std::string& profilePath) {
  JobPrintSettings s;
  if (pugi::xpath_node n = job.select_node("//NAME")) s.printerName = n.node().text().get();
  s.firstPage = elementInt(job, "//FRM", 0);
  s.lastPage = elementInt(job, "//TO", 0);
  s.duplex = elementInt(job, "//DUPLEX", 0);
  s.pagesPerSheet = elementInt(job, "//CPM", 0);
  if (pugi::xpath_node n = job.select_node("//MERGE")) {
    s.merge = toInt(n.node().text().get(), 0);
    s.mergePage = toInt(n.node().attribute("merge_page").value(), 0);
  }
  s.copies = elementInt(job, "//COPY", 1);
  s.paper = elementInt(job, "//PAPER", 0);
  s.color = elementInt(job, "//COLOR", 1);
  readStamp(job.select_node("//STAMP").node(), s.stamp);
  // Each strike colour is kept as a pair of the Item's mode attribute and its text, in document
  // order.
  for (const pugi::xpath_node& item : job.select_nodes("/RESPONSE/StrikeColor/Item"))
    s.strikeColors.emplace_back(toInt(item.node().attribute("mode").value(), 0), item.node().text().get());
  // With a profile, the Debug section's duplex key wins over the job, and the job's value is only
  // the default for it.
  if (!profilePath.empty()) s.duplex = ini::getInt(key::kDebug, key::kPrintDuplex, s.duplex, profilePath);
  return s;
}

// The colour variant adds the job's colour after paper. Both callers in this file pass false.
std::string settingsText(std::string_view driver, std::string_view device, std::string_view port, int dialogCopies,
                         const JobPrintSettings& s, bool withColor) {
  std::string drv(driver), dev(device), out(port);
  if (withColor)
    return format(ptext::kSettingsText, drv.c_str(), dev.c_str(), out.c_str(), dialogCopies, s.firstPage, s.lastPage,
                  s.duplex, s.pagesPerSheet, s.copies, s.paper, s.color);
  return format(ptext::kSettingsTextNoColor, drv.c_str(), dev.c_str(), out.c_str(), dialogCopies, s.firstPage,
                s.lastPage, s.duplex, s.pagesPerSheet, s.copies, s.paper);
}

// Any ".ddd" anywhere in the name counts, compared case-sensitively, so "a.ddd.pdf" is treated as
// a document.
bool isDocument(std::string_view fileName) {
  return fileName.find(".ddd") != std::string_view::npos;
}

// Looks only at the last path part and keeps the dot, so "x.tar.gz" gives ".gz" and "/a.b/c" gives
// "".
std::string extensionOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// Reserves a unique name, removes the reserved file, drops a trailing ".tmp" and appends ext.
// Example: ".../Prt_1A2.tmp" with ".ddd" becomes ".../Prt_1A2.ddd". The new file is not created
// here, and a failed reservation returns an empty name.
std::string temporaryPrintFile(const std::string& folder, std::string_view prefix, std::string_view ext) {
  std::string reserved = uniqueTempFileName(folder, prefix);
  if (reserved.empty()) return {};
  ::unlink(reserved.c_str());
  std::string name = reserved;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) name.resize(name.size() - 4);
  name += ext;
  return name;
}

AssignedProgram splitAssignedCommand(std::string_view command, std::string_view file, std::string_view device) {
  std::string cmd = trimmed(command);
  AssignedProgram out;
  size_t split;
  // A quoted program runs to the next quote; an unclosed quote takes the rest of the command as
  // the program.
  if (!cmd.empty() && cmd.front() == '"') {
    size_t close = cmd.find('"', 1);
    if (close == std::string::npos) close = cmd.size();
    out.program = cmd.substr(1, close - 1);
    split = close == cmd.size() ? close : close + 1;
  } else {
    split = std::string::npos;
    // Unquoted, the first ".exe" (ASCII, any case) that ends the command or is followed by a blank
    // ends the program, so blanks inside the path survive. Example: C:\Program Files\v.exe /p "%s"
    // gives the program C:\Program Files\v.exe. Without such a match the first blank splits.
    for (size_t pos = ifindAscii(cmd, ".exe"); pos != std::string::npos; pos = ifindAscii(cmd, ".exe", pos + 1)) {
      size_t after = pos + 4;
      if (after == cmd.size() || cmd[after] == ' ' || cmd[after] == '\t') {
        split = after;
        break;
      }
    }
    if (split == std::string::npos) split = std::min(cmd.find_first_of(" \t"), cmd.size());
    out.program = cmd.substr(0, split);
  }
  // min keeps a split at the very end of the command from reading past it.
  std::string parameters = trimmed(cmd.substr(std::min(split, cmd.size())));
  // Placeholders are found in the command as written, then filled inside the split arguments, so
  // quotes or blanks in a file or printer name can never regroup the arguments.
  static constexpr std::string_view kPlaceholder = "\"%s\"";
  // Control bytes make the marks unlikely to occur in the written command.
  static const std::string kFileMark = "\x01F\x01", kDeviceMark = "\x01D\x01";
  std::vector<size_t> at;
  for (size_t pos = parameters.find(kPlaceholder); pos != std::string::npos;
       pos = parameters.find(kPlaceholder, pos + kPlaceholder.size()))
    at.push_back(pos);
  std::string marked, shown;
  // Only one or two "%s" placeholders are filled, the first with the file and the second with the
  // device. With none or with three or more, the parameters stay as written and nothing is filled.
  if (at.size() == 1 || at.size() == 2) {
    size_t from = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      std::string_view piece = std::string_view(parameters).substr(from, at[i] - from);
      marked += piece;
      shown += piece;
      // Example: /p "%s" "%s" with file f and device d gives marked /p "<F>" "<D>" and shown /p
      // "f" "d". The shown text is only logged, and the arguments are built from marked.
      marked += '"' + (i == 0 ? kFileMark : kDeviceMark) + '"';
      shown += '"' + std::string(i == 0 ? file : device) + '"';
      from = at[i] + kPlaceholder.size();
    }
    marked += parameters.substr(from);
    shown += parameters.substr(from);
  } else {
    marked = shown = parameters;
  }
  for (const std::string& arg : splitCommandLine(marked)) {
    // One pass over the argument: a name that happens to hold a mark is never filled again.
    std::string filled;
    for (size_t i = 0; i < arg.size();) {
      if (arg.compare(i, kFileMark.size(), kFileMark) == 0) {
        filled += file;
        i += kFileMark.size();
      } else if (arg.compare(i, kDeviceMark.size(), kDeviceMark) == 0) {
        filled += device;
        i += kDeviceMark.size();
      } else {
        filled += arg[i++];
      }
    }
    out.arguments.push_back(std::move(filled));
  }
  out.parameters = std::move(shown);
  return out;
}

// --- the library for the length of one operation ---

class DocPrinter::Session {
 public:
  // The library is loaded from the program folder for the Session's life, so nothing stays loaded
  // between two DocPrinter calls. fn gives null for a function the library lacks, and every caller
  // checks for it.
  explicit Session(const DocPrintContext& ctx) : lib(ctx.programFolder) {}
  doclib::Library lib;
  template <class Fn>
  Fn* fn(const char* name) {
    return lib.function<Fn>(name);
  }
};

namespace {

// An open document of the library, closed when the scope ends.
class OpenDocument {
 public:
  // A zero result with a zero handle is turned into -1, so result() is non-zero whenever ok() is
  // false.
  OpenDocument(doclib::DocFileOpenFn* open, doclib::DocFileCloseFn* close, const std::string& path) : close_(close) {
    result_ = open(path.c_str(), &handle_);
    if (result_ != 0 || handle_ == 0) {
      if (result_ == 0) result_ = -1;
      handle_ = 0;
    }
  }
  ~OpenDocument() {
    // Only a handle that actually opened is closed.
    if (handle_) close_(handle_);
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  bool ok() const { return handle_ != 0; }
  int result() const { return result_; }
  int32_t handle() const { return handle_; }

 private:
  doclib::DocFileCloseFn* close_;
  int32_t handle_ = 0;
  int result_ = 0;
};

// A library without AssignColor prints without strike colours and this is not treated as a
// failure.
void assignColors(doclib::Library& lib, const JobPrintSettings& job) {
  auto* assign = lib.function<doclib::AssignColorFn>("AssignColor");
  if (!assign) return;
  for (const auto& [mode, colour] : job.strikeColors) assign(mode, colour.c_str());
}

// Rotation, position (vpos with hpos) and merge are sent here. Totals go separately through
// stampTotals so that mergePrint can send them once the job is read.
void applyStamp(doclib::Library& lib, const JobPrintSettings& job) {
  auto* stamp = lib.function<doclib::DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag");
  if (!stamp) return;
  stamp(doclib::stamp_code::kRotate, job.stamp.rotate, 0);
  stamp(doclib::stamp_code::kPosition, job.stamp.vpos, job.stamp.hpos);
  stamp(doclib::stamp_code::kMerge, job.stamp.merge, 0);
}

void stampTotals(doclib::Library& lib, const JobPrintSettings& job) {
  if (auto* stamp = lib.function<doclib::DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag"))
    stamp(doclib::stamp_code::kTotal, job.stamp.total, job.stamp.noskip);
}

}  // namespace

// --- DocPrinter ---

DocPrinter::DocPrinter(DocPrintContext context) : ctx_(std::move(context)) {
  // A non-empty program folder always ends in '/'; an empty one stays empty.
  if (!ctx_.programFolder.empty() && ctx_.programFolder.back() != '/') ctx_.programFolder += '/';
}

// Without a log in the context, text goes to nullLog_, so callers never check for one.
void DocPrinter::log(const std::string& text) {
  (ctx_.log ? *ctx_.log : nullLog_).log(text);
}

// The profile's folder is used only if it exists; otherwise the system temporary folder is used.
// The result ends in '/'.
std::string DocPrinter::temporaryFolder() const {
  std::string folder = ini::getString(key::kSystem, key::kPrintTempFolder, "", 256, ctx_.profilePath);
  if (folder.empty() || !folderExists(folder)) folder = tempFolder();
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Applies the current job_'s totals in a Session of its own; false only when the library cannot be
// loaded.
bool DocPrinter::handStampTotals() {
  Session s(ctx_);
  if (!s.lib.loaded()) return false;
  stampTotals(s.lib, job_);
  return true;
}

// Checked in order: ".ddd" documents, then no extension, then a MIME type the print server
// accepts, then an assigned command in the profile. The first of these that matches decides.
int DocPrinter::printability(const std::string& file) {
  if (isDocument(file)) return kPrintable;
  std::string ext = extensionOf(file);
  if (ext.empty()) return kNotPrintable;
  // In place of the registry's printto verb: the print server takes the file's type itself.
  std::string type = filetypes::systemMimeTypes().typeFor(ext);
  if (!type.empty()) {
    std::vector<std::string> formats;
    if (filetypes::documentFormats("", formats).ok() && filetypes::formatAccepted(formats, type)) {
      log(format(ptext::kTypeCommand, "document-format-supported:", type.c_str()));
      return kPrintable;
    }
  }
  if (!assignedCommand(ctx_.profilePath, ext).empty()) return kPrintable;
  log(ptext::kNoAssignInCheck);
  return kNotPrintable;
}

// A program is returned only when a command is assigned and its program part is an existing
// regular file; each outcome is logged.
std::optional<AssignedProgram> DocPrinter::findAssignedProgram(const std::string& file, const std::string& device) {
  std::string ext = extensionOf(file);
  std::string command = assignedCommand(ctx_.profilePath, ext);
  if (command.empty()) {
    log(ptext::kNoAssign);
    return std::nullopt;
  }
  log(format(ptext::kFindAssign, command.c_str()));
  AssignedProgram program = splitAssignedCommand(command, file, device);
  std::error_code ec;
  if (program.program.empty() || !fs::is_regular_file(program.program, ec)) {
    log(format(ptext::kWrongAssign, program.program.c_str()));
    return std::nullopt;
  }
  log(format(ptext::kPrintCommand, program.program.c_str(), program.parameters.c_str()));
  return program;
}

// Polls kProgramPolls times with kProgramPollMs between polls. The extra check after the loop
// still reports an exit that happened during the last sleep; a program still running is released
// and kStillRunning returned.
int DocPrinter::waitForProgram(long pid) {
  for (int poll = 0; poll < kProgramPolls; ++poll) {
    if (std::optional<int> code = childExitCode(pid)) return *code;
    clock().sleepMs(kProgramPollMs);
  }
  if (std::optional<int> code = childExitCode(pid)) return *code;
  releaseChild(pid);
  return kStillRunning;
}

// Returns -2 when the job could not be submitted, 0 when it finished completed, 1 when it finished
// without completing, and kStillRunning after the polls run out. An empty device means the default
// printer.
int DocPrinter::printOnServer(const std::string& device, const std::string& file) {
  std::string queue = device;
  if (queue.empty()) printers::defaultPrinter(queue);
  printers::JobOptions options;
  options.title = fileNameOf(file);
  // Colour 1 becomes monochrome and 2 becomes colour; any other value keeps the queue's own mode.
  // A paper of zero or less asks for no bin.
  options.paperSource = job_.paper > 0 ? job_.paper : 0;
  options.color = job_.color == 1   ? printers::ColorMode::Monochrome
                  : job_.color == 2 ? printers::ColorMode::Color
                                    : printers::ColorMode::Keep;
  int jobId = 0;
  printers::Status status = printers::submitFile(queue, file, options, jobId);
  if (!status.ok() && options.paperSource > 0) {
    // A bin number the queue does not have must not cost the print.
    options.paperSource = 0;
    status = printers::submitFile(queue, file, options, jobId);
  }
  if (!status.ok()) {
    log(status.text);
    return -2;  // not started
  }
  for (int poll = 0; poll < kProgramPolls; ++poll) {
    bool completed = false;
    if (printers::jobFinished(jobId, completed)) return completed ? 0 : 1;
    clock().sleepMs(kProgramPollMs);
  }
  return kStillRunning;
}

// True only for PrintDebug equal to 1 in the System section; then both print paths return 0
// without printing.
bool DocPrinter::printDebug() const {
  return ini::getInt(key::kSystem, key::kPrintDebug, 0, ctx_.profilePath) == 1;
}

// An assigned program takes precedence, and the print server is used only when none is found. A
// start failure on either path logs kPrintFail and returns 0, and an exception returns -1.
int DocPrinter::printFileOnDevice(const std::string& device, const std::string& file) {
  if (printDebug()) return 0;
  try {
    std::optional<AssignedProgram> program = findAssignedProgram(file, device);
    if (program) {
      log(format(ptext::kMethodOpen, program->program.c_str(), program->parameters.c_str()));
      StartRequest request;
      request.program = program->program;
      request.arguments = program->arguments;
      request.workingFolder = folderOf(program->program);
      request.show = ShowState::Minimized;
      long pid = startProcess(request);
      if (pid <= 0) {
        log(ptext::kPrintFail);
        return 0;
      }
      return waitForProgram(pid);
    }
    log(format(ptext::kMethodPrintto, file.c_str(), device.c_str()));
    int result = printOnServer(device, file);
    if (result == -2) {
      log(ptext::kPrintFail);
      return 0;
    }
    return result;
  } catch (const std::exception& e) {
    log(e.what());
    return -1;
  }
}

// An existing PrintDddAp program takes the document, with the file and settings as /f and /p
// arguments; otherwise the library prints it.
int DocPrinter::printDocument(const std::string& settings, const std::string& file, int lastPage) {
  if (printDebug()) return 0;
  std::string application = ini::getString(key::kSystem, key::kPrintDddAp, "", 256, ctx_.profilePath);
  std::error_code ec;
  if (!application.empty() && fs::is_regular_file(application, ec)) {
    std::string parameters = format(ptext::kDddApParameters, file.c_str(), settings.c_str());
    log(format(ptext::kMethodOpen, application.c_str(), parameters.c_str()));
    StartRequest request;
    request.program = application;
    request.arguments = {"/qorprint", "/f" + file, "/p" + settings};
    request.show = ShowState::Minimized;
    long pid = startProcess(request);
    if (pid <= 0) {
      log(ptext::kPrintFail);
      return 0;
    }
    return waitForProgram(pid);
  }

  log(format(ptext::kPrintStart, file.c_str(), settings.c_str()));
  bool printing = false;
  try {
    Session s(ctx_);
    if (!s.lib.loaded()) {
      log(doclib::text::kLoadFailed);
      return doclib::kNoLibrary;
    }
    auto* print = s.fn<doclib::Pgx32PrintFn>("Pgx32Print");
    auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen");
    auto* close = s.fn<doclib::DocFileCloseFn>("DocFileClose");
    auto* setup = s.fn<doclib::SetupPrinterExFn>("SetupPrinterEx");
    auto* docPrint = s.fn<doclib::DocFilePrintFn>("DocFilePrint");
    auto* reflow = s.fn<doclib::DocFileReflowExFn>("DocFileReflowEx");
    auto* assign = s.fn<doclib::AssignColorFn>("AssignColor");
    // These seven functions are required and a missing one ends the print. Page hiding and
    // head-note reading are optional.
    if (!print || !open || !close || !setup || !docPrint || !reflow || !assign) {
      log(doclib::text::kTooOld);
      return doclib::kNoFunctionOrDocument;
    }
    auto* hide = s.fn<doclib::DocFilePageHideFn>("DocFilePageHide");
    auto* headNote = s.fn<doclib::DocFileReadHeadNoteFn>("DocFileReadHeadNote");
    assignColors(s.lib, job_);
    applyStamp(s.lib, job_);

    // Set once the library is ready; it selects which of the two exception texts is logged.
    printing = true;
    // Empty settings print the document with the library's own setup, without reflow or page
    // hiding.
    if (settings.empty()) {
      OpenDocument doc(open, close, file);
      if (!doc.ok()) {
        log(ptext::kOpenFailed);
        return doc.result();
      }
      return docPrint(doc.handle(), 0);
    }
    // The settings are given to the library before the document is opened, then the document is
    // read, reflowed and printed.
    std::string text = cutTo255(settings);
    setup(text.c_str());
    OpenDocument doc(open, close, file);
    if (!doc.ok()) {
      log(ptext::kOpenFailed);
      return doc.result();
    }
    if (headNote) headNote(doc.handle());
    reflow(doc.handle(), 0);
    // Hiding needs both a positive lastPage and the optional function; it is called for pages 1 to
    // lastPage.
    if (lastPage > 0 && hide) {
      hide(doc.handle(), 1, lastPage);
      log(format(ptext::kHidePages, lastPage));
    }
    int result = print(doc.handle(), 0x400);
    log(ptext::kPrintDone);
    return result;
  } catch (const std::exception&) {
    log(printing ? ptext::kOpenException : ptext::kPrintException);
    return -1;
  }
}

// --- page-wise printing ---

int DocPrinter::pageWiseBegin(const std::string& document, const std::string& settings, int& pageCount) {
  // pageCount is reset first, so any failure leaves it at 0. Returns 1 only when DocFilePrintBegin
  // answers 0.
  pageCount = 0;
  Session s(ctx_);
  auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen");
  auto* close = s.fn<doclib::DocFileCloseFn>("DocFileClose");
  auto* begin = s.fn<doclib::DocFilePrintBeginFn>("DocFilePrintBegin");
  if (!open || !close || !begin) return 0;
  assignColors(s.lib, job_);
  applyStamp(s.lib, job_);
  OpenDocument doc(open, close, document);
  if (!doc.ok()) return 0;
  if (auto* pages = s.fn<doclib::DocFilePageNumFn>("DocFilePageNum")) {
    uint16_t n = 0;
    if (pages(doc.handle(), &n) == 0) pageCount = n;
  }
  return begin(doc.handle(), cutTo255(settings).c_str()) == 0 ? 1 : 0;
}

namespace {

// Falls back to the Ex variant when the plain function is missing.
doclib::DocFilePagePrintOutFn* pageOutOf(doclib::Library& lib) {
  auto* page = lib.function<doclib::DocFilePagePrintOutFn>("DocFilePagePrintOut");
  return page ? page : lib.function<doclib::DocFilePagePrintOutFn>("DocFilePagePrintOutEx");
}

}  // namespace

// Page 0 means every shown page, with lastPage passed on for hiding.
int DocPrinter::pageWiseAll(const std::string& document, int lastPage) {
  return pageWiseOne(document, 0, lastPage);
}

// page 0 prints every shown page.
int DocPrinter::pageWiseOne(const std::string& document, int page, int lastPage) {
  Session s(ctx_);
  auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen");
  auto* close = s.fn<doclib::DocFileCloseFn>("DocFileClose");
  auto* pageOut = pageOutOf(s.lib);
  if (!open || !close || !pageOut) return 0;
  assignColors(s.lib, job_);
  OpenDocument doc(open, close, document);
  if (!doc.ok()) return 0;
  // Hiding happens before counting, so the count covers only what is left shown.
  if (lastPage > 0) {
    if (auto* hide = s.fn<doclib::DocFilePageHideFn>("DocFilePageHide")) {
      hide(doc.handle(), 1, lastPage);
      log(format(ptext::kHidePages, lastPage));
    }
  }
  int count = 0;
  // Without DocFilePageNum the count stays 0, the loop prints nothing and 1 is returned.
  if (auto* pages = s.fn<doclib::DocFilePageNumFn>("DocFilePageNum")) {
    uint16_t n = 0;
    if (pages(doc.handle(), &n) == 0) count = n;
  }
  // A single page gives 1 only when the library answers 0 for it.
  if (page > 0) return pageOut(doc.handle(), page) == 0 ? 1 : 0;
  int ok = 1;
  for (int p = 1; p <= count; ++p)
    if (pageOut(doc.handle(), p) != 0) ok = 0;  // the other pages are still printed
  return ok;
}

int DocPrinter::pageWiseBlank(const std::string& document) {
  Session s(ctx_);
  auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen");
  auto* close = s.fn<doclib::DocFileCloseFn>("DocFileClose");
  auto* blank = s.fn<doclib::PrintBlankPageOutFn>("PrintBlankPageOut");
  if (!open || !close || !blank) return 0;
  OpenDocument doc(open, close, document);
  if (!doc.ok()) return 0;
  // Used after an odd-length file in duplex, so the next file starts on a new sheet.
  return blank(doc.handle()) == 0 ? 1 : 0;
}

int DocPrinter::pageWiseEnd() {
  Session s(ctx_);
  auto* end = s.fn<doclib::DocFilePrintEndFn>("DocFilePrintEnd");
  if (!end) return 0;
  return end() == 0 ? 1 : 0;
}

// --- merge printing ---

void DocPrinter::mergePrint(const std::string& baseUrl, const std::string& uid, const std::string& lid,
                            const std::string& jobText) {
  // message collects every failure text and goes into the final report, which is sent even when
  // nothing printed.
  std::string message;
  std::string sid;
  std::vector<std::string> downloaded;
  try {
    std::string folder = temporaryFolder();
    Session s(ctx_);
    // A library that fails to load does not stop the job: the settings are still read, printing is
    // skipped and the report still goes out.
    if (!s.lib.loaded()) {
      log(doclib::text::kLoadFailed);
      message += doclib::text::kLoadFailed;
    }
    pugi::xml_document doc;
    std::string text = trimmed(jobText);
    // The parse result is not checked. An unreadable job gives an empty root whose attributes are
    // all empty, so the printer name is empty and kNoPrinterNamed is reported.
    doc.load_buffer(text.data(), text.size());
    pugi::xml_node root = doc.document_element();
    sid = root.attribute("SID").value();
    // The copy starts from job_, so strike colours and a missing merge_page keep the previous
    // job's values; the root's attributes replace the rest.
    JobPrintSettings job = job_;
    job.printerName = root.attribute("NAME").value();
    job.firstPage = toInt(root.attribute("FRM").value(), 0);
    job.lastPage = toInt(root.attribute("TO").value(), 0);
    job.duplex = toInt(root.attribute("DUPLEX").value(), 0);
    job.pagesPerSheet = toInt(root.attribute("CPM").value(), 0);
    job.copies = toInt(root.attribute("COPY").value(), 1);
    job.paper = toInt(root.attribute("PAPER").value(), 0);
    job.color = toInt(root.attribute("COLOR").value(), 1);
    job.duplex = ini::getInt(key::kDebug, key::kPrintDuplex, job.duplex, ctx_.profilePath);
    readStamp(root.select_node("//STAMP").node(), job.stamp);
    if (pugi::xpath_node merge = doc.select_node("//MERGE"))
      job.mergePage = toInt(merge.node().attribute("merge_page").value(), job.mergePage);
    // job_ is set before printing because the page-wise methods apply colours and stamps from
    // job_.
    job_ = job;

    std::string settings;
    if (job.printerName.empty()) {
      message += ptext::kNoPrinterNamed;
    } else if (!printers::printerExists(job.printerName).ok()) {
      message += ptext::kPrinterMissing;
    } else {
      std::string port;
      printers::printerPort(job.printerName, port);
      // Settings exist only for a named printer that exists, built for "CUPS" with one dialog copy
      // and no colour; empty settings skip all printing.
      settings = settingsText("CUPS", job.printerName, port, 1, job, false);
    }
    if (s.lib.loaded()) stampTotals(s.lib, job);
    log(format(ptext::kPrintName, job.printerName.c_str(), settings.c_str()));

    if (!settings.empty() && s.lib.loaded()) {
      bool begun = false;
      int place = 0;
      // The loop starts at the first FILE in document order and then follows idx + 1, found before
      // the download so a failed file can be skipped.
      for (pugi::xml_node file = doc.select_node("//FILE").node(); file;) {
        std::string name = file.attribute("name").value();
        std::string ext = safeExtension(file.attribute("ext").value(), ".ddd");
        std::string idx = file.attribute("idx").value();
        int max = toInt(file.attribute("max").value(), 0);
        bool ownRange = !file.attribute("frm").empty();
        int from = toInt(file.attribute("frm").value(), 0);
        int to = toInt(file.attribute("to").value(), 0);
        pugi::xml_node following = nextFile(doc, toInt(idx, 0));

        std::string local = temporaryPrintFile(folder, "Prt_", ext);
        std::string url = getFileUrl(baseUrl, uid, sid, idx, lid);
        log(format(ptext::kDownloadLog, url.c_str(), local.c_str()));
        if (local.empty() || !ctx_.fetcher || ctx_.fetcher->download(url, local) != 0) {
          message += format(ptext::kMergeDownloadFailed, name.c_str());
          file = following;
          continue;
        }
        downloaded.push_back(local);
        // Printing is begun once, with the first file that downloaded; a failed begin ends the
        // loop.
        if (!begun) {
          int pages = 0;
          if (!pageWiseBegin(local, settings, pages)) {
            message += ptext::kMergeBeginFailed;
            break;
          }
          begun = true;
        }
        int ok = 1;
        if (ownRange) {
          // An own range prints pages frm to to one by one, and &= records any failure while the
          // rest still print. A frm without a to gives to 0, so nothing prints and ok stays 1.
          for (int p = from; p <= to; ++p) ok &= pageWiseOne(local, p, max);
        } else {
          // With merge pages, the first printed file is stamped first, a file with a following
          // FILE is stamped between, and the final one is stamped last.
          if (job.mergePage == 1) {
            if (auto* stamp = s.fn<doclib::DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag"))
              stamp(doclib::stamp_code::kFilePlace,
                    place == 0 ? doclib::file_place::kFirst
                    : following ? doclib::file_place::kBetween
                                : doclib::file_place::kLast,
                    0);
          }
          ok = pageWiseAll(local, max);
        }
        ++place;
        if (!ok) {
          message += ptext::kMergePrintFailed;
          break;
        }
        // For duplex 2, a whole file without merge pages that has an odd count (after the same
        // hiding up to max) gets a blank page: 3 pages add one, 4 add none.
        if (job.duplex == 2 && !ownRange && job.mergePage != 1) {
          int count = 0;
          if (auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen")) {
            OpenDocument d(open, s.fn<doclib::DocFileCloseFn>("DocFileClose"), local);
            if (auto* pages = s.fn<doclib::DocFilePageNumFn>("DocFilePageNum"); d.ok() && pages) {
              if (max > 0) {
                if (auto* hide = s.fn<doclib::DocFilePageHideFn>("DocFilePageHide")) hide(d.handle(), 1, max);
              }
              uint16_t n = 0;
              if (pages(d.handle(), &n) == 0) count = n;
            }
          }
          if (count % 2 == 1) pageWiseBlank(local);
        }
        file = following;
      }
      // Printing is ended only if it was begun.
      if (begun) pageWiseEnd();
    }
  } catch (const std::exception& e) {
    log(e.what());
  }
  // Downloads are removed whatever happened, exceptions included.
  for (const std::string& f : downloaded) ::unlink(f.c_str());

  std::string report = format(ptext::kFinalReport, escapeAttribute(uid).c_str(), escapeAttribute(sid).c_str(),
                              escapeAttribute(lid).c_str(), escapeAttribute(message).c_str(),
                              escapeAttribute(ctx_.token).c_str(), escapeAttribute(ctx_.verifyCode).c_str());
  log(format(ptext::kReportLog, baseUrl.c_str(), ptext::kPrintedPage));
  // The server's answer is not read.
  if (ctx_.server) {
    std::string answer;
    ctx_.server->send(baseUrl + ptext::kPrintedPage, report, answer);
  }
}

// --- document list printing ---

void DocPrinter::documentListPrint(const std::string& baseUrl, const std::string& uid, const std::string& lid,
                                   const std::string& sid, const std::string& jobText) {
  log(ptext::kListStart);
  // DelTempFile is read first, so it also applies when the job stops early.
  int deleteTemp = ini::getInt(key::kDebug, key::kDelTempFile, 0, ctx_.profilePath);
  std::string folder = temporaryFolder();
  std::vector<std::string> toDelete, workFiles;
  try {
    pugi::xml_document job;
    std::string text = trimmed(jobText);
    job.load_buffer(text.data(), text.size());
    JobPrintSettings settings = readJobPrintSettings(job, ctx_.profilePath);
    // job_ takes this job's settings like mergePrint does.
    job_ = settings;

    // The template document.
    pugi::xml_node templateFile = job.select_node("//FILE").node();
    // A missing FILE or idx downloads index "1". A failed template download does not stop the job;
    // the template is only queued for deletion when it downloaded.
    std::string idx = templateFile ? templateFile.attribute("idx").value() : "";
    if (idx.empty()) idx = "1";
    std::string ext = safeExtension(templateFile ? templateFile.attribute("ext").value() : "", ".ddd");
    std::string templatePath = temporaryPrintFile(folder, "se_", ext);
    std::string url = getFileUrl(baseUrl, uid, sid, idx, lid);
    log(format(ptext::kDownloadLog, url.c_str(), templatePath.c_str()));
    if (!templatePath.empty() && ctx_.fetcher && ctx_.fetcher->download(url, templatePath) == 0)
      toDelete.push_back(templatePath);
    std::string printSettings;
    // Without an existing named printer, printSettings stays empty and each entry prints with the
    // other print flag.
    if (!settings.printerName.empty() && printers::printerExists(settings.printerName).ok()) {
      std::string port;
      printers::printerPort(settings.printerName, port);
      printSettings = settingsText("CUPS", settings.printerName, port, 1, settings, false);
    }

    // The data.
    pugi::xml_document data;
    try {
      // The data's file name is only checked for being present; the data itself is fetched with
      // the index "xml".
      std::string dataName = job.select_node("//DOC_LIST[@file]").node().attribute("file").value();
      std::string dataPath = temporaryPrintFile(folder, "dl_", ".xml");
      std::string dataUrl = getFileUrl(baseUrl, uid, sid, "xml", lid);
      log(format(ptext::kDownloadLog, dataUrl.c_str(), dataPath.c_str()));
      if (dataName.empty() || dataPath.empty() || !ctx_.fetcher || ctx_.fetcher->download(dataUrl, dataPath) != 0) {
        log(ptext::kListDataDownloadFailed);
        throw ListStop{};
      }
      toDelete.push_back(dataPath);
      std::string bytes;
      if (!readWholeFile(dataPath, bytes)) {
        log(ptext::kListDataNotReadable);
        throw ListStop{};
      }
      if (!data.load_buffer(bytes.data(), bytes.size())) {
        log(ptext::kListDataNotLoadable);
        throw ListStop{};
      }
    } catch (const std::exception&) {
      log(ptext::kListDataException);
      throw ListStop{};
    }

    Session s(ctx_);
    if (!s.lib.loaded()) {
      log(doclib::text::kLoadFailed);
      throw ListStop{};
    }
    auto* open = s.fn<doclib::DocFileOpenFn>("DocFileOpen");
    auto* close = s.fn<doclib::DocFileCloseFn>("DocFileClose");
    auto* setup = s.fn<doclib::SetupPrinterExFn>("SetupPrinterEx");
    auto* print = s.fn<doclib::Pgx32PrintFn>("Pgx32Print");
    auto* reflow = s.fn<doclib::DocFileReflowExFn>("DocFileReflowEx");
    if (!open || !close || !setup || !print || !reflow) {
      log(doclib::text::kTooOld);
      throw ListStop{};
    }
    // Entry filling needs the library at kMergeMinimumVersion or newer.
    if (!s.lib.versionAtLeast(doclib::kMergeMinimumVersion)) {
      log(ptext::kListVersion);
      throw ListStop{};
    }
    // The wide variants are preferred. Without either variant of a function, those fields or
    // variables are skipped and the entry still prints.
    auto* topicW = s.fn<doclib::DocFileWriteTopicWFn>("DocFileWriteTopicW");
    auto* topic = s.fn<doclib::DocFileWriteTopicFn>("DocFileWriteTopic");
    auto* sample = s.fn<doclib::DocFileSetVarSampleFn>("DocFileSetVarSample");
    auto* variableW = s.fn<doclib::DocFileWriteVariableExWFn>("DocFileWriteVariableExW");
    auto* variable = s.fn<doclib::DocFileWriteVariableExFn>("DocFileWriteVariableEx");
    auto* clear = s.fn<doclib::DocFileClearVariableFn>("DocFileClearVariable");
    assignColors(s.lib, settings);
    applyStamp(s.lib, settings);
    stampTotals(s.lib, settings);

    int number = 0;
    // Each DOC entry gets a fresh copy of the template, so no filled value carries from one copy
    // to the next. number counts skipped entries too, so the logged numbers match each entry's
    // position.
    for (const pugi::xpath_node& entry : data.select_nodes("//DOC")) {
      ++number;
      std::string work = temporaryPrintFile(folder, "wk_", ext);
      if (work.empty() || !copyFileOver(templatePath, work)) {
        log(format(ptext::kListCopyFailed, number));
        continue;
      }
      workFiles.push_back(work);
      std::string entrySettings = cutTo255(printSettings);
      // The same settings are given again for every entry, before that entry's copy is opened.
      setup(entrySettings.c_str());
      OpenDocument doc(open, close, work);
      if (!doc.ok()) {
        log(format(ptext::kListOpenFailed, number));
        continue;
      }
      for (pugi::xml_node field : entry.node().children("FIELD")) {
        std::string name = field.attribute("name").value();
        std::string value = field.text().get();
        if (topicW) {
          std::u16string n = wide(name), v = wide(value);
          topicW(doc.handle(), wptr(n), wptr(v));
        } else if (topic) {
          topic(doc.handle(), name.c_str(), value.c_str());
        }
      }
      for (pugi::xml_node var : entry.node().children("VAR")) {
        std::string name = var.attribute("name").value();
        std::string mark = var.attribute("mark").value();
        std::string value = var.text().get();
        // The type is lowercased, so "Date" and "DATETIME" are converted too.
        std::string type = asciiLower(var.attribute("type").value());
        if (type == "date" || type == "datetime") value = dateText(value);
        // The previous entry's value goes first, so a variable this entry leaves out shows its sample.
        if (clear) clear(doc.handle(), name.c_str());
        if (sample) sample(doc.handle(), name.c_str(), value.c_str());
        if (variableW) {
          std::u16string n = wide(name), m = wide(mark), v = wide(value);
          variableW(doc.handle(), wptr(n), wptr(m), wptr(v));
        } else if (variable) {
          variable(doc.handle(), name.c_str(), mark.c_str(), value.c_str());
        }
      }
      // Reflow follows the filling, so the new texts are laid out before the print. The print
      // result is not checked, and the entry is logged as done.
      reflow(doc.handle(), 0);
      print(doc.handle(), printSettings.empty() ? 0x8000 : 0x400);
      log(format(ptext::kListEntryDone, number));
    }
  } catch (const ListStop&) {
    // Logged where it stopped.
  } catch (const std::exception&) {
    log(ptext::kListException);
  }
  // The entries' work files are plain copies and always go; the downloads stay for inspection
  // unless DEL_TEMP_FILE asks for them to go too.
  for (const std::string& f : workFiles) ::unlink(f.c_str());
  if (deleteTemp != 0)
    for (const std::string& f : toDelete) ::unlink(f.c_str());
  // Logged however the job ended, after the cleanup.
  log(ptext::kListDone);
}

}  // namespace qor::print
