/*
 * Builds the notifier's look from the profile, and runs the parameter dialog with its browse and
 * rescan buttons wired to profile reads and printer enumeration.
 */
#include "printtool/window/tool_dialogs.h"

#include "common/printer_list.h"
#include "platform/profile_ini.h"
#include "printtool/startup/settings.h"

namespace qor::print {

ui::NotifierSkin notifierSkin(const std::string& profilePath) {
  ui::NotifierSkin skin;
  skin.bitmapId =
      ini::getInt(key::kSystem, "NOTIFY_DIALOG_SIZE", 2, profilePath) == 3 ? kNotifierSkinLarge : kNotifierSkin;
  skin.red = skin.green = skin.blue = -1;
  skin.fontFace = "Arial";
  skin.fontSize = 90;
  skin.normalStyle = 0;
  skin.hoverStyle = 4;
  skin.normalColor = 0x000000;
  skin.hoverColor = 0xC80000;
  skin.textLeft = 0;
  skin.textTop = 30;
  skin.textRight = -10;
  skin.textBottom = -5;
  return skin;
}

void runParamSetDialog(ui::Ui& ui, const std::string& profilePath, const ParamSetHooks& hooks) {
  auto saveFolder = [&] { return ini::getString(key::kSystem, "SAVE_AS_FOLDER", "", 256, profilePath); };
  bool cachedBefore = ini::getInt(key::kDebug, "ReadCach", 0, profilePath) != 0;
  ui::ParamSetDialog dialog;
  dialog.saveFolder = saveFolder();
  dialog.useCached = cachedBefore;
  dialog.browse = [&] {
    if (hooks.chooseSaveFolder) hooks.chooseSaveFolder();
    // The folder is read from the profile again after the hook, so the dialog shows what the
    // profile now holds.
    return saveFolder();
  };
  dialog.rescan = [&] {
    std::string list;
    // The port cache is rebuilt from scratch, then the list is made from it.
    printerlist::enumeratePrinters(list, profilePath, true);
    list.clear();
    printerlist::enumeratePrinters(list, profilePath, false);
    if (hooks.printersRescanned) hooks.printersRescanned(list);
  };
  ui.paramSetDialog(dialog);
  // The choice is compared with its value when the dialog opened; an unchanged choice leaves
  // ReadCach untouched, and a missing key stays missing.
  if (dialog.useCached != cachedBefore)
    ini::writeString(key::kDebug, "ReadCach", dialog.useCached ? "1" : "0", profilePath);
}

}  // namespace qor::print
