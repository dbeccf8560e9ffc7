/*
 * Shows one line of text in a Qt main window that has a single exit menu item, and tells a
 * registered handler only about closes the user starts. QtTextWindow keeps the window, its text
 * area and the handler in a private object. setText stores the string in the area and schedules a
 * repaint, and text() reads it back. close() sets closingByProgram around the window's own close,
 * so closes the program asks for skip the handler.
 */
#include "ui/qt/qt_text_window.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>

namespace qor::ui {
namespace {

class TextArea final : public QWidget {
 public:
  QString line;

 protected:
  void paintEvent(QPaintEvent*) override {
    // An empty line skips painting entirely, so only the widget's background shows.
    if (line.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(QRect(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignTop, line);
  }
};

class Window final : public QMainWindow {
 public:
  std::function<void()> onClosedByUser;
  // True only while QtTextWindow::close runs, which tells closeEvent that the program, not the
  // user, ended the window.
  bool closingByProgram = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    // Every close is accepted, so the window always goes away; only those not wrapped by
    // QtTextWindow::close reach the user handler.
    if (!closingByProgram && onClosedByUser) onClosedByUser();
  }
};

}  // namespace

class QtTextWindowPrivate {
 public:
  Window window;
  // Made without a parent; setCentralWidget in the constructor hands it to the window, which then
  // owns and deletes it.
  TextArea* area = new TextArea;
  std::function<void()> closed;
};

QtTextWindow::QtTextWindow() : d_(std::make_unique<QtTextWindowPrivate>()) {
  d_->window.setCentralWidget(d_->area);
  QMenu* file = d_->window.menuBar()->addMenu(QString::fromUtf8("檔案(&F)"));
  QAction* exit = file->addAction(QString::fromUtf8("結束(&X)"));
  exit->setData(kTextWindowExitCommand);
  // The exit item closes the window exactly as the close box does, so it also counts as a close by
  // the user.
  QObject::connect(exit, &QAction::triggered, &d_->window, [this] { d_->window.close(); });
  // Reading d_->closed at call time lets setClosedHandler set or replace the handler at any point
  // after construction.
  d_->window.onClosedByUser = [this] {
    if (d_->closed) d_->closed();
  };
}

QtTextWindow::~QtTextWindow() = default;

void QtTextWindow::open(const std::string& title) {
  d_->window.setWindowTitle(QString::fromStdString(title));
  d_->window.resize(640, 400);
  d_->window.show();
}

void QtTextWindow::setText(const std::string& text) {
  d_->area->line = QString::fromStdString(text);
  d_->area->update();
}

std::string QtTextWindow::text() {
  return d_->area->line.toStdString();
}

void QtTextWindow::close() {
  d_->window.closingByProgram = true;
  d_->window.close();
  d_->window.closingByProgram = false;
}

bool QtTextWindow::isOpen() {
  return d_->window.isVisible();
}

void QtTextWindow::setClosedHandler(std::function<void()> handler) {
  d_->closed = std::move(handler);
}

}  // namespace qor::ui
