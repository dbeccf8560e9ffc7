/*
 * Builds the file type support dialog from the "ext" folder beneath the program folder. Each
 * description file "<ext>.txt" gives one row, whose association and command come either from the
 * profile's assigned command or from the system MIME type and whether the print system accepts
 * that type. show() copies the row table into the dialog's button and description callbacks, so
 * they work on the rows as they were when the dialog opened. The test print asks for a printer and
 * finds the type's first sample file. It then either starts the assigned program or submits the
 * file to the print queue.
 */
#include "printtool/printing/file_app.h"

#include <algorithm>
#include <filesystem>

#include "platform/child_wait.h"
#include "platform/codepage.h"
#include "platform/file_types.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/printing/print_texts.h"

namespace qor::print {
namespace {

namespace fs = std::filesystem;

// False whenever s is shorter than tail.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "<ext>.txt" with an extension free of dots describes a type; any other file is a sample (so a
// sample of the txt type carries a dot in its stem, "test.page.txt").
bool isDescription(const std::string& name) {
  // The only dot must be that of ".txt", with something before it: "pdf.txt" qualifies (dot at 3 =
  // 7 - 4), "test.page.txt" does not (first dot at 4, not 9), and ".txt" alone fails the size
  // check.
  return name.size() > 4 && endsWith(name, ".txt") && name.find('.') == name.size() - 4;
}

}  // namespace

FileAppDialog::FileAppDialog(DocPrinter& printer, DocPrintContext context)
    : printer_(printer), ctx_(std::move(context)) {
  // Normalised here because extFolder appends "ext/" straight onto it.
  if (!ctx_.programFolder.empty() && ctx_.programFolder.back() != '/') ctx_.programFolder += '/';
}

std::string FileAppDialog::extFolder() const {
  return ctx_.programFolder + "ext/";
}

std::vector<FileTypeRow> FileAppDialog::rows() const {
  std::vector<FileTypeRow> out;
  std::error_code ec;
  // The error_code form leaves the loop empty instead of throwing when the folder cannot be
  // opened.
  for (const fs::directory_entry& e : fs::directory_iterator(extFolder(), ec)) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || !isDescription(name)) continue;
    FileTypeRow row;
    // Drops ".txt", e.g. "pdf.txt" gives "pdf".
    row.extension = name.substr(0, name.size() - 4);
    row.descriptionFile = e.path().string();
    std::string assigned = assignedCommand(ctx_.profilePath, row.extension);
    // A profile assignment wins over the system association, and its command is shown verbatim.
    if (!assigned.empty()) {
      row.association = ptext::kCustom;
      row.command = assigned;
    } else {
      row.association = filetypes::systemMimeTypes().typeFor(row.extension);
      std::vector<std::string> formats;
      // "printto" is offered only when the type has a MIME type and the print system's document
      // formats accept it; a failing format query leaves the command empty.
      if (!row.association.empty() && filetypes::documentFormats("", formats).ok() &&
          filetypes::formatAccepted(formats, row.association))
        row.command = "printto";
    }
    out.push_back(std::move(row));
  }
  // Directory order is unspecified, so rows are sorted by extension, which also fixes the numbers
  // show() gives them.
  std::sort(out.begin(), out.end(),
            [](const FileTypeRow& a, const FileTypeRow& b) { return a.extension < b.extension; });
  return out;
}

std::string FileAppDialog::description(const FileTypeRow& row) const {
  std::string text;
  readWholeFile(row.descriptionFile, text);
  return text;
}

std::string FileAppDialog::sampleFile(const std::string& extension) const {
  std::vector<std::string> found;
  std::error_code ec;
  // Extensions compare in ASCII lower case, so "PDF" finds "sample.pdf".
  std::string wanted = "." + asciiLower(extension);
  for (const fs::directory_entry& e : fs::directory_iterator(extFolder(), ec)) {
    std::string name = e.path().filename().string();
    // Description files are excluded so the txt type's own description is never taken as its
    // sample.
    if (e.is_regular_file(ec) && !isDescription(name) && asciiLower(extensionOf(name)) == wanted)
      found.push_back(e.path().string());
  }
  // Sorting makes the choice stable: the lexically first matching path wins.
  std::sort(found.begin(), found.end());
  return found.empty() ? std::string() : found.front();
}

void FileAppDialog::testPrint(const FileTypeRow& row) {
  if (!ctx_.ui) return;
  std::vector<printers::PrinterEntry> queues;
  printers::listPrinters(queues);
  ui::PrinterDialog dialog;
  for (const printers::PrinterEntry& q : queues) {
    dialog.printers.push_back(q.name);
    // The default queue becomes the preselection; if several claim it, the last one listed wins.
    if (q.isDefault) dialog.preselected = q.name;
  }
  std::optional<std::string> device = ctx_.ui->choosePrinter(dialog);
  if (!device) return;
  std::string sample = sampleFile(row.extension);
  if (sample.empty()) {
    ctx_.ui->messageBox(ui::MessageBox(ptext::kMessageCaption, ptext::kNoTestFile));
    return;
  }
  bool started = false;
  // An assigned program for this sample and device takes precedence; otherwise the file goes
  // straight to the print queue.
  if (std::optional<AssignedProgram> program = printer_.findAssignedProgram(sample, *device)) {
    StartRequest request;
    request.program = program->program;
    request.arguments = program->arguments;
    request.workingFolder = folderOf(program->program);
    request.show = ShowState::Minimized;
    long pid = startProcess(request);
    started = pid > 0;
    // The dialog does not wait for the printing program.
    if (started) releaseChild(pid);
  } else {
    const JobPrintSettings& job = printer_.jobSettings();
    printers::JobOptions options;
    options.title = fileNameOf(sample);
    // Negative paper values are clamped to 0.
    options.paperSource = std::max(job.paper, 0);
    // Colour setting 1 forces monochrome and 2 forces colour; any other value keeps the printer's
    // setting.
    options.color = job.color == 1   ? printers::ColorMode::Monochrome
                    : job.color == 2 ? printers::ColorMode::Color
                                     : printers::ColorMode::Keep;
    int jobId = 0;
    printers::Status status = printers::submitFile(*device, sample, options, jobId);
    // A rejected job that named a paper source is retried once with source 0; only the second
    // status counts.
    if (!status.ok() && options.paperSource > 0) {
      options.paperSource = 0;
      status = printers::submitFile(*device, sample, options, jobId);
    }
    started = status.ok();
    if (!started && ctx_.log) ctx_.log->log(status.text);
  }
  // Both paths report failure with the same message; only the queue path also logs the status
  // text.
  if (!started) ctx_.ui->messageBox(ui::MessageBox(ptext::kMessageCaption, ptext::kTestPrintFailed));
}

void FileAppDialog::show() {
  if (!ctx_.ui) return;
  std::vector<FileTypeRow> table = rows();
  ui::ReportDialog dialog;
  dialog.dialogId = kFileAppDialogId;
  dialog.title = ptext::kFileAppTitle;
  dialog.columns = {ptext::kColNumber, ptext::kColFormat, ptext::kColAssociation, ptext::kColCommand, ptext::kColCheck};
  // Row numbers are 1-based and at least two digits wide, e.g. "01" for the first row.
  for (size_t i = 0; i < table.size(); ++i)
    dialog.rows.push_back({format("%02zu", i + 1), table[i].extension, table[i].association, table[i].command, ""});
  dialog.buttonColumn = kFileAppButtonColumn;
  dialog.buttonText = ptext::kTestPage;
  dialog.descriptionLabel = ptext::kDescription;
  // The callbacks hold their own copy of the table and check the index, so a negative or
  // out-of-range row does nothing.
  dialog.onButton = [this, table](int row, int) {
    if (row >= 0 && static_cast<size_t>(row) < table.size()) testPrint(table[row]);
  };
  dialog.describe = [this, table](int row) {
    return row >= 0 && static_cast<size_t>(row) < table.size() ? description(table[row]) : std::string();
  };
  ctx_.ui->reportDialog(dialog);
}

}  // namespace qor::print
