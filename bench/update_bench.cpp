// The cost of self-update to the user, with the real QorPrint and QorUpGrade and the office server
// simulator, all measured in one run:
//  1. start-up time (process start to the main window) with the update step on (AUTO_UPDATE 1, the
//     full branch AUTO_UPGREAD_FLAG 0) against a server with nothing new, against the same start with
//     the step off (the reference); goal: at most 1.2 times the reference;
//  2. the hand-over: from the end of the old tool to the new version's main window under QorUpGrade,
//     against a plain start of the tool (the reference of 1).
// Medians of several rounds. Build without sanitizers for real figures.
//
//   update_bench [rounds]      (default 7)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/update.h"
#include "components/qorupgrade/upgrade.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/version_stamp.h"
#include "platform/window_messages.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace qor;

RealClock realClock;

template <typename F>
bool eventually(F condition, uint64_t limitMs, uint64_t stepMs = 2) {
  const uint64_t end = realClock.tickMs() + limitMs;
  while (realClock.tickMs() < end) {
    if (condition()) return true;
    realClock.sleepMs(stepMs);
  }
  return condition();
}

bool hasToolWindow(long pid) {
  for (const auto& w : win::windowsOfProcess(pid))
    if (w.title == print::text::kToolTitle) return true;
  return false;
}

void endProcess(long pid) {
  if (pid <= 0) return;
  terminateProcess(pid, true);
  if (!eventually([&] { return processHasEnded(pid); }, 20000, 20)) terminateProcess(pid, false);
  eventually([&] { return processHasEnded(pid); }, 20000, 20);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A copy of a program that carries `version` instead of its own stamp (of equal length).
bool copyWithStamp(const std::string& from, const std::string& to, const std::string& version) {
  const auto own = readFileVersion(from);
  std::string bytes;
  if (!own || own->size() != version.size() || !readWholeFile(from, bytes)) return false;
  const size_t at = bytes.find("FileVersion=" + *own + "\x03");
  if (at == std::string::npos) return false;
  bytes.replace(at + 12, own->size(), version);
  return writeWholeFile(to, bytes) && ::chmod(to.c_str(), 0755) == 0;
}

struct Bench {
  test::OfficeSimProcess* sim;
  std::string tool, profile;

  // Starts the installed tool; milliseconds until its main window is up (-1 when it never came).
  double startToWindow(long& pid) {
    const uint64_t t0 = realClock.tickMs();
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" > /dev/null 2>&1", tool};
    pid = startProcess(r);
    if (pid <= 0 || !eventually([&] { return hasToolWindow(pid); }, 120000)) return -1;
    return static_cast<double>(realClock.tickMs() - t0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds <= 0) rounds = 7;

  test::OfficeSimProcess::Options options;
  options.https = false;
  test::OfficeSimProcess sim(options);
  if (!sim.ready()) {
    std::fprintf(stderr, "simulator: %s\n", sim.failureText().c_str());
    return 1;
  }
  test::TempDir dir;
  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("CUPS_SERVER", dir.file("no-cupsd.sock").c_str(), 1);
  const std::string install = dir.path() + "/suite/";
  createFolderLevels(install);
  for (const char* file : {"QorPrint", "QorUpGrade", "QorPrint.ini"}) {
    if (!copyFileOver(test::programFolder() + file, install + file)) {
      std::fprintf(stderr, "cannot copy %s\n", file);
      return 1;
    }
    ::chmod((install + file).c_str(), 0755);
  }
  Bench b{&sim, install + "QorPrint", print::resolveProfileLocation(install + "QorPrint").profilePath};
  writeWholeFile(b.profile, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"));
  for (auto [k, v] : {std::pair<const char*, std::string>{"AUTO_UPGREAD_FLAG", "0"},
                      {"DELAY_START", "0"},
                      {"DELAY_SLEEP", "0"},
                      {"MutexID", "QorPrintUpdateBench" + std::to_string(::getpid())},
                      {"ONE_AT_A_TIME", "0"},
                      {"ZQ", sim.zqUrl()}})
    ini::writeString("SYSTEM", k, v, b.profile);

  // 1. Start-up with and without the update step, alternating so that both see the same machine.
  std::vector<double> withStep, withoutStep;
  for (int i = 0; i < rounds; ++i) {
    for (const char* autoUpdate : {"0", "1"}) {
      ini::writeString("SYSTEM", "AUTO_UPDATE", autoUpdate, b.profile);
      long pid = -1;
      const double ms = b.startToWindow(pid);
      endProcess(pid);
      if (ms < 0) {
        std::fprintf(stderr, "QorPrint did not come up (AUTO_UPDATE %s)\n", autoUpdate);
        return 1;
      }
      (autoUpdate[0] == '1' ? withStep : withoutStep).push_back(ms);
    }
  }
  const size_t versionChecks = sim.ledger("versionChecks").size();
  const double plain = median(withoutStep), stepped = median(withStep);
  std::printf("QorPrint start-up to main window, median of %d (server with nothing new)\n", rounds);
  std::printf("  reference AUTO_UPDATE 0:            %8.1f ms\n", plain);
  std::printf("  AUTO_UPDATE 1 (AUTO_UPGREAD_FLAG 0): %8.1f ms  (%zu version queries in all)\n", stepped,
              versionChecks);
  std::printf("  ratio %.2f; goal at most 1.20: %s\n", stepped / plain, stepped / plain <= 1.2 ? "met" : "MISSED");

  // 2. The hand-over through QorUpGrade: the old tool ends, the new version's window comes up.
  ini::writeString("SYSTEM", "AUTO_UPDATE", "0", b.profile);
  std::string next = readFileVersion(b.tool).value_or("");
  const size_t digit = next.find_last_of("012345678");
  if (digit == std::string::npos) return 1;
  ++next[digit];
  const std::string pristine = dir.file("QorPrint.old");
  copyFileOver(b.tool, pristine);
  std::vector<double> handOver;
  for (int i = 0; i < std::max(3, rounds / 2); ++i) {
    const std::string download = install + "QorPrint_next";
    if (!copyFileOver(pristine, b.tool) || ::chmod(b.tool.c_str(), 0755) != 0 ||
        !copyWithStamp(pristine, download, next)) {
      std::fprintf(stderr, "cannot prepare the versions\n");
      return 1;
    }
    update::clearRejectedVersion(b.tool);
    long old = -1;
    if (b.startToWindow(old) < 0) return 1;
    StartRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "exec \"$0\" \"$1\" \"$2\" > /dev/null 2>&1", install + "QorUpGrade", download, b.tool};
    const long updater = startProcess(r);
    if (updater <= 0) return 1;
    terminateProcess(old, true);
    if (!eventually([&] { return processHasEnded(old); }, 20000, 1)) return 1;
    const uint64_t ended = realClock.tickMs();
    long fresh = -1;
    if (!eventually(
            [&] {
              for (long pid : upgrade::processesRunning(b.tool))
                if (hasToolWindow(pid)) fresh = pid;
              return fresh > 0;
            },
            120000)) {
      std::fprintf(stderr, "the new version never came up\n");
      return 1;
    }
    handOver.push_back(static_cast<double>(realClock.tickMs() - ended));
    eventually([&] { return processHasEnded(updater); }, 30000, 20);
    if (readFileVersion(b.tool).value_or("") != next) std::fprintf(stderr, "round %d: not the new version\n", i);
    endProcess(fresh);
  }
  const double handOverMs = median(handOver);
  std::printf("Hand-over: end of the old tool to the new version's main window, median of %zu\n", handOver.size());
  std::printf("  under QorUpGrade: %8.1f ms; plain start of the tool (reference): %8.1f ms; ratio %.2f\n", handOverMs,
              plain, handOverMs / plain);
  return 0;
}
