#pragma once
// A tool window described as a table: each control's id, kind, the text beside it and its initial
// state. A tool whose window is not the account login window hands one to the user interface, which
// builds the window from it (form rows in table order, the buttons in a row below).
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qor::ui {

enum class ControlKind { Label, Edit, Password, ComboBox, CheckBox, Button };

struct LayoutControl {
  int id = 0;
  ControlKind kind = ControlKind::Label;
  std::string label;  // text beside the control ("" none)
  ControlState initial;
};

struct WindowLayout {
  std::string caption;
  std::vector<LayoutControl> controls;
  // The command the window's close box sends as a button click would; 0: the close box hides the window.
  int closeCommand = 0;
};

}  // namespace qor::ui
