// From a job queued in the office server simulator to its Printed.aspx report, through the real
// QorPrint (logged in, waiting for work) and a private cupsd printing to PDF: the median latency of
// a one-page document, and the time for 100 queued jobs. The reference, measured in the same run,
// is the print system alone: the same one-page PDF submitted straight to the same queue and waited
// for until the job has finished.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/profile.h"
#include "components/pgx32u/ddd_sample.h"
#include "platform/clock.h"
#include "platform/printers.h"
#include "platform/profile_ini.h"
#include "printtool/printing/doclib/doclib.h"
#include "support/cupsd_fixture.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

// The process environment, copied into the spawned QorPrint's environment minus the three
// variables the rig sets itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using qor::test::CupsdFixture;
using qor::test::OfficeSimProcess;

// Milliseconds from the process clock, used alike for the queued-job latency and the reference.
double nowMs() {
  return static_cast<double>(qor::clock().tickMs());
}

// Takes a sorted copy. An odd size gives the middle value and an even size the mean of the two
// middle values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The simulator, the private cupsd and a logged-in QorPrint, for the whole run.
class Rig {
 public:
  // When the simulator or cupsd is not up it returns early, with ready_ false and why() naming
  // which one. Otherwise it copies QorPrint.ini into a folder under the private public directory
  // named after the program folder, writes the settings and the login, and spawns QorPrint. It
  // then waits for QorPrint to be held at the simulator and converts the sample page to PDF.
  Rig() : sim_(simOptions()) {
    if (!sim_.ready() || !cupsd_.available()) return;
    sim_.addAccount("A1", "bench");
    const std::string programs = qor::test::programFolder();
    const fs::path data = fs::path(dir_.file("public")) / fs::path(programs).parent_path().filename();
    fs::create_directories(data);
    fs::create_directories(dir_.file("tmp"));
    const std::string profile = (data / "QorPrint.ini").string();
    fs::copy_file(programs + "QorPrint.ini", profile);
    // SYSTEM keys for an unattended start: the simulator address, automatic login as A1, no
    // update, no start or sleep delay, and a temp folder and mutex name of its own.
    const std::pair<const char*, std::string> keys[] = {{"ZQ", sim_.zqUrl()},
                                                        {"AUTO_LOGIN_ZQ", "1"},
                                                        {"CHECK_SHOW_PASWD", "1"},
                                                        {"LAST_LOGIN_EMPNO", "A1"},
                                                        {"AUTO_UPDATE", "0"},
                                                        {"DELAY_START", "0"},
                                                        {"DELAY_SLEEP", "0"},
                                                        {"AUTO_UPGREAD_FLAG", "0"},
                                                        {"SHOW_PRINTER_DIALOG", "1"},
                                                        {"PRINT_TEMP_FOLDER", dir_.file("tmp") + "/"},
                                                        {"MutexID", "QorPrintTasksBench"},
                                                        {"ONE_AT_A_TIME", "0"}};
    for (const auto& [key, value] : keys) qor::ini::writeString("SYSTEM", key, value, profile);
    // The login's password is written scrambled into the PRINT section, replacing that section
    // whole.
    qor::profile::writeScrambledValue(profile, "PRINT", "A1", "bench", qor::profile::ScrambledSection::ReplaceWhole);

    std::vector<std::string> env;
    // rfind(prefix, 0) is 0 only when the entry starts with the prefix, so a non-zero result keeps
    // the entry; the three dropped variables are added below with the rig's values.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("QOR_PUBLIC_DIR=", 0) && entry.rfind("QOR_WINDOWS_DIR=", 0) && entry.rfind("QT_QPA_PLATFORM=", 0))
        env.push_back(entry);
    }
    env.push_back("QOR_PUBLIC_DIR=" + dir_.file("public"));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QOR_WINDOWS_DIR=" + dir_.file("windows"));
    std::string program = programs + "QorPrint";
    char* argv[] = {program.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir_.file("QorPrint.log");
    // Descriptor 1 is opened on the log in append mode and 2 is duplicated from it, so both output
    // streams of QorPrint go to QorPrint.log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&tool_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) tool_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready needs a spawned process and, within 60 s, one waitprint.aspx request held by the
    // simulator, taken as QorPrint being logged in and waiting for work.
    ready_ = tool_ > 0 && sim_.waitForHeld("waitprint.aspx", 1, 60000);

    // The one-page document, and the same page as a PDF for the reference.
    document_ = pgx::sampleDocument(1);
    const std::string ddd = dir_.file("one.ddd");
    std::ofstream(ddd) << document_;
    qor::doclib::Library lib(programs);
    // ready_ also needs the one-page document converted to one.pdf, the file that directPrintMs
    // submits.
    ready_ = ready_ && qor::doclib::convertToPdf(lib, ddd, dir_.file("one.pdf")) == 0;
  }
  // Sends SIGTERM, then polls up to 1500 times every 10 ms (15 s) for the exit before sending
  // SIGKILL and waiting for the process without a limit.
  ~Rig() {
    if (tool_ <= 0) return;
    kill(tool_, SIGTERM);
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(tool_, nullptr, WNOHANG) == tool_) return;
      qor::clock().sleepMs(10);
    }
    kill(tool_, SIGKILL);
    waitpid(tool_, nullptr, 0);
  }

  bool ready() const { return ready_; }
  std::string why() const {
    if (!sim_.ready()) return "simulator: " + sim_.failureText();
    if (!cupsd_.available()) return "cupsd: " + cupsd_.skipReason();
    return "QorPrint did not come up logged in";
  }
  // Queues one job for A1 on the duplex printer, whose single file carries the one-page ddd
  // document as its content.
  void queue() {
    Json::Value job;
    job["uid"] = "A1";
    job["settings"]["NAME"] = CupsdFixture::kDuplexPrinter;
    job["files"][0]["name"] = "公文";
    job["files"][0]["ext"] = "ddd";
    job["files"][0]["content"] = document_;
    sim_.queueJob(job);
  }
  // Callers read this count before queuing and then wait for before + n, so reports from earlier
  // jobs do not count.
  size_t reports() { return sim_.ledger("reports").size(); }
  // Polls every 2 ms until at least n reports exist; returns false once the deadline passes.
  bool waitForReports(size_t n, double timeoutMs) {
    const double end = nowMs() + timeoutMs;
    while (reports() < n) {
      if (nowMs() > end) return false;
      qor::clock().sleepMs(2);
    }
    return true;
  }
  // The reference: the PDF straight to the queue, until the job has finished.
  double directPrintMs() {
    // Returns -1 when the submit fails; otherwise it polls every 2 ms until jobFinished reports
    // the job, and the time includes the submit itself.
    const double start = nowMs();
    int jobId = 0;
    qor::printers::JobOptions options;
    options.title = "reference";
    if (!qor::printers::submitFile(CupsdFixture::kDuplexPrinter, dir_.file("one.pdf"), options, jobId).ok()) return -1;
    bool completed = false;
    while (!qor::printers::jobFinished(jobId, completed)) qor::clock().sleepMs(2);
    return nowMs() - start;
  }

 private:
  static OfficeSimProcess::Options simOptions() {
    OfficeSimProcess::Options o;
    o.https = false;
    o.extraArguments = {"--quiet"};
    return o;
  }
  qor::test::TempDir dir_;
  OfficeSimProcess sim_;
  CupsdFixture cupsd_;
  pid_t tool_ = -1;
  bool ready_ = false;
  std::string document_;
};

// A single Rig for the whole process, built on first use, so both benchmarks share one logged-in
// QorPrint; it is torn down at exit.
Rig& rig() {
  static Rig instance;
  return instance;
}

constexpr int kSamples = 15;

// One iteration of 15 samples. Each sample first times a direct print, then times a queued job
// until one more report arrives. The two medians are reported, and the queued median is the manual
// iteration time.
void BM_QueuedJobToPrintedReport(benchmark::State& state) {
  if (!rig().ready()) {
    state.SkipWithError(rig().why().c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<double> latency, reference;
    for (int i = 0; i < kSamples; ++i) {
      reference.push_back(rig().directPrintMs());
      const size_t before = rig().reports();
      const double start = nowMs();
      rig().queue();
      if (!rig().waitForReports(before + 1, 60000)) {
        state.SkipWithError("no report within a minute");
        return;
      }
      latency.push_back(nowMs() - start);
    }
    const double m = median(latency), r = median(reference);
    state.counters["median_ms"] = m;
    state.counters["reference_median_ms"] = r;
    // Example: a 900 ms median against a 150 ms reference median gives 6; the ratio is 0 when the
    // reference median is not positive.
    state.counters["ratio"] = r > 0 ? m / r : 0;
    state.SetIterationTime(m / 1000.0);
  }
}
BENCHMARK(BM_QueuedJobToPrintedReport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HundredQueuedJobs(benchmark::State& state) {
  if (!rig().ready()) {
    state.SkipWithError(rig().why().c_str());
    return;
  }
  for (auto _ : state) {
    // The reference is one measured direct print multiplied by 100, not 100 measured prints.
    const double reference = rig().directPrintMs() * 100;
    const size_t before = rig().reports();
    const double start = nowMs();
    // All hundred jobs are queued before waiting, so the total includes QorPrint working through
    // the backlog; the wait allows up to ten minutes.
    for (int i = 0; i < 100; ++i) rig().queue();
    if (!rig().waitForReports(before + 100, 600000)) {
      state.SkipWithError("the reports did not all come within ten minutes");
      return;
    }
    const double total = nowMs() - start;
    state.counters["total_s"] = total / 1000.0;
    state.counters["per_job_ms"] = total / 100.0;
    // Example: 120 s for 100 jobs against a 150 ms direct print (a 15 s reference) gives 8.
    state.counters["ratio_to_100_direct"] = reference > 0 ? total / reference : 0;
    state.SetIterationTime(total / 1000.0);
  }
}
BENCHMARK(BM_HundredQueuedJobs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
