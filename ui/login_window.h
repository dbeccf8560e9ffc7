#pragma once
// The login window (dialog 101) as its resource defines it: caption and the initial state of every
// control. Both user-interface implementations start from this table.
#include <map>
#include <string>

#include "ui/ui.h"

namespace qor::ui {

inline constexpr const char* kLoginWindowCaption = "墨舟工具";

inline std::map<int, ControlState> loginWindowControls() {
  auto make = [](const char* text, bool visible = true) {
    ControlState c;
    c.text = text;
    c.visible = visible;
    return c;
  };
  return {
      {control::kGroupBox, make("ZQ 驗證")},
      {control::kOrgLabel, make("機關別 :", false)},  // shown only when the organisation list is in use
      {control::kOrgList, make("", false)},
      {control::kAccountLabel, make("帳號 : ")},
      {control::kAccount, make("")},
      {control::kPasswordLabel, make("密碼 : ")},
      {control::kPassword, make("")},
      {control::kAutoLogin, make("自動登入")},
      {control::kRememberPassword, make("記住密碼")},
      {control::kLogin, make("登入")},
      {control::kClose, make("關閉")},
      {control::kVersion, make("")},
  };
}

// Check boxes toggle their own state before the command reaches the handler.
inline bool isCheckBox(int id) { return id == control::kAutoLogin || id == control::kRememberPassword; }

}  // namespace qor::ui
