// Document printing without a print server: EXT_PRINT commands and the programs they start, the wait
// for a printing program on the manual clock, and the library's calls seen through a recording
// stand-in library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "docprint_support.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/printing/doc_print.h"
#include "printtool/printing/doclib/doclib.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace qor::print {
namespace {

using test::KeptLog;
using test::TempDir;

// Writes a /bin/sh script and makes it executable (0755), returning its path so the call can stand
// inside an expression. A chmod failure is not checked.
std::string writeScript(const std::string& path, const std::string& body) {
  EXPECT_TRUE(writeWholeFile(path, "#!/bin/sh\n" + body));
  chmod(path.c_str(), 0755);
  return path;
}

// Polls up to 1000 times, 10 ms apart (about 10 s), on a RealClock. This wait does not depend on
// any clock installed through setClock.
bool waitForFile(const std::string& path) {
  RealClock real;
  for (int i = 0; i < 1000; ++i) {
    if (fileExists(path)) return true;
    real.sleepMs(10);
  }
  return false;
}

// The program is either the quoted first word or the text up to the first blank. Only a quoted
// "%s" is a placeholder: the first one takes the file and the second the device. With three
// placeholders, all of them stay literal.
TEST(AssignedCommand, SplitsProgramAndFillsPlaceholders) {
  struct Case {
    const char* command;
    const char* program;
    const char* parameters;  // as logged
    const char* arguments;   // as the program gets them, joined by "|"
  };
  const Case cases[] = {
      // quoted program with a blank, two placeholders: file and device
      {R"("/opt/my apps/print.exe" /p "%s" "%s")", "/opt/my apps/print.exe", R"(/p "/tmp/a b.txt" "Office & 1")",
       "/p|/tmp/a b.txt|Office & 1"},
      // unquoted ".exe" program, one placeholder inside an argument
      {R"(/usr/bin/viewer.exe -print:"%s")", "/usr/bin/viewer.exe", R"(-print:"/tmp/a b.txt")", "-print:/tmp/a b.txt"},
      // ".exe" inside a word does not end the program; the first blank does
      {R"(/usr/bin/a.exer "%s")", "/usr/bin/a.exer", R"("/tmp/a b.txt")", "/tmp/a b.txt"},
      // three placeholders: left as they are
      {R"("/bin/p" "%s" "%s" "%s")", "/bin/p", R"("%s" "%s" "%s")", "%s|%s|%s"},
      // no placeholder, no parameters
      {"/bin/lpx.exe", "/bin/lpx.exe", "", ""},
      // an unquoted %s is no placeholder
      {R"("/bin/p" %s "%s")", "/bin/p", R"(%s "/tmp/a b.txt")", "%s|/tmp/a b.txt"},
  };
  for (const Case& c : cases) {
    // Both the file and the device contain a blank, and the device contains '&', so each argument
    // must stay whole.
    AssignedProgram p = splitAssignedCommand(c.command, "/tmp/a b.txt", "Office & 1");
    EXPECT_EQ(p.program, c.program) << c.command;
    EXPECT_EQ(p.parameters, c.parameters) << c.command;
    std::string joined;
    // The arguments are joined by "|", so an empty list gives "".
    for (const std::string& a : p.arguments) joined += (joined.empty() ? "" : "|") + a;
    EXPECT_EQ(joined, c.arguments) << c.command;
  }
  // Quotes and "%s" in the names themselves reach the program untouched.
  AssignedProgram p = splitAssignedCommand(R"("/bin/p" "%s" "%s")", "/tmp/\"%s\".txt", "印表機 \"A\"");
  ASSERT_EQ(p.arguments.size(), 2u);
  EXPECT_EQ(p.arguments[0], "/tmp/\"%s\".txt");
  EXPECT_EQ(p.arguments[1], "印表機 \"A\"");
}

// Writes each command to the profile and reads it back. Commands that begin and end with quotes
// lose the outer pair to the profile, and assignedCommand restores it.
TEST(AssignedCommand, ProfileEntriesReadBackAsWritten) {
  test::TempDir dir;
  std::string profile = dir.file("QorPrint.ini");
  const char* entries[] = {
      R"("/a b/print.exe" "%s" "%s")",  // the profile's quote stripping takes the outer pair
      R"("/a b/print" /p "%s")",
      R"(/usr/bin/v -print "%s")",
      R"(/bin/p -x:"%s" y)",
      R"("/bin/p" -x)",
      R"(/bin/p)",
  };
  int n = 0;
  for (const char* e : entries) {
    std::string ext = "e" + std::to_string(++n);
    ASSERT_TRUE(ini::writeString("EXT_PRINT", ext, e, profile));
    // The profile key has no dot, while assignedCommand is asked with a leading dot.
    EXPECT_EQ(assignedCommand(profile, "." + ext), e);
  }
  // An extension with no entry reads as an empty command.
  EXPECT_EQ(assignedCommand(profile, ".none"), "");
}

// No print server and no channel: the program folder is the temporary folder and the profile
// starts out empty.
class ProgramPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_.file("QorPrint.ini");
    DocPrintContext ctx;
    ctx.profilePath = profile_;
    ctx.programFolder = dir_.path();
    ctx.log = &log_;
    printer_ = std::make_unique<DocPrinter>(ctx);
  }
  TempDir dir_;
  std::string profile_;
  KeptLog log_;
  std::unique_ptr<DocPrinter> printer_;
};

TEST_F(ProgramPrinting, QuotedProgramGetsFileAndDeviceAndItsExitCodeIsTheResult) {
  ASSERT_TRUE(createFolderLevels(dir_.file("print tools")));
  std::string args = dir_.file("args.txt");
  // The script writes one argument per line to args.txt and exits with 7, so its result cannot be
  // mistaken for success.
  std::string program = writeScript(dir_.file("print tools/printer prog"),
                                    "for a in \"$@\"; do echo \"$a\"; done > '" + args + "'\nexit 7\n");
  // The command ends in /q, so its last placeholder does not close the text.
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "xyz", "\"" + program + "\" /p \"%s\" /d \"%s\" /q", profile_));
  // The same command ending in a placeholder: the profile drops the enclosing quotes, the tool puts
  // them back.
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "xy2", "\"" + program + "\" /p \"%s\" /d \"%s\"", profile_));
  EXPECT_EQ(assignedCommand(profile_, ".xy2"), "\"" + program + "\" /p \"%s\" /d \"%s\"");
  std::string file = dir_.file("some file.xyz");
  ASSERT_TRUE(writeWholeFile(file, "x"));

  EXPECT_EQ(printer_->printability(file), kPrintable);
  // The exit code of 7 comes back as the result, and the device name with blanks, '&' and quotes
  // is passed as one argument.
  EXPECT_EQ(printer_->printFileOnDevice("辦公室 & \"A\"", file), 7);

  std::string got;
  ASSERT_TRUE(readWholeFile(args, got));
  // Every argument arrives separately. The device's own quotes survive, and the placeholders'
  // quotes are gone.
  EXPECT_EQ(got, "/p\n" + file + "\n/d\n辦公室 & \"A\"\n/q\n");
  // The logged command shows the placeholder quotes around the filled values, so the device's
  // quotes appear nested inside them.
  EXPECT_TRUE(log_.has("print command " + program + " /p \"" + file + "\" /d \"辦公室 & \"A\"\" /q."));
  EXPECT_TRUE(log_.contains("method 'open' " + program));

  std::string file2 = dir_.file("other.xy2");
  ASSERT_TRUE(writeWholeFile(file2, "x"));
  EXPECT_EQ(printer_->printFileOnDevice("p2", file2), 7);
  ASSERT_TRUE(readWholeFile(args, got));
  // The xy2 command has no /q, so the last line is the device.
  EXPECT_EQ(got, "/p\n" + file2 + "\n/d\np2\n");
}

TEST_F(ProgramPrinting, MissingProgramFallsBackToThePrintServer) {
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "xyz", "\"/no/such/folder/print.exe\" \"%s\" \"%s\" x", profile_));
  std::string file = dir_.file("a.xyz");
  ASSERT_TRUE(writeWholeFile(file, "x"));
  // No print server answers in this test: the submission fails, which reads as "not started".
  setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
  EXPECT_EQ(printer_->printFileOnDevice("office", file), 0);
  // Unset so that later tests reach the default server.
  unsetenv("CUPS_SERVER");
  EXPECT_TRUE(log_.has("wrong assignProcess (/no/such/folder/print.exe)."));
  EXPECT_TRUE(log_.has("method 'printto' " + file + " office"));
  EXPECT_TRUE(log_.has("print fail"));
}

TEST_F(ProgramPrinting, UnknownTypeWithoutEntryIsNotPrintable) {
  setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
  // An unknown extension and a name without an extension are both not printable, while .ddd is
  // printable without any server.
  EXPECT_EQ(printer_->printability(dir_.file("a.qqqzz")), kNotPrintable);
  EXPECT_EQ(printer_->printability(dir_.file("noextension")), kNotPrintable);
  EXPECT_EQ(printer_->printability(dir_.file("x.ddd")), kPrintable);
  unsetenv("CUPS_SERVER");
  EXPECT_TRUE(log_.has("no assignProcess in checkPrintfunction."));
}

// The script writes its pid to a .part file and renames it, so the pid file appears only when
// complete. exec then makes that pid the sleeping process.
TEST_F(ProgramPrinting, ProgramStillRunningAfterTheWaitGivesTheLargestResult) {
  std::string pidFile = dir_.file("pid");
  std::string program = writeScript(dir_.file("slowprint"), "echo $$ > '" + pidFile + ".part'\nmv '" + pidFile +
                                                                ".part' '" + pidFile + "'\nexec sleep 60\n");
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "xyz", program + " \"%s\"", profile_));
  std::string file = dir_.file("a.xyz");
  ASSERT_TRUE(writeWholeFile(file, "x"));

  ManualClock manual;
  // With auto-advance, each sleep moves the manual clock forward instead of blocking, so the wait
  // costs no real time.
  manual.setAutoAdvance(true);
  setClock(&manual);
  uint64_t before = manual.tickMs();
  int result = printer_->printFileOnDevice("office", file);
  uint64_t waited = manual.tickMs() - before;
  // The real clock is restored before any ASSERT can end the test early.
  setClock(nullptr);

  EXPECT_EQ(result, kStillRunning);
  // The wait took 51 steps of 100 ms = 5100 ms on the manual clock before it gave up with
  // kStillRunning.
  EXPECT_EQ(waited, 51u * 100u);
  ASSERT_TRUE(waitForFile(pidFile));
  std::string pid;
  ASSERT_TRUE(readWholeFile(pidFile, pid));
  // The script is still sleeping, so it is ended here to keep it from outliving the test.
  EXPECT_TRUE(terminateProcess(std::stol(pid)));
}

TEST_F(ProgramPrinting, MissingLibraryIsReportedNotCrashed) {
  // Skipped when a library can be loaded from the empty temporary folder, because then the failure
  // path cannot be reached.
  if (doclib::Library(dir_.path(), dir_.path()).loaded()) GTEST_SKIP() << "a document library is on the loader's path";
  EXPECT_EQ(
      printer_->printDocument("DRV:x,DEV:y,OUT:z,CPY:1,FRM:0,TO:0,DUP:0,CPM:0,CPY:1,PAPER:0", dir_.file("a.ddd"), 0),
      doclib::kNoLibrary);
  EXPECT_TRUE(log_.has("載入 pgx32u.dll 失敗!"));
}

// With PRINT_DDD_AP set, the application gets the document and the settings as "/qorprint",
// "/f<doc>" and "/p<settings>", and its exit code of 3 is the result. The library's start line is
// never logged.
TEST_F(ProgramPrinting, PrintDddApplicationPrintsInsteadOfTheLibrary) {
  std::string args = dir_.file("args.txt");
  std::string app =
      writeScript(dir_.file("ddd app"), "for a in \"$@\"; do echo \"$a\"; done > '" + args + "'\nexit 3\n");
  ASSERT_TRUE(ini::writeString("SYSTEM", "PRINT_DDD_AP", app, profile_));
  std::string doc = dir_.file("公文 1.ddd");
  const std::string settings = "DRV:d,DEV:辦公室 A,OUT:p,CPY:1,FRM:0,TO:0,DUP:0,CPM:0,CPY:1,PAPER:0,COLOR:1";
  EXPECT_EQ(printer_->printDocument(settings, doc, 0), 3);
  std::string got;
  ASSERT_TRUE(readWholeFile(args, got));
  EXPECT_EQ(got, "/qorprint\n/f" + doc + "\n/p" + settings + "\n");
  EXPECT_TRUE(log_.has("method 'open' " + app + " /qorprint /f" + doc + " /p" + settings));
  EXPECT_FALSE(log_.contains("開始列印 DDD"));
}

// --- the library's calls, through the recording stand-in ---

class StandInLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_.file("QorPrint.ini");
    ASSERT_TRUE(ini::writeString("SYSTEM", "PRINT_TEMP_FOLDER", dir_.file("tmp"), profile_));
    ASSERT_TRUE(createFolderLevels(dir_.file("tmp")));
    lib_ = std::make_unique<doclib::Library>(kStandInFolder);
    ASSERT_TRUE(lib_->loaded()) << lib_->loadError();
    reset_ = lib_->function<void(int)>("StandInReset");
    record_ = lib_->function<const char*()>("StandInRecord");
    ASSERT_TRUE(reset_ && record_);
    // Clears the record so that each test sees only its own calls.
    reset_(0);
  }
  DocPrintContext context(test::ClientChannel* channel = nullptr) {
    DocPrintContext ctx;
    ctx.profilePath = profile_;
    ctx.programFolder = kStandInFolder;
    ctx.log = &log_;
    ctx.server = channel;
    ctx.fetcher = channel;
    ctx.token = "tok";
    ctx.verifyCode = "vc";
    return ctx;
  }
  std::string calls() { return record_(); }

  static constexpr const char* kStandInFolder = QOR_STANDIN_DIR;
  TempDir dir_;
  std::string profile_;
  KeptLog log_;
  std::unique_ptr<doclib::Library> lib_;
  void (*reset_)(int) = nullptr;
  const char* (*record_)() = nullptr;
};

TEST_F(StandInLibrary, PrintDebugPrintsNothing) {
  ASSERT_TRUE(ini::writeString("SYSTEM", "PRINT_DEBUG", "1", profile_));
  DocPrinter printer(context());
  // Under PRINT_DEBUG, the library records no call and the log stays empty.
  EXPECT_EQ(printer.printDocument("DRV:x,DEV:office,OUT:p,CPY:1,FRM:0,TO:0,DUP:0,CPM:0,CPY:1,PAPER:0,COLOR:1",
                                  dir_.file("a.ddd"), 2),
            0);
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(log_.lines().empty()) << log_.all();
}

TEST_F(StandInLibrary, DocumentPrintMakesTheLibraryCallsInOrder) {
  DocPrinter printer(context());
  JobPrintSettings job;
  // One colour is given as hex and one as a comma-separated triple, and both are passed on as
  // written.
  job.strikeColors = {{1, "#FF0000"}, {3, "0,0,255"}};
  job.stamp.rotate = 30;
  job.stamp.vpos = 5;
  job.stamp.hpos = 6;
  job.stamp.total = 0;
  job.stamp.noskip = 1;
  printer.setJobSettings(job);
  // handStampTotals sends the stamp total and noskip (0 and 1) as flag 5.
  EXPECT_TRUE(printer.handStampTotals());
  EXPECT_EQ(calls(), "DocFileSetBPStampFlag 5 0 1\n");
  reset_(0);
  const std::string settings = "DRV:x,DEV:office,OUT:p,CPY:1,FRM:0,TO:0,DUP:0,CPM:0,CPY:1,PAPER:0,COLOR:1";
  std::string doc = dir_.file("a.ddd");
  EXPECT_EQ(printer.printDocument(settings, doc, 2), 0);
  // The calls come in a fixed order: colours, three stamp flags (rotate 30; vpos 5 and hpos 6;
  // then 0 0), printer setup with the settings verbatim, open, head note, reflow, hiding after
  // page 2, print, close.
  EXPECT_EQ(calls(),
            "AssignColor 1 #FF0000\nAssignColor 3 0,0,255\n"
            "DocFileSetBPStampFlag 1 30 0\nDocFileSetBPStampFlag 2 5 6\nDocFileSetBPStampFlag 3 0 0\n"
            "SetupPrinterEx " +
                settings + "\nDocFileOpen " + doc +
                "\nDocFileReadHeadNote\nDocFileReflowEx\nDocFilePageHide 1 2\nPgx32Print 0x400\nDocFileClose 1\n");
  EXPECT_TRUE(log_.has("開始列印 DDD : " + doc + " ;印表機選項 : " + settings));
  EXPECT_TRUE(log_.has("隱藏2頁之後頁面"));
  EXPECT_TRUE(log_.has("列印完成"));

  // Without a settings text: the document straight to the default printer.
  reset_(0);
  // An empty settings text skips SetupPrinterEx and prints with DocFilePrint 0.
  EXPECT_EQ(printer.printDocument("", doc, 0), 0);
  EXPECT_NE(calls().find("DocFilePrint 0\n"), std::string::npos) << calls();

  // A document that does not open.
  reset_(1);
  // reset_(1) makes the first opening fail, so a nonzero result is returned and no print is
  // recorded.
  EXPECT_NE(printer.printDocument(settings, doc, 0), 0);
  EXPECT_TRUE(log_.has("開啟 DDD 失敗!"));
  EXPECT_EQ(calls().find("Pgx32Print"), std::string::npos);
}

// Four entries are filled from the downloaded template and data. The third entry's opening fails,
// it is logged, and the fourth still prints.
TEST_F(StandInLibrary, DocumentListGoesOnAfterAnEntryThatDoesNotOpen) {
  test::HttpTestServer server;
  const std::string data =
      "<?xml version='1.0' encoding='utf-8'?><DATA>"
      "<DOC><FIELD name='主旨'>第一件</FIELD><VAR name='受文者' mark='＿受文者＿'>甲機關</VAR></DOC>"
      "<DOC><FIELD name='主旨'>第二件</FIELD></DOC>"
      "<DOC><FIELD name='主旨'>第三件</FIELD></DOC>"
      "<DOC><FIELD name='主旨'>第四件</FIELD><VAR name='日期' type='date'>2026-12-01</VAR></DOC>"
      "</DATA>";
  // IDX=xml returns the list data, and any other index returns the template.
  server.on("/batch/GetFile.aspx", [&](const test::ReceivedRequest& r) {
    if (r.query.find("IDX=xml") != std::string::npos) return test::Reply::xml(data);
    return test::Reply::xml("<ddd/>");
  });
  KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrinter printer(context(&channel));
  reset_(3);  // the third opening fails: the third entry's work file
  // An empty NAME leaves the list without a known printer.
  const std::string job =
      "<RESPONSE returnValue='true' SID='S9' MODE='DOC_LIST'><NAME></NAME><COPY>2</COPY>"
      "<FILE name='tpl' ext='.ddd' idx='1'/><DOC_LIST file='list.xml'/></RESPONSE>";
  printer.documentListPrint(server.url("/batch/"), "u1", "L1", "S9", job);

  EXPECT_TRUE(log_.has("開始套印列印"));
  EXPECT_TRUE(log_.has("套印第 1 件完成"));
  EXPECT_TRUE(log_.has("套印第 2 件完成"));
  EXPECT_TRUE(log_.has("套印第 3 件開檔失敗"));
  EXPECT_FALSE(log_.has("套印第 3 件完成"));
  EXPECT_TRUE(log_.has("套印第 4 件完成"));
  EXPECT_TRUE(log_.has("套印列印完成"));
  std::string c = calls();
  EXPECT_NE(c.find("DocFileWriteTopicW 主旨=第一件"), std::string::npos) << c;
  // A VAR is written as name, then mark, then value.
  EXPECT_NE(c.find("DocFileWriteVariableExW 受文者/＿受文者＿=甲機關"), std::string::npos) << c;
  // No text from the third entry reaches the library, because its file never opened.
  EXPECT_EQ(c.find("第三件"), std::string::npos) << c;
  EXPECT_NE(c.find("DocFileWriteTopicW 主旨=第四件"), std::string::npos) << c;
  // A date-typed VAR is written with slashes in place of the hyphens.
  EXPECT_NE(c.find("DocFileWriteVariableExW 日期/=2026/12/01"), std::string::npos) << c;
  // Without a known printer every entry goes to the default printer.
  size_t prints = 0;
  for (size_t p = c.find("Pgx32Print 0x8000"); p != std::string::npos; p = c.find("Pgx32Print 0x8000", p + 1)) ++prints;
  // Three prints with the flag for no known printer: entries 1, 2 and 4.
  EXPECT_EQ(prints, 3u);
  // The template and the data came with the job's ids.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The template is fetched first by its idx, then the data with IDX=xml, both with the ids given
  // to documentListPrint.
  EXPECT_EQ(requests[0].query, "UID=u1&SID=S9&IDX=1&LID=L1");
  EXPECT_EQ(requests[1].query, "UID=u1&SID=S9&IDX=xml&LID=L1");
}

// The job's ids and the template's ext are the server's: they reach the address only escaped and the
// disk only as the tail of a name in the temporary folder, as a print job's do.
TEST_F(StandInLibrary, DocumentListKeepsTheServersValuesInTheirPlace) {
  test::HttpTestServer server;
  server.on("/batch/GetFile.aspx", [&](const test::ReceivedRequest& r) {
    if (r.query.find("IDX=xml") != std::string::npos) return test::Reply::xml("<DATA><DOC/></DATA>");
    return test::Reply::xml("<ddd/>");
  });
  KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrinter printer(context(&channel));
  // The job carries no SID, so the SID passed to documentListPrint is used.
  const std::string job =
      "<RESPONSE returnValue='true' MODE='DOC_LIST'><FILE name='tpl' ext='/../../escaped' idx='1'/>"
      "<DOC_LIST file='list.xml'/></RESPONSE>";
  printer.documentListPrint(server.url("/batch/"), "u1&IDX=9", "L 1/..", "S#9?", job);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "UID=u1%26IDX%3D9&SID=S%239%3F&IDX=1&LID=L%201%2F..");
  EXPECT_EQ(requests[1].query, "UID=u1%26IDX%3D9&SID=S%239%3F&IDX=xml&LID=L%201%2F..");
  const std::string folder = dir_.file("tmp") + "/";
  const std::vector<std::string> downloads = test::downloadedFiles(log_);
  for (const std::string& local : downloads) {
    EXPECT_EQ(local.rfind(folder, 0), 0u) << local;
    EXPECT_EQ(local.find('/', folder.size()), std::string::npos) << local;
  }
  EXPECT_EQ(downloads.size(), 2u) << log_.all();
  EXPECT_FALSE(fileExists(dir_.path() + "/escaped")) << log_.all();
  // The climbing ext must land neither in dir_ nor as a bare name inside tmp.
  EXPECT_FALSE(fileExists(dir_.file("tmp") + "/escaped")) << log_.all();
}

// The data is cut off mid-element. The list stops, still logs its completion line, and makes no
// library call.
TEST_F(StandInLibrary, DocumentListStopsWhenTheDataDoesNotLoad) {
  test::HttpTestServer server;
  server.on("/b/GetFile.aspx", [&](const test::ReceivedRequest& r) {
    if (r.query.find("IDX=xml") != std::string::npos) return test::Reply::xml("<DATA><DOC>");
    return test::Reply::xml("<ddd/>");
  });
  KeptLog channelLog;
  test::ClientChannel channel(channelLog);
  DocPrinter printer(context(&channel));
  // The job has no FILE, NAME or SID, only the DOC_LIST.
  printer.documentListPrint(server.url("/b/"), "u", "L", "S", "<R><DOC_LIST file='d.xml'/></R>");
  // The log line ends in a blank.
  EXPECT_TRUE(log_.has("執行套印程序仔入資料 xml 發生錯誤 "));
  EXPECT_TRUE(log_.has("套印列印完成"));
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace qor::print
