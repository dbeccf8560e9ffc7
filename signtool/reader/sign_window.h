#pragma once
// The signing tool's main window (dialog 101) as its resource defines it: the initial state of the
// controls its logic reads and writes. Both user-interface implementations start from this table.
#include <map>
#include <set>

#include "signtool/reader/sign_state.h"
#include "ui/ui.h"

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

}  // namespace qor::sign
