// Document printing through the real document library onto the private cupsd's PDF printers:
// what the print server takes, a document through the whole path, the print server standing in
// for a missing program, and a merged job.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "components/pgx32u/ddd_sample.h"
#include "docprint_support.h"
#include "pgx32u/doc_helpers.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/printing/doc_print.h"
#include "printtool/printing/file_app.h"
#include "printtool/window/tool_dialogs.h"
#include "support/cupsd_fixture.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using test::CupsdFixture;

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile and its temporary folder are set up only after the print server check has run.
    QOR_REQUIRE_CUPSD(cupsd_);
    profile_ = dir_.file("QorPrint.ini");
    // The temporary folder is created before the profile names it, so any download or conversion
    // the printer makes into PRINT_TEMP_FOLDER has a folder to land in.
    ASSERT_TRUE(createFolderLevels(dir_.file("tmp")));
    ASSERT_TRUE(ini::writeString("SYSTEM", "PRINT_TEMP_FOLDER", dir_.file("tmp"), profile_));
  }
  // Builds the context that each DocPrinter is made from. One ClientChannel serves as both the
  // server exchange and the file fetcher, and with the default null the printer has neither. The
  // merged-job report is expected to carry the token "tok" and the verify code "vc" back.
  DocPrintContext context(test::ClientChannel* channel = nullptr) {
    DocPrintContext ctx;
    ctx.profilePath = profile_;
    ctx.programFolder = std::string(QOR_BIN_DIR) + "/";
    ctx.log = &log_;
    ctx.server = channel;
    ctx.fetcher = channel;
    ctx.token = "tok";
    ctx.verifyCode = "vc";
    return ctx;
  }
  // Waits until the print server has finished every job before it names the printer's output file,
  // so a job still in progress is not read. If the wait fails, the server's error log is shown,
  // but the path is still returned and the caller goes on.
  std::string printed(const std::string& printer) {
    EXPECT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
    return cupsd_.outputFile(printer);
  }

  CupsdFixture cupsd_;
  test::TempDir dir_;
  std::string profile_;
  test::KeptLog log_;
};

// With no EXT_PRINT program, printability falls back to the formats the print server lists as
// supported. An empty entry counts as no program, and an entry that names a program makes its type
// printable even when the server cannot take it.
TEST_F(CupsPrinting, PrintabilityFollowsWhatThePrintServerTakes) {
  DocPrinter printer(context());
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "docx", "", profile_));
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "odt", "/usr/bin/soffice.exe -p \"%s\"", profile_));
  struct Case {
    const char* file;
    int printable;
  };
  const Case cases[] = {
      {"a.ddd", kPrintable},      // documents always
      {"公文.PDF", kPrintable},   // the server takes PDF; the extension is matched without case
      {"note.txt", kPrintable},   // and plain text
      {"photo.png", kPrintable},  // and images
      {"a.docx", kNotPrintable},  // a type the server cannot convert, with an empty EXT_PRINT entry
      {"a.odt", kPrintable},      // not for the server, but EXT_PRINT names a program
      {"README", kNotPrintable},  // no extension
  };
  // None of these files is written, so printability here is decided from the file name alone.
  for (const Case& c : cases) EXPECT_EQ(printer.printability(dir_.file(c.file)), c.printable) << c.file;
  // These log lines show that the server's format list was read and that at least one name found
  // no assigned program.
  EXPECT_TRUE(log_.has("document-format-supported:application/pdf"));
  EXPECT_TRUE(log_.has("no assignProcess in checkPrintfunction."));
}

TEST_F(CupsPrinting, DocumentThroughTheWholePathArrivesAsPdf) {
  std::string doc = dir_.file("四頁.ddd");
  ASSERT_TRUE(writeWholeFile(doc, pgx::sampleDocument(4)));
  DocPrinter printer(context());
  JobPrintSettings job;
  job.copies = 1;
  job.color = 2;
  printer.setJobSettings(job);
  std::string port;
  // The settings text names the CUPS driver and the plain PDF printer, with a copy count of 1 and
  // this job's settings.
  std::string settings = settingsText("CUPS", CupsdFixture::kPlainPrinter, "file", 1, job, true);
  // The last page of the job hides every page after the third.
  ASSERT_EQ(printer.printDocument(settings, doc, 3), 0) << log_.all();
  // A page limit of 3 on a four-page sample leaves 3 pages in the PDF.
  std::string pdf = printed(CupsdFixture::kPlainPrinter);
  EXPECT_EQ(pgxtest::pdfPages(pdf), 3);
  std::string text = pgxtest::pdfText(pdf);
  // The page footers keep the document's total of 4 on the pages that print. Page 4 is the one
  // that is hidden.
  EXPECT_NE(text.find("Page 1 of 4"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 3 of 4"), std::string::npos) << text;
  EXPECT_EQ(text.find("Page 4 of 4"), std::string::npos) << text;
  EXPECT_TRUE(log_.has("隱藏3頁之後頁面"));
  EXPECT_TRUE(log_.has("列印完成"));
}

TEST_F(CupsPrinting, PrintDebugSendsNothingToThePrintServer) {
  std::string doc = dir_.file("a.ddd");
  ASSERT_TRUE(writeWholeFile(doc, pgx::sampleDocument(1)));
  ASSERT_TRUE(ini::writeString("SYSTEM", "PRINT_DEBUG", "1", profile_));
  DocPrinter printer(context());
  JobPrintSettings job;
  // With PRINT_DEBUG at 1, printDocument still reports 0 but hands nothing to the server.
  EXPECT_EQ(printer.printDocument(settingsText("CUPS", CupsdFixture::kPlainPrinter, "file", 1, job, true), doc, 0), 0);
  // The wait in printed() would cover any job, so no output file after it means no job was ever
  // sent.
  EXPECT_FALSE(fileExists(printed(CupsdFixture::kPlainPrinter)));
}

TEST_F(CupsPrinting, MissingProgramLeavesTheFileToThePrintServer) {
  // A PDF of our own to print: the sample document converted by the library.
  std::string doc = dir_.file("two.ddd");
  ASSERT_TRUE(writeWholeFile(doc, pgx::sampleDocument(2)));
  doclib::Library lib(std::string(QOR_BIN_DIR) + "/");
  std::string file = dir_.file("to print.pdf");
  // The real library writes the two-page sample as a PDF, with 0 meaning success. The PDF's name
  // contains a blank.
  ASSERT_EQ(doclib::convertToPdf(lib, doc, file), 0);
  ASSERT_TRUE(
      ini::writeString("EXT_PRINT", "pdf", "\"" + dir_.file("gone/print.exe") + "\" /p \"%s\" \"%s\" /x", profile_));
  DocPrinter printer(context());
  int result = printer.printFileOnDevice(CupsdFixture::kPlainPrinter, file);
  // The fallback's result is accepted either as 0 or as kStillRunning.
  EXPECT_TRUE(result == 0 || result == kStillRunning) << result;
  EXPECT_TRUE(log_.has("wrong assignProcess (" + dir_.file("gone/print.exe") + ")."));
  // The fallback is logged as the 'printto' method with the file and the device name.
  EXPECT_TRUE(log_.has(std::string("method 'printto' ") + file + " " + CupsdFixture::kPlainPrinter));
  std::string pdf = printed(CupsdFixture::kPlainPrinter);
  EXPECT_EQ(pgxtest::pdfPages(pdf), 2);
  EXPECT_NE(pgxtest::pdfText(pdf).find("Page 2 of 2"), std::string::npos);
}

// Files idx 1 (3 pages) and idx 2 (2 pages) go to the duplex printer as a single job. A blank page
// after the odd three-page document makes 3 + 1 + 2 = 6 pages.
TEST_F(CupsPrinting, MergedJobIsOneJobWithABlankPageAfterAnOddDocumentAndIsReported) {
  test::HttpTestServer server;
  const std::string three = pgx::sampleDocument(3), two = pgx::sampleDocument(2);
  std::string reported;
  server.on("/batch/GetFile.aspx", [&](const test::ReceivedRequest& r) {
    // Matching "IDX=1&" with its ampersand keeps the test from also matching a longer index, such
    // as IDX=12.
    if (r.query.find("IDX=1&") != std::string::npos) return test::Reply::xml(three);
    if (r.query.find("IDX=2&") != std::string::npos) return test::Reply::xml(two);
    // Any other index gets a 404 with an empty body.
    return test::Reply::xml("", 404);
  });
  server.on("/batch/Printed.aspx", [&](const test::ReceivedRequest& r) {
    reported = r.body;
    // Only the body of the report is checked. The reply's returnValue is not asserted on.
    return test::Reply::xml("<RESPONSE returnValue='false'/>");
  });
  test::KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrinter printer(context(&channel));
  // NAME picks the printer. The second file has no ext attribute, and idx 3 is left out of the
  // list.
  const std::string job = std::string("<RESPONSE SID='S7' NAME='") + CupsdFixture::kDuplexPrinter +
                          "' DUPLEX='2' COPY='1' COLOR='1'>"
                          "<FILE name='甲' ext='.ddd' idx='1' max='3'/><FILE name='乙' idx='2' max='2'/>"
                          "<FILE name='丙' idx='4' max='1'/></RESPONSE>";
  printer.mergePrint(server.url("/batch/"), "u1", "L1", job);

  std::string pdf = printed(CupsdFixture::kDuplexPrinter);
  EXPECT_EQ(pgxtest::pdfPages(pdf), 3 + 1 + 2) << log_.all();
  std::string text = pgxtest::pdfText(pdf);
  EXPECT_NE(text.find("Page 3 of 3"), std::string::npos);
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos);
  // The logged printName shows the driver and device text built from the job's NAME.
  EXPECT_TRUE(log_.contains("printName=office_duplex[DRV:CUPS,DEV:office_duplex,"));
  // idx 4 is never asked for: the files end where idx 3 is missing.
  EXPECT_EQ(server.requestCount(), 3u);
  // The report echoes UID and LID from the call and SID from the job, with RESULT OK, an empty MSG
  // and the context's token and verify code.
  EXPECT_EQ(reported,
            "<?xml version='1.0' encoding='utf-8'?><ROOT UID=\"u1\" SID=\"S7\" LID=\"L1\" RESULT=\"OK\" MSG=\"\" "
            "TOKEN_STR='tok' VERIFY_CODE='vc'></ROOT>");
}

// Both an unknown printer name and a missing NAME are reported back with a message, and nothing is
// downloaded.
TEST_F(CupsPrinting, MergedJobForAnUnknownPrinterReportsIt) {
  test::HttpTestServer server;
  std::string reported;
  server.on("/b/Printed.aspx", [&](const test::ReceivedRequest& r) {
    reported = r.body;
    return test::Reply::xml("<RESPONSE/>");
  });
  test::KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrinter printer(context(&channel));
  printer.mergePrint(server.url("/b/"), "u", "L",
                     "<RESPONSE SID='S1' NAME='nowhere &amp; \"x\"'><FILE idx='1'/></RESPONSE>");
  EXPECT_NE(reported.find("MSG=\"指定的印表機不存在\""), std::string::npos) << reported;
  printer.mergePrint(server.url("/b/"), "u", "L", "<RESPONSE SID='S2'><FILE idx='1'/></RESPONSE>");
  EXPECT_NE(reported.find("MSG=\"未指定印表機\""), std::string::npos) << reported;
  // The two requests are the two Printed reports. No GetFile request was made.
  EXPECT_EQ(server.requestCount(), 2u);  // nothing downloaded
}

TEST_F(CupsPrinting, MergedJobStampsEachDocumentsPlaceAndPrintsOwnRangesPageByPage) {
  // The library's calls, seen through the recording stand-in.
  doclib::Library standIn(QOR_STANDIN_DIR);
  ASSERT_TRUE(standIn.loaded()) << standIn.loadError();
  auto* reset = standIn.function<void(int)>("StandInReset");
  auto* record = standIn.function<const char*()>("StandInRecord");
  // 0 makes no opening fail, while reset(1) and reset(3) in the other tests make the first and the
  // third opening fail.
  reset(0);
  test::HttpTestServer server;
  server.on("/batch/GetFile.aspx", [](const test::ReceivedRequest&) { return test::Reply::xml("<ddd/>"); });
  server.on("/batch/Printed.aspx", [](const test::ReceivedRequest&) { return test::Reply::xml("<RESPONSE/>"); });
  test::KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrintContext ctx = context(&channel);
  ctx.programFolder = QOR_STANDIN_DIR;
  DocPrinter printer(ctx);
  // merge_page is 1 and DUPLEX is 2. File b has its own range, 2 to 3, so it is printed apart from
  // the one-pass set a, c and d.
  const std::string job = std::string("<RESPONSE SID='S' NAME='") + CupsdFixture::kPlainPrinter +
                          "' DUPLEX='2'><MERGE merge_page='1'>1</MERGE>"
                          "<FILE name='a' idx='1' max='3'/><FILE name='b' idx='2' max='5' frm='2' to='3'/>"
                          "<FILE name='c' idx='3' max='3'/><FILE name='d' idx='4' max='3'/></RESPONSE>";
  printer.mergePrint(server.url("/batch/"), "u", "L", job);
  std::string calls = record();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Steps one character past each hit, so every occurrence of the text is counted.
    for (size_t p = calls.find(what); p != std::string::npos; p = calls.find(what, p + 1)) ++n;
    return n;
  };
  // First, middle and last place of the documents printed in one pass (the one with its own range is not).
  EXPECT_EQ(count("DocFileSetBPStampFlag 4 0 0\n"), 1u) << calls;
  // Each stamp flag appears exactly once, one for each of the three one-pass documents. File b
  // adds none.
  EXPECT_EQ(count("DocFileSetBPStampFlag 4 256 0\n"), 1u) << calls;
  EXPECT_EQ(count("DocFileSetBPStampFlag 4 512 0\n"), 1u) << calls;
  // One PrintBegin on the plain printer's device and one PrintEnd: all the documents go out as a
  // single job.
  EXPECT_EQ(count("DocFilePrintBegin DRV:CUPS,DEV:office_plain,"), 1u) << calls;
  EXPECT_EQ(count("DocFilePrintEnd"), 1u);
  // The stand-in's documents have three pages: three one-pass documents and pages 2 and 3 of the other.
  EXPECT_EQ(count("DocFilePagePrintOut"), 3u * 3u + 2u) << calls;
  // With the merge page on, no blank pages even though duplex is 2 and the counts are odd.
  EXPECT_EQ(count("PrintBlankPageOut"), 0u);
  // The number in the hide line is 5, which matches b's max in the job.
  EXPECT_TRUE(log_.has("隱藏5頁之後頁面"));
}

// The job's ids and each file's ext are the server's: they reach the address only escaped and the disk
// only as the tail of a name in the temporary folder, as a print job's do.
TEST_F(CupsPrinting, MergedJobKeepsTheServersValuesInTheirPlace) {
  doclib::Library standIn(QOR_STANDIN_DIR);
  ASSERT_TRUE(standIn.loaded()) << standIn.loadError();
  standIn.function<void(int)>("StandInReset")(0);
  test::HttpTestServer server;
  server.on("/batch/GetFile.aspx", [](const test::ReceivedRequest&) { return test::Reply::xml("<ddd/>"); });
  server.on("/batch/Printed.aspx", [](const test::ReceivedRequest&) { return test::Reply::xml("<RESPONSE/>"); });
  test::KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrintContext ctx = context(&channel);
  ctx.programFolder = QOR_STANDIN_DIR;
  DocPrinter printer(ctx);
  // SID carries '#' and '?'. Each ext tries to climb out of the folder, or consists only of "..".
  const std::string job = std::string("<RESPONSE SID='S#9?' NAME='") + CupsdFixture::kPlainPrinter +
                          "'><FILE name='a' ext='/../../escaped' idx='1' max='3'/>"
                          "<FILE name='b' ext='..' idx='2' max='3'/></RESPONSE>";
  // UID carries '&' and '=', which could add a query parameter. LID carries a blank and a slash.
  printer.mergePrint(server.url("/batch/"), "u1&IDX=9", "L 1/..", job);

  std::vector<std::string> queries;
  for (const auto& r : server.requests())
    if (r.path == "/batch/GetFile.aspx") queries.push_back(r.query);
  // Each value is percent-encoded ('&' → %26, '=' → %3D, '#' → %23, '?' → %3F, blank → %20, '/' →
  // %2F) while dots stay as they are. The parameters always come in the order UID, SID, IDX, LID.
  EXPECT_EQ(queries, (std::vector<std::string>{"UID=u1%26IDX%3D9&SID=S%239%3F&IDX=1&LID=L%201%2F..",
                                               "UID=u1%26IDX%3D9&SID=S%239%3F&IDX=2&LID=L%201%2F.."}));
  const std::string folder = dir_.file("tmp") + "/";
  const std::vector<std::string> downloads = test::downloadedFiles(log_);
  for (const std::string& local : downloads) {
    // A path that starts with the folder and has no further slash lies directly in the folder.
    EXPECT_EQ(local.rfind(folder, 0), 0u) << local;
    EXPECT_EQ(local.find('/', folder.size()), std::string::npos) << local;
  }
  // The count is checked after the loop, because an empty list would pass the loop with nothing to
  // check.
  EXPECT_EQ(downloads.size(), 2u) << log_.all();
  // dir_/escaped is where "tmp/<name>/../../escaped" would resolve to.
  EXPECT_FALSE(fileExists(dir_.path() + "/escaped")) << log_.all();
}

// A document list with two entries on the duplex printer. Each entry sets the printer up again
// with the job's COPY and DUPLEX.
TEST_F(CupsPrinting, DocumentListOnAKnownPrinterPrintsEachEntryWithItsSettings) {
  doclib::Library standIn(QOR_STANDIN_DIR);
  ASSERT_TRUE(standIn.loaded()) << standIn.loadError();
  standIn.function<void(int)>("StandInReset")(0);
  test::HttpTestServer server;
  server.on("/batch/GetFile.aspx", [](const test::ReceivedRequest& r) {
    if (r.query.find("IDX=xml") != std::string::npos)
      return test::Reply::xml(
          "<DATA><DOC><FIELD name='主旨'>一</FIELD></DOC><DOC><FIELD name='主旨'>二</FIELD></DOC></DATA>");
    return test::Reply::xml("<ddd/>");
  });
  test::KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrintContext ctx = context(&channel);
  ctx.programFolder = QOR_STANDIN_DIR;
  DocPrinter printer(ctx);
  const std::string job = std::string("<RESPONSE SID='S' MODE='DOC_LIST'><NAME>") + CupsdFixture::kDuplexPrinter +
                          "</NAME><COPY>2</COPY><DUPLEX>1</DUPLEX><FILE idx='1'/><DOC_LIST file='d.xml'/></RESPONSE>";
  printer.documentListPrint(server.url("/batch/"), "u", "L", "S", job);
  std::string calls = standIn.function<const char*()>("StandInRecord")();
  const std::string setup = "SetupPrinterEx DRV:CUPS,DEV:office_duplex,OUT:";
  size_t first = calls.find(setup);
  ASSERT_NE(first, std::string::npos) << calls;
  EXPECT_NE(calls.find(setup, first + 1), std::string::npos) << "once per entry";
  // DUPLEX 1 gives DUP:1, and COPY 2 goes into the second CPY, while the first CPY stays 1.
  EXPECT_NE(calls.find(",CPY:1,FRM:0,TO:0,DUP:1,CPM:0,CPY:2,PAPER:0\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("COLOR"), std::string::npos) << "the merge printings' text has no colour";
  // 0x8000 is the print flag used when the printer is not known, as the list test without a NAME
  // shows. A known printer gets 0x400 instead.
  EXPECT_EQ(calls.find("Pgx32Print 0x8000"), std::string::npos);
  EXPECT_NE(calls.find("Pgx32Print 0x400"), std::string::npos);
  EXPECT_TRUE(log_.has("套印第 2 件完成"));
}

// The file type dialog lists pdf with its MIME association and the printto command. Its test page
// goes to the printer picked in the one dialog shown.
TEST_F(CupsPrinting, FileTypeDialogTestPageGoesToTheChosenPrinter) {
  ui::ScriptedUi ui;
  DocPrintContext ctx = context();
  ctx.ui = &ui;
  DocPrinter printer(ctx);
  FileAppDialog dialog(printer, ctx);
  auto rows = dialog.rows();
  auto pdf = std::find_if(rows.begin(), rows.end(), [](const FileTypeRow& r) { return r.extension == "pdf"; });
  ASSERT_NE(pdf, rows.end());
  EXPECT_EQ(pdf->association, "application/pdf");
  EXPECT_EQ(pdf->command, "printto");
  // The scripted UI answers the printer dialog with the duplex printer.
  ui.queuePrinter(std::string(CupsdFixture::kDuplexPrinter));
  dialog.testPrint(*pdf);
  EXPECT_TRUE(ui.shown().size() == 1u) << "only the printer dialog";
  std::string out = printed(CupsdFixture::kDuplexPrinter);
  EXPECT_EQ(pgxtest::pdfPages(out), 1);
  EXPECT_NE(pgxtest::pdfText(out).find("QorPrint test page - PDF"), std::string::npos);
}

// A rescan drops a cached printer that the server no longer has and adds the server's printers.
// The hook receives the new list as XML with NAME elements.
TEST_F(CupsPrinting, ParamSetRescanRebuildsThePortCacheAndTheList) {
  ui::ScriptedUi ui;
  // A stale entry in the port cache, which the rescan must remove.
  ASSERT_TRUE(ini::writeString("EnumeratePrinters", "gone printer", "lpt9", profile_));
  std::string list;
  ParamSetHooks hooks;
  hooks.printersRescanned = [&](const std::string& l) { list = l; };
  // The only scripted action is the Rescan button.
  ui.queueDialogActions({{ui::DialogAction::Rescan}});
  runParamSetDialog(ui, profile_, hooks);
  auto keys = ini::keyNames("EnumeratePrinters", profile_);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "gone printer"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), CupsdFixture::kDuplexPrinter), 1);
  EXPECT_NE(list.find("<NAME>office_plain</NAME>"), std::string::npos) << list;
}

}  // namespace
}  // namespace qor::print
