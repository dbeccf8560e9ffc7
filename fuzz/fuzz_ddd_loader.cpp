// Feeds arbitrary bytes to the .ddd loader, and what loads to the HTML writer and (when small) the
// layout; the same bytes go to the printer settings reader, the colour reader and the XML-to-JSON rule.
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/printer_list.h"
#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_render.h"
#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/print_settings.h"

// The leak checker's switch for the allocations of this thread (absent without a sanitizer).
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

// Pango keeps the fontconfig patterns of every font it was asked for while the process lives, and
// fontconfig links a pattern to its values by offsets, which the leak checker cannot follow. The
// check libFuzzer runs after an input that kept memory (twice in a row) therefore takes every
// pattern cached so far for leaked. Those patterns are made by the two fontconfig calls named here,
// on this thread and on pango's font thread alike; the check matches them only with whole
// allocation stacks, since fontconfig's frames carry no frame pointers. Everything else, pango's
// own objects included (with G_SLICE=always-malloc, see scripts/fuzz.sh), stays checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:FcDefaultSubstitute\n"
         "leak:FcFontRenderPrepare\n";
}
extern "C" const char* __lsan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// The fonts are found once before the first input, so that no input is charged with the caches.
//
// Fontconfig's configuration is read once per process, and its parser loses a few hundred bytes
// doing so (unreachable blocks, reported at every exit). Releasing it at exit (FcFini) can assert
// while pango's font thread still holds a font. So the configuration is read here, on this thread
// before pango starts its own, with exactly those allocations kept out of the leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (__lsan_disable) __lsan_disable();
  (void)FcInit();
  if (__lsan_enable) __lsan_enable();
  pgx::Document doc;
  std::string error;
  if (pgx::loadDocument(pgx::sampleDocument(1), "/nonexistent-fuzz-folder/", doc, error) == PGX_OK) {
    pgx::Renderer renderer(doc, doc.strikeColors);
    (void)renderer.layout(error);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pgx::Document doc;
  std::string error;
  if (pgx::loadDocument(bytes, "/nonexistent-fuzz-folder/", doc, error) == PGX_OK) {
    for (const auto& page : doc.pages)
      for (const auto& block : page.blocks)
        if (const auto* p = std::get_if<pgx::Paragraph>(&block)) (void)pgx::paragraphText(doc, *p);
    (void)pgx::toHtml(doc, doc.strikeColors);
    size_t blocks = 0;
    for (const auto& page : doc.pages) blocks += page.blocks.size();
    if (doc.pages.size() <= 4 && blocks <= 16 && size <= 4096) {
      pgx::Renderer renderer(doc, doc.strikeColors);
      (void)renderer.layout(error);
    }
  }
  pgx::PrintSettings settings;
  if (pgx::parseSettings(bytes, settings, error) == PGX_OK) (void)pgx::jobOptions(settings);
  pgx::Rgb rgb;
  (void)pgx::parseColor(bytes, rgb);
  std::string json;
  (void)qor::printerlist::xmlToJson(bytes, json);
  return 0;
}
