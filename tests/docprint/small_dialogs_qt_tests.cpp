// The Qt notifier, report list and parameter dialog as widgets: skins from the resources, hover
// font and colour, text placement, the click that hides the notice, cell buttons and the radio pair.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>

#include "ui/qt/small_dialogs.h"

namespace qor::ui {
namespace {

// Runs the Qt widgets without a display in one QApplication per suite and drives them as a user
// would. It sends enter, leave and mouse-release events to CTaskbarNotifier, clicks buttons in
// ReportListDialog and DlgParamSet, and checks what reaches the models' callbacks. The notifier
// tests read back its size, mask, text rectangle, flags, font, colour and motion state. The
// dialogs are built from plain model structs whose std::function members record what the widgets
// call.
class QtSmallDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Falls back to the offscreen platform plugin only when no platform is named, so the suite
    // runs without a display while an explicit choice is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QApplication keeps referring to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "small_dialogs_qt_tests";
    static char* argv[] = {name, nullptr};
    // Only one QApplication may exist per process. If one already exists, app_ stays null and the
    // delete in TearDownTestSuite does nothing.
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline QApplication* app_ = nullptr;
};

TEST_F(QtSmallDialogs, NotifierTakesItsSkinAndDrawsTextWhereItBelongs) {
  CTaskbarNotifier notifier;
  NotifierSkin skin;  // 159, text from (0, 30) to 10 and 5 short of the edges
  notifier.setup(skin);
  EXPECT_EQ(notifier.size(), QSize(260, 96));
  notifier.showNotice("同步資料夾已更新", 200, 3000, 200);
  EXPECT_TRUE(notifier.isVisible());
  EXPECT_EQ(notifier.motion().state(), NotifierMotion::Appearing);
  // The skin is 260 by 96 and QRect's right and bottom are inclusive: 10 short of the right edge
  // is 259 - 10 = 249, and 5 short of the bottom is 95 - 5 = 90. A single line is centred.
  EXPECT_EQ(notifier.textDrawRect(), QRect(QPoint(0, 30), QPoint(249, 90)));
  EXPECT_TRUE(notifier.textFlags() & Qt::AlignHCenter);
  notifier.showNotice("第一行\n第二行", 200, 3000, 200);
  // Text containing a newline starts at (30, 10) instead, left-aligned and wrapped.
  EXPECT_EQ(notifier.textDrawRect(), QRect(QPoint(30, 10), QPoint(249, 90)));
  EXPECT_TRUE(notifier.textFlags() & Qt::AlignLeft);
  EXPECT_TRUE(notifier.textFlags() & Qt::TextWordWrap);

  skin.bitmapId = 161;
  skin.red = 60, skin.green = 90, skin.blue = 140;  // the frame colour: cut out of the window
  ASSERT_TRUE(notifier.setSkin(skin.bitmapId, skin.red, skin.green, skin.blue));
  EXPECT_EQ(notifier.size(), QSize(380, 140));
  // With the frame colour cut out, the mask leaves out the corner (0, 0) but keeps (100, 60)
  // inside the picture.
  EXPECT_FALSE(notifier.mask().isEmpty());
  EXPECT_FALSE(notifier.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(notifier.mask().contains(QPoint(100, 60)));
  // An unknown bitmap id makes setSkin return false.
  EXPECT_FALSE(notifier.setSkin(999, -1, -1, -1));
}

TEST_F(QtSmallDialogs, NotifierHoverAndClick) {
  CTaskbarNotifier notifier;
  notifier.setup(NotifierSkin{});
  int clicks = 0;
  notifier.setClickHandler([&] { ++clicks; });
  notifier.showNotice("note", 200, 3000, 200);
  EXPECT_FALSE(notifier.currentFont().underline());
  EXPECT_EQ(notifier.currentColor(), QColor(0, 0, 0));

  // Qt 6's QEnterEvent takes local, scene and global positions; all three are the same point here.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&notifier, &enter);
  EXPECT_TRUE(notifier.hovering());
  EXPECT_TRUE(notifier.currentFont().underline());
  EXPECT_EQ(notifier.currentColor(), QColor(0, 0, 200));
  EXPECT_EQ(notifier.cursor().shape(), Qt::PointingHandCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&notifier, &leave);
  EXPECT_FALSE(notifier.hovering());
  EXPECT_FALSE(notifier.currentFont().underline());

  // A left-button release with no buttons still held counts as the click. It hides the notice at
  // once and puts its motion in Hidden.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&notifier, &release);
  EXPECT_FALSE(notifier.isVisible());
  EXPECT_EQ(notifier.motion().state(), NotifierMotion::Hidden);
  EXPECT_EQ(clicks, 0);  // posted, not called from inside the click
  // processEvents delivers the posted call, so the handler runs once, after the click has been
  // handled.
  QApplication::processEvents();
  EXPECT_EQ(clicks, 1);
}

TEST_F(QtSmallDialogs, ReportListButtonsNotifyRowAndColumnUnlessDisabled) {
  ReportDialog model;
  model.title = "檔案格式支援檢測";
  model.columns = {"序號", "檔案格式", "應用關聯", "命令", "檢測"};
  model.rows = {{"01", "pdf", "application/pdf", "printto", ""}, {"02", "txt", "text/plain", "printto", ""}};
  model.buttonColumn = 4;
  model.buttonText = "列印測試頁";
  model.descriptionLabel = "說明";
  std::vector<std::pair<int, int>> pressed;
  model.onButton = [&](int r, int c) { pressed.emplace_back(r, c); };
  model.describe = [&](int r) { return "row " + std::to_string(r); };
  ReportListDialog dialog(model);
  CListCtrlCl* list = dialog.list();
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(1, 1)->text(), QString("txt"));
  CListCtrlBtn* b = list->button(1, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), QString::fromUtf8("列印測試頁"));
  // The first click reaches onButton with row 1 and column 4. After setDisabledLook(true) the
  // second click goes nowhere, so only one pair is recorded.
  b->click();
  b->setDisabledLook(true);
  b->click();
  EXPECT_EQ(pressed, (std::vector<std::pair<int, int>>{{1, 4}}));
  // Selecting a cell of row 1 asks describe for that row and shows the returned text as the
  // description.
  list->setCurrentCell(1, 0);
  EXPECT_EQ(dialog.description(), QString("row 1"));
  EXPECT_EQ(list->header()->count(), 5);
}

TEST_F(QtSmallDialogs, ParamSetRadioPairBrowseAndRescan) {
  ParamSetDialog model;
  model.saveFolder = "/old";
  model.useCached = true;
  int rescans = 0;
  model.browse = [] { return std::string("/new 資料夾"); };
  model.rescan = [&] { ++rescans; };
  DlgParamSet dialog(model);
  // Controls are fetched by their numeric ids and cast to the widget type each test step expects.
  auto* cached = static_cast<QRadioButton*>(dialog.control(1037));
  auto* fresh = static_cast<QRadioButton*>(dialog.control(1038));
  EXPECT_TRUE(cached->isChecked());
  EXPECT_FALSE(fresh->isChecked());
  // The two radio buttons are exclusive: checking the second unchecks the first and writes false
  // back to the model's useCached.
  fresh->click();
  EXPECT_FALSE(cached->isChecked());
  EXPECT_FALSE(model.useCached);
  // This button calls the model's browse and puts the returned folder, space and non-ASCII text
  // included, into the label.
  static_cast<QPushButton*>(dialog.control(1036))->click();
  EXPECT_EQ(static_cast<QLabel*>(dialog.control(1042))->text(), QString::fromUtf8("/new 資料夾"));
  // Each press of this button calls rescan once.
  static_cast<QPushButton*>(dialog.control(1039))->click();
  EXPECT_EQ(rescans, 1);
}

}  // namespace
}  // namespace qor::ui
