// Speed of the document library, each against a reference measured in the same iterations.
//  - Rendering: load, lay out and draw a 50-page .ddd to PDF; reference: 50 PDF pages with one line
//    of cairo text each. Goal: at least 50 pages per second (wall).
//  - Printing: from the Pgx32Print call to cupsd's acceptance of the job (2-page document);
//    reference: libcups submitting the same pages as a ready PDF. The queue is paused so that no
//    filter runs beside the measurement.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_render.h"
#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/pgx32u.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "printtool/printing/doclib/doclib.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"

namespace {

using Steady = std::chrono::steady_clock;

double seconds(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU time of this thread: the machine that runs the benchmarks also builds.
double threadCpu() {
  // Only this thread's CPU counts; for example, 1 s and 500,000,000 ns give 1.5 s.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool renderDocument(const std::string& bytes, const std::string& out) {
  pgx::Document doc;
  std::string error;
  // Loading, layout and rendering run in that order, each only after the one before returned
  // PGX_OK; error texts are dropped and the caller sees only false.
  if (pgx::loadDocument(bytes, "", doc, error) != PGX_OK) return false;
  pgx::Renderer renderer(doc, doc.strikeColors);
  return renderer.layout(error) == PGX_OK && pgx::renderToPdf(doc, renderer, {}, nullptr, out, error) == PGX_OK;
}

void bareCairo(const std::string& out, int pages) {
  // Each cairo_show_page closes one page, so the loop writes exactly pages pages to one surface,
  // and the file is complete once the surface is destroyed.
  cairo_surface_t* s = cairo_pdf_surface_create(out.c_str(), 595, 842);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "Noto Sans CJK TC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (int p = 1; p <= pages; ++p) {
    cairo_move_to(cr, 60, 60);
    cairo_show_text(cr, ("Page " + std::to_string(p) + " 第 " + std::to_string(p) + " 頁").c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

void RenderFiftyPagesAgainstBareCairo(benchmark::State& state) {
  const int pages = 50;
  const std::string sample = pgx::sampleDocument(pages);
  qor::test::TempDir dir;
  double render = 0, renderCpu = 0, bare = 0, bareCpu = 0;
  for (auto _ : state) {
    // Both renderings run back to back in each iteration and share the t1/c1 boundary, so machine
    // drift affects both alike.
    auto t0 = Steady::now();
    double c0 = threadCpu();
    if (!renderDocument(sample, dir.file("doc.pdf"))) {
      state.SkipWithError("rendering failed");
      return;
    }
    double c1 = threadCpu();
    auto t1 = Steady::now();
    bareCairo(dir.file("bare.pdf"), pages);
    double c2 = threadCpu();
    auto t2 = Steady::now();
    render += seconds(t0, t1), renderCpu += c1 - c0, bare += seconds(t1, t2), bareCpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  // Pages times iterations over total wall seconds; for example, 20 iterations taking 10 s in all
  // give 50 × 20 / 10 = 100.
  state.counters["pages_per_s"] = pages * n / render;
  state.counters["pages_per_s_cpu"] = pages * n / renderCpu;
  state.counters["ratio_wall"] = render / bare;
  state.counters["ratio_cpu"] = renderCpu / bareCpu;
  std::printf(
      "render 50-page .ddd to PDF: %.1f ms (cpu %.1f ms) = %.0f pages/s (cpu %.0f); bare cairo 50 pages: "
      "%.1f ms (cpu %.1f ms); ratio %.2f wall, %.2f cpu (goal >= 50 pages/s)\n",
      render / n * 1e3, renderCpu / n * 1e3, pages * n / render, pages * n / renderCpu, bare / n * 1e3,
      bareCpu / n * 1e3, render / bare, renderCpu / bareCpu);
}
BENCHMARK(RenderFiftyPagesAgainstBareCairo)->Iterations(20)->Unit(benchmark::kMillisecond);

void PrintCallToAcceptanceAgainstReadyPdf(benchmark::State& state) {
  qor::test::CupsdFixture cupsd;
  if (!cupsd.available()) {
    state.SkipWithError(cupsd.skipReason().c_str());
    return;
  }
  // CUPS_SERVER on the command line points cupsdisable at the fixture's socket rather than the
  // system scheduler.
  std::system(("CUPS_SERVER=" + cupsd.socketPath() + " cupsdisable office_plain >/dev/null 2>&1").c_str());
  qor::test::TempDir dir;
  const std::string doc = dir.file("two.ddd"), ready = dir.file("ready.pdf");
  qor::writeWholeFile(doc, pgx::sampleDocument(2));
  // The ready PDF is rendered once from the same 2-page sample, so both paths submit the same
  // pages.
  renderDocument(pgx::sampleDocument(2), ready);
  qor::doclib::Library lib(QOR_BIN_DIR);
  auto* open = lib.function<qor::doclib::DocFileOpenFn>("DocFileOpen");
  auto* close = lib.function<qor::doclib::DocFileCloseFn>("DocFileClose");
  auto* setup = lib.function<qor::doclib::SetupPrinterExFn>("SetupPrinterEx");
  auto* print = lib.function<qor::doclib::Pgx32PrintFn>("Pgx32Print");
  // Any entry point that is not found skips the benchmark before anything is printed.
  if (!open || !close || !setup || !print) {
    state.SkipWithError("libpgx32u.so not loaded");
    return;
  }
  // The printer is set up once and the document opened once; every iteration prints the same
  // handle.
  setup("DRV:Qor Plain,DEV:office_plain,OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0");
  int32_t h = 0;
  open(doc.c_str(), &h);
  double call = 0, submit = 0;
  for (auto _ : state) {
    auto t0 = Steady::now();
    // The library call and the libcups submission run back to back, adding one job per path to the
    // paused queue each iteration.
    const int rc = print(h, PGX_PRINT_WITH_SETUP);
    auto t1 = Steady::now();
    int job = 0;
    qor::printers::Status s = qor::printers::submitFile("office_plain", ready, {}, job);
    auto t2 = Steady::now();
    if (rc != PGX_OK || !s.ok()) {
      state.SkipWithError("printing failed");
      // break rather than return, so close(h) still runs and the counters come from the iterations
      // already summed.
      break;
    }
    call += seconds(t0, t1), submit += seconds(t1, t2);
  }
  close(h);
  const double n = static_cast<double>(state.iterations());
  state.counters["print_ms"] = call / n * 1e3;
  state.counters["submit_ms"] = submit / n * 1e3;
  // Above 1 means the library's path to acceptance takes longer than submitting the ready PDF.
  state.counters["ratio"] = call / submit;
  std::printf("print call to acceptance (2-page .ddd): %.1f ms; ready PDF through libcups: %.1f ms; ratio %.2f\n",
              call / n * 1e3, submit / n * 1e3, call / submit);
}
// 50 iterations leave 100 jobs waiting on the paused queue.
BENCHMARK(PrintCallToAcceptanceAgainstReadyPdf)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
