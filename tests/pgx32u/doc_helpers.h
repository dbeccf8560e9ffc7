#pragma once
// What the document library tests share: the library's functions fetched by name, and the poppler
// tools to read PDFs back.
#include <string>

#include "printtool/printing/doclib/doclib.h"

namespace pgxtest {

// Every function of the library, fetched from the staged libpgx32u.so.
struct Api {
  explicit Api(qor::doclib::Library& lib);
  qor::doclib::DocFileOpenFn* open;
  qor::doclib::DocFileCloseFn* close;
  qor::doclib::SetupPrinterExFn* setup;
  qor::doclib::DocFilePrintFn* print;
  qor::doclib::Pgx32PrintFn* pgxPrint;
  qor::doclib::DocFileReflowExFn* reflow;
  qor::doclib::DocFilePageHideFn* hide;
  qor::doclib::DocFilePageNumFn* pageNum;
  qor::doclib::DocFilePrintBeginFn* begin;
  qor::doclib::DocFilePagePrintOutFn* page;
  qor::doclib::PrintBlankPageOutFn* blank;
  qor::doclib::DocFilePrintEndFn* end;
  qor::doclib::AssignColorFn* assignColor;
  qor::doclib::DocFileSetBPStampFlagFn* stampFlag;
  qor::doclib::DocFileHeaderFn* header;
  qor::doclib::DocFileWriteTopicFn* writeTopic;
  qor::doclib::DocFileWriteTopicWFn* writeTopicW;
  qor::doclib::DocFileWriteVariableExFn* writeVariable;
  qor::doclib::DocFileWriteVariableExWFn* writeVariableW;
  qor::doclib::DocFileClearVariableFn* clearVariable;
  qor::doclib::DocFileSetVarSampleFn* setSample;
  int (*lastError)(char*, int32_t);
  bool complete() const;
  std::string error() const;
};

// Output of a program run with the arguments given (stdout only); "" when it fails.
std::string run(const std::string& commandLine);
int pdfPages(const std::string& pdf);
std::string pdfText(const std::string& pdf, int firstPage = 0, int lastPage = 0);
std::string quote(const std::string& s);

}  // namespace pgxtest
