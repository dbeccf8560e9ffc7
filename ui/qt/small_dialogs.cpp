/*
 * Implements the print tool's small Qt windows: the pop-up notifier, the report list with its
 * header and cell buttons, and the dialogs around them. CTaskbarNotifier paints a skin pixmap with
 * fitted text, while its NotifierMotion, driven by the widget's own timer table, calls back
 * through showAt, moveTo, hideWindow and repaint. Hovering switches the font and colour, and a
 * left click posts the click handler. CListCtrlCl keeps its cell buttons for lookup by row and
 * column. ReportListDialog and DlgParamSet build themselves from a model, and DlgParamSet writes
 * the user's choices straight back into the model it references.
 */
#include "ui/qt/small_dialogs.h"

#include <QApplication>
#include <QBitmap>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

// The skins live in the library's resources; a static library has to register them itself.
static void registerSkins() {
  // Called from every notifier constructor, so the resources are registered before setSkin loads a
  // ":/skins/" pixmap.
  Q_INIT_RESOURCE(skins);
}

namespace qor::ui {
namespace {

QString q(const std::string& s) {
  // The explicit length keeps embedded NUL bytes and does not depend on a terminator.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The size is in tenths of a point, so 90 gives 9.0 points. The style is a bit set: 1 bold, 2
// italic, 4 underline, so style 5 gives a bold, underlined font.
QFont styledFont(const std::string& face, int tenths, int style) {
  QFont font(q(face));
  font.setPointSizeF(tenths / 10.0);
  font.setBold((style & 1) != 0);
  font.setItalic((style & 2) != 0);
  font.setUnderline((style & 4) != 0);
  return font;
}

// Word-wrapped text cut with an ellipsis where it does not fit the rectangle.
QString fitted(const QString& text, const QFont& font, const QRect& rect, int flags) {
  // The wrapped height is measured with the same flags the text is drawn with. One character is
  // chopped per pass until the text plus the ellipsis fits, and text that never fits ends up as
  // the ellipsis alone.
  QFontMetrics metrics(font);
  auto fits = [&](const QString& t) { return metrics.boundingRect(rect, flags, t).height() <= rect.height(); };
  if (fits(text)) return text;
  QString cut = text;
  while (!cut.isEmpty() && !fits(cut + QStringLiteral("…"))) cut.chop(1);
  return cut + QStringLiteral("…");
}

}  // namespace

QColor colorFromValue(unsigned value) {
  // The low byte is red: 0x0000FF gives red 255 and 0xFF0000 gives blue 255. The top byte is
  // ignored.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// --- CTaskbarNotifier ---

CTaskbarNotifier::CTaskbarNotifier(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      motion_(*this, timers_) {
  // Showing without activation, together with WindowDoesNotAcceptFocus, leaves keyboard focus
  // where it was. Hover and mouse tracking deliver the enter and leave events that switch the text
  // style. setup with a default skin gives the first skin, fonts, colours and text rectangle.
  registerSkins();
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setup(NotifierSkin{});
}

CTaskbarNotifier::~CTaskbarNotifier() {
  // Ends any notice through the motion object while the widget is still whole.
  motion_.hide();
}

bool CTaskbarNotifier::setSkin(int bitmapId, int red, int green, int blue) {
  // The path comes from the id: 3 loads ":/skins/3.png". If the load fails, the previous skin,
  // size and mask stay and false is returned.
  QPixmap pixmap(QStringLiteral(":/skins/%1.png").arg(bitmapId));
  if (pixmap.isNull()) return false;
  skin_ = pixmap;
  // The window takes the pixmap's size, and the motion is told the same size so it can place the
  // window.
  setFixedSize(skin_.size());
  motion_.setSize(skin_.width(), skin_.height());
  // If any colour part is negative, there is no mask and the whole rectangle shows. Otherwise the
  // window's shape comes from the pixels that match the given colour.
  if (red < 0 || green < 0 || blue < 0) {
    clearMask();
  } else {
    QImage image = skin_.toImage();
    setMask(QBitmap::fromImage(image.createMaskFromColor(qRgb(red, green, blue), Qt::MaskInColor)));
  }
  return true;
}

void CTaskbarNotifier::setTextFont(const std::string& face, int tenthsOfPoint, int normalStyle, int hoverStyle) {
  // Both fonts share the face and the size and differ only in their style bits.
  normalFont_ = styledFont(face, tenthsOfPoint, normalStyle);
  hoverFont_ = styledFont(face, tenthsOfPoint, hoverStyle);
}

void CTaskbarNotifier::setTextColors(unsigned normal, unsigned hover) {
  normalColor_ = colorFromValue(normal);
  hoverColor_ = colorFromValue(hover);
}

void CTaskbarNotifier::setTextRect(const QRect& rect) {
  textRect_ = rect;
}

void CTaskbarNotifier::setup(const NotifierSkin& skin) {
  setSkin(skin.bitmapId, skin.red, skin.green, skin.blue);
  setTextFont(skin.fontFace, skin.fontSize, skin.normalStyle, skin.hoverStyle);
  setTextColors(skin.normalColor, skin.hoverColor);
  // A positive edge is an absolute coordinate. Zero or a negative value counts back from the
  // skin's size: width 200 with textRight -10 gives 190. Subtracting 1 then makes the edge
  // inclusive at 189. If setSkin failed, the earlier skin's size is used.
  int right = skin.textRight > 0 ? skin.textRight : skin_.width() + skin.textRight;
  int bottom = skin.textBottom > 0 ? skin.textBottom : skin_.height() + skin.textBottom;
  setTextRect(QRect(QPoint(skin.textLeft, skin.textTop), QPoint(right - 1, bottom - 1)));
}

void CTaskbarNotifier::showNotice(const std::string& text, int appearMs, int showMs, int disappearMs) {
  motion_.show(text, appearMs, showMs, disappearMs);
}

void CTaskbarNotifier::hideNotice() {
  motion_.hide();
}

QRect CTaskbarNotifier::textDrawRect() const {
  // Text with a newline is drawn from the fixed corner (30,10) to the configured right and bottom
  // edges. textFlags makes that case left-aligned, and single-line text is centred in textRect_.
  if (motion_.text().find('\n') != std::string::npos)
    return QRect(QPoint(30, 10), QPoint(textRect_.right(), textRect_.bottom()));
  return textRect_;
}

int CTaskbarNotifier::textFlags() const {
  bool twoLines = motion_.text().find('\n') != std::string::npos;
  return Qt::TextWordWrap | Qt::AlignVCenter | (twoLines ? Qt::AlignLeft : Qt::AlignHCenter);
}

ScreenRect CTaskbarNotifier::workArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Uses the available geometry, which leaves out panels, with a fixed 1024x768 area when there is
  // no screen. Qt's right and bottom edges are inclusive, so 1 is added: a 1920x1040 area gives
  // right 1920 and bottom 1040.
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  return {area.left(), area.top(), area.right() + 1, area.bottom() + 1};
}

void CTaskbarNotifier::showAt(int left, int top) {
  // The window is moved before it is shown, so it first appears at its target position.
  move(left, top);
  show();
  raise();
}

void CTaskbarNotifier::moveTo(int left, int top) {
  move(left, top);
}

void CTaskbarNotifier::hideWindow() {
  // Clearing hover here means the next notice starts in the normal style, even if no leave event
  // arrived.
  hover_ = false;
  hide();
}

void CTaskbarNotifier::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!skin_.isNull()) painter.drawPixmap(0, 0, skin_);
  painter.setFont(currentFont());
  painter.setPen(currentColor());
  QRect rect = textDrawRect();
  int flags = textFlags();
  // The same rectangle and flags are used for fitting and drawing, so the ellipsis lands where the
  // text actually stops.
  painter.drawText(rect, flags, fitted(q(motion_.text()), currentFont(), rect, flags));
}

void CTaskbarNotifier::enterEvent(QEnterEvent*) {
  hover_ = true;
  setCursor(Qt::PointingHandCursor);
  update();
}

void CTaskbarNotifier::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void CTaskbarNotifier::mouseReleaseEvent(QMouseEvent* event) {
  // Only the left button counts. Any other button leaves the notice up.
  if (event->button() != Qt::LeftButton) return;
  if (clicked_) {
    // Posted, as the message to the owner window is: the handler runs after the notice is gone.
    std::function<void()> handler = clicked_;
    QMetaObject::invokeMethod(
        this, [handler] { handler(); }, Qt::QueuedConnection);
  }
  motion_.hide();
}

// --- CListCtrlBtn ---

CListCtrlBtn::CListCtrlBtn(const QString& text, int row, int column, std::function<void(int, int)> notify,
                           QWidget* parent)
    : QPushButton(text, parent), row_(row), column_(column) {
  QFont font(QString::fromUtf8("微軟正黑體"));
  font.setPointSize(8);
  setFont(font);
  // Row and column are fixed when the button is made. A click with the disabled look does nothing,
  // although the button is still enabled and can be pressed.
  connect(this, &QPushButton::clicked, this, [this, notify] {
    if (!disabled_ && notify) notify(row_, column_);
  });
}

void CListCtrlBtn::setDisabledLook(bool disabled) {
  disabled_ = disabled;
  update();
}

void CListCtrlBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor face = palette().color(QPalette::Button);
  // The pressed colour is used only when the disabled look is off. The text is gray when disabled,
  // otherwise the highlight picks one of two colours.
  QColor background = disabled_ ? face : isDown() ? colorFromValue(0xF1A927) : face;
  QColor text = disabled_ ? QColor(Qt::gray) : colorFromValue(highlight_ ? 0xEAE71A : 0x83858E);
  painter.fillRect(rect(), background);
  painter.setPen(palette().color(QPalette::Mid));
  // Shrinking by one pixel keeps the right and bottom frame lines inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(text);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, this->text());
}

// --- CHeaderCtrlCl ---

CHeaderCtrlCl::CHeaderCtrlCl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void CHeaderCtrlCl::setHeightFactor(double factor) {
  // A factor of zero or less falls back to 1.0. updateGeometry makes layouts ask sizeHint again,
  // and a hint of 24 with factor 1.5 becomes 36, truncated to an int.
  factor_ = factor > 0 ? factor : 1.0;
  updateGeometry();
}

QSize CHeaderCtrlCl::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  s.setHeight(static_cast<int>(s.height() * factor_));
  return s;
}

void CHeaderCtrlCl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // save and restore keep this section's pen and fill from leaking into the next section. The
  // label is empty when there is no model.
  painter->save();
  painter->fillRect(rect, palette().color(QPalette::Button));
  painter->setPen(palette().color(QPalette::Mid));
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->setPen(palette().color(QPalette::ButtonText));
  QString label = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  painter->drawText(rect, Qt::AlignCenter, label);
  painter->restore();
}

// --- CListCtrlCl ---

CListCtrlCl::CListCtrlCl(QWidget* parent) : QTableWidget(parent), header_(new CHeaderCtrlCl(this)) {
  // Rows are selected whole, one at a time, and cells cannot be edited.
  setHorizontalHeader(header_);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CListCtrlCl::setColumns(const std::vector<std::string>& columns) {
  setColumnCount(static_cast<int>(columns.size()));
  QStringList labels;
  for (const std::string& c : columns) labels << q(c);
  setHorizontalHeaderLabels(labels);
}

void CListCtrlCl::setRowHeightFixed(int height) {
  // A height of zero or less is stored, but the row sizing is left unchanged.
  rowHeight_ = height;
  if (height > 0) {
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(height);
  }
}

int CListCtrlCl::addRow(const std::vector<std::string>& cells) {
  // Appends at the end. Cells beyond the column count are dropped, and missing cells leave the
  // rest of the row empty.
  int row = rowCount();
  insertRow(row);
  for (int c = 0; c < columnCount() && c < static_cast<int>(cells.size()); ++c)
    setItem(row, c, new QTableWidgetItem(q(cells[c])));
  return row;
}

CListCtrlBtn* CListCtrlCl::addButton(int row, int column, const std::string& text,
                                     std::function<void(int, int)> notify) {
  // The table owns the button as a cell widget. buttons_ keeps the raw pointer only so button()
  // can find it later.
  auto* b = new CListCtrlBtn(q(text), row, column, std::move(notify), this);
  setCellWidget(row, column, b);
  buttons_.push_back(b);
  return b;
}

CListCtrlBtn* CListCtrlCl::button(int row, int column) const {
  // Linear search that returns the first match, or nullptr if no button is in that cell.
  for (CListCtrlBtn* b : buttons_)
    if (b->row() == row && b->column() == column) return b;
  return nullptr;
}

// --- ReportListDialog ---

ReportListDialog::ReportListDialog(const ReportDialog& model, QWidget* parent) : QDialog(parent) {
  setWindowTitle(q(model.title));
  list_ = new CListCtrlCl(this);
  list_->setColumns(model.columns);
  list_->setRowHeightFixed(24);
  for (size_t r = 0; r < model.rows.size(); ++r) {
    int row = list_->addRow(model.rows[r]);
    // An out-of-range buttonColumn, such as -1, adds no buttons. Each row gets the same text and
    // handler.
    if (model.buttonColumn >= 0 && model.buttonColumn < list_->columnCount())
      list_->addButton(row, model.buttonColumn, model.buttonText, model.onButton);
  }
  // Column widths are set after all rows exist, so they fit the widest cell.
  list_->resizeColumnsToContents();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  if (!model.descriptionLabel.empty()) {
    auto* box = new QGroupBox(q(model.descriptionLabel), this);
    description_ = new QPlainTextEdit(box);
    description_->setReadOnly(true);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(description_);
    layout->addWidget(box);
    // The description box exists only when it has a label. The callback is copied into the slot,
    // and without one the text stays as it was when the current row moves.
    std::function<std::string(int)> describe = model.describe;
    connect(list_, &QTableWidget::currentCellChanged, this, [this, describe](int row, int, int, int) {
      if (describe) description_->setPlainText(q(describe(row)));
    });
  }
  resize(640, 420);
}

QString ReportListDialog::description() const {
  // Empty when there is no description box.
  return description_ ? description_->toPlainText() : QString();
}

// --- DlgParamSet ---

DlgParamSet::DlgParamSet(ParamSetDialog& model, QWidget* parent) : QDialog(parent), model_(model) {
  // model_ is a reference, so the model must outlive the dialog. Browse results and the radio
  // choice are written straight into it.
  setWindowTitle(QString::fromUtf8("工具參數設定"));
  auto* folder = new QLabel(q(model.saveFolder), this);
  auto* browse = new QPushButton(QString::fromUtf8("瀏覽"), this);
  auto* cached = new QRadioButton(QString::fromUtf8("使用前次結果"), this);
  auto* fresh = new QRadioButton(QString::fromUtf8("每次重新掃描(啟動較慢)"), this);
  auto* rescan = new QPushButton(QString::fromUtf8("重新掃描"), this);
  auto* leave = new QPushButton(QString::fromUtf8("離開"), this);
  // These ids are the keys control() looks widgets up by.
  controls_ = {{1042, folder}, {1036, browse}, {1037, cached}, {1038, fresh}, {1039, rescan}, {1041, leave}};
  // Each radio button checks itself and clears the other.
  cached->setAutoExclusive(true);
  fresh->setAutoExclusive(true);
  (model.useCached ? cached : fresh)->setChecked(true);

  auto* top = new QHBoxLayout;
  top->addWidget(folder, 1);
  top->addWidget(browse);
  auto* radios = new QHBoxLayout;
  radios->addWidget(cached);
  radios->addWidget(fresh);
  radios->addWidget(rescan);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(leave);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(radios);
  layout->addLayout(bottom);

  connect(browse, &QPushButton::clicked, this, [this, folder] {
    // The label takes whatever browse returns, including an empty string.
    if (model_.browse) folder->setText(q(model_.browse()));
  });
  connect(rescan, &QPushButton::clicked, this, [this] {
    if (model_.rescan) model_.rescan();
  });
  // Only this button's toggle is watched. Checking the other radio unchecks this one, which stores
  // false.
  connect(cached, &QRadioButton::toggled, this, [this](bool on) { model_.useCached = on; });
  // Leaving accepts the dialog, since the changes are already in the model.
  connect(leave, &QPushButton::clicked, this, &QDialog::accept);
}

QWidget* DlgParamSet::control(int id) const {
  // nullptr for an unknown id.
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

}  // namespace qor::ui
