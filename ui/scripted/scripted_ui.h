#pragma once
// The user interface for tests: dialogs are answered from queues filled by the test, and
// everything shown is recorded for the test to assert on. Thread-safe.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "ui/ui.h"

namespace qor::ui {

enum class ShownKind {
  MessageBox,
  Question,
  PrinterDialog,
  OpenDialog,
  SaveDialog,
  FolderDialog,
  ParamSet,
  ReportList,
  AccountChoice,
  NewAccount,
  AccountList
};

// One dialog as it was shown, with the answer it got.
struct Shown {
  ShownKind kind = ShownKind::MessageBox;
  std::string caption;
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  int answer = 0;  // message boxes and questions
};

// What the test does inside a report list dialog, the parameter dialog or the account choice dialog
// while it is open (ToggleBox clicks box row; the account choice closes with OK after Accept, else
// with cancel). In the account list, Press clicks the button whose id is `row` (1 "完成離開", 1011, 1036)
// and Accept is Press 1; the list closes with cancel when its actions end without closing it.
struct DialogAction {
  enum Kind {
    SelectRow,
    ClickCell,
    Browse,
    Rescan,
    ChooseCached,
    ChooseFresh,
    ToggleBox,
    Accept,
    Press
  } kind = SelectRow;
  int row = 0, column = 0;
};

// One change of the tray icon.
struct TrayChange {
  enum Kind { Add, Modify, Remove } kind = Add;
  int iconId = 0;
  std::string tooltip;
};

class ScriptedUi final : public Ui {
 public:
  ScriptedUi();
  // A window other than the print tool's login window: its controls and which of them are check boxes.
  ScriptedUi(std::map<int, ControlState> controls, std::set<int> checkBoxes);

  // --- what the test scripts ---
  // Answers of the next message boxes and questions, in order. With the queue empty a box gets
  // its dismissive answer: IDOK for Ok, IDNO for yes/no kinds, IDCANCEL otherwise.
  void queueAnswer(int answer);
  // Answers of the next printer / file / folder dialogs; an empty value means cancel.
  void queuePrinter(std::optional<std::string> printer);
  void queuePaths(std::vector<std::string> paths);
  // Acts as the user: clicks a button or toggles a check box of the login window.
  void click(int controlId);
  // Acts as the user picking entry `index` of a drop-down list of the login window.
  void choose(int controlId, int index);
  // Actions run inside the next report list or parameter dialog, in order, before it closes.
  void queueDialogActions(std::vector<DialogAction> actions);
  // What the user types into the next new-account dialogs, one entry per "確定", in order; nothing
  // means "取消". A dialog that keeps itself open takes the next entry; with none left it is cancelled.
  void queueNewAccount(std::optional<NewAccountFields> fields);
  // What the clipboard holds from now on.
  void setClipboard(std::string text);
  // Acts as the user clicking the notice.
  void clickNotice();
  // The items the next tray menus are clicked on, in order (0: closed without a choice). An item
  // the menu does not hold (in it or a sub-menu), or holds greyed, cannot be clicked: the menu then
  // closes without a choice.
  void queueMenuChoice(int command);
  // Whether a notification area is there (it is unless told otherwise).
  void setTrayAvailable(bool available);

  // --- what the test inspects ---
  std::vector<Shown> shown();
  std::vector<TrayChange> trayChanges();
  std::vector<Notice> notices();
  NotifierSkin notifierSkin();
  bool noticeHidden();
  // The report list dialogs shown (rows as they were given) and the descriptions rows showed.
  std::vector<ReportDialog> reportDialogs();
  std::vector<std::string> descriptionsShown();
  // The tray menus shown, as they were given.
  std::vector<std::vector<MenuItem>> menusShown();
  // The boxes of each account choice dialog when it closed.
  std::vector<std::vector<bool>> accountChoices();
  // The new-account dialogs shown, as they were given.
  std::vector<NewAccountDialog> newAccountDialogs();
  // The account lists shown: as they were given, their rows when they closed and whether with OK.
  struct AccountListShown {
    AccountListDialog dialog;
    std::vector<AccountRow> rows;
    bool accepted = false;
  };
  std::vector<AccountListShown> accountLists();
  // Every progress dialog opened: its text, range, the positions it was given and whether it closed.
  struct ProgressShown {
    std::string text;
    uint64_t total = 0;
    std::vector<uint64_t> positions;
    bool closed = false;
  };
  std::vector<ProgressShown> progressShown();
  bool trayPresent();
  int trayIcon();
  std::string trayTooltip();
  int foregroundCount();
  bool topmost();
  std::string mainWindowTitle();
  int focusedControl();
  // Blocks the (test) thread until at least n dialogs were shown or the real timeout passes.
  bool waitForShown(size_t n, int realTimeoutMs = 5000);
  // Simulates a tray click, as the tray handler would get it.
  void trayEvent(TrayEvent event);

  // --- Ui ---
  int messageBox(const MessageBox& box) override;
  int question(const Question& question) override;
  std::optional<std::string> choosePrinter(const PrinterDialog& dialog) override;
  std::vector<std::string> openFiles(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;
  std::optional<std::string> chooseFolder(const FileDialog& dialog) override;
  bool trayAdd(int iconId, const std::string& tooltip) override;
  bool trayModify(int iconId, const std::string& tooltip) override;
  void trayRemove() override;
  void setTrayHandler(std::function<void(TrayEvent)> handler) override;
  void showMainWindow(bool show) override;
  bool mainWindowVisible() override;
  std::string clipboardText() override;
  void setMainWindowTitle(const std::string& title) override;
  void setTopmost(bool topmost) override;
  void bringToForeground() override;
  ControlState control(int id) override;
  void setControlText(int id, const std::string& text) override;
  void setChecked(int id, bool checked) override;
  void setEnabled(int id, bool enabled) override;
  void setVisible(int id, bool visible) override;
  void setListItems(int id, const std::vector<std::string>& items) override;
  void setSelected(int id, int index) override;
  void setFocus(int id) override;
  void setCommandHandler(std::function<void(int commandId)> handler) override;
  void setupNotifier(const NotifierSkin& skin) override;
  void showNotice(const Notice& notice) override;
  void hideNotice() override;
  void setNoticeClickHandler(std::function<void()> handler) override;
  void paramSetDialog(ParamSetDialog& dialog) override;
  void reportDialog(const ReportDialog& dialog) override;
  bool trayAvailable() override;
  int trayMenu(const std::vector<MenuItem>& items) override;
  bool accountChoiceDialog(AccountChoiceDialog& dialog) override;
  std::optional<NewAccountFields> newAccountDialog(const NewAccountDialog& dialog) override;
  bool accountListDialog(const AccountListDialog& dialog) override;
  void openProgress(const std::string& text, uint64_t total) override;
  void setProgress(uint64_t position) override;
  void closeProgress() override;

 private:
  std::vector<DialogAction> nextActions();
  // takesAnswer = false: the dialog has one button, so a queued answer is left for the next one.
  int record(Shown shown, int fallback, bool takesAnswer = true);
  std::vector<std::string> nextPaths();

  std::mutex stateMutex_;
  std::string clipboard_;
  std::condition_variable shownChanged_;
  std::deque<int> answers_;
  std::deque<std::optional<std::string>> printers_;
  std::deque<std::vector<std::string>> paths_;
  std::vector<Shown> shown_;
  std::vector<TrayChange> tray_;
  bool trayPresent_ = false;
  int trayIcon_ = 0;
  std::string trayTooltip_;
  bool mainVisible_ = false;
  bool topmost_ = false;
  int foreground_ = 0;
  int focus_ = 0;
  std::string title_;
  std::map<int, ControlState> controls_;
  std::set<int> checkBoxes_;
  std::function<void(TrayEvent)> trayHandler_;
  std::function<void(int)> commandHandler_;
  std::deque<std::vector<DialogAction>> dialogActions_;
  std::vector<Notice> notices_;
  NotifierSkin skin_;
  bool noticeHidden_ = true;
  std::function<void()> noticeHandler_;
  std::vector<ReportDialog> reports_;
  std::vector<std::string> descriptions_;
  std::deque<int> menuChoices_;
  std::vector<std::vector<MenuItem>> menus_;
  std::vector<std::vector<bool>> accountChoices_;
  std::deque<std::optional<NewAccountFields>> newAccounts_;
  std::vector<NewAccountDialog> newAccountDialogs_;
  std::vector<AccountListShown> accountLists_;
  bool trayAvailable_ = true;
  std::vector<ProgressShown> progress_;
};

}  // namespace qor::ui
