// Feeds arbitrary bytes to Pixkit2's image reading and the PDF layout of every page it yields, as a
// print of an outside file would. The limits are lowered so a claimed size is refused quickly.
#include <cstdint>
#include <string_view>

#include "components/pixkit2/image_print.h"

namespace {
cairo_status_t discard(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixkit::Limits limits;
  limits.maxPixels = 4'000'000;
  limits.maxSide = 8'000;
  limits.maxPages = 16;
  int pages = 0;
  pixkit::renderPdf(std::string_view(reinterpret_cast<const char*>(data), size), limits, -1, pixkit::Paper{}, discard,
                    nullptr, pages);
  return 0;
}
