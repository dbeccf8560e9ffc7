/*
 * Implements the test double of the Ui: each dialog takes its answer from a first-in, first-out
 * queue the test fills beforehand, and dialogs, tray changes, menus, notices and progress steps
 * are appended to records the test reads back. All state sits behind stateMutex_. Methods that
 * call tool code (command, tray and notice handlers, dialog callbacks) copy what they need under
 * the lock and release it before the call, so that code can call into this object again. New
 * entries in shown_ are followed by notify_all, so waitForShown on another thread wakes.
 */
#include "ui/scripted/scripted_ui.h"

#include <chrono>

#include "ui/login_window.h"

namespace qor::ui {

// Takes the print tool's login window: its caption, its controls, and the auto-login and
// remember-password boxes as the only check boxes.
ScriptedUi::ScriptedUi()
    : title_(kLoginWindowCaption),
      controls_(loginWindowControls()),
      checkBoxes_{control::kAutoLogin, control::kRememberPassword} {}

// title_ stays empty here until setMainWindowTitle is called.
ScriptedUi::ScriptedUi(std::map<int, ControlState> controls, std::set<int> checkBoxes)
    : controls_(std::move(controls)), checkBoxes_(std::move(checkBoxes)) {}

void ScriptedUi::queueAnswer(int answer) {
  std::lock_guard lock(stateMutex_);
  answers_.push_back(answer);
}

void ScriptedUi::queuePrinter(std::optional<std::string> printer) {
  std::lock_guard lock(stateMutex_);
  printers_.push_back(std::move(printer));
}

void ScriptedUi::queuePaths(std::vector<std::string> paths) {
  std::lock_guard lock(stateMutex_);
  paths_.push_back(std::move(paths));
}

void ScriptedUi::click(int controlId) {
  // The handler is copied under the lock and called after the lock is released. A handler that
  // calls back into this object, such as setEnabled or control, therefore does not block on the
  // non-recursive mutex.
  std::function<void(int)> handler;
  {
    std::lock_guard lock(stateMutex_);
    // operator[] adds a default entry for an id not yet known.
    ControlState& c = controls_[controlId];
    // A disabled or hidden control cannot be clicked by a user.
    if (!c.enabled || !c.visible) return;
    // The box flips before the handler runs, so the handler reads the new state.
    if (checkBoxes_.count(controlId)) c.checked = !c.checked;
    handler = commandHandler_;
  }
  if (handler) handler(controlId);
}

void ScriptedUi::choose(int controlId, int index) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(stateMutex_);
    ControlState& c = controls_[controlId];
    // An index outside the items, for example 3 with three items, leaves the selection unchanged
    // and sends no command.
    if (!c.enabled || !c.visible || index < 0 || index >= static_cast<int>(c.items.size())) return;
    c.selected = index;
    handler = commandHandler_;
  }
  if (handler) handler(controlId);
}

void ScriptedUi::trayEvent(TrayEvent event) {
  std::function<void(TrayEvent)> handler;
  {
    std::lock_guard lock(stateMutex_);
    handler = trayHandler_;
  }
  if (handler) handler(event);
}

std::vector<Shown> ScriptedUi::shown() {
  std::lock_guard lock(stateMutex_);
  return shown_;
}

std::vector<TrayChange> ScriptedUi::trayChanges() {
  std::lock_guard lock(stateMutex_);
  return tray_;
}

bool ScriptedUi::trayPresent() {
  std::lock_guard lock(stateMutex_);
  return trayPresent_;
}

int ScriptedUi::trayIcon() {
  std::lock_guard lock(stateMutex_);
  return trayIcon_;
}

std::string ScriptedUi::trayTooltip() {
  std::lock_guard lock(stateMutex_);
  return trayTooltip_;
}

int ScriptedUi::foregroundCount() {
  std::lock_guard lock(stateMutex_);
  return foreground_;
}

bool ScriptedUi::topmost() {
  std::lock_guard lock(stateMutex_);
  return topmost_;
}

std::string ScriptedUi::mainWindowTitle() {
  std::lock_guard lock(stateMutex_);
  return title_;
}

int ScriptedUi::focusedControl() {
  std::lock_guard lock(stateMutex_);
  return focus_;
}

bool ScriptedUi::waitForShown(size_t n, int realTimeoutMs) {
  std::unique_lock lock(stateMutex_);
  // The predicate is checked under the lock before the first wait and on each wake, so entries
  // recorded before the call count too. False means the timeout passed with fewer than n entries.
  return shownChanged_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return shown_.size() >= n; });
}

// Uses the fallback when takesAnswer is false or the queue is empty. Example: with [IDYES] queued,
// a yes/no box takes IDYES and the next yes/no box gets its fallback IDNO.
int ScriptedUi::record(Shown shown, int fallback, bool takesAnswer) {
  std::lock_guard lock(stateMutex_);
  if (takesAnswer && !answers_.empty()) {
    shown.answer = answers_.front();
    answers_.pop_front();
  } else {
    shown.answer = fallback;
  }
  shown_.push_back(shown);
  // Notifies while still holding the lock, after the push, so a waiter that wakes sees the new
  // size.
  shownChanged_.notify_all();
  return shown.answer;
}

int ScriptedUi::messageBox(const MessageBox& box) {
  int fallback = IDCANCEL;
  if (box.buttons == Buttons::Ok) fallback = IDOK;
  if (box.buttons == Buttons::YesNo) fallback = IDNO;
  // The 0 is only a placeholder; record writes the real answer.
  return record(Shown{ShownKind::MessageBox, box.caption, box.text, box.buttons, box.icon, 0}, fallback);
}

int ScriptedUi::question(const Question& q) {
  // Without the yes/no flag only "是" exists, so that is the only possible answer.
  if (!q.yesNo) {
    // Recorded as an Ok box, and no queued answer is consumed, so that answer goes to the next
    // box.
    return record(Shown{ShownKind::Question, q.caption, q.text, Buttons::Ok, Icon::None, 0}, IDYES, false);
  }
  return record(Shown{ShownKind::Question, q.caption, q.text, Buttons::YesNo, Icon::None, 0}, IDNO);
}

// The caller must already hold stateMutex_; this does not lock. An empty queue gives an empty
// list, which every caller treats as cancel.
std::vector<std::string> ScriptedUi::nextPaths() {
  if (paths_.empty()) return {};
  auto p = std::move(paths_.front());
  paths_.pop_front();
  return p;
}

// This does not go through record, so a queued message-box answer is never used here. A queued
// nullopt cancels just as an empty queue does, and the entry is recorded with empty text.
std::optional<std::string> ScriptedUi::choosePrinter(const PrinterDialog& dialog) {
  std::lock_guard lock(stateMutex_);
  std::optional<std::string> answer;
  if (!printers_.empty()) {
    answer = printers_.front();
    printers_.pop_front();
  }
  shown_.push_back(Shown{ShownKind::PrinterDialog, "", answer.value_or(""), Buttons::OkCancel, Icon::None,
                         answer ? IDOK : IDCANCEL});
  shownChanged_.notify_all();
  return answer;
}

// The recorded text is the folder the dialog opened in; an empty list of paths is recorded as
// IDCANCEL.
std::vector<std::string> ScriptedUi::openFiles(const FileDialog& dialog) {
  std::lock_guard lock(stateMutex_);
  auto p = nextPaths();
  shown_.push_back(Shown{ShownKind::OpenDialog, dialog.title, dialog.folder, Buttons::OkCancel, Icon::None,
                         p.empty() ? IDCANCEL : IDOK});
  shownChanged_.notify_all();
  return p;
}

std::optional<std::string> ScriptedUi::saveFile(const FileDialog& dialog) {
  std::lock_guard lock(stateMutex_);
  // Only the first queued path is returned; any further paths in the same entry are dropped.
  auto p = nextPaths();
  shown_.push_back(Shown{ShownKind::SaveDialog, dialog.title, dialog.fileName, Buttons::OkCancel, Icon::None,
                         p.empty() ? IDCANCEL : IDOK});
  shownChanged_.notify_all();
  if (p.empty()) return std::nullopt;
  return p.front();
}

std::optional<std::string> ScriptedUi::chooseFolder(const FileDialog& dialog) {
  std::lock_guard lock(stateMutex_);
  auto p = nextPaths();
  shown_.push_back(Shown{ShownKind::FolderDialog, dialog.title, dialog.folder, Buttons::OkCancel, Icon::None,
                         p.empty() ? IDCANCEL : IDOK});
  shownChanged_.notify_all();
  if (p.empty()) return std::nullopt;
  return p.front();
}

bool ScriptedUi::trayAdd(int iconId, const std::string& tooltip) {
  std::lock_guard lock(stateMutex_);
  // A second add while the icon is present changes nothing and records nothing.
  if (trayPresent_) return false;
  trayPresent_ = true;
  trayIcon_ = iconId;
  trayTooltip_ = tooltip;
  tray_.push_back({TrayChange::Add, iconId, tooltip});
  return true;
}

bool ScriptedUi::trayModify(int iconId, const std::string& tooltip) {
  std::lock_guard lock(stateMutex_);
  if (!trayPresent_) return false;
  trayIcon_ = iconId;
  trayTooltip_ = tooltip;
  tray_.push_back({TrayChange::Modify, iconId, tooltip});
  return true;
}

void ScriptedUi::trayRemove() {
  std::lock_guard lock(stateMutex_);
  if (!trayPresent_) return;
  trayPresent_ = false;
  // The removal logs the last icon and tooltip, which stay readable through trayIcon and
  // trayTooltip.
  tray_.push_back({TrayChange::Remove, trayIcon_, trayTooltip_});
}

void ScriptedUi::setTrayHandler(std::function<void(TrayEvent)> handler) {
  std::lock_guard lock(stateMutex_);
  trayHandler_ = std::move(handler);
}

void ScriptedUi::showMainWindow(bool show) {
  std::lock_guard lock(stateMutex_);
  mainVisible_ = show;
}

void ScriptedUi::setClipboard(std::string text) {
  std::lock_guard lock(stateMutex_);
  clipboard_ = std::move(text);
}

std::string ScriptedUi::clipboardText() {
  std::lock_guard lock(stateMutex_);
  return clipboard_;
}

bool ScriptedUi::mainWindowVisible() {
  std::lock_guard lock(stateMutex_);
  return mainVisible_;
}

void ScriptedUi::setMainWindowTitle(const std::string& title) {
  std::lock_guard lock(stateMutex_);
  title_ = title;
}

void ScriptedUi::setTopmost(bool topmost) {
  std::lock_guard lock(stateMutex_);
  topmost_ = topmost;
}

void ScriptedUi::bringToForeground() {
  std::lock_guard lock(stateMutex_);
  ++foreground_;
}

ControlState ScriptedUi::control(int id) {
  std::lock_guard lock(stateMutex_);
  // operator[] inserts a default state for an unknown id, so reading a control that was never set
  // adds it.
  return controls_[id];
}

void ScriptedUi::setControlText(int id, const std::string& text) {
  std::lock_guard lock(stateMutex_);
  controls_[id].text = text;
}

void ScriptedUi::setChecked(int id, bool checked) {
  std::lock_guard lock(stateMutex_);
  controls_[id].checked = checked;
}

void ScriptedUi::setEnabled(int id, bool enabled) {
  std::lock_guard lock(stateMutex_);
  controls_[id].enabled = enabled;
}

void ScriptedUi::setVisible(int id, bool visible) {
  std::lock_guard lock(stateMutex_);
  controls_[id].visible = visible;
}

void ScriptedUi::setListItems(int id, const std::vector<std::string>& items) {
  std::lock_guard lock(stateMutex_);
  controls_[id].items = items;
  // New items drop the selection, because the old index may not exist in them.
  controls_[id].selected = -1;
}

void ScriptedUi::setSelected(int id, int index) {
  std::lock_guard lock(stateMutex_);
  ControlState& c = controls_[id];
  // Example: with three items, index 3 or -5 gives -1, meaning no selection.
  c.selected = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
}

void ScriptedUi::setFocus(int id) {
  std::lock_guard lock(stateMutex_);
  focus_ = id;
}

void ScriptedUi::setCommandHandler(std::function<void(int commandId)> handler) {
  std::lock_guard lock(stateMutex_);
  commandHandler_ = std::move(handler);
}

void ScriptedUi::queueDialogActions(std::vector<DialogAction> actions) {
  std::lock_guard lock(stateMutex_);
  dialogActions_.push_back(std::move(actions));
}

// Each dialog consumes one batch. With no batch queued, the dialog closes without any actions.
std::vector<DialogAction> ScriptedUi::nextActions() {
  std::lock_guard lock(stateMutex_);
  if (dialogActions_.empty()) return {};
  std::vector<DialogAction> actions = std::move(dialogActions_.front());
  dialogActions_.pop_front();
  return actions;
}

void ScriptedUi::setupNotifier(const NotifierSkin& skin) {
  std::lock_guard lock(stateMutex_);
  skin_ = skin;
}

void ScriptedUi::showNotice(const Notice& notice) {
  std::lock_guard lock(stateMutex_);
  notices_.push_back(notice);
  // Each new notice makes the notice show again, so clickNotice acts on it.
  noticeHidden_ = false;
}

void ScriptedUi::hideNotice() {
  std::lock_guard lock(stateMutex_);
  noticeHidden_ = true;
}

void ScriptedUi::setNoticeClickHandler(std::function<void()> handler) {
  std::lock_guard lock(stateMutex_);
  noticeHandler_ = std::move(handler);
}

void ScriptedUi::clickNotice() {
  std::function<void()> handler;
  {
    std::lock_guard lock(stateMutex_);
    // A hidden notice cannot be clicked. Hiding it before the handler runs means one notice takes
    // only one click.
    if (noticeHidden_) return;
    noticeHidden_ = true;
    handler = noticeHandler_;
  }
  if (handler) handler();
}

std::vector<Notice> ScriptedUi::notices() {
  std::lock_guard lock(stateMutex_);
  return notices_;
}

NotifierSkin ScriptedUi::notifierSkin() {
  std::lock_guard lock(stateMutex_);
  return skin_;
}

bool ScriptedUi::noticeHidden() {
  std::lock_guard lock(stateMutex_);
  return noticeHidden_;
}

// Callbacks run without the lock, which nextActions holds only for itself. The recorded text ends
// as the folder from the last Browse, or saveFolder if there was none. Of ChooseCached and
// ChooseFresh, the last one wins.
void ScriptedUi::paramSetDialog(ParamSetDialog& dialog) {
  Shown shown;
  shown.kind = ShownKind::ParamSet;
  shown.text = dialog.saveFolder;
  for (const DialogAction& a : nextActions()) {
    switch (a.kind) {
      case DialogAction::Browse:
        if (dialog.browse) shown.text = dialog.browse();
        break;
      case DialogAction::Rescan:
        if (dialog.rescan) dialog.rescan();
        break;
      case DialogAction::ChooseCached:
        dialog.useCached = true;
        break;
      case DialogAction::ChooseFresh:
        dialog.useCached = false;
        break;
      default:
        break;
    }
  }
  // Recorded after the actions, so boxes shown by browse or rescan come before it in shown(). Its
  // answer of 0 leaves queued answers untouched.
  record(shown, 0, false);
}

void ScriptedUi::reportDialog(const ReportDialog& dialog) {
  {
    std::lock_guard lock(stateMutex_);
    // Stored as given, before any action runs.
    reports_.push_back(dialog);
  }
  Shown shown;
  shown.kind = ShownKind::ReportList;
  shown.caption = dialog.title;
  for (const DialogAction& a : nextActions()) {
    // The range check applies to every action kind, so any action whose row is outside the rows is
    // skipped.
    if (a.row < 0 || static_cast<size_t>(a.row) >= dialog.rows.size()) continue;
    if (a.kind == DialogAction::SelectRow && dialog.describe) {
      // describe runs outside the lock; the lock is taken only to store its text.
      std::string text = dialog.describe(a.row);
      std::lock_guard lock(stateMutex_);
      descriptions_.push_back(text);
    } else if (a.kind == DialogAction::ClickCell && a.column == dialog.buttonColumn && dialog.onButton) {
      dialog.onButton(a.row, a.column);
    }
  }
  // Recorded after the actions, so boxes opened by onButton come before it.
  record(shown, 0, false);
}

std::vector<ReportDialog> ScriptedUi::reportDialogs() {
  std::lock_guard lock(stateMutex_);
  return reports_;
}

std::vector<std::string> ScriptedUi::descriptionsShown() {
  std::lock_guard lock(stateMutex_);
  return descriptions_;
}

void ScriptedUi::queueMenuChoice(int command) {
  std::lock_guard lock(stateMutex_);
  menuChoices_.push_back(command);
}

void ScriptedUi::setTrayAvailable(bool available) {
  std::lock_guard lock(stateMutex_);
  trayAvailable_ = available;
}

bool ScriptedUi::trayAvailable() {
  std::lock_guard lock(stateMutex_);
  return trayAvailable_;
}

std::vector<std::vector<MenuItem>> ScriptedUi::menusShown() {
  std::lock_guard lock(stateMutex_);
  return menus_;
}

std::vector<std::vector<bool>> ScriptedUi::accountChoices() {
  std::lock_guard lock(stateMutex_);
  return accountChoices_;
}

int ScriptedUi::trayMenu(const std::vector<MenuItem>& items) {
  std::lock_guard lock(stateMutex_);
  // The menu is recorded even when no choice is queued. With an empty queue the menu closes
  // without a choice and consumes nothing.
  menus_.push_back(items);
  if (menuChoices_.empty()) return 0;
  int choice = menuChoices_.front();
  menuChoices_.pop_front();
  // Sub-menus open on the way to their items; a greyed item cannot be chosen.
  std::function<bool(const std::vector<MenuItem>&)> holds = [&](const std::vector<MenuItem>& list) {
    for (const MenuItem& item : list)
      if ((item.command == choice && item.enabled) || holds(item.submenu)) return true;
    return false;
  };
  return choice != 0 && holds(items) ? choice : 0;
}

bool ScriptedUi::accountChoiceDialog(AccountChoiceDialog& dialog) {
  std::vector<bool> boxes = dialog.checked;
  bool accepted = false;
  // Accept does not end the loop, so toggles after it still change the boxes.
  for (const DialogAction& a : nextActions()) {
    if (a.kind == DialogAction::Accept) {
      accepted = true;
    } else if (a.kind == DialogAction::ToggleBox && a.row >= 0 && static_cast<size_t>(a.row) < boxes.size()) {
      // With a toggle callback, its return value becomes the box; without one, the box flips.
      // Example: a box that starts false, with no callback and two ToggleBox actions on row 0,
      // ends false.
      boxes[static_cast<size_t>(a.row)] =
          dialog.toggle ? dialog.toggle(static_cast<size_t>(a.row)) : !boxes[static_cast<size_t>(a.row)];
    }
  }
  {
    std::lock_guard lock(stateMutex_);
    accountChoices_.push_back(boxes);
  }
  Shown shown;
  shown.kind = ShownKind::AccountChoice;
  shown.caption = dialog.title;
  shown.text = dialog.note;
  // Recorded after the actions, so message boxes shown by toggle come before it.
  record(shown, accepted ? IDOK : IDCANCEL, false);
  return accepted;
}

void ScriptedUi::queueNewAccount(std::optional<NewAccountFields> fields) {
  std::lock_guard lock(stateMutex_);
  newAccounts_.push_back(std::move(fields));
}

std::vector<NewAccountDialog> ScriptedUi::newAccountDialogs() {
  std::lock_guard lock(stateMutex_);
  return newAccountDialogs_;
}

std::vector<ScriptedUi::AccountListShown> ScriptedUi::accountLists() {
  std::lock_guard lock(stateMutex_);
  return accountLists_;
}

std::optional<NewAccountFields> ScriptedUi::newAccountDialog(const NewAccountDialog& dialog) {
  {
    std::lock_guard lock(stateMutex_);
    newAccountDialogs_.push_back(dialog);
  }
  // Recorded as it opens, so that the boxes shown from inside it follow it.
  Shown shown;
  shown.kind = ShownKind::NewAccount;
  shown.caption = dialog.groupTitle;
  record(shown, 0, false);
  std::optional<NewAccountFields> result;
  // Each pass takes one queued entry, and an empty queue or a queued nullopt cancels. A rejected
  // entry is still consumed and the next is tried. Example: with [A, B] queued and A refused by
  // accept, B is returned and the queue is empty.
  for (;;) {
    std::optional<NewAccountFields> next;
    {
      std::lock_guard lock(stateMutex_);
      if (newAccounts_.empty()) break;
      next = std::move(newAccounts_.front());
      newAccounts_.pop_front();
    }
    if (!next) break;
    // The tool's answer to "確定" runs outside the lock: it shows message boxes of its own.
    if (!dialog.accept || dialog.accept(*next)) {
      result = std::move(next);
      break;
    }
  }
  return result;
}

bool ScriptedUi::accountListDialog(const AccountListDialog& dialog) {
  Shown shown;
  shown.kind = ShownKind::AccountList;
  shown.caption = dialog.cardNumber;
  shown.text = dialog.hint;
  // Recorded as it opens, so message boxes shown by its callbacks follow it in shown().
  record(shown, 0, false);
  std::vector<AccountRow> rows = dialog.rows;
  bool accepted = false;
  for (const DialogAction& a : nextActions()) {
    if (a.kind == DialogAction::ToggleBox && a.row >= 0 && static_cast<size_t>(a.row) < rows.size()) {
      auto row = static_cast<size_t>(a.row);
      // Hidden rows cannot be toggled. toggled receives the rows after the flip.
      if (!rows[row].shown) continue;
      rows[row].checked = !rows[row].checked;
      if (dialog.toggled) dialog.toggled(row, rows);
    } else if (a.kind == DialogAction::Accept || (a.kind == DialogAction::Press && a.row == IDOK)) {
      // A refused finish keeps the list open and the remaining actions keep running. If nothing
      // accepts, the list is recorded and returned as not accepted.
      if (!dialog.finish || dialog.finish(rows)) {
        accepted = true;
        break;
      }
    } else if (a.kind == DialogAction::Press && a.row == 1011) {
      if (dialog.addAccount) dialog.addAccount(rows);
    } else if (a.kind == DialogAction::Press && a.row == 1036) {
      if (dialog.connectAccounts) dialog.connectAccounts();
    }
  }
  {
    std::lock_guard lock(stateMutex_);
    // Recorded after closing, with the rows as they ended.
    accountLists_.push_back({dialog, rows, accepted});
  }
  return accepted;
}

void ScriptedUi::openProgress(const std::string& text, uint64_t total) {
  std::lock_guard lock(stateMutex_);
  // Each openProgress starts a new entry; setProgress and closeProgress act only on the newest.
  progress_.push_back({text, total, {}, false});
}

void ScriptedUi::setProgress(uint64_t position) {
  std::lock_guard lock(stateMutex_);
  // Positions given before any open, or after the newest dialog closed, are dropped.
  if (!progress_.empty() && !progress_.back().closed) progress_.back().positions.push_back(position);
}

void ScriptedUi::closeProgress() {
  std::lock_guard lock(stateMutex_);
  if (!progress_.empty()) progress_.back().closed = true;
}

std::vector<ScriptedUi::ProgressShown> ScriptedUi::progressShown() {
  std::lock_guard lock(stateMutex_);
  return progress_;
}

}  // namespace qor::ui
