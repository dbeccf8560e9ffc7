#include "printtool/window/window_parts.h"

#include "common/printer_list.h"
#include "printtool/printing/file_app.h"
#include "printtool/window/tool_dialogs.h"

namespace qor::print {

DesktopParts::DesktopParts(DocPrintContext context) : ctx_(context), printer_(std::move(context)) {}

std::string DesktopParts::printerList() const {
  std::lock_guard lock(listMutex_);
  return printerList_;
}

void DesktopParts::setPrinterList(std::string list) {
  std::lock_guard lock(listMutex_);
  printerList_ = std::move(list);
}

void DesktopParts::createNotifier(bool /*largeSkin*/) {
  // The skin reads the size setting itself, so the notifier and the window never disagree.
  if (ctx_.ui) ctx_.ui->setupNotifier(notifierSkin(ctx_.profilePath));
}

// The window logs the search; these only build the list.
void DesktopParts::printersFromProfile() {
  std::string list;
  printerlist::cachedPrinterList(list, ctx_.profilePath);
  setPrinterList(std::move(list));
}

void DesktopParts::enumeratePrinters() {
  std::string list;
  printerlist::enumeratePrinters(list, ctx_.profilePath, false);
  setPrinterList(std::move(list));
}

void DesktopParts::showFileAppDialog() {
  FileAppDialog dialog(printer_, ctx_);
  dialog.show();
}

void DesktopParts::showParamSetDialog() {
  if (!ctx_.ui) return;
  ParamSetHooks hooks;
  hooks.chooseSaveFolder = chooseSaveFolder;
  hooks.printersRescanned = [this](const std::string& list) { setPrinterList(list); };
  runParamSetDialog(*ctx_.ui, ctx_.profilePath, hooks);
}

}  // namespace qor::print
