/*
 * Drives the card's account dialogs. newAccountDialog collects an account, a password and a PIN;
 * checkPassword asks the ZQ page whether they match; registerAccount sends the card's serial,
 * information and certificate. registrationPrompt, newAccount and the account list's add button
 * each chain these steps. The account list and the connection dialog then write the chosen
 * accounts into the profile's SYSTEM and USERS sections, and the list also sends the group to the
 * server. Dialog callbacks keep their results in shared_ptr state, so an answer that comes after
 * the calling frame has ended still has somewhere to go.
 */
#include "signtool/accounts/account_dialogs.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "platform/codepage.h"
#include "platform/profile_ini.h"
#include "platform/xml_escape.h"
#include "signtool/accounts/account_answers.h"
#include "signtool/accounts/account_texts.h"
#include "signtool/format.h"

namespace qor::sign {
namespace {

using namespace accounttext;

constexpr const char* kSystem = "SYSTEM";
constexpr const char* kUsers = "USERS";

// The next search starts after the inserted text, so a replacement that contains `from` is not
// matched again. For example, removing "'" from "CN='Ca'" gives "CN=Ca".
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Empty items are kept: "a,,b" gives {"a","","b"} and a trailing comma gives a final "". An empty
// list gives one empty item, so connectionAccounts checks for an empty list before splitting.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The separator depends on whether `out` is still empty. So {"a","b"} gives "a,b", and a leading
// empty item adds no comma: {"","b"} gives "b".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// The number of boxes other than `row` that are checked.
size_t othersChecked(const std::vector<ui::AccountRow>& rows, size_t row) {
  size_t n = 0;
  for (size_t i = 0; i < rows.size(); ++i) n += (i != row && rows[i].checked) ? 1 : 0;
  return n;
}

}  // namespace

// Sorting, removing duplicates and marking run on the caller's copy outside the lock. Only the
// move into entries_ is locked, so a reader sees either the old table or the new one.
void CardAccountTable::refresh(std::vector<std::string> accounts, const std::string& unused) {
  // Ordered as the window's table orders its keys: the bytes of the system code page text.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const std::string& a, const std::string& b) { return utf8ToAnsi(a) < utf8ToAnsi(b); });
  // std::unique drops only adjacent repeats. The sort has already put equal names side by side,
  // because equal UTF-8 text converts to equal code page text.
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  const std::vector<std::string> notInUse = splitList(unused);
  std::vector<CardAccount> entries;
  for (auto& account : accounts) {
    // An account is in use unless it equals one item of the unused list exactly.
    const bool inUse = std::find(notInUse.begin(), notInUse.end(), account) == notInUse.end();
    entries.push_back({std::move(account), inUse});
  }
  std::lock_guard lock(accountsMutex_);
  entries_ = std::move(entries);
}

// The names are copied under the lock, so the caller can use them while refresh replaces the
// table.
std::vector<std::string> CardAccountTable::accounts() const {
  std::lock_guard lock(accountsMutex_);
  std::vector<std::string> names;
  for (const auto& e : entries_) names.push_back(e.account);
  return names;
}

std::vector<CardAccount> CardAccountTable::entries() const {
  std::lock_guard lock(accountsMutex_);
  return entries_;
}

// Only references to the services are held, so those objects must outlive this one; only the links
// are owned.
AccountDialogs::AccountDialogs(ui::Ui& ui, RequestClient& zq, LoginFlow& flow, CardState& state,
                               const SignSettings& settings, LogSink& log, AccountLinks links)
    : ui_(ui), zq_(zq), flow_(flow), state_(state), settings_(settings), log_(log), links_(std::move(links)) {}

// The link may be empty, and then nothing happens.
void AccountDialogs::trayClick(bool showsWindow) {
  if (links_.trayClickShowsWindow) links_.trayClickShowsWindow(showsWindow);
}

// Posts to the ZQ page; false when nothing came back.
bool AccountDialogs::post(const std::string& request, std::string& answer) {
  // The answer is cleared before sending, so any text it holds afterwards came from this send.
  answer.clear();
  return zq_.send(settings_.zqUrl, request, answer) == request_status::kOk;
}

void AccountDialogs::logExchange(const std::string& logged, bool answered, const std::string& answer) {
  // The request is logged as given, which is why checkPassword passes a copy with the password
  // masked. Without an answer, "(null)" is logged in its place.
  log_.log(format(kExchangeLog, settings_.zqUrl.c_str(), logged.c_str(), answered ? answer.c_str() : "(null)"));
}

// --- the new-account dialog

std::string AccountDialogs::accountString(const std::string& account, const std::string& code, LogSink& log) {
  // Without an organisation code, the account is kept as typed.
  if (code.empty()) return account;
  const bool moj = asciiLower(code) == "moj";
  // Worked cases: code "abc" with account "123" gives "abc123". Code "moj" with "123" gives "123".
  // Code "moj" with "moj123" gives "123", because every "moj" is removed.
  if (account.find(code) == std::string::npos) {
    log.log(format(kOrgAdded, code.c_str()));
    return moj ? account : code + account;
  }
  if (moj) {
    std::string out = account;
    replaceAll(out, "moj", "");
    log.log(format(kMojRemoved, out.c_str()));
    return out;
  }
  log.log(format(kOrgIncluded, account.c_str()));
  return account;
}

// The title and the organisation switch come from the profile. When the switch is 1, the
// organisation list is fetched from the ZQ page and the entry equal to LAST_ORG is preselected.
// The accept callback validates the choice and builds the account string.
std::optional<AccountDialogs::NewAccount> AccountDialogs::newAccountDialog() {
  const std::string& profile = settings_.profilePath;
  ui::NewAccountDialog dialog;
  const std::string title = ini::getString(kSystem, "SYS_TITLE", "", 256, profile);
  // An empty SYS_TITLE keeps the dialog's own group title.
  if (!title.empty()) dialog.groupTitle = title;
  // The value read now holds until the dialog ends.
  const bool showOrgs = ini::getInt(kSystem, "SHOW_OEG_LIST", 0, profile) == 1;
  dialog.showOrganisations = showOrgs;
  if (showOrgs) {
    std::string answer;
    const int status = zq_.send(settings_.zqUrl, kOrgRequest, answer);
    // A failed request leaves the list empty. The dialog still opens, but its accept then refuses
    // every choice, since no index falls inside an empty list.
    if (status == request_status::kOk) {
      log_.log(format(kExchangeLog, settings_.zqUrl.c_str(), kOrgRequest, answer.c_str()));
      const OrgListAnswer orgs = readOrgListAnswer(answer);
      if (orgs.accepted)
        for (const auto& [name, code] : orgs.orgs)
          dialog.organisations.push_back(format(kOrgEntry, name.c_str(), code.c_str()));
      // LAST_ORG is compared with the whole "name(code)" entry; no match leaves the selection
      // untouched.
      const std::string last = ini::getString(kSystem, "LAST_ORG", "", 128, profile);
      for (size_t i = 0; i < dialog.organisations.size(); ++i)
        if (dialog.organisations[i] == last) {
          dialog.selected = static_cast<int>(i);
          break;
        }
    }
  }
  // Owned by the dialog's answer, not by this frame: a dialog ended by the tool's close may answer late.
  auto result = std::make_shared<std::optional<NewAccount>>();
  // The callback reads its own copy of the entries rather than this frame's dialog.
  const std::vector<std::string> entries = dialog.organisations;
  LogSink& log = log_;
  ui::Ui& ui = ui_;
  dialog.accept = [result, entries, showOrgs, &log, &ui](const ui::NewAccountFields& fields) {
    std::string code;
    if (showOrgs) {
      // A negative index (nothing chosen) or one past the list is refused, with a message and a
      // false return.
      if (fields.organisation < 0 || static_cast<size_t>(fields.organisation) >= entries.size()) {
        ui.messageBox(ui::MessageBox(kInfoCaption, kChooseOrg));
        return false;
      }
      const std::string& entry = entries[static_cast<size_t>(fields.organisation)];
      // For example, "Dept(AB1)" has its "(" at 4, so the code is the 3 characters from index 5,
      // "AB1". An entry without "(" gives no code.
      const size_t open = entry.find('(');
      // The code runs from after the first "(" to before the entry's last character.
      if (open != std::string::npos && entry.size() >= open + 2) code = entry.substr(open + 1, entry.size() - open - 2);
    }
    *result = NewAccount{accountString(fields.account, code, log), fields.password, fields.pin};
    return true;
  };
  // Without OK, nothing is returned, even if the callback has already stored an answer.
  if (!ui_.newAccountDialog(dialog)) return std::nullopt;
  return *result;
}

// --- the ZQ password check

bool AccountDialogs::checkPassword(const std::string& account, const std::string& password) {
  // Account and password are both escaped for the single-quoted attributes. Return value "0" means
  // success, and "10" and "20" each get their own message. Any other value, including an empty
  // one, is shown as a refusal and logged.
  try {
    const std::string request = format(kCheckPwdRequest, xmlEscaped(account).c_str(), xmlEscaped(password).c_str());
    const std::string logged = format(kCheckPwdRequest, xmlEscaped(account).c_str(), kHiddenPassword);
    std::string answer;
    const bool answered = post(request, answer);
    // When the server is unreachable, the user gets a message and a log line. The exchange is
    // still logged with "(null)" before false is returned.
    if (!answered) {
      ui_.messageBox(ui::MessageBox(kCheckCaption, kZqUnreachable));
      log_.log(kZqUnreachable);
    }
    logExchange(logged, answered, answer);
    if (!answered) return false;
    const CheckPwdAnswer checked = readCheckPwdAnswer(answer);
    // An answer that did not parse, whose root returnValue is not "true", or that lacks
    // RETURN_VALUE fails without a message.
    if (!checked.accepted || !checked.returnValue) return false;
    const std::string& value = *checked.returnValue;
    if (value == "0") return true;
    if (value == "10") {
      ui_.messageBox(ui::MessageBox(kCheckCaption, format(kNoSuchAccount, account.c_str())));
      return false;
    }
    if (value == "20") {
      ui_.messageBox(ui::MessageBox(kCheckCaption, kWrongPassword));
      return false;
    }
    ui_.messageBox(ui::MessageBox(
        kCheckCaption, value.empty() ? std::string(kRefusedNoCode) : format(kRefusedWithCode, value.c_str())));
    log_.log(format(kRefusedLog, account.c_str()));
    return false;
  } catch (const std::exception&) {
    ui_.messageBox(ui::MessageBox(kErrorCaption, kCheckFailed));
    return false;
  }
}

// --- the registration

std::string AccountDialogs::yubiKeyInformation(const std::string& information) {
  // Each attribute ends in a space, so attributes can be appended one after another.
  auto attribute = [](const char* name, const std::string& value) { return std::string(name) + "=\"" + value + "\" "; };
  std::string out = attribute("TypeString", kYubiKeyType);
  static constexpr std::pair<const char*, const char*> kLabels[] = {{"SerialNo:", "SerialNo"},
                                                                    {"IssuerDN:", "IssuerDN"},
                                                                    {"SubjectDN:", "SubjectDN"},
                                                                    {"BeginDate:", "BeginDate"},
                                                                    {"EndDate:", "EndDate"}};
  for (const auto& [label, name] : kLabels) {
    std::string value;
    const size_t at = information.find(label);
    if (at != std::string::npos) {
      const size_t from = at + std::string_view(label).size();
      const size_t end = information.find("\r\n", from);
      // A value that is not followed by "\r\n" yields nothing, so the last labelled line needs its
      // line end too.
      if (end != std::string::npos) value = information.substr(from, end - from);
    }
    // Only the DN values lose "CN='" and every apostrophe; for example, "CN='Ca'" becomes "Ca".
    if (std::string_view(name) == "IssuerDN" || std::string_view(name) == "SubjectDN") {
      replaceAll(value, "CN='", "");
      replaceAll(value, "'", "");
    }
    // A missing or empty value adds no attribute, so only TypeString is certain to appear.
    if (!value.empty()) out += attribute(name, value);
  }
  return out;
}

bool AccountDialogs::registerAccount(const std::string& account, const std::string& pin) {
  try {
    // The card login runs only when the certificate is not logged in yet. A failed login returns
    // false with no message from here.
    if (!flow_.certificate().loggedInToCard && !flow_.cardLogin(pin).ok()) return false;
    const CardCertificate& card = flow_.certificate();
    std::string information = card.information;
    // With IGNORE_CARD_INFO set to 1, each "UID=" in the information becomes "CARD_UID=".
    if (ini::getInt(kSystem, "IGNORE_CARD_INFO", 0, settings_.profilePath) == 1)
      replaceAll(information, "UID=", "CARD_UID=");
    // For a reader whose name starts with the YubiKey prefix, the information is rebuilt from the
    // card's own text. That overrides the UID rename above.
    if (state_.selection().text.rfind(kYubiKeyReader, 0) == 0) information = yubiKeyInformation(card.information);
    information = xmlEscapedKeepingReferences(information);
    // The account went to the password check escaped; it goes to the registration the same way, so
    // that an apostrophe in it cannot end the attribute.
    const std::string request = format(kRegisterRequest, xmlEscaped(account).c_str(), card.serial.c_str(),
                                       information.c_str(), card.certificate.c_str());
    std::string answer;
    const bool answered = post(request, answer);
    logExchange(request, answered, answer);
    // With no answer, only the log entry records the failure.
    if (!answered) return false;
    const RegistrationAnswer registered = readRegistrationAnswer(answer);
    if (!registered.accepted) {
      // A refusal shows the server's MESSAGE when there is one, and otherwise a fixed text.
      ui_.messageBox(ui::MessageBox(kErrorCaption, registered.message ? *registered.message : kRegistrationFailed));
      return false;
    }
    const std::string& loginCard = flow_.values().cardNumber;
    // The USERS entry, keyed by card number, is written only when the card's number matches the
    // one the login used.
    if (!card.cardNumber.empty() && card.cardNumber == loginCard)
      ini::writeString(kUsers, loginCard, account, settings_.profilePath);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool AccountDialogs::registerNewAccount(const NewAccount& entered) {
  // The registration runs only after the password check has passed, since && stops at the first
  // false.
  return checkPassword(entered.account, entered.password) && registerAccount(entered.account, entered.pin);
}

// --- the three ways in

bool AccountDialogs::registrationPrompt() {
  // The window is brought forward and the user is told the card is unregistered before the first
  // dialog opens.
  trayClick(true);
  ui_.showMainWindow(true);
  ui_.bringToForeground();
  const std::string cardNumber = flow_.certificate().cardNumber;
  ui_.messageBox(ui::MessageBox(kNotRegisteredCaption, format(kNotRegistered, cardNumber.c_str())));
  // A wrong password reopens the dialog. A registration attempt, a stop request, or giving up ends
  // the loop.
  for (;;) {
    if (state_.stopping.load()) return false;
    if (auto entered = newAccountDialog()) {
      if (!checkPassword(entered->account, entered->password)) continue;
      return registerAccount(entered->account, entered->pin);
    }
    const int answer = ui_.messageBox(
        ui::MessageBox(format(kGiveUpCaption, cardNumber.c_str()), kGiveUp, ui::Buttons::YesNo, ui::Icon::Question));
    // Only No goes round again; Yes or any other answer gives up.
    if (answer != ui::IDNO) return false;
  }
}

void AccountDialogs::newAccount() {
  // The tray click shows the window while the dialog runs and is set back to the menu afterwards,
  // whatever the outcome.
  trayClick(true);
  if (auto entered = newAccountDialog()) registerNewAccount(*entered);
  trayClick(false);
}

bool AccountDialogs::manageAccounts() {
  const ListResult result = accountList();
  // Returns true only when the list ended with OK and one of its steps asked for a restart.
  return result.ok && result.restart;
}

AccountDialogs::ListResult AccountDialogs::accountList() {
  const std::string& profile = settings_.profilePath;
  // Without a view link, the defaults apply: no accounts, full connection support 1, and two
  // accounts at most.
  const AccountView view = links_.view ? links_.view() : AccountView{};
  const int full = view.fullConnectSupport;
  const std::string unused = ini::getString(kSystem, "GROUP_EMPNO_UNUSE", "", 256, profile);
  const std::string cardNumber = flow_.values().cardNumber;

  ui::AccountListDialog dialog;
  // Support 0 shows the connect button. With any other value, a row's third value is true only
  // when its account's text occurs nowhere in GROUP_EMPNO_UNUSE.
  dialog.showConnectButton = full == 0;
  dialog.cardNumber = cardNumber;
  dialog.rows.resize(ui::kAccountRowCount);
  // Accounts beyond kAccountRowCount get no row.
  for (size_t i = 0; i < view.accounts.size() && i < ui::kAccountRowCount; ++i)
    dialog.rows[i] = {view.accounts[i], true, full == 0 || unused.find(view.accounts[i]) == std::string::npos};
  dialog.hint = format(kHint, view.maxAccounts);
  const bool anyListed = !view.accounts.empty();

  // Shared with the dialog's callbacks, which may run after a close released this frame.
  struct State {
    size_t nextRow;
    ListResult result;
  };
  // nextRow is one-based, starting at the first row after the listed accounts. For example, two
  // listed accounts make it 3, so the next added account fills rows[2].
  auto st = std::make_shared<State>(State{view.accounts.size() + 1, {}});
  const int max = view.maxAccounts;
  dialog.toggled = [full, max](size_t row, std::vector<ui::AccountRow>& rows) {
    // With support other than 0, a box is forced off once the other checked boxes reach
    // MAX_ACCT_NUM. With a maximum of 2 and two boxes already checked, a third cannot be checked.
    // A negative maximum counts as 0.
    if (full != 0 && othersChecked(rows, row) >= static_cast<size_t>(std::max(max, 0))) rows[row].checked = false;
  };
  dialog.addAccount = [this, st, full](std::vector<ui::AccountRow>& rows) {
    // Adding needs a ready reader and an inserted card; otherwise only a message is shown.
    if (!(state_.readerAvailable.load() && state_.cardPresent.load())) {
      ui_.messageBox(ui::MessageBox(kToolCaption, kNoCard));
      return;
    }
    trayClick(true);
    auto entered = newAccountDialog();
    // Cancel, a failed check or a failed registration leaves the rows as they were.
    if (!entered || !registerNewAccount(*entered)) return;
    // Beyond the sixteenth row the account is registered but not shown.
    if (st->nextRow <= rows.size()) rows[st->nextRow - 1] = {entered->account, true, full == 0};
    // The counter advances even when no row is filled, so every later addition also goes unshown.
    ++st->nextRow;
  };
  dialog.connectAccounts = [this, st] {
    // Only a changed connection choice marks the list for a restart.
    if (!connectionAccounts()) return;
    st->result.restart = true;
    ui_.messageBox(ui::MessageBox(kToolCaption, kConnectChanged));
  };
  dialog.finish = [this, st, full, cardNumber, anyListed](std::vector<ui::AccountRow>& rows) {
    // With nothing listed (personal signing has not started yet) there is nothing to choose:
    // finishing must not clear the card's default account and its group on the server.
    if (!anyListed && std::none_of(rows.begin(), rows.end(), [](const ui::AccountRow& r) { return r.shown; }))
      return true;
    // Checked rows form the in-use list, and unchecked rows with a label form the not-in-use list,
    // both in row order.
    std::vector<std::string> checked, unchecked;
    for (const auto& row : rows) {
      if (row.checked)
        checked.push_back(row.label);
      else if (!row.label.empty())
        unchecked.push_back(row.label);
    }
    const std::string inUse = joined(checked), notInUse = joined(unchecked);
    const ui::MessageBox atLeastOne(kToolCaption, kAtLeastOne, ui::Buttons::Ok, ui::Icon::Warning);
    // Support 1 needs at least one checked account. Otherwise, unchecking any account needs one
    // still checked and a confirmed deletion.
    if (full == 1 && checked.empty()) {
      ui_.messageBox(atLeastOne);
      return false;
    }
    if (full != 1 && !unchecked.empty()) {
      if (checked.empty()) {
        ui_.messageBox(atLeastOne);
        return false;
      }
      if (ui_.messageBox(ui::MessageBox(kToolCaption, format(kAskDelete, notInUse.c_str()), ui::Buttons::YesNo,
                                        ui::Icon::Question)) != ui::IDYES)
        return false;
    }
    const std::string& profile = settings_.profilePath;
    // The card's default account is the first checked row, or empty when none is checked.
    ini::writeString(kUsers, cardNumber, checked.empty() ? std::string() : checked.front(), profile);
    std::string group;
    // For example, with support other than 1, checked a,b and unchecked c give GROUP_EMPNO "a,b,c"
    // and GROUP_EMPNO_UNUSE "c". Support 1 stores only the checked accounts and clears the unused
    // list.
    if (checked.empty()) {
      ini::writeString(kSystem, "GROUP_EMPNO", "", profile);
    } else if (full == 1) {
      group = inUse;
      ini::writeString(kSystem, "GROUP_EMPNO", group, profile);
      ini::writeString(kSystem, "GROUP_EMPNO_UNUSE", "", profile);
    } else {
      group = notInUse.empty() ? inUse : inUse + "," + notInUse;
      ini::writeString(kSystem, "GROUP_EMPNO", group, profile);
      ini::writeString(kSystem, "GROUP_EMPNO_UNUSE", notInUse, profile);
    }
    // The profile is already written when the group goes to the server, and an empty group is sent
    // too.
    const std::string request =
        format(kCertGroupRequest, xmlEscaped(flow_.certificate().serial).c_str(), xmlEscaped(group).c_str());
    std::string answer;
    const bool answered = post(request, answer);
    logExchange(request, answered, answer);
    // With no answer, true is returned silently. Only an accepted answer offers the restart.
    if (answered) {
      if (readRegistrationAnswer(answer).accepted)
        st->result.restart = ui_.messageBox(ui::MessageBox(kRestartCaption, kAskRestart, ui::Buttons::YesNo,
                                                           ui::Icon::Warning)) == ui::IDYES;
      else
        ui_.messageBox(ui::MessageBox("", kGroupNotDone));
    }
    // Each false return above leaves the profile and the server untouched.
    return true;
  };
  // The restart flag set by the callbacks is read only after the dialog ends.
  st->result.ok = ui_.accountListDialog(dialog);
  return st->result;
}

bool AccountDialogs::connectionAccounts() {
  const AccountView view = links_.view ? links_.view() : AccountView{};
  // A stored CONNECT_EMPNO list decides the starting boxes; without one, the view's connected map
  // does.
  const std::string connect = ini::getString(kSystem, "CONNECT_EMPNO", "", 128, settings_.profilePath);
  const std::vector<std::string> chosen = connect.empty() ? std::vector<std::string>() : splitList(connect);

  ui::AccountChoiceDialog dialog;
  dialog.title = kConnectTitle;
  dialog.group = kAccountGroup;
  dialog.note = kConnectNote;
  auto start = std::make_shared<std::vector<bool>>();
  for (size_t i = 0; i < view.accounts.size() && i < ui::kAccountRowCount; ++i) {
    const std::string& account = view.accounts[i];
    const auto connected = view.connected.find(account);
    const bool on = connect.empty() ? (connected != view.connected.end() && connected->second)
                                    : std::find(chosen.begin(), chosen.end(), account) != chosen.end();
    dialog.accounts.push_back(account);
    start->push_back(on);
  }
  dialog.checked = *start;
  // boxes follows the toggle callback's decisions, separately from start, so the end can tell what
  // changed.
  auto boxes = std::make_shared<std::vector<bool>>(*start);
  dialog.toggle = [boxes](size_t i) {
    if (i >= boxes->size()) return false;
    size_t others = 0;
    for (size_t j = 0; j < boxes->size(); ++j) others += (j != i && (*boxes)[j]) ? 1 : 0;
    (*boxes)[i] = others >= static_cast<size_t>(kConnectLimit) ? false : !(*boxes)[i];
    return static_cast<bool>((*boxes)[i]);
  };
  if (!ui_.accountChoiceDialog(dialog)) return false;
  std::string list;
  bool changed = false;
  for (size_t i = 0; i < dialog.accounts.size(); ++i) {
    if (dialog.accounts[i].empty()) continue;
    if ((*boxes)[i]) list += "," + dialog.accounts[i];
    if ((*boxes)[i] != (*start)[i]) changed = true;
  }
  // The profile is written only on a change, and the leading comma is dropped, so ",a,b" is stored
  // as "a,b".
  if (changed) ini::writeString(kSystem, "CONNECT_EMPNO", list.empty() ? list : list.substr(1), settings_.profilePath);
  return changed;
}

}  // namespace qor::sign
