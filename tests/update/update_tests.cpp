// The version check and update operations: names, URLs and answers on their own, and against the
// office server simulator the version exchange, companion file replacement and profile fragments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/request_client.h"
#include "common/update.h"
#include "platform/file_digest.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

// Tests the version check and update functions in two ways. Pure tests feed names, URLs, answer
// texts and file bytes straight to the update functions. UpdateSimTest runs the network operations
// against the simulator process through a RequestClient. The simulator is shaped per test with a
// scenario of offered versions, served files and injected faults, and its request ledger is read
// back to check what was sent. Checks on disk compare whole file bytes and modes, so a partial
// write or a leftover temporary file shows up as a failure.
const std::string kStandins = QOR_UPGRADE_STANDIN_DIR;

// Returns whatever readWholeFile placed in the string; its result is not checked.
std::string bytesOf(const std::string& path) {
  std::string b;
  readWholeFile(path, b);
  return b;
}

// Masks to the permission bits, including setuid, setgid and sticky, so 0750 compares exactly;
// gives 0 when stat fails.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The check URL keeps everything up to the /zqPath/ segment and appends
// version/tools/<name>/chk_curver.aspx. The name is the file's base name without a lib prefix or a
// .so/.exe ending; for example, /opt/qor/libpgx32u.so becomes pgx32u.
TEST(UpdateUrls, CheckUrlsAndNamesFollowTheProfile) {
  struct Case {
    const char *zq, *zqPath, *file, *url;
  } cases[] = {
      {"https://host/zq/login", "zq", "/opt/qor/QorPrint", "https://host/zq/version/tools/QorPrint/chk_curver.aspx"},
      // The segment is looked for with its slashes, so "zqs" in the host part does not count.
      {"http://zqs.host/zq/maintain/x.aspx", "zq", "/opt/qor/Wirebox",
       "http://zqs.host/zq/version/tools/Wirebox/chk_curver.aspx"},
      {"http://h/other/zq2/a.aspx", "zq2", "/opt/qor/libpgx32u.so",
       "http://h/other/zq2/version/tools/pgx32u/chk_curver.aspx"},
      {"http://h/zq/a.aspx", "zq", "C:/x/QorPrint.exe", "http://h/zq/version/tools/QorPrint/chk_curver.aspx"},
      // No such segment: nowhere to ask.
      {"http://h/login.aspx", "zq", "/opt/qor/QorPrint", ""},
      {"http://h/zq/a.aspx", "", "/opt/qor/QorPrint", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update::checkUrl(c.zq, c.zqPath, c.file), c.url) << c.zq << " " << c.file;

  EXPECT_EQ(update::updaterCheckUrl("https://host/zq/login"),
            "https://host/zq/version/tools/QorUpGrade/chk_curver.aspx");
  // This function takes no segment argument; a URL without /zq/ gives an empty result.
  EXPECT_EQ(update::updaterCheckUrl("https://host/login"), "");
  // A sibling replaces only the last path part of the check URL, which is how the download and
  // fragment URLs below are built.
  EXPECT_EQ(update::siblingUrl("http://h/zq/version/tools/QorPrint/chk_curver.aspx", "version.xml"),
            "http://h/zq/version/tools/QorPrint/version.xml");
  // Only the scheme changes; an https URL comes back unchanged, which the retry test relies on
  // when it expects the same URL twice.
  EXPECT_EQ(update::httpsRetryUrl("http://h/zq/x.aspx"), "https://h/zq/x.aspx");
  EXPECT_EQ(update::httpsRetryUrl("https://h/zq/x.aspx"), "https://h/zq/x.aspx");
  // A Windows DLL name has no check on this platform, while a plain program path does.
  EXPECT_FALSE(update::checkedOnThisPlatform("mfc100u.dll"));
  EXPECT_TRUE(update::checkedOnThisPlatform("/opt/qor/Wirebox"));
  // Each rejected name could leave the download folder, is blank, holds a control character or is
  // over 255 characters; the longest accepted name is exactly 255 characters.
  for (const std::string& bad : std::vector<std::string>{"", "..", "../QorPrint", "a/b", "a\\b", "x..y", ".", "  ",
                                                         "a\tb", std::string(256, 'Q')})
    EXPECT_FALSE(update::acceptableDownloadName(bad)) << bad;
  EXPECT_TRUE(update::acceptableDownloadName("QorPrint_1.0.3.200"));
  EXPECT_TRUE(update::acceptableDownloadName(std::string(255, 'Q')));
}

// An answer counts as newer only with value='yes' and a nonempty file name; a file name holding a
// path is counted in refused rather than dropped silently.
TEST(UpdateAnswer, ReadsFileFragmentsAndRefusesPaths) {
  const std::string check = "http://h/zq/version/tools/QorPrint/chk_curver.aspx";
  struct Case {
    const char* name;
    const char* answer;
    bool newer;
    const char* download;
    std::vector<update::Fragment> fragments;
    size_t refused;
  } cases[] = {
      {"Newer",
       "<RESPONSE value='yes'><VER file='QorPrint_2' action='2025-1-2' ignore='no'/></RESPONSE>",
       true,
       "http://h/zq/version/tools/QorPrint/QorPrint_2",
       {},
       0},
      {"YesWithoutFile", "<RESPONSE value='yes'><VER file=''/></RESPONSE>", false, "", {}, 0},
      {"No", "<RESPONSE value='no'><VER file='QorPrint_2'/></RESPONSE>", false, "", {}, 0},
      {"NotXml", "<html>error", false, "", {}, 0},
      {"Empty", "", false, "", {}, 0},
      {"PathInFile", "<RESPONSE value='yes'><VER file='../../bin/sh'/></RESPONSE>", false, "", {}, 1},
      {"Fragments",
       "<RESPONSE value='no'><X><INI file='a.ini' method='update'/><INI file=''/><INI file='b.ini' "
       "method='remove'/><INI file='c/d.ini'/></X></RESPONSE>",
       false,
       "",
       {{"http://h/zq/version/tools/QorPrint/a.ini", false}, {"http://h/zq/version/tools/QorPrint/b.ini", true}},
       1},
  };
  // In Fragments, the empty INI entry is skipped without a refusal, c/d.ini is the one refusal,
  // and only method='remove' sets removal; each kept URL is a sibling of the check URL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = update::readVersionAnswer(c.answer, check);
    EXPECT_EQ(a.newer, c.newer);
    EXPECT_EQ(a.downloadUrl, c.download);
    ASSERT_EQ(a.fragments.size(), c.fragments.size());
    for (size_t i = 0; i < c.fragments.size(); ++i) {
      EXPECT_EQ(a.fragments[i].url, c.fragments[i].url);
      EXPECT_EQ(a.fragments[i].removal, c.fragments[i].removal);
    }
    EXPECT_EQ(a.refused.size(), c.refused);
  }
  // The VER attributes action and ignore come back as their raw text.
  const auto dated = update::readVersionAnswer(cases[0].answer, check);
  EXPECT_EQ(dated.action, "2025-1-2");
  EXPECT_EQ(dated.ignore, "no");
}

// checkSuiteFile sorts a downloaded file: a complete stamped program is Ok, and any prefix of it
// is Truncated, even one byte short. Non-ELF bytes, including an empty file, are NotElf.
TEST(UpdateFiles, OnlyAWholeStampedProgramPasses) {
  test::TempDir dir;
  const std::string v2 = bytesOf(kStandins + "standin_tool_v2");
  struct Case {
    const char* name;
    std::string bytes;
    update::FileCheck expected;
  } cases[] = {
      {"Whole", v2, update::FileCheck::Ok},
      {"CutAtTheEnd", v2.substr(0, v2.size() - 1), update::FileCheck::Truncated},
      {"CutInTheMiddle", v2.substr(0, v2.size() / 2), update::FileCheck::Truncated},
      {"HeaderOnly", v2.substr(0, 64), update::FileCheck::Truncated},
      {"Html", "<html><body>404</body></html>", update::FileCheck::NotElf},
      {"Empty", "", update::FileCheck::NotElf},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(writeWholeFile(path, c.bytes));
    EXPECT_EQ(update::checkSuiteFile(path), c.expected) << c.name;
  }
  // A missing path and a folder both give Unreadable, not NotElf.
  EXPECT_EQ(update::checkSuiteFile(dir.file("missing")), update::FileCheck::Unreadable);
  EXPECT_EQ(update::checkSuiteFile(dir.path()), update::FileCheck::Unreadable);
}

class UpdateSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    RequestClient::Settings s;
    s.sslForTest = 1;  // the simulator's certificate is its own
    s.connectTimeoutMs = 5000;
    client_.configure(s);
    install_ = dir_.path() + "/qor/";
    ASSERT_TRUE(createFolderLevels(install_));
  }
  // Uses the simulator's zq URL, optionally over https, with the file in the install folder, so
  // the tool name follows the same rules as in the URL test.
  std::string checkUrlFor(const std::string& file, bool https = false) {
    return update::checkUrl(sim_.zqUrl(https), "zq", install_ + file);
  }
  // The path is relative to the version/tools folder, as the sibling URLs built from checkUrlFor
  // show; a null control reply means the simulator did not take the file.
  void serve(const std::string& path, const std::string& bytes) {
    Json::Value f;
    f["path"] = path;
    f["contentBase64"] = base64Encode(bytes);
    ASSERT_FALSE(sim_.control("POST", "files", f).isNull());
  }

  test::OfficeSimProcess sim_;
  NullLogSink log_;
  RequestClient client_{log_};
  test::TempDir dir_;
  std::string install_;
};

TEST_F(UpdateSimTest, TheVersionQuerySendsTheStampOrTheMissingVersionAndSkipsUnreadableFiles) {
  Json::Value scenario;
  Json::Value v;
  v["tool"] = "QorPrint";
  v["version"] = "1.0.0.9";
  v["file"] = "QorPrint_9";
  scenario["versions"].append(v);
  v["tool"] = "pgx32u";
  v["version"] = "1.0.3.9";
  v["file"] = "pgx32u_9.so";
  scenario["versions"].append(v);
  ASSERT_TRUE(sim_.applyScenario(scenario));
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", install_ + "QorPrint"));
  ASSERT_TRUE(writeWholeFile(install_ + "Wirebox", "no stamp here"));

  auto own = update::queryVersion(client_, log_, checkUrlFor("QorPrint"), install_ + "QorPrint", "0.0.0.0");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->newer);
  EXPECT_EQ(own->downloadUrl, sim_.httpUrl("/zq/version/tools/QorPrint/QorPrint_9"));
  auto missing = update::queryVersion(client_, log_, checkUrlFor("libpgx32u.so"), install_ + "libpgx32u.so", "1.0.3.1");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->newer);
  // Neither a file without a readable stamp nor one that has no place here is asked about.
  EXPECT_FALSE(update::queryVersion(client_, log_, checkUrlFor("Wirebox"), install_ + "Wirebox", "2018.12.1.1"));
  EXPECT_FALSE(update::queryVersion(client_, log_, checkUrlFor("mfc100u.dll"), install_ + "mfc100u.dll", "0.0.0.0"));

  // Only two checks arrive, so the two skipped files caused no request; each entry also carries
  // the machine's IPv4 address.
  const Json::Value checks = sim_.ledger("versionChecks");
  ASSERT_EQ(checks.size(), 2u) << checks.toStyledString();
  EXPECT_EQ(checks[0]["tool"].asString(), "QorPrint");
  EXPECT_EQ(checks[0]["version"].asString(), "1.0.0.1");
  EXPECT_EQ(checks[1]["tool"].asString(), "pgx32u");
  EXPECT_EQ(checks[1]["version"].asString(), "1.0.3.1");
  EXPECT_EQ(checks[0]["ip"].asString(), update::machineIpv4());
}

TEST_F(UpdateSimTest, AFailedExchangeIsTriedOnceMoreAndTwoFailuresMeanNothingNewer) {
  Json::Value v;
  v["tool"] = "QorPrint";
  v["version"] = "1.0.0.9";
  v["file"] = "QorPrint_9";
  Json::Value scenario;
  scenario["versions"].append(v);
  ASSERT_TRUE(sim_.applyScenario(scenario));
  Json::Value fault;
  fault["page"] = "chk_curver.aspx";
  fault["mode"] = "drop";
  fault["times"] = 1;
  ASSERT_TRUE(sim_.addFault(fault));
  // Already https: the same URL a second time.
  EXPECT_TRUE(update::askVersion(client_, log_, checkUrlFor("QorPrint", true), "1.0.0.1", "10.0.0.1").newer);
  // The dropped first request plus its single retry.
  EXPECT_EQ(sim_.requests(0, "chk_curver.aspx").size(), 2u);

  // times -1 drops every request, so both tries fail and the answer reads as nothing newer.
  fault["times"] = -1;
  ASSERT_TRUE(sim_.addFault(fault));
  EXPECT_FALSE(update::askVersion(client_, log_, checkUrlFor("QorPrint"), "1.0.0.1", "10.0.0.1").newer);
}

struct BadDownload {
  const char* name;
  const char* served;  // what the server gives for the file, "" = nothing at all
};
class CompanionTest : public UpdateSimTest, public ::testing::WithParamInterface<BadDownload> {};

TEST_F(UpdateSimTest, ACompanionFileIsReplacedKeepingItsPermissionsAndACopy) {
  const std::string file = install_ + "Wirebox";
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", file));
  ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
  serve("Wirebox/Wirebox_2", bytesOf(kStandins + "standin_tool_v2"));

  EXPECT_TRUE(
      update::replaceCompanionFile(client_, log_, update::siblingUrl(checkUrlFor("Wirebox"), "Wirebox_2"), file));
  EXPECT_EQ(readFileVersion(file).value_or(""), "1.0.0.2");
  EXPECT_EQ(modeOf(file), 0750u);
  // The old bytes are kept beside the file as .tmp, while the new file keeps the old 0750 mode.
  EXPECT_EQ(bytesOf(file + ".tmp"), bytesOf(kStandins + "standin_tool_v1"));
}

TEST_P(CompanionTest, ABadDownloadLeavesTheWorkingFileAlone) {
  const std::string file = install_ + "Wirebox";
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", file));
  const std::string v2 = bytesOf(kStandins + "standin_tool_v2");
  const std::string served = GetParam().served;
  // NotServed serves nothing at all; the other cases serve half a file or an error page.
  if (served == "cut")
    serve("Wirebox/Wirebox_2", v2.substr(0, v2.size() / 2));
  else if (served == "html")
    serve("Wirebox/Wirebox_2", "<html><body>Server Error</body></html>");
  // For PathInName the bytes do exist one level up, so the failure comes from the ../ in the name,
  // not from a missing file.
  const std::string url = update::siblingUrl(checkUrlFor("Wirebox"), served == "path" ? "../Wirebox_2" : "Wirebox_2");
  if (served == "path") serve("Wirebox_2", v2);

  EXPECT_FALSE(update::replaceCompanionFile(client_, log_, url, file));
  // On every failure the working file keeps its v1 bytes, and no .new download may be left beside
  // it.
  EXPECT_EQ(bytesOf(file), bytesOf(kStandins + "standin_tool_v1"));
  EXPECT_FALSE(fileExists(file + ".new"));
}
INSTANTIATE_TEST_SUITE_P(Downloads, CompanionTest,
                         ::testing::Values(BadDownload{"NotServed", ""}, BadDownload{"CutShort", "cut"},
                                           BadDownload{"ErrorPage", "html"}, BadDownload{"PathInName", "path"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateSimTest, FragmentsMergeAndRemoveKeysAndTheSigningToolKeepsItsServers) {
  serve("QorSignTSR/add.ini", "[SYSTEM]\r\nNEW_KEY=5\r\nZQ=\r\n");
  serve("QorSignTSR/del.ini", "[SYSTEM]\r\nOLD_KEY=\r\nWF2=\r\n");
  const std::string add = update::siblingUrl(checkUrlFor("QorSignTSR"), "add.ini");
  const std::string del = update::siblingUrl(checkUrlFor("QorSignTSR"), "del.ini");
  // Each pass writes a fresh profile file, so the unguarded and guarded runs do not see each
  // other's changes.
  for (auto guard : {update::FragmentGuard::None, update::FragmentGuard::ServerKeys}) {
    const bool guarded = guard == update::FragmentGuard::ServerKeys;
    SCOPED_TRACE(guarded ? "signing tool" : "print tool");
    const std::string profile = dir_.file(guarded ? "QorSignTSR.ini" : "QorPrint.ini");
    ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ", "http://h/zq/a.aspx", profile));
    ASSERT_TRUE(ini::writeString("SYSTEM", "WF2", "http://h/wf2/", profile));
    ASSERT_TRUE(ini::writeString("SYSTEM", "OLD_KEY", "1", profile));

    // add.ini sets NEW_KEY and empties ZQ; with ServerKeys the ZQ line is kept, and a WEIRD_SET
    // entry records the blocked key instead.
    EXPECT_TRUE(update::applyUpdateFragment(client_, profile, add, guard));
    EXPECT_EQ(ini::getString("SYSTEM", "NEW_KEY", "", 64, profile), "5");
    EXPECT_EQ(ini::getString("SYSTEM", "ZQ", "", 64, profile), guarded ? "http://h/zq/a.aspx" : "");
    EXPECT_EQ(ini::getString("WEIRD_SET", "ZQ", "", 64, profile), guarded ? "空值" : "");

    // del.ini removes OLD_KEY and WF2; with ServerKeys, WF2 stays and WEIRD_DEL records it.
    EXPECT_TRUE(update::applyRemovalFragment(client_, profile, del, guard));
    EXPECT_EQ(ini::getString("SYSTEM", "OLD_KEY", "gone", 64, profile), "gone");
    EXPECT_EQ(ini::getString("SYSTEM", "WF2", "gone", 64, profile), guarded ? "http://h/wf2/" : "gone");
    EXPECT_EQ(ini::getString("WEIRD_DEL", "WF2", "", 64, profile), guarded ? "不可移除" : "");

    // A fragment that cannot be fetched changes nothing.
    const std::string before = bytesOf(profile);
    EXPECT_FALSE(update::applyUpdateFragment(client_, profile,
                                             update::siblingUrl(checkUrlFor("QorSignTSR"), "none.ini"), guard));
    EXPECT_FALSE(update::applyRemovalFragment(client_, profile,
                                              update::siblingUrl(checkUrlFor("QorSignTSR"), "none.ini"), guard));
    EXPECT_EQ(bytesOf(profile), before);
  }
}

TEST_F(UpdateSimTest, AFragmentThatIsNoProfileTextChangesNothing) {
  const std::string profile = dir_.file("QorPrint.ini");
  ASSERT_TRUE(ini::writeString("SYSTEM", "ZQ", "http://h/zq/a.aspx", profile));
  const std::string before = bytesOf(profile);
  // Binary is built with an explicit length of 18 because it holds NUL bytes; HugeLine is one 8
  // MiB line (8u << 20 = 8,388,608 bytes).
  struct Case {
    const char* name;
    std::string served;
    bool applies;
  } cases[] = {
      // An error page of the server: key=value pairs in it must not reach the profile.
      {"ErrorPage", "<html>\r\n<meta http-equiv=\"a\" content=\"b\">\r\n[SYSTEM]\r\nZQ=x\r\n</html>", false},
      {"Binary",
       std::string("\x7f"
                   "ELF\0\0[SYSTEM]\nZQ=x\n",
                   18),
       false},
      {"HugeLine", std::string(8u << 20, 'A'), false},
      // Nothing to merge or remove is no failure.
      {"Empty", "", true},
      {"CommentsOnly", "; nothing this time\r\n\r\n", true},
  };
  // Each case serves its text at the same path before both calls. The profile must keep its
  // starting bytes after each case, whether the call refuses the text or finds nothing to do.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("QorPrint/odd.ini", c.served);
    const std::string url = update::siblingUrl(checkUrlFor("QorPrint"), "odd.ini");
    // Refused text gives false from both calls; empty or comment-only text gives true.
    EXPECT_EQ(update::applyUpdateFragment(client_, profile, url), c.applies);
    EXPECT_EQ(update::applyRemovalFragment(client_, profile, url), c.applies);
    EXPECT_EQ(bytesOf(profile), before);
  }
}

TEST_F(UpdateSimTest, ADownloadThatStallsEndsWithoutReplacingAnything) {
  RequestClient::Settings s = client_.settings();
  // An idle limit of 1500 ms, so the hang fault ends the download within the test's time.
  s.downloadIdleTimeoutMs = 1500;
  client_.configure(s);
  const std::string file = install_ + "Wirebox";
  ASSERT_TRUE(copyFileOver(kStandins + "standin_tool_v1", file));
  const std::string profile = dir_.file("QorPrint.ini");
  ASSERT_TRUE(ini::writeString("SYSTEM", "KEPT", "1", profile));
  const std::string profileBefore = bytesOf(profile);
  serve("Wirebox/Wirebox_2", bytesOf(kStandins + "standin_tool_v2"));
  serve("Wirebox/add.ini", "[SYSTEM]\r\nKEPT=0\r\n");
  for (const char* page : {"Wirebox_2", "add.ini"}) {
    Json::Value hang;
    hang["page"] = page;
    hang["mode"] = "hang";
    // Each page sends 8 bytes and then stalls, so the failure is a stall mid-download, not a
    // missing page.
    hang["cutAfter"] = 8;
    ASSERT_TRUE(sim_.addFault(hang));
  }
  test::LogCollector log;

  EXPECT_FALSE(
      update::replaceCompanionFile(client_, log, update::siblingUrl(checkUrlFor("Wirebox"), "Wirebox_2"), file));
  EXPECT_FALSE(update::applyUpdateFragment(client_, profile, update::siblingUrl(checkUrlFor("Wirebox"), "add.ini")));

  // After both failures the file and profile keep their bytes, and neither the .new file nor its
  // .new.part~ partial is left.
  EXPECT_EQ(bytesOf(file), bytesOf(kStandins + "standin_tool_v1"));
  EXPECT_EQ(bytesOf(profile), profileBefore);
  EXPECT_FALSE(fileExists(file + ".new"));
  EXPECT_FALSE(fileExists(file + ".new.part~"));
  EXPECT_TRUE(log.has("Wirebox_2")) << "the failed download is logged";
}

}  // namespace
}  // namespace qor
