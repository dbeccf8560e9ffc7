// Documents printed through the library onto the private cupsd's PDF printers, read back with poppler.
#include <gtest/gtest.h>

#include <string>

#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/pgx32u.h"
#include "doc_helpers.h"
#include "platform/locations.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"

using pgxtest::Api;
using qor::test::CupsdFixture;
namespace doclib = qor::doclib;

namespace {

// Removes every space so that matching the seal text does not depend on how pdftotext spaces the
// words.
std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Members are built in declaration order, so lib_ has loaded the library before api_ fetches
// functions from it. SetUp then requires the private cupsd, a loaded library and a complete Api.
class PrintingOnCups : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    ASSERT_TRUE(lib_.loaded()) << lib_.loadError();
    ASSERT_TRUE(api_.complete());
  }
  std::string writeDoc(const std::string& name, const std::string& content) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(qor::writeWholeFile(path, content));
    return path;
  }
  // After a failed open this records the failure with the library's error text and returns handle
  // 0.
  int32_t open(const std::string& path) {
    int32_t h = 0;
    EXPECT_EQ(api_.open(path.c_str(), &h), PGX_OK) << api_.error();
    return h;
  }
  // The PDF the printer wrote for the last job, once the server has run everything.
  std::string printed(const std::string& printer) {
    // Waits for the server to go idle so the job's file is complete before it is read.
    EXPECT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
    return cupsd_.outputFile(printer);
  }

  CupsdFixture cupsd_;
  qor::test::TempDir dir_;
  doclib::Library lib_{std::string(QOR_BIN_DIR) + "/"};
  Api api_{lib_};
};

// Pages 2 to 5 with CPM:2 fit on 2 sheets, and two copies make the 4 pages expected. The CPY key
// appears twice (1, then 2), and only the later value gives that count.
TEST_F(PrintingOnCups, CopiesPageRangeDuplexAndTwoPagesPerSheetArriveAsAsked) {
  int32_t h = open(writeDoc("six.ddd", pgx::sampleDocument(6)));
  ASSERT_EQ(api_.setup("DRV:Qor Office Duplex,DEV:office_duplex,OUT:file,CPY:1,FRM:2,TO:5,DUP:2,CPM:2,CPY:2,"
                       "PAPER:3,COLOR:2"),
            PGX_OK);
  ASSERT_EQ(api_.reflow(h, 0), PGX_OK);
  ASSERT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_OK) << api_.error();
  api_.close(h);
  const std::string pdf = printed(CupsdFixture::kDuplexPrinter);
  // Pages 2 to 5 two to a sheet make two sheets; two copies make four.
  EXPECT_EQ(pgxtest::pdfPages(pdf), 4);
  const std::string text = pgxtest::pdfText(pdf);
  for (int n = 2; n <= 5; ++n)
    EXPECT_NE(text.find("Page " + std::to_string(n) + " of 6"), std::string::npos) << "page " << n << ":\n" << text;
  EXPECT_EQ(text.find("Page 1 of 6"), std::string::npos) << "page 1 is outside the range";
  EXPECT_EQ(text.find("Page 6 of 6"), std::string::npos) << "page 6 is outside the range";
  EXPECT_NE(text.find("臺北市政府 函"), std::string::npos) << "Chinese text survives the filters";
  // Sheet 1 carries pages 2 and 3, so sheet 2 carries pages 4 and 5.
  const std::string sheet2 = pgxtest::pdfText(pdf, 2, 2);
  EXPECT_NE(sheet2.find("Page 4 of 6"), std::string::npos) << sheet2;
  EXPECT_NE(sheet2.find("Page 5 of 6"), std::string::npos) << sheet2;
}

// begin, pages, blank and end form one job of 3 + 1 + 1 = 5 pages. Asking for page 4 of the
// three-page document fails on its own while the job carries on. The seal's page number counts the
// blank page.
TEST_F(PrintingOnCups, PageWiseJobIsOneJobWithBlankPageAndMergedStamp) {
  int32_t a = open(writeDoc("a.ddd", pgx::sampleDocument(3, true)));
  int32_t b = open(writeDoc("b.ddd", pgx::sampleDocument(2, true)));
  ASSERT_EQ(api_.stampFlag(1, 0, 0), PGX_OK);
  ASSERT_EQ(api_.stampFlag(3, 1, 0), PGX_OK);  // merge: numbering runs through the job
  ASSERT_EQ(api_.stampFlag(5, 1, 1), PGX_OK);  // blank pages are stamped and counted
  ASSERT_EQ(api_.begin(a, "DRV:Qor Plain,DEV:office_plain,OUT:file,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0"), PGX_OK)
      << api_.error();
  ASSERT_EQ(api_.stampFlag(4, 0, 0), PGX_OK);
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(api_.page(a, p), PGX_OK) << api_.error();
  EXPECT_EQ(api_.page(a, 4), PGX_ERR_PAGE) << "a page that does not exist fails alone";
  EXPECT_EQ(api_.blank(a), PGX_OK);
  ASSERT_EQ(api_.stampFlag(4, 0x200, 0), PGX_OK);
  EXPECT_EQ(api_.page(b, 2), PGX_OK);
  ASSERT_EQ(api_.end(), PGX_OK) << api_.error();
  api_.close(a);
  api_.close(b);
  const std::string pdf = printed(CupsdFixture::kPlainPrinter);
  ASSERT_EQ(pgxtest::pdfPages(pdf), 5) << "all pages in one job";
  EXPECT_NE(pgxtest::pdfText(pdf, 1, 1).find("Page 1 of 3"), std::string::npos);
  EXPECT_EQ(pgxtest::pdfText(pdf, 4, 4).find("Page"), std::string::npos) << "page 4 is the blank page";
  const std::string last = pgxtest::pdfText(pdf, 5, 5);
  EXPECT_NE(last.find("Page 2 of 2"), std::string::npos) << last;
  // The seal: its words, and the page number running through the whole job.
  EXPECT_NE(withoutBlanks(last).find("臺北市政府\n第5頁"), std::string::npos) << last;
  const std::string blank = withoutBlanks(pgxtest::pdfText(pdf, 4, 4));
  EXPECT_NE(blank.find("臺北市政府\n第4頁"), std::string::npos) << "the blank page is stamped: " << blank;
  ASSERT_EQ(api_.stampFlag(3, 0, 0), PGX_OK);
}

// Printer names with an ampersand or Chinese characters, and a bare name with no keys, each print
// the two-page document.
TEST_F(PrintingOnCups, PrinterNamesWithAmpersandsChineseAndQuotes) {
  ASSERT_TRUE(cupsd_.addPrinter("A&B", "office-plain.ppd"));
  ASSERT_TRUE(cupsd_.addPrinter("中文印表機", "office-plain.ppd"));
  int32_t h = open(writeDoc("two.ddd", pgx::sampleDocument(2)));
  // Each literal is copied into a std::string so it can be concatenated into the set-up string.
  for (const std::string name : {"A&B", "中文印表機"}) {
    ASSERT_EQ(api_.setup(("DRV:Qor Plain,DEV:" + name + ",OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0").c_str()),
              PGX_OK);
    ASSERT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_OK) << name << ": " << api_.error();
    EXPECT_EQ(pgxtest::pdfPages(printed(name)), 2) << name;
  }
  // The bridge hands over a bare printer name.
  ASSERT_EQ(api_.setup("office_plain"), PGX_OK);
  ASSERT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_OK) << api_.error();
  EXPECT_EQ(pgxtest::pdfPages(printed(CupsdFixture::kPlainPrinter)), 2);

  // A DEV value with quotes, an ampersand and angle brackets names no printer, so the print fails
  // with PGX_ERR_NO_PRINTER rather than reaching a queue.
  ASSERT_EQ(api_.setup("DRV:x,DEV:say \"hi\" & <bye>,OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0"), PGX_OK);
  EXPECT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_ERR_NO_PRINTER) << api_.error();
  // After a bad set-up the next print does not go to the previous printer.
  ASSERT_EQ(api_.setup("DRV:x,DEV:office_plain,OUT:x,CPY:x"), PGX_ERR_SETTINGS);
  EXPECT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_ERR_NO_PRINTER);
  // Without a set-up, DocFilePrint and the default flag use the default printer.
  EXPECT_EQ(api_.print(h, 0), PGX_OK) << api_.error();
  EXPECT_EQ(pgxtest::pdfPages(printed(CupsdFixture::kDuplexPrinter)), 2);
  api_.close(h);
}

}  // namespace
