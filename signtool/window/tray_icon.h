#pragma once
// What a click on the tray icon does: with the tray-click state 5 it shows the window, with 0 it opens
// the tray menu and hands the chosen command to the window's commands.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "signtool/window/seams.h"
#include "signtool/window/tray_menu.h"
#include "ui/ui.h"

namespace qor::sign {

class SignTrayIcon final : public TrayMenu {
 public:
  explicit SignTrayIcon(ui::Ui& ui) : ui_(ui) {}

  void load(const std::string& profilePath) override { menu_.load(profilePath); }
  void onTrayEvent(ui::TrayEvent event) override;

  // The tray-click state: true 5 (a click shows the window), false 0 (a click opens the menu).
  void setClickShowsWindow(bool shows) { clickShowsWindow_ = shows; }
  bool clickShowsWindow() const { return clickShowsWindow_.load(); }
  SignTrayMenu& menu() { return menu_; }
  // Where a chosen menu command goes (user-interface thread).
  void setCommandHandler(std::function<void(int command)> handler);

 private:
  ui::Ui& ui_;
  SignTrayMenu menu_;
  std::atomic<bool> clickShowsWindow_{false};
  std::mutex handlerMutex_;
  std::function<void(int)> handler_;
};

}  // namespace qor::sign
