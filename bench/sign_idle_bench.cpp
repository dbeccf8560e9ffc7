// The idle cost of QorSignTSR: the real tool with the real Cardsmith, a SoftHSM2 token behind the
// virtual card on a private pcscd, and the office server simulator, measured from /proc over the same
// span twice in one run: first at its login window with no card in the reader (the reference: the
// monitor waits for a card), then logged in with the card, its signing loop's WaitSign held by the
// server. Prints CPU time, share of one core and resident memory for both, the ratio between them,
// and the goals (under 0.5% of one core, under 60 MB).
//
//   sign_idle_bench [seconds]      (default 60 per span; QOR_IDLE_SECONDS also sets it)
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
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/startup/startup_platform.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace {

using qor::bench::eventually;
using qor::bench::measure;
using qor::bench::report;
using qor::bench::Span;

std::string fileText(const std::string& path) {
  std::string text;
  qor::readWholeFile(path, text);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  int seconds = 60;
  if (const char* env = std::getenv("QOR_IDLE_SECONDS")) seconds = std::atoi(env);
  if (argc > 1) seconds = std::atoi(argv[1]);
  if (seconds <= 0) seconds = 60;

  test::TempDir dir;
  setenv("QOR_PUBLIC_DIR", dir.file("public").c_str(), 1);
  setenv("QOR_WINDOWS_DIR", dir.file("windows").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  test::PcscdFixture pcscd;
  if (!pcscd.available()) {
    std::fprintf(stderr, "pcscd: %s\n", pcscd.skipReason().c_str());
    return 1;
  }
  test::SoftHsmFixture hsm;
  const std::string number = hsm.addToken("idle");
  if (number.empty()) {
    std::fprintf(stderr, "token: %s\n", hsm.error().c_str());
    return 1;
  }
  test::OfficeSimProcess::Options options;
  options.https = false;
  options.holdMs = static_cast<int64_t>(seconds) * 4000 + 60000;  // the WaitSign poll outlasts the span
  test::OfficeSimProcess sim(options);
  if (!sim.ready()) {
    std::fprintf(stderr, "simulator: %s\n", sim.failureText().c_str());
    return 1;
  }
  Json::Value card;
  card["sn"] = hsm.certificateSerial();
  card["cardNo"] = number;
  card["users"][0]["empNo"] = "A123";
  card["users"][0]["dn"] = "CN=A123";
  if (!sim.control("POST", "cards", card)["ok"].asBool() || !sim.addAccount("A123", "pw")) {
    std::fprintf(stderr, "the simulator took no card\n");
    return 1;
  }

  const std::string cardsmithProfile = profile::resolveProfileLocation(test::programFolder() + "Cardsmith").profilePath;
  ini::writeString("CARDSMITH", "PKCS11_MODULE", test::SoftHsmFixture::softHsmModule(), cardsmithProfile);
  const std::string program = test::programFolder() + "QorSignTSR";
  sign::ProfileLocation where = sign::resolveProfileLocation(program);
  for (auto [k, v] : {std::pair<const char*, std::string>{"TOOL_FOR", "0"},
                      {"AUTO_UPDATE", "0"},
                      {"DELAY_START", "0"},
                      {"DELAY_SLEEP", "0"},
                      {"VERIFY_TOKEN", "1"},
                      {"AP_START_AUTO_LOGIN", "YES"},
                      {"LAST_DEVICE", test::PcscdFixture::kFirstReader},
                      {"LAST_DEVICE_CARD", number},
                      {"ZQ", sim.zqUrl()}})
    ini::writeString("SYSTEM", k, v, where.profilePath);
  profile::writeScrambledValue(where.profilePath, "PINCODE", number, test::SoftHsmFixture::kUserPin,
                               profile::ScrambledSection::KeepOthers);

  StartRequest r;
  r.program = "/bin/sh";
  r.arguments = {"-c", "exec \"$0\" > \"$OUT\" 2>&1", program};
  const std::string out = dir.file("tool.out");
  setenv("OUT", out.c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  auto end = [&](int code) {
    if (code != 0) std::fprintf(stderr, "%s\n", fileText(out).c_str());
    terminateProcess(pid, true);
    if (!eventually([&] { return processHasEnded(pid); }, 20000)) terminateProcess(pid, false);
    eventually([&] { return processHasEnded(pid); }, 20000);
    return code;
  };
  auto said = [&](const char* text) { return fileText(out).find(text) != std::string::npos; };
  // Up, at its login window, looking for a card.
  if (pid <= 0 || !eventually([&] { return said("設定檔紀錄的裝置名稱:"); }, 60000)) {
    std::fprintf(stderr, "QorSignTSR did not come up\n");
    return end(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(15));  // start-up's card detection ends

  std::printf("QorSignTSR idle cost over %d s per span (pid %ld)\n", seconds, pid);
  auto reference = measure(pid, seconds);
  if (!reference) return end(1);
  report("reference: login window, no card", *reference);

  sim::VirtualCard inserted(number, pcscd.readerPort(0));
  if (!inserted.insert() || !eventually([&] { return said("已登入憑證"); }, 90000) ||
      !sim.waitForHeld("WaitSign.aspx", 1, 60000)) {
    std::fprintf(stderr, "QorSignTSR did not log in and wait for documents\n");
    return end(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto waiting = measure(pid, seconds);
  if (!waiting) return end(1);
  report("logged in, WaitSign held", *waiting);
  const size_t polls = sim.requests(0, "WaitSign.aspx").size();

  const double ratio = reference->cpuSeconds > 0 ? waiting->cpuSeconds / reference->cpuSeconds : 0;
  std::printf("ratio logged-in / login window CPU: %.2f; WaitSign requests so far: %zu\n", ratio, polls);
  const bool cpuOk = waiting->percentOfCore < 0.5;
  const bool memoryOk = waiting->peakRssMb < 60.0;
  std::printf("goal CPU under 0.5%% of one core: %s (%.3f%%)\n", cpuOk ? "met" : "MISSED", waiting->percentOfCore);
  std::printf("goal memory under 60 MB: %s (peak %.1f MB)\n", memoryOk ? "met" : "MISSED", waiting->peakRssMb);
  return end(0);
}
