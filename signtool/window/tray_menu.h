#pragma once
// The signing tool's tray menu: the first pop-up of menu 132, filtered once by SYSTEM/MENU_CONFIG,
// with "登入憑證" greyed while a login runs.
#include <mutex>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qor::sign {

// Commands of the tray menus (132 is loaded; 131's commands may still arrive) and of the window.
namespace cmd {
inline constexpr int kLogin = 1;               // IDOK "登入"
inline constexpr int kClose = 2;               // IDCANCEL "關閉", and the close box
inline constexpr int kShowWindow = 32771;      // "登入憑證"
inline constexpr int kNewAccount = 32772;      // "新增帳號" (menu 131)
inline constexpr int kMessageWindow = 32773;   // "訊息視窗"
inline constexpr int kExit = 32774;            // "結　　束"
inline constexpr int kPersonal = 32775;        // "個人簽章" (menu 131)
inline constexpr int kOrganisation = 32776;    // "機關簽章" (menu 131)
inline constexpr int kLogFolder = 32777;       // "開啟紀錄目錄"
inline constexpr int kManageAccounts = 32778;  // "管理帳號"
inline constexpr int kBackfillUnit = 32783;    // "補簽公文" -> "單位": no handler
}  // namespace cmd

class SignTrayMenu {
 public:
  SignTrayMenu();

  // Deletes every command whose text is not exactly one of the comma-separated texts of `value`;
  // separators and the pop-up (with its items) stay.
  void configure(const std::string& value);
  // Reads MENU_CONFIG (at most 127 characters; empty stands for the login/message window/log folder/exit
  // list) and applies it.
  void load(const std::string& profilePath);
  void setEnabled(int command, bool enabled);
  // The items as the menu shows them: no separator first, last or twice in a row.
  std::vector<ui::MenuItem> items() const;

 private:
  mutable std::mutex itemsMutex_;  // the login greys 32771 from the bridge's thread too
  std::vector<ui::MenuItem> items_;
};

}  // namespace qor::sign
