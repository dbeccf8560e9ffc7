// The real QorPrint on a private system bus: a wake-up that the logind stand-in reports restarts it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup.h"
#include "support/print_tool_profile.h"
#include "support/private_logind.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor::print {
namespace {

// The successors a copy started: QorPrint processes whose command line names it in "REBOOT(pid)".
std::vector<long> successorsOf(long pid) {
  // Each candidate's /proc cmdline holds its arguments separated by NUL bytes, but the search
  // needs no splitting because the marker sits inside one argument; for pid 4321 it looks for
  // "REBOOT(4321)".
  std::vector<long> found;
  for (long candidate : processesNamed("QorPrint")) {
    std::string commandLine;
    readWholeFile("/proc/" + std::to_string(candidate) + "/cmdline", commandLine);
    if (commandLine.find("REBOOT(" + std::to_string(pid) + ")") != std::string::npos) found.push_back(candidate);
  }
  return found;
}

TEST(WakeRestart, AWakeUpFromTheLoginManagerRestartsTheTool) {
  test::TempDir dir;
  test::PrivateLogind logind;
  ASSERT_EQ(logind.error(), "");
  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string program = test::programFolder() + "QorPrint";
  auto where = profile::resolveProfileLocation(program);
  ASSERT_FALSE(where.dataFolder.empty());
  ASSERT_EQ(test::writePrintToolProfile(where.profilePath,
                                        {{"AUTO_REBOOT_ON_WAKEUP", "1"},
                                         {"ZQ", "http://127.0.0.1:9/zq/maintain/asp/check_certification.aspx"}}),
            "");

  const std::string out = dir.file("tool.out");
  // The shell gets the program as $0 and the output file through OUT, then replaces itself with
  // the program, so the tool's own stdout and stderr land in tool.out.
  StartRequest r;
  r.program = "/bin/sh";
  r.arguments = {"-c", "exec \"$0\" > \"$OUT\" 2>&1", program};
  setenv("OUT", out.c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  ASSERT_GT(pid, 0);
  auto output = [&] {
    std::string text;
    readWholeFile(out, text);
    return text;
  };
  auto logged = [&](const std::string& part) {
    return test::waitUntil([&] { return output().find(part) != std::string::npos; }, 60000, 50);
  };

  // The window's initialisation subscribes before it logs the SSL switch.
  EXPECT_TRUE(logged("ssl:")) << output();
  EXPECT_EQ(output().find("not available"), std::string::npos) << output();
  // A sleep, then its end: the two log lines below show the tool took this as a wake-up and
  // restarted.
  ASSERT_TRUE(logind.send("sleep 1"));
  ASSERT_TRUE(logind.send("sleep 0"));
  EXPECT_TRUE(logged("電腦休眠喚醒")) << output();
  EXPECT_TRUE(logged("電腦從休眠重啟")) << output();
  // The logged parameter list closes right after the marker, hence the two closing parentheses.
  EXPECT_TRUE(logged(" REBOOT(" + std::to_string(pid) + "))")) << "the successor's parameters:\n" << output();
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(pid); }, 30000))
      << "the old copy ends after its successor started:\n"
      << output();

  // Successors are found by the marker naming the old pid; each is first ended with
  // terminateProcess(…, true), then with false if it still runs after 20 seconds.
  for (long successor : successorsOf(pid)) {
    terminateProcess(successor, true);
    if (!test::waitUntil([&] { return processHasEnded(successor); }, 20000)) terminateProcess(successor, false);
  }
  if (!processHasEnded(pid)) terminateProcess(pid, false);
  // Later tests in the same process must not inherit these folders.
  unsetenv("QOR_PUBLIC_DIR");
  unsetenv("QOR_WINDOWS_DIR");
}

}  // namespace
}  // namespace qor::print
