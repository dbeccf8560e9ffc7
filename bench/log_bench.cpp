// Messages per second through the tools' log operation, against a plain loop making the same three
// write calls per message (CR LF, stamp, ANSI text) on an open file. Goal: at least 0.7 times the
// plain loop, file only and with a message window pulling. Also: the resident memory of a process
// that logged a million messages with no window open does not grow with the count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/log_channel.h"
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
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, "\r\n", 2));
    benchmark::DoNotOptimize(::write(fd, stamp.data(), stamp.size()));
    benchmark::DoNotOptimize(::write(fd, ansi.data(), ansi.size()));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainThreeWrites);

void BM_LogFileOnly(benchmark::State& state) {
  Folder f;
  qor::Logger logger(config(f));
  logger.open(f.path());
  for (auto _ : state) logger.log(kText);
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
  // The window's side: pulls back to back while the tool has messages, as Tracepane does, and
  // pauses when a pull brings nothing (Tracepane pauses a second there; a millisecond here).
  std::thread puller([&] {
    while (!stop) {
      size_t n = logger.flushToWindow();
      pulled += static_cast<long>(n);
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) logger.log(kText);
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
