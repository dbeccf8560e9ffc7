#pragma once
// The account login of the print tool: the login window's organisation list, the ZQ password check,
// the AD login with its user-group request, the password store, filling the window, the login routine
// that starts the print work, and logging out.
#include <optional>
#include <string>
#include <vector>

#include "printtool/work/login_state.h"
#include "printtool/work/print_work.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/wait_supervision.h"

namespace qor::print {

namespace login_timer {
inline constexpr int kPerSecond = 103;
}  // namespace login_timer

// Organisation code of a list entry "name(code)": the text between the first "(" and the last
// character; "" without a "(".
std::string organisationCodeOf(const std::string& entry);

class AccountLogin final : public LoginRecheck {
 public:
  AccountLogin(PrintWorkHost& host, LoginState& login, PrintWork& work, WaitSupervision& supervision);

  // Fills control 1025 when SHOW_OEG_LIST is 1.
  void loadOrganisationList();
  bool organisationListInUse() const { return orgListInUse_; }
  // The organisation code; nullopt when the list is in use and nothing is selected.
  std::optional<std::string> organisationCode();
  // The account as sent: the organisation code put in front or "moj" taken out (logged).
  std::string accountString(const std::string& account, const std::string& orgCode);

  // The two checks; account and password from the arguments or from controls 1004 and 1011.
  bool checkPassword(const std::string* account, const std::string* password, std::string& zqEmpNo);
  bool adLogin(const std::string* account, const std::string* password, std::string& zqEmpNo);
  // A registered account's password check at zqUrl (the settings load runs before the login has its
  // settings): no message, no login state; the name the server returned for an AD account, or "".
  bool checkRegisteredAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                              std::string& accountName);

  bool storePassword(const std::string& account, const std::string& password);
  void fillLoginWindow();

  // The login routine; byButton when the user pressed "登入".
  bool loginRoutine(bool byButton);
  // Button "登入": the routine, then the per-thread supervision and the window hidden.
  void onLoginButton();
  // Check boxes 1019 and 1014, tray menu 32779.
  void onRememberPasswordToggled();
  void onAutoLoginToggled();
  void onLoginAccountMenu();
  void logout();

  // Re-check after a not-logged-in answer: AD login, then the ZQ check, with the window's values.
  std::optional<std::string> recheck() override;

 private:
  // Posts check_pwd and logs the exchange with the password hidden; the client's status.
  int sendPasswordCheck(const std::string& zqUrl, const std::string& accountStr, const std::string& password,
                        std::string& response);
  void showFailure(const std::string& detailed);
  void storeLastOrg();
  void setTooltip(int icon, const std::string& text);
  std::string profile() const { return host_.environment().profilePath; }

  PrintWorkHost& host_;
  LoginState& login_;
  PrintWork& work_;
  WaitSupervision& supervision_;
  bool orgListInUse_ = false;
  bool loggedOutMark_ = false;
};

// Dialog 150 "連線設定": which of the registered accounts the print work serves (at most two).
class CAcctMgr {
 public:
  CAcctMgr(std::vector<std::string> accounts, const std::string& connectEmpNo);
  size_t count() const { return accounts_.size(); }
  const std::string& account(size_t i) const { return accounts_[i]; }
  bool checked(size_t i) const { return checked_[i]; }
  // The user clicks box i; checking a third box is refused (false, the box stays clear).
  bool toggle(size_t i);
  // OK: CONNECT_EMPNO = the first two checked accounts; true when the user agrees to restart now.
  bool ok(const std::string& profilePath, ui::Ui& ui);
  // Is account a whole comma-separated item of list?
  static bool listed(const std::string& list, const std::string& account);

 private:
  std::vector<std::string> accounts_;
  std::vector<bool> checked_;
};

}  // namespace qor::print
