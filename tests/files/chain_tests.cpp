// File jobs as task processing runs them: fetched from Print.aspx, dispatched by MODE, reported to
// Printed.aspx with the handler's message, listing, serial number and index.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "files/files_support.h"
#include "platform/profile_ini.h"
#include "printtool/files/file_work.h"
#include "printtool/tasks/task_processing.h"
#include "printtool/work/print_work.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using qor::test::HelperScripts;
using qor::test::KeptLog;
using qor::test::OfficeSimProcess;
using qor::test::readFile;
using qor::test::SharedSimTest;
using qor::test::TempDir;
using qor::test::writeFile;
namespace fs = std::filesystem;

// Runs a sequence of file jobs end to end. Jobs are queued at the shared simulated server,
// TaskProcessing::process fetches and dispatches them through the handlers FileWork registered,
// and each outcome is read back from the server's reports and uploads ledgers. SetUp wires one
// TaskContext and one FileWork over the same temporary folder, log, scripted UI and login. The
// test checks both the reports and the files left on disk.
class FileChainTest : public SharedSimTest {
 protected:
  static void SetUpTestSuite() {
    OfficeSimProcess::Options options;
    options.https = false;
    startSim(options);
  }
  void SetUp() override {
    SharedSimTest::SetUp();
    // Stops here when the shared server could not be started, before anything reads sim_.
    if (HasFatalFailure()) return;
    fs::create_directories(save());
    fs::create_directories(dir_.file("tmp"));
    // The profile's temporary folder is tmp with a trailing slash, while FileWork below downloads
    // into the separate temp folder, where the edited document is later found.
    ini::writeString("SYSTEM", "PRINT_TEMP_FOLDER", dir_.file("tmp") + "/", profile());
    // The login's user id A1 matches the uid that job stamps on every queued job.
    login_.setCurrent({"A1", "TOKEN-1", "VC-1", ""});
    engine_.setDocumentSystemUrl(sim_->papyraUrl());
    TaskContext context;
    context.profilePath = profile();
    context.programFolder = dir_.path() + "/";
    context.log = &log_;
    context.ui = &ui_;
    context.state = &state_;
    context.login = &login_;
    tasks_ = std::make_unique<TaskProcessing>(context);
    work_ = std::make_unique<FileWork>(
        log_, ui_, FileWorkSetup{profile(), "QorPrint", "", dir_.path(), temp(), [this] { return save(); }},
        std::make_unique<XdgLauncher>(scripts_.programs()));
    // Hooks FileWork's handlers into the file job table of this TaskProcessing, so process can
    // dispatch file MODEs to them.
    work_->registerJobs(tasks_->fileJobs());
  }
  void TearDown() override {
    // The file work goes first, the reverse of the order in which SetUp built the two.
    work_.reset();
    tasks_.reset();
  }
  std::string save() const { return dir_.file("save"); }
  std::string temp() const { return dir_.file("temp"); }
  std::string profile() const { return dir_.file("QorPrint.ini"); }
  Json::Value job(const std::string& json) {
    Json::Value v;
    // The parse result is not checked; each job is stamped with uid A1 before the server queues
    // it.
    Json::Reader().parse(json, v);
    v["uid"] = "A1";
    return sim_->queueJob(v);
  }

  TempDir dir_;
  KeptLog log_;
  ui::ScriptedUi ui_;
  HelperScripts scripts_{dir_};
  PrintWorkState state_;
  LoginState login_;
  CPrintEng engine_{log_};
  std::unique_ptr<TaskProcessing> tasks_;
  std::unique_ptr<FileWork> work_;
};
TEST_F(FileChainTest, AChainOfFileJobsIsReportedJobByJob) {
  writeFile(save() + "/in.txt", "data");
  // Only the first job is unchained; the rest carry chained, so one process call runs all five in
  // order and reports each one.
  job(R"({"mode":"NEW_DIR","files":[{"name":"","dir":"a\\b\\c"}]})");
  job(R"({"mode":"LIST","chained":true,"files":[{"name":"","dir":"."}]})");
  job(R"({"mode":"EDIT","chained":true,"files":[{"name":"函.docx","sn":"SN5","content":"DOCX"}]})");
  job(R"({"mode":"UPLOAD","chained":true,"files":[{"name":"in.txt","dir":".","sn":"SN6"}]})");
  job(R"({"mode":"DEL_FILE","chained":true,"files":[{"name":"..\\QorPrint.ini","dir":"."}]})");
  tasks_->process("A1", engine_);

  auto reports = sim_->ledger("reports");
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0]["MSG"].asString(), "");
  // Backslash separators in dir become nested folders under the save folder.
  EXPECT_TRUE(fs::is_directory(save() + "/a/b/c"));

  pugi::xml_document listing;
  ASSERT_TRUE(listing.load_string(reports[1]["content"].asCString())) << reports[1]["content"].asString();
  EXPECT_STREQ(listing.select_node("/LIST/FOLDER").node().attribute("NAME").as_string(), "a");
  EXPECT_STREQ(listing.select_node("/LIST/FILE").node().attribute("NAME").as_string(), "in.txt");

  EXPECT_EQ(reports[2]["MSG"].asString(), "");
  EXPECT_EQ(reports[2]["SN"].asString(), "SN5");
  EXPECT_EQ(reports[2]["IDX"].asString(), "1");
  // The edited document is written into FileWork's temporary folder and recorded with the server
  // it came from, ready to be uploaded back.
  EXPECT_EQ(readFile(temp() + "/函.docx"), "DOCX");
  ASSERT_TRUE(work_->opened().find(temp() + "/函.docx"));
  EXPECT_EQ(work_->opened().find(temp() + "/函.docx")->server, sim_->papyraUrl());

  EXPECT_EQ(reports[3]["MSG"].asString(), "");
  EXPECT_EQ(reports[3]["SN"].asString(), "SN6");
  auto uploads = sim_->ledger("uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["record"]["sn"].asString(), "SN6");
  EXPECT_EQ(uploads[0]["record"]["domain"].asString(), "127.0.0.1:" + std::to_string(sim_->httpPort()));

  // The name that climbs out of the save folder is refused, and the message repeats it as sent.
  EXPECT_EQ(reports[4]["MSG"].asString(), "檔案刪除失敗:..\\QorPrint.ini");
  EXPECT_TRUE(fs::exists(profile())) << "the profile beside the save folder stays";
}

}  // namespace
}  // namespace qor::print
