#pragma once
// Adding a ZQ account to the inserted card and choosing which of the card's accounts are in use:
// the new-account dialog (134) with the ZQ password check and the registration request, the prompt
// the server login runs for a card without accounts, and the account list (137) with its
// connection-account dialog (138). Everything runs on the window thread; the dialogs are modal.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "signtool/login/login_flow.h"
#include "signtool/reader/sign_state.h"
#include "signtool/window/seams.h"
#include "ui/ui.h"

namespace qor::sign {

// One account of the card's account table; not in use when GROUP_EMPNO_UNUSE lists it.
struct CardAccount {
  std::string account;
  bool inUse = true;
};

// The card's account table: the accounts get_users listed, taken when personal signing starts, in
// ascending byte order of their system code page text. Written by the thread that starts signing,
// read by the window thread.
class CardAccountTable {
 public:
  // `unused`: the GROUP_EMPNO_UNUSE list ("," between accounts).
  void refresh(std::vector<std::string> accounts, const std::string& unused = {});
  std::vector<std::string> accounts() const;
  std::vector<CardAccount> entries() const;

 private:
  mutable std::mutex accountsMutex_;
  std::vector<CardAccount> entries_;
};

// What the dialogs read of the main window when they open.
struct AccountView {
  std::vector<std::string> accounts;  // the card's account table
  std::map<std::string, bool> connected;
  int fullConnectSupport = 1;  // as read when personal signing last started
  int maxAccounts = 2;         // MAX_ACCT_NUM
};

struct AccountLinks {
  std::function<AccountView()> view;
  // Tray-click state: true (5) a click shows the window, false (0) it opens the menu.
  std::function<void(bool showsWindow)> trayClickShowsWindow;
};

class AccountDialogs final : public AccountCommands {
 public:
  // The accounts the connection-account dialog lets keep a connection at once.
  static constexpr int kConnectLimit = 2;

  AccountDialogs(ui::Ui& ui, RequestClient& zq, LoginFlow& flow, CardState& state, const SignSettings& settings,
                 LogSink& log, AccountLinks links);

  // --- AccountCommands: tray commands 32772 and 32778
  void newAccount() override;
  bool manageAccounts() override;

  // The server login's prompt for a card get_users lists no account for: true when an account was
  // registered (the lookup is then repeated), false when the user gave up or the registration failed.
  bool registrationPrompt();

  // Operations of the main window.
  bool checkPassword(const std::string& account, const std::string& password);
  bool registerAccount(const std::string& account, const std::string& pin);

  // The new-account dialog: on OK the account string, the password and the card PIN.
  struct NewAccount {
    std::string account, password, pin;
  };
  std::optional<NewAccount> newAccountDialog();
  // The account list: whether it ended with OK, and whether it asks for a restart.
  struct ListResult {
    bool ok = false;
    bool restart = false;
  };
  ListResult accountList();
  // The connection-account dialog: true when it ended with OK and the choice changed.
  bool connectionAccounts();

  // The account as typed made into the account string for an organisation code ("" = none).
  static std::string accountString(const std::string& account, const std::string& code, LogSink& log);
  // The information attributes of a YubiKey card, rebuilt from the lines of its information text.
  static std::string yubiKeyInformation(const std::string& information);

 private:
  bool post(const std::string& request, std::string& answer);
  void logExchange(const std::string& logged, bool answered, const std::string& answer);
  bool registerNewAccount(const NewAccount& entered);
  void trayClick(bool showsWindow);

  ui::Ui& ui_;
  RequestClient& zq_;
  LoginFlow& flow_;
  CardState& state_;
  const SignSettings& settings_;
  LogSink& log_;
  AccountLinks links_;
};

}  // namespace qor::sign
