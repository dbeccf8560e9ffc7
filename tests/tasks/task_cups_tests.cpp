// A print job from the simulator to PDF: task processing downloads a Chinese document and a PDF
// attachment, prints them through the real document library and a private cupsd, and reports.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/xml_util.h"
#include "components/pgx32u/ddd_sample.h"
#include "pgx32u/doc_helpers.h"
#include "platform/file_digest.h"
#include "printtool/printing/doclib/doclib.h"
#include "support/cupsd_fixture.h"
#include "task_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  return fileText(path);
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
  pdf["files"][0]["contentBase64"] = base64Encode(readFile(attachment));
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

// The query of a request as the server reads it: name and value of each parameter, decoded.
std::map<std::string, std::string> decodedQuery(const std::string& query) {
  auto decode = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return out;
}

TEST_F(TaskCupsTest, ServerValuesStayInTheirPlaceOnEveryDownloadPath) {
  // Values that would end a query value, start another, cut the address or climb out of a folder.
  const std::string uid = "王 a/../&UID=x#?+%", lid = "L 1&IDX=9#", sid = "S/../1&x=2#3 文";
  const std::string ext = "/../王 .ddd";
  ASSERT_TRUE(sim->addAccount(uid, "pw"));
  const std::string printer = CupsdFixture::kPlainPrinter;
  const std::string document = pgx::sampleDocument(1);

  Json::Value printJob;
  printJob["uid"] = uid;
  printJob["lid"] = lid;
  printJob["sid"] = sid + "-print";
  printJob["settings"]["NAME"] = printer;
  printJob["files"][0]["name"] = "甲";
  printJob["files"][0]["ext"] = "ddd";
  printJob["files"][0]["content"] = document;

  // The merge printing reads its settings from the root's attributes.
  Json::Value mergeJob;
  mergeJob["uid"] = uid;
  mergeJob["lid"] = lid;
  mergeJob["sid"] = sid + "-merge";
  mergeJob["answer"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"true\" SID=\"" +
                       xmlEscape(sid + "-merge", true) + "\" NAME=\"" + printer +
                       "\"><MERGE>1</MERGE><FILE name=\"乙\" ext=\"" + xmlEscape(ext, true) +
                       "\" idx=\"1\" max=\"1\"/></RESPONSE>";
  mergeJob["files"][0]["idx"] = "1";
  mergeJob["files"][0]["content"] = document;

  const std::string data = "<DATA><DOC><FIELD name='主旨'>一</FIELD></DOC></DATA>";
  Json::Value listJob;
  listJob["uid"] = uid;
  listJob["lid"] = lid;
  listJob["sid"] = sid + "-list";
  listJob["mode"] = "DOC_LIST";
  listJob["settings"]["NAME"] = printer;
  listJob["files"][0]["idx"] = "1";
  listJob["files"][0]["ext"] = ext;
  listJob["files"][0]["content"] = document;
  listJob["files"][1]["idx"] = "xml";
  listJob["files"][1]["content"] = data;
  listJob["extraXml"] = "<DOC_LIST file='d.xml'/>";

  for (const Json::Value& job : {printJob, mergeJob, listJob}) {
    ASSERT_FALSE(sim->queueJob(job).isNull());
    engine->loginId = lid;
    tasks->process(uid, *engine);
  }
  ASSERT_TRUE(cupsd->waitUntilIdle()) << cupsd->errorLog();

  // Each download asked for its own job's file with the values intact.
  Json::Value gets = sim->requests(0, "GetFile.aspx");
  std::multiset<std::string> asked;
  for (const auto& r : gets) {
    auto query = decodedQuery(r["query"].asString());
    EXPECT_EQ(query.size(), 4u) << r["query"].asString();
    EXPECT_EQ(query["UID"], uid);
    EXPECT_EQ(query["LID"], lid);
    asked.insert(query["SID"] + " " + query["IDX"]);
  }
  EXPECT_EQ(asked, (std::multiset<std::string>{sid + "-print 1", sid + "-merge 1", sid + "-list 1", sid + "-list xml"}))
      << log.all();

  // Every file landed in the temporary folder, whatever its extension said.
  int downloads = 0;
  std::istringstream lines(log.all());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("aspx::", 0) != 0 || line.find("GetFile.aspx") == std::string::npos) continue;
    ++downloads;
    const std::string local = line.substr(line.rfind(" to ") + 4, line.size() - line.rfind(" to ") - 5);
    EXPECT_EQ(fs::path(local).parent_path(), fs::path(tempFolder()).parent_path()) << line;
  }
  EXPECT_EQ(downloads, 4);
  // The document list keeps its downloads: the template and the data arrived whole.
  std::map<std::string, std::string> kept;
  for (const auto& e : fs::directory_iterator(tempFolder()))
    kept[e.path().filename().string().substr(0, 3)] = readFile(e.path().string());
  EXPECT_EQ(kept["se_"], document);
  EXPECT_EQ(kept["dl_"], data);
  EXPECT_TRUE(log.has("套印列印完成"));
  EXPECT_FALSE(log.has("執行套印程序下載資料 xml 失敗")) << log.all();

  // The print job and the merge printing were printed and reported without a failure.
  Json::Value r = reports();
  ASSERT_GE(r.size(), 2u) << log.all();
  EXPECT_EQ(r[0]["SID"].asString(), sid + "-print");
  EXPECT_EQ(r[0]["MSG"].asString(), "");
  EXPECT_EQ(r[1]["SID"].asString(), sid + "-merge");
  EXPECT_EQ(r[1]["MSG"].asString(), "");
  EXPECT_EQ(r[1]["UID"].asString(), uid);
  EXPECT_EQ(r[1]["LID"].asString(), lid);
}

}  // namespace
}  // namespace qor::test
