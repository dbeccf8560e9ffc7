// Feeds arbitrary bytes to the .ddd loader, and what loads to the HTML writer and (when small) the
// layout; the same bytes go to the printer settings reader, the colour reader and the XML-to-JSON rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/printer_list.h"
#include "components/pgx32u/ddd_document.h"
#include "components/pgx32u/ddd_render.h"
#include "components/pgx32u/ddd_sample.h"
#include "components/pgx32u/print_settings.h"

// Fontconfig keeps what it read for the life of the process, and pango's font loading thread may
// still hold it at exit, so releasing it then (FcFini) can assert. Its memory is fontconfig's own,
// never ours: this target alone tells the leak checker so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The fonts are found once before the first input, so that no input is charged with the caches.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
