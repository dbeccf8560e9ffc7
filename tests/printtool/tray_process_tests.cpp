// The real QorPrint on an X server with a real tray host (Xvfb and trayer): its icon docks, a click
// opens the tray menu with the items MENU_CONFIG keeps, and the menu's exit ends the process after
// its question; its message window item opens Tracepane in a terminal. With QOR_SCREENSHOT_DIR set
// the test leaves pictures of the menu, the login window and Tracepane there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "msgwindow/texts.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "printtool/startup/startup_platform.h"
#include "support/bound_process.h"
#include "support/print_tool_profile.h"
#include "support/program_folder.h"
#include "support/screenshot.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "support/xvfb.h"

namespace qor::print {
namespace {

// Runs a shell command line on the display; its standard output, and whether it ended with status 0.
struct Ran {
  bool ok = false;
  std::string out;
};
Ran run(const std::string& display, const std::string& command) {
  Ran r;
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  r.ok = pclose(pipe) == 0;
  return r;
}

// A process started through the shell, ended (by its id) when the test ends, or by the kernel when
// the test process is killed.
class Child {
 public:
  Child(const std::string& commandLine, const std::string& output)
      : pid_(test::startBoundProcess(commandLine, output)) {}
  ~Child() {
    if (pid_ <= 0 || processHasEnded(pid_)) return;
    terminateProcess(pid_, true);
    if (!test::waitUntil([&] { return processHasEnded(pid_); }, 10000, 50)) terminateProcess(pid_, false);
    test::waitUntil([&] { return processHasEnded(pid_); }, 10000, 50);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
};

std::string fileText(const std::string& path) {
  std::string text;
  readWholeFile(path, text);
  return text;
}

TEST(TrayOnARealDesktop, IconDocksItsMenuHoldsTheConfiguredItemsAndExitEndsTheTool) {
  test::TempDir dir;
  test::OfficeSimProcess::Options options;
  options.https = false;
  test::OfficeSimProcess sim(options);
  ASSERT_TRUE(sim.ready()) << sim.failureText();

  test::Xvfb xvfb(dir.file("xvfb.out"));
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start:\n" << xvfb.output();
  const std::string display = xvfb.display();
  Child trayer("env DISPLAY=" + display + " trayer --edge top --align right --widthtype request --height 24",
               dir.file("trayer.out"));
  ASSERT_GT(trayer.pid(), 0);
  ASSERT_TRUE(test::waitUntil([&] { return run(display, "xdotool search --class trayer").ok; }, 20000, 100))
      << "the tray host did not start:\n"
      << fileText(dir.file("trayer.out"));

  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  const std::string program = test::programFolder() + "QorPrint";
  ProfileLocation where = resolveProfileLocation(program);
  ASSERT_FALSE(where.dataFolder.empty());
  ASSERT_EQ(test::writePrintToolProfile(where.profilePath, {{"MutexID", "QorPrintTrayTests"},
                                                            {"ONE_AT_A_TIME", "0"},
                                                            {"RUN_MODE", "0"},
                                                            {"MENU_CONFIG", "1,3,6,8"},
                                                            {"ZQ", sim.zqUrl()}}),
            "");
  ASSERT_TRUE(ini::writeString("DEBUG", "ReadCach", "1", where.profilePath));

  // The terminal Tracepane opens in: an xterm with a Latin font and a double-width one for the
  // Chinese characters, small enough to leave the tray uncovered.
  const std::string terminal = dir.file("terminal");
  ASSERT_TRUE(writeWholeFile(
      terminal,
      "#!/bin/sh\nexec xterm -fa 'DejaVu Sans Mono' -fd 'Noto Sans Mono CJK TC' -fs 9 -geometry 88x18+0+0 \"$@\"\n"));
  std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);

  const std::string output = dir.file("tool.out");
  Child tool("env QT_QPA_PLATFORM=xcb QOR_TERMINAL=\"" + terminal + "\" DISPLAY=" + display + " \"" + program + "\"",
             output);
  ASSERT_GT(tool.pid(), 0);
  auto toolSays = [&](const std::string& text) { return fileText(output).find(text) != std::string::npos; };
  ASSERT_TRUE(test::waitUntil([&] { return run(display, "xdotool search --name 墨舟工具").ok; }, 60000, 200))
      << "the login window never showed:\n"
      << fileText(output);
  EXPECT_FALSE(toolSays("no notification area")) << fileText(output);
  // The numbers are saved as the items' names.
  ini::dropCache();
  EXPECT_EQ(ini::getString("SYSTEM", "MENU_CONFIG", "", 128, where.profilePath),
            "登入帳號,信息視窗,開啟紀錄目錄,結　　束");

  // The icon docks in the tray host at the right end of the top edge: the host, two pixels wide when
  // empty, grows to hold it.
  Ran trayWindow;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        trayWindow = run(display, "xdotool search --class trayer getwindowgeometry %@");
        return trayWindow.out.find("Geometry: 2x24") == std::string::npos &&
               trayWindow.out.find("x24") != std::string::npos;
      },
      30000, 200))
      << "no icon docked:\n"
      << trayWindow.out << fileText(output);

  auto screenshot = [&](const std::string& name, const std::string& crop) {
    EXPECT_NE(test::saveScreenshot(display, "root", name, dir.path(), crop), "") << name;
  };
  const Ran login = run(display, "xdotool search --onlyvisible --name 墨舟工具");
  const std::string loginWindow = login.out.substr(0, login.out.find('\n'));
  EXPECT_NE(test::saveScreenshot(display, loginWindow, "login-window.png", dir.path()), "");

  // The tool's windows on screen: a menu that opens adds one. Keys sent before it is there would go
  // to the login window.
  auto shownWindows = [&] {
    const Ran r = run(display, "xdotool search --onlyvisible --pid " + std::to_string(tool.pid()));
    return std::count(r.out.begin(), r.out.end(), '\n');
  };
  // On a loaded machine the icon may be docked before it takes clicks: a click that opened nothing
  // is given again.
  auto clickOpensMenu = [&](int button) {
    const auto before = shownWindows();
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (!run(display, "xdotool mousemove 790 12 click " + std::to_string(button)).ok) return false;
      if (test::waitUntil([&] { return shownWindows() > before; }, 5000, 100)) return true;
    }
    return false;
  };

  // A left click opens the menu; Escape closes it without a command.
  ASSERT_TRUE(clickOpensMenu(1)) << fileText(output);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn, for the picture
  // The menu is the largest of the tool's windows beside the login window (the icon is one too).
  const Ran windows = run(display, "xdotool search --onlyvisible --pid " + std::to_string(tool.pid()));
  std::string menuWindow;
  long menuArea = 0;
  for (size_t at = 0, end; (end = windows.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string window = windows.out.substr(at, end - at);
    const std::string size = run(display, "xdotool getwindowgeometry --shell " + window).out;
    const size_t w = size.find("WIDTH="), h = size.find("HEIGHT=");
    if (window == loginWindow || w == std::string::npos || h == std::string::npos) continue;
    const long area = std::atol(size.c_str() + w + 6) * std::atol(size.c_str() + h + 7);
    if (area > menuArea) menuArea = area, menuWindow = window;
  }
  EXPECT_NE(test::saveScreenshot(display, menuWindow, "tray-menu.png", dir.path()), "");
  ASSERT_TRUE(run(display, "xdotool key Escape").ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(processHasEnded(tool.pid()));
  // The icon, drawn by now: it took the click.
  screenshot("tray-icon.png", "64x24+736+0");

  // Its second item, the message window, opens Tracepane in the terminal with the tool's messages.
  ASSERT_TRUE(clickOpensMenu(1)) << fileText(output);
  ASSERT_TRUE(run(display, "xdotool key Down Down Return").ok);
  Ran xterm;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        xterm = run(display, "xdotool search --onlyvisible --class xterm");
        return xterm.ok && !xterm.out.empty();
      },
      30000, 200))
      << "no terminal window:\n"
      << fileText(output);
  const std::string xtermWindow = xterm.out.substr(0, xterm.out.find('\n'));
  // Tracepane titles its window once it runs.
  EXPECT_TRUE(test::waitUntil(
      [&] { return run(display, "xdotool getwindowname " + xtermWindow).out.find(tracepane::text::kTitle) == 0; },
      20000, 200))
      << run(display, "xdotool getwindowname " + xtermWindow).out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the first lines drawn, for the picture
  EXPECT_NE(test::saveScreenshot(display, xtermWindow, "tracepane.png", dir.path()), "");
  const long xtermPid = std::atol(run(display, "xdotool getwindowpid " + xtermWindow).out.c_str());
  ASSERT_GT(xtermPid, 0);
  terminateProcess(xtermPid, true);
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(xtermPid); }, 10000, 50));

  // A right click opens it again; its last item is the exit, which asks before the tool ends.
  ASSERT_TRUE(clickOpensMenu(3)) << fileText(output);
  ASSERT_TRUE(run(display, "xdotool key Up Return").ok);
  ASSERT_TRUE(test::waitUntil([&] { return run(display, "xdotool search --name 列印工具").ok; }, 20000, 200))
      << "no exit question:\n"
      << fileText(output);
  ASSERT_TRUE(run(display, "xdotool key Return").ok);
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(tool.pid()); }, 20000, 50)) << "the tool did not end:\n"
                                                                                       << fileText(output);
  EXPECT_TRUE(toolSays("closing the tool (exit command)")) << fileText(output);
  unsetenv("QOR_PUBLIC_DIR");
  unsetenv("QOR_WINDOWS_DIR");
}

// The X server and the tray host end with the test process that started them, even when it is killed
// outright: a test that crashes or times out must not leave them running for every later run.
TEST(TrayOnARealDesktop, XServerAndTrayHostEndWithTheKilledTestProcess) {
  test::TempDir dir;
  const std::string ready = dir.file("ready");
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // The stand-in for a test process: it starts both, says so, and waits to be killed.
    test::Xvfb xvfb(dir.file("xvfb.out"));
    if (!xvfb.ready()) _exit(1);
    Child trayer("env DISPLAY=" + xvfb.display() + " trayer --edge top", dir.file("trayer.out"));
    if (!test::waitUntil([&] { return run(xvfb.display(), "xdotool search --class trayer").ok; }, 20000, 100)) _exit(2);
    writeWholeFile(ready, std::to_string(trayer.pid()));
    for (;;) pause();
  }
  int status = 0;
  const bool up =
      test::waitUntil([&] { return fileExists(ready) || waitpid(host, &status, WNOHANG) == host; }, 60000, 50);
  ASSERT_TRUE(up && fileExists(ready)) << "the stand-in did not start them:\n"
                                       << fileText(dir.file("xvfb.out")) << fileText(dir.file("trayer.out"));
  const long trayer = std::atol(fileText(ready).c_str());
  long xserver = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat;
    if (!readWholeFile(entry.path().string() + "/stat", stat)) continue;
    const size_t close = stat.rfind(')');
    if (stat.find("(Xvfb)") == std::string::npos || close == std::string::npos) continue;
    if (std::atol(stat.c_str() + close + 4) == host) xserver = std::atol(stat.c_str());
  }
  ASSERT_GT(xserver, 0) << "no Xvfb runs under the stand-in";
  ASSERT_GT(trayer, 0);

  ASSERT_EQ(kill(host, SIGKILL), 0);
  waitpid(host, &status, 0);
  // No longer our children: they have ended once they are gone or zombies of another parent.
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(xserver); }, 5000, 20)) << "Xvfb outlived the test";
  EXPECT_TRUE(test::waitUntil([&] { return processHasEnded(trayer); }, 5000, 20)) << "trayer outlived the test";
  for (long pid : {xserver, trayer})
    if (!processHasEnded(pid)) terminateProcess(pid, false);
}

}  // namespace
}  // namespace qor::print
