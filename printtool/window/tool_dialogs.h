#pragma once
// The print tool's side of the pop-up notifier and the parameter dialog: the notifier's look at
// start-up, and DlgParamSet with its profile values and printer rescan.
#include <functional>
#include <string>

#include "ui/ui.h"

namespace qor::print {

inline constexpr int kNotifierSkin = 159;
inline constexpr int kNotifierSkinLarge = 161;

// Skin 159, or 161 when SYSTEM/NOTIFY_DIALOG_SIZE is 3; "Arial" 9 points, plain and underlined on
// hover; black, and blue of intensity 200 on hover; text from (0, 30) to 10 and 5 pixels short of
// the bitmap's right and bottom edges.
ui::NotifierSkin notifierSkin(const std::string& profilePath);

struct ParamSetHooks {
  // The main window's command 32777 (choose the local save folder).
  std::function<void()> chooseSaveFolder;
  // The printer list after a rescan, for the main window to hold.
  std::function<void(const std::string& printerList)> printersRescanned;
};

// DlgParamSet: SYSTEM/SAVE_AS_FOLDER shown, DEBUG/ReadCach as the radio pair. A changed choice is
// stored in ReadCach, so the pair does what its labels say at the next start.
void runParamSetDialog(ui::Ui& ui, const std::string& profilePath, const ParamSetHooks& hooks);

}  // namespace qor::print
