/*
 * Exercises the Qt user interface through QtUi and QtTimerTable. Calls from worker threads must
 * reach the GUI thread, where a polling loop answers the dialogs they open. Each test creates its
 * own QtUi on the test thread, which owns the one QApplication of the suite. Workers call in while
 * runUntil, a nested dialog loop or serveWaitingCalls serves events. The tests cover the login and
 * card-login windows built from control tables, the tray and its menus, account choice, progress,
 * the closing path that releases waiting workers, and the timer table.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "signtool/reader/sign_window.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"

namespace qor::ui {
namespace {

class QtUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs without a display unless a platform was already chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps argc and argv and needs them to outlive it.
    static int argc = 1;
    static char name[] = "ui_qt_tests";
    static char* argv[] = {name, nullptr};
    // A QApplication made elsewhere is reused; app_ then stays null, so TearDownTestSuite deletes
    // nothing.
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs the event loop until `done` holds, answering each dialog that appears with `answer`.
  static void runUntil(const std::function<bool()>& done, const std::function<bool(QWidget*)>& answer) {
    QEventLoop loop;
    QTimer poll;
    // Every 10 ms each visible top-level dialog is passed to answer before done is checked. Timers
    // also fire inside a dialog's own nested loop, so modal dialogs still get answered.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w)) answer(w);
      if (done()) loop.quit();
    });
    poll.start(10);
    loop.exec();
  }

  static inline QApplication* app_ = nullptr;
};

TEST_F(QtUiTest, MessageBoxFromAWorkerIsShownOnTheGuiThreadAndBlocksUntilAnswered) {
  QtUi ui;
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::string seenCaption, seenText;
  std::thread worker([&] {
    // The worker blocks here until the box on the GUI thread is answered.
    answer = ui.messageBox({"訊息", "墨舟工具已在執行，是要重新登入新帳號嗎？", Buttons::YesNo, Icon::Question});
    done = true;
  });
  runUntil([&] { return done.load(); },
           [&](QWidget* w) {
             auto* box = qobject_cast<QMessageBox*>(w);
             if (!box) return false;
             // The box must be showing on the thread that owns the application, not on the worker.
             EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
             seenCaption = box->windowTitle().toStdString();
             seenText = box->text().toStdString();
             box->button(QMessageBox::Yes)->click();
             return true;
           });
  worker.join();
  EXPECT_EQ(answer.load(), IDYES);
  EXPECT_EQ(seenCaption, "訊息");
  EXPECT_EQ(seenText, "墨舟工具已在執行，是要重新登入新帳號嗎？");
}

// The first question passes the yes/no flag and the second does not; the buttons are found by
// their object names "yes" and "no".
TEST_F(QtUiTest, QuestionDialogHidesNoWithoutTheYesNoFlag) {
  QtUi ui;
  std::atomic<int> answers[2] = {0, 0};
  std::atomic<int> finished{0};
  bool noVisibleInSecond = true;
  std::thread worker([&] {
    answers[0] = ui.question({"執行程式", "確定?", true});
    finished = 1;
    answers[1] = ui.question({"執行程式", "通知", false});
    finished = 2;
  });
  runUntil([&] { return finished.load() == 2; },
           [&](QWidget* w) {
             auto* no = w->findChild<QPushButton*>("no");
             auto* yes = w->findChild<QPushButton*>("yes");
             if (!no || !yes) return false;
             // finished tells the two questions apart: the first is answered no; for the second,
             // the test records whether no is shown and then clicks yes.
             if (finished.load() == 0) {
               no->click();
             } else {
               noVisibleInSecond = !no->isHidden();
               yes->click();
             }
             return true;
           });
  worker.join();
  EXPECT_EQ(answers[0].load(), IDNO);
  EXPECT_EQ(answers[1].load(), IDYES);
  EXPECT_FALSE(noVisibleInSecond);
}

TEST_F(QtUiTest, LoginWindowControlsAndKeys) {
  QtUi ui;
  std::vector<int> commands;
  ui.setCommandHandler([&](int id) { commands.push_back(id); });
  // Controls set from a worker land in the window.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ui.setControlText(control::kAccount, "A123");
    ui.setControlText(control::kVersion, "版本:1.0.3.189");
    ui.setListItems(control::kOrgList, {"法務部(moj)", "地檢署(tpc)"});
    ui.setSelected(control::kOrgList, 1);
    ui.setChecked(control::kRememberPassword, true);
    ui.showMainWindow(true);
    done = true;
  });
  // No dialog appears; the loop only serves the worker's queued calls until they are done.
  runUntil([&] { return done.load(); }, [](QWidget*) { return false; });
  worker.join();
  EXPECT_TRUE(ui.mainWindowVisible());
  EXPECT_EQ(ui.control(control::kAccount).text, "A123");
  // The group box text comes from the window's own layout, since the test never sets it.
  EXPECT_EQ(ui.control(control::kGroupBox).text, "ZQ 驗證");
  EXPECT_EQ(ui.control(control::kOrgList).selected, 1);
  EXPECT_TRUE(ui.control(control::kRememberPassword).checked);

  // Enter in the account moves to the password, then to the login button, which then logs in;
  // Escape does not close the window.
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == QString::fromUtf8("墨舟工具")) window = w;
  ASSERT_NE(window, nullptr);
  window->activateWindow();
  ui.setFocus(control::kAccount);
  auto press = [&](int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &down);
  };
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  press(Qt::Key_Escape);
  // Three Returns give one login command: the first two only move focus from the account to the
  // password and then to the button.
  EXPECT_EQ(commands, std::vector<int>{control::kLogin});
  EXPECT_TRUE(ui.mainWindowVisible());
  ui.showMainWindow(false);
}

TEST_F(QtUiTest, CardLoginWindowFromItsTableShowsItsControlsAndSendsTheUsersActions) {
  using namespace qor::sign;
  // The card window is built from the sign tool's layout table and driven directly from the test
  // thread.
  QtUi ui(signWindowLayout());
  std::vector<int> commands;
  ui.setCommandHandler([&](int id) { commands.push_back(id); });
  ui.setMainWindowTitle("雲箋公文個人簽章服務");
  ui.setListItems(signctl::kReaderList, {"Virtual PCD 00 00", "Virtual PCD 00 01"});
  ui.setSelected(signctl::kReaderList, 0);
  ui.setControlText(signctl::kStatus, "【自然人憑證】C0001");
  ui.showMainWindow(true);
  EXPECT_EQ(ui.control(signctl::kLoginButton).text, "登入");
  EXPECT_EQ(ui.control(signctl::kRememberPin).text, "記住PIN碼");
  EXPECT_EQ(ui.control(signctl::kAutoLogin).text, "自動登入");
  EXPECT_FALSE(ui.control(signctl::kAutoLogin).enabled) << "enabled only once the PIN is remembered";
  EXPECT_EQ(ui.control(signctl::kReaderList).items.size(), 2u);
  EXPECT_EQ(ui.control(signctl::kStatus).text, "【自然人憑證】C0001");

  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == QString::fromUtf8("雲箋公文個人簽章服務")) window = w;
  ASSERT_NE(window, nullptr);
  auto* pin = window->findChild<QLineEdit*>();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->echoMode(), QLineEdit::Password) << "the PIN is never shown";

  // The user picks the second reader, ticks "記住PIN碼", types the PIN and presses Enter.
  auto* readers = window->findChild<QComboBox*>();
  ASSERT_NE(readers, nullptr);
  readers->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, so it is emitted by hand to stand for a user's
  // choice.
  emit readers->activated(1);
  for (auto* box : window->findChildren<QCheckBox*>())
    if (box->text() == QString::fromUtf8("記住PIN碼")) box->click();
  pin->setText("123456");
  pin->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  // Each user action sends its own control id, in the order the user performed them.
  EXPECT_EQ(commands, (std::vector<int>{signctl::kReaderList, signctl::kRememberPin, signctl::kLoginButton}));
  EXPECT_EQ(ui.control(signctl::kReaderList).selected, 1);
  EXPECT_TRUE(ui.control(signctl::kRememberPin).checked);
  EXPECT_EQ(ui.control(signctl::kPin).text, "123456");

  // Its close box acts as "關閉" does: the tool decides (it may ask first), the window stays until then.
  commands.clear();
  QCloseEvent close;
  QApplication::sendEvent(window, &close);
  // The close event is refused, so the window stays; the close box and the 關閉 button both send
  // kCloseButton.
  EXPECT_FALSE(close.isAccepted());
  for (auto* button : window->findChildren<QPushButton*>())
    if (button->text() == QString::fromUtf8("關閉")) button->click();
  EXPECT_EQ(commands, (std::vector<int>{signctl::kCloseButton, signctl::kCloseButton}));
  EXPECT_TRUE(ui.mainWindowVisible());
  ui.showMainWindow(false);
}

TEST_F(QtUiTest, TrayKeepsItsStateWithoutANotificationArea) {
  QtUi ui;
  // Modifying the tray before it is added fails, a second add fails, and once removed it can no
  // longer be modified; this state is kept even offscreen.
  EXPECT_FALSE(ui.trayModify(141, "x"));
  EXPECT_TRUE(ui.trayAdd(131, "列印服務(ver:1.0)"));
  EXPECT_FALSE(ui.trayAdd(131, "列印服務(ver:1.0)"));
  EXPECT_TRUE(ui.trayModify(141, "驗證:h"));
  ui.trayRemove();
  EXPECT_FALSE(ui.trayModify(141, "x"));
}

TEST_F(QtUiTest, TrayMenuAnswersTheChosenCommandAndClosesWhenTheToolCloses) {
  QtUi ui;
  // Entries with id 0 and empty text are separators.
  const std::vector<MenuItem> items = {{32779, "登入帳號"}, {0, ""}, {32791, "參數設定"}, {0, ""}, {32772, "結　　束"}};
  QStringList seen;
  int separators = 0;
  // The last item by the keyboard, as a user would choose it.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      if (a->isSeparator())
        ++separators;
      else
        seen << a->text();
    }
    for (int key : {Qt::Key_Up, Qt::Key_Return}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(menu, &press);
    }
  });
  EXPECT_EQ(ui.trayMenu(items), 32772);
  EXPECT_EQ(seen, (QStringList{"登入帳號", "參數設定", "結　　束"}));
  EXPECT_EQ(separators, 2);

  // A tool that closes while its menu is open does not wait for a choice.
  QTimer::singleShot(50, [&] { ui.beginClosing(); });
  EXPECT_EQ(ui.trayMenu(items), 0);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(QtUiTest, TrayMenuShowsSubMenusAndGreyedItems) {
  QtUi ui;
  const std::vector<MenuItem> items = {
      {32771, "登入憑證"}, {0, ""}, {0, "補簽公文", {{32783, "單位"}}}, {0, ""}, {32774, "結　　束"}};
  std::vector<MenuItem> greyed = items;
  greyed[0].enabled = false;
  QStringList seen, inside;
  bool firstEnabled = true;
  // The sub-menu's item, as a user opens the sub-menu and chooses in it.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* popup = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      seen << a->text();
      if (a->menu()) popup = a;
    }
    firstEnabled = menu->actions().front()->isEnabled();
    ASSERT_NE(popup, nullptr);
    for (QAction* a : popup->menu()->actions()) inside << a->text();
    menu->setActiveAction(popup);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(menu, &right);
    // The sub-menu opens asynchronously, so a second timer waits for it before choosing its only
    // item.
    QTimer::singleShot(50, [&] {
      auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(sub, nullptr);
      sub->setActiveAction(sub->actions().front());
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(sub, &enter);
    });
  });
  EXPECT_EQ(ui.trayMenu(greyed), 32783);
  EXPECT_EQ(seen, (QStringList{"登入憑證", "補簽公文", "結　　束"}));
  EXPECT_EQ(inside, QStringList{"單位"});
  EXPECT_FALSE(firstEnabled);
}

TEST_F(QtUiTest, AccountChoiceBoxesFollowTheToolsAnswer) {
  QtUi ui;
  AccountChoiceDialog dialog;
  dialog.title = "連線設定";
  dialog.note = "同時只可選擇 2 個帳號連線";
  dialog.accounts = {"A1", "B2", "C3"};
  dialog.checked = {true, true, false};
  std::vector<size_t> asked;
  // The tool refuses a third box.
  dialog.toggle = [&](size_t i) {
    asked.push_back(i);
    return i != 2;
  };
  bool thirdStayedClear = false;
  bool accepted = false;
  std::atomic<bool> done{false};
  // The dialog is started from inside runUntil's loop, so the poll can answer it while it is
  // modal.
  QTimer::singleShot(0, [&] {
    accepted = ui.accountChoiceDialog(dialog);
    done = true;
  });
  runUntil([&] { return done.load(); },
           [&](QWidget* w) {
             if (w->windowTitle() != QString::fromUtf8("連線設定")) return false;
             auto boxes = w->findChildren<QCheckBox*>();
             // Ticks that find the dialog without its three boxes yet are skipped.
             if (boxes.size() != 3) return false;
             boxes[2]->click();
             thirdStayedClear = !boxes[2]->isChecked();
             for (auto* b : w->findChildren<QPushButton*>())
               if (b->text() == QString::fromUtf8("確定")) b->click();
             return true;
           });
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(thirdStayedClear);
  EXPECT_EQ(asked, (std::vector<size_t>{2}));
}

TEST_F(QtUiTest, ProgressDialogFollowsPositionsBeyondTheBarsRange) {
  QtUi ui;
  auto progressDialog = [] {
    QProgressDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) found = p;
    return found;
  };
  // Larger than int; the bar must scale, so half the total shows as half the maximum within 1%.
  const uint64_t total = 6000000000ull;  // a file larger than the bar's int range
  ui.openProgress("更新檔下載中請稍候 . . .", total);
  QProgressDialog* dialog = progressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->labelText(), QString::fromUtf8("更新檔下載中請稍候 . . ."));
  ui.setProgress(total / 2);
  EXPECT_NEAR(static_cast<double>(dialog->value()) / dialog->maximum(), 0.5, 0.01);
  ui.setProgress(total);
  EXPECT_EQ(dialog->value(), dialog->maximum());
  ui.closeProgress();
  EXPECT_EQ(progressDialog(), nullptr);
}

// Waits in real time, without serving the event loop, as a closing tool waits for its workers.
bool waitWithoutEvents(const std::function<bool()>& done, int limitMs = 5000) {
  // Polls every 10 ms up to limitMs without serving any events, then returns done() one last time.
  for (int waited = 0; waited < limitMs && !done(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A worker's question is up when the tool begins closing from inside that dialog's loop. Closing
// must release both the asking worker and a tray call already queued, without the event loop's
// help.
TEST_F(QtUiTest, ClosingReleasesWorkersWaitingForTheUserInterface) {
  QtUi ui;
  std::atomic<int> question{0};
  std::atomic<bool> questionDone{false}, trayDone{false}, trayAnswer{true};
  std::thread asking([&] {
    question = ui.question({"提醒", "尚未選擇印表機，是否要選擇印表機列印？"});
    questionDone = true;
  });
  std::thread tray;
  bool closedInTime = false;
  // The tool is asked to close while the worker's question is up: the closing runs inside the
  // dialog's loop and waits for the workers without serving events, as the shut-down does.
  runUntil([&] { return questionDone && trayDone; },
           [&](QWidget*) {
             // Only the first tick acts; once the tray thread exists, later ticks return at once.
             if (tray.joinable()) return false;
             tray = std::thread([&] {
               trayAnswer = ui.trayAdd(141, "serving");
               trayDone = true;
             });
             std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the tray call is queued by now
             ui.beginClosing();
             closedInTime = waitWithoutEvents([&] { return questionDone && trayDone; });
             return true;
           });
  asking.join();
  tray.join();
  EXPECT_TRUE(closedInTime) << "a worker waited for the closing thread";
  // A released question answers as its close box would.
  EXPECT_EQ(question.load(), IDNO) << "the answer of the dialog's close box";
  EXPECT_FALSE(trayAnswer.load());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible() && qobject_cast<QDialog*>(w));

  // From now on every dialog answers at once, from a worker or from this thread.
  int later = 0;
  std::thread([&] { later = ui.question({"訊息", "x", false}); }).join();
  EXPECT_EQ(later, IDYES);
  EXPECT_EQ(ui.messageBox({"訊息", "x", Buttons::OkCancel}), IDCANCEL);
  EXPECT_FALSE(ui.choosePrinter({{"HP"}, "HP"}).has_value());
}

TEST_F(QtUiTest, WaitingThreadServesTheCallsOfWorkers) {
  QtUi ui;
  std::atomic<bool> done{false}, added{false};
  std::thread worker([&] {
    added = ui.trayAdd(131, "列印服務(ver:1.0)");
    done = true;
  });
  // The stop-service wait: it serves the workers' calls between its polls and nothing else.
  bool served = false;
  // The test thread never runs an event loop here; it serves waiting calls every 10 ms, for up to
  // 500 rounds.
  for (int i = 0; i < 500 && !served; ++i) {
    ui.serveWaitingCalls();
    served = done;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(added.load());
}

TEST_F(QtUiTest, TimerTableDispatchesOnTheEventLoopAndKillStops) {
  QtTimerTable timers;
  std::vector<int> fired;
  // The handler kills the timer that fired, and firing 116 arms 118, so the expected order is 116
  // then 118.
  timers.setHandler([&](int id) {
    fired.push_back(id);
    timers.kill(id);
    if (id == 116) timers.arm(118, 1);
  });
  // Arming from another thread must still fire on the event loop.
  std::thread([&] { timers.arm(116, 1); }).join();
  // Killed before the loop runs, so 999 never fires.
  timers.arm(999, 1);
  timers.kill(999);
  runUntil([&] { return fired.size() >= 2; }, [](QWidget*) { return false; });
  EXPECT_EQ(fired, (std::vector<int>{116, 118}));
  EXPECT_FALSE(timers.armed(116));
}

}  // namespace
}  // namespace qor::ui
