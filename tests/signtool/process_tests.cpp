// The real QorSignTSR against the simulator: a second start meets the running copy's window and asks
// its question, a restarted copy waits for its predecessor, a copy whose supervision restarts it
// hands over to its successor, and the system's shutdown ends the tool as the session's end. Every
// copy on the machine shares the single-instance mutex and the shared areas, so the tests of this
// file run one at a time. A watchdog counts the processes of its tool by file name across the whole
// machine and kills them all when it finds two: the copies here run under a name of their own, from a
// folder of their own, so that no other suite's watchQor takes them for its tool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "signtool/startup/startup.h"
#include "signtool/startup/startup_platform.h"
#include "signtool/startup/texts.h"
#include "support/private_logind.h"
#include "support/program_folder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::sign {
namespace {

using test::eventually;

// A real QorSignTSR started as `program`; its output (its log lines) goes to a file of the test's
// folder. It is ended when the test ends.
class RunningCopy : public test::RunningProgram {
 public:
  RunningCopy(const test::TempDir& dir, const std::string& program, const std::string& name,
              std::vector<std::string> arguments = {})
      : RunningProgram(program, dir.file(name + ".out"), std::move(arguments)) {}
};

std::optional<win::WindowRef> windowOf(long pid) {
  for (const auto& w : win::windowsOfProcess(pid))
    if (!w.title.empty()) return w;
  return std::nullopt;
}

class SignToolProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.failureText();
    // The profile template goes under the tool's name; the programs it starts keep theirs.
    const std::string made = programs_.create("signtool-process", {{"QorSignTSR", tool_},
                                                                   {"QorSignTSR.ini", tool_ + ".ini"},
                                                                   {"Tracepane", "Tracepane"},
                                                                   {"Cardsmith", "Cardsmith"}});
    ASSERT_EQ(made, "");
    folder_ = programs_.path();
    program_ = folder_ + tool_;
    setenv("QOR_PUBLIC_DIR", dir_.file("public").c_str(), 1);
    setenv("QOR_WINDOWS_DIR", dir_.file("windows").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    where_ = resolveProfileLocation(program_);
    ASSERT_FALSE(where_.dataFolder.empty());
    ASSERT_TRUE(fileExists(where_.profilePath)) << "the template was copied into the data folder";
    for (auto [k, v] : std::vector<std::pair<const char*, std::string>>{{"TOOL_FOR", "1"},
                                                                        {"MONITER_BUFFER_SIZE", "77"},
                                                                        {"AUTO_UPDATE", "0"},
                                                                        {"DELAY_START", "0"},
                                                                        {"DELAY_SLEEP", "0"},
                                                                        {"ZQ", sim_.zqUrl()}})
      ASSERT_TRUE(ini::writeString("SYSTEM", k, v, where_.profilePath));
  }
  // The tool's log files, as text.
  std::string logFiles() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(where_.dataFolder + "/log", ec)) {
      std::string bytes;
      if (entry.is_regular_file() && readWholeFile(entry.path().string(), bytes)) all += ansiToUtf8(bytes);
    }
    return all;
  }
  // The copies running from this test's folder.
  std::vector<long> copies() const { return programs_.copiesOf(tool_); }
  void TearDown() override {
    // A test that stopped half-way leaves successors behind, which would restart one another for ever.
    programs_.endAll({tool_}, test::ProgramFolder::How::AskFirst);
    unsetenv("QOR_PUBLIC_DIR");
    unsetenv("QOR_WINDOWS_DIR");
  }

  test::OfficeSimProcess sim_;
  test::TempDir dir_;
  const std::string tool_ = "QorSignTSR" + std::to_string(getpid());
  test::ProgramFolder programs_;
  std::string folder_;
  std::string program_;
  ProfileLocation where_;
};

TEST_F(SignToolProcess, SecondStartAsksThenARestartWaitsForItsPredecessor) {
  RunningCopy first(dir_, program_, "first");
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(eventually([&] { return win::findWindow("", text::kTitleOrgan).has_value(); }))
      << "the first copy never showed its window:\n"
      << first.output();
  // The message window's commands and the log intake of the card component reach its log.
  auto window = win::findWindow("", text::kTitleOrgan);
  EXPECT_EQ(win::sendMessage(*window, win::WM_COMMAND, 1025, 0), std::optional<intptr_t>(23130));
  EXPECT_EQ(win::sendMessage(*window, win::WM_COMMAND, 1028, 0), std::optional<intptr_t>(77));
  auto intake = SharedMemory::open("Global\\qorQorLogFileMappingObject");
  ASSERT_NE(intake, nullptr);
  const std::string record = std::string("\x04\0\0\0", 4) + utf8ToAnsi("卡片元件訊息") + std::string(1, '\0');
  std::memcpy(intake->data(), record.data(), record.size());
  win::sendMessage(*window, 1226, record.size(), 0);
  EXPECT_TRUE(eventually([&] { return logFiles().find("卡片元件訊息") != std::string::npos; }, 10000)) << logFiles();
  // Its settings load asked the ZQ server for get_config and logged the exchange.
  EXPECT_FALSE(sim_.requests(0, "get_config").empty());
  EXPECT_TRUE(first.said("aspx:" + sim_.zqUrl() + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>"))
      << first.output();
  // The exchange ran before the log file opened: the file has it all the same, ahead of what came
  // after the open, as a record of its own with its own time stamp.
  {
    const std::string logged = logFiles();
    const std::string config = "aspx:" + sim_.zqUrl() + "\r\nrequest:<REQUEST ACTION_TYPE='get_config' ></REQUEST>";
    const size_t configAt = logged.find(config), versionAt = logged.find("程式版本 : ");
    ASSERT_NE(configAt, std::string::npos) << logged;
    ASSERT_NE(versionAt, std::string::npos) << logged;
    EXPECT_LT(configAt, versionAt) << logged;
    EXPECT_EQ(logged.find(config, configAt + 1), std::string::npos) << "written once";
    // A record is CR LF, the stamp "yyyy/mm/dd hh:mm:ss", two blanks, the text.
    ASSERT_GE(configAt, 23u);
    EXPECT_EQ(logged.compare(configAt - 23, 2, "\r\n"), 0) << logged;
    EXPECT_EQ(logged.compare(configAt - 2, 2, "  "), 0) << logged;
  }

  for (int answer : {ui::IDYES, ui::IDNO}) {
    LinuxSignStartupPlatform platform(program_);
    SignUpdate noUpdate;
    ui::ScriptedUi ui;
    ui.queueAnswer(answer);
    SignStartup second(platform, noUpdate, ui);
    EXPECT_FALSE(second.run("").run);
    std::vector<std::string> shown;
    for (const auto& s : ui.shown()) shown.push_back(s.text);
    std::vector<std::string> expected{text::kAskOrgan};
    if (answer == ui::IDNO) expected.push_back("雲箋公文簽章工具程式 (" + tool_ + ")， 已開啟或正在開啟中。");
    EXPECT_EQ(shown, expected) << answer;
  }
  EXPECT_FALSE(processHasEnded(first.pid())) << "the first copy keeps running";

  // A successor started with REBOOT(<first>) waits while the first copy runs, then goes on.
  RunningCopy successor(dir_, program_, "successor", {"REBOOT(" + std::to_string(first.pid()) + ")"});
  RealClock real;
  real.sleepMs(1500);
  EXPECT_FALSE(windowOf(successor.pid()).has_value()) << "no window while the predecessor runs";
  EXPECT_FALSE(processHasEnded(successor.pid())) << successor.output();
  test::endProcess(first.pid());
  EXPECT_TRUE(eventually([&] { return windowOf(successor.pid()).has_value(); })) << "the successor never went on:\n"
                                                                                 << successor.output();
}

TEST_F(SignToolProcess, SupervisionRestartsIntoASuccessorOnFallbackAreas) {
  // Areas under the "Global\" names that are too small: the tool must use its fallback names.
  std::vector<std::unique_ptr<SharedMemory>> taken;
  for (const char* name : {"Global\\qorQorSignTSR2FileMappingObject", "Global\\qorQorTracepaneFileMappingObject",
                           "Global\\qorQorLogFileMappingObject"}) {
    bool existed = true;
    taken.push_back(SharedMemory::create(name, 4096, &existed));
    ASSERT_NE(taken.back(), nullptr) << name;
    ASSERT_FALSE(existed) << name << " is held at full size by another process: the tool would join it";
  }
  // Interval 0: the first supervision tick after start-up restarts the tool.
  ASSERT_TRUE(ini::writeString("SYSTEM", "AUTO_REBOOT", "YES", where_.profilePath));
  ASSERT_TRUE(ini::writeString("SYSTEM", "AUTO_REBOOT_INTERVAL", "0", where_.profilePath));
  RunningCopy first(dir_, program_, "first");
  ASSERT_TRUE(eventually([&] { return windowOf(first.pid()).has_value(); })) << first.output();
  for (const char* name : {"/qorQorSignTSR2FileMappingObject/shellMemory",
                           "/qorQorTracepaneFileMappingObject/shellMemory", "/qorQorLogFileMappingObject/shellMemory"})
    EXPECT_NE(SharedMemory::open(name), nullptr) << name;

  // About ten seconds of card detection, then the restart.
  ASSERT_TRUE(eventually([&] { return processHasEnded(first.pid()); }, 60000)) << first.output();
  EXPECT_TRUE(first.said("初始偵測卡片愈時"));
  EXPECT_TRUE(first.said("自動重啟:雲箋公文機關簽章服務服務。"));
  EXPECT_TRUE(first.said("自動重啟程式"));
  std::optional<win::WindowRef> next;
  ASSERT_TRUE(eventually([&] {
    next = win::findWindow("", text::kTitleOrgan);
    return next.has_value();
  })) << first.output();
  std::string commandLine;
  readWholeFile("/proc/" + std::to_string(next->pid) + "/cmdline", commandLine);
  EXPECT_NE(commandLine.find("REBOOT(" + std::to_string(first.pid()) + ")"), std::string::npos) << commandLine;
  test::endProcess(next->pid);
}

TEST_F(SignToolProcess, ShutdownEndsTheToolAsTheSessionsEnd) {
  test::PrivateLogind logind;
  ASSERT_EQ(logind.error(), "");
  RunningCopy copy(dir_, program_, "copy");
  ASSERT_GT(copy.pid(), 0);
  // The title is set once the window is initialised, and the watch subscribed with it.
  ASSERT_TRUE(eventually([&] { return win::findWindow("", text::kTitleOrgan).has_value(); })) << copy.output();
  EXPECT_FALSE(copy.said("are not available")) << copy.output();

  ASSERT_TRUE(logind.send("shutdown 1"));
  ASSERT_TRUE(eventually([&] { return processHasEnded(copy.pid()); }, 30000)) << copy.output();
  const std::string out = copy.output();
  const size_t shutdown = out.find("電腦關機");
  const size_t ending = out.find("結束:雲箋公文機關簽章服務服務");
  const size_t stop = out.find("停止簽章(0)");
  const size_t ended = out.find("【 qorPDA 】服務結束");
  ASSERT_NE(shutdown, std::string::npos) << out;
  ASSERT_NE(ended, std::string::npos) << out;
  EXPECT_LT(shutdown, ending) << out;
  EXPECT_LT(ending, stop) << out;
  EXPECT_LT(stop, ended) << out;
  // The lines reach the log files too, not only the output.
  EXPECT_NE(logFiles().find("電腦關機"), std::string::npos) << logFiles();
}

}  // namespace
}  // namespace qor::sign
