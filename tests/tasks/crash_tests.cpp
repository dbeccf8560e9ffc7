// A job cut short by the end of the tool: QorPrint is killed while it downloads a job's file; the
// next QorPrint reports that job as damaged before it asks for new work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile_ini.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// A program started with extra environment values; killed at the end when it is still there.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& x : extraEnv) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  bool running() const { return pid_ > 0; }
  // Waits for the program to end by itself; its exit status (-1 when it did not run).
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGTERM, then SIGKILL when the program has not ended within 15 seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill9();
  }

 private:
  pid_t pid_ = -1;
};

TEST(TaskCrash, JobCutShortByAKillIsReportedDamagedAtTheNextStart) {
  ASSERT_TRUE(fs::exists(programFolder() + "QorPrint")) << "QorPrint is not built";
  OfficeSimProcess::Options options;
  options.https = false;
  OfficeSimProcess sim(options);
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  ASSERT_TRUE(sim.addAccount("A1", "demo"));

  // The tool's data folder is named after its program folder, inside the public folder.
  TempDir dir;
  const std::string programs = programFolder();
  const std::string publicFolder = dir.file("public");
  const fs::path data = fs::path(publicFolder) / fs::path(programs).parent_path().filename();
  fs::create_directories(data);
  fs::create_directories(dir.file("tmp"));
  const std::string profile = (data / "QorPrint.ini").string();
  fs::copy_file(programs + "QorPrint.ini", profile);
  Child setup({QOR_DEMO_HOST, "profile", profile, sim.zqUrl(), "A1", "demo", dir.file("tmp") + "/"}, {},
              dir.file("setup.log"));
  ASSERT_EQ(setup.wait(), 0);
  // Other tests may run a QorPrint of the same folder at the same time: this one is on its own.
  ASSERT_TRUE(ini::writeString("SYSTEM", "MutexID", "QorPrintTaskCrash" + std::to_string(getpid()), profile));
  ASSERT_TRUE(ini::writeString("SYSTEM", "ONE_AT_A_TIME", "0", profile));
  // The demo's profile keeps a watchdog, which would start the killed tool again beside this test's.
  ASSERT_TRUE(ini::writeString("DEBUG", "WATCHDOG_INSTALLED", "0", profile));

  const std::vector<std::string> env = {"QOR_PUBLIC_DIR=" + publicFolder, "QT_QPA_PLATFORM=offscreen",
                                        "CUPS_SERVER=" + dir.file("no-cupsd.sock"),
                                        "QOR_WINDOWS_DIR=" + dir.file("windows")};
  // The job's file never finishes arriving: the tool is in the middle of the job when it is killed.
  Json::Value hang;
  hang["page"] = "GetFile.aspx";
  hang["mode"] = "hang";
  ASSERT_TRUE(sim.addFault(hang));
  Json::Value job;
  job["uid"] = "A1";
  job["files"][0]["name"] = "a";
  job["files"][0]["ext"] = "ddd";
  job["files"][0]["content"] = "<ddd/>";
  Json::Value cut = sim.queueJob(job);
  ASSERT_FALSE(cut.isNull());
  {
    Child tool({programs + "QorPrint"}, env, dir.file("first.log"));
    ASSERT_TRUE(tool.running());
    ASSERT_TRUE(sim.waitForRequests("getfile.aspx", 1, 90000)) << sim.output();
    ini::dropCache();
    EXPECT_EQ(ini::getString("SYSTEM", "LAST_SID", "", 64, profile), cut["sid"].asString());
    tool.kill9();
  }
  EXPECT_EQ(sim.ledger("reports").size(), 0u);

  ASSERT_TRUE(sim.control("POST", "faults/clear", Json::Value(Json::objectValue))["ok"].asBool());
  Json::Value next;
  next["uid"] = "A1";
  next["mode"] = "NOT_A_MODE";  // ends the chain without anything to show
  ASSERT_FALSE(sim.queueJob(next).isNull());
  Child tool({programs + "QorPrint"}, env, dir.file("second.log"));
  ASSERT_TRUE(tool.running());
  ASSERT_TRUE(sim.waitForLedger("reports", 1, 90000)) << sim.output();
  Json::Value reports = sim.ledger("reports");
  EXPECT_EQ(reports[0]["SID"], cut["sid"]);
  EXPECT_EQ(reports[0]["RESULT"].asString(), "FALSE");
  EXPECT_EQ(reports[0]["MSG"].asString(), "檔案損壞");
  EXPECT_EQ(reports[0]["UID"].asString(), "A1");
  tool.stop();
}

}  // namespace
}  // namespace qor::test
