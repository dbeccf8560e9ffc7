// A print job from the simulator to PDF: task processing downloads a Chinese document and a PDF
// attachment, prints them through the real document library and a private cupsd, and reports.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/pgx32u/ddd_sample.h"
#include "pgx32u/doc_helpers.h"
#include "printtool/printing/doclib/doclib.h"
#include "support/cupsd_fixture.h"
#include "task_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class TaskCupsTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    if (HasFatalFailure()) return;
    cupsd = std::make_unique<CupsdFixture>();
    QOR_REQUIRE_CUPSD(*cupsd);
    setProfile("SYSTEM", "PRINT_DEBUG", "0");
    setProfile("SYSTEM", "SHOW_PRINTER_DIALOG", "1");
    print::TaskContext context;
    context.profilePath = profilePath;
    context.programFolder = std::string(QOR_BIN_DIR) + "/";
    context.log = &log;
    context.ui = &ui;
    context.state = &state;
    context.login = &login;
    tasks = std::make_unique<print::TaskProcessing>(context);
  }
  void TearDown() override {
    tasks.reset();
    cupsd.reset();
    TaskTest::TearDown();
  }
  std::unique_ptr<CupsdFixture> cupsd;
};

TEST_F(TaskCupsTest, QueuedDocumentAndAttachmentArriveAsPdfAndAreReported) {
  // The attachment: a two-page PDF made by the document library.
  const std::string source = dir->file("two.ddd"), attachment = dir->file("two.pdf");
  { std::ofstream(source) << pgx::sampleDocument(2); }
  doclib::Library lib(std::string(QOR_BIN_DIR) + "/");
  ASSERT_EQ(doclib::convertToPdf(lib, source, attachment), 0);

  const std::string printer = CupsdFixture::kDuplexPrinter;
  Json::Value document;
  document["uid"] = "A1";
  document["docNo"] = "北市府字第1150001號";
  document["settings"]["NAME"] = printer;
  document["files"][0]["name"] = "公文";
  document["files"][0]["ext"] = "ddd";
  document["files"][0]["content"] = pgx::sampleDocument(1);
  Json::Value pdf = document;
  pdf["chained"] = true;
  pdf["files"][0]["name"] = "附件";
  pdf["files"][0]["ext"] = "pdf";
  pdf["files"][0].removeMember("content");
  pdf["files"][0]["contentBase64"] = base64(readFile(attachment));
  Json::Value first = sim->queueJob(document);
  Json::Value second = sim->queueJob(pdf);
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());

  // Before the attachment prints, the document's output is kept aside (each job replaces it).
  const std::string documentPdf = dir->file("document.pdf");
  tasks->duringPrintJob = [&](const std::string& sid) {
    if (sid != second["sid"].asString()) return;
    EXPECT_TRUE(cupsd->waitUntilIdle()) << cupsd->errorLog();
    fs::copy_file(cupsd->outputFile(printer), documentPdf, fs::copy_options::overwrite_existing);
  };
  process(first["lid"].asString());
  ASSERT_TRUE(cupsd->waitUntilIdle()) << cupsd->errorLog();

  EXPECT_EQ(pgxtest::pdfPages(documentPdf), 1) << log.all();
  EXPECT_NE(pgxtest::pdfText(documentPdf).find("Page 1 of 1"), std::string::npos);
  const std::string attachmentOut = cupsd->outputFile(printer);
  EXPECT_EQ(pgxtest::pdfPages(attachmentOut), 2);
  EXPECT_NE(pgxtest::pdfText(attachmentOut).find("Page 2 of 2"), std::string::npos);

  Json::Value r = reports();
  ASSERT_EQ(r.size(), 2u) << log.all();
  EXPECT_EQ(r[0]["SID"], first["sid"]);
  EXPECT_EQ(r[1]["SID"], second["sid"]);
  EXPECT_EQ(r[0]["MSG"].asString(), "");
  EXPECT_EQ(r[1]["MSG"].asString(), "");
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), "");
  // The job named its printer: nobody was asked.
  EXPECT_TRUE(ui.shown().empty());
}

}  // namespace
}  // namespace qor::test
