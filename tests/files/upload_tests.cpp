// Uploads of files to SaveFile.aspx, the attachment watch that sends edited attachments back, the
// opened-attachment list and the document folder mirror, against the office server simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/request_client.h"
#include "files/files_support.h"
#include "platform/clock.h"
#include "platform/file_digest.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/files/attach_watch.h"
#include "printtool/files/doc_mirror.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/file_work.h"
#include "printtool/files/opened_attachments.h"
#include "printtool/files/upload.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using qor::test::KeptLog;
using qor::test::OfficeSimProcess;
using qor::test::readFile;
using qor::test::SharedSimTest;
using qor::test::TempDir;
using qor::test::writeFile;
namespace fs = std::filesystem;

// True when any kept line starts with prefix. Because rfind searches from position 0 only, it
// matches only at the start, so lines with variable detail after a fixed opening can still be
// checked.
bool hasLine(const KeptLog& log, std::string_view prefix) {
  for (const auto& l : log.lines())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// hashFile digests a copy that it makes in the given folder. The count of two entries at the end
// shows that this copy is removed after both a success and a failure.
TEST(FileHash, DigestsOfACopyInBase64) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("abc"), "abc");
  std::string out;
  ASSERT_TRUE(hashFile(dir.file("empty"), out, 160, dir.path()));
  EXPECT_EQ(out, "2jmj7l5rSw0yVb/vlWAYkK/YBwk=") << "SHA-1 of no data";
  ASSERT_TRUE(hashFile(dir.file("abc"), out, 256, dir.path()));
  EXPECT_EQ(out, "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // The width is given in bits. SHA-384 gives 48 bytes, which Base64 writes as 64 characters;
  // SHA-512 gives 64 bytes, which come out as 88.
  ASSERT_TRUE(hashFile(dir.file("abc"), out, 384, dir.path()));
  EXPECT_EQ(out.size(), 64u);
  ASSERT_TRUE(hashFile(dir.file("abc"), out, 512, dir.path()));
  EXPECT_EQ(out.size(), 88u);
  // A missing file fails, and the text left in out names that file.
  EXPECT_FALSE(hashFile(dir.file("missing"), out, 160, dir.path()));
  EXPECT_NE(out.find("missing"), std::string::npos) << out;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary copy is left behind";
}

TEST(FileHash, RecordNamesHostPortAndTarget) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  } cases[] = {{"https://doc.example:8443/papyra/", "doc.example:8443", 443},
               {"http://10.1.2.3/file_system/papyra/", "10.1.2.3", 80},
               {"HTTP://h/p/", "h", 80}};
  for (const auto& c : cases) {
    EXPECT_EQ(urlHost(c.url), c.host) << c.url;
    EXPECT_EQ(uploadRecord("/t/a,b.docx", c.url, "H=", "SN1"),
              std::string("<REQUEST>Filename:/t/a,b.docx,domain:") + c.host +
                  ",target:a,b.docx,hash:H=,port:" + std::to_string(c.port) + ",sn:SN1</REQUEST>");
  }
}

// Fixture with a temp folder for outgoing copies and a save folder for the user's files, both
// inside one TempDir.
class UploadTest : public SharedSimTest {
 protected:
  void SetUp() override {
    SharedSimTest::SetUp();
    // If the base fixture has already failed fatally, the folders are not made.
    if (HasFatalFailure()) return;
    fs::create_directories(temp());
    fs::create_directories(save());
  }
  std::string temp() const { return dir_.file("temp"); }
  std::string save() const { return dir_.file("save"); }
  // Counts every entry in temp, folders as well as files.
  bool tempHoldsOnly(size_t count) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(temp()), fs::directory_iterator())) == count;
  }

  // dir_ and log_ are declared before uploader_ because members are built in declaration order and
  // uploader_ uses both of them.
  TempDir dir_;
  KeptLog log_;
  Uploader uploader_{log_, dir_.file("temp")};
};
TEST_F(UploadTest, TheRecordAndTheFileArriveTogether) {
  std::string path = save() + "/簽呈,第1版.docx";
  writeFile(path, "DOCX BYTES");
  ASSERT_TRUE(uploader_.uploadFile(path, "SN9", sim_->papyraUrl()));
  auto uploads = sim_->ledger("uploads");
  ASSERT_EQ(uploads.size(), 1u);
  const auto& u = uploads[0];
  EXPECT_EQ(u["record"]["Filename"].asString(), path);
  EXPECT_EQ(u["record"]["target"].asString(), "簽呈,第1版.docx");
  EXPECT_EQ(u["record"]["domain"].asString(), "127.0.0.1:" + std::to_string(sim_->httpPort()));
  EXPECT_EQ(u["record"]["port"].asString(), "80");
  EXPECT_EQ(u["record"]["sn"].asString(), "SN9");
  EXPECT_EQ(u["record"]["hash"].asString(), digestBase64("DOCX BYTES"));
  EXPECT_TRUE(u["hashMatches"].asBool());
  EXPECT_EQ(u["fileName"].asString(), "簽呈,第1版.docx");
  EXPECT_EQ(readFile(u["savedAs"].asString()), "DOCX BYTES");
  EXPECT_NE(u["contentType"].asString().find("multipart/form-data"), std::string::npos);
  EXPECT_TRUE(log_.has("上傳完成"));
  EXPECT_TRUE(tempHoldsOnly(0)) << "the copy that went out is gone";
}

TEST_F(UploadTest, ARefusingReplyOrAVanishedFileFailsTheUpload) {
  std::string path = save() + "/a.txt";
  writeFile(path, "a");
  Json::Value fault;
  fault["page"] = "SaveFile.aspx";
  fault["body"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"false\" MESSAGE=\"disk\"/>";
  // With times set to 1, only the next SaveFile reply is replaced.
  fault["times"] = 1;
  ASSERT_TRUE(sim_->addFault(fault));
  // The refusal is read from the reply body even though the HTTP status is fine, and the failure
  // line quotes that body.
  EXPECT_FALSE(uploader_.uploadFile(path, "SN", sim_->papyraUrl())) << "HTTP 200 but returnValue false";
  EXPECT_TRUE(hasLine(log_, "上傳失敗(<?xml"));

  ::unlink(path.c_str());
  // upload() reports which step failed as a kind. With the file gone, hashing fails before any
  // request is made, so the ledger stays empty.
  auto o = uploader_.upload(path, "SN", sim_->papyraUrl());
  EXPECT_EQ(o.kind, UploadOutcome::HashFailed);
  EXPECT_TRUE(hasLine(log_, "計算檔案哈希值失敗:"));
  EXPECT_TRUE(sim_->ledger("uploads").empty()) << "the vanished file never left";
  EXPECT_TRUE(tempHoldsOnly(0));
}

TEST_F(UploadTest, TheAttachmentCheckUploadsUnderTheServersName) {
  Json::Value scenario;
  // The scenario maps the local name to the name the server knows the attachment by. The check
  // sends the local name, and the upload then goes out under the server's name while Filename
  // stays the local path.
  scenario["attachments"]["local.docx"] = "server.docx";
  ASSERT_TRUE(sim_->applyScenario(scenario));
  std::string path = save() + "/local.docx";
  writeFile(path, "LOCAL");
  ASSERT_TRUE(uploader_.checkAttachment(path, sim_->papyraUrl() + "batch/", sim_->papyraUrl()));
  auto checks = sim_->ledger("attachmentChecks");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["file"].asString(), "local.docx");
  auto uploads = sim_->ledger("uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["record"]["target"].asString(), "server.docx");
  EXPECT_EQ(uploads[0]["record"]["Filename"].asString(), path);
  EXPECT_EQ(readFile(uploads[0]["savedAs"].asString()), "LOCAL");
  EXPECT_TRUE(tempHoldsOnly(0)) << "the QorTsr copy is gone";

  // A reply whose FILENAME climbs out with ".." makes the check fail and logs the attachment
  // error. The upload count staying at 1 shows that nothing was sent.
  Json::Value refuse;
  refuse["page"] = "CheckAttch.aspx";
  refuse["body"] = "<RESPONSE returnValue=\"true\" FILENAME=\"../../x\"/>";
  ASSERT_TRUE(sim_->addFault(refuse));
  EXPECT_FALSE(uploader_.checkAttachment(path, sim_->papyraUrl() + "batch/", sim_->papyraUrl()));
  EXPECT_TRUE(log_.has("附件上傳錯誤"));
  EXPECT_EQ(sim_->ledger("uploads").size(), 1u);
}

TEST_F(UploadTest, UploadJobsReportTheirSerialAndIndex) {
  RequestClient client(log_);
  ui::ScriptedUi ui;
  XdgLauncher launcher;
  // The context hands the jobs the save and temp folders, the batch and papyra URLs, the uploader
  // and the log folder. An UPLOAD dir is taken relative to save().
  FileJobs jobs(FileJobContext{log_, client, ui, launcher, dir_.file("QorPrint.ini"), save(), temp(),
                               sim_->papyraUrl() + "batch/", sim_->papyraUrl(), nullptr, &uploader_, dir_.file("log")});
  fs::create_directories(save() + "/out");
  writeFile(save() + "/out/r.pdf", "PDF");
  // Builds a job reply with one FILE carrying index 3 and serial SN3, which the result must echo
  // back.
  auto job = [](const char* mode, const std::string& dir, const char* name) {
    return std::string("<RESPONSE SID=\"S\" MODE=\"") + mode + "\"><FILE name=\"" + name + "\" dir=\"" + dir +
           "\" idx=\"3\" sn=\"SN3\"/></RESPONSE>";
  };
  auto r = jobs.run("UPLOAD", job("UPLOAD", "out", "r.pdf"), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "");
  EXPECT_EQ(r->sn, "SN3");
  EXPECT_EQ(r->idx, "3");
  EXPECT_TRUE(log_.has("上傳檔案完成"));

  fs::create_directories(dir_.file("log"));
  writeFile(dir_.file("log/today.log"), "log");
  // UPLOAD_LOG takes a file only from the log folder given in the context. The TempDir root is
  // refused here even though a path inside it is named.
  EXPECT_EQ(jobs.run("UPLOAD_LOG", job("UPLOAD_LOG", dir_.path(), "today.log"), {})->message,
            "上傳紀錄檔失敗:today.log")
      << "a log upload takes files of the tool's folders only";
  r = jobs.run("UPLOAD_LOG", job("UPLOAD_LOG", dir_.file("log"), "today.log"), {});
  EXPECT_EQ(r->message, "");
  EXPECT_TRUE(log_.has("上傳紀錄檔完成"));
  auto uploads = sim_->ledger("uploads");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1]["record"]["target"].asString(), "today.log");

  // Failures come back as messages rather than as an empty result: a missing folder names its full
  // path, a missing file names the hashing step, and a refusing server has its reply body quoted.
  EXPECT_EQ(jobs.run("UPLOAD", job("UPLOAD", "missing", "r.pdf"), {})->message,
            "指定路徑 " + save() + "/missing 不存在");
  EXPECT_EQ(jobs.run("UPLOAD", job("UPLOAD", "out", "gone.pdf"), {})->message, "上傳檔案計算檔案哈希值失敗(HashFile)");
  Json::Value fault;
  fault["page"] = "SaveFile.aspx";
  fault["body"] = "<RESPONSE returnValue=\"false\"/>";
  fault["times"] = 1;
  ASSERT_TRUE(sim_->addFault(fault));
  EXPECT_EQ(jobs.run("UPLOAD", job("UPLOAD", "out", "r.pdf"), {})->message,
            "上傳檔案失敗(<RESPONSE returnValue=\"false\"/>)");
}

TEST_F(UploadTest, OpenedListComesBackOnTheSameDayAndClearsAnOlderOne) {
  std::string backup = dir_.file("AttachOpened.xml");
  std::string edited = temp() + "/a.docx";
  writeFile(edited, "A");
  // The manual clock fixes the day, so that restore can compare it with the day stored in the
  // backup.
  ManualClock clock(1744286400);
  setClock(&clock);
  {
    // The first list goes out of scope before a second one reads the same backup.
    OpenedAttachments list(log_, backup, temp());
    list.add(edited, "SN1", "http://h/papyra/");
    list.add(dir_.file("elsewhere.txt"), "SN2", "http://h/papyra/");
  }
  // elsewhere.txt is created only after it was listed, so that the next-day cleanup can show it
  // removes files inside temp only.
  writeFile(dir_.file("elsewhere.txt"), "not the tool's");
  OpenedAttachments sameDay(log_, backup, temp());
  sameDay.restore(clock);
  ASSERT_EQ(sameDay.files().size(), 2u);
  EXPECT_EQ(sameDay.files()[0].serial, "SN1");
  EXPECT_EQ(sameDay.files()[0].server, "http://h/papyra/");
  EXPECT_EQ(sameDay.files()[0].lastModify, lastWriteTime(edited).value());
  EXPECT_TRUE(log_.has("還原開啟附件表列完成"));

  // One day later, restore drops the list, deletes the listed files inside temp and writes a fresh
  // backup that holds only the new day.
  clock.advanceMs(24 * 3600 * 1000);
  OpenedAttachments nextDay(log_, backup, temp());
  nextDay.restore(clock);
  EXPECT_TRUE(nextDay.files().empty());
  EXPECT_FALSE(fileExists(edited)) << "yesterday's temporary copy is removed";
  EXPECT_TRUE(fileExists(dir_.file("elsewhere.txt"))) << "a file outside the temporary folder stays";
  EXPECT_TRUE(log_.has("暫存檔" + edited + "已清除"));
  EXPECT_TRUE(log_.has("建立 2025-04-11 開啟附件表列完成"));
  EXPECT_EQ(readFile(backup), "<LISTS DATE='2025-04-11'></LISTS>");
  // Puts the real clock back so that later tests do not see the manual one.
  setClock(nullptr);

  // A backup path that does not exist makes restore log that no list was found.
  OpenedAttachments none(log_, dir_.file("none.xml"));
  none.restore(qor::clock());
  EXPECT_TRUE(log_.has("未發現開啟附件表列"));
}

// Both ways of the watch: reading the change records, and snapshots after a notification.
class AttachWatchTest : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AttachWatchTest, AnEditedAttachmentGoesBackWithItsSerialNumber) {
  ui::ScriptedUi ui;
  OpenedAttachments opened(log_, "");
  fs::create_directories(temp() + "/sub");
  std::string edited = temp() + "/sub/函稿.docx";
  writeFile(edited, "v1");
  opened.add(edited, "SN7", sim_->papyraUrl());
  std::atomic<bool> exitFlag{false};
  // GetParam picks which way the watch works. 1500 is the notice's show time, which comes back as
  // showMs.
  AttachWatchSettings settings{temp(), GetParam(), NoticeSettings{true, "", 1500}};
  AttachWatch watch(log_, ui, opened, uploader_, settings, exitFlag);
  ASSERT_TRUE(watch.start());
  // A second start is refused while the first watch runs.
  EXPECT_FALSE(watch.start()) << "one watch thread for the tool";
  test::waitUntil([&] { return watch.watching(); }, 5000, 10);
  ASSERT_TRUE(watch.watching());

  // scratch.tmp is ignored by its name, and unrelated.txt was never added to the opened list, so
  // only the edited file may be uploaded.
  writeFile(temp() + "/scratch.tmp", "ignored");
  writeFile(temp() + "/unrelated.txt", "not opened for editing");
  writeFile(edited, "v2 saved by the editor");
  ASSERT_TRUE(sim_->waitForLedger("uploads", 1));
  // The ledger fills on the server's side. Waiting for uploadsDone as well lets the watch finish
  // its own side, so the notice and log lines exist before they are checked.
  test::waitUntil([&] { return watch.uploadsDone() >= 1; }, 5000, 10);
  watch.stop();
  EXPECT_FALSE(watch.running());

  auto uploads = sim_->ledger("uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["record"]["sn"].asString(), "SN7");
  // The target is the bare file name, without the sub folder it sits in.
  EXPECT_EQ(uploads[0]["record"]["target"].asString(), "函稿.docx");
  EXPECT_EQ(readFile(uploads[0]["savedAs"].asString()), "v2 saved by the editor");
  auto notices = ui.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "附件修改存檔成功");
  // The appear time of 100 does not come from the settings; only the show time does.
  EXPECT_EQ(notices[0].appearMs, 100);
  EXPECT_EQ(notices[0].showMs, 1500);
  EXPECT_TRUE(log_.has("上傳更新完成"));
  EXPECT_TRUE(log_.has(GetParam() ? "檔案同步執行2" : "檔案同步執行1"));
  EXPECT_TRUE(log_.has("檔案同步執行緒結束"));
}

// The name generator gives the two instances readable names instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothWays, AttachWatchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ChangeRecords" : "Snapshots"; });

TEST(AttachWatchPieces, SnapshotsFindNewAndChangedFilesButNotScratchCopies) {
  FolderSnapshot before{{"/t/a", {1, 10}}, {"/t/b", {2, 20}}};
  FolderSnapshot after{{"/t/a", {1, 10}}, {"/t/b", {3, 20}}, {"/t/c", {1, 1}}};
  // b differs only in its first value (2 to 3) and c is new; the unchanged a is left out.
  EXPECT_EQ(changedFiles(before, after), (std::vector<std::string>{"/t/b", "/t/c"}));
  for (const char* p : {"/t/x.tmp", "/t/x.BAK", "/t/~wrl0001.tmp"}) EXPECT_TRUE(ignoredByWatch(p)) << p;
  // Ignoring goes by the file name: a folder ending in .tmp does not count, nor does a file named
  // tmp with no dot.
  for (const char* p : {"/t/x.docx", "/t.tmp/x", "/t/tmp"}) EXPECT_FALSE(ignoredByWatch(p)) << p;
}

TEST_F(UploadTest, MirrorFetchesNewDocumentsSkipsMatchingHashesAndDropsUnlistedFiles) {
  Json::Value scenario;
  // One account, A123, with nested folders, among them a folder named "..", which must not be
  // written anywhere.
  Json::Reader().parse(R"({"docs":[{"uid":"A123","time":"T1","dirs":[{"id":"1","name":"收文",
      "docs":[{"name":"D1","files":[{"name":"a.txt","content":"hello"},{"name":"b.txt","content":"world"}]}],
      "dirs":[{"id":"2","name":"子","docs":[{"name":"D2","files":[{"name":"c.txt","content":"deep"}]}]},
              {"id":"3","name":"..","docs":[{"name":"D3","files":[{"name":"x.txt","content":"x"}]}]}]}]}]})",
                       scenario);
  ASSERT_TRUE(sim_->applyScenario(scenario));
  RequestClient client(log_);
  std::string root = dir_.file("doc");
  DocMirror mirror(log_, client, DocMirrorSettings{root, sim_->papyraUrl(), "A123", temp()});
  ASSERT_TRUE(mirror.pass());
  // The mirror lays files under root, then the uid, then host:port, then the folder names and the
  // document name.
  std::string base = root + "/A123/127.0.0.1:" + std::to_string(sim_->httpPort());
  EXPECT_EQ(readFile(base + "/收文/D1/a.txt"), "hello");
  EXPECT_EQ(readFile(base + "/收文/D1/b.txt"), "world");
  EXPECT_EQ(readFile(base + "/收文/子/D2/c.txt"), "deep");
  EXPECT_FALSE(fs::exists(base + "/D3")) << "a folder named \"..\" is passed over";
  EXPECT_FALSE(fs::exists(base + "/收文/D3"));
  EXPECT_EQ(mirror.downloads(), 3);
  EXPECT_EQ(mirror.lastTime(), "T1");

  // On the second pass, stale.txt is no longer listed and so is deleted. The changed b.txt has a
  // different hash and is fetched again, while a and c match and are skipped, which takes the
  // running download count from 3 to 4.
  writeFile(base + "/收文/D1/stale.txt", "no longer listed");
  writeFile(base + "/收文/D1/b.txt", "changed here");
  ASSERT_TRUE(mirror.pass());
  EXPECT_EQ(mirror.downloads(), 4) << "only the file whose hash differs is fetched again";
  EXPECT_EQ(readFile(base + "/收文/D1/b.txt"), "world");
  EXPECT_FALSE(fileExists(base + "/收文/D1/stale.txt"));
  EXPECT_EQ(mirror.deletions(), 1);

  // Each pass sends one WaitDoc. The first carries no time; the second carries T1, the time the
  // first pass returned and lastTime keeps.
  auto waits = sim_->requests(0, "WaitDoc.aspx");
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_NE(waits[0]["body"].asString().find("TIME=''"), std::string::npos) << waits[0]["body"].asString();
  EXPECT_NE(waits[1]["body"].asString().find("TIME='T1'"), std::string::npos) << waits[1]["body"].asString();
}

TEST(MirrorPieces, TheWindowsDefaultFolderLandsUnderHome) {
  // A drive letter is dropped, backslashes become slashes and the rest goes under home. An
  // absolute Unix path stays as it is, and a trailing slash on home is not doubled.
  EXPECT_EQ(mirrorRoot("c:\\qor\\papyra\\doc", "/home/u"), "/home/u/qor/papyra/doc");
  EXPECT_EQ(mirrorRoot("/srv/doc", "/home/u"), "/srv/doc");
  EXPECT_EQ(mirrorRoot("rel\\doc", "/home/u/"), "/home/u/rel/doc");
}

}  // namespace
}  // namespace qor::print

namespace qor::print {
namespace {

TEST_F(UploadTest, TheProfileSwitchesDecideWhatRunsAndStopEndsItAll) {
  std::string profilePath = dir_.file("QorPrint.ini");
  std::string docs = dir_.file("doc");
  // ENABLE_SYNC_FOLDER turns the mirror on, DOC_FOLDER gives its root, and ATTACH_TEMP_DELETE at 1
  // keeps old attachments, as the check below expects.
  ini::writeString("SYSTEM", "ENABLE_SYNC_FOLDER", "1", profilePath);
  ini::writeString("SYSTEM", "DOC_FOLDER", docs, profilePath);
  ini::writeString("SYSTEM", "ATTACH_TEMP_DELETE", "1", profilePath);
  Json::Value scenario;
  Json::Reader().parse(R"({"docs":[{"uid":"B7","time":"T9","dirs":[{"id":"1","name":"收文",
      "docs":[{"name":"D1","files":[{"name":"a.txt","content":"hello"}]}]}]}]})",
                       scenario);
  ASSERT_TRUE(sim_->applyScenario(scenario));
  ui::ScriptedUi ui;
  std::atomic<bool> exitFlag{false}, stopWait{false};
  {
    FileWork work(log_, ui, FileWorkSetup{profilePath, "QorPrint", save(), dir_.path(), temp(), {}});
    std::string old = temp() + "/old.txt";
    writeFile(old, "x");
    // Records a file as opened thirty days ago, so purging finds an old entry but still removes
    // nothing.
    recordOpenedAttachment(profilePath, old, LocalTime::fromEpoch(qor::clock().epochSeconds() - 30 * 86400));
    EXPECT_EQ(work.purgeOldAttachments(), 0) << "ATTACH_TEMP_DELETE keeps the files";
    EXPECT_TRUE(fileExists(old));
    EXPECT_FALSE(work.startFolderWatch(exitFlag)) << "ENABLE_SAVELOCAL is off";

    ASSERT_TRUE(work.startSyncFolder(sim_->papyraUrl(), "B7", exitFlag, stopWait));
    std::string mirrored = docs + "/B7/127.0.0.1:" + std::to_string(sim_->httpPort()) + "/收文/D1/a.txt";
    // The mirror runs on its own thread, so the test waits up to ten seconds for the file to
    // appear.
    test::waitUntil([&] { return fileExists(mirrored); }, 10000, 10);
    EXPECT_EQ(readFile(mirrored), "hello");
    EXPECT_EQ(work.mirrorsRunning(), 1);
    // stop ends the running mirrors, taking the count from 1 to 0.
    work.stop();
    EXPECT_EQ(work.mirrorsRunning(), 0);
  }
  // This is checked after FileWork has left scope. The creation line carries variable detail after
  // its parenthesis, hence the prefix match.
  EXPECT_TRUE(hasLine(log_, "目錄同步程序建立("));
}

}  // namespace
}  // namespace qor::print
