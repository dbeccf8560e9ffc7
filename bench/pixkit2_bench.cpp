// QorImage printing a 24-megapixel JPEG to the private cupsd's PDF printer, against the same JPEG
// submitted straight to the queue with lp (CUPS's own image filter), in the same iterations; and the
// peak resident memory of QorImage against the decoded image's size (goal: below three times).
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;  // 24 megapixels
constexpr const char* kQueue = "office_plain";

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A photo-like picture (smooth gradients with fine detail), so the JPEG has a realistic size.
bool writePhoto(const std::string& path) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      guchar* p = px + size_t(y) * stride + size_t(x) * 3;
      p[0] = guchar(x * 255 / kWidth);
      p[1] = guchar(y * 255 / kHeight);
      p[2] = guchar((x * 7 + y * 13) % 256);
    }
  gboolean ok = gdk_pixbuf_save(pb, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(pb);
  return ok;
}

// Runs a program to its end; its peak resident memory in kilobytes.
long runProgram(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

void PrintPhotoAgainstLpImageFilter(benchmark::State& state) {
  qor::test::CupsdFixture cupsd;
  qor::test::TempDir dir;
  if (!cupsd.available()) {
    state.SkipWithError(("the private cupsd did not start: " + cupsd.skipReason()).c_str());
    return;
  }
  const std::string photo = dir.file("photo 1.jpg");
  if (!writePhoto(photo)) {
    state.SkipWithError("the test photo could not be written");
    return;
  }
  const std::string qorImage = std::string(QOR_BIN_DIR) + "QorImage";
  double ours = 0, lp = 0;
  long peakKb = 0;
  for (auto _ : state) {
    double t0 = seconds();
    peakKb = std::max(peakKb, runProgram({qorImage, "/pth", photo, kQueue}));
    cupsd.waitUntilIdle(600'000);
    double t1 = seconds();
    runProgram({"lp", "-d", kQueue, photo});
    cupsd.waitUntilIdle(600'000);
    double t2 = seconds();
    ours += t1 - t0;
    lp += t2 - t1;
  }
  const double n = double(state.iterations());
  const double decodedMb = double(kWidth) * kHeight * 3 / 1e6;
  const double peakMb = double(peakKb) * 1024 / 1e6;
  state.counters["ratio"] = (ours / n) / (lp / n);
  state.counters["peak_rss_per_decoded"] = peakMb / decodedMb;
  std::printf(
      "24 MP JPEG to the PDF printer: QorImage %.0f ms, lp %.0f ms, ratio %.2f; QorImage peak RSS %.1f MB, "
      "decoded image %.1f MB (RGB), %.2f times (goal < 3)\n",
      ours / n * 1000, lp / n * 1000, (ours / n) / (lp / n), peakMb, decodedMb, peakMb / decodedMb);
}
BENCHMARK(PrintPhotoAgainstLpImageFilter)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
