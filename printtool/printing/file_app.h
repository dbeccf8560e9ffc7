#pragma once
// The file type dialog DlgFileApp (dialog 148 "檔案格式支援檢測"): which file types of the "ext"
// folder the workstation can print and how, with a test print per type.
#include <string>
#include <vector>

#include "printtool/printing/doc_print.h"

namespace qor::print {

inline constexpr int kFileAppDialogId = 148;
inline constexpr int kFileAppButtonColumn = 4;

struct FileTypeRow {
  std::string extension;    // without "."
  std::string association;  // "自訂" for an EXT_PRINT entry, else the file type
  std::string command;      // the EXT_PRINT entry, or how the print server takes the type
  std::string descriptionFile;
};

class FileAppDialog {
 public:
  // The printer supplies the profile, the program folder, the user interface and the log.
  FileAppDialog(DocPrinter& printer, DocPrintContext context);

  // One row per description file "<ext>.txt" in the "ext" folder, by extension.
  std::vector<FileTypeRow> rows() const;
  // The description file's text for the box 1000 "說明".
  std::string description(const FileTypeRow& row) const;
  // The first sample file of the type in the "ext" folder ("" when there is none).
  std::string sampleFile(const std::string& extension) const;
  // The row's "列印測試頁" button: printer dialog, then the sample printed on the chosen printer.
  void testPrint(const FileTypeRow& row);
  // Builds the dialog and shows it (modal).
  void show();

 private:
  std::string extFolder() const;
  DocPrinter& printer_;
  DocPrintContext ctx_;
};

}  // namespace qor::print
