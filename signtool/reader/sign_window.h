#pragma once
// The signing tool's main window (dialog 101) as its resource defines it: the initial state of the
// controls its logic reads and writes. Both user-interface implementations start from this table.
#include <map>
#include <set>

#include "signtool/reader/sign_state.h"
#include "ui/ui.h"
#include "ui/window_layout.h"

namespace qor::sign {

inline std::map<int, ui::ControlState> signWindowControls() {
  auto make = [](const char* text, bool enabled = true) {
    ui::ControlState c;
    c.text = text;
    c.enabled = enabled;
    return c;
  };
  return {
      {signctl::kLoginButton, make("登入")},
      {signctl::kCloseButton, make("關閉")},
      {signctl::kReaderList, make("")},
      {signctl::kPin, make("")},
      {signctl::kAutoLogin, make("自動登入", false)},
      {signctl::kRememberPin, make("記住PIN碼")},
      {signctl::kStatus, make("")},
  };
}

inline std::set<int> signWindowCheckBoxes() {
  return {signctl::kAutoLogin, signctl::kRememberPin};
}

// The window as a user interface builds it: reader list, PIN, the two check boxes, the status and
// version texts, the login and close buttons.
inline constexpr int kVersionText = 1003;  // "版本:%s", set by the settings load
inline ui::WindowLayout signWindowLayout() {
  auto initial = signWindowControls();
  ui::WindowLayout layout;
  // The caption is the service's title, set once the settings named the service kind.
  layout.controls = {
      {signctl::kReaderList, ui::ControlKind::ComboBox, "讀卡機 :", initial[signctl::kReaderList]},
      {signctl::kPin, ui::ControlKind::Password, "PIN碼 :", initial[signctl::kPin]},
      {signctl::kRememberPin, ui::ControlKind::CheckBox, "", initial[signctl::kRememberPin]},
      {signctl::kAutoLogin, ui::ControlKind::CheckBox, "", initial[signctl::kAutoLogin]},
      {signctl::kStatus, ui::ControlKind::Label, "", initial[signctl::kStatus]},
      {kVersionText, ui::ControlKind::Label, "", {}},
      {signctl::kLoginButton, ui::ControlKind::Button, "", initial[signctl::kLoginButton]},
      {signctl::kCloseButton, ui::ControlKind::Button, "", initial[signctl::kCloseButton]},
  };
  // The close box asks as "關閉" does instead of hiding the window without a word.
  layout.closeCommand = signctl::kCloseButton;
  return layout;
}

}  // namespace qor::sign
