// The print tool's settings load reads some 80 keys, one call each, from a profile of about 20 KB.
// Reference: reading that file once with a plain stream, measured in the same iterations.
// Goal: the 80 reads take at most 3 times the plain read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Key {
  std::string section, name;
};

class Profile {
 public:
  Profile() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qorbench-XXXXXX";
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    path_ = dir_ + "/QorPrint.ini";
    std::string text = "; QorPrint 列印工具設定檔\r\n; 驗證帳號\r\n\r\n[SYSTEM]\r\n";
    for (int i = 0; i < 66; ++i) {
      std::string key = "SETTING_KEY_" + std::to_string(i);
      text += "; 設定說明 " + std::to_string(i) + "\r\n";
      text += key + " = " + (i % 3 ? std::to_string(i * 37) : "\"http://host/zq/maintain/asp/check.aspx\"") + "\r\n";
      keys_.push_back({"SYSTEM", key});
    }
    text += "MENU_CONFIG=登入帳號,指定連線帳號,訊息視窗,開啟紀錄目錄,結　　束\r\n\r\n[DEBUG]\r\n";
    for (int i = 0; i < 14; ++i) {
      std::string key = "DEBUG_SWITCH_" + std::to_string(i);
      text += key + "=" + std::to_string(i % 2) + "\r\n";
      keys_.push_back({"DEBUG", key});
    }
    text += "\r\n[EXT_PRINT]\r\n";
    for (int i = 0; text.size() < 14000; ++i)
      text += ".ext" + std::to_string(i) + "=\"/usr/bin/lp\" -d \"%printer%\" \"%1\"\r\n";
    text += "\r\n[EnumeratePrinters]\r\n";
    for (int i = 0; text.size() < 20 * 1024; ++i)
      text += "PRINTER" + std::to_string(i) + "=<PRINTER NAME='印表機 " + std::to_string(i) +
              "' PORT='ipp://localhost/printers/p' DUPLEX='1' COLOR='1'/>\r\n";
    qor::writeWholeFile(path_, qor::utf8ToAnsi(text));
    // A settings load meets a profile written at some earlier time, not one written this instant.
    struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path_.c_str(), past, 0);
    size_ = qor::utf8ToAnsi(text).size();
  }
  ~Profile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  const std::vector<Key>& keys() const { return keys_; }
  size_t size() const { return size_; }

 private:
  std::string dir_;
  std::string path_;
  std::vector<Key> keys_;
  size_t size_ = 0;
};

Profile& profile() {
  static Profile p;
  return p;
}

size_t plainRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str().size();
}

size_t settingsLoad(const Profile& p) {
  size_t total = 0;
  for (size_t i = 0; i < p.keys().size(); ++i) {
    const Key& k = p.keys()[i];
    if (i % 2)
      total += static_cast<size_t>(qor::ini::getInt(k.section, k.name, 0, p.path()));
    else
      total += qor::ini::getString(k.section, k.name, "", 512, p.path()).size();
  }
  return total;
}

double seconds(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU time of this thread: the machine that runs the benchmarks also builds, and time spent
// preempted would otherwise land on whichever side was running.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// range(0): 1 = the first load of a process (nothing cached), 0 = a later load.
void SettingsLoadAgainstPlainRead(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  Profile& p = profile();
  qor::ini::dropCache();
  settingsLoad(p);
  double load = 0, plain = 0, loadCpu = 0, plainCpu = 0;
  for (auto _ : state) {
    double c0 = cpuSeconds();
    auto t0 = Steady::now();
    benchmark::DoNotOptimize(plainRead(p.path()));
    auto t1 = Steady::now();
    double c1 = cpuSeconds();
    if (cold) qor::ini::dropCache();
    double c2 = cpuSeconds();
    auto t2 = Steady::now();
    benchmark::DoNotOptimize(settingsLoad(p));
    auto t3 = Steady::now();
    double c3 = cpuSeconds();
    plain += seconds(t0, t1);
    load += seconds(t2, t3);
    plainCpu += c1 - c0;
    loadCpu += c3 - c2;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["keys"] = static_cast<double>(p.keys().size());
  state.counters["plain_us"] = plain / n * 1e6;
  state.counters["load_us"] = load / n * 1e6;
  state.counters["ratio_wall"] = load / plain;
  state.counters["ratio_cpu"] = loadCpu / plainCpu;
  std::printf(
      "settings load (%s, %zu keys, %zu-byte profile): %.1f us (cpu %.1f us); plain stream read: "
      "%.1f us (cpu %.1f us); ratio %.2f wall, %.2f cpu (goal <= 3)\n",
      cold ? "first in process" : "cached", p.keys().size(), p.size(), load / n * 1e6, loadCpu / n * 1e6,
      plain / n * 1e6, plainCpu / n * 1e6, load / plain, loadCpu / plainCpu);
}
BENCHMARK(SettingsLoadAgainstPlainRead)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
