// The signing tool's account dialogs as real Qt windows (offscreen): their controls, and the clicks
// handed to the tool's callbacks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "ui/qt/account_dialogs.h"
#include "ui/qt/qt_ui.h"

namespace qor::ui {
namespace {

// All tests in the suite share one QApplication, created once before the first test and deleted
// after the last.
class AccountDialogQtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The offscreen platform is chosen only when none is set, and before the QApplication exists,
    // because Qt picks the platform at construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // These are static because QApplication keeps references to argc and argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "accounts_qt_tests";
    static char* argv[] = {name, nullptr};
    // The application is created only when none exists yet; otherwise app_ stays null and the
    // teardown deletes nothing.
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs `open` on the user-interface thread and the event loop until it returned, handing each
  // visible dialog to `act` (called again on later polls until it answers true).
  static void run(const std::function<void()>& open, const std::function<bool(QDialog*)>& act) {
    bool done = false;
    // A zero-delay timer runs open inside the event loop started below. The modal dialog's own
    // loop then nests in it, and the polling timer keeps firing while the dialog is shown.
    QTimer::singleShot(0, [&] {
      open();
      done = true;
    });
    QEventLoop loop;
    QTimer poll;
    bool acted = false;
    // Once one dialog has been acted on, later ticks only wait for open to return; the loop ends
    // on the first tick that sees done.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!acted)
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && act(d)) {
            acted = true;
            break;
          }
      if (done) loop.quit();
    });
    poll.start(10);
    loop.exec();
  }

  // Matches the button text exactly and returns null when no button has that text.
  static QPushButton* button(QWidget* w, const char* text) {
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    return nullptr;
  }

  static inline QApplication* app_ = nullptr;
};

// The accept callback refuses its first call and accepts the second only with organisation 1. So
// the first click on 確定 must leave the dialog open and the second must close it.
TEST_F(AccountDialogQtTest, NewAccountDialogShowsItsFieldsAndTheToolDecidesOk) {
  QtUi ui;
  NewAccountDialog dialog;
  dialog.groupTitle = "雲箋公文";
  dialog.showOrganisations = true;
  dialog.organisations = {"台北分署(X01)", "法務部(moj)"};
  dialog.selected = 1;
  int asked = 0;
  dialog.accept = [&](const NewAccountFields& f) { return ++asked > 1 && f.organisation == 1; };
  std::optional<NewAccountFields> got;
  QStringList groups;
  int passwordEdits = 0;
  bool orgShown = false;
  run([&] { got = ui.newAccountDialog(dialog); },
      [&](QDialog* w) {
        if (w->windowTitle() != QString::fromUtf8("新增帳號")) return false;
        for (auto* g : w->findChildren<QGroupBox*>()) groups << g->title();
        auto edits = w->findChildren<QLineEdit*>();
        // Until all three line edits exist, the dialog is passed over and tried again on the next
        // poll.
        if (edits.size() != 3) return false;
        // Two of the three edits must hide their text, as the expectation of 2 below checks.
        for (auto* e : edits) passwordEdits += e->echoMode() == QLineEdit::Password ? 1 : 0;
        auto* orgs = w->findChild<QComboBox*>();
        orgShown = orgs && orgs->isVisible() && orgs->count() == 2 && orgs->currentIndex() == 1;
        edits[0]->setText("abc");
        edits[1]->setText("pw");
        edits[2]->setText("1234");
        button(w, "確定")->click();  // refused: stays open
        // If the refused click had closed the dialog, the second click is skipped and asked stays
        // at 1.
        if (!w->isVisible()) return true;
        button(w, "確定")->click();
        return true;
      });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->account, "abc");
  EXPECT_EQ(got->password, "pw");
  EXPECT_EQ(got->pin, "1234");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(groups, QStringList{"雲箋公文"});
  EXPECT_EQ(passwordEdits, 2);
  EXPECT_TRUE(orgShown);
}

// Rows 0 and 1 are shown, with B unchecked. The toggled callback clears whichever row was clicked,
// and addAccount fills row 2.
TEST_F(AccountDialogQtTest, AccountListShowsItsRowsAndRunsTheToolsCallbacks) {
  QtUi ui;
  AccountListDialog dialog;
  dialog.cardNumber = "C0001";
  dialog.hint = "最多勾選在使用的帳號為2個";
  dialog.showConnectButton = false;
  dialog.rows.resize(kAccountRowCount);
  dialog.rows[0] = {"A", true, true};
  dialog.rows[1] = {"B", true, false};
  std::vector<size_t> toggled;
  dialog.toggled = [&](size_t row, std::vector<AccountRow>& rows) {
    toggled.push_back(row);
    rows[row].checked = false;  // refused
  };
  dialog.addAccount = [](std::vector<AccountRow>& rows) { rows[2] = {"NEW1", true, true}; };
  std::vector<AccountRow> finished;
  dialog.finish = [&](std::vector<AccountRow>& rows) {
    finished = rows;
    return true;
  };
  bool accepted = false;
  int shownBoxes = -1;
  bool refusedStaysClear = false, connectHidden = false, texts = false;
  QString newLabel;
  run([&] { accepted = ui.accountListDialog(dialog); },
      [&](QDialog* w) {
        if (w->windowTitle() != QString::fromUtf8("管理帳號")) return false;
        auto* list = dynamic_cast<CAcctList*>(w);
        if (!list) return false;
        shownBoxes = 0;
        // Counts the visible check boxes over all row ids; only the two rows marked shown may
        // appear.
        for (auto ids : kAccountRowIds) shownBoxes += list->control(ids.box)->isVisible() ? 1 : 0;
        // Controls are found by numeric id: 1033 must show the card number, 1053 the hint, and
        // 1024 the first row's label.
        texts = static_cast<QLabel*>(list->control(1033))->text() == QString::fromUtf8("C0001") &&
                static_cast<QLabel*>(list->control(1053))->text() == QString::fromUtf8("最多勾選在使用的帳號為2個") &&
                static_cast<QLabel*>(list->control(1024))->text() == "A";
        connectHidden = !list->control(1036)->isVisible();
        auto* second = static_cast<QCheckBox*>(list->control(kAccountRowIds[1].box));
        // The click checks B, the toggled callback clears it again, and the box must then show the
        // cleared state.
        second->click();
        refusedStaysClear = !second->isChecked();
        // Id 1011 runs addAccount, and the row 2 it fills must appear at once in that row's label.
        static_cast<QPushButton*>(list->control(1011))->click();
        newLabel = static_cast<QLabel*>(list->control(kAccountRowIds[2].label))->text();
        // OK runs finish, which copies the rows and returns true, so accountListDialog reports the
        // list as accepted.
        static_cast<QPushButton*>(list->control(IDOK))->click();
        return true;
      });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(shownBoxes, 2);
  EXPECT_TRUE(texts);
  EXPECT_TRUE(connectHidden);
  EXPECT_TRUE(refusedStaysClear);
  EXPECT_EQ(toggled, (std::vector<size_t>{1}));
  EXPECT_EQ(newLabel, "NEW1");
  ASSERT_EQ(finished.size(), kAccountRowCount);
  EXPECT_EQ(finished[2], (AccountRow{"NEW1", true, true}));
}

TEST_F(AccountDialogQtTest, ConnectionDialogHasItsGroupAndAClosingToolReleasesTheList) {
  QtUi ui;
  AccountChoiceDialog choice;
  choice.title = "指定連線帳號";
  choice.group = "帳號列表";
  choice.note = "同時只可選擇 2 個帳號連線";
  choice.accounts = {"A", "B"};
  choice.checked = {true, false};
  bool accepted = false;
  QString group;
  int boxes = 0;
  run([&] { accepted = ui.accountChoiceDialog(choice); },
      [&](QDialog* w) {
        if (w->windowTitle() != QString::fromUtf8("指定連線帳號")) return false;
        auto* g = w->findChild<QGroupBox*>();
        if (g) group = g->title();
        // Counts only the check boxes inside the group box, one per account.
        boxes = static_cast<int>(g ? g->findChildren<QCheckBox*>().size() : 0);
        button(w, "確定")->click();
        return true;
      });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(group, QString::fromUtf8("帳號列表"));
  EXPECT_EQ(boxes, 2);

  // A second dialog with empty rows, run in the same QtUi after the choice dialog.
  AccountListDialog list;
  list.rows.resize(kAccountRowCount);
  bool listAccepted = true;
  run([&] { listAccepted = ui.accountListDialog(list); },
      [&](QDialog* w) {
        if (w->windowTitle() != QString::fromUtf8("管理帳號")) return false;
        // Closing the tool while the list is open must end the list with false, and every later
        // list must return false without being shown.
        ui.beginClosing();
        return true;
      });
  EXPECT_FALSE(listAccepted);
  EXPECT_FALSE(ui.accountListDialog(list)) << "a closing tool shows nothing";
}

}  // namespace
}  // namespace qor::ui
