#pragma once
// The Qt Widgets user interface. Construct it on the thread that runs the QApplication (the
// user-interface thread) after the application object exists. Every call may come from any thread:
// off the user-interface thread the call is carried over and the caller blocks until it is done,
// so a dialog opened by a worker is answered before the worker goes on. When the tool closes (or
// the application's event loop ends) the waiting callers are released: see Ui::beginClosing.
#include <memory>

#include "ui/ui.h"

namespace qor::ui {

class QtUiPrivate;
class ToolWindow;
struct WindowLayout;

class QtUi final : public Ui {
 public:
  // The main window is the account login window.
  QtUi();
  // The main window is built from the table (the signing tool's card login window).
  explicit QtUi(const WindowLayout& layout);
  ~QtUi() override;
  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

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
  bool trayAvailable() override;
  int trayMenu(const std::vector<MenuItem>& items) override;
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
  bool accountChoiceDialog(AccountChoiceDialog& dialog) override;
  void endAccountChoiceDialog() override;
  std::optional<NewAccountFields> newAccountDialog(const NewAccountDialog& dialog) override;
  bool accountListDialog(const AccountListDialog& dialog) override;
  void openProgress(const std::string& text, uint64_t total) override;
  void setProgress(uint64_t position) override;
  void closeProgress() override;
  void beginClosing() override;
  void serveWaitingCalls() override;

 private:
  explicit QtUi(std::unique_ptr<ToolWindow> window);
  std::unique_ptr<QtUiPrivate> d_;
};

}  // namespace qor::ui
