#pragma once
// The commands of the main window and its tray menu: the login button with its check, the close
// button (and the close box), the tray menu's commands and those of menu 131 that may still arrive.
// The card side is reached through CardLink; the window through SignToolWindow.
#include <functional>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "platform/desktop_launch.h"
#include "signtool/reader/sign_state.h"
#include "signtool/window/main_window.h"
#include "signtool/window/tray_icon.h"
#include "ui/ui.h"

namespace qor::sign {

// What the commands ask of the card side.
struct CardLink {
  // The card number of the card in the selected reader, read now; none without a card.
  std::function<std::optional<std::string>()> readCardNumber;
  // The card number the last login remembered (LAST_DEVICE_CARD).
  std::function<std::string()> rememberedCardNumber;
  // Whether the card itself is logged in (the PIN was accepted).
  std::function<bool()> cardLoggedIn;
  // The login (button "登入").
  std::function<void()> login;
  // The service kind in memory: 0 personal, 1 organisation.
  std::function<void(int kind)> setServiceKind;
};

class WindowCommands {
 public:
  WindowCommands(ui::Ui& ui, LogSink& log, SignToolWindow& window, SignTrayIcon& tray, CardState& state, CardLink link,
                 DesktopLauncher& launcher);

  // A button, the close box or a menu command; false for ids that are not commands of this window.
  bool onCommand(int id);

  // The reader and card checks of the login button (loginButton) and of 32772 and 32778; true when
  // the command may go on (a user-started login is then marked).
  bool checkReaderAndCard(bool loginButton);
  std::string logFolder() const;

 private:
  void loginWithCheck();
  void close();
  void showWindow();
  void accountCommand(bool manage);
  void exitCommand();
  void serviceKind(int kind);
  void openLogFolder();
  void hide();

  ui::Ui& ui_;
  LogSink& log_;
  SignToolWindow& window_;
  SignTrayIcon& tray_;
  CardState& state_;
  CardLink link_;
  DesktopLauncher& launcher_;
};

}  // namespace qor::sign
