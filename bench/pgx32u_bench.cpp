// Rendering and printing speed of the document library.
//   BM_RenderDdd50Pages   load, lay out and draw a 50-page .ddd to PDF (items = pages)
//   BM_BareCairoPdf50Pages reference: 50 PDF pages with one line of cairo text each
//   BM_PrintToAcceptance  Pgx32Print of a 2-page document until cupsd has accepted the job
//   BM_SubmitReadyPdf     reference: the same queue taking a ready PDF through libcups
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_render.h"
#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/pgx32u.h"
#include "platform/locations.h"
#include "platform/printers.h"
#include "printtool/doclib/doclib.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"

namespace {

const std::string kSample50 = pgx::sampleDocument(50);

void BM_RenderDdd50Pages(benchmark::State& state) {
  qor::test::TempDir dir;
  const std::string out = dir.file("out.pdf");
  for (auto _ : state) {
    pgx::Document doc;
    std::string error;
    if (pgx::loadDocument(kSample50, "", doc, error) != PGX_OK) state.SkipWithError(error.c_str());
    pgx::Renderer renderer(doc, doc.strikeColors);
    if (renderer.layout(error) != PGX_OK) state.SkipWithError(error.c_str());
    if (pgx::renderToPdf(doc, renderer, {}, nullptr, out, error) != PGX_OK) state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_RenderDdd50Pages)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BareCairoPdf50Pages(benchmark::State& state) {
  qor::test::TempDir dir;
  const std::string out = dir.file("bare.pdf");
  for (auto _ : state) {
    cairo_surface_t* s = cairo_pdf_surface_create(out.c_str(), 595, 842);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "Noto Sans CJK TC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (int p = 1; p <= 50; ++p) {
      cairo_move_to(cr, 60, 60);
      cairo_show_text(cr, ("Page " + std::to_string(p) + " of 50 第 " + std::to_string(p) + " 頁").c_str());
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_BareCairoPdf50Pages)->Unit(benchmark::kMillisecond)->MinTime(3);

// One private cupsd for the print benchmarks, its queue paused so that only acceptance is timed.
// Stopped, and its folder removed, when the benchmark program ends.
qor::test::CupsdFixture& cupsd() {
  static qor::test::CupsdFixture fixture;
  static const bool paused = fixture.available() &&
      std::system(("CUPS_SERVER=" + fixture.socketPath() + " cupsdisable office_plain >/dev/null 2>&1").c_str()) == 0;
  (void)paused;
  return fixture;
}

void BM_PrintToAcceptance(benchmark::State& state) {
  if (!cupsd().available()) {
    state.SkipWithError(cupsd().skipReason().c_str());
    return;
  }
  qor::test::TempDir dir;
  const std::string doc = dir.file("two.ddd");
  qor::writeWholeFile(doc, pgx::sampleDocument(2));
  qor::doclib::Library lib(QOR_BIN_DIR);
  auto* open = lib.function<qor::doclib::DocFileOpenFn>("DocFileOpen");
  auto* close = lib.function<qor::doclib::DocFileCloseFn>("DocFileClose");
  auto* setup = lib.function<qor::doclib::SetupPrinterExFn>("SetupPrinterEx");
  auto* print = lib.function<qor::doclib::Pgx32PrintFn>("Pgx32Print");
  if (!open || !close || !setup || !print) {
    state.SkipWithError("libpgx32u.so not loaded");
    return;
  }
  setup("DRV:Qor Plain,DEV:office_plain,OUT:x,CPY:1,FRM:0,TO:0,DUP:0,CPM:1,CPY:1,PAPER:0");
  for (auto _ : state) {
    int32_t h = 0;
    open(doc.c_str(), &h);
    const int rc = print(h, PGX_PRINT_WITH_SETUP);
    close(h);
    if (rc != PGX_OK) {
      state.SkipWithError("print failed");
      break;
    }
  }
}
BENCHMARK(BM_PrintToAcceptance)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SubmitReadyPdf(benchmark::State& state) {
  if (!cupsd().available()) {
    state.SkipWithError(cupsd().skipReason().c_str());
    return;
  }
  qor::test::TempDir dir;
  const std::string pdf = dir.file("ready.pdf");
  pgx::Document doc;
  std::string error;
  pgx::loadDocument(pgx::sampleDocument(2), "", doc, error);
  pgx::Renderer renderer(doc, {});
  renderer.layout(error);
  pgx::renderToPdf(doc, renderer, {}, nullptr, pdf, error);
  for (auto _ : state) {
    int job = 0;
    qor::printers::Status s = qor::printers::submitFile("office_plain", pdf, {}, job);
    if (!s.ok()) {
      state.SkipWithError(s.text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SubmitReadyPdf)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
