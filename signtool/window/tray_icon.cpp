#include "signtool/window/tray_icon.h"

namespace qor::sign {

void SignTrayIcon::setCommandHandler(std::function<void(int command)> handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
}

void SignTrayIcon::onTrayEvent(ui::TrayEvent event) {
  if (event != ui::TrayEvent::LeftButtonDown && event != ui::TrayEvent::RightButtonDown) return;
  if (clickShowsWindow_.load()) {
    ui_.showMainWindow(true);
    ui_.bringToForeground();
    return;
  }
  // The menu needs the foreground, or it would stay open when the user clicks elsewhere.
  ui_.bringToForeground();
  const int command = ui_.trayMenu(menu_.items());
  if (command == 0) return;
  std::function<void(int)> handler;
  {
    std::lock_guard lock(handlerMutex_);
    handler = handler_;
  }
  if (handler) handler(command);
}

}  // namespace qor::sign
