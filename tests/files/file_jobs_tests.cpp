// The print tool's file jobs: what a server job may do to the workstation's files, and what it may not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xml_util.h"
#include "files/files_support.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/opened_attachments.h"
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
using qor::test::writeScript;
namespace fs = std::filesystem;

// A job answer as Print.aspx gives it, with one FILE element of the given attributes ("" = no FILE).
std::string jobXml(const std::string& mode, const std::vector<std::pair<std::string, std::string>>& attrs,
                   bool withFile = true) {
  // Tests the FileJobs handlers one MODE at a time. Each handler gets an XML job answer built by
  // jobXml, and the test checks the message in the result, the files left on disk and what reached
  // the simulated server or the helper scripts. The fixture builds one FileJobs lazily over a save
  // folder, a temporary folder and the profile, with downloads served by the shared simulator.
  // Documents are handed to scripts that record their arguments. Free tests cover the path checks,
  // the system folder filter, the mail status texts and the purge of opened attachments.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"true\" SID=\"S1\" MODE=\"" + mode + "\">";
  // With withFile false the RESPONSE has no FILE element at all; an empty attribute list still
  // gives a bare FILE.
  if (withFile) {
    out += "<FILE";
    for (const auto& [k, v] : attrs) out += " " + k + "=\"" + xmlEscape(v, true) + "\"";
    out += "/>";
  }
  return out + "</RESPONSE>";
}

class FileJobsTest : public SharedSimTest {
 protected:
  void SetUp() override {
    SharedSimTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(save());
    fs::create_directories(temp());
  }
  std::string save() const { return dir_.file("save"); }
  std::string temp() const { return dir_.file("temp"); }
  std::string profile() const { return dir_.file("QorPrint.ini"); }
  // Built on first use and kept for the rest of the test, so state such as the remembered save-as
  // folder carries over from one run to the next. The launcher is made at the same moment, from
  // the helper scripts as they are then.
  FileJobs& jobs() {
    if (!jobs_) {
      launcher_ = std::make_unique<XdgLauncher>(scripts_.programs());
      // Both the batch address and the plain address point at the simulator, and opened_ receives
      // each document a handler opens.
      FileJobContext ctx{log_,
                         client_,
                         ui_,
                         *launcher_,
                         profile(),
                         save(),
                         temp(),
                         sim_->papyraUrl() + "batch/",
                         sim_->papyraUrl(),
                         &opened_,
                         nullptr,
                         dir_.file("log")};
      jobs_ = std::make_unique<FileJobs>(ctx);
    }
    return *jobs_;
  }
  FileJobResult run(const std::string& mode, const std::string& job, const JobIds& ids = {}) {
    auto r = jobs().run(mode, job, ids);
    // A missing handler fails the test but returns an empty result, so the remaining checks still
    // run.
    EXPECT_TRUE(r.has_value()) << mode << " has a handler";
    return r.value_or(FileJobResult{});
  }
  // Queues an OPEN job with one file for user A123 at the simulator and returns the ids a handler
  // needs to download that file as idx 1.
  JobIds issue(const std::string& name, const std::string& content) {
    Json::Value files(Json::arrayValue);
    Json::Value f;
    f["name"] = name;
    f["content"] = content;
    files.append(f);
    auto issued = qor::test::issueJob(*sim_, "A123", files, "OPEN");
    return {"A123", issued.lid, issued.sid, ""};
  }

  TempDir dir_;
  KeptLog log_;
  RequestClient client_{log_};
  ui::ScriptedUi ui_;
  HelperScripts scripts_{dir_};
  std::unique_ptr<XdgLauncher> launcher_;
  OpenedAttachments opened_{log_, ""};
  std::unique_ptr<FileJobs> jobs_;
};
TEST(FilePieces, ServerNamedFoldersAndNamesStayInsideTheSaveFolder) {
  struct Case {
    const char* dir;
    std::optional<std::string> folder;
  } cases[] = {{"a\\b\\c", "a/b/c"},
               {"a/b/c", "a/b/c"},
               {".\\a\\.\\b", "a/b"},
               {"\\", std::nullopt},
               {"..", std::nullopt},
               {"a\\..\\..\\x", std::nullopt},
               {"a/../b", std::nullopt},
               {"/etc", std::nullopt},
               {"C:\\Windows", std::nullopt},
               {".", ""},
               {"a..b", "a..b"}};
  // relativeFolder turns backslashes into slashes and drops "." segments. A ".." segment, a root,
  // an absolute path or a drive letter gives nullopt, and "." alone gives "", the save folder
  // itself. "a..b" stays, because only a whole ".." segment counts.
  for (const auto& c : cases) EXPECT_EQ(relativeFolder(c.dir), c.folder) << "dir " << c.dir;
  // plainName accepts only a single name: empty, ".", ".." and anything with a separator are
  // refused, while "..a", spaces and brackets are allowed.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/x"}) EXPECT_FALSE(plainName(bad)) << bad;
  for (const char* good : {"a.txt", "報告(1).docx", "..a", "a b"}) EXPECT_TRUE(plainName(good)) << good;
}

TEST(FilePieces, SystemFoldersAreLeftOutOfListingsWhateverTheirCase) {
  // Unix folders match only as the leading path component, so /lib matches but /library and
  // /home/u/etc do not. A Windows system folder counts anywhere in the path, in either case.
  for (const char* p : {"/etc", "/usr/lib", "/proc/1", "/sys", "/boot", "/var/log", "/dev", "/run", "/bin", "/sbin",
                        "/lib", "/lib64", "/lib32", "/libx32", "D:\\Data\\C:\\WINDOWS\\x", "c:\\Program Files"})
    EXPECT_TRUE(systemFolder(p)) << p;
  for (const char* p : {"/home/u/etc", "/home/u/var", "/library", "/tmp/usr", "/srvdata"})
    EXPECT_FALSE(systemFolder(p)) << p;
}

TEST_F(FileJobsTest, NewDirCreatesEveryLevelAndTakesAnExistingFolderAsDone) {
  // Running "a/b/c" after "a\\b\\c" shows that an existing folder is taken as done, not as a
  // failure.
  for (const char* dir : {"a\\b\\c", "a/b/c", "x/y/z"}) {
    auto r = run("NEW_DIR", jobXml("NEW_DIR", {{"dir", dir}}));
    EXPECT_EQ(r.message, "") << dir;
  }
  EXPECT_TRUE(fs::is_directory(save() + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(save() + "/x/y/z"));
  EXPECT_TRUE(log_.has("建立目錄:" + save() + "/a/b/c"));
}

TEST_F(FileJobsTest, MissingPartsOfAJobGiveTheHandlersTexts) {
  struct Case {
    const char* mode;
    std::string job;
    const char* message;
  } cases[] = {
      {"NEW_DIR", jobXml("NEW_DIR", {}), "未指定目錄名稱"},
      {"NEW_DIR", jobXml("NEW_DIR", {}, false), "建立目錄未發現 FILE 節點"},
      {"DEL_FILE", jobXml("DEL_FILE", {{"dir", "."}}), "未指定刪除檔案名稱"},
      {"DEL_FILE", jobXml("DEL_FILE", {{"name", "a"}}), "未指定路徑名稱"},
      {"MOVE_FILE", jobXml("MOVE_FILE", {{"name", "a"}, {"dir", "."}}), "未指定搬移檔案目的"},
      {"RENAME_FILE", jobXml("RENAME_FILE", {{"name", "a"}, {"dir", "."}}), "未指定新檔案名稱"},
      {"RENAME_DIR", jobXml("RENAME_DIR", {{"dir", "a"}}), "未指定新目錄名稱"},
      {"LIST", "not xml at all", "表列目錄未發現 FILE 節點"},
      {"OPEN", jobXml("OPEN", {{"name", "a.txt"}}), "未指定檔案序號"},
      {"EDIT", jobXml("EDIT", {{"name", "a.txt"}, {"idx", "1"}}), "未指定上傳更新SN參數"},
      {"SAVE", jobXml("SAVE", {{"idx", "1"}}), "未指定存放目錄"},
      {"UPLOAD", jobXml("UPLOAD", {{"name", "a.txt"}, {"dir", "."}, {"idx", "1"}}), "未指定上傳檔案SN參數"},
      {"UPLOAD_LOG", jobXml("UPLOAD_LOG", {{"dir", "/tmp"}}), "未指定上傳紀錄檔檔案名稱"},
  };
  // Each handler checks its required attributes before touching the disk and answers with its own
  // text; for LIST, an unparseable job gets the same text as a missing FILE.
  for (const auto& c : cases) {
    auto r = run(c.mode, c.job);
    EXPECT_EQ(r.message, c.message) << c.mode << " " << c.job;
  }
  // A well-formed but absent folder is reported with its full path under the save folder.
  EXPECT_EQ(run("RENAME_DIR", jobXml("RENAME_DIR", {{"dir", "nope"}, {"new", "x"}})).message,
            "指定重新命名目錄 " + save() + "/nope 不存在");
  // PRINT_ALL is not a file MODE, so run returns no value rather than a message.
  EXPECT_FALSE(jobs().run("PRINT_ALL", jobXml("PRINT_ALL", {}), {}).has_value()) << "an unknown MODE has no handler";
}

TEST_F(FileJobsTest, NamesAndFoldersLeadingOutOfTheSaveFolderAreRefused) {
  writeFile(dir_.file("outside.txt"), "keep");
  writeFile(save() + "/a.txt", "a");
  fs::create_directories(save() + "/sub");
  // link points back at the folder that holds the save folder, so paths through it must be refused
  // even though they look relative.
  fs::create_directory_symlink(dir_.path(), save() + "/link");
  struct Case {
    const char* mode;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string message;
  } cases[] = {
      {"NEW_DIR", {{"dir", "..\\escape"}}, "建立目錄失敗"},
      {"NEW_DIR", {{"dir", dir_.file("escape")}}, "建立目錄失敗"},
      {"NEW_DIR", {{"dir", "a\\..\\..\\escape"}}, "建立目錄失敗"},
      {"NEW_DIR", {{"dir", "link/escape"}}, "建立目錄失敗"},
      {"DEL_FILE", {{"name", "..\\outside.txt"}, {"dir", "."}}, "檔案刪除失敗:..\\outside.txt"},
      {"DEL_FILE", {{"name", "outside.txt"}, {"dir", ".."}}, "檔案刪除失敗:outside.txt"},
      {"DEL_FILE", {{"name", "outside.txt"}, {"dir", "link"}}, "檔案刪除失敗:outside.txt"},
      {"MOVE_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "..\\"}}, "搬移檔案失敗:a.txt"},
      {"MOVE_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "link"}}, "搬移檔案失敗:a.txt"},
      {"RENAME_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "../moved.txt"}}, "檔案重新命名失敗:a.txt"},
      {"RENAME_DIR", {{"dir", ".."}, {"new", "x"}}, "指定目錄名稱格式錯誤"},
      {"RENAME_DIR", {{"dir", "sub"}, {"new", "..\\x"}}, "目錄重新命名失敗:..\\x"},
      {"LIST", {{"dir", "..\\.."}}, "表列目錄失敗"},
      {"SAVE", {{"idx", "1"}, {"dir", "../x"}}, "另存失敗:../x"},
      {"SAVEAS", {{"idx", "1"}, {"dir", dir_.file("x")}}, "另存失敗:" + dir_.file("x")},
      {"UPLOAD_LOG", {{"name", "id_rsa"}, {"dir", "/root/.ssh"}, {"idx", "1"}, {"sn", "S"}}, "上傳紀錄檔失敗:id_rsa"},
      {"OPEN", {{"idx", "1"}, {"name", "../../evil.sh"}}, "檔案開啟失敗:../../evil.sh"},
      {"UPLOAD", {{"name", "passwd"}, {"dir", "/etc"}, {"idx", "1"}, {"sn", "S"}}, "上傳檔案失敗:passwd"},
      {"UPLOAD", {{"name", "../outside.txt"}, {"dir", "."}, {"idx", "1"}, {"sn", "S"}}, "上傳檔案失敗:../outside.txt"},
  };
  // Each refusal repeats the name or folder as the job sent it; RENAME_DIR with ".." fails the
  // format check instead.
  for (const auto& c : cases) {
    auto r = run(c.mode, jobXml(c.mode, c.attrs));
    EXPECT_EQ(r.message, c.message) << c.mode << " " << c.attrs.front().second;
  }
  // Afterwards nothing outside the save folder has changed, a.txt is still in place and no upload
  // was made.
  EXPECT_EQ(readFile(dir_.file("outside.txt")), "keep");
  EXPECT_EQ(readFile(save() + "/a.txt"), "a");
  EXPECT_FALSE(fs::exists(dir_.file("escape")));
  EXPECT_FALSE(fs::exists(dir_.file("x")));
  EXPECT_FALSE(fs::exists(dir_.file("moved.txt")));
  EXPECT_TRUE(fs::is_directory(save() + "/sub"));
  EXPECT_TRUE(sim_->ledger("uploads").empty()) << "nothing left the workstation";
}

TEST_F(FileJobsTest, RenamesAndMovesNeverReplaceAFileThatIsThere) {
  writeFile(save() + "/a.txt", "a");
  writeFile(save() + "/b.txt", "b");
  fs::create_directories(save() + "/dest");
  writeFile(save() + "/dest/a.txt", "older");
  auto rename = run("RENAME_FILE", jobXml("RENAME_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "b.txt"}}));
  // rfind at position 0 checks only that the message starts with the failure prefix; the reason
  // after it is not pinned.
  EXPECT_EQ(rename.message.rfind("檔案重新命名失敗:", 0), 0u) << rename.message;
  auto move = run("MOVE_FILE", jobXml("MOVE_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "dest"}}));
  EXPECT_EQ(move.message.rfind("搬移檔案失敗:", 0), 0u) << move.message;
  EXPECT_EQ(readFile(save() + "/b.txt"), "b");
  EXPECT_EQ(readFile(save() + "/dest/a.txt"), "older");

  // With c.txt free, the rename succeeds, and c.txt is the file moved next.
  EXPECT_EQ(run("RENAME_FILE", jobXml("RENAME_FILE", {{"name", "a.txt"}, {"dir", "."}, {"new", "c.txt"}})).message, "");
  EXPECT_EQ(run("MOVE_FILE", jobXml("MOVE_FILE", {{"name", "c.txt"}, {"dir", "."}, {"new", "sub\\deeper"}})).message,
            "搬移檔案失敗:No such file or directory")
      << "a missing target folder is the platform's failure";
  // A folder rename takes its contents along, as the read of renamed/a.txt shows.
  EXPECT_EQ(run("RENAME_DIR", jobXml("RENAME_DIR", {{"dir", "dest"}, {"new", "renamed"}})).message, "");
  EXPECT_EQ(readFile(save() + "/renamed/a.txt"), "older");
  EXPECT_EQ(run("DEL_FILE", jobXml("DEL_FILE", {{"name", "c.txt"}, {"dir", "."}})).message, "");
  // A second delete of the same name finds nothing and reports the full path.
  EXPECT_EQ(run("DEL_FILE", jobXml("DEL_FILE", {{"name", "c.txt"}, {"dir", "."}})).message,
            "指定刪除的檔案 " + save() + "/c.txt 不存在");
}

TEST_F(FileJobsTest, ListingCarriesFoldersAndFilesButNotHiddenOrSystemEntries) {
  fs::create_directories(save() + "/docs/b");
  fs::create_directories(save() + "/docs/.cache");
  writeFile(save() + "/docs/c.ddd", "1234");
  writeFile(save() + "/docs/.hidden", "x");
  // Of the four entries only b and c.ddd are listed: names starting with a dot are left out,
  // folders and files alike.
  auto r = run("LIST", jobXml("LIST", {{"dir", "docs"}}));
  ASSERT_EQ(r.message, "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.content.c_str())) << r.content;
  auto root = doc.document_element();
  EXPECT_STREQ(root.name(), "LIST");
  EXPECT_EQ(root.attribute("dir").as_string(), save() + "/docs");
  EXPECT_STREQ(root.attribute("return").as_string(), "true");
  EXPECT_EQ(std::distance(root.begin(), root.end()), 2) << r.content;
  EXPECT_STREQ(root.child("FOLDER").attribute("NAME").as_string(), "b");
  EXPECT_STREQ(root.child("FILE").attribute("NAME").as_string(), "c.ddd");
  EXPECT_STREQ(root.child("FILE").attribute("SIZE").as_string(), "4");
  // MODIFY always has 19 characters; SIZE is the byte count, 4 for "1234".
  EXPECT_EQ(std::string(root.child("FILE").attribute("MODIFY").as_string()).size(), 19u);

  // A missing folder is made; the log folder listing takes a whole path and leaves system folders out.
  EXPECT_EQ(run("LIST", jobXml("LIST", {{"dir", "new\\one"}})).message, "");
  EXPECT_TRUE(fs::is_directory(save() + "/new/one"));
  // LIST_LOG takes an absolute folder, here the root; etc, usr, proc and sys are filtered out
  // while tmp stays.
  auto logs = run("LIST_LOG", jobXml("LIST_LOG", {{"dir", "/"}}));
  ASSERT_EQ(logs.message, "");
  for (const char* hidden : {"NAME=\"etc\"", "NAME=\"usr\"", "NAME=\"proc\"", "NAME=\"sys\""})
    EXPECT_EQ(logs.content.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(logs.content.find("NAME=\"tmp\""), std::string::npos) << logs.content;
  // For LIST_LOG a relative folder is not joined to the save folder; it is refused.
  EXPECT_EQ(run("LIST_LOG", jobXml("LIST_LOG", {{"dir", "relative\\logs"}})).message,
            "指定目錄 relative\\logs 不存在或建立失敗");
}

TEST_F(FileJobsTest, OpenedDocumentsGetUniqueNamesAndAreRecordedForTheDay) {
  JobIds ids = issue("報告.txt", "內容");
  std::vector<std::string> opened;
  for (int i = 0; i < 3; ++i) {
    // The same name three times: each download takes the next free name instead of overwriting.
    auto r = run("OPEN", jobXml("OPEN", {{"name", "報告.txt"}, {"idx", "1"}}), ids);
    ASSERT_EQ(r.message, "") << i;
  }
  for (const char* name : {"報告.txt", "報告(1).txt", "報告(2).txt"})
    EXPECT_EQ(readFile(temp() + "/" + name), "內容") << name;
  EXPECT_EQ(scripts_.calls(),
            (std::vector<std::string>{temp() + "/報告.txt", temp() + "/報告(1).txt", temp() + "/報告(2).txt"}));
  // Each opened document is keyed in today's section of the opened-attachment list, one key per
  // file, so three opens give three keys.
  auto keys =
      ini::keyNames(attachOpenedSection(qor::clock().localTime()), profile::openedAttachmentListPath(profile()));
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(log_.has("開啟檔案:" + temp() + "/報告(2).txt"));

  // The desktop cannot open it: the helper's reason is reported with the path.
  writeScript(scripts_.openPath, 3, scripts_.callsPath);
  // The open helper now exits with status 3, and the message adds the reason for that status after
  // the path. The name still advances to (3) because three copies already exist.
  EXPECT_EQ(run("OPEN", jobXml("OPEN", {{"name", "報告.txt"}, {"idx", "1"}}), ids).message,
            "開啟檔案失敗:" + temp() + "/報告(3).txt(A required tool could not be found.)");
  // idx 9 names no issued file, so the download fails and the message carries the plain path.
  EXPECT_EQ(run("OPEN", jobXml("OPEN", {{"name", "x.txt"}, {"idx", "9"}}), ids).message,
            "開啟檔案:" + temp() + "/x.txt,下載失敗");
}

// A name without an extension takes the FILE's ext, which is the server's too: it stays the tail of a
// name in the temporary folder, even where a folder would let a path climb out of it.
TEST_F(FileJobsTest, TheServersExtensionNeverLeadsAnOpenedFileOutOfTheTemporaryFolder) {
  JobIds ids = issue("報告", "內容");
  fs::create_directories(temp() + "/報告.");
  struct Case {
    const char* ext;
    const char* local;
  } cases[] = {{"/../../escaped.sh", "報告._.._.._escaped.sh"}, {"..", "報告"}, {"txt", "報告.txt"}};
  // Separators in ext become underscores, so "/../../escaped.sh" ends up as "._.._.._escaped.sh"
  // after the name; ".." adds no extension at all.
  for (const Case& c : cases) {
    auto r = run("OPEN", jobXml("OPEN", {{"name", "報告"}, {"idx", "1"}, {"ext", c.ext}}), ids);
    EXPECT_EQ(r.message, "") << c.ext;
    EXPECT_EQ(readFile(temp() + "/" + c.local), "內容") << c.ext;
  }
  // No file appeared above the temporary folder, and the helper got the three local paths in
  // order.
  EXPECT_FALSE(fs::exists(dir_.file("escaped.sh")));
  EXPECT_EQ(scripts_.calls(),
            (std::vector<std::string>{temp() + "/報告._.._.._escaped.sh", temp() + "/報告", temp() + "/報告.txt"}));
}

TEST_F(FileJobsTest, EditKeepsTheSerialNumberForTheUploadBack) {
  JobIds ids = issue("簽呈.docx", "DOCX");
  auto r = run("EDIT", jobXml("EDIT", {{"name", "簽呈.docx"}, {"idx", "1"}, {"sn", "SN42"}}), ids);
  ASSERT_EQ(r.message, "");
  // sn and idx come back in the result for the task report, and the opened list keeps the serial
  // and the server for a later upload.
  EXPECT_EQ(r.sn, "SN42");
  EXPECT_EQ(r.idx, "1");
  auto entry = opened_.find(temp() + "/簽呈.docx");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->serial, "SN42");
  EXPECT_EQ(entry->server, sim_->papyraUrl());
  EXPECT_EQ(scripts_.calls(), std::vector<std::string>{temp() + "/簽呈.docx"});
}

TEST_F(FileJobsTest, SaveAsAsksForAFolderOnceAndUsesItAgain) {
  JobIds ids = issue("a.pdf", "PDF");
  // The second save into the same folder takes the next free name, a(1).pdf; backslashes in dir
  // become nested folders.
  EXPECT_EQ(run("SAVE", jobXml("SAVE", {{"idx", "1"}, {"name", "a.pdf"}, {"dir", "in\\box"}}), ids).message, "");
  EXPECT_EQ(run("SAVE", jobXml("SAVE", {{"idx", "1"}, {"name", "a.pdf"}, {"dir", "in\\box"}}), ids).message, "");
  EXPECT_EQ(readFile(save() + "/in/box/a(1).pdf"), "PDF");

  // dir "0" asks the UI for a folder; with none queued, the handler reports that no folder was
  // given.
  EXPECT_EQ(run("SAVEAS", jobXml("SAVEAS", {{"idx", "1"}, {"name", "a.pdf"}, {"dir", "0"}}), ids).message,
            "未指定存放目錄")
      << "no folder chosen";
  std::string chosen = dir_.file("chosen");
  // Only one path is queued. The first SAVEAS uses it and the second reuses the remembered folder,
  // which is why the second copy is a(1).pdf in the same place.
  ui_.queuePaths({chosen});
  EXPECT_EQ(run("SAVEAS", jobXml("SAVEAS", {{"idx", "1"}, {"name", "a.pdf"}, {"dir", "0"}}), ids).message, "");
  EXPECT_EQ(run("SAVEAS", jobXml("SAVEAS", {{"idx", "1"}, {"name", "a.pdf"}, {"dir", "0"}}), ids).message, "");
  EXPECT_EQ(readFile(chosen + "/a.pdf"), "PDF");
  EXPECT_EQ(readFile(chosen + "/a(1).pdf"), "PDF");
  EXPECT_EQ(jobs().rememberedSaveAsFolder(), chosen);
}

TEST_F(FileJobsTest, MailOutcomesMapOntoTheToolsMessages) {
  std::string attachment = dir_.file("a.pdf");
  writeFile(attachment, "PDF");
  struct Case {
    int status;
    const char* message;
  } cases[] = {{0, ""},
               {2, "匯出至電子郵件失敗：找不到要發送的附件"},
               {3, "匯出至電子郵件失敗：無法取得可傳送的電子郵件軟體"},
               {4, "匯出至電子郵件失敗：系統發生未指定的錯誤"},
               {5, "匯出至電子郵件失敗：開啟附件失敗"},
               {7, "匯出至電子郵件失敗：7"}};
  // The mail script exits with each status: 0 is success, 2 to 5 have their own texts, and any
  // other status is shown as its number.
  for (const auto& c : cases) {
    writeScript(scripts_.mailPath, c.status, scripts_.callsPath);
    XdgLauncher launcher(scripts_.programs());
    EXPECT_EQ(sendMail(launcher, attachment), c.message) << "status " << c.status;
  }
  // A missing attachment gives the same text as status 2, and a missing mail program the same text
  // as status 3.
  XdgLauncher launcher(scripts_.programs());
  EXPECT_EQ(sendMail(launcher, dir_.file("gone.pdf")), "匯出至電子郵件失敗：找不到要發送的附件");
  auto programs = scripts_.programs();
  programs.mail = dir_.file("no-such-mailer");
  XdgLauncher none(programs);
  EXPECT_EQ(sendMail(none, attachment), "匯出至電子郵件失敗：無法取得可傳送的電子郵件軟體");
  // mailResultText maps its codes apart from the script's exit statuses above: 0, 1 and 3 all give
  // no text.
  for (int code : {0, 1, 3}) EXPECT_EQ(mailResultText(code), "") << "a closed composer is no failure: " << code;

  // The job: the document is downloaded and handed over as the only attachment.
  writeScript(scripts_.mailPath, 0, scripts_.callsPath);
  JobIds ids = issue("函.pdf", "PDF");
  EXPECT_EQ(run("SEND_MAIL", jobXml("SEND_MAIL", {{"idx", "1"}, {"name", "函.pdf"}}), ids).message, "");
  auto calls = scripts_.calls();
  // The mailer's last two arguments are --attach and the downloaded path.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "--attach");
  EXPECT_EQ(calls.back(), temp() + "/函.pdf");
}

TEST(AttachmentPurge, FilesOlderThanTheHoldDaysGoWithTheirSections) {
  TempDir dir;
  std::string profilePath = dir.file("QorPrint.ini");
  ManualClock clock(1744286400);  // 2025-04-10 12:00 UTC
  std::map<int, std::string> files;
  for (int age : {0, 1, 3, 4, 5, 50, 102, 103}) {
    files[age] = dir.file("f" + std::to_string(age) + ".txt");
    writeFile(files[age], "x");
    // Each file is recorded on a different day, age days before the clock's time.
    recordOpenedAttachment(profilePath, files[age], LocalTime::fromEpoch(clock.epochSeconds() - age * 86400));
  }
  // The four records aged 4, 5, 50 and 102 days are purged with their files. Those aged 0, 1 and 3
  // are within the three hold days, and the one aged 103 is left as well.
  EXPECT_EQ(purgeOldAttachments(profilePath, 3, clock), 4);
  for (auto& [age, path] : files)
    EXPECT_EQ(fileExists(path), age <= 3 || age == 103) << "recorded " << age << " days ago";
  // Each record had its own day, so eight sections minus the four purged leaves four.
  auto sections = ini::sectionNames(profile::openedAttachmentListPath(profilePath));
  EXPECT_EQ(sections.size(), 4u);
  // Section names are the local date as text, taken from the LocalTime passed in.
  EXPECT_EQ(attachOpenedSection(LocalTime::fromEpoch(clock.epochSeconds())), "2025-04-10");
  EXPECT_EQ(attachOpenedSection(LocalTime::fromEpoch(clock.epochSeconds() - 100 * 86400)), "2024-12-31");
}

}  // namespace
}  // namespace qor::print
