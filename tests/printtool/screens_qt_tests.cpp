// The print tool's pop-up notice and its print status dialog as they appear on an X server (Xvfb):
// the tool's own code drives the Qt user interface, the dialog's rows come from the office server
// simulator. With QOR_SCREENSHOT_DIR set the tests leave pictures of both there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/locations.h"
#include "platform/process.h"
#include "printtool/files/file_texts.h"
#include "printtool/startup/settings.h"
#include "printtool/tasks/task_processing.h"
#include "support/log_collector.h"
#include "support/screenshot.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "support/xvfb.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/small_dialogs.h"

namespace qor::print {
namespace {

class ScreensOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    xvfb_ = new test::Xvfb(dir_->file("xvfb.out"));
    ASSERT_TRUE(xvfb_->ready()) << "Xvfb did not start:\n" << xvfb_->output();
    display_ = xvfb_->display();
    qputenv("DISPLAY", display_.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "screens_qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  // Runs the event loop until `shown` names a window; then takes its picture on a thread of its own
  // while the loop goes on drawing, and gives the picture's path ("" when none came).
  static std::string pictureOf(const std::function<QWidget*()>& shown, const std::string& name) {
    std::atomic<WId> window{0};
    std::atomic<bool> done{false};
    std::string path;
    std::thread shooter([&] {
      if (!test::waitUntil([&] { return window != 0; }, 20000, 20)) {
        done = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn
      path = test::saveScreenshot(display_, std::to_string(window.load()), name, dir_->path());
      done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (window == 0)
        if (QWidget* w = shown()) window = w->winId();
      if (done) loop.quit();
    });
    poll.start(20);
    loop.exec();
    shooter.join();
    return path;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::Xvfb* xvfb_ = nullptr;
  static inline std::string display_;
  static inline QApplication* app_ = nullptr;
};

TEST_F(ScreensOnXvfb, NoticeRisesFullyOntoTheScreen) {
  ui::QtUi ui;
  ui.setupNotifier(ui::NotifierSkin{});
  // The notice the tool shows when an opened attachment was saved back to the server.
  ui.showNotice({filetext::kNoticeSaved, 200, 60000, 200});
  ui::CTaskbarNotifier* notifier = nullptr;
  const std::string path = pictureOf(
      [&]() -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* n = dynamic_cast<ui::CTaskbarNotifier*>(w); n && n->motion().state() == ui::NotifierMotion::Showing)
            return notifier = n;
        return nullptr;
      },
      "notice.png");
  ASSERT_NE(notifier, nullptr) << "the notice never came up fully";
  EXPECT_NE(path, "");
  // Risen fully: all of it on the screen.
  EXPECT_TRUE(QRect(0, 0, 800, 600).contains(notifier->frameGeometry())) << notifier->frameGeometry().y();
  ui.hideNotice();
}

TEST_F(ScreensOnXvfb, WorkStatDialogListsTheServersRecordsNewestFirst) {
  test::OfficeSimProcess::Options options;
  options.https = false;
  test::OfficeSimProcess sim(options);
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  const char* records[][4] = {{"S1001", "北市府字第1150001號", "HP LaserJet 4050", "2026/12/10 09:12:40"},
                              {"S1002", "北市府字第1150002號", "HP LaserJet 4050", "2026/12/11 14:03:05"},
                              {"S1003", "北市府授秘字第1150107號", "Canon iR-ADV C5535", "2026/12/12 10:45:21"}};
  std::string items;
  for (const auto& r : records)
    items += std::string("<ITEM SID='") + r[0] + "' 文號='" + r[1] + "' Printer='&quot;NAME&quot;:&quot;" + r[2] +
             "&quot;' UID='A1' date='" + r[3] + "'/>";
  Json::Value page;
  page["page"] = "printlist.aspx";
  page["body"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"true\">" + items + "</RESPONSE>";
  ASSERT_TRUE(sim.addFault(page));

  test::LogCollector log;
  RequestClient client(log);
  RequestClientExchange exchange(client);
  ui::QtUi ui;
  WorkStatDialog dialog(sim.fileSysUrl(), "A1", "TOKEN-1", "VC-1", exchange, log, ui);
  // The dialog is modal: its picture is taken from the event loop it runs, then it is closed.
  QDialog* shown = nullptr;
  std::string path;
  QTimer::singleShot(0, [&] {
    path = pictureOf(
        [&]() -> QWidget* {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<ui::ReportListDialog*>(w); d && d->isVisible()) return shown = d;
          return nullptr;
        },
        "print-status.png");
    if (shown) shown->reject();
  });
  dialog.show();
  ASSERT_NE(shown, nullptr) << "the dialog never showed";
  EXPECT_NE(path, "");
  ASSERT_EQ(dialog.rows().size(), 3u);
  EXPECT_EQ(dialog.rows()[0].sid, "S1003");
  EXPECT_EQ(dialog.rows()[0].printer, "Canon iR-ADV C5535");
}

}  // namespace
}  // namespace qor::print
