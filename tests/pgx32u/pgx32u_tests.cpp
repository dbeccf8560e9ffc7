// The document library as the print tool sees it: loaded by file name, functions fetched by name.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/pgx32u.h"
#include "components/pgx32u/print_settings.h"
#include "doc_helpers.h"
#include "platform/locations.h"
#include "support/temp_dir.h"

using pgxtest::Api;
namespace doclib = qor::doclib;

namespace {

// Programs and the library are looked up in the build's binary folder, and this prefix always ends
// in a slash, so a bare file name can be appended to it.
const std::string kBin = std::string(QOR_BIN_DIR) + "/";

// Each test gets a fresh temporary folder and the library loaded from the binary folder; the Api
// wrapper then resolves the library's functions by name. SetUp stops the test before any call is
// made when either step fails.
class DocumentLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.loaded()) << lib_.loadError();
    ASSERT_TRUE(api_.complete()) << "the library lacks a function";
  }
  // The document is written into the temporary folder under the given name, and its full path is
  // returned. Writing to the same name again replaces the earlier content, which lets the loop in
  // the bad-document test reuse one file.
  std::string writeDoc(const std::string& name, const std::string& content) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(qor::writeWholeFile(path, content));
    return path;
  }
  // A failed open is reported with the library's error text but does not stop the test. In that
  // case the handle stays 0, and the calls that follow see it as an invalid handle.
  int32_t open(const std::string& path) {
    int32_t h = 0;
    EXPECT_EQ(api_.open(path.c_str(), &h), PGX_OK) << api_.error();
    return h;
  }
  qor::test::TempDir dir_;
  // The member order matters: lib_ must be built before api_, which takes it in its constructor.
  doclib::Library lib_{kBin};
  Api api_{lib_};
};

TEST(DocumentLibraryLoading, ProgramFolderFirstThenLoaderThenSystemFolder) {
  // The first argument is the program folder, which is tried first; the second is the system
  // folder, which is tried last.
  doclib::Library fromProgramFolder(kBin, "/nonexistent/");
  ASSERT_TRUE(fromProgramFolder.loaded()) << fromProgramFolder.loadError();
  EXPECT_EQ(fromProgramFolder.path(), kBin + "libpgx32u.so");
  EXPECT_TRUE(fromProgramFolder.versionAtLeast(doclib::kMergeMinimumVersion)) << *fromProgramFolder.fileVersion();
  EXPECT_FALSE(fromProgramFolder.versionAtLeast("99.0.0.0"));

  doclib::PrintFunctions print;
  doclib::PageWiseFunctions pageWise;
  doclib::TemplateFunctions filling;
  EXPECT_TRUE(print.resolve(fromProgramFolder));
  // resolve can succeed without the optional functions, so they are checked one by one here.
  EXPECT_TRUE(print.pageHide && print.readHeadNote && print.setStampFlag) << "the optional ones are there too";
  EXPECT_TRUE(pageWise.resolve(fromProgramFolder));
  EXPECT_TRUE(filling.resolve(fromProgramFolder));
  EXPECT_TRUE(filling.writeTopicW && filling.writeVariableExW);

  doclib::Library fromSystemFolder("/nonexistent/", kBin);
  // The order is the program folder, then the bare name that the dynamic loader searches, then the
  // system folder. Here the program folder does not exist, so the library is found in the last
  // place.
  EXPECT_EQ(fromSystemFolder.candidates(),
            (std::vector<std::string>{"/nonexistent/libpgx32u.so", "libpgx32u.so", kBin + "libpgx32u.so"}));
  ASSERT_TRUE(fromSystemFolder.loaded()) << "the system folder is the last place tried";
}

bool nothingLoadsFromNowhere() {
  // Both folders are missing, and a fresh process means the bare name is not known to the loader
  // either, so all three candidates fail.
  doclib::Library nowhere("/nonexistent/", "/nonexistent-too/");
  // The texts start out non-empty so the check can show that a failed readHeader clears them.
  doclib::HeaderTexts texts{"stale", "stale"};
  return !nowhere.loaded() && !nowhere.loadError().empty() &&
         nowhere.function<doclib::DocFileOpenFn>("DocFileOpen") == nullptr &&
         doclib::convertToPdf(nowhere, "/x.ddd", "/x.pdf") == doclib::kNoLibrary &&
         doclib::convertToHtml(nowhere, "/x.ddd", "/x.html", 0) == doclib::kNoLibrary &&
         !doclib::readHeader(nowhere, "/x.ddd", texts) && texts.keyword.empty();
}

bool oldLibraryIsTooOld() {
  // The old library sits in its own folder, which is tried first, so it is what gets loaded rather
  // than the current one.
  doclib::Library old(QOR_OLD_LIBRARY_DIR, "/nonexistent/");
  doclib::PrintFunctions print;
  doclib::PageWiseFunctions pageWise;
  doclib::TemplateFunctions filling;
  doclib::HeaderTexts texts;
  // resolve fills in each function it finds but returns false when a required one is absent. The
  // old library has open but not pgx32Print. Because of that, convertToPdf reports
  // kNoFunctionOrDocument rather than kNoLibrary.
  return old.loaded() && old.path() == std::string(QOR_OLD_LIBRARY_DIR) + "libpgx32u.so" && !print.resolve(old) &&
         print.open && !print.pgx32Print && !pageWise.resolve(old) && !filling.resolve(old) &&
         !old.versionAtLeast(doclib::kMergeMinimumVersion) &&
         doclib::convertToPdf(old, "/x.ddd", "/x.pdf") == doclib::kNoFunctionOrDocument &&
         !doclib::readHeader(old, "/x.ddd", texts);
}

TEST(DocumentLibraryLoading, AnOldLibraryLacksThePrintFunctions) {
  // With the threadsafe style, gtest starts the test binary again and runs only this test, so the
  // child process has loaded no library before this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit ends the child without running destructors or exit handlers. The result is carried
  // only by the exit code, 0 for pass.
  EXPECT_EXIT(std::_Exit(oldLibraryIsTooOld() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// In a fresh process: once loaded, the library stays known to the loader by its bare name.
TEST(DocumentLibraryLoading, NoLibraryAnywhereGivesResultOne) {
  // The same fresh child process is used so that the library loaded by the other tests cannot be
  // found by its bare name.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(nothingLoadsFromNowhere() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(DocumentLibrary, BadDocumentsGiveAClearCodeAndNoHandle) {
  const std::string sample = pgx::sampleDocument(2);
  const std::string png = pgx::samplePng();
  ASSERT_TRUE(qor::writeWholeFile(dir_.file("logo.png"), png));
  // The file has a .png name but starts with a GIF signature, so only a content check can reject
  // it.
  ASSERT_TRUE(qor::writeWholeFile(dir_.file("fake.png"), "GIF89a not a png at all......"));
  // A PNG header announcing 10000 x 10000 pixels: refused before anything is decoded.
  std::string bomb = png.substr(0, 16) + std::string("\x00\x00\x27\x10\x00\x00\x27\x10", 8) + png.substr(24);
  // PNG width and height are the two big-endian 32-bit fields at offsets 16 to 23, inside the
  // header chunk. Only those eight bytes are replaced; the rest of the valid file is kept.
  ASSERT_TRUE(qor::writeWholeFile(dir_.file("bomb.png"), bomb));
  auto page = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ddd><page>" + body + "</page></ddd>";
  };
  struct Case {
    const char* name;
    std::string content;
    int code;
  };
  // Each case names the exact result code expected, so the tests can tell a malformed file, bad
  // content, an image failure and a size limit apart.
  const std::vector<Case> cases = {
      {"truncated", sample.substr(0, sample.size() / 2), PGX_ERR_NOT_DOCUMENT},
      {"not XML", "這不是公文 just text", PGX_ERR_NOT_DOCUMENT},
      {"empty file", "", PGX_ERR_NOT_DOCUMENT},
      {"another XML root", "<html><body/></html>", PGX_ERR_NOT_DOCUMENT},
      {"no pages", "<ddd><header/></ddd>", PGX_ERR_BAD_CONTENT},
      {"non-numeric font size", page("<p size=\"big\">x</p>"), PGX_ERR_BAD_CONTENT},
      {"page size out of range", "<ddd><page width=\"-5\"/></ddd>", PGX_ERR_BAD_CONTENT},
      {"unreadable strike colour", "<ddd><settings><strike mode=\"1\" color=\"red-ish\"/></settings><page/></ddd>",
       PGX_ERR_BAD_CONTENT},
      {"missing image", page("<image src=\"missing.png\"/>"), PGX_ERR_IMAGE},
      {"image outside the document folder", page("<image src=\"../logo.png\"/>"), PGX_ERR_IMAGE},
      {"image that is not a PNG", page("<image src=\"fake.png\"/>"), PGX_ERR_IMAGE},
      {"embedded image that is not base64", page("<image data=\"***\"/>"), PGX_ERR_IMAGE},
      {"image without a source", page("<image/>"), PGX_ERR_IMAGE},
      {"image that would unpack to 400 MB", page("<image src=\"bomb.png\"/>"), PGX_ERR_TOO_LARGE},
  };
  for (const auto& c : cases) {
    const std::string path = writeDoc("bad.ddd", c.content);
    // The handle starts non-zero so the test can show that a failed open writes 0 to it.
    int32_t h = 77;
    EXPECT_EQ(api_.open(path.c_str(), &h), c.code) << c.name;
    EXPECT_EQ(h, 0) << c.name;
    EXPECT_FALSE(api_.error().empty()) << c.name << ": a reason for the log";
  }
  int32_t h = 0;
  // The three bytes are the UTF-8 byte-order mark, and the document must still parse with them in
  // front.
  EXPECT_EQ(api_.open(writeDoc("bom.ddd", "\xEF\xBB\xBF" + sample).c_str(), &h), PGX_OK) << "a byte-order mark is fine";
  EXPECT_EQ(api_.close(h), PGX_OK);
  // The XML text itself is passed where a path is expected; it is looked up as a file name and not
  // found.
  EXPECT_EQ(api_.open(page("<image src=\"logo.png\"/>").c_str(), &h), PGX_ERR_NOT_FOUND) << "a text is not a path";
  EXPECT_EQ(api_.open(writeDoc("ok.ddd", page("<image src=\"logo.png\"/><p>ok</p>")).c_str(), &h), PGX_OK)
      << api_.error();
  EXPECT_EQ(api_.close(h), PGX_OK);
  // A folder exists but cannot be read as a file, which gives a read error rather than not-found.
  EXPECT_EQ(api_.open(dir_.path().c_str(), &h), PGX_ERR_READ);
  EXPECT_EQ(api_.open(nullptr, &h), PGX_ERR_ARGUMENT);

  // Huge: refused by its size before anything is read.
  const std::string huge = dir_.file("huge.ddd");
  int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The file is extended one byte past kMaxFileBytes without writing any data. The refusal must
  // come from the size alone.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(pgx::kMaxFileBytes) + 1), 0);
  ::close(fd);
  EXPECT_EQ(api_.open(huge.c_str(), &h), PGX_ERR_TOO_LARGE);
  std::string manyPages = "<ddd>";
  // The loop runs from 0 to kMaxPages inclusive, giving kMaxPages + 1 pages, one more than
  // allowed.
  for (size_t i = 0; i <= pgx::kMaxPages; ++i) manyPages += "<page/>";
  EXPECT_EQ(api_.open(writeDoc("many.ddd", manyPages + "</ddd>").c_str(), &h), PGX_ERR_TOO_LARGE);
}

TEST_F(DocumentLibrary, ConversionsHeaderAndPageCount) {
  // The file name holds CJK characters and a space, so path handling for such names is covered
  // too.
  const std::string doc = writeDoc("公文 sample.ddd", pgx::sampleDocument(3));
  const std::string pdf = dir_.file("out.pdf"), html = dir_.file("out.html");
  ASSERT_EQ(doclib::convertToPdf(lib_, doc, pdf), 0);
  EXPECT_EQ(pgxtest::pdfPages(pdf), 3);
  const std::string page2 = pgxtest::pdfText(pdf, 2, 2);
  // Each page carries its own "Page n of total" footer. The text is read from page 2 only.
  EXPECT_NE(page2.find("Page 2 of 3"), std::string::npos) << page2;
  EXPECT_NE(page2.find("臺北市政府"), std::string::npos) << page2;
  EXPECT_NE(page2.find("請於期限內完成 annual review"), std::string::npos) << "topics are filled in: " << page2;

  ASSERT_EQ(doclib::convertToHtml(lib_, doc, html, 0), 0);
  std::string text;
  ASSERT_TRUE(qor::readWholeFile(html, text));
  // The keywords meta tag holds the keyword from the document header.
  EXPECT_NE(text.find("<meta name=\"keywords\" content=\"公文 sample\">"), std::string::npos);
  EXPECT_NE(text.find("Page 3 of 3"), std::string::npos);
  EXPECT_NE(text.find("data:image/png;base64,"), std::string::npos);

  // A missing source document gives the same code as a missing function, not a library error code.
  EXPECT_EQ(doclib::convertToPdf(lib_, dir_.file("missing.ddd"), pdf), doclib::kNoFunctionOrDocument);
  // The output folder does not exist, so the library's own write error is passed through.
  EXPECT_EQ(doclib::convertToPdf(lib_, doc, dir_.file("no/such/folder/out.pdf")), PGX_ERR_WRITE);

  // This ties the public record struct to the size that the library wrapper uses for its buffer.
  static_assert(sizeof(PgxHeaderRecord) == doclib::kHeaderRecordSize);
  unsigned char record[doclib::kHeaderRecordSize] = {};
  ASSERT_EQ(api_.header(doc.c_str(), record), PGX_OK);
  // The record starts with the 4-byte tag "DDDH", followed by two little-endian 16-bit values. The
  // second one equals the 3 pages of the sample.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 4), "DDDH");
  EXPECT_EQ(record[4] | (record[5] << 8), 1);
  EXPECT_EQ(record[6] | (record[7] << 8), 3);
  doclib::HeaderTexts texts;
  ASSERT_TRUE(doclib::readHeader(lib_, doc, texts));
  EXPECT_EQ(texts.keyword, "公文 sample");
  EXPECT_EQ(texts.author, "王小明 Wang");
  // A failed readHeader clears the texts left from the previous read, as the empty author shows.
  EXPECT_FALSE(doclib::readHeader(lib_, writeDoc("bad.ddd", "<ddd>"), texts));
  EXPECT_EQ(texts.author, "");

  // A long author is cut at a character boundary inside its 64-byte field.
  std::string longAuthor;
  // Each 王 takes 3 bytes in UTF-8, so 30 of them are 90 bytes. The first 63 bytes are exactly 21
  // whole characters.
  for (int i = 0; i < 30; ++i) longAuthor += "王";
  ASSERT_EQ(api_.header(
                writeDoc("long.ddd", "<ddd><header><author>" + longAuthor + "</author></header><page/></ddd>").c_str(),
                record),
            PGX_OK);
  ASSERT_TRUE(doclib::readHeader(lib_, dir_.file("long.ddd"), texts));
  EXPECT_EQ(texts.author, longAuthor.substr(0, 63));

  // Hidden pages and content that flows onto more pages.
  int32_t h = open(writeDoc("five.ddd", pgx::sampleDocument(5)));
  uint16_t count = 0;
  // pageNum counts only the pages still shown: 5 before the hide call and 2 after it.
  ASSERT_EQ(api_.pageNum(h, &count), PGX_OK);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(api_.hide(h, 1, 2), PGX_OK);
  ASSERT_EQ(api_.pageNum(h, &count), PGX_OK);
  EXPECT_EQ(count, 2);
  // With 2 pages left, a request starting at page 3 is refused.
  EXPECT_EQ(api_.hide(h, 3, 2), PGX_ERR_ARGUMENT);
  api_.close(h);
  std::string longPage = "<ddd><page>";
  // There are 120 paragraphs in one page element, far more than one printed page holds.
  for (int i = 0; i < 120; ++i) longPage += "<p>段落 paragraph " + std::to_string(i) + "</p>";
  h = open(writeDoc("long-page.ddd", longPage + "</page></ddd>"));
  // reflow lays the content out again, so pageNum afterwards reflects the pages it spills onto.
  ASSERT_EQ(api_.reflow(h, 0), PGX_OK);
  ASSERT_EQ(api_.pageNum(h, &count), PGX_OK);
  EXPECT_GT(count, 2) << "one long <page> continues on more pages";
  api_.close(h);
}

TEST_F(DocumentLibrary, TemplateFillingWritesTopicsAndVariables) {
  const std::string path = writeDoc("template.ddd", pgx::sampleDocument(1));
  int32_t h = open(path);
  const std::u16string name16 = u"受文者", value16 = u"新北市政府 New Taipei";
  const auto* n16 = reinterpret_cast<const uint16_t*>(name16.c_str());
  const auto* v16 = reinterpret_cast<const uint16_t*>(value16.c_str());
  // This is the UTF-16 variant, and the name alone locates the variable; the mark is passed as
  // null.
  EXPECT_EQ(api_.writeVariableW(h, n16, nullptr, v16), PGX_OK);
  // The name is empty, so the variable is located by the mark text shown on the page.
  EXPECT_EQ(api_.writeVariable(h, "", "＿日期＿", "116年1月2日"), PGX_OK) << "found by its mark";
  EXPECT_EQ(api_.writeTopic(h, "主旨", "核定 approval 事項"), PGX_OK);
  EXPECT_EQ(api_.writeTopic(h, "沒有這個", "x"), PGX_ERR_NO_FIELD);
  EXPECT_EQ(api_.writeVariable(h, "沒有這個", "", "x"), PGX_ERR_NO_FIELD);
  const std::string filled = dir_.file("filled.pdf");
  // DocFileToPDF converts an already open handle. Calling it straight from the library shows that
  // the filled values reach the output.
  ASSERT_EQ(lib_.function<doclib::DocFileToPDFFn>("DocFileToPDF")(h, filled.c_str(), 0), PGX_OK);
  std::string text = pgxtest::pdfText(filled);
  EXPECT_NE(text.find("新北市政府 New Taipei"), std::string::npos) << text;
  EXPECT_NE(text.find("116年1月2日"), std::string::npos) << text;
  EXPECT_NE(text.find("核定 approval 事項"), std::string::npos) << text;

  // Clearing removes the written value. The sample text set afterwards is what the output shows in
  // its place.
  EXPECT_EQ(api_.clearVariable(h, "受文者"), PGX_OK);
  EXPECT_EQ(api_.setSample(h, "受文者", "樣本 Sample"), PGX_OK);
  ASSERT_EQ(lib_.function<doclib::DocFileToPDFFn>("DocFileToPDF")(h, filled.c_str(), 0), PGX_OK);
  text = pgxtest::pdfText(filled);
  EXPECT_NE(text.find("樣本 Sample"), std::string::npos) << "a cleared variable shows its sample: " << text;
  EXPECT_EQ(text.find("新北市政府"), std::string::npos);
  EXPECT_EQ(api_.close(h), PGX_OK);
  // A closed handle is not reused, so closing it again or writing to it gives PGX_ERR_HANDLE.
  EXPECT_EQ(api_.close(h), PGX_ERR_HANDLE);
  EXPECT_EQ(api_.writeTopic(h, "主旨", "x"), PGX_ERR_HANDLE);
}

TEST_F(DocumentLibrary, SettingsColoursAndJobStateRefuseNonsense) {
  EXPECT_EQ(api_.assignColor(1, "#00FF00"), PGX_OK);
  // Index 33 is outside the accepted range, while index 1 is accepted.
  EXPECT_EQ(api_.assignColor(33, "#00FF00"), PGX_ERR_ARGUMENT);
  EXPECT_EQ(api_.assignColor(2, "greenish"), PGX_ERR_ARGUMENT);
  EXPECT_EQ(api_.assignColor(2, nullptr), PGX_ERR_ARGUMENT);
  EXPECT_EQ(api_.stampFlag(9, 0, 0), PGX_ERR_ARGUMENT);
  // All the keys are present, but FRM is not a number, so parsing fails.
  EXPECT_EQ(api_.setup("DRV:x,DEV:p,OUT:o,CPY:1,FRM:x,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0"), PGX_ERR_SETTINGS);
  EXPECT_EQ(api_.setup(nullptr), PGX_ERR_SETTINGS);
  EXPECT_EQ(api_.end(), PGX_ERR_NO_JOB);
  int32_t h = open(writeDoc("one.ddd", pgx::sampleDocument(1)));
  // Page and blank calls need a job started with begin; without one they give PGX_ERR_NO_JOB.
  EXPECT_EQ(api_.page(h, 1), PGX_ERR_NO_JOB);
  EXPECT_EQ(api_.blank(h), PGX_ERR_NO_JOB);
  // Only four of the required fields are given, so the settings are refused before any printer is
  // looked for.
  EXPECT_EQ(api_.begin(h, "DRV:x,DEV:p,OUT:o,CPY:1"), PGX_ERR_SETTINGS);
  // The settings parse, but the device name is empty, which gives PGX_ERR_NO_PRINTER.
  EXPECT_EQ(api_.begin(h, "DRV:x,DEV:,OUT:o,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0"), PGX_ERR_NO_PRINTER);
  api_.close(h);
}

TEST_F(DocumentLibrary, DocumentsConvertOnSeveralThreads) {
  auto* toPdf = lib_.function<doclib::DocFileToPDFFn>("DocFileToPDF");
  const int32_t a = open(writeDoc("a.ddd", pgx::sampleDocument(2)));
  const int32_t b = open(writeDoc("b.ddd", pgx::sampleDocument(3)));
  uint16_t count = 0;
  // Document a is laid out here on the test thread and then converted on the worker thread.
  ASSERT_EQ(api_.pageNum(a, &count), PGX_OK);  // laid out on this thread, converted on another
  int ra = -1, rb = -1;
  std::thread worker([&] {
    // Each thread converts its own handle three times. The loop stops at the first failure, which
    // leaves that failing code in ra or rb.
    for (int i = 0; i < 3 && (ra = toPdf(a, dir_.file("a.pdf").c_str(), 0)) == PGX_OK; ++i) {
    }
  });
  for (int i = 0; i < 3 && (rb = toPdf(b, dir_.file("b.pdf").c_str(), 0)) == PGX_OK; ++i) {
  }
  worker.join();
  EXPECT_EQ(ra, PGX_OK);
  EXPECT_EQ(rb, PGX_OK);
  EXPECT_EQ(pgxtest::pdfPages(dir_.file("a.pdf")), 2);
  EXPECT_EQ(pgxtest::pdfPages(dir_.file("b.pdf")), 3);
  api_.close(a);
  api_.close(b);
}

TEST(PrintSettingsText, ParsesTheToolsFormats) {
  struct Case {
    const char* text;
    int code;
    pgx::PrintSettings expect;
  };
  // The values, in order, are dialog copies, from, to, duplex, pages per sheet, job copies and
  // paper, plus an optional eighth for colour that otherwise defaults to 0.
  auto settings = [](std::string drv, std::string dev, std::string out, std::vector<int> v) {
    pgx::PrintSettings s;
    s.driver = drv, s.device = dev, s.port = out;
    s.dialogCopies = v[0], s.from = v[1], s.to = v[2], s.duplex = v[3], s.perSheet = v[4], s.jobCopies = v[5],
    s.paper = v[6], s.color = v.size() > 7 ? v[7] : 0;
    return s;
  };
  const std::vector<Case> cases = {
      {"DRV:PDF,DEV:office,OUT:ipp://x,CPY:1,FRM:2,TO:5,DUP:2,CPM:2,CPY:3,PAPER:4,COLOR:1", PGX_OK,
       settings("PDF", "office", "ipp://x", {1, 2, 5, 2, 2, 3, 4, 1})},
      {"DRV:PDF,DEV:office,OUT:,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0", PGX_OK,
       settings("PDF", "office", "", {1, 0, 0, 0, 1, 1, 0})},
      {"DRV:a,b,DEV:A&B \"q\",x:y,OUT:file:///o,CPY:1,FRM:0,TO:0,DUP:1,CPM:1,CPY:1,PAPER:0,COLOR:2", PGX_OK,
       settings("a,b", "A&B \"q\",x:y", "file:///o", {1, 0, 0, 1, 1, 1, 0, 2})},
      {"中文印表機", PGX_OK, settings("", "中文印表機", "", {1, 0, 0, 0, 1, 0, 0})},
      {"", PGX_ERR_SETTINGS, {}},
      {"DRV:x,OUT:y,CPY:1", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,FRM:1,TO:2", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:one,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,FRM:5,TO:2,DUP:0,CPM:1,CPY:1,PAPER:0", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,FRM:0,TO:0,DUP:7,CPM:1,CPY:1,PAPER:0", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:-1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0,COLOR:1,EXTRA:1", PGX_ERR_SETTINGS, {}},
      {"DRV:x,DEV:p,OUT:o,CPY:1,TO:0,FRM:0,DUP:0,CPM:1,CPY:1,PAPER:0", PGX_ERR_SETTINGS, {}},
  };
  for (const auto& c : cases) {
    pgx::PrintSettings s;
    std::string error;
    ASSERT_EQ(pgx::parseSettings(c.text, s, error), c.code) << c.text;
    if (c.code != PGX_OK) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(s.driver, c.expect.driver) << c.text;
    EXPECT_EQ(s.device, c.expect.device) << c.text;
    EXPECT_EQ(s.port, c.expect.port) << c.text;
    EXPECT_EQ(std::vector<int>({s.dialogCopies, s.from, s.to, s.duplex, s.perSheet, s.jobCopies, s.paper, s.color}),
              std::vector<int>({c.expect.dialogCopies, c.expect.from, c.expect.to, c.expect.duplex, c.expect.perSheet,
                                c.expect.jobCopies, c.expect.paper, c.expect.color}))
        << c.text;
  }

  // Job copies are 0, duplex is 3 and colour is 1; the checks below show how each of these maps
  // into the job options.
  pgx::PrintSettings s = settings("", "p", "", {2, 2, 3, 3, 4, 0, 5, 1});
  qor::printers::JobOptions o = pgx::jobOptions(s);
  EXPECT_EQ(o.copies, 2) << "the dialog's copies when the job gives none";
  EXPECT_EQ(o.sides, qor::printers::Sides::ShortEdge);
  EXPECT_EQ(o.numberUp, 4);
  EXPECT_EQ(o.paperSource, 5);
  EXPECT_EQ(o.color, qor::printers::ColorMode::Monochrome);
  EXPECT_EQ(o.pageRanges, "") << "pages are chosen while rendering";
  // From 2 to 3 selects the second and third entries of the list, here indices 1 and 2.
  EXPECT_EQ(pgx::pagesToPrint(s, {0, 1, 2, 3}), (std::vector<int>{1, 2}));
  s.from = 0, s.to = 0;
  // From 0 and to 0 mean no range, so every page is kept.
  EXPECT_EQ(pgx::pagesToPrint(s, {0, 1, 2}), (std::vector<int>{0, 1, 2}));
  s.from = 5, s.to = 9;
  // A range starting beyond the last page selects nothing.
  EXPECT_TRUE(pgx::pagesToPrint(s, {0, 1, 2}).empty());
}

TEST(StrikeColours, AcceptTheUsualSpellings) {
  struct Case {
    const char* text;
    bool ok;
    int r, g, b;
  };
  // A single number is read with red in its lowest byte: 255 gives red, and 16711680 (0xFF0000)
  // gives blue. Values above 0xFFFFFF are refused.
  const std::vector<Case> cases = {
      {"#FF8000", true, 255, 128, 0}, {"ff8000", true, 255, 128, 0}, {"255, 128, 0", true, 255, 128, 0},
      {"255", true, 255, 0, 0},       {"16711680", true, 0, 0, 255}, {"#FF80", false, 0, 0, 0},
      {"256,0,0", false, 0, 0, 0},    {"1,2", false, 0, 0, 0},       {"", false, 0, 0, 0},
      {"red", false, 0, 0, 0},        {"99999999", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    pgx::Rgb rgb;
    ASSERT_EQ(pgx::parseColor(c.text, rgb), c.ok) << c.text;
    if (c.ok) {
      // The components are scaled to the range 0 to 1, so 128 becomes 128/255.
      EXPECT_EQ(rgb, (pgx::Rgb{c.r / 255.0, c.g / 255.0, c.b / 255.0})) << c.text;
    }
  }
}

// Printing while no print server answers: a result code, never a crash or a silent success.
TEST_F(DocumentLibrary, PrintingWithThePrintServerDown) {
  // Both the environment variable and cupsSetServer point at a socket path in the temporary folder
  // that nothing listens on. Setting both also covers a server name that CUPS has already cached.
  setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
  cupsSetServer(dir_.file("no-cupsd.sock").c_str());
  int32_t h = open(writeDoc("doc.ddd", pgx::sampleDocument(2)));
  // setup only parses and stores the settings, so it succeeds without a server.
  EXPECT_EQ(api_.setup("DRV:PDF,DEV:office,OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0,COLOR:0"), PGX_OK);
  EXPECT_EQ(api_.pgxPrint(h, PGX_PRINT_WITH_SETUP), PGX_ERR_PRINT_SERVER) << api_.error();
  // The error text names the CUPS call that failed.
  EXPECT_NE(api_.error().find("cupsPrintFile2"), std::string::npos) << api_.error();
  EXPECT_EQ(api_.print(h, 0), PGX_ERR_PRINT_SERVER);
  EXPECT_EQ(api_.begin(h, "DRV:PDF,DEV:office,OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0"), PGX_ERR_PRINT_SERVER);
  EXPECT_EQ(api_.close(h), PGX_OK);
  // The server is restored for the tests that follow; passing null returns CUPS to its default.
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

TEST(DddTool, CreatesInspectsAndConverts) {
  qor::test::TempDir dir;
  const std::string tool = kBin + "dddtool";
  const std::string doc = dir.file("s.ddd"), pdf = dir.file("s.pdf");
  // The tool writes a 4-page sample with the --stamp option. A zero exit status means it
  // succeeded.
  ASSERT_EQ(std::system((pgxtest::quote(tool) + " sample " + pgxtest::quote(doc) + " 4 --stamp").c_str()), 0);
  const std::string info = pgxtest::run(pgxtest::quote(tool) + " info " + pgxtest::quote(doc));
  EXPECT_NE(info.find("keyword: 公文 sample"), std::string::npos) << info;
  EXPECT_NE(info.find("pages in file: 4"), std::string::npos) << info;
  ASSERT_EQ(std::system((pgxtest::quote(tool) + " pdf " + pgxtest::quote(doc) + " " + pgxtest::quote(pdf)).c_str()), 0);
  EXPECT_EQ(pgxtest::pdfPages(pdf), 4);
  // A missing input file must give a non-zero exit status. The tool's error output is discarded.
  EXPECT_NE(std::system((pgxtest::quote(tool) + " pdf " + pgxtest::quote(dir.file("none.ddd")) + " " +
                         pgxtest::quote(pdf) + " 2>/dev/null")
                            .c_str()),
            0);
}

}  // namespace
