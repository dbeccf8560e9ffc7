#pragma once
// What the main window asks of the parts built beside it: the card reader monitor, the card login
// with its signing loops, the bridge server, the tray menu, the account dialogs and the print tool hand-off. Each
// default does nothing, so the window runs (and is tested) before those parts exist; the tool hands in the real ones.
#include <string>

#include "ui/ui.h"

namespace qor::sign {

class ReaderMonitor {
 public:
  virtual ~ReaderMonitor() = default;
  // Starts the "eMonitorCard" thread (window initialisation).
  virtual void start() {}
  // Whether the monitor reports a card present now.
  virtual bool cardPresent() { return false; }
  // Fills the reader list; `preferred` is the reader to select when present ("" = none).
  virtual void refreshReaders(const std::string& preferred) {}
  // Shows the reader and card status (end of start-up).
  virtual void showStatus() {}
  // Timer 102: card presence supervision.
  virtual void superviseCardPresence() {}
  // Timer 103: the reader list refresh when one was requested.
  virtual void refreshWhenRequested() {}
};

class CardLoginPart {
 public:
  virtual ~CardLoginPart() = default;
  // End of start-up: prepares the login (and logs in when automatic login is on).
  virtual void prepare() {}
  // Timer 106: after a card change, the account list and connected marks cleared and the login run again.
  virtual void loginAgain() {}
  // Whether an account is logged in (a signing loop runs).
  virtual bool loggedIn() { return false; }
  // The stop of signing reported to the server (StopSign) with a reason: 0 exit, 1 card removed, 2 restart.
  virtual void stopSigning(int reason) {}
  // The stopping flag: the workers end when they see it.
  virtual void stopWorkers() {}
};

class BridgeServer {
 public:
  virtual ~BridgeServer() = default;
  virtual void start(int port) {}
  virtual void stop() {}
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Window initialisation: the menu as SYSTEM/MENU_CONFIG of the profile wants it.
  virtual void load(const std::string& profilePath) {}
  // A click on the tray icon once start-up has ended (message 1147 too): the window or the tray menu.
  virtual void onTrayEvent(ui::TrayEvent event) {}
};

class AccountCommands {
 public:
  virtual ~AccountCommands() = default;
  // Tray command 32772, after the reader and card checks: the new-account dialog, then the ZQ
  // password check and the registration.
  virtual void newAccount() {}
  // Tray command 32778, after the reader and card checks: the account list. True when it ended with
  // OK and asked for a restart (the window then restarts the tool).
  virtual bool manageAccounts() { return false; }
};

class PrintHandOff {
 public:
  virtual ~PrintHandOff() = default;
  // Timer 200 (every minute after a login).
  virtual void tick() {}
};

}  // namespace qor::sign
