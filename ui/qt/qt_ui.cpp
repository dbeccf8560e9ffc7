/*
 * Puts the tool's user interface on Qt Widgets: one main window (the login window or one built
 * from a WindowLayout), a tray icon and menu, modal dialogs, a notifier and a progress bar. Most
 * public methods hand their work to the GuiCalls object bound to the context. Dialog work goes
 * through QtUiPrivate::dialog, which answers a fallback once closing has begun. Controls are found
 * by id in ToolWindow::controls, and user actions come back through onCommand to the handler set
 * by setCommandHandler. beginClosing, reached on quit, ends the open tray menu and every dialog
 * registered with OpenDialogs, and lets the main window accept its close.
 */
#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <map>
#include <mutex>
#include <set>

#include "ui/login_window.h"
#include "ui/qt/account_dialogs.h"
#include "ui/qt/gui_thread.h"
#include "ui/qt/small_dialogs.h"
#include "ui/window_layout.h"

// The tray icons live in the library's resources; a static library has to register them itself.
static void registerTrayIcons() {
  // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits at file
  // scope.
  Q_INIT_RESOURCE(tray);
}

namespace qor::ui {

// The tool's main window: its controls by id, and the commands they send.
class ToolWindow : public QDialog {
 public:
  // QtUi sets this to forward each command id to the registered command handler.
  std::function<void(int)> onCommand;
  // Maps control ids to the widgets this window owns; QtUi looks controls up here, and the setters
  // do nothing for an id that is not in it.
  std::map<int, QWidget*> controls;
  // Returns true once the tool is closing; the close boxes then accept the close instead of
  // turning it into a command.
  std::function<bool()> toolClosing;

  void command(int id) {
    if (onCommand) onCommand(id);
  }
};

namespace {

// Passing the length keeps embedded null bytes instead of stopping at the first one.
QString q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string u(const QString& s) {
  return s.toUtf8().toStdString();
}

// The tools write filters as "描述|*.a;*.b|描述2|*.*"; Qt wants "描述 (*.a *.b);;描述2 (*.*)".
QString qtFilter(const std::string& filter) {
  QStringList parts = q(filter).split('|');
  QStringList out;
  // Parts are read in pairs from index 0. For example, "Text|*.txt;*.log|All|*.*" splits into four
  // parts and yields "Text (*.txt *.log);;All (*.*)". A final odd part with no patterns after it
  // is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return out.join(QStringLiteral(";;"));
}

// The tray images, drawn from the tool's icon resources at the sizes panels use (16 and 22 pixels,
// twice that on dense screens). An id without artwork gets the not-serving image.
QIcon trayImage(int iconId) {
  // The function-local static runs the registration only once, on the first image request.
  static const bool registered = (registerTrayIcons(), true);
  (void)registered;
  QString path = QStringLiteral(":/tray/%1.svg").arg(iconId);
  if (!QFile::exists(path)) path = QStringLiteral(":/tray/131.svg");
  QSvgRenderer renderer(path);
  QIcon icon;
  // Each pass renders the whole SVG scaled to a square pixmap of that size, so the icon can hand
  // the panel its closest size.
  for (int size : {16, 22, 32, 44}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// The login window. Enter moves from account to password to the login button; Enter on a button
// presses it; every other Enter and every Escape is swallowed, so the keyboard never ends it.
class LoginDialog final : public ToolWindow {
 public:
  LoginDialog() {
    setWindowTitle(QString::fromUtf8(kLoginWindowCaption));
    // The initial texts and visibility come from loginWindowControls, keyed by control id.
    auto initial = loginWindowControls();
    auto text = [&](int id) { return q(initial[id].text); };

    auto* group = new QGroupBox(text(control::kGroupBox), this);
    auto* grid = new QGridLayout(group);
    auto* orgLabel = new QLabel(text(control::kOrgLabel), group);
    auto* orgList = new QComboBox(group);
    auto* accountLabel = new QLabel(text(control::kAccountLabel), group);
    auto* account = new QLineEdit(group);
    auto* passwordLabel = new QLabel(text(control::kPasswordLabel), group);
    auto* password = new QLineEdit(group);
    password->setEchoMode(QLineEdit::Password);
    auto* autoLogin = new QCheckBox(text(control::kAutoLogin), group);
    auto* remember = new QCheckBox(text(control::kRememberPassword), group);
    grid->addWidget(orgLabel, 0, 0);
    grid->addWidget(orgList, 0, 1);
    grid->addWidget(accountLabel, 1, 0);
    grid->addWidget(account, 1, 1);
    grid->addWidget(passwordLabel, 2, 0);
    grid->addWidget(password, 2, 1);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(autoLogin);
    boxes->addWidget(remember);
    grid->addLayout(boxes, 3, 1);

    auto* login = new QPushButton(text(control::kLogin), this);
    auto* close = new QPushButton(text(control::kClose), this);
    // With neither default nor auto-default set, a focused button ignores Enter, so the key
    // reaches keyPressEvent below, which decides what it does.
    for (auto* b : {login, close}) {
      b->setAutoDefault(false);
      b->setDefault(false);
    }
    auto* version = new QLabel(this);
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(login);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->addWidget(version);

    controls = {{control::kGroupBox, group},
                {control::kOrgLabel, orgLabel},
                {control::kOrgList, orgList},
                {control::kAccountLabel, accountLabel},
                {control::kAccount, account},
                {control::kPasswordLabel, passwordLabel},
                {control::kPassword, password},
                {control::kAutoLogin, autoLogin},
                {control::kRememberPassword, remember},
                {control::kLogin, login},
                {control::kClose, close},
                {control::kVersion, version}};
    // Every id in the initial table must be one of the ids just inserted, since controls[id] is
    // dereferenced here.
    for (auto& [id, state] : initial) controls[id]->setVisible(state.visible);

    // Clicks go out as commands with the control's own id; the command handler decides what
    // logging in or closing means.
    QObject::connect(login, &QPushButton::clicked, this, [this] { command(control::kLogin); });
    QObject::connect(close, &QPushButton::clicked, this, [this] { command(control::kClose); });
    QObject::connect(autoLogin, &QCheckBox::clicked, this, [this] { command(control::kAutoLogin); });
    QObject::connect(remember, &QCheckBox::clicked, this, [this] { command(control::kRememberPassword); });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Escape) return;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QWidget* focus = focusWidget();
      if (focus == controls[control::kAccount]) {
        controls[control::kPassword]->setFocus();
      } else if (focus == controls[control::kPassword]) {
        controls[control::kLogin]->setFocus();
      } else if (focus == controls[control::kLogin]) {
        command(control::kLogin);
      } else if (focus == controls[control::kClose]) {
        command(control::kClose);
      }
      // Return and Enter stop here in every case, so they never reach QDialog::keyPressEvent and
      // its default-button handling.
      return;
    }
    QDialog::keyPressEvent(event);
  }
  // The window's close box acts as the "關閉" button; the window itself stays. When the tool ends,
  // the application closes every window first and would give up ending if this one refused.
  void closeEvent(QCloseEvent* event) override {
    if (toolClosing && toolClosing()) {
      event->accept();  // not QDialog's: it would reject(), which does nothing here, and refuse
      return;
    }
    event->ignore();
    command(control::kClose);
  }
  // An empty reject keeps QDialog's reject paths from hiding the window.
  void reject() override {}
};

// A window built from its table: form rows of a text and a control, the buttons in a row below.
// Enter on a button presses it, Enter in the last edit presses the first button; Escape is swallowed.
// The close box hides the window (the tool goes on in the tray) unless the tool is ending.
class LayoutDialog final : public ToolWindow {
 public:
  // The window is built only from the table; closeCommand_ is kept for closeEvent.
  explicit LayoutDialog(const WindowLayout& layout) : closeCommand_(layout.closeCommand) {
    setWindowTitle(q(layout.caption));
    auto* form = new QGridLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    int row = 0;
    // Controls are placed in table order. Each non-button takes the next form row, and buttons go
    // left to right after the stretch. For example, Label, Edit, Button, Edit gives form rows 0, 1
    // and 2 and one button.
    for (const auto& c : layout.controls) {
      QWidget* w = nullptr;
      switch (c.kind) {
        case ControlKind::Label:
          w = new QLabel(q(c.initial.text), this);
          break;
        case ControlKind::Edit:
        case ControlKind::Password: {
          auto* e = new QLineEdit(q(c.initial.text), this);
          if (c.kind == ControlKind::Password) e->setEchoMode(QLineEdit::Password);
          // Overwritten by each edit, so after the loop it holds the last edit or password field
          // in table order.
          lastEdit_ = e;
          w = e;
          break;
        }
        case ControlKind::ComboBox: {
          auto* box = new QComboBox(this);
          for (const auto& item : c.initial.items) box->addItem(q(item));
          box->setCurrentIndex(c.initial.selected);
          // activated is sent only when the user picks an item, not by setCurrentIndex, so
          // setSelected called from code sends no command.
          QObject::connect(box, &QComboBox::activated, this, [this, id = c.id] { command(id); });
          w = box;
          break;
        }
        case ControlKind::CheckBox: {
          auto* box = new QCheckBox(q(c.initial.text), this);
          box->setChecked(c.initial.checked);
          // clicked is not sent by setChecked, so setChecked called from code sends no command.
          QObject::connect(box, &QCheckBox::clicked, this, [this, id = c.id] { command(id); });
          w = box;
          break;
        }
        case ControlKind::Button: {
          auto* b = new QPushButton(q(c.initial.text), this);
          b->setAutoDefault(false);
          b->setDefault(false);
          QObject::connect(b, &QPushButton::clicked, this, [this, id = c.id] { command(id); });
          // firstButton_ 0 means none yet, so a button whose id is 0 never becomes it, and the
          // next button does.
          if (!firstButton_) firstButton_ = c.id;
          buttons->addWidget(b);
          w = b;
          break;
        }
      }
      w->setEnabled(c.initial.enabled);
      w->setVisible(c.initial.visible);
      controls[c.id] = w;
      // Buttons are already in the button row and take no form row.
      if (c.kind == ControlKind::Button) continue;
      // A control with an empty label leaves column 0 of its row blank.
      if (!c.label.empty()) form->addWidget(new QLabel(q(c.label), this), row, 0);
      form->addWidget(w, row, 1);
      ++row;
    }
    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->addLayout(form);
    layoutBox->addLayout(buttons);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Escape) return;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QWidget* focus = focusWidget();
      // A focused button is pressed by its own id; the loop returns at the first match.
      for (const auto& [id, w] : controls)
        if (w == focus && qobject_cast<QPushButton*>(w)) return command(id);
      // Enter in the last edit presses only when some button exists; Enter anywhere else does
      // nothing.
      if (focus && focus == lastEdit_ && firstButton_) command(firstButton_);
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (toolClosing && toolClosing()) {
      event->accept();
      return;
    }
    event->ignore();
    // A nonzero closeCommand_ leaves the meaning of closing to the command handler; with none, the
    // window only hides.
    if (closeCommand_ != 0)
      command(closeCommand_);
    else
      hide();
  }
  // Empty for the same reason as the login window's: QDialog's reject would hide the window.
  void reject() override {}

 private:
  QLineEdit* lastEdit_ = nullptr;
  int firstButton_ = 0;
  // 0 means the layout names no command for the close box.
  int closeCommand_ = 0;
};

// The dialogs being shown now (user-interface thread only), so that closing the tool can end them.
class OpenDialogs {
 public:
  // Registers a dialog for as long as the Shown lives. It is made just before exec and destroyed
  // with that stack frame, so closeAll only sees dialogs that are still running.
  class Shown {
   public:
    Shown(OpenDialogs& dialogs, QDialog* dialog) : dialogs_(dialogs), dialog_(dialog) { dialogs_.open_.insert(dialog); }
    ~Shown() { dialogs_.open_.erase(dialog_); }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

   private:
    OpenDialogs& dialogs_;
    QDialog* dialog_;
  };
  // Each ends as its window's close box would end it; its exec() returns once control is back in its loop.
  void closeAll() {
    // Iterating a copy keeps the loop independent of open_, which changes as Shown objects are
    // made and destroyed.
    const std::set<QDialog*> open = open_;
    for (QDialog* d : open) d->done(QDialog::Rejected);
  }

 private:
  std::set<QDialog*> open_;
};

// The answer of a question dialog closed by its window's box: "否", or "是" when that is the only button.
int closedAnswer(const Question& question) {
  return question.yesNo ? IDNO : IDYES;
}

// The answer of a message box closed without a button: a box with one button answers that button, others cancel.
int closedAnswer(const MessageBox& box) {
  if (box.buttons == Buttons::Ok) return IDOK;
  return box.buttons == Buttons::YesNo ? IDNO : IDCANCEL;
}

// The question dialog: a read-only text in a heavy fixed-pitch font, "是" and "否".
int runQuestion(const Question& question, OpenDialogs& dialogs) {
  // The dialog lives on this stack frame; Shown lets beginClosing end it as Rejected, which
  // becomes the closed answer below.
  QDialog dialog;
  OpenDialogs::Shown shown(dialogs, &dialog);
  dialog.setWindowTitle(q(question.caption));
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* text = new QPlainTextEdit(q(question.text), &dialog);
  text->setReadOnly(true);
  QFont font(QStringLiteral("Courier New"));
  font.setPixelSize(20);
  font.setWeight(QFont::Black);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  text->setFont(font);
  auto* yes = new QPushButton(QString::fromUtf8("是"), &dialog);
  auto* no = new QPushButton(QString::fromUtf8("否"), &dialog);
  yes->setObjectName(QStringLiteral("yes"));
  no->setObjectName(QStringLiteral("no"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  layout->addLayout(buttons);
  // The buttons end exec with IDYES or IDNO as its result code, not with QDialog's Accepted or
  // Rejected.
  QObject::connect(yes, &QPushButton::clicked, &dialog, [&] { dialog.done(IDYES); });
  QObject::connect(no, &QPushButton::clicked, &dialog, [&] { dialog.done(IDNO); });
  // Enter presses the focused push button, so with both buttons shown Enter answers IDNO; with one
  // button, the second is hidden and the first takes focus.
  if (question.yesNo) {
    no->setFocus();
  } else {
    no->hide();
    yes->setFocus();
  }
  int result = dialog.exec();
  // Any other result, such as Rejected from the close box or closeAll, is turned into the closed
  // answer.
  if (result != IDYES && result != IDNO) result = closedAnswer(question);
  return result;
}

int runMessageBox(const MessageBox& box, OpenDialogs& dialogs) {
  QMessageBox dialog;
  OpenDialogs::Shown shown(dialogs, &dialog);
  dialog.setWindowTitle(q(box.caption));
  dialog.setText(q(box.text));
  switch (box.icon) {
    case Icon::Information:
      dialog.setIcon(QMessageBox::Information);
      break;
    case Icon::Warning:
      dialog.setIcon(QMessageBox::Warning);
      break;
    case Icon::Error:
      dialog.setIcon(QMessageBox::Critical);
      break;
    case Icon::Question:
      dialog.setIcon(QMessageBox::Question);
      break;
    case Icon::None:
      break;
  }
  // The stays-on-top flag is set only when the box asks for it; the question dialog always sets
  // it.
  if (box.topmost) dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  struct Choice {
    QMessageBox::StandardButton button;
    const char* text;
    int answer;
  };
  std::vector<Choice> choices;
  switch (box.buttons) {
    case Buttons::Ok:
      // Each choice pairs a Qt standard button with its shown text and the code returned when it
      // is clicked.
      choices = {{QMessageBox::Ok, "確定", IDOK}};
      break;
    case Buttons::OkCancel:
      choices = {{QMessageBox::Ok, "確定", IDOK}, {QMessageBox::Cancel, "取消", IDCANCEL}};
      break;
    case Buttons::YesNo:
      choices = {{QMessageBox::Yes, "是(&Y)", IDYES}, {QMessageBox::No, "否(&N)", IDNO}};
      break;
    case Buttons::YesNoCancel:
      choices = {{QMessageBox::Yes, "是(&Y)", IDYES},
                 {QMessageBox::No, "否(&N)", IDNO},
                 {QMessageBox::Cancel, "取消", IDCANCEL}};
      break;
    case Buttons::RetryCancel:
      choices = {{QMessageBox::Retry, "重試(&R)", IDRETRY}, {QMessageBox::Cancel, "取消", IDCANCEL}};
      break;
    case Buttons::AbortRetryIgnore:
      choices = {{QMessageBox::Abort, "中止(&A)", IDABORT},
                 {QMessageBox::Retry, "重試(&R)", IDRETRY},
                 {QMessageBox::Ignore, "略過(&I)", IDIGNORE}};
      break;
  }
  // Buttons are added in list order and retitled; the first choice becomes the default button.
  for (auto& c : choices) dialog.addButton(c.button)->setText(QString::fromUtf8(c.text));
  dialog.setDefaultButton(choices.front().button);
  // With standard buttons, exec returns the clicked StandardButton value, which the loop matches
  // back to its answer.
  int clicked = dialog.exec();
  for (auto& c : choices)
    if (clicked == c.button) return c.answer;
  // No match means the box ended without a button, for example when closeAll rejected it.
  return closedAnswer(box);
}

}  // namespace

// Sees the application's quit before the application acts on it.
class QuitWatch : public QObject {
 public:
  std::function<void()> onQuit;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the application's own Quit event counts; returning false passes the event on unchanged,
    // so quitting still goes ahead.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && onQuit) onQuit();
    return false;
  }
};

class QtUiPrivate {
 public:
  QObject context;  // lives on the user-interface thread; work is queued to it
  // Bound to context, and so to the thread that context lives on.
  GuiCalls calls{&context};
  OpenDialogs dialogs;
  // ownWindow is declared before window, so the reference binds to a pointer that is already set.
  std::unique_ptr<ToolWindow> ownWindow;
  ToolWindow& window;

  explicit QtUiPrivate(std::unique_ptr<ToolWindow> w) : ownWindow(std::move(w)), window(*ownWindow) {}
  QSystemTrayIcon tray;
  bool trayAdded = false;
  QPointer<QMenu> menu;             // the tray menu while it is open
  // QPointer clears itself when the stack dialog is destroyed, so an endAccountChoiceDialog
  // arriving later finds it null.
  QPointer<QDialog> accountChoice;  // dialog 150 while it is open
  QuitWatch quitWatch;
  // One mutex guards the three handlers. Each user copies its handler under the lock and calls the
  // copy unlocked, so a handler may replace handlers without deadlock.
  std::mutex handlersMutex;
  std::function<void(TrayEvent)> trayHandler;
  std::function<void(int)> commandHandler;
  std::function<void()> noticeHandler;
  std::unique_ptr<CTaskbarNotifier> notifier;  // made on the user-interface thread at first use
  std::unique_ptr<QProgressDialog> progress;
  uint64_t progressScale = 1;  // the bar counts in units of this many bytes (its range is an int)

  CTaskbarNotifier& theNotifier() {
    // Made on first use, so the notifier is created by whichever call first runs on the
    // user-interface thread. The click handler reads noticeHandler at click time, so a later
    // setNoticeClickHandler still takes effect.
    if (!notifier) {
      notifier = std::make_unique<CTaskbarNotifier>();
      notifier->setClickHandler([this] {
        std::function<void()> handler;
        {
          std::lock_guard lock(handlersMutex);
          handler = noticeHandler;
        }
        if (handler) handler();
      });
    }
    return *notifier;
  }

  QWidget* widget(int id) {
    // An unknown id gives null; every caller tests for it or casts it, so the setters then do
    // nothing.
    auto it = window.controls.find(id);
    return it == window.controls.end() ? nullptr : it->second;
  }

  // A dialog: shown unless the tool is closing, when it answers the fallback without showing.
  template <typename F, typename R = std::invoke_result_t<F>>
  R dialog(F work, R fallback) {
    // The closing test runs inside the queued work, so a dialog still waiting in the queue when
    // closing begins is never shown.
    return calls.call(
        [this, work = std::move(work), fallback]() mutable -> R { return calls.closing() ? fallback : work(); },
        fallback);
  }
};

// Both public constructors delegate to the one taking a ToolWindow: this one builds the login
// window, the next one a window from the layout table.
QtUi::QtUi() : QtUi(std::make_unique<LoginDialog>()) {}

QtUi::QtUi(const WindowLayout& layout) : QtUi(std::make_unique<LayoutDialog>(layout)) {}

QtUi::QtUi(std::unique_ptr<ToolWindow> window) : d_(std::make_unique<QtUiPrivate>(std::move(window))) {
  d_->window.onCommand = [this](int id) {
    std::function<void(int)> handler;
    {
      std::lock_guard lock(d_->handlersMutex);
      handler = d_->commandHandler;
    }
    if (handler) handler(id);
  };
  // Trigger, Context and DoubleClick become tray events; other reasons, such as a middle click,
  // are dropped.
  QObject::connect(&d_->tray, &QSystemTrayIcon::activated, &d_->context, [this](QSystemTrayIcon::ActivationReason r) {
    std::function<void(TrayEvent)> handler;
    {
      std::lock_guard lock(d_->handlersMutex);
      handler = d_->trayHandler;
    }
    if (!handler) return;
    if (r == QSystemTrayIcon::Trigger)
      handler(TrayEvent::LeftButtonDown);
    else if (r == QSystemTrayIcon::Context)
      handler(TrayEvent::RightButtonDown);
    else if (r == QSystemTrayIcon::DoubleClick)
      handler(TrayEvent::DoubleClick);
  });
  // The windows' close boxes accept the close only after beginClosing has marked the calls as
  // closing.
  d_->window.toolClosing = [this] { return d_->calls.closing(); };
  // However the event loop ends, a worker still calling in must not wait for it. A quit is seen
  // before the application closes its windows, so that the login window lets itself be closed.
  if (QCoreApplication::instance()) {
    // Both the Quit filter and aboutToQuit call beginClosing; a call that finds calls.close()
    // returning false stops there.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &d_->context,
                     [this] { beginClosing(); });
    d_->quitWatch.onQuit = [this] { beginClosing(); };
    QCoreApplication::instance()->installEventFilter(&d_->quitWatch);
  }
}

QtUi::~QtUi() = default;

void QtUi::beginClosing() {
  // calls.close() decides whether this call goes on; when it returns false, nothing more is done.
  if (!d_->calls.close()) return;
  // Closing the tray menu ends its exec with no action, so trayMenu answers 0. Each registered
  // dialog ends as Rejected, and its caller gets the closed or empty answer.
  auto closeAll = [this] {
    if (d_->menu) d_->menu->close();
    d_->dialogs.closeAll();
  };
  // On the user-interface thread the closing happens now; from any other thread it is queued to
  // context and runs when that loop next serves events.
  if (d_->calls.onGuiThread())
    closeAll();
  else
    QMetaObject::invokeMethod(&d_->context, closeAll, Qt::QueuedConnection);
}

void QtUi::serveWaitingCalls() {
  // Only the calls queued to this interface: timers and other events wait for the event loop.
  if (d_->calls.onGuiThread()) QCoreApplication::sendPostedEvents(&d_->context);
}

int QtUi::messageBox(const MessageBox& box) {
  // The fallback is the box's closed answer, so a call made while closing gets the same code as a
  // box closed without a button.
  return d_->dialog([this, box] { return runMessageBox(box, d_->dialogs); }, closedAnswer(box));
}

int QtUi::question(const Question& question) {
  return d_->dialog([this, question] { return runQuestion(question, d_->dialogs); }, closedAnswer(question));
}

std::optional<std::string> QtUi::choosePrinter(const PrinterDialog& dialog) {
  return d_->dialog(
      [this, dialog]() -> std::optional<std::string> {
        QPrinter printer;
        // An empty preselection leaves the printer QPrinter picked by itself.
        if (!dialog.preselected.empty()) printer.setPrinterName(q(dialog.preselected));
        QPrintDialog chooser(&printer);
        OpenDialogs::Shown shown(d_->dialogs, &chooser);
        chooser.setWindowTitle(QString::fromUtf8("列印"));
        // Cancel, the close box and closeAll all give nullopt, the same as the fallback.
        if (chooser.exec() != QDialog::Accepted) return std::nullopt;
        return u(printer.printerName());
      },
      std::optional<std::string>());
}

std::vector<std::string> QtUi::openFiles(const FileDialog& dialog) {
  return d_->dialog(
      [this, dialog] {
        // No parent is given, so the chooser is a top-level window; Shown lets closeAll end it.
        QFileDialog chooser(nullptr, q(dialog.title), q(dialog.folder), qtFilter(dialog.filter));
        OpenDialogs::Shown shown(d_->dialogs, &chooser);
        chooser.setAcceptMode(QFileDialog::AcceptOpen);
        // The file mode limits the answer to files that exist; a cancelled dialog returns an empty
        // list, the same as the fallback.
        chooser.setFileMode(dialog.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!dialog.fileName.empty()) chooser.selectFile(q(dialog.fileName));
        std::vector<std::string> out;
        if (chooser.exec() == QDialog::Accepted)
          for (const QString& f : chooser.selectedFiles()) out.push_back(u(f));
        return out;
      },
      std::vector<std::string>());
}

std::optional<std::string> QtUi::saveFile(const FileDialog& dialog) {
  return d_->dialog(
      [this, dialog]() -> std::optional<std::string> {
        QFileDialog chooser(nullptr, q(dialog.title), q(dialog.folder), qtFilter(dialog.filter));
        OpenDialogs::Shown shown(d_->dialogs, &chooser);
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        if (!dialog.fileName.empty()) chooser.selectFile(q(dialog.fileName));
        // Only the first selected path is returned; a save dialog may name a file that does not
        // exist yet.
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
        return u(chooser.selectedFiles().front());
      },
      std::optional<std::string>());
}

std::optional<std::string> QtUi::chooseFolder(const FileDialog& dialog) {
  return d_->dialog(
      [this, dialog]() -> std::optional<std::string> {
        QFileDialog chooser(nullptr, q(dialog.title), q(dialog.folder));
        OpenDialogs::Shown shown(d_->dialogs, &chooser);
        chooser.setFileMode(QFileDialog::Directory);
        // ShowDirsOnly hides files, so only folders can be picked.
        chooser.setOption(QFileDialog::ShowDirsOnly, true);
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
        return u(chooser.selectedFiles().front());
      },
      std::optional<std::string>());
}

bool QtUi::trayAdd(int iconId, const std::string& tooltip) {
  return d_->calls.call(
      [this, iconId, tooltip] {
        // A second add before trayRemove fails and leaves the icon as it is; trayModify fails
        // before any add.
        if (d_->trayAdded) return false;
        d_->trayAdded = true;
        d_->tray.setIcon(trayImage(iconId));
        d_->tray.setToolTip(q(tooltip));
        // Without a notification area (offscreen, bare X servers) the icon is kept but not shown.
        if (QSystemTrayIcon::isSystemTrayAvailable()) d_->tray.show();
        return true;
      },
      false);
}

bool QtUi::trayModify(int iconId, const std::string& tooltip) {
  return d_->calls.call(
      [this, iconId, tooltip] {
        if (!d_->trayAdded) return false;
        d_->tray.setIcon(trayImage(iconId));
        d_->tray.setToolTip(q(tooltip));
        // A panel that started after the tool gets the icon with the next update.
        if (!d_->tray.isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) d_->tray.show();
        return true;
      },
      false);
}

void QtUi::trayRemove() {
  d_->calls.run([this] {
    // After removal, trayModify fails until trayAdd runs again.
    d_->trayAdded = false;
    d_->tray.hide();
  });
}

void QtUi::setTrayHandler(std::function<void(TrayEvent)> handler) {
  std::lock_guard lock(d_->handlersMutex);
  d_->trayHandler = std::move(handler);
}

bool QtUi::trayAvailable() {
  // Asked on the user-interface thread; false also serves as the fallback.
  return d_->calls.call([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, false);
}

int QtUi::trayMenu(const std::vector<MenuItem>& items) {
  return d_->dialog(
      [this, items] {
        QMenu menu;
        // Collapsible separators drop leading, trailing and repeated separators from what is
        // shown.
        menu.setSeparatorsCollapsible(true);
        // Recorded so beginClosing can close the menu while its exec runs; cleared before the menu
        // leaves scope.
        d_->menu = &menu;
        std::function<void(QMenu&, const std::vector<MenuItem>&)> fill = [&](QMenu& to,
                                                                             const std::vector<MenuItem>& list) {
          for (const MenuItem& item : list) {
            // An item with a submenu, or with command 0 and some text, becomes a submenu; command
            // 0 with no text becomes a separator; anything else becomes an action carrying its
            // command. For example, an item with command 5 gives an action whose data is 5.
            if (!item.submenu.empty() || (item.command == 0 && !item.text.empty())) {
              QMenu* sub = to.addMenu(q(item.text));
              sub->setSeparatorsCollapsible(true);
              fill(*sub, item.submenu);
            } else if (item.command == 0) {
              to.addSeparator();
            } else {
              QAction* action = to.addAction(q(item.text));
              action->setData(item.command);
              action->setEnabled(item.enabled);
            }
          }
        };
        fill(menu, items);
        // The menu opens 40 pixels above the cursor. exec returns null when the menu is dismissed,
        // which answers 0, the same as the fallback.
        QAction* chosen = menu.exec(QCursor::pos() - QPoint(0, 40));
        d_->menu = nullptr;
        return chosen ? chosen->data().toInt() : 0;
      },
      0);
}

bool QtUi::accountChoiceDialog(AccountChoiceDialog& dialog) {
  // The tool calls this on the user-interface thread; the copy keeps queued work safe all the same.
  return d_->dialog(
      [this, dialog] {
        QDialog window;
        OpenDialogs::Shown shown(d_->dialogs, &window);
        // Recorded so endAccountChoiceDialog can end this window; it is cleared after exec
        // returns.
        d_->accountChoice = &window;
        window.setWindowTitle(q(dialog.title));
        auto* layout = new QVBoxLayout(&window);
        QWidget* boxParent = &window;
        QVBoxLayout* boxLayout = layout;
        if (!dialog.group.empty()) {
          auto* group = new QGroupBox(q(dialog.group), &window);
          boxParent = group;
          boxLayout = new QVBoxLayout(group);
          layout->addWidget(group);
        }
        for (size_t i = 0; i < dialog.accounts.size(); ++i) {
          auto* box = new QCheckBox(q(dialog.accounts[i]), boxParent);
          // A missing checked entry leaves the box clear, so checked may be shorter than accounts.
          box->setChecked(i < dialog.checked.size() && dialog.checked[i]);
          // The tool decides the state: a third box is refused and stays clear.
          QObject::connect(box, &QCheckBox::clicked, box, [box, i, toggle = dialog.toggle] {
            // The box shows whatever toggle returns for its index, for example toggle(2) for the
            // third box; without a toggle, the click's own state stays.
            if (toggle) box->setChecked(toggle(i));
          });
          boxLayout->addWidget(box);
        }
        if (!dialog.note.empty()) layout->addWidget(new QLabel(q(dialog.note), &window));
        auto* buttons = new QHBoxLayout;
        auto* ok = new QPushButton(QString::fromUtf8("確定"), &window);
        auto* cancel = new QPushButton(QString::fromUtf8("取消"), &window);
        QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        // Only the OK button accepts; cancel, the close box, closeAll and endAccountChoiceDialog
        // all give false.
        bool accepted = window.exec() == QDialog::Accepted;
        d_->accountChoice = nullptr;
        return accepted;
      },
      false);
}

void QtUi::endAccountChoiceDialog() {
  // Always queued, even on the user-interface thread, so it takes effect when the loop next runs;
  // if no account dialog is open by then, nothing happens.
  QMetaObject::invokeMethod(
      &d_->context,
      [this] {
        if (d_->accountChoice) d_->accountChoice->done(QDialog::Rejected);
      },
      Qt::QueuedConnection);
}

std::optional<NewAccountFields> QtUi::newAccountDialog(const NewAccountDialog& dialog) {
  return d_->dialog(
      [this, dialog]() -> std::optional<NewAccountFields> {
        DlgNewAcct window(dialog);
        OpenDialogs::Shown shown(d_->dialogs, &window);
        // Only an accepted window yields fields; any other end gives nullopt, the same as the
        // fallback.
        if (window.exec() != QDialog::Accepted) return std::nullopt;
        return window.result();
      },
      std::optional<NewAccountFields>());
}

bool QtUi::accountListDialog(const AccountListDialog& dialog) {
  return d_->dialog(
      [this, dialog] {
        CAcctList window(dialog);
        OpenDialogs::Shown shown(d_->dialogs, &window);
        // True only when the list window is accepted; closing or skipping it gives false.
        return window.exec() == QDialog::Accepted;
      },
      false);
}

void QtUi::showMainWindow(bool show) {
  d_->calls.run([this, show] { d_->window.setVisible(show); });
}

bool QtUi::mainWindowVisible() {
  return d_->calls.call([this] { return d_->window.isVisible(); }, false);
}

std::string QtUi::clipboardText() {
  return d_->calls.call([] { return u(QGuiApplication::clipboard()->text()); }, std::string());
}

void QtUi::setMainWindowTitle(const std::string& title) {
  d_->calls.run([this, title] { d_->window.setWindowTitle(q(title)); });
}

void QtUi::setTopmost(bool topmost) {
  d_->calls.run([this, topmost] {
    bool visible = d_->window.isVisible();
    d_->window.setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    if (visible) d_->window.show();  // changing the flags hides the window
  });
}

void QtUi::bringToForeground() {
  d_->calls.run([this] {
    d_->window.raise();
    // Raising puts the window on top of its siblings; activating asks the window system for
    // keyboard focus.
    d_->window.activateWindow();
  });
}

ControlState QtUi::control(int id) {
  // Fields are filled by widget type. Line edits and labels give text; buttons give text and
  // checked; group boxes give their title; combo boxes give items, the selected index and the
  // current text. An unknown id gives a default ControlState, the same as the fallback.
  return d_->calls.call(
      [this, id] {
        ControlState state;
        QWidget* w = d_->widget(id);
        if (!w) return state;
        state.enabled = w->isEnabled();
        // isHidden rather than isVisible, so a control in a hidden window still reports its own
        // setting.
        state.visible = !w->isHidden();
        if (auto* e = qobject_cast<QLineEdit*>(w)) state.text = u(e->text());
        if (auto* l = qobject_cast<QLabel*>(w)) state.text = u(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
          state.text = u(b->text());
          state.checked = b->isChecked();
        }
        if (auto* g = qobject_cast<QGroupBox*>(w)) state.text = u(g->title());
        if (auto* c = qobject_cast<QComboBox*>(w)) {
          for (int i = 0; i < c->count(); ++i) state.items.push_back(u(c->itemText(i)));
          state.selected = c->currentIndex();
          state.text = u(c->currentText());
        }
        return state;
      },
      ControlState());
}

void QtUi::setControlText(int id, const std::string& text) {
  d_->calls.run([this, id, text] {
    QWidget* w = d_->widget(id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(q(text));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(q(text));
    // QAbstractButton covers both push buttons and check boxes.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(q(text));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(q(text));
  });
}

void QtUi::setChecked(int id, bool checked) {
  d_->calls.run([this, id, checked] {
    if (auto* b = qobject_cast<QAbstractButton*>(d_->widget(id))) b->setChecked(checked);
  });
}

void QtUi::setEnabled(int id, bool enabled) {
  d_->calls.run([this, id, enabled] {
    if (QWidget* w = d_->widget(id)) w->setEnabled(enabled);
  });
}

void QtUi::setVisible(int id, bool visible) {
  d_->calls.run([this, id, visible] {
    if (QWidget* w = d_->widget(id)) w->setVisible(visible);
  });
}

void QtUi::setListItems(int id, const std::vector<std::string>& items) {
  d_->calls.run([this, id, items] {
    if (auto* c = qobject_cast<QComboBox*>(d_->widget(id))) {
      c->clear();
      for (auto& item : items) c->addItem(q(item));
      // New items start with no selection, so currentIndex is -1 until setSelected is called.
      c->setCurrentIndex(-1);
    }
  });
}

void QtUi::setSelected(int id, int index) {
  d_->calls.run([this, id, index] {
    // An index at or past the end clears the selection; for example, index 3 with 3 items gives
    // -1.
    if (auto* c = qobject_cast<QComboBox*>(d_->widget(id))) c->setCurrentIndex(index < c->count() ? index : -1);
  });
}

void QtUi::setFocus(int id) {
  d_->calls.run([this, id] {
    if (QWidget* w = d_->widget(id)) w->setFocus();
  });
}

void QtUi::setCommandHandler(std::function<void(int commandId)> handler) {
  std::lock_guard lock(d_->handlersMutex);
  d_->commandHandler = std::move(handler);
}

void QtUi::setupNotifier(const NotifierSkin& skin) {
  d_->calls.run([this, skin] { d_->theNotifier().setup(skin); });
}

void QtUi::showNotice(const Notice& notice) {
  d_->calls.run([this, notice] {
    // The text and the three durations go to the notifier as they are.
    d_->theNotifier().showNotice(notice.text, notice.appearMs, notice.showMs, notice.disappearMs);
  });
}

void QtUi::hideNotice() {
  d_->calls.run([this] {
    if (d_->notifier) d_->notifier->hideNotice();
  });
}

void QtUi::openProgress(const std::string& text, uint64_t total) {
  d_->calls.run([this, text, total] {
    // The scale keeps the bar's maximum within an int. For example, total 5000000000 gives
    // 5000000000 / 2147483647 + 1 = 3, so the range is 0 to 1666666666. A total below 2147483647
    // gives scale 1.
    d_->progressScale = total / 0x7fffffff + 1;
    d_->progress =
        std::make_unique<QProgressDialog>(q(text), QString(), 0, static_cast<int>(total / d_->progressScale));
    d_->progress->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    // A minimum duration of 0 shows the dialog at once instead of after Qt's default delay.
    d_->progress->setMinimumDuration(0);
    // Only closeProgress ends it: a bar that is full stays up until the caller is done.
    d_->progress->setAutoReset(false);
    d_->progress->setAutoClose(false);
    d_->progress->show();
  });
}

void QtUi::setProgress(uint64_t position) {
  d_->calls.run([this, position] {
    // Positions use the same scale; with scale 3, position 3000000000 shows as 1000000000. The
    // call does nothing when no bar is open.
    if (d_->progress) d_->progress->setValue(static_cast<int>(position / d_->progressScale));
  });
}

void QtUi::closeProgress() {
  // Resetting the pointer deletes the dialog, which removes it from the screen.
  d_->calls.run([this] { d_->progress.reset(); });
}

void QtUi::setNoticeClickHandler(std::function<void()> handler) {
  std::lock_guard lock(d_->handlersMutex);
  d_->noticeHandler = std::move(handler);
}

void QtUi::paramSetDialog(ParamSetDialog& dialog) {
  // The dialog works on its own copy; the choice comes back only to a caller that is still waiting.
  std::optional<bool> useCached = d_->dialog(
      [this, copy = dialog]() mutable -> std::optional<bool> {
        DlgParamSet window(copy);
        OpenDialogs::Shown shown(d_->dialogs, &window);
        window.exec();
        // The answer is read from the copy after exec returns, whatever ended the window.
        return copy.useCached;
      },
      std::optional<bool>());
  // If closing had begun and the work was skipped, useCached stays empty and the caller's value is
  // kept.
  if (useCached) dialog.useCached = *useCached;
}

void QtUi::reportDialog(const ReportDialog& dialog) {
  // Returning a bool only gives dialog() a result type; both the result and the fallback are
  // discarded.
  d_->dialog(
      [this, dialog] {
        ReportListDialog window(dialog);
        OpenDialogs::Shown shown(d_->dialogs, &window);
        window.exec();
        return true;
      },
      false);
}

}  // namespace qor::ui
