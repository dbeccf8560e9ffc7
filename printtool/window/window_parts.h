#pragma once
// The main window's printers, pop-up notifier and small dialogs: the printer list it holds (from the
// print server at start-up, or from the profile's port cache with ReadCach), the notifier's skin,
// the file type dialog and the parameter dialog with its printer rescan.
#include <functional>
#include <mutex>
#include <string>

#include "printtool/printing/doc_print.h"
#include "printtool/window/main_window.h"
#include "ui/ui.h"

namespace qor::print {

class DesktopParts : public MainWindowParts {
 public:
  // The context gives the profile, the program folder (the "ext" folder), the log and the user
  // interface.
  explicit DesktopParts(DocPrintContext context);

  // The list the wait requests carry; "" until the window has built one. Any thread.
  std::string printerList() const;

  // The main window's command 32777, run by the parameter dialog's "瀏覽".
  std::function<void()> chooseSaveFolder;

  void createNotifier(bool largeSkin) override;
  void printersFromProfile() override;
  void enumeratePrinters() override;
  void showFileAppDialog() override;
  void showParamSetDialog() override;

 private:
  void setPrinterList(std::string list);

  DocPrintContext ctx_;
  DocPrinter printer_;
  mutable std::mutex listMutex_;
  std::string printerList_;
};

}  // namespace qor::print
