#pragma once
// What the tools ask of the user interface. Tool logic talks to the user only through this
// interface: the Qt implementation shows real windows, the scripted one answers from a queue.
// Every call may come from any thread; calls that show a dialog block until it is answered.
// Texts are UTF-8.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::ui {

// Answers of message boxes, as the tools compare them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Warning, Error, Question };

struct MessageBox {
  MessageBox() = default;
  MessageBox(std::string caption, std::string text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
             bool topmost = false)
      : caption(std::move(caption)), text(std::move(text)), buttons(buttons), icon(icon), topmost(topmost) {}
  std::string caption;
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  bool topmost = false;
};

// The question dialog CMessageBox: "是" always, "否" only with the yes/no flag. Answers IDYES/IDNO.
struct Question {
  Question() = default;
  Question(std::string caption, std::string text, bool yesNo = true)
      : caption(std::move(caption)), text(std::move(text)), yesNo(yesNo) {}
  std::string caption;
  std::string text;
  bool yesNo = true;
};

// Open, save and folder dialogs. The filter uses the tools' form "描述|*.ext;*.ext2|描述2|*.*".
struct FileDialog {
  std::string title;
  std::string folder;    // where the dialog starts ("" = wherever it likes)
  std::string fileName;  // proposed name (save) or preselected name (open)
  std::string filter;
  bool multiple = false;  // open: several files may be chosen
};

// Printer dialog: the printers offered and the one preselected. The answer is a printer name.
struct PrinterDialog {
  PrinterDialog() = default;
  PrinterDialog(std::vector<std::string> printers, std::string preselected)
      : printers(std::move(printers)), preselected(std::move(preselected)) {}
  std::vector<std::string> printers;
  std::string preselected;
};

// The pop-up notifier CTaskbarNotifier: a skinned message that slides in at the top of the screen.
struct NotifierSkin {
  int bitmapId = 159;                    // 159, or 161 for the large notice
  int red = -1, green = -1, blue = -1;   // transparent colour; no region when any is -1
  std::string fontFace = "Arial";
  int fontSize = 90;                     // tenths of a point
  int normalStyle = 0, hoverStyle = 4;   // bit 1 bold, bit 2 italic, bit 4 underline
  unsigned normalColor = 0x000000, hoverColor = 0xC80000;  // colour values 0x00BBGGRR
  // Text rectangle; right and bottom at or below 0 count from the bitmap's right and bottom edge.
  int textLeft = 0, textTop = 30, textRight = -10, textBottom = -5;
};

// One notice: the text and the appearing, showing and disappearing times in milliseconds.
struct Notice {
  std::string text;
  int appearMs = 500, showMs = 3000, disappearMs = 500;
};

// The parameter dialog DlgParamSet (dialog 155 "工具參數設定").
struct ParamSetDialog {
  std::string saveFolder;          // shown in the text 1042
  bool useCached = false;          // 1037 "使用前次結果" checked, else 1038
  std::function<std::string()> browse;  // 1036 "瀏覽": the folder to show afterwards
  std::function<void()> rescan;         // 1039 "重新掃描"
};

// A dialog around the report list with cell buttons (CListCtrlCl / CListCtrlBtn): the print status
// and file type dialogs.
struct ReportDialog {
  int dialogId = 0;
  std::string title;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int buttonColumn = -1;       // the column that holds a button per row, -1 none
  std::string buttonText;
  std::string descriptionLabel;  // a text box under the list ("" = none) filled by describe()
  // Message 1125 of a cell button: row and column, on the user-interface thread.
  std::function<void(int row, int column)> onButton;
  // The text shown in the description box when a row is selected.
  std::function<std::string(int row)> describe;
};

// Tray icon events, as the tools' callback message carries them.
enum class TrayEvent { LeftButtonDown, RightButtonDown, DoubleClick };

// One entry of a pop-up menu: a command with its text, a separator (command 0, no text), or a
// sub-menu (command 0, its title, the items it opens).
struct MenuItem {
  MenuItem() = default;
  MenuItem(int command, std::string text, std::vector<MenuItem> submenu = {})
      : command(command), text(std::move(text)), submenu(std::move(submenu)) {}
  int command = 0;
  std::string text;
  std::vector<MenuItem> submenu;
  bool enabled = true;  // a disabled command is shown greyed and cannot be chosen
  bool operator==(const MenuItem&) const = default;
  bool separator() const { return command == 0 && submenu.empty() && text.empty(); }
};

// The account choice dialog (dialog 150 "連線設定"): one check box per account. toggle is asked
// when the user clicks box i and answers whether the box is checked afterwards.
struct AccountChoiceDialog {
  std::string title;
  std::string group;  // caption of a group box around the boxes ("" = none)
  std::string note;  // the fixed text under the boxes
  std::vector<std::string> accounts;
  std::vector<bool> checked;  // the starting state
  std::function<bool(size_t)> toggle;
};

// The new-account dialog DlgNewAcct (dialog 134 "新增帳號"): account, ZQ password and card PIN, with
// the organisation list above them when it is used.
struct NewAccountFields {
  std::string account, password, pin;
  int organisation = -1;  // the entry selected in the organisation list, -1 none
};
struct NewAccountDialog {
  std::string groupTitle = "新增 ZQ 帳號";  // group box 1014
  bool showOrganisations = false;           // 1024 "機關別 :" and the list 1025
  std::vector<std::string> organisations;
  int selected = -1;
  // "確定" with the fields: true ends the dialog with them, false keeps it open (on the
  // user-interface thread; it may show a message box).
  std::function<bool(const NewAccountFields&)> accept;
};

// One of the sixteen account rows of dialogs 137 and 138: a check box, shown once the row is used,
// and a label.
struct AccountRow {
  std::string label;
  bool shown = false;
  bool checked = false;
  bool operator==(const AccountRow&) const = default;
};
inline constexpr size_t kAccountRowCount = 16;

// The account list CAcctList (dialog 137 "管理帳號"). The callbacks run on the user-interface thread
// with the rows as the dialog shows them; what they change in the rows is shown afterwards.
struct AccountListDialog {
  std::string cardNumber;          // 1033, after "卡號："
  std::string hint;                // 1053
  bool showConnectButton = false;  // 1036 "連線帳號"
  std::vector<AccountRow> rows;    // kAccountRowCount rows
  // A click on box `row`; rows[row].checked holds the state the click gave it.
  std::function<void(size_t row, std::vector<AccountRow>& rows)> toggled;
  std::function<void(std::vector<AccountRow>& rows)> addAccount;  // 1011 "加入帳號"
  std::function<void()> connectAccounts;                          // 1036 "連線帳號"
  // 1 "完成離開": true ends the dialog with OK, false keeps it open.
  std::function<bool(std::vector<AccountRow>& rows)> finish;
};

// Controls of the login window (dialog 101). The ids are those the tools use in their logic.
namespace control {
inline constexpr int kLogin = 1001;            // button "登入"
inline constexpr int kAccount = 1004;          // edit
inline constexpr int kAccountLabel = 1007;     // "帳號 : "
inline constexpr int kPasswordLabel = 1009;    // "密碼 : "
inline constexpr int kPassword = 1011;         // password edit
inline constexpr int kAutoLogin = 1014;        // check box "自動登入"
inline constexpr int kClose = 1015;            // button "關閉"
inline constexpr int kVersion = 1018;          // right-aligned text "版本:%s"
inline constexpr int kRememberPassword = 1019; // check box "記住密碼"
inline constexpr int kGroupBox = 1020;         // group box "ZQ 驗證"
inline constexpr int kOrgLabel = 1024;         // "機關別 :"
inline constexpr int kOrgList = 1025;          // drop-down list of organisations
}  // namespace control

// The state of one control of the login window.
struct ControlState {
  std::string text;                // edit contents, caption of labels, buttons and boxes
  bool checked = false;            // check boxes
  bool enabled = true;
  bool visible = true;
  std::vector<std::string> items;  // drop-down list entries
  int selected = -1;               // selected entry, -1 none
};

class Ui {
 public:
  virtual ~Ui() = default;

  // A message box; the answer is one of the ID constants (IDCANCEL when closed without a button).
  virtual int messageBox(const MessageBox& box) = 0;
  // The question dialog; IDYES or IDNO.
  virtual int question(const Question& question) = 0;
  // nullopt when cancelled.
  virtual std::optional<std::string> choosePrinter(const PrinterDialog& dialog) = 0;
  // Chosen paths; empty when cancelled.
  virtual std::vector<std::string> openFiles(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> saveFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> chooseFolder(const FileDialog& dialog) = 0;

  // Tray icon: add fails (false) when it exists already; modify sets the image and tooltip of an
  // existing icon. The icon id is a resource number of the tool (131, 141, 154 ...).
  virtual bool trayAdd(int iconId, const std::string& tooltip) = 0;
  virtual bool trayModify(int iconId, const std::string& tooltip) = 0;
  virtual void trayRemove() = 0;
  // Every update of the tool's tray icon: added first (an icon that exists already is no fault), then
  // set, so an icon removed by stopping the service or a failed restart comes back with the next one.
  void trayUpdate(int iconId, const std::string& tooltip) {
    trayAdd(iconId, tooltip);
    trayModify(iconId, tooltip);
  }
  // Called on the user-interface thread.
  virtual void setTrayHandler(std::function<void(TrayEvent)> handler) = 0;
  // False when the desktop has no notification area to show the icon in.
  virtual bool trayAvailable() { return true; }
  // The tray menu at the cursor, 40 pixels above it; modal. The chosen command, or 0 when the menu
  // closed without a choice.
  virtual int trayMenu(const std::vector<MenuItem>& /*items*/) { return 0; }

  // The main window (the login window).
  virtual void showMainWindow(bool show) = 0;
  virtual bool mainWindowVisible() = 0;
  virtual void setMainWindowTitle(const std::string& title) = 0;
  virtual void setTopmost(bool topmost) = 0;
  virtual void bringToForeground() = 0;

  // Controls of the login window, by id (see namespace control).
  virtual ControlState control(int id) = 0;
  virtual void setControlText(int id, const std::string& text) = 0;
  virtual void setChecked(int id, bool checked) = 0;
  virtual void setEnabled(int id, bool enabled) = 0;
  virtual void setVisible(int id, bool visible) = 0;
  virtual void setListItems(int id, const std::vector<std::string>& items) = 0;
  virtual void setSelected(int id, int index) = 0;
  virtual void setFocus(int id) = 0;
  // Button clicks and check box toggles of the login window, with the control id, on the
  // user-interface thread.
  virtual void setCommandHandler(std::function<void(int commandId)> handler) = 0;

  // The clipboard's text; "" when it holds none or cannot be read.
  virtual std::string clipboardText() { return {}; }

  // --- the pop-up notifier and the small dialogs (default: nothing shown) ---
  virtual void setupNotifier(const NotifierSkin& /*skin*/) {}
  // A new notice during a running one restarts its showing period instead of starting over.
  virtual void showNotice(const Notice& /*notice*/) {}
  virtual void hideNotice() {}
  // A click on the notice (message 1147 to the main window); the notice hides at once.
  virtual void setNoticeClickHandler(std::function<void()> /*handler*/) {}
  // Modal; the choice of the radio pair is left in dialog.useCached.
  virtual void paramSetDialog(ParamSetDialog& /*dialog*/) {}
  // Modal.
  virtual void reportDialog(const ReportDialog& /*dialog*/) {}
  // Modal; true when closed with OK.
  virtual bool accountChoiceDialog(AccountChoiceDialog& /*dialog*/) { return false; }
  // Ends a dialog of accountChoiceDialog that is open now (as its cancel would); any thread.
  virtual void endAccountChoiceDialog() {}
  // Modal; the fields when it ended with OK (accept said so), nothing when cancelled.
  virtual std::optional<NewAccountFields> newAccountDialog(const NewAccountDialog& /*dialog*/) { return std::nullopt; }
  // Modal; true when it ended with OK ("完成離開" accepted), false when closed otherwise.
  virtual bool accountListDialog(const AccountListDialog& /*dialog*/) { return false; }
  // The download progress dialog (no caption): a text and a bar whose range is the file size and whose
  // position follows the bytes received. Not modal; closed by closeProgress.
  virtual void openProgress(const std::string& /*text*/, uint64_t /*total*/) {}
  virtual void setProgress(uint64_t /*position*/) {}
  virtual void closeProgress() {}

  // The tool is ending. Dialogs open now close with the answer of their window's close box, callers
  // waiting for the user-interface thread are released with that answer (or the call's empty
  // result), and from then on dialogs and calls from other threads answer so at once, showing
  // nothing. Nobody is then left waiting for a thread that waits for them.
  virtual void beginClosing() {}
  // On the user-interface thread while it waits for workers: carries out at once the calls other
  // threads are waiting on (a dialog among them is shown), so a worker's call never waits for the
  // wait to end.
  virtual void serveWaitingCalls() {}
};

}  // namespace qor::ui
