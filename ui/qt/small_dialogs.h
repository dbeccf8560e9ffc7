#pragma once
// The print tool's small windows in Qt: the pop-up notifier CTaskbarNotifier, the parameter dialog
// DlgParamSet, and the report list with cell buttons (CListCtrlCl, CHeaderCtrlCl, CListCtrlBtn)
// inside the dialogs that show it. Create and use them on the user-interface thread.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QHeaderView>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ui/notifier_motion.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/ui.h"

namespace qor::ui {

// A colour value 0x00BBGGRR as a colour.
QColor colorFromValue(unsigned value);

class CTaskbarNotifier final : public QWidget, public NotifierWindow {
 public:
  explicit CTaskbarNotifier(QWidget* owner = nullptr);
  ~CTaskbarNotifier() override;

  // The skin's bitmap from the resources; no region when any colour part is -1.
  bool setSkin(int bitmapId, int red, int green, int blue);
  void setTextFont(const std::string& face, int tenthsOfPoint, int normalStyle, int hoverStyle);
  void setTextColors(unsigned normal, unsigned hover);
  void setTextRect(const QRect& rect);
  void setup(const NotifierSkin& skin);
  void showNotice(const std::string& text, int appearMs, int showMs, int disappearMs);
  void hideNotice();
  // Runs (queued) when the notice is clicked: message 1147 to the owner.
  void setClickHandler(std::function<void()> handler) { clicked_ = std::move(handler); }

  NotifierMotion& motion() { return motion_; }
  bool hovering() const { return hover_; }
  // The rectangle and alignment the current text is drawn with.
  QRect textDrawRect() const;
  int textFlags() const;
  const QFont& currentFont() const { return hover_ ? hoverFont_ : normalFont_; }
  QColor currentColor() const { return hover_ ? hoverColor_ : normalColor_; }

  // NotifierWindow
  ScreenRect workArea() override;
  void showAt(int left, int top) override;
  void moveTo(int left, int top) override;
  void hideWindow() override;
  void repaint() override { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QtTimerTable timers_;
  NotifierMotion motion_;
  QPixmap skin_;
  QFont normalFont_, hoverFont_;
  QColor normalColor_ = Qt::black, hoverColor_ = QColor(0, 0, 200);
  QRect textRect_;
  bool hover_ = false;
  std::function<void()> clicked_;
};

// A push button over one cell of the report list; a click, when not disabled, sends message 1125
// with its row and column to the window to notify.
class CListCtrlBtn final : public QPushButton {
 public:
  CListCtrlBtn(const QString& text, int row, int column, std::function<void(int, int)> notify, QWidget* parent);
  int row() const { return row_; }
  int column() const { return column_; }
  void setDisabledLook(bool disabled);
  bool disabledLook() const { return disabled_; }
  void setHighlight(bool on) {
    highlight_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int row_, column_;
  bool disabled_ = false, highlight_ = false;
};

// The list's header, painting each column's frame itself, its height scaled by a factor.
class CHeaderCtrlCl final : public QHeaderView {
 public:
  explicit CHeaderCtrlCl(QWidget* parent);
  void setHeightFactor(double factor);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  double factor_ = 1.0;
};

// The owner-drawn report list with a fixed row height (when above 0) and its cell buttons.
class CListCtrlCl final : public QTableWidget {
 public:
  explicit CListCtrlCl(QWidget* parent = nullptr);
  void setColumns(const std::vector<std::string>& columns);
  void setRowHeightFixed(int height);
  int addRow(const std::vector<std::string>& cells);
  CListCtrlBtn* addButton(int row, int column, const std::string& text, std::function<void(int, int)> notify);
  CListCtrlBtn* button(int row, int column) const;
  CHeaderCtrlCl* header() const { return header_; }

 private:
  CHeaderCtrlCl* header_;
  int rowHeight_ = 0;
  std::vector<CListCtrlBtn*> buttons_;
};

// The dialog around the report list (DlgWorkStat, DlgFileApp).
class ReportListDialog final : public QDialog {
 public:
  explicit ReportListDialog(const ReportDialog& model, QWidget* parent = nullptr);
  CListCtrlCl* list() const { return list_; }
  QString description() const;

 private:
  CListCtrlCl* list_;
  QPlainTextEdit* description_ = nullptr;
};

// DlgParamSet (dialog 155 "工具參數設定").
class DlgParamSet final : public QDialog {
 public:
  explicit DlgParamSet(ParamSetDialog& model, QWidget* parent = nullptr);
  QWidget* control(int id) const;

 private:
  ParamSetDialog& model_;
  std::map<int, QWidget*> controls_;
};

}  // namespace qor::ui
