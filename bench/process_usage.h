/*
 * Reads a process's CPU time and resident memory from /proc and measures how they change over a
 * span of wall-clock time. `measure` samples before and after a sleep and turns the CPU difference
 * into a share of one core. `report` prints that as one line.
 */
#pragma once
// CPU time and resident memory of a running process, read from /proc, over a span of wall-clock
// time: what the idle benchmarks of the tray tools measure.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace qor::bench {

struct Sample {
  double cpuSeconds = 0;  // user + system
  long rssKb = 0;
  long peakRssKb = 0;
};

inline std::optional<Sample> sample(long pid) {
  Sample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The fields after the command name (which may hold blanks) start after the last ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Counting starts at 3 because the substring begins with the state field. utime and stime are
  // fields 14 and 15, in clock ticks.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    // Both values are in kB; a missing line leaves its field at 0.
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) s.peakRssKb = std::atol(line.c_str() + 6);
  }
  return s;
}

template <typename F>
bool eventually(F condition, int limitMs) {
  // Checks every 50 ms and once more after the limit, so a limit of 0 still checks once.
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

struct Span {
  double cpuSeconds = 0, percentOfCore = 0, rssMb = 0, peakRssMb = 0;
};

inline std::optional<Span> measure(long pid, int seconds) {
  auto before = sample(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = sample(pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A process that ended during the span fails the second sample.
  if (!before || !after) return std::nullopt;
  Span s;
  s.cpuSeconds = after->cpuSeconds - before->cpuSeconds;
  // Example: 0.3 s of CPU over 60 s of wall time is 0.5% of one core.
  s.percentOfCore = 100.0 * s.cpuSeconds / wall;
  s.rssMb = static_cast<double>(after->rssKb) / 1024.0;
  // VmHWM is the high-water mark over the process's whole life, not just this span.
  s.peakRssMb = static_cast<double>(after->peakRssKb) / 1024.0;
  return s;
}

inline void report(const char* what, const Span& s) {
  std::printf("%-38s cpu %.3f s  %.3f%% of one core  rss %.1f MB (peak %.1f MB)\n", what, s.cpuSeconds, s.percentOfCore,
              s.rssMb, s.peakRssMb);
}

}  // namespace qor::bench
