#pragma once
// The print tool's side of the document library pgx32u: the library is loaded by file name at
// each use (the program folder, then the bare name through the loader's search, then the system
// library folder), its functions fetched by name, and it is released when the Library object goes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::doclib {

inline constexpr const char* kLibraryFile = "libpgx32u.so";
// Merge printing needs at least this file version of the library.
inline constexpr const char* kMergeMinimumVersion = "1.0.3.189";

namespace text {
inline constexpr const char* kLoadFailed = "載入 pgx32u.dll 失敗!";
inline constexpr const char* kTooOld = "pgx32u.dll 版本太舊!";
}  // namespace text

// Results of the conversions when the library itself cannot do the work.
inline constexpr int kNoLibrary = 1;
inline constexpr int kNoFunctionOrDocument = 14;

// The library's functions (caller-cleans C calls; 8-bit texts are UTF-8).
using DocFileOpenFn = int(const char*, int32_t*);
using DocFileCloseFn = int(int32_t);
using SetupPrinterExFn = int(const char*);
using DocFilePrintFn = int(int32_t, int32_t);
using Pgx32PrintFn = int(int32_t, uint16_t);
using DocFileReflowExFn = int(int32_t, int32_t);
using DocFileReadHeadNoteFn = int(int32_t);
using DocFilePageHideFn = int(int32_t, int32_t, int32_t);
using DocFilePageNumFn = int(int32_t, uint16_t*);
using DocFilePrintBeginFn = int(int32_t, const char*);
using DocFilePagePrintOutFn = int(int32_t, int32_t);
using DocFilePrintEndFn = int();
using PrintBlankPageOutFn = int(int32_t);
using AssignColorFn = int(int32_t, const char*);
using DocFileSetBPStampFlagFn = int(int32_t, int32_t, int32_t);

// The codes of DocFileSetBPStampFlag, each with the two values it takes.
namespace stamp_code {
inline constexpr int32_t kRotate = 1;     // rotate, 0
inline constexpr int32_t kPosition = 2;   // vertical, horizontal position
inline constexpr int32_t kMerge = 3;      // merge, 0
inline constexpr int32_t kFilePlace = 4;  // the file's place in a merged job (below), 0
inline constexpr int32_t kTotal = 5;      // total, noskip
}  // namespace stamp_code

// The place values of stamp code 4.
namespace file_place {
inline constexpr int32_t kFirst = 0;
inline constexpr int32_t kBetween = 0x100;  // another file follows
inline constexpr int32_t kLast = 0x200;
}  // namespace file_place
using DocFileToHTMLFn = int(int32_t, int32_t, int32_t, const char*);
using DocFileToPDFFn = int(int32_t, const char*, int32_t);
using DocFileHeaderFn = int(const char*, void*);
using DocFileSetVarSampleFn = int(int32_t, const char*, const char*);
using DocFileClearVariableFn = int(int32_t, const char*);
using DocFileWriteVariableExFn = int(int32_t, const char*, const char*, const char*);
using DocFileWriteVariableExWFn = int(int32_t, const uint16_t*, const uint16_t*, const uint16_t*);
using DocFileWriteTopicFn = int(int32_t, const char*, const char*);
using DocFileWriteTopicWFn = int(int32_t, const uint16_t*, const uint16_t*);

inline constexpr size_t kHeaderRecordSize = 774;

class Library {
 public:
  // programFolder: where the tool's own files lie (with a trailing '/'); "" = the running program's.
  // systemFolder: the last place tried; "" = the platform's library folder.
  explicit Library(std::string programFolder = "", std::string systemFolder = "");
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The file that was loaded ("" when none).
  const std::string& path() const { return path_; }
  // What the loader said when no place had a usable library.
  const std::string& loadError() const { return loadError_; }

  template <class Fn>
  Fn* function(const char* name) const {
    return reinterpret_cast<Fn*>(symbol(name));
  }
  // The library file's version stamp ("a.b.c.d"), if it has one.
  std::optional<std::string> fileVersion() const;
  bool versionAtLeast(std::string_view minimum) const;

  // The places tried, in order (for the log and the tests).
  std::vector<std::string> candidates() const;

 private:
  void* symbol(const char* name) const;
  std::string programFolder_, systemFolder_;
  void* handle_ = nullptr;
  std::string path_;
  std::string loadError_;
};

// The functions printing a document needs. resolve() is false when a required one is missing
// (the library is too old: log text::kTooOld); the optional ones may stay null.
struct PrintFunctions {
  Pgx32PrintFn* pgx32Print = nullptr;
  DocFileOpenFn* open = nullptr;
  DocFileCloseFn* close = nullptr;
  SetupPrinterExFn* setupPrinterEx = nullptr;
  DocFilePrintFn* print = nullptr;
  DocFileReflowExFn* reflowEx = nullptr;
  AssignColorFn* assignColor = nullptr;
  DocFileSetBPStampFlagFn* setStampFlag = nullptr;  // optional
  DocFilePageHideFn* pageHide = nullptr;            // optional
  DocFileReadHeadNoteFn* readHeadNote = nullptr;    // optional
  bool resolve(const Library& lib);
};

// The page-wise job of merge printing (all required but the page count and the Ex page call).
struct PageWiseFunctions {
  DocFileOpenFn* open = nullptr;
  DocFileCloseFn* close = nullptr;
  DocFilePrintBeginFn* begin = nullptr;
  DocFilePagePrintOutFn* pagePrintOut = nullptr;
  DocFilePagePrintOutFn* pagePrintOutEx = nullptr;  // optional, (handle, page) is all it is given
  PrintBlankPageOutFn* blankPage = nullptr;
  DocFilePrintEndFn* end = nullptr;
  DocFilePageNumFn* pageNum = nullptr;    // optional: 0 pages without it
  DocFilePageHideFn* pageHide = nullptr;  // optional
  AssignColorFn* assignColor = nullptr;
  DocFileSetBPStampFlagFn* setStampFlag = nullptr;
  bool resolve(const Library& lib);
};

// Template filling of document-list printing; the W forms are preferred when present.
struct TemplateFunctions {
  DocFileSetVarSampleFn* setVarSample = nullptr;
  DocFileClearVariableFn* clearVariable = nullptr;
  DocFileWriteVariableExFn* writeVariableEx = nullptr;
  DocFileWriteVariableExWFn* writeVariableExW = nullptr;  // optional
  DocFileWriteTopicFn* writeTopic = nullptr;
  DocFileWriteTopicWFn* writeTopicW = nullptr;  // optional
  bool resolve(const Library& lib);
};

// The conversions behind hdfapi toPdf / toHtml: 0 done, kNoLibrary when the library does not load,
// kNoFunctionOrDocument when a function is missing or the document does not open, else the
// library's own result.
int convertToPdf(Library& lib, const std::string& document, const std::string& output);
int convertToHtml(Library& lib, const std::string& document, const std::string& output, int option);

// The keyword and author texts of a document's header record (dddList). False when the library
// lacks DocFileHeader or the file has no readable header; the texts then stay empty.
struct HeaderTexts {
  std::string keyword, author;
};
bool readHeader(Library& lib, const std::string& document, HeaderTexts& out);

}  // namespace qor::doclib
