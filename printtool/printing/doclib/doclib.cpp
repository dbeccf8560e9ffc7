/*
 * Loads the shared document library from up to three places, keeps its handle and the path of the
 * file actually mapped, and hands out entry points by name through Library::function.
 * Library::function goes through symbol(), which yields null when nothing loaded. The three
 * function tables fetch all their pointers in one pass and report whether their required subset
 * resolved. The conversions and readHeader look up their own entry points on every call. The
 * conversions open the document through a scoped handle, so DocFileClose runs on every return
 * after a successful open. All function pointers come from the handle the Library destructor
 * releases.
 */
#include "printtool/printing/doclib/doclib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/locations.h"
#include "platform/version_stamp.h"

#ifndef QOR_SYSTEM_LIBRARY_DIR
// Fallback system folder when the build defines none; withSlash normalises it like any given
// folder.
#define QOR_SYSTEM_LIBRARY_DIR "/usr/lib/"
#endif

namespace qor::doclib {
namespace {

// The library's document handle for the length of one operation.
class DocumentHandle {
 public:
  // A nonzero result from the open call counts as failure and leaves the handle 0, which get()
  // reports and the destructor skips.
  DocumentHandle(DocFileOpenFn* open, DocFileCloseFn* close, const std::string& path) : close_(close) {
    if (open(path.c_str(), &handle_) != 0) handle_ = 0;
  }
  // Closes only a handle that opened, so the close function never receives 0.
  ~DocumentHandle() {
    if (handle_) close_(handle_);
  }
  // Not copyable: a copy would close the same handle twice.
  DocumentHandle(const DocumentHandle&) = delete;
  DocumentHandle& operator=(const DocumentHandle&) = delete;
  int32_t get() const { return handle_; }

 private:
  DocFileCloseFn* close_;
  int32_t handle_ = 0;
};

// Appends one '/' to a non-empty folder lacking it; an empty folder stays empty, e.g. "/opt/x"
// becomes "/opt/x/".
std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// Empty arguments fall back to the install folder and the build's system folder; both pass through
// withSlash before candidates() joins file names onto them.
Library::Library(std::string programFolder, std::string systemFolder)
    : programFolder_(withSlash(programFolder.empty() ? installFolder() : std::move(programFolder))),
      systemFolder_(withSlash(systemFolder.empty() ? QOR_SYSTEM_LIBRARY_DIR : std::move(systemFolder))) {
  // Stops at the first candidate that loads; each failure overwrites loadError_, so after a total
  // failure it holds the last place's message.
  for (const std::string& candidate : candidates()) {
    // The GLib type system the library brings along cannot be unloaded safely: the code stays
    // mapped after dlclose, the handle is released all the same.
    handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_) break;
    const char* why = dlerror();
    // dlerror can return null, hence the fallback naming the candidate.
    loadError_ = why ? why : "cannot load " + candidate;
  }
  if (!handle_) return;
  // A successful load clears the messages left by earlier failed candidates.
  loadError_.clear();
  struct link_map* map = nullptr;
  // Records the file actually mapped, which for the bare-name candidate is wherever the loader's
  // search found it; if dlinfo fails path_ stays empty and fileVersion has nothing to read.
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path_ = map->l_name;
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

// Program folder first, then the bare name so dlopen searches its usual paths, then the system
// folder, e.g. "<programFolder>" + kLibraryFile first.
std::vector<std::string> Library::candidates() const {
  return {programFolder_ + kLibraryFile, kLibraryFile, systemFolder_ + kLibraryFile};
}

// Null both when nothing loaded and when the name is absent, so callers test a single pointer.
void* Library::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::optional<std::string> Library::fileVersion() const {
  if (path_.empty()) return std::nullopt;
  return readFileVersion(path_);
}

// False when no version can be read; otherwise the result is VersionNumber's comparison of the two
// parsed values.
bool Library::versionAtLeast(std::string_view minimum) const {
  std::optional<std::string> v = fileVersion();
  return v && VersionNumber::parse(*v) >= VersionNumber::parse(minimum);
}

// Fetches every pointer, optional ones included, but succeeds only when the seven required ones
// resolved; setStampFlag, pageHide and readHeadNote may stay null and need checks before use.
bool PrintFunctions::resolve(const Library& lib) {
  pgx32Print = lib.function<Pgx32PrintFn>("Pgx32Print");
  open = lib.function<DocFileOpenFn>("DocFileOpen");
  close = lib.function<DocFileCloseFn>("DocFileClose");
  setupPrinterEx = lib.function<SetupPrinterExFn>("SetupPrinterEx");
  print = lib.function<DocFilePrintFn>("DocFilePrint");
  reflowEx = lib.function<DocFileReflowExFn>("DocFileReflowEx");
  assignColor = lib.function<AssignColorFn>("AssignColor");
  setStampFlag = lib.function<DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag");
  pageHide = lib.function<DocFilePageHideFn>("DocFilePageHide");
  readHeadNote = lib.function<DocFileReadHeadNoteFn>("DocFileReadHeadNote");
  return pgx32Print && open && close && setupPrinterEx && print && reflowEx && assignColor;
}

// Either page output call suffices, so callers must use whichever resolved; pageNum and pageHide
// may stay null.
bool PageWiseFunctions::resolve(const Library& lib) {
  open = lib.function<DocFileOpenFn>("DocFileOpen");
  close = lib.function<DocFileCloseFn>("DocFileClose");
  begin = lib.function<DocFilePrintBeginFn>("DocFilePrintBegin");
  pagePrintOut = lib.function<DocFilePagePrintOutFn>("DocFilePagePrintOut");
  pagePrintOutEx = lib.function<DocFilePagePrintOutFn>("DocFilePagePrintOutEx");
  blankPage = lib.function<PrintBlankPageOutFn>("PrintBlankPageOut");
  end = lib.function<DocFilePrintEndFn>("DocFilePrintEnd");
  pageNum = lib.function<DocFilePageNumFn>("DocFilePageNum");
  pageHide = lib.function<DocFilePageHideFn>("DocFilePageHide");
  assignColor = lib.function<AssignColorFn>("AssignColor");
  setStampFlag = lib.function<DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag");
  return open && close && begin && (pagePrintOut || pagePrintOutEx) && blankPage && end && assignColor && setStampFlag;
}

// Each write needs its 8-bit or its W form; setVarSample and clearVariable are required outright.
bool TemplateFunctions::resolve(const Library& lib) {
  setVarSample = lib.function<DocFileSetVarSampleFn>("DocFileSetVarSample");
  clearVariable = lib.function<DocFileClearVariableFn>("DocFileClearVariable");
  writeVariableEx = lib.function<DocFileWriteVariableExFn>("DocFileWriteVariableEx");
  writeVariableExW = lib.function<DocFileWriteVariableExWFn>("DocFileWriteVariableExW");
  writeTopic = lib.function<DocFileWriteTopicFn>("DocFileWriteTopic");
  writeTopicW = lib.function<DocFileWriteTopicWFn>("DocFileWriteTopicW");
  return setVarSample && clearVariable && (writeVariableEx || writeVariableExW) && (writeTopic || writeTopicW);
}

namespace {
// Shared frame of the conversions: checks the library, fetches open and close, opens the document,
// runs the conversion on the handle and returns its result, closing the document when doc leaves
// scope.
template <class Convert>
int convert(Library& lib, const std::string& document, Convert&& run) {
  if (!lib.loaded()) return kNoLibrary;
  auto* open = lib.function<DocFileOpenFn>("DocFileOpen");
  auto* close = lib.function<DocFileCloseFn>("DocFileClose");
  if (!open || !close) return kNoFunctionOrDocument;
  DocumentHandle doc(open, close, document);
  if (!doc.get()) return kNoFunctionOrDocument;
  return run(doc.get());
}
}  // namespace

int convertToPdf(Library& lib, const std::string& document, const std::string& output) {
  auto* toPdf = lib.function<DocFileToPDFFn>("DocFileToPDF");
  // With no library loaded toPdf is null too, but convert returns kNoLibrary before the lambda
  // could run, so this check applies only to a loaded library.
  if (lib.loaded() && !toPdf) return kNoFunctionOrDocument;
  return convert(lib, document, [&](int32_t h) { return toPdf(h, output.c_str(), 0); });
}

int convertToHtml(Library& lib, const std::string& document, const std::string& output, int option) {
  auto* toHtml = lib.function<DocFileToHTMLFn>("DocFileToHTML");
  if (lib.loaded() && !toHtml) return kNoFunctionOrDocument;
  return convert(lib, document, [&](int32_t h) { return toHtml(h, option, 0, output.c_str()); });
}

bool readHeader(Library& lib, const std::string& document, HeaderTexts& out) {
  // Cleared first so both texts are empty on every false return.
  out = HeaderTexts{};
  auto* header = lib.function<DocFileHeaderFn>("DocFileHeader");
  if (!header) return false;
  unsigned char record[kHeaderRecordSize];
  // Zeroed so a field the library leaves unfilled reads as empty.
  std::memset(record, 0, sizeof record);
  if (header(document.c_str(), record) != 0) return false;
  // Record layout: signature[4], version u16, pages u16, keyword[256], author[64], ...
  auto field = [&](size_t offset, size_t size) {
    const char* p = reinterpret_cast<const char*>(record + offset);
    // strnlen bounds each text by its field size, so a field without a terminating zero stops at
    // the field's end instead of running into the next.
    return std::string(p, strnlen(p, size));
  };
  // Offsets follow the layout above: 4 + 2 + 2 = 8 for keyword, 8 + 256 = 264 for author, and 264
  // + 64 = 328 stays within the 774-byte record.
  out.keyword = field(8, 256);
  out.author = field(264, 64);
  return true;
}

}  // namespace qor::doclib
