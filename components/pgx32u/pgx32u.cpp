// The exported C functions of libpgx32u.so: open documents by handle, printer set-up, whole and
// page-wise printing through CUPS, conversions, header records and template filling.
#include "components/pgx32u/pgx32u.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_render.h"
#include "components/pgx32u/print_settings.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/printers.h"

// C linkage with default visibility keeps these names exported from the shared library, even when
// the rest is built with hidden visibility.
#define PGX_EXPORT extern "C" __attribute__((visibility("default")))

namespace pgx {
namespace {

// One error text per thread, so DocFileLastError returns the reason from the calling thread's own
// last failure; a later success does not clear it.
thread_local std::string tLastError;

// Records the reason and returns code unchanged, so each error path is a single return fail(code,
// reason).
int fail(int code, std::string reason) {
  tLastError = std::move(reason);
  return code;
}

// One per open handle, shared by the handle map and any call running on it. renderer is the cached
// layout; each edit resets it and ensureLayout rebuilds it.
struct OpenDocument {
  std::mutex docMutex;  // one caller at a time per document
  std::string path;
  Document doc;
  std::unique_ptr<Renderer> renderer;  // null until laid out, reset when the content changes
  std::thread::id layoutThread;        // pango's default font map belongs to one thread
  // A 1-based inclusive range of physical pages, set by DocFilePageHide.
  int firstShown = 1, lastShown = 0;   // 0: to the end
};

// Settings the tool sets once for the prints that follow (process-wide, as the tool expects).
struct StampOverrides {
  // Each field that is set replaces the document's own stamp value. place is read and cleared by
  // the next page printed.
  std::optional<int> rotate, vpos, hpos, place;
  std::optional<bool> merge, total, noskip;
};

// A page-wise print. Pages accumulate in pdf between DocFilePrintBegin and DocFilePrintEnd, and
// lastHandle with stampNumber carries the stamp numbering from one call to the next.
struct PageJob {
  PrintSettings settings;
  std::string pdfPath;
  std::unique_ptr<PdfWriter> pdf;
  int32_t lastHandle = 0;
  int stampNumber = 0;
};

// Three mutexes guard separate groups of state. Calls that need one of them while working on a
// document take the document's docMutex first, and the code shown never holds two of these library
// mutexes at once.
struct Library {
  std::mutex handlesMutex;
  std::map<int32_t, std::shared_ptr<OpenDocument>> handles;
  // Wrapped back to 1 in DocFileOpen, so 0 and negative values are never issued as handles.
  int32_t nextHandle = 1;

  std::mutex settingsMutex;
  std::optional<PrintSettings> setup;
  std::map<int, Rgb> assignedColors;
  StampOverrides stamp;

  std::mutex jobMutex;
  std::unique_ptr<PageJob> job;
};

Library& lib() {
  // Allocated once and never deleted, so no destructor ordering at exit can affect it.
  static Library* instance = new Library;  // outlives every caller, also at process exit
  return *instance;
}

// Returns a shared_ptr copy, so the document stays alive for the caller even if DocFileClose
// erases it from the map at the same time.
std::shared_ptr<OpenDocument> find(int32_t handle) {
  Library& l = lib();
  std::lock_guard lock(l.handlesMutex);
  auto it = l.handles.find(handle);
  return it == l.handles.end() ? nullptr : it->second;
}

// Starts from the document's strike colours and overrides them mode by mode with AssignColor's.
// For example, with document modes 1 and 2 and an assigned mode 1, the result is the assigned mode
// 1 plus the document's mode 2.
std::map<int, Rgb> colorsFor(const Document& doc) {
  std::map<int, Rgb> colors = doc.strikeColors;
  Library& l = lib();
  std::lock_guard lock(l.settingsMutex);
  for (const auto& [mode, c] : l.assignedColors) colors[mode] = c;
  return colors;
}

// A copy of the document's stamp with the overrides applied; place is not part of Stamp and is
// read separately by printPage.
Stamp stampFor(const Document& doc) {
  Stamp s = doc.stamp;
  Library& l = lib();
  std::lock_guard lock(l.settingsMutex);
  const StampOverrides& o = l.stamp;
  if (o.rotate) s.rotate = *o.rotate;
  if (o.vpos) s.vpos = *o.vpos;
  if (o.hpos) s.hpos = *o.hpos;
  if (o.merge) s.merge = *o.merge;
  if (o.total) s.total = *o.total;
  if (o.noskip) s.noskip = *o.noskip;
  return s;
}

// Lays the document out when its content changed since the last layout.
int ensureLayout(OpenDocument& d) {
  // The cached layout is reused only when it exists and was made on this thread; otherwise it is
  // rebuilt. If layout fails, renderer stays null, so the next call tries again.
  if (d.renderer && d.layoutThread == std::this_thread::get_id()) return PGX_OK;
  d.renderer.reset();
  auto r = std::make_unique<Renderer>(d.doc, colorsFor(d.doc));
  std::string error;
  int rc = r->layout(error);
  if (rc != PGX_OK) return fail(rc, error);
  d.renderer = std::move(r);
  d.layoutThread = std::this_thread::get_id();
  return PGX_OK;
}

// Physical page indexes (0-based) that are not hidden.
std::vector<int> shownPages(const OpenDocument& d) {
  // Turns the 1-based range into 0-based indexes clipped to the page count. With 5 pages, the
  // range (2, 0) gives {1,2,3,4}, (2, 10) gives the same, and (7, 0) gives an empty list. The
  // caller must have laid the document out first.
  std::vector<int> pages;
  const int count = d.renderer->pageCount();
  const int last = d.lastShown > 0 ? std::min(d.lastShown, count) : count;
  for (int i = std::max(d.firstShown, 1); i <= last; ++i) pages.push_back(i - 1);
  return pages;
}

// Maps a printer status to a library code and keeps its text as the reason; any outcome not listed
// becomes PGX_ERR_JOB_REFUSED.
int printerError(const qor::printers::Status& s) {
  using qor::printers::Outcome;
  switch (s.outcome) {
    case Outcome::Ok:
      return PGX_OK;
    case Outcome::ServerDown:
      return fail(PGX_ERR_PRINT_SERVER, s.text);
    case Outcome::NoSuchPrinter:
      return fail(PGX_ERR_NO_PRINTER, s.text);
    case Outcome::FileProblem:
      return fail(PGX_ERR_WRITE, s.text);
    default:
      return fail(PGX_ERR_JOB_REFUSED, s.text);
  }
}

// A fresh temporary PDF path (the file exists, empty, until it is rewritten).
std::string temporaryPdf() {
  // The suffix length 4 keeps ".pdf" in place while mkstemps replaces the XXXXXX; an empty result
  // means no file was made, and callers check for that.
  std::string pattern = qor::tempFolder() + "pgx32u-XXXXXX.pdf";
  int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

// Removes the file on every return path of the scope that owns it; an empty path removes nothing.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The job id that submitFile returns is not used.
int submit(const PrintSettings& settings, const std::string& pdf, const std::string& title) {
  qor::printers::JobOptions options = jobOptions(settings);
  options.title = title;
  int jobId = 0;
  return printerError(qor::printers::submitFile(settings.device, pdf, options, jobId));
}

// Renders the shown pages and sends them as one job.
int printDocument(OpenDocument& d, const PrintSettings& settings) {
  // The checks run in this order: a printer is chosen, the layout succeeds, a temporary file
  // exists, and the selection is non-empty; only then is the PDF rendered with the stamp and
  // submitted. The temporary file is removed when this returns.
  if (settings.device.empty()) return fail(PGX_ERR_NO_PRINTER, "no printer chosen");
  if (int rc = ensureLayout(d); rc != PGX_OK) return rc;
  TemporaryFile pdf(temporaryPdf());
  if (pdf.path().empty()) return fail(PGX_ERR_WRITE, "no temporary file for the print");
  const Stamp stamp = stampFor(d.doc);
  std::string error;
  // pagesToPrint narrows the shown pages by the print settings; shownPages has already applied
  // DocFilePageHide.
  const std::vector<int> pages = pagesToPrint(settings, shownPages(d));
  if (pages.empty()) return fail(PGX_ERR_PAGE, "no page of the document is in the range to print");
  if (int rc = renderToPdf(d.doc, *d.renderer, pages, &stamp, pdf.path(), error); rc != PGX_OK) return fail(rc, error);
  return submit(settings, pdf.path(), qor::fileNameOf(d.path));
}

// Resets every setting to its default and fills in only the default printer's name.
int defaultPrinterSettings(PrintSettings& s) {
  s = PrintSettings{};
  qor::printers::Status st = qor::printers::defaultPrinter(s.device);
  if (!st.ok()) return printerError(st);
  if (s.device.empty()) return fail(PGX_ERR_NO_PRINTER, "no default printer");
  return PGX_OK;
}

// Wraps every export: nothing thrown may cross into the caller.
template <class F>
int guarded(const char* what, F&& body) {
  // Out-of-memory becomes PGX_ERR_TOO_LARGE; every other exception becomes PGX_ERR_RENDER, with
  // the export's name in front of the reason.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(PGX_ERR_TOO_LARGE, std::string(what) + ": out of memory");
  } catch (const std::exception& e) {
    return fail(PGX_ERR_RENDER, std::string(what) + ": " + e.what());
  } catch (...) {
    return fail(PGX_ERR_RENDER, std::string(what) + ": unexpected failure");
  }
}

template <class F>
int withDocument(int32_t handle, const char* what, F&& body) {
  // Looks the handle up, then runs body while holding the document's docMutex, so calls on one
  // handle run one at a time.
  return guarded(what, [&]() -> int {
    std::shared_ptr<OpenDocument> d = find(handle);
    if (!d) return fail(PGX_ERR_HANDLE, std::string(what) + ": no document with handle " + std::to_string(handle));
    std::lock_guard lock(d->docMutex);
    return body(*d);
  });
}

// Copies 16-bit units up to the terminating zero and converts them to UTF-8; a null pointer gives
// an empty string.
std::string text16(const uint16_t* s) {
  std::u16string out;
  if (s)
    for (; *s; ++s) out += static_cast<char16_t>(*s);
  return qor::utf16ToUtf8(out);
}

// Truncates to size − 1 bytes plus a terminator, stepping back over continuation bytes (10xxxxxx).
// Example: size 5 with "ab", a 3-byte character and then "c" (6 bytes) starts at byte 4, steps
// back to the lead byte at 2, and keeps "ab". size must be at least 1.
void copyField(char* dst, size_t size, const std::string& src) {
  std::string cut = src;
  // Cut at a character boundary so the field stays valid UTF-8.
  while (cut.size() > size - 1) {
    size_t n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80) --n;
    cut.resize(n);
  }
  std::memcpy(dst, cut.data(), cut.size());
  dst[cut.size()] = '\0';
}

// Finds the variable by name and falls back to its mark when the name is unknown; the mark loop
// has no break, so the last variable with that mark wins. The value is marked written and the
// layout dropped.
int writeVariable(int32_t handle, const std::string& name, const std::string& mark, const std::string& value) {
  return withDocument(handle, "DocFileWriteVariableEx", [&](OpenDocument& d) -> int {
    Variable* v = d.doc.variable(name);
    if (!v && !mark.empty())
      for (auto& candidate : d.doc.variables)
        if (candidate.mark == mark) v = &candidate;
    if (!v) return fail(PGX_ERR_NO_FIELD, "no variable " + name);
    v->value = qor::sanitizeUtf8(value);
    v->written = true;
    d.renderer.reset();
    return PGX_OK;
  });
}

int writeTopic(int32_t handle, const std::string& name, const std::string& text) {
  return withDocument(handle, "DocFileWriteTopic", [&](OpenDocument& d) -> int {
    std::string* t = d.doc.topic(name);
    if (!t) return fail(PGX_ERR_NO_FIELD, "no topic " + name);
    *t = qor::sanitizeUtf8(text);
    d.renderer.reset();
    return PGX_OK;
  });
}

// page is 1-based among the shown pages. The page is drawn into the open page-wise job, not
// printed on its own.
int printPage(int32_t handle, int32_t page) {
  return withDocument(handle, "DocFilePagePrintOut", [&](OpenDocument& d) -> int {
    if (int rc = ensureLayout(d); rc != PGX_OK) return rc;
    std::vector<int> shown = shownPages(d);
    if (page < 1 || page > static_cast<int32_t>(shown.size()))
      return fail(PGX_ERR_PAGE, "no page " + std::to_string(page) + " of " + std::to_string(shown.size()));
    Library& l = lib();
    const Stamp stamp = stampFor(d.doc);
    std::optional<int> place;
    {
      std::lock_guard lock(l.settingsMutex);
      place = l.stamp.place;
      // place applies to one page call only, so it is cleared as soon as it is read.
      l.stamp.place.reset();  // marks the file it was given for
    }
    std::lock_guard lock(l.jobMutex);
    if (!l.job) return fail(PGX_ERR_NO_JOB, "no page-wise job has begun");
    PageJob& job = *l.job;
    // Numbering restarts with each document unless the stamp merges them; the first file of a
    // job (place 0) always starts again.
    if ((!stamp.merge && job.lastHandle != handle) || (place && *place == 0)) job.stampNumber = 0;
    job.lastHandle = handle;
    const int index = shown[page - 1];
    cairo_t* cr = job.pdf->beginPage(d.renderer->pageWidth(index), d.renderer->pageHeight(index));
    // With merge the total is 0, so it is not shown; otherwise it is this document's count of
    // shown pages.
    StampMark mark{&stamp, ++job.stampNumber, stamp.merge ? 0 : static_cast<int>(shown.size())};
    d.renderer->drawPage(cr, index, mark);
    job.pdf->endPage();
    return job.pdf->ok() ? PGX_OK : fail(PGX_ERR_RENDER, "drawing page " + std::to_string(page) + " failed");
  });
}

}  // namespace
}  // namespace pgx

using namespace pgx;

// The file is loaded without any lock held, and the handle map is locked only to register it;
// *handle stays 0 on any failure.
PGX_EXPORT int DocFileOpen(const char* path, int32_t* handle) {
  return guarded("DocFileOpen", [&]() -> int {
    if (!path || !handle) return fail(PGX_ERR_ARGUMENT, "DocFileOpen: null argument");
    *handle = 0;
    auto d = std::make_shared<OpenDocument>();
    d->path = path;
    std::string error;
    if (int rc = loadDocumentFile(d->path, d->doc, error); rc != PGX_OK) return fail(rc, error);
    Library& l = lib();
    std::lock_guard lock(l.handlesMutex);
    int32_t h = l.nextHandle++;
    if (l.nextHandle <= 0) l.nextHandle = 1;
    l.handles[h] = std::move(d);
    *handle = h;
    return PGX_OK;
  });
}

PGX_EXPORT int DocFileClose(int32_t handle) {
  return guarded("DocFileClose", [&]() -> int {
    std::shared_ptr<OpenDocument> d;
    {
      Library& l = lib();
      std::lock_guard lock(l.handlesMutex);
      auto it = l.handles.find(handle);
      if (it == l.handles.end()) return fail(PGX_ERR_HANDLE, "DocFileClose: no document " + std::to_string(handle));
      d = std::move(it->second);
      l.handles.erase(it);
    }
    // Taking the lock waits for a call still running on this document; the document is destroyed
    // when the last shared_ptr to it goes.
    std::lock_guard lock(d->docMutex);  // waits for a call still running on it
    return PGX_OK;
  });
}

PGX_EXPORT int DocFileReadHeadNote(int32_t handle) {
  // Only checks that the handle exists.
  return withDocument(handle, "DocFileReadHeadNote", [](OpenDocument&) -> int { return PGX_OK; });
}

// The second argument is ignored; the cached layout is always dropped and rebuilt.
PGX_EXPORT int DocFileReflowEx(int32_t handle, int32_t) {
  return withDocument(handle, "DocFileReflowEx", [](OpenDocument& d) -> int {
    d.renderer.reset();
    return ensureLayout(d);
  });
}

PGX_EXPORT int DocFilePageNum(int32_t handle, uint16_t* count) {
  return withDocument(handle, "DocFilePageNum", [&](OpenDocument& d) -> int {
    if (!count) return fail(PGX_ERR_ARGUMENT, "DocFilePageNum: null count");
    *count = 0;
    if (int rc = ensureLayout(d); rc != PGX_OK) return rc;
    *count = static_cast<uint16_t>(std::min<size_t>(shownPages(d).size(), 65535));
    return PGX_OK;
  });
}

PGX_EXPORT int DocFilePageHide(int32_t handle, int32_t firstShown, int32_t lastShown) {
  return withDocument(handle, "DocFilePageHide", [&](OpenDocument& d) -> int {
    // (1, 0) shows every page and (3, 2) is rejected. No layout is done here; a range past the end
    // is clipped later by shownPages.
    if (firstShown < 1 || lastShown < 0 || (lastShown > 0 && lastShown < firstShown))
      return fail(PGX_ERR_ARGUMENT, "DocFilePageHide: bad page range");
    d.firstShown = firstShown;
    d.lastShown = lastShown;
    return PGX_OK;
  });
}

PGX_EXPORT int SetupPrinterEx(const char* settings) {
  return guarded("SetupPrinterEx", [&]() -> int {
    PrintSettings parsed;
    std::string error;
    // With a null pointer, the comma expression sets the reason and yields PGX_ERR_SETTINGS.
    int rc = settings ? parseSettings(settings, parsed, error) : (error = "null settings", PGX_ERR_SETTINGS);
    Library& l = lib();
    std::lock_guard lock(l.settingsMutex);
    if (rc != PGX_OK) {
      // A print after a bad set-up must not silently go to the previous printer.
      l.setup = PrintSettings{};
      return fail(rc, error);
    }
    l.setup = parsed;
    return PGX_OK;
  });
}

PGX_EXPORT int DocFilePrint(int32_t handle, int32_t) {
  return withDocument(handle, "DocFilePrint", [&](OpenDocument& d) -> int {
    PrintSettings s;
    if (int rc = defaultPrinterSettings(s); rc != PGX_OK) return rc;
    return printDocument(d, s);
  });
}

PGX_EXPORT int Pgx32Print(int32_t handle, uint16_t flags) {
  return withDocument(handle, "Pgx32Print", [&](OpenDocument& d) -> int {
    PrintSettings s;
    bool haveSetup = false;
    if (flags & PGX_PRINT_WITH_SETUP) {
      Library& l = lib();
      std::lock_guard lock(l.settingsMutex);
      // After a failed SetupPrinterEx the stored settings are empty, so haveSetup is true with no
      // device, and printDocument fails with PGX_ERR_NO_PRINTER instead of using the default
      // printer.
      if (l.setup) s = *l.setup, haveSetup = true;
    }
    if (!haveSetup)
      if (int rc = defaultPrinterSettings(s); rc != PGX_OK) return rc;
    return printDocument(d, s);
  });
}

PGX_EXPORT int DocFilePrintBegin(int32_t handle, const char* settings) {
  return guarded("DocFilePrintBegin", [&]() -> int {
    // Handle 0 is accepted; any other handle is only checked to exist and is not stored in the
    // job.
    if (handle != 0 && !find(handle)) return fail(PGX_ERR_HANDLE, "DocFilePrintBegin: no document");
    auto job = std::make_unique<PageJob>();
    std::string error;
    if (!settings) return fail(PGX_ERR_SETTINGS, "DocFilePrintBegin: null settings");
    if (int rc = parseSettings(settings, job->settings, error); rc != PGX_OK) return fail(rc, error);
    if (job->settings.device.empty()) return fail(PGX_ERR_NO_PRINTER, "no printer chosen");
    if (int rc = printerError(qor::printers::printerExists(job->settings.device)); rc != PGX_OK) return rc;
    job->pdfPath = temporaryPdf();
    if (job->pdfPath.empty()) return fail(PGX_ERR_WRITE, "no temporary file for the print");
    job->pdf = std::make_unique<PdfWriter>(job->pdfPath);
    if (!job->pdf->ok()) {
      unlink(job->pdfPath.c_str());
      return fail(PGX_ERR_WRITE, "cannot write " + job->pdfPath);
    }
    // The new job is fully prepared before jobMutex is taken, and it replaces any job still open.
    Library& l = lib();
    std::lock_guard lock(l.jobMutex);
    if (l.job) {
      // A job left open by a caller that never ended it is dropped, not printed.
      l.job->pdf.reset();
      unlink(l.job->pdfPath.c_str());
    }
    l.job = std::move(job);
    return PGX_OK;
  });
}

PGX_EXPORT int DocFilePagePrintOut(int32_t handle, int32_t page) {
  return printPage(handle, page);
}

PGX_EXPORT int DocFilePagePrintOutEx(int32_t handle, int32_t page, int32_t) {
  return printPage(handle, page);
}

// The blank page takes the size of the document's first <page> and is drawn into the open job.
PGX_EXPORT int PrintBlankPageOut(int32_t handle) {
  return withDocument(handle, "PrintBlankPageOut", [&](OpenDocument& d) -> int {
    const Stamp stamp = stampFor(d.doc);
    Library& l = lib();
    std::lock_guard lock(l.jobMutex);
    if (!l.job) return fail(PGX_ERR_NO_JOB, "no page-wise job has begun");
    const Page& first = d.doc.pages.front();
    cairo_t* cr = l.job->pdf->beginPage(first.widthMm * kPointsPerMm, first.heightMm * kPointsPerMm);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    // Blank pages carry the stamp (and count) only when the stamp does not skip them.
    if (stamp.noskip) {
      // The page number continues the job's count, and the total is left at 0, so it is not shown.
      StampMark mark{&stamp, ++l.job->stampNumber, 0};
      drawStamp(cr, first.widthMm * kPointsPerMm, first.heightMm * kPointsPerMm, mark);
    }
    l.job->pdf->endPage();
    return PGX_OK;
  });
}

// The job is moved out under the lock, so a new DocFilePrintBegin can start at once; the temporary
// PDF is removed on every outcome. The page count is read before finish().
PGX_EXPORT int DocFilePrintEnd(void) {
  return guarded("DocFilePrintEnd", [&]() -> int {
    std::unique_ptr<PageJob> job;
    {
      Library& l = lib();
      std::lock_guard lock(l.jobMutex);
      job = std::move(l.job);
    }
    if (!job) return fail(PGX_ERR_NO_JOB, "DocFilePrintEnd: no page-wise job has begun");
    TemporaryFile pdf(job->pdfPath);
    const int pages = job->pdf->pagesWritten();
    if (!job->pdf->finish()) return fail(PGX_ERR_WRITE, "writing the job's pages failed");
    if (pages == 0) return fail(PGX_ERR_PAGE, "the job has no pages");
    return submit(job->settings, pdf.path(), "pgx32u job");
  });
}

// Modes 0 to kMaxStrikeMode. HTML picks the colour up at once; a document already laid out keeps
// its old colours until an edit or DocFileReflowEx lays it out again.
PGX_EXPORT int AssignColor(int32_t mode, const char* colour) {
  return guarded("AssignColor", [&]() -> int {
    Rgb c;
    if (mode < 0 || mode > kMaxStrikeMode) return fail(PGX_ERR_ARGUMENT, "AssignColor: mode out of range");
    if (!colour || !parseColor(colour, c)) return fail(PGX_ERR_ARGUMENT, "AssignColor: colour unreadable");
    Library& l = lib();
    std::lock_guard lock(l.settingsMutex);
    l.assignedColors[mode] = c;
    return PGX_OK;
  });
}

// Codes: 1 sets rotate mod 360 (370 gives 10, −30 stays −30); 2 sets vpos and hpos, each clamped
// to ±1000; 3 sets merge; 4 sets place for the next page; 5 sets total and noskip. Each value
// stays in force until it is set again.
PGX_EXPORT int DocFileSetBPStampFlag(int32_t code, int32_t value1, int32_t value2) {
  return guarded("DocFileSetBPStampFlag", [&]() -> int {
    Library& l = lib();
    std::lock_guard lock(l.settingsMutex);
    StampOverrides& s = l.stamp;
    switch (code) {
      case 1:
        s.rotate = value1 % 360;
        break;
      case 2:
        s.vpos = std::clamp(value1, -1000, 1000), s.hpos = std::clamp(value2, -1000, 1000);
        break;
      case 3:
        s.merge = value1 != 0;
        break;
      case 4:
        s.place = value1;
        break;
      case 5:
        s.total = value1 != 0, s.noskip = value2 != 0;
        break;
      default:
        return fail(PGX_ERR_ARGUMENT, "DocFileSetBPStampFlag: unknown code " + std::to_string(code));
    }
    return PGX_OK;
  });
}

// Both integer arguments are ignored; the HTML is built from the document itself, with no layout.
PGX_EXPORT int DocFileToHTML(int32_t handle, int32_t, int32_t, const char* outputPath) {
  return withDocument(handle, "DocFileToHTML", [&](OpenDocument& d) -> int {
    if (!outputPath || !*outputPath) return fail(PGX_ERR_ARGUMENT, "DocFileToHTML: no output path");
    if (!qor::writeWholeFile(outputPath, toHtml(d.doc, colorsFor(d.doc))))
      return fail(PGX_ERR_WRITE, std::string("cannot write ") + outputPath);
    return PGX_OK;
  });
}

// Writes the shown pages without a stamp; the last argument is ignored.
PGX_EXPORT int DocFileToPDF(int32_t handle, const char* outputPath, int32_t) {
  return withDocument(handle, "DocFileToPDF", [&](OpenDocument& d) -> int {
    if (!outputPath || !*outputPath) return fail(PGX_ERR_ARGUMENT, "DocFileToPDF: no output path");
    if (int rc = ensureLayout(d); rc != PGX_OK) return rc;
    std::string error;
    int rc = renderToPdf(d.doc, *d.renderer, shownPages(d), nullptr, outputPath, error);
    return rc == PGX_OK ? rc : fail(rc, error);
  });
}

// Reads the file directly, with no handle. pageCount counts the document's <page> elements, not
// the physical pages. The record is built locally and copied in only on success, so on failure the
// caller's record is untouched.
PGX_EXPORT int DocFileHeader(const char* path, void* record) {
  return guarded("DocFileHeader", [&]() -> int {
    if (!path || !record) return fail(PGX_ERR_ARGUMENT, "DocFileHeader: null argument");
    Document doc;
    std::string error;
    if (int rc = loadDocumentFile(path, doc, error); rc != PGX_OK) return fail(rc, error);
    PgxHeaderRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.signature, "DDDH", 4);
    r.recordVersion = 1;
    r.pageCount = static_cast<uint16_t>(std::min<size_t>(doc.pages.size(), 65535));
    copyField(r.keyword, sizeof r.keyword, doc.header.keyword);
    copyField(r.author, sizeof r.author, doc.header.author);
    copyField(r.title, sizeof r.title, doc.header.title);
    copyField(r.docNo, sizeof r.docNo, doc.header.docNo);
    copyField(r.organ, sizeof r.organ, doc.header.organ);
    copyField(r.created, sizeof r.created, doc.header.created);
    copyField(r.modified, sizeof r.modified, doc.header.modified);
    std::memcpy(record, &r, sizeof r);
    return PGX_OK;
  });
}

PGX_EXPORT int DocFileSetVarSample(int32_t handle, const char* name, const char* sample) {
  return withDocument(handle, "DocFileSetVarSample", [&](OpenDocument& d) -> int {
    if (!name) return fail(PGX_ERR_ARGUMENT, "DocFileSetVarSample: null name");
    Variable* v = d.doc.variable(name);
    if (!v) return fail(PGX_ERR_NO_FIELD, std::string("no variable ") + name);
    v->sample = qor::sanitizeUtf8(sample ? sample : "");
    d.renderer.reset();
    return PGX_OK;
  });
}

PGX_EXPORT int DocFileClearVariable(int32_t handle, const char* name) {
  return withDocument(handle, "DocFileClearVariable", [&](OpenDocument& d) -> int {
    bool found = false;
    for (auto& v : d.doc.variables) {
      // A null or empty name clears every variable and never reports a missing one.
      if (name && *name && v.name != name) continue;
      v.value.clear();
      v.written = false;
      found = true;
    }
    d.renderer.reset();
    if (!found && name && *name) return fail(PGX_ERR_NO_FIELD, std::string("no variable ") + name);
    return PGX_OK;
  });
}

PGX_EXPORT int DocFileWriteVariableEx(int32_t handle, const char* name, const char* mark, const char* value) {
  // This null check runs outside guarded, but fail still sets the reason for DocFileLastError.
  if (!name) return fail(PGX_ERR_ARGUMENT, "DocFileWriteVariableEx: null name");
  return writeVariable(handle, name, mark ? mark : "", value ? value : "");
}

PGX_EXPORT int DocFileWriteVariableExW(int32_t handle, const uint16_t* name, const uint16_t* mark,
                                       const uint16_t* value) {
  if (!name) return fail(PGX_ERR_ARGUMENT, "DocFileWriteVariableExW: null name");
  return writeVariable(handle, text16(name), text16(mark), text16(value));
}

PGX_EXPORT int DocFileWriteTopic(int32_t handle, const char* name, const char* text) {
  if (!name) return fail(PGX_ERR_ARGUMENT, "DocFileWriteTopic: null name");
  return writeTopic(handle, name, text ? text : "");
}

PGX_EXPORT int DocFileWriteTopicW(int32_t handle, const uint16_t* name, const uint16_t* text) {
  if (!name) return fail(PGX_ERR_ARGUMENT, "DocFileWriteTopicW: null name");
  return writeTopic(handle, text16(name), text16(text));
}

// Returns the number of bytes copied, after any cut at a character boundary; a null buffer or size
// ≤ 0 copies nothing and returns 0.
PGX_EXPORT int DocFileLastError(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  copyField(buffer, static_cast<size_t>(size), tLastError);
  return static_cast<int>(std::strlen(buffer));
}
