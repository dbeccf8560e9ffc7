/*
 * Api looks up each of the document library's functions by name from a loaded
 * qor::doclib::Library, and complete() reports whether every lookup gave a non-null pointer, which
 * the fixtures assert before calling any. The free helpers shell out: run captures a command's
 * stdout through popen, quote makes one single-quoted shell word, and pdfPages and pdfText read a
 * PDF back through poppler's pdfinfo and pdftotext.
 */
#include "doc_helpers.h"

#include <cstdio>
#include <cstdlib>

namespace pgxtest {

Api::Api(qor::doclib::Library& lib) {
  using namespace qor::doclib;
  open = lib.function<DocFileOpenFn>("DocFileOpen");
  close = lib.function<DocFileCloseFn>("DocFileClose");
  setup = lib.function<SetupPrinterExFn>("SetupPrinterEx");
  print = lib.function<DocFilePrintFn>("DocFilePrint");
  pgxPrint = lib.function<Pgx32PrintFn>("Pgx32Print");
  reflow = lib.function<DocFileReflowExFn>("DocFileReflowEx");
  hide = lib.function<DocFilePageHideFn>("DocFilePageHide");
  pageNum = lib.function<DocFilePageNumFn>("DocFilePageNum");
  begin = lib.function<DocFilePrintBeginFn>("DocFilePrintBegin");
  page = lib.function<DocFilePagePrintOutFn>("DocFilePagePrintOut");
  blank = lib.function<PrintBlankPageOutFn>("PrintBlankPageOut");
  end = lib.function<DocFilePrintEndFn>("DocFilePrintEnd");
  assignColor = lib.function<AssignColorFn>("AssignColor");
  stampFlag = lib.function<DocFileSetBPStampFlagFn>("DocFileSetBPStampFlag");
  header = lib.function<DocFileHeaderFn>("DocFileHeader");
  writeTopic = lib.function<DocFileWriteTopicFn>("DocFileWriteTopic");
  writeTopicW = lib.function<DocFileWriteTopicWFn>("DocFileWriteTopicW");
  writeVariable = lib.function<DocFileWriteVariableExFn>("DocFileWriteVariableEx");
  writeVariableW = lib.function<DocFileWriteVariableExWFn>("DocFileWriteVariableExW");
  clearVariable = lib.function<DocFileClearVariableFn>("DocFileClearVariable");
  setSample = lib.function<DocFileSetVarSampleFn>("DocFileSetVarSample");
  lastError = lib.function<int(char*, int32_t)>("DocFileLastError");
}

// True only if all 22 pointers fetched by the constructor are non-null.
bool Api::complete() const {
  return open && close && setup && print && pgxPrint && reflow && hide && pageNum && begin && page && blank && end &&
         assignColor && stampFlag && header && writeTopic && writeTopicW && writeVariable && writeVariableW &&
         clearVariable && setSample && lastError;
}

// Passes a 512-byte buffer and its size to DocFileLastError and returns the text written there.
std::string Api::error() const {
  char buf[512];
  lastError(buf, sizeof buf);
  return buf;
}

// Reads until fread returns 0. Stderr is not captured and the exit status is ignored, so a failing
// command just yields whatever it printed, and a failed popen yields "".
std::string run(const std::string& commandLine) {
  std::string out;
  FILE* p = popen(commandLine.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Each ' becomes '\'' (close, escaped quote, reopen). For example, a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// atoi skips the spaces after the 6-character "Pages:" label. The result is -1 when pdfinfo
// printed no such line, for example when the file is missing.
int pdfPages(const std::string& pdf) {
  std::string info = run("pdfinfo " + quote(pdf) + " 2>/dev/null");
  size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// A bound of 0 or less is left out, so the default prints all pages. The "-" output sends the text
// to stdout, where run collects it.
std::string pdfText(const std::string& pdf, int firstPage, int lastPage) {
  std::string range;
  if (firstPage > 0) range += " -f " + std::to_string(firstPage);
  if (lastPage > 0) range += " -l " + std::to_string(lastPage);
  return run("pdftotext" + range + " " + quote(pdf) + " - 2>/dev/null");
}

}  // namespace pgxtest
