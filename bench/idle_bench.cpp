// The idle cost of QorPrint: a real tool against the office server simulator, measured from /proc
// over the same span twice in one run: first sitting at its login window (the reference), then
// logged in with its long poll held by the server. Prints CPU time, share of one core and resident
// memory for both, the ratio between them, and the goals (under 0.5% of one core, under 60 MB).
//
//   idle_bench [seconds]      (default 60 per span; QOR_IDLE_SECONDS also sets it)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bench/process_usage.h"
#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/login/handover.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace {

using qor::bench::eventually;
using qor::bench::measure;
using qor::bench::report;
using qor::bench::Span;

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  // The argument overrides the environment, which overrides 60; a non-positive or unparsable value
  // (atoi gives 0) falls back to 60.
  int seconds = 60;
  if (const char* env = std::getenv("QOR_IDLE_SECONDS")) seconds = std::atoi(env);
  if (argc > 1) seconds = std::atoi(argv[1]);
  if (seconds <= 0) seconds = 60;

  test::OfficeSimProcess::Options options;
  options.https = false;
  // For 60 s this is 300,000 ms, longer than both spans and the settling pauses, so the held poll
  // is not answered while anything is measured.
  options.holdMs = static_cast<int64_t>(seconds) * 4000 + 60000;  // the poll outlasts the measurement
  test::OfficeSimProcess sim(options);
  if (!sim.ready()) {
    std::fprintf(stderr, "simulator: %s\n", sim.failureText().c_str());
    return 1;
  }
  // The account's uid and password match the pair scrambled into the profile below, so the later
  // login can succeed.
  Json::Value scenario;
  scenario["accounts"][0]["uid"] = "A1";
  scenario["accounts"][0]["password"] = "pw";
  sim.applyScenario(scenario);

  test::TempDir dir;
  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string program = test::programFolder() + "QorPrint";
  print::ProfileLocation where = print::resolveProfileLocation(program);
  // The whole profile is replaced: a comment line converted to the ANSI code page, then an empty
  // [SYSTEM] section that the loop below fills.
  writeWholeFile(where.profilePath, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"));
  for (auto [k, v] : {std::pair<const char*, std::string>{"AUTO_UPDATE", "0"},
                      {"DELAY_START", "0"},
                      {"DELAY_SLEEP", "0"},
                      {"MutexID", "QorPrintIdleBench"},
                      {"ZQ", sim.zqUrl()}})
    ini::writeString("SYSTEM", k, v, where.profilePath);
  profile::writeScrambledValue(where.profilePath, "PRINT", "A1", "pw", profile::ScrambledSection::ReplaceWhole);

  StartRequest r;
  r.program = "/bin/sh";
  // The shell runs the tool with $0 set to the program (the word after the -c script) and sends
  // stdout and stderr to $OUT, which is set just for this start and removed afterwards.
  r.arguments = {"-c", "exec \"$0\" > \"$OUT\" 2>&1", program};
  setenv("OUT", dir.file("tool.out").c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  // Asks the tool to end, waits up to 20 s, forces it if it is still alive, waits again, and
  // passes the code through so callers can write return end(n).
  auto end = [&](int code) {
    terminateProcess(pid, true);
    if (!eventually([&] { return processHasEnded(pid); }, 20000)) terminateProcess(pid, false);
    eventually([&] { return processHasEnded(pid); }, 20000);
    return code;
  };
  std::optional<win::WindowRef> window;
  // Waits up to 60 s for a window with the tool's title; if several match, the last one listed is
  // kept.
  if (pid <= 0 || !eventually(
                      [&] {
                        for (const auto& w : win::windowsOfProcess(pid))
                          if (w.title == print::text::kToolTitle) window = w;
                        return window.has_value();
                      },
                      60000)) {
    std::fprintf(stderr, "QorPrint did not come up\n");
    return end(1);
  }
  // Start-up work is kept out of the reference span.
  std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up settles

  std::printf("QorPrint idle cost over %d s per span (pid %ld)\n", seconds, pid);
  auto reference = measure(pid, seconds);
  if (!reference) return end(1);
  report("reference: at the login window", *reference);

  // The login command is sent as UTF-16LE followed by two zero bytes, a UTF-16 terminator.
  const std::string block = utf16leBytes(utf8ToUtf16(R"(/login "A1" "from-card" "1234")")) + std::string(2, '\0');
  // Both conditions must hold: the copy-data message returns 1, and within 60 s the simulator
  // holds one WaitPrint request.
  if (win::sendCopyData(*window, print::kCopyDataLogin, block) != 1 || !sim.waitForHeld("WaitPrint.aspx", 1, 60000)) {
    std::fprintf(stderr, "QorPrint did not log in and wait\n");
    return end(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto waiting = measure(pid, seconds);
  if (!waiting) return end(1);
  report("logged in, long poll held", *waiting);
  const size_t polls = sim.requests(0, "waitprint.aspx").size();

  // The ratio is 0 when the reference span used no measurable CPU, avoiding a division by zero.
  const double ratio = reference->cpuSeconds > 0 ? waiting->cpuSeconds / reference->cpuSeconds : 0;
  std::printf("ratio logged-in / login window CPU: %.2f; WaitPrint requests in the span: %zu\n", ratio, polls);
  // Both goals are judged on the logged-in span only.
  const bool cpuOk = waiting->percentOfCore < 0.5;
  const bool memoryOk = waiting->peakRssMb < 60.0;
  std::printf("goal CPU under 0.5%% of one core: %s (%.3f%%)\n", cpuOk ? "met" : "MISSED", waiting->percentOfCore);
  std::printf("goal memory under 60 MB: %s (peak %.1f MB)\n", memoryOk ? "met" : "MISSED", waiting->peakRssMb);
  return end(0);
}
