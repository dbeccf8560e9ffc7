// Task processing against the office server simulator: the job chain, file job dispatch, recovery
// of an interrupted job, the print job's downloads, printer choice and cancel paths, and the print
// status dialog.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/profile_ini.h"
#include "printtool/startup/settings.h"
#include "task_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  return fileText(path);
}

// Counts matching entries across everything shown so far; the history builds up over a test, so
// looping cases subtract a count taken beforehand.
int shownCount(ui::ScriptedUi& ui, ui::ShownKind kind, const std::string& caption) {
  int n = 0;
  // The comparison adds 1 for each match and 0 otherwise.
  for (const auto& s : ui.shown()) n += s.kind == kind && s.caption == caption;
  return n;
}

// A LIST handler fills the content and a message full of quote, ampersand and angle characters;
// the report must give that message back unchanged and carry the login's token and verify code.
TEST_F(TaskTest, ListReportCarriesTheListingAndEscapesTheMessage) {
  const std::string listing = "<FOLDER_ROOT PATH=\"/srv\" LAYER=\"1\"><FILE NAME=\"a.txt\"/></FOLDER_ROOT>";
  int flagSeen = -1;
  tasks->fileJobs().set(
      "LIST",
      [&](const print::FileJobRequest& r, print::FileJobOutcome& out) {
        flagSeen = r.flag;
        out.content = listing;
        out.message = "x \"q\" & <y> 'z'";
      },
      7);
  Json::Value job = queue(R"({"mode":"LIST","files":[{"dir":"srv"}]})");
  process(job["lid"].asString());

  Json::Value r = reports();
  ASSERT_EQ(r.size(), 1u) << log.all();
  EXPECT_EQ(r[0]["SID"], job["sid"]);
  EXPECT_EQ(r[0]["RESULT"].asString(), "OK");
  EXPECT_EQ(r[0]["MSG"].asString(), "x \"q\" & <y> 'z'");
  EXPECT_EQ(r[0]["TOKEN_STR"].asString(), "TOKEN-1");
  EXPECT_EQ(r[0]["VERIFY_CODE"].asString(), "VC-1");
  EXPECT_NE(r[0]["content"].asString().find("<FILE NAME=\"a.txt\""), std::string::npos);
  EXPECT_EQ(flagSeen, 7);
  // An empty LAST_SID after the round means the job finished and was reported, so no recovery
  // record is left.
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), "");
  EXPECT_FALSE(state.busy);
  EXPECT_TRUE(log.has("continue reboot countdown."));
}

// The second job is marked chained, so it comes back in the answer to the first report; one
// process call runs both, with a single print.aspx request.
TEST_F(TaskTest, ReportAnswerCarryingAJobRunsItWithoutAnotherPrintRequest) {
  std::vector<std::string> handled;
  auto record = [&](const print::FileJobRequest& r, print::FileJobOutcome&) { handled.push_back(r.sid); };
  tasks->fileJobs().set("LIST", record);
  tasks->fileJobs().set("NEW_DIR", record);
  Json::Value first = queue(R"({"mode":"LIST"})");
  Json::Value second = queue(R"({"mode":"NEW_DIR","chained":true})");
  process(first["lid"].asString());

  EXPECT_EQ(pageCount("print.aspx"), 1);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0], first["sid"].asString());
  EXPECT_EQ(handled[1], second["sid"].asString());
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["SID"], second["sid"]);
}

// A mode with no handler leaves its SID in LAST_SID and sends no report. The next round tries to
// report it, and the round after that succeeds.
TEST_F(TaskTest, ModeWithoutHandlerEndsTheChainAndIsReportedDamagedNextTime) {
  Json::Value odd = queue(R"({"mode":"FORMAT_DISK"})");
  process(odd["lid"].asString());
  EXPECT_EQ(reports().size(), 0u);
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), odd["sid"].asString());

  // A recovery report that cannot be sent keeps the record for another try.
  Json::Value fault;
  fault["page"] = "Printed.aspx";
  fault["mode"] = "status";
  // Fault with mode "status" and times 1: the page fails once and then works again.
  fault["times"] = 1;
  ASSERT_TRUE(sim->addFault(fault));
  // An empty LID: this round only attempts the recovery report.
  process();
  EXPECT_TRUE(log.has("發現列印失敗紀錄 SID:" + odd["sid"].asString() + "，上傳錯誤資訊失敗。"));
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), odd["sid"].asString());

  // An empty LIST handler is enough for the third round to report both the old record and a new
  // job.
  tasks->fileJobs().set("LIST", [](const print::FileJobRequest&, print::FileJobOutcome&) {});
  Json::Value next = queue(R"({"mode":"LIST"})");
  process(next["lid"].asString());
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 2u) << log.all();
  EXPECT_EQ(r[0]["SID"], odd["sid"]);
  // The recovered job is reported as FALSE with the damaged-file message.
  EXPECT_EQ(r[0]["RESULT"].asString(), "FALSE");
  EXPECT_EQ(r[0]["MSG"].asString(), "檔案損壞");
  EXPECT_EQ(r[1]["SID"], next["sid"]);
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), "");
}

// A MERGE setting hands the job to merge printing, so the print job's own download and report
// steps must not appear in the log.
TEST_F(TaskTest, MergeJobIsHandedToMergePrintingAndNotReportedHere) {
  Json::Value job = queue(
      R"({"settings":{"MERGE":{"#text":"1","merge_page":"2"}},"files":[{"name":"a","ext":"ddd","content":"<ddd/>"}]})");
  process(job["lid"].asString());
  EXPECT_TRUE(log.has("merge:1"));
  // The print job flow did not start: no downloads of its own, no final report of its own.
  EXPECT_FALSE(log.has("ddd file count=")) << log.all();
  EXPECT_FALSE(log.has("filename:"));
  EXPECT_EQ(pageCount("print.aspx"), 1);
  // At most one report request, the one the merge path makes, and none from the print job flow.
  EXPECT_LE(pageCount("printed.aspx"), 1);
  // The merge printing reported the job: it is not left for the recovery.
  EXPECT_EQ(profileValue("SYSTEM", "LAST_SID"), "");
}

// Table of printer-choice paths. Each case resets the simulator, writes SHOW_PRINTER_DIALOG and
// LAST_MENU_SELECT, queues one txt job and checks the reminders, the dialogs and the device the
// file printed on.
TEST_F(TaskTest, PrinterChoice) {
  // Non-document files print through an assigned program that notes the device it was given.
  const std::string devices = dir->file("devices.txt");
  const std::string script = dir->file("note.sh");
  {
    std::ofstream s(script);
    // The script appends its second argument, the device, to devices.txt, so the file's lines show
    // where each print went.
    s << "#!/bin/sh\necho \"$2\" >> '" << devices << "'\n";
  }
  setProfile("EXT_PRINT", "txt", "/bin/sh \"" + script + "\" \"%s\" \"%s\"");
  // The existing trailing comment applies.
  setProfile("SYSTEM", "PRINT_DEBUG", "0");  // the printer is asked for only when something prints
  printers.known = {"Known"};

  struct Case {
    const char* name;
    const char* show;     // SHOW_PRINTER_DIALOG
    const char* saved;    // LAST_MENU_SELECT
    const char* printer;  // the job's NAME
    int answer;           // to the reminder
    std::optional<std::string> pick;
    // reminders and dialogs are the expected counts of reminder questions and of printer dialogs.
    int reminders, dialogs;
    const char* device;  // where the file printed ("" = not printed)
    const char* logged;  // a line the case must log
  } cases[] = {
      {"named and known", "1", "", "Known", ui::IDYES, "Picked", 0, 0, "Known", ""},
      {"named but unknown", "1", "", "Gone", ui::IDYES, "Picked", 0, 1, "Picked", ""},
      {"saved printer", "1", "device:Saved,driver:drv,port:p", "", ui::IDYES, "Picked", 0, 0, "Saved", ""},
      {"dialog off, nothing saved", "0", "", "", ui::IDYES, "Picked", 0, 1, "Picked", ""},
      {"dialog off, saved ignored", "0", "device:Saved,driver:,port:", "", ui::IDYES, "Picked", 0, 1, "Picked", ""},
      {"reminder yes", "1", "", "", ui::IDYES, "Picked", 1, 1, "Picked", ""},
      {"reminder no", "1", "", "", ui::IDNO, "Picked", 1, 0, "",
       "confirm has not printed the files how to process, user select cancel it."},
      {"dialog cancelled", "1", "", "", ui::IDYES, std::nullopt, 1, 1, "",
       "user select cancel print files on printer dialog."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty ledger, so reports()[0] and the print.aspx request belong to
    // this case alone; the reset drops A1, so it is added again.
    ASSERT_TRUE(sim->reset());
    ASSERT_TRUE(sim->addAccount("A1", "pw"));
    // Removes the previous case's device lines.
    fs::remove(devices);
    setProfile("SYSTEM", "SHOW_PRINTER_DIALOG", c.show);
    setProfile("SYSTEM", "LAST_MENU_SELECT", c.saved);
    printers.pick = c.pick;
    printers.dialogs = 0;
    // The UI and the log persist across cases, so their counts are taken before the case runs.
    const int remindersBefore = shownCount(ui, ui::ShownKind::Question, "提醒");
    const int cancelLogsBefore = *c.logged ? log.count(c.logged) : 0;
    // An answer is queued only when a reminder is expected, so no unused answer reaches a later
    // case.
    if (c.reminders) ui.queueAnswer(c.answer);
    Json::Value job = queue(std::string(R"({"settings":{"NAME":")") + c.printer +
                            R"("},"files":[{"name":"a","ext":"txt","content":"hello"}]})");
    process(job["lid"].asString());

    EXPECT_EQ(shownCount(ui, ui::ShownKind::Question, "提醒") - remindersBefore, c.reminders);
    EXPECT_EQ(printers.dialogs, c.dialogs);
    EXPECT_EQ(readFile(devices), *c.device ? std::string(c.device) + "\n" : std::string());
    if (*c.logged) {
      EXPECT_EQ(log.count(c.logged), cancelLogsBefore + 1);
    }
    Json::Value r = reports();
    ASSERT_EQ(r.size(), 1u) << log.all();
    EXPECT_EQ(r[0]["MSG"].asString(), "");
    Json::Value asked = sim->requests(0, "print.aspx");
    ASSERT_EQ(asked.size(), 1u);
    // The print request carries SHOWDLG='HIDE' exactly when the dialog setting is anything other
    // than "1".
    EXPECT_EQ(asked[0]["body"].asString().find("SHOWDLG='HIDE'") != std::string::npos, std::string(c.show) != "1");
    if (c.dialogs && c.pick) {
      // A dialog pick is saved in the device/driver/port form, taking its port from the choice
      // ScriptedPrinters returns.
      EXPECT_EQ(profileValue("SYSTEM", "LAST_MENU_SELECT"), "device:Picked,driver:,port:file:///dev/null");
    }
  }
}

// One no to the first job's reminder must cover the chained second job as well: a single question,
// no dialog, and a report for each job.
TEST_F(TaskTest, RefusedPrinterChoiceCancelsTheRestOfTheChainWithoutAsking) {
  setProfile("SYSTEM", "SHOW_PRINTER_DIALOG", "1");
  setProfile("SYSTEM", "PRINT_DEBUG", "0");
  ui.queueAnswer(ui::IDNO);
  Json::Value first = queue(R"({"files":[{"name":"a","ext":"ddd","content":"x"}]})");
  Json::Value second = queue(R"({"chained":true,"files":[{"name":"b","ext":"ddd","content":"y"}]})");
  process(first["lid"].asString());

  EXPECT_EQ(shownCount(ui, ui::ShownKind::Question, "提醒"), 1);
  EXPECT_EQ(printers.dialogs, 0);
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 2u) << log.all();
  EXPECT_EQ(r[0]["SID"], first["sid"]);
  EXPECT_EQ(r[1]["SID"], second["sid"]);
  EXPECT_EQ(r[0]["MSG"].asString(), "");
  EXPECT_EQ(r[1]["MSG"].asString(), "");
  Json::Value bodies = sim->requests(0, "printed.aspx");
  ASSERT_EQ(bodies.size(), 2u);
  // Of the two report bodies, only the second ends with the verify code attribute right before
  // ></ROOT>.
  EXPECT_EQ(bodies[0]["body"].asString().find("' ></ROOT>"), std::string::npos);
  EXPECT_NE(bodies[1]["body"].asString().find("VERIFY_CODE='VC-1' ></ROOT>"), std::string::npos);
}

// With PRINT_DEBUG 1, none of an empty, an unknown or a known printer name leads to a question, a
// dialog or a run of the print program, and the job is still reported as OK.
TEST_F(TaskTest, PrintDebugPrintsNothingAndAsksForNoPrinter) {
  // A file of another type would print through this program, which notes that it ran.
  const std::string ran = dir->file("ran.txt");
  const std::string script = dir->file("note.sh");
  {
    std::ofstream s(script);
    s << "#!/bin/sh\necho \"$2\" >> '" << ran << "'\n";
  }
  setProfile("EXT_PRINT", "txt", "/bin/sh \"" + script + "\" \"%s\" \"%s\"");
  setProfile("SYSTEM", "PRINT_DEBUG", "1");
  setProfile("SYSTEM", "SHOW_PRINTER_DIALOG", "1");
  setProfile("SYSTEM", "LAST_MENU_SELECT", "");
  printers.known = {"Known"};
  printers.pick = "Picked";
  // Without a printer the reminder and the dialog would come; with an unknown one, the dialog.
  for (const char* printer : {"", "Gone", "Known"}) {
    SCOPED_TRACE(printer);
    ASSERT_TRUE(sim->reset());
    ASSERT_TRUE(sim->addAccount("A1", "pw"));
    printers.dialogs = 0;
    const size_t shownBefore = ui.shown().size();
    Json::Value job = queue(std::string(R"({"settings":{"NAME":")") + printer +
                            R"("},"files":[{"name":"a","ext":"txt","content":"hello"},)"
                            R"({"name":"b","ext":"ddd","content":"x"}]})");
    process(job["lid"].asString());
    EXPECT_EQ(ui.shown().size(), shownBefore) << "no reminder, no question";
    EXPECT_EQ(printers.dialogs, 0);
    EXPECT_FALSE(fs::exists(ran)) << "the file was printed";
    Json::Value r = reports();
    ASSERT_EQ(r.size(), 1u) << log.all();
    EXPECT_EQ(r[0]["RESULT"].asString(), "OK");
    EXPECT_EQ(r[0]["MSG"].asString(), "");
  }
}

// Files carry idx 1 and 3 with no 2, so only idx 1 is downloaded; a saved printer keeps the
// reminder out of the way.
TEST_F(TaskTest, FilesFollowTheIdxChainOnly) {
  setProfile("SYSTEM", "LAST_MENU_SELECT", "device:Saved,driver:,port:");
  Json::Value job = queue(
      R"({"files":[{"name":"a","ext":"ddd","idx":"1","content":"x"},{"name":"c","ext":"ddd","idx":"3","content":"z"}]})");
  process(job["lid"].asString());
  EXPECT_EQ(pageCount("getfile.aspx"), 1);
  EXPECT_EQ(log.count("filename:"), 1);
  EXPECT_TRUE(log.has("ddd file count=1"));
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["MSG"].asString(), "");
}

// The first download fails with 404, so a.ddd is named in the message. The other two files have no
// print program and are offered for saving, and the second one's extension tries to leave the
// folder.
TEST_F(TaskTest, FailedDownloadsAndUnprintableFilesAreReportedAndOfferedForSaving) {
  Json::Value fault;
  fault["page"] = "GetFile.aspx";
  fault["mode"] = "status";
  fault["status"] = 404;
  fault["times"] = 1;
  ASSERT_TRUE(sim->addFault(fault));
  Json::Value job = queue(R"({"files":[{"name":"a","ext":"ddd","content":"x"},
      {"name":"b","ext":"xyz","content":"keep me"},{"name":"c","ext":"../../../escape","content":"no"}]})");
  const std::string saved = dir->file("saved.xyz");
  // Yes to the save offer. The first save request gets the saved path; the second gets an empty
  // list, so nothing is saved for it.
  ui.queueAnswer(ui::IDYES);
  ui.queuePaths({saved});
  ui.queuePaths({});
  process(job["lid"].asString());

  Json::Value r = reports();
  ASSERT_EQ(r.size(), 1u) << log.all();
  EXPECT_EQ(r[0]["MSG"].asString(), "列印a.ddd檔案下載失敗(RESULT::1)!;");
  std::string offer;
  for (const auto& s : ui.shown())
    if (s.kind == ui::ShownKind::Question && s.caption == "列印") offer = s.text;
  EXPECT_EQ(offer.rfind("下列這些檔案找不到可列印的應用程式如要另存請按 \"是\" \n", 0), 0u) << offer;
  EXPECT_NE(offer.find("共3個檔案"), std::string::npos) << offer;
  EXPECT_EQ(readFile(saved), "keep me");
  // Every download stayed in the temporary folder, whatever the extension said.
  for (const auto& entry : fs::recursive_directory_iterator(dir->path())) {
    std::string p = entry.path().string();
    if (p.find("Prt_") != std::string::npos) {
      EXPECT_EQ(p.rfind(tempFolder(), 0), 0u) << p;
    }
  }
  // Nothing named "escape" may appear beside the test folder.
  EXPECT_FALSE(fs::exists(fs::path(dir->path()).parent_path() / "escape"));
}

// An empty file list still brings one question captioned 列印 carrying the fixed error text, and a
// report for the job's SID.
TEST_F(TaskTest, JobWithoutFilesIsToldAndReported) {
  Json::Value job = queue(R"({"files":[]})");
  process(job["lid"].asString());
  EXPECT_EQ(shownCount(ui, ui::ShownKind::Question, "列印"), 1);
  bool told = false;
  for (const auto& s : ui.shown()) told |= s.text == "截取列印資訊發生錯誤";
  EXPECT_TRUE(told);
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["SID"], job["sid"]);
}

TEST_F(TaskTest, NoJobAndUnsentRequestsEndQuietly) {
  // No job waiting: returnValue false, nothing reported.
  process("nothing");
  // The LID "nothing" matches no job, so nothing is reported.
  EXPECT_EQ(reports().size(), 0u);
  Json::Value fault;
  fault["page"] = "Print.aspx";
  fault["mode"] = "status";
  fault["times"] = 1;
  ASSERT_TRUE(sim->addFault(fault));
  queue(R"({"mode":"LIST"})");
  // The print request fails once, so the queued LIST job is neither run nor reported, and busy is
  // cleared.
  process();
  EXPECT_TRUE(log.has("send a request but response are invalid.")) << log.all();
  EXPECT_EQ(reports().size(), 0u);
  EXPECT_FALSE(state.busy);
}

// The simulator serves this body for printlist.aspx. Eleven items in order S1 to S11 must show
// newest first, numbered with two digits: row 0 is S11 numbered "11" and the last row is "01".
TEST_F(TaskTest, StatusDialogNumbersRowsNewestFirstAndCancelsARow) {
  std::string items;
  for (int i = 1; i <= 11; ++i)
    items += "<ITEM SID='S" + std::to_string(i) + "' 文號='D" + std::to_string(i) +
             "' Printer='&quot;PORT&quot;:&quot;p&quot;,&quot;NAME&quot;:&quot;HP " + std::to_string(i) +
             "&quot;' UID='A1' date='2026/12/12'/>";
  Json::Value fault;
  fault["page"] = "printlist.aspx";
  fault["body"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"true\">" + items + "</RESPONSE>";
  ASSERT_TRUE(sim->addFault(fault));
  RequestClient client(log);
  print::RequestClientExchange exchange(client);
  print::WorkStatDialog dialog(sim->fileSysUrl(), "A1", "TOKEN-1", "VC-1", exchange, log, ui);
  // Clicking column 6 of row 0 cancels that row, which reports S11 with LID "0".
  ui.queueDialogActions({{ui::DialogAction::ClickCell, 0, 6}});
  dialog.show();

  const auto& rows = dialog.rows();
  ASSERT_EQ(rows.size(), 11u);
  const char* numbers[] = {"11", "10", "09", "08", "07", "06", "05", "04", "03", "02", "01"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].number, numbers[i]);
  EXPECT_EQ(rows[0].sid, "S11");
  EXPECT_EQ(rows[0].docNo, "D11");
  EXPECT_EQ(rows[0].printer, "HP 11");
  auto shown = ui.reportDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].dialogId, 147);
  EXPECT_EQ(shown[0].columns.size(), 7u);
  Json::Value r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["SID"].asString(), "S11");
  EXPECT_EQ(r[0]["LID"].asString(), "0");
  EXPECT_EQ(r[0]["RESULT"].asString(), "取消列印");
}

TEST(TaskHelpers, TextsFromTheServerAndTheProfile) {
  // Fields are split on commas and each on its first colon, so the port keeps its own colons; the
  // junk field and the unknown key are ignored.
  print::ChosenPrinter p = print::parseMenuSelect("device:HP 5,driver:PCL6,port:ipp://h:631/q,junk,other:1");
  EXPECT_EQ(p.device, "HP 5");
  EXPECT_EQ(p.driver, "PCL6");
  EXPECT_EQ(p.port, "ipp://h:631/q");
  EXPECT_EQ(print::parseMenuSelect("").device, "");

  struct {
    const char* in;
    const char* out;
    const char* whenMissing;
  } exts[] = {{"pdf", ".pdf", ""},      {".pdf", ".pdf", ""},         {"", "", ""},
              {"", ".ddd", ".ddd"},     {"..", ".ddd", ".ddd"},       {"../../x", ".._.._x", ""},
              {"a/b\\c", ".a_b_c", ""}, {"/../王 x", "._.._王 x", ""}};
  for (const auto& e : exts) EXPECT_EQ(print::safeExtension(e.in, e.whenMissing), e.out) << e.in;

  EXPECT_EQ(print::printerNameOfPairs(R"("PORT":"x","NAME":"HP 1")"), "HP 1");
  EXPECT_EQ(print::printerNameOfPairs(R"("PORT":"x")"), "");
  EXPECT_EQ(print::printerNameOfPairs(R"("NAME":"unclosed)"), "");
  // Each query parameter is percent-encoded, including '/', '#', '?', '+', '&', '=' and space.
  EXPECT_EQ(print::queryValue("a&b=c d"), "a%26b%3Dc%20d");
  EXPECT_EQ(print::getFileUrl("http://h/b/", "u/../1", "S#1?", "3", "L+2"),
            "http://h/b/GetFile.aspx?UID=u%2F..%2F1&SID=S%231%3F&IDX=3&LID=L%2B2");
}

}  // namespace
}  // namespace qor::test
