#pragma once
// The tray menu of the print tool (the first pop-up of menu 142) and its configuration by
// SYSTEM/MENU_CONFIG: a list of numbers (1-8, the numbered commands kept) or a list of item texts.
#include <mutex>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qor::print {

namespace cmd {
inline constexpr int kLoginAccount = 32779;     // "登入帳號"
inline constexpr int kConnectAccounts = 32788;  // "指定連線帳號"
inline constexpr int kMessageWindow = 32778;    // "訊息視窗"
inline constexpr int kWorkStat = 32781;         // "列印資料查詢"
inline constexpr int kFileApp = 32782;          // "附件支援檢測"
inline constexpr int kLogFolder = 32780;        // "開啟紀錄目錄"
inline constexpr int kParamSet = 32791;         // "參數設定"
inline constexpr int kSaveFolder = 32777;       // "設定文件目錄"
inline constexpr int kExit = 32772;             // "結　　束"
}  // namespace cmd

namespace text {
inline constexpr const char* kMenuExit = "結　　束";  // two ideographic spaces
inline constexpr const char* kMenuConfigDefault = "登入帳號,指定連線帳號,訊息視窗,開啟紀錄目錄,結　　束";
// What an empty MENU_CONFIG stands for; it names "信息視窗", which no item has.
inline constexpr const char* kMenuConfigEmpty = "登入帳號,指定連線帳號,信息視窗,開啟紀錄目錄,結　　束";
}  // namespace text

class TrayMenu {
 public:
  // Every item of the menu, with its separators.
  TrayMenu();

  // Applies a MENU_CONFIG value. A list of numbers answers the value to write back (the kept items'
  // names, message window written "信息視窗"); a list of names answers "".
  std::string configure(const std::string& value);
  // Reads MENU_CONFIG, applies it and writes back what a list of numbers gives.
  void load(const std::string& profilePath);
  void remove(int command);
  bool has(int command) const;
  // The items as the menu shows them: no separator first, last or twice in a row.
  std::vector<ui::MenuItem> items() const;

 private:
  mutable std::mutex itemsMutex_;  // the print work removes 32788 from its own thread
  std::vector<ui::MenuItem> items_;
};

}  // namespace qor::print
