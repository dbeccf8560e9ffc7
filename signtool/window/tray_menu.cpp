/*
 * Builds the tray menu's item list, trims it by the comma-separated MENU_CONFIG texts and hands
 * out a tidied copy for display. The constructor lays out the full menu; load reads the profile
 * and passes the value to configure, which erases unlisted commands. configure, setEnabled and
 * items may run on different threads, so each of them takes itemsMutex_ before touching the list.
 */
#include "signtool/window/tray_menu.h"

#include <algorithm>

#include "platform/profile_ini.h"
#include "signtool/window/window_texts.h"

namespace qor::sign {
namespace {

// Passed to the profile reader as its buffer size, so the value read is at most 127 characters.
constexpr size_t kMenuConfigSize = 128;

// Splits at every comma and keeps empty pieces: "a,,b" gives "a", "", "b"; "" gives one empty
// piece; a trailing comma adds an empty last piece.
std::vector<std::string> splitComma(const std::string& value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

}  // namespace

SignTrayMenu::SignTrayMenu()
    : items_{{cmd::kShowWindow, wintext::kMenuLogin},
             {},
             {cmd::kManageAccounts, wintext::kMenuManageAccounts},
             {0, wintext::kMenuBackfill, {{cmd::kBackfillUnit, wintext::kMenuUnit}}},
             {},
             {cmd::kMessageWindow, wintext::kMenuMessageWindow},
             {cmd::kLogFolder, wintext::kMenuLogFolder},
             {cmd::kExit, wintext::kMenuExit}} {}

void SignTrayMenu::configure(const std::string& value) {
  const std::vector<std::string> listed = splitComma(value);
  std::lock_guard lock(itemsMutex_);
  std::erase_if(items_, [&](const ui::MenuItem& m) {
    // Separators and the pop-up carry command 0, so they are never erased; the pop-up's nested
    // item is not in this list, so it stays.
    if (m.command == 0) return false;
    return std::find(listed.begin(), listed.end(), m.text) == listed.end();
  });
}

void SignTrayMenu::load(const std::string& profilePath) {
  std::string value =
      ini::getString("SYSTEM", "MENU_CONFIG", wintext::kMenuConfigDefault, kMenuConfigSize, profilePath);
  // An empty profile value does not keep everything; the fixed empty-value list filters instead.
  if (value.empty()) value = wintext::kMenuConfigEmpty;
  configure(value);
}

void SignTrayMenu::setEnabled(int command, bool enabled) {
  std::lock_guard lock(itemsMutex_);
  for (ui::MenuItem& m : items_)
    if (m.command == command) m.enabled = enabled;
}

std::vector<ui::MenuItem> SignTrayMenu::items() const {
  std::lock_guard lock(itemsMutex_);
  std::vector<ui::MenuItem> shown;
  for (const ui::MenuItem& m : items_) {
    // Leading and doubled separators are dropped as the copy is built: separator, separator, exit,
    // separator becomes exit, separator here.
    if (m.separator() && (shown.empty() || shown.back().separator())) continue;
    shown.push_back(m);
  }
  // The trailing separator left from the example above goes here, leaving just exit.
  if (!shown.empty() && shown.back().separator()) shown.pop_back();
  return shown;
}

}  // namespace qor::sign
