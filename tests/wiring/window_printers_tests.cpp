// The main window's printer list, notifier and small dialogs over the scripted user interface, with a
// private cupsd holding a duplex colour printer of twelve trays (the default) and a plain one.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/profile_ini.h"
#include "printtool/window/main_window.h"
#include "printtool/window/window_parts.h"
#include "support/cupsd_fixture.h"
#include "support/log_collector.h"
#include "support/quiet_parts.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using test::CupsdFixture;

// A server exchange whose every send fails with -1 and leaves the answer string as it was, so the
// window runs with no ZQ server behind it.
class NoExchange final : public ServerExchange {
 public:
  int send(const std::string&, const std::string&, std::string&) override { return -1; }
};

using CollectingLog = qor::test::LogCollector;

// Desktop parts that count tray menu openings instead of showing one;
// NoticeClickAndFileTypeCommand reads the count.
class CountingParts final : public test::QuietOtherParts<DesktopParts> {
 public:
  using QuietOtherParts::QuietOtherParts;
  void openTrayMenu() override { ++trayMenus; }
  int trayMenus = 0;
};

// Counts occurrences that do not overlap, since each search resumes just past the previous match:
// countOf("<PRINTER><PRINTER", "<PRINTER") is 2.
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class WindowPrintersTest : public ::testing::Test {
 protected:
  // The test is skipped when no private cupsd can run. The ini cache is dropped so each test reads
  // only its own profile. The save folder is written so the ParamSet dialog has a known path to
  // show.
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    ini::dropCache();
    setClock(&clock_);
    context_.profilePath = dir_.file("QorPrint.ini");
    context_.programFolder = dir_.path() + "/";
    context_.toolVersion = "1.0.3.189";
    set("SYSTEM", "SAVE_AS_FOLDER", dir_.file("save"));
  }
  // Clears the global clock so nothing after the test reaches the destroyed clock_.
  void TearDown() override { setClock(nullptr); }
  void set(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(ini::writeString(section, key, value, context_.profilePath));
  }
  // Each call builds new parts and a new window, replacing the previous ones. It runs initDialog,
  // where the printer search happens, so profile values set before the call take effect.
  PrintToolWindow& open() {
    DocPrintContext desktop;
    desktop.profilePath = context_.profilePath;
    desktop.programFolder = context_.programFolder;
    desktop.log = &log_;
    desktop.ui = &ui_;
    parts_ = std::make_unique<CountingParts>(desktop);
    window_ = std::make_unique<PrintToolWindow>(context_, ui_, timers_, log_, zq_, *parts_);
    window_->initDialog();
    return *window_;
  }
  // A printer's port as the file URI of the output file the fixture gives that printer.
  std::string port(const char* printer) const { return "file://" + cupsd_.outputFile(printer); }
  // The default printer's expected entry, with its ten paper sources compared character for
  // character.
  std::string duplexEntry() const {
    return std::string("\t<PRINTER Default='true'>\r\n\t\t<NAME>office_duplex</NAME>\r\n\t\t<PORT>") +
           port(CupsdFixture::kDuplexPrinter) +
           "</PORT><DUPLEX>1</DUPLEX><COLOR>1</COLOR>"
           "<PAPER_SOURCE><ITEM NAME='Automatically Select' ID='1' /><ITEM NAME='Tray 1' ID='2' />"
           "<ITEM NAME='Tray 2' ID='3' /><ITEM NAME='Tray 3' ID='4' /><ITEM NAME='Tray 4' ID='5' />"
           "<ITEM NAME='Manual Feed' ID='6' /><ITEM NAME='Envelope Feeder' ID='7' />"
           "<ITEM NAME='Large Capacity Tray With' ID='8' /><ITEM NAME='Tray 5' ID='9' />"
           "<ITEM NAME='Tray 6' ID='10' /></PAPER_SOURCE>\r\n\t</PRINTER>\r\n";
  }
  // Only the head of the plain printer's entry; the tests check the list by prefix and by a count
  // of entries.
  std::string plainEntryHead() const {
    return std::string("\t<PRINTER>\r\n\t\t<NAME>office_plain</NAME>\r\n\t\t<PORT>") +
           port(CupsdFixture::kPlainPrinter) + "</PORT><DUPLEX>0</DUPLEX><COLOR>0</COLOR>";
  }
  // The profile's port cache as a cached start would find it: one printer of the server, one gone.
  void cachePorts() {
    set("EnumeratePrinters", "office_plain", "cached:port");
    set("EnumeratePrinters", "gone_printer", "old:port");
  }
  // The list read from the port cache alone: entries in profile key order, cached ports, no duplex
  // and no colour.
  std::string cachedList() const {
    return "<LIST>\t<PRINTER>\r\n\t\t<NAME>office_plain</NAME>\r\n\t\t<PORT>cached:port</PORT><DUPLEX>0</DUPLEX>"
           "<COLOR>0</COLOR>\r\n\t</PRINTER>\r\n\t<PRINTER>\r\n\t\t<NAME>gone_printer</NAME>\r\n\t\t<PORT>old:port"
           "</PORT><DUPLEX>0</DUPLEX><COLOR>0</COLOR>\r\n\t</PRINTER>\r\n</LIST>";
  }

  // Member order matters. timers_ is built from the clock_ declared above it. window_ is destroyed
  // before parts_, which it holds by reference.
  CupsdFixture cupsd_;
  test::TempDir dir_;
  ManualClock clock_;
  StartupContext context_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  CollectingLog log_;
  NoExchange zq_;
  std::unique_ptr<CountingParts> parts_;
  std::unique_ptr<PrintToolWindow> window_;
};

TEST_F(WindowPrintersTest, StartUpListsThePrintServersQueues) {
  open();
  const std::string list = parts_->printerList();
  // rfind(..., 0) == 0 checks that the list starts with this prefix, and that the default printer
  // comes first.
  EXPECT_EQ(list.rfind("<LIST>" + duplexEntry() + plainEntryHead(), 0), 0u) << list;
  EXPECT_EQ(list.substr(list.size() - 7), "</LIST>");
  EXPECT_EQ(countOf(list, "<PRINTER"), 2) << list;
  // The port cache is filled for the next cached start.
  EXPECT_EQ(ini::getString("EnumeratePrinters", "office_plain", "", 256, context_.profilePath),
            port(CupsdFixture::kPlainPrinter));
  // One search, logged once.
  EXPECT_EQ(log_.countLine("開始搜尋已連結印表機"), 1);
  EXPECT_EQ(log_.countLine("完成搜尋已連結印表機(網路搜尋可用印表機)"), 1);
}

// With ReadCach set to 1, the start lists the cached ports and never asks the print server.
TEST_F(WindowPrintersTest, ReadCachUsesThePortCacheWithoutEnumerating) {
  cachePorts();
  set("DEBUG", "ReadCach", "1");
  open();
  EXPECT_EQ(parts_->printerList(), cachedList());
  // Nothing was enumerated: the cache neither lost the gone printer nor gained the server's others.
  EXPECT_EQ(ini::keyNames("EnumeratePrinters", context_.profilePath),
            (std::vector<std::string>{"office_plain", "gone_printer"}));
  EXPECT_EQ(log_.countLine("開始搜尋已連結印表機"), 1);
  EXPECT_EQ(log_.countLine("完成搜尋已連結印表機(使用組態檔紀錄的印表機)"), 1);
}

// A rescan in the parameter dialog enumerates the server and replaces the cached list held by the
// parts.
TEST_F(WindowPrintersTest, ParamSetRescanReplacesTheHeldList) {
  cachePorts();
  set("DEBUG", "ReadCach", "1");
  open();
  ASSERT_EQ(parts_->printerList(), cachedList());

  // The action is queued before the command so the dialog shown by kParamSet consumes it.
  ui_.queueDialogActions({{ui::DialogAction::Rescan}});
  window_->onCommand(cmd::kParamSet);
  const std::string list = parts_->printerList();
  EXPECT_EQ(list.rfind("<LIST>" + duplexEntry() + plainEntryHead(), 0), 0u) << list;
  EXPECT_EQ(list.find("gone_printer"), std::string::npos) << list;
  // The cache is rebuilt from the server; the dialog's choice was left alone.
  EXPECT_EQ(ini::keyNames("EnumeratePrinters", context_.profilePath),
            (std::vector<std::string>{"office_duplex", "office_plain"}));
  EXPECT_EQ(ini::getString("DEBUG", "ReadCach", "", 16, context_.profilePath), "1");
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ui::ShownKind::ParamSet);
  EXPECT_EQ(shown[0].text, dir_.file("save"));

  // Closing the dialog without a rescan keeps the list.
  window_->onCommand(cmd::kParamSet);
  EXPECT_EQ(parts_->printerList(), list);
}

// Each case reopens the window after a failing search and checks that the start still arms the
// next timer.
TEST_F(WindowPrintersTest, PrintServerDownLeavesAnEmptyListAndStartsOn) {
  // The server's socket moves away: every question to it fails.
  cupsSetServer(dir_.file("gone.sock").c_str());
  const struct {
    const char* readCach;
    const char* list;
  } cases[] = {
      {"0", "<LIST></LIST>"},
      // A cached printer whose port cannot be asked is listed with an empty one.
      {"1",
       "<LIST>\t<PRINTER>\r\n\t\t<NAME>office_plain</NAME>\r\n\t\t<PORT></PORT><DUPLEX>0</DUPLEX><COLOR>0</COLOR>"
       "\r\n\t</PRINTER>\r\n</LIST>"},
  };
  for (const auto& c : cases) {
    set("DEBUG", "ReadCach", c.readCach);
    set("EnumeratePrinters", "office_plain", "");
    // The log is cleared so each case counts only its own search lines.
    log_.clear();
    open();
    EXPECT_EQ(parts_->printerList(), c.list) << "ReadCach " << c.readCach;
    EXPECT_EQ(log_.countLine("開始搜尋已連結印表機"), 1);
    EXPECT_TRUE(timers_.armed(timer::kFillAndDecide)) << "the start goes on";
  }
  // The real socket is put back so later tests reach the fixture's cupsd.
  cupsSetServer(cupsd_.socketPath().c_str());
}

// The notifier's bitmap follows NOTIFY_DIALOG_SIZE. An empty value gives the same bitmap as "2",
// and the font and hover colour stay fixed.
TEST_F(WindowPrintersTest, NotifierSkinFollowsTheDialogSize) {
  const struct {
    const char* size;
    int bitmap;
  } cases[] = {{"2", 159}, {"3", 161}, {"", 159}};
  for (const auto& c : cases) {
    set("SYSTEM", "NOTIFY_DIALOG_SIZE", c.size);
    open();
    ui::NotifierSkin skin = ui_.notifierSkin();
    EXPECT_EQ(skin.bitmapId, c.bitmap) << "size '" << c.size << "'";
    EXPECT_EQ(skin.fontFace, "Arial");
    EXPECT_EQ(skin.hoverColor, 0xC80000u);
  }
}

// A click on a notice counts one tray menu and one extra foreground call. kFileApp then shows
// report dialog 148 without opening the tray menu again.
TEST_F(WindowPrintersTest, NoticeClickAndFileTypeCommand) {
  open();
  // A click on a showing notice hides it and leads to the tray menu, as a tray click does.
  ui_.showNotice({"新檔案已存入", 500, 3000, 500});
  const int foregroundBefore = ui_.foregroundCount();
  ui_.clickNotice();
  EXPECT_TRUE(ui_.noticeHidden());
  EXPECT_EQ(parts_->trayMenus, 1);
  EXPECT_EQ(ui_.foregroundCount(), foregroundBefore + 1);

  window_->onCommand(cmd::kFileApp);
  auto reports = ui_.reportDialogs();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].dialogId, 148);
  EXPECT_EQ(parts_->trayMenus, 1);
}

}  // namespace
}  // namespace qor::print
