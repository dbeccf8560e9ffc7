/*
 * Logs the print tool into the ZQ server and keeps the login window, profile and login state in
 * step with the result. loginRoutine drives a login. It needs an organisation choice when the list
 * from loadOrganisationList is in use. It tries adLogin first and falls back on checkPassword.
 * Both build the account string with accountString and, on success, write tokens into LoginState,
 * mark the account in the profile, remember the organisation and store the scrambled password.
 * After that loginRoutine starts the work. logout stops the work and brings the window back.
 * CAcctMgr lets the user tick at most two of up to four accounts and writes them to CONNECT_EMPNO.
 */
#include "printtool/login/account_login.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xml_util.h"
#include "common/xmldoc.h"
#include "platform/codepage.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/texts.h"
#include "printtool/work/work_texts.h"

namespace qor::print {
namespace {

// Limits on the ANSI form of the values, so an account typed in UTF-8 is measured after
// utf8ToAnsi, not by its UTF-8 length.
constexpr size_t kMaxAccountBytes = 63;
constexpr size_t kMaxPasswordBytes = 31;

// Every value put into a request template goes through this, including the password and the tool's
// version and computer name.
std::string esc(const std::string& s) {
  return xmlEscape(s, true);
}

// Every "moj", in any case, taken out.
std::string removeMoj(const std::string& account) {
  // Matching runs on a lowercased copy while characters are copied from the original, so the
  // output keeps the account's case. Example: "MOJ12moj" gives "12". Removal is one pass, so
  // "mmojoj" gives "moj": 'm' is kept, "moj" at index 1 is skipped, and "oj" is kept.
  std::string out;
  const std::string low = asciiLower(account);
  for (size_t i = 0; i < account.size();) {
    if (low.compare(i, 3, "moj") == 0) {
      i += 3;
    } else {
      out += account[i++];
    }
  }
  return out;
}

// The text of the element at an absolute path; nullopt when it is missing.
std::optional<std::string> textAt(XmlDoc& doc, const std::string& xpath) {
  // Leaves the document cursor on the found element. Callers therefore use absolute paths for each
  // lookup, and any attribute read afterwards comes from that element.
  if (doc.toChild(xpath) != hr::S_OK) return std::nullopt;
  std::string out;
  doc.getText(out);
  return out;
}

}  // namespace

// Returns the text after the first '(' with the entry's last character dropped. Example: "Office
// (ABC)" has '(' at index 7, so substr(8, 12-1-8=3) gives "ABC". An entry with no '(' or ending in
// '(' gives "".
std::string organisationCodeOf(const std::string& entry) {
  auto open = entry.find('(');
  if (open == std::string::npos || entry.empty() || open + 1 >= entry.size()) return {};
  return entry.substr(open + 1, entry.size() - 1 - (open + 1));
}

AccountLogin::AccountLogin(PrintWorkHost& host, LoginState& login, PrintWork& work, WaitSupervision& supervision)
    : host_(host), login_(login), work_(work), supervision_(supervision) {}

void AccountLogin::setTooltip(int icon, const std::string& text) {
  host_.ui().trayUpdate(icon, text);
}

// Does nothing unless SHOW_OEG_LIST is 1. The list is emptied before the request, so a send
// failure, a bad reply or returnValue other than "true" leaves it empty but visible.
void AccountLogin::loadOrganisationList() {
  auto& ui = host_.ui();
  const auto& env = host_.environment();
  orgListInUse_ = ini::getInt("SYSTEM", "SHOW_OEG_LIST", 0, env.profilePath) == 1;
  if (!orgListInUse_) return;
  ui.setListItems(ui::control::kOrgList, {});
  ui.setVisible(ui::control::kOrgLabel, true);
  ui.setVisible(ui::control::kOrgList, true);
  std::string response;
  int status = host_.zq().send(env.zqUrl, text::kGetOrgRequest, response);
  host_.log().log(exchangeLogText(env.zqUrl, text::kGetOrgRequest, response));
  std::vector<std::string> entries;
  if (status == 0) {
    XmlDoc doc;
    std::string returnValue;
    if (succeeded(doc.loadXML(response)) && succeeded(doc.getAttribute("returnValue", returnValue)) &&
        returnValue == "true" && doc.toChild("/RESPONSE/MOJ_ORG/I") == hr::S_OK) {
      do {
        std::string name, code;
        doc.getAttribute("name", name);
        doc.getAttribute("code", code);
        entries.push_back(format(text::kOrgEntry, name.c_str(), code.c_str()));
      } while (doc.toNext("I") == hr::S_OK);
    }
  }
  ui.setListItems(ui::control::kOrgList, entries);
  // LAST_ORG must equal a whole entry text to be reselected; with duplicates the last match wins,
  // and -1 clears the selection.
  const std::string last = ini::getString("SYSTEM", "LAST_ORG", "", 128, env.profilePath);
  int selected = -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!last.empty() && entries[i] == last) selected = static_cast<int>(i);
  ui.setSelected(ui::control::kOrgList, selected);
}

// Returns an empty string, not nullopt, when no list is used, so only "list shown but nothing
// selected" counts as missing; loginRoutine refuses to log in on nullopt.
std::optional<std::string> AccountLogin::organisationCode() {
  if (!orgListInUse_) return std::string();
  auto list = host_.ui().control(ui::control::kOrgList);
  if (list.selected < 0 || static_cast<size_t>(list.selected) >= list.items.size()) return std::nullopt;
  return organisationCodeOf(list.items[static_cast<size_t>(list.selected)]);
}

// With orgCode "ABC", "john" becomes "ABCjohn" and "ABCjohn" stays as is. With "MOJ", "john" stays
// "john" and "MOJjohn" becomes "john". The find is case-sensitive while the moj test is not, so
// orgCode "moj" leaves "MOJjohn" unchanged.
std::string AccountLogin::accountString(const std::string& account, const std::string& orgCode) {
  if (!orgListInUse_ || orgCode.empty()) return account;
  auto& log = host_.log();
  const bool moj = asciiLower(orgCode) == "moj";
  if (account.find(orgCode) == std::string::npos) {
    std::string result = moj ? account : orgCode + account;
    log.log(format(text::kAddOrgCode, result.c_str()));
    return result;
  }
  if (moj) {
    std::string result = removeMoj(account);
    log.log(format(text::kMojRemoved, result.c_str()));
    return result;
  }
  log.log(format(text::kOrgIncluded, account.c_str()));
  return account;
}

void AccountLogin::showFailure(const std::string& detailed) {
  // DETAIL_ERROR_MESSAG set to 1 shows the specific reason; otherwise every failure shows the same
  // generic login text.
  const bool detail = ini::getInt("SYSTEM", "DETAIL_ERROR_MESSAG", 0, profile()) == 1;
  host_.ui().messageBox({text::kCaptionError, detail ? detailed : text::kLoginFailed});
}

void AccountLogin::storeLastOrg() {
  if (!orgListInUse_) return;
  auto list = host_.ui().control(ui::control::kOrgList);
  if (list.selected >= 0 && static_cast<size_t>(list.selected) < list.items.size())
    ini::writeString("SYSTEM", "LAST_ORG", list.items[static_cast<size_t>(list.selected)], profile());
}

// Account and password come from the arguments when given, else from the window controls. An
// unparsable reply, a returnValue other than "true" or a missing RETURN_VALUE returns false
// without a message box. Only a known RETURN_VALUE other than "0" or an unreachable server is
// reported.
bool AccountLogin::checkPassword(const std::string* accountArg, const std::string* passwordArg, std::string& zqEmpNo) {
  auto& ui = host_.ui();
  auto& log = host_.log();
  const auto& env = host_.environment();
  try {
    zqEmpNo.clear();
    setTooltip(kTrayIconNotServing, format(text::kTipLoggedOutCheck, env.toolVersion.c_str()));
    const std::string account = accountArg ? *accountArg : ui.control(ui::control::kAccount).text;
    const std::string password = passwordArg ? *passwordArg : ui.control(ui::control::kPassword).text;
    if (account.empty()) {
      ui.messageBox({text::kCaptionInfo, text::kMustEnterAccount});
      return false;
    }
    // The flag is dropped before the server is asked, so a failed relogin leaves the tool logged
    // out rather than still marked as the old account.
    if (login_.loggedIn) {
      log.log(format(text::kRelogin, account.c_str()));
      login_.loggedIn = false;
    }
    const std::string accountStr = accountString(account, organisationCode().value_or(std::string()));
    std::string response;
    int status = sendPasswordCheck(env.zqUrl, accountStr, password, response);
    if (status != 0) {
      showFailure(text::kZqUnreachable);
      return false;
    }
    XmlDoc doc;
    std::string returnValue;
    if (failed(doc.loadXML(response)) || failed(doc.getAttribute("returnValue", returnValue)) || returnValue != "true")
      return false;
    auto code = textAt(doc, "/RESPONSE/CHECK_PWD/RETURN_VALUE");
    if (!code) return false;
    if (*code == "0") {
      log.log(text::kLoginOk);
      // LOGIN_TYPE "1" means the server mapped the typed account to a ZQ employee number. An empty
      // ZQ_EMP_NO leaves zqEmpNo empty, so the caller falls back on the typed account.
      if (textAt(doc, "/RESPONSE/CHECK_PWD/LOGIN_TYPE").value_or("") == "1") {
        auto zq = textAt(doc, "/RESPONSE/CHECK_PWD/ZQ_EMP_NO");
        if (!zq) {
          log.log(format(text::kAdNoZqAccount, accountStr.c_str()));
        } else if (!zq->empty()) {
          zqEmpNo = *zq;
          log.log(format(text::kAdConverted, accountStr.c_str(), zq->c_str()));
        }
      }
      auto token = textAt(doc, "/RESPONSE/CHECK_PWD/LOGIN_TOKEN_STR").value_or("");
      auto verify = textAt(doc, "/RESPONSE/CHECK_PWD/VERIFY_CODE").value_or("");
      // A missing, empty or "false" value keeps the previous token or verify code instead of
      // wiping it.
      login_.update([&](LoginValues& v) {
        if (!token.empty() && token != "false") v.token = token;
        if (!verify.empty() && verify != "false") v.verifyCode = verify;
      });
      login_.loggedIn = true;
      // The PRINT key names double as the remembered accounts that fillLoginWindow falls back on.
      ini::writeString("PRINT", accountStr, "1", profile());
      storeLastOrg();
      storePassword(account, password);
      return true;
    }
    // "10" and "20" have their own texts; any other code is shown with its value.
    std::string detailed = *code == "10"   ? std::string(text::kZqCode10)
                           : *code == "20" ? std::string(text::kZqCode20)
                                           : format(text::kZqCodeOther, code->c_str());
    showFailure(detailed);
    log.log(detailed);
    return false;
  } catch (const std::exception&) {
    showFailure(text::kCheckAccountFailed);
    return false;
  }
}

// The request is formatted twice, and only the copy with kHiddenPassword in place of the password
// is passed to the log. The returned status is the transport status of the send, 0 meaning sent.
int AccountLogin::sendPasswordCheck(const std::string& zqUrl, const std::string& accountStr,
                                    const std::string& password, std::string& response) {
  const auto& env = host_.environment();
  const std::string tool = format(text::kCheckPwdTool, esc(env.toolVersion).c_str(), esc(env.computerName).c_str());
  const std::string request =
      format(text::kCheckPwdRequest, esc(accountStr).c_str(), esc(password).c_str(), tool.c_str());
  const std::string logged =
      format(text::kCheckPwdRequest, esc(accountStr).c_str(), text::kHiddenPassword, tool.c_str());
  int status = host_.zq().send(zqUrl, request, response);
  host_.log().log(exchangeLogText(zqUrl, logged, response));
  return status;
}

bool AccountLogin::checkRegisteredAccount(const std::string& zqUrl, const std::string& account,
                                          const std::string& password, std::string& accountName) {
  // The server's check as a login makes it, but quiet: a registered account that fails is only left
  // out, and no login state, tray or stored password changes before the user logs in.
  accountName.clear();
  auto& log = host_.log();
  try {
    std::string response;
    if (sendPasswordCheck(zqUrl, account, password, response) != 0) return false;
    XmlDoc doc;
    std::string returnValue;
    if (failed(doc.loadXML(response)) || failed(doc.getAttribute("returnValue", returnValue)) || returnValue != "true")
      return false;
    // A missing RETURN_VALUE counts as failure here through value_or, as it does in checkPassword.
    if (textAt(doc, "/RESPONSE/CHECK_PWD/RETURN_VALUE").value_or("") != "0") return false;
    log.log(text::kLoginOk);
    if (textAt(doc, "/RESPONSE/CHECK_PWD/LOGIN_TYPE").value_or("") == "1") {
      auto zq = textAt(doc, "/RESPONSE/CHECK_PWD/ZQ_EMP_NO");
      if (!zq) {
        log.log(format(text::kAdNoZqAccount, account.c_str()));
      } else if (!zq->empty()) {
        accountName = *zq;
        log.log(format(text::kAdConverted, account.c_str(), zq->c_str()));
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns false silently when either field is empty, so loginRoutine can fall through to
// checkPassword. A reply that fails the check leaves login state untouched, apart from the flag
// already dropped for a relogin.
bool AccountLogin::adLogin(const std::string* accountArg, const std::string* passwordArg, std::string& zqEmpNo) {
  auto& ui = host_.ui();
  auto& log = host_.log();
  const auto& env = host_.environment();
  try {
    zqEmpNo.clear();
    setTooltip(kTrayIconNotServing, format(text::kTipLoggedOutCheck, env.toolVersion.c_str()));
    const std::string account = accountArg ? *accountArg : ui.control(ui::control::kAccount).text;
    const std::string password = passwordArg ? *passwordArg : ui.control(ui::control::kPassword).text;
    if (account.empty() || password.empty()) return false;
    if (login_.loggedIn) {
      log.log(format(text::kRelogin, account.c_str()));
      login_.loggedIn = false;
    }
    log.log(format(text::kTryAd, account.c_str()));
    const std::string accountStr = accountString(account, organisationCode().value_or(std::string()));

    // The && chain stops at the first step that does not return S_OK. The cursor goes back to
    // /REQUEST after each child so the next child is added beside it.
    auto build = [&](const std::string& pwd, std::string& xml) {
      XmlDoc doc;
      if (failed(doc.loadXML("<REQUEST/>")) || doc.toChild("/REQUEST") != hr::S_OK) return false;
      bool ok =
          doc.setAttribute("apName", "QorPrint") == hr::S_OK &&
          doc.setAttribute("apVersion", env.toolVersion) == hr::S_OK &&
          doc.setAttribute("pcName", env.computerName) == hr::S_OK && doc.setAttribute("login", "ad") == hr::S_OK &&
          doc.addChild("LOGIN_ID") == hr::S_OK && doc.setText(accountStr) == hr::S_OK && doc.toParent() == hr::S_OK &&
          doc.addChild("LOGIN_PWD") == hr::S_OK && doc.setText(pwd) == hr::S_OK && doc.toChild("/REQUEST") == hr::S_OK;
      return ok && succeeded(doc.getXml(xml));
    };
    std::string request, logged;
    // Built once with the real password for sending and once with kHiddenPassword for the log.
    if (!build(password, request) || !build(text::kHiddenPassword, logged)) {
      log.log(text::kAdMakeRequestFail);
      return false;
    }
    const std::string url = env.zqRoot + text::kAdLoginPage;
    std::string response;
    int status = host_.zq().send(url, request, response);
    // An unsent request is logged with only the escaped account, not the request body.
    if (status != 0) {
      log.log(exchangeLogText(url, format(text::kAdRequestUnsent, esc(accountStr).c_str()), response));
      return false;
    }
    log.log(exchangeLogText(url, logged, response));
    XmlDoc doc;
    if (failed(doc.loadXML(response))) return false;
    if (textAt(doc, "/RESPONSE/CHECK_RESULT").value_or("") != "true") return false;
    std::string token, verify, zqUser;
    doc.getAttribute("login_token_str", token);
    doc.getAttribute("verify_code", verify);
    doc.getAttribute("zq_user_emp_no", zqUser);
    login_.update([&](LoginValues& v) {
      if (!token.empty()) v.token = token;
      if (!verify.empty()) v.verifyCode = verify;
    });
    // The server's zq_user_emp_no, when given, replaces the org-prefixed account for the group
    // lookup and the PRINT key.
    const std::string zqAccount = zqUser.empty() ? accountStr : zqUser;

    const std::string groupUrl = env.zqRoot + text::kUserGroupPage;
    const std::string groupRequest = format(text::kUserGroupRequest, esc(zqAccount).c_str());
    std::string groupResponse;
    status = host_.zq().send(groupUrl, groupRequest, groupResponse);
    log.log(exchangeLogText(groupUrl, groupRequest, groupResponse));
    // A failed group lookup does not fail the login; zqEmpNo stays empty and loginRoutine uses the
    // typed account.
    if (status == 0) {
      XmlDoc group;
      std::string returnValue;
      if (succeeded(group.loadXML(groupResponse)) && succeeded(group.getAttribute("returnValue", returnValue)) &&
          returnValue == "true") {
        if (auto emp = textAt(group, "/RESPONSE/ZQ_EMP_NO")) zqEmpNo = *emp;
      }
    }
    login_.loggedIn = true;
    ini::writeString("PRINT", zqAccount, "1", profile());
    storeLastOrg();
    storePassword(account, password);
    return true;
  } catch (const std::exception&) {
    showFailure(text::kAdCheckFailed);
    log.log(text::kAdLoginZqFailed);
    return false;
  }
}

bool AccountLogin::storePassword(const std::string& account, const std::string& password) {
  // The original buffers hold 63 and 31 bytes; a longer value is refused rather than stored cut short.
  if (account.empty() || utf8ToAnsi(account).size() > kMaxAccountBytes ||
      utf8ToAnsi(password).size() > kMaxPasswordBytes)
    return false;
  return profile::writeScrambledValue(profile(), "PRINT", account, password, profile::ScrambledSection::ReplaceWhole);
}

// Takes LAST_LOGIN_EMPNO, else the first PRINT key. Nothing is filled without a stored secret, and
// the password field is left empty unless remember-password is checked.
void AccountLogin::fillLoginWindow() {
  auto& ui = host_.ui();
  std::string account = ini::getString("SYSTEM", "LAST_LOGIN_EMPNO", "", 64, profile());
  if (account.empty()) {
    auto keys = ini::keyNames("PRINT", profile());
    if (!keys.empty()) account = keys.front();
  }
  if (account.empty()) return;
  auto password = profile::readScrambledSecret(profile(), "PRINT", account);
  if (!password) return;
  ui.setControlText(ui::control::kAccount, account);
  ui.setControlText(ui::control::kPassword, ui.control(ui::control::kRememberPassword).checked ? *password : "");
}

// The buttons stay disabled for the whole routine, and every exit re-enables them. In bridge mode
// (runMode 1 with networking started) a start not made by the button skips the server check
// entirely. A bridge-mode start outside bridge mode adopts the values already held instead of
// checking.
bool AccountLogin::loginRoutine(bool byButton) {
  auto& ui = host_.ui();
  auto& log = host_.log();
  const auto& env = host_.environment();
  auto enableButtons = [&] {
    ui.setEnabled(ui::control::kLogin, true);
    ui.setEnabled(ui::control::kClose, true);
  };
  ui.setEnabled(ui::control::kLogin, false);
  ui.setEnabled(ui::control::kClose, false);
  if (!organisationCode()) {
    ui.messageBox({text::kCaptionInfo, text::kMustChooseOrg});
    enableButtons();
    return false;
  }
  const bool bridge = env.runMode == 1 && env.networkingStarted;
  bool check = true;
  if (bridge && !byButton) {
    check = false;
  } else {
    if (login_.bridgeModeStart && bridge) login_.bridgeModeStart = false;
    if (login_.bridgeModeStart) {
      login_.setCurrent(login_.adopted());
      login_.loggedIn = true;
      check = false;
    }
  }
  if (check) {
    std::string zqEmpNo;
    // AD login is tried first; checkPassword runs only when it returns false and may show its own
    // message boxes.
    bool ok = adLogin(nullptr, nullptr, zqEmpNo) || checkPassword(nullptr, nullptr, zqEmpNo);
    if (!ok) {
      // With auto-login checked, a failure is only logged, not shown.
      if (!ui.control(ui::control::kAutoLogin).checked) ui.messageBox({text::kCaptionInfo, text::kLoginZqFailed});
      log.log(text::kLoginZqFailed);
      setTooltip(kTrayIconNotServing, format(text::kTipNotLoggedIn, env.toolVersion.c_str()));
      enableButtons();
      return false;
    }
    ui.showMainWindow(false);
    const std::string typed = ui.control(ui::control::kAccount).text;
    // The employee number is the server's mapping when one came back, else the typed text (not the
    // org-prefixed string).
    login_.update([&](LoginValues& v) { v.employeeNumber = zqEmpNo.empty() ? typed : zqEmpNo; });
    const std::string old = ini::getString("SYSTEM", "LAST_LOGIN_EMPNO", "", 64, profile());
    ini::writeString("SYSTEM", "LAST_LOGIN_EMPNO", typed, profile());
    log.log(text::kLoggedInStarting);
    // Switching to another account clears the saved account pair and the host's per-account
    // bookkeeping.
    if (typed != old) {
      ini::writeString("SYSTEM", "CONNECT_EMPNO", "", profile());
      host_.clearAccountBookkeeping();
    }
  }
  // Each engine takes its base URL from the account list the work is started with.
  work_.start();
  host_.refreshServingTooltip();
  supervision_.armWorkState();
  enableButtons();
  host_.uploadToolConfig();
  return true;
}

// The wait timer is armed only after a successful login.
void AccountLogin::onLoginButton() {
  if (!loginRoutine(true)) return;
  host_.timers().arm(timer_id::kThreadWait, 1000);
  host_.ui().showMainWindow(false);
}

void AccountLogin::onRememberPasswordToggled() {
  auto& ui = host_.ui();
  const bool checked = ui.control(ui::control::kRememberPassword).checked;
  // Auto-login is available only when the password is remembered and runMode is 0; otherwise it is
  // unchecked and greyed out.
  if (!checked || host_.environment().runMode != 0) {
    ui.setChecked(ui::control::kAutoLogin, false);
    ui.setEnabled(ui::control::kAutoLogin, false);
  } else {
    ui.setEnabled(ui::control::kAutoLogin, true);
  }
  ini::writeString("SYSTEM", "CHECK_SHOW_PASWD", checked ? "1" : "0", profile());
}

void AccountLogin::onAutoLoginToggled() {
  const bool checked = host_.ui().control(ui::control::kAutoLogin).checked;
  ini::writeString("SYSTEM", "AP_START_AUTO_LOGIN", checked ? "YES" : "NO", profile());
}

void AccountLogin::onLoginAccountMenu() {
  if (login_.loggedIn) {
    int answer =
        host_.ui().messageBox({text::kCaptionReminder, text::kAskOtherAccount, ui::Buttons::YesNo, ui::Icon::Question});
    if (answer != ui::IDYES) return;
  }
  logout();
}

// The per-second timer is killed before the work thread is stopped, and loggedOutMark_ is set
// before either. The stored password is refilled regardless of the remember-password box.
void AccountLogin::logout() {
  auto& ui = host_.ui();
  const auto& env = host_.environment();
  host_.timers().kill(login_timer::kPerSecond);
  loggedOutMark_ = true;
  work_.stopThread();
  login_.loggedIn = false;
  ui.setVisible(ui::control::kAccount, true);
  ui.setFocus(ui::control::kAccount);
  const std::string account = ui.control(ui::control::kAccount).text;
  if (!account.empty()) {
    if (auto password = profile::readScrambledSecret(profile(), "PRINT", account))
      ui.setControlText(ui::control::kPassword, *password);
  }
  ui.showMainWindow(true);
  setTooltip(kTrayIconNotServing, env.showPort ? format(text::kTipLogoutPort, env.toolVersion.c_str(), env.clientPort)
                                               : format(text::kTipLogout, env.toolVersion.c_str()));
}

// Gives the ZQ employee number when one came back, else the account typed in the window; nullopt
// when both login paths fail.
std::optional<std::string> AccountLogin::recheck() {
  std::string zqEmpNo;
  if (adLogin(nullptr, nullptr, zqEmpNo) || checkPassword(nullptr, nullptr, zqEmpNo)) {
    if (!zqEmpNo.empty()) return zqEmpNo;
    return host_.ui().control(ui::control::kAccount).text;
  }
  return std::nullopt;
}

// --- dialog 150 ---

bool CAcctMgr::listed(const std::string& list, const std::string& account) {
  // Splits a comma list and compares whole items. Example: "a,b" with "b" finds "a", then "b", and
  // returns true. An empty account never matches, so empty fields such as in "," count for
  // nothing.
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!account.empty() && item == account) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Only the first four accounts are kept. Each starts checked when it appears in the CONNECT_EMPNO
// list, which may mark more than two.
CAcctMgr::CAcctMgr(std::vector<std::string> accounts, const std::string& connectEmpNo)
    : accounts_(std::move(accounts)) {
  if (accounts_.size() > 4) accounts_.resize(4);
  for (const auto& a : accounts_) checked_.push_back(listed(connectEmpNo, a));
}

// Unchecking always succeeds; checking fails once two are already checked, as does an index past
// the list. A false return lets the caller undo the checkbox.
bool CAcctMgr::toggle(size_t i) {
  if (i >= checked_.size()) return false;
  if (checked_[i]) {
    checked_[i] = false;
    return true;
  }
  if (std::count(checked_.begin(), checked_.end(), true) >= 2) return false;
  checked_[i] = true;
  return true;
}

// Always writes exactly two fields, padding with empties: one choice "a" gives "a,", none gives
// ",". Returns whether the user agreed to restart.
bool CAcctMgr::ok(const std::string& profilePath, ui::Ui& ui) {
  std::vector<std::string> chosen;
  for (size_t i = 0; i < accounts_.size() && chosen.size() < 2; ++i)
    if (checked_[i]) chosen.push_back(accounts_[i]);
  while (chosen.size() < 2) chosen.emplace_back();
  ini::writeString("SYSTEM", "CONNECT_EMPNO", format("%s,%s", chosen[0].c_str(), chosen[1].c_str()), profilePath);
  return ui.messageBox({text::kCaptionPrintTool, text::kAskRestartForAccounts, ui::Buttons::YesNo,
                        ui::Icon::Question}) == ui::IDYES;
}

}  // namespace qor::print
