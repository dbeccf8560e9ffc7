// Messages per second through the tools' log operation, against a plain loop making the same three
// write calls per message (CR LF, stamp, ANSI text) on an open file. Goal: at least 0.7 times the
// plain loop, file only and with a message window pulling; each logger case reports its ratio
// (plain loop time per message / its own, by the wall clock) as vs_plain. Also: the resident memory
// of a process that logged a million messages with no window open does not grow with the count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/log_channel.h"
#include "msgwindow/tracepane.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace {

const std::string kText =
    "aspx:http://host/papyra/signal/WaitPrint.aspx 等待列印工作 returnVal:<RESPONSE returnValue='true'/>";

class Folder {
 public:
  Folder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qorbench-log-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Wall time per message of the plain loop's last run, the reference of the logger cases.
double plainNsPerMessage = 0;

// Times a benchmark's loop by the wall clock: a producer held up by a lock or a busy core counts.
class WallTimer {
 public:
  WallTimer() : start_(qor::clock().tickMs()) {}
  double nsPerItem(benchmark::State& state) const {
    const double ms = static_cast<double>(qor::clock().tickMs() - start_);
    return state.iterations() > 0 ? ms * 1e6 / static_cast<double>(state.iterations()) : 0;
  }

 private:
  uint64_t start_;
};

void reportRatio(benchmark::State& state, double nsPerMessage) {
  if (plainNsPerMessage > 0 && nsPerMessage > 0) state.counters["vs_plain"] = plainNsPerMessage / nsPerMessage;
}

qor::LogConfig config(const Folder& f) {
  qor::LogConfig c = qor::LogConfig::forPrintTool(f.path() + "/QorPrint.ini", f.path() + "/install");
  c.windowArea = c.windowAreaFallback = "qorBenchWindowArea-" + std::to_string(qor::currentProcessId());
  c.windowOwnConsole = false;
  return c;
}

void BM_PlainThreeWrites(benchmark::State& state) {
  Folder f;
  int fd = ::open((f.path() + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string stamp = "2025/04/10 09:30:00  ";
  const std::string ansi = qor::utf8ToAnsi(kText);
  WallTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, "\r\n", 2));
    benchmark::DoNotOptimize(::write(fd, stamp.data(), stamp.size()));
    benchmark::DoNotOptimize(::write(fd, ansi.data(), ansi.size()));
  }
  plainNsPerMessage = timer.nsPerItem(state);
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainThreeWrites);

void BM_LogFileOnly(benchmark::State& state) {
  Folder f;
  qor::Logger logger(config(f));
  logger.open(f.path());
  WallTimer timer;
  for (auto _ : state) logger.log(kText);
  reportRatio(state, timer.nsPerItem(state));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFileOnly);

void BM_LogWithWindowPulling(benchmark::State& state) {
  Folder f;
  qor::createFolderLevels(f.path() + "/install");
  const std::string program = f.path() + "/install/Tracepane";
  qor::writeWholeFile(program, "#!/bin/sh\nexec sleep 600\n");
  ::chmod(program.c_str(), 0755);
  qor::Logger logger(config(f));
  logger.open(f.path());
  logger.createWindowArea();
  logger.startMessageWindow();
  std::atomic<bool> stop{false};
  std::atomic<long> pulled{0};
  // The window's side, pulling at Tracepane's own pace (at most a short pause when the pull brought
  // anything, so the idle second never comes up while the producer runs).
  std::thread puller([&] {
    while (!stop) {
      size_t n = logger.flushToWindow();
      pulled += static_cast<long>(n);
      if (uint64_t pause = std::min<uint64_t>(qor::tracepane::pauseAfterPull(static_cast<intptr_t>(n)), 50))
        qor::clock().sleepMs(pause);
    }
  });
  WallTimer timer;
  for (auto _ : state) logger.log(kText);
  reportRatio(state, timer.nsPerItem(state));
  stop = true;
  puller.join();
  qor::terminateProcess(logger.messageWindowPid());
  state.SetItemsProcessed(state.iterations());
  state.counters["pulled_MB"] = static_cast<double>(pulled.load()) / 1e6;
}
BENCHMARK(BM_LogWithWindowPulling);

long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A million messages without a window: the resident size after the first 100,000 and after all.
void BM_MillionMessagesResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Folder f;
    qor::Logger logger(config(f));
    logger.open(f.path());
    for (int i = 0; i < 100000; ++i) logger.log(kText);
    const long early = residentKb();
    for (int i = 100000; i < 1000000; ++i) logger.log(kText);
    const long late = residentKb();
    state.counters["rss_after_100k_kB"] = static_cast<double>(early);
    state.counters["rss_after_1M_kB"] = static_cast<double>(late);
    state.counters["rss_growth_kB"] = static_cast<double>(late - early);
  }
}
BENCHMARK(BM_MillionMessagesResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
