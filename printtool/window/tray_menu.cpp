/*
 * Builds the tray menu's item list and trims it by a MENU_CONFIG value, which is either numbers
 * naming kNumbered positions or item texts. load reads the value, falls back to kMenuConfigEmpty
 * when it is empty, calls configure and writes back the names that a number list yields. remove,
 * has and items read or change items_ under itemsMutex_, and items hides separators that removals
 * leave dangling.
 */
#include "printtool/window/tray_menu.h"

#include <algorithm>
#include <array>

#include "platform/profile_ini.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/settings_catalog.h"

namespace qor::print {
namespace {

// The numbered commands of MENU_CONFIG, 1 to 7 (8 is the exit item).
struct Numbered {
  int command;
  const char* savedName;
};
// Position i is config number i+1. kParamSet is not listed here, so number mode never removes it.
constexpr std::array<Numbered, 7> kNumbered = {{
    {cmd::kLoginAccount, "登入帳號"},
    {cmd::kConnectAccounts, "指定連線帳號"},
    {cmd::kMessageWindow, "信息視窗"},
    {cmd::kWorkStat, "列印資料查詢"},
    {cmd::kFileApp, "附件支援檢測"},
    {cmd::kLogFolder, "開啟紀錄目錄"},
    {cmd::kSaveFolder, "設定文件目錄"},
}};

// Always yields at least one element: "" gives [""] and "a,,b" gives ["a","","b"], so front() in
// configure always has an element.
std::vector<std::string> splitComma(const std::string& value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

bool isNumber(const std::string& item) {
  return !item.empty() && std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TrayMenu::TrayMenu()
    : items_{{cmd::kLoginAccount, "登入帳號"},
             {cmd::kConnectAccounts, "指定連線帳號"},
             {cmd::kMessageWindow, "訊息視窗"},
             {cmd::kWorkStat, "列印資料查詢"},
             {cmd::kFileApp, "附件支援檢測"},
             {0, ""},
             {cmd::kLogFolder, "開啟紀錄目錄"},
             {0, ""},
             {cmd::kParamSet, "參數設定"},
             {cmd::kSaveFolder, "設定文件目錄"},
             {0, ""},
             {cmd::kExit, text::kMenuExit}} {}

std::string TrayMenu::configure(const std::string& value) {
  const std::vector<std::string> listed = splitComma(value);
  if (isNumber(listed.front())) {
    std::vector<int> numbers;
    for (const std::string& item : listed)
      if (isNumber(item) && item.size() < 4) numbers.push_back(std::stoi(item));
    auto named = [&](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
    std::string saved;
    for (size_t i = 0; i < kNumbered.size(); ++i) {
      if (!named(static_cast<int>(i) + 1)) {
        remove(kNumbered[i].command);
      } else {
        saved += kNumbered[i].savedName;
        saved += ",";
      }
    }
    const std::string exitItem = std::string(text::kMenuExit) + ",";
    if (named(8)) saved += exitItem;
    // The exit item always ends the saved list, whether or not 8 was named, so saved is never
    // empty and pop_back only drops the trailing comma.
    if (saved.find(exitItem) == std::string::npos) saved += exitItem;
    saved.pop_back();
    return saved;
  }
  std::lock_guard lock(itemsMutex_);
  // Name mode keeps separators and the exit item and answers "", so load writes nothing back.
  std::erase_if(items_, [&](const ui::MenuItem& item) {
    if (item.command == 0 || item.command == cmd::kExit) return false;
    return std::find(listed.begin(), listed.end(), item.text) == listed.end();
  });
  return {};
}

void TrayMenu::load(const std::string& profilePath) {
  std::string value = catalog::textValue(profilePath, key::kSystem, "MENU_CONFIG");
  if (value.empty()) value = text::kMenuConfigEmpty;
  std::string saved = configure(value);
  if (!saved.empty()) ini::writeString(key::kSystem, "MENU_CONFIG", saved, profilePath);
}

void TrayMenu::remove(int command) {
  std::lock_guard lock(itemsMutex_);
  // Separators (command 0) are never removed, even by remove(0).
  std::erase_if(items_, [&](const ui::MenuItem& item) { return item.command != 0 && item.command == command; });
}

bool TrayMenu::has(int command) const {
  std::lock_guard lock(itemsMutex_);
  return std::any_of(items_.begin(), items_.end(), [&](const ui::MenuItem& item) { return item.command == command; });
}

std::vector<ui::MenuItem> TrayMenu::items() const {
  std::lock_guard lock(itemsMutex_);
  std::vector<ui::MenuItem> shown;
  for (const ui::MenuItem& item : items_) {
    // Separators that lead or repeat are skipped and a trailing one is popped below, e.g. [sep, A,
    // sep, sep, B, sep] shows as [A, sep, B].
    if (item.command == 0 && (shown.empty() || shown.back().command == 0)) continue;
    shown.push_back(item);
  }
  if (!shown.empty() && shown.back().command == 0) shown.pop_back();
  return shown;
}

}  // namespace qor::print
