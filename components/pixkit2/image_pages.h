#pragma once
// Pixkit2's image reading: the pages of an image file, each as a cairo image surface plus the
// orientation it is to be shown in. The size an image claims is read from its header and checked
// against the limits before any pixel memory is taken.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pixkit {

enum class Outcome {
  Ok,
  Unreadable,     // the file cannot be read
  NotAnImage,     // no reader knows the data
  TooLarge,       // the header claims more pixels (or pages) than the limits allow
  Corrupt,        // a reader knows the format but the data is truncated or damaged
  NoPage,         // the page asked for does not exist
  NoSuchPrinter,  // the printer name names no queue
  PrintFailed,    // the print server did not take the job
};
const char* outcomeName(Outcome outcome);

struct Result {
  Outcome outcome = Outcome::Ok;
  std::string text;  // what went wrong, for the caller's log
  bool ok() const { return outcome == Outcome::Ok; }
};

struct Limits {
  uint64_t maxPixels = 100'000'000;  // per page, as the header claims it
  int maxSide = 65'000;              // pixels on either side
  int maxPages = 500;                // pages of a multi-page TIFF
  uint64_t maxFileBytes = uint64_t(1) << 30;
};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// One page as stored, and the EXIF/TIFF orientation (1-8) that turns it upright.
struct Page {
  Surface surface;
  int width = 0, height = 0;  // as stored
  int orientation = 1;
  // Shown size: sides swapped for the orientations that turn by a quarter.
  int shownWidth() const { return orientation >= 5 ? height : width; }
  int shownHeight() const { return orientation >= 5 ? width : height; }
};

// Reads the image held in `data` page by page; `onPage` gets each page (index from 0) and answers
// false to stop. `onlyPage` >= 0 reads just that page (from 0). A JPEG page surface carries `data`
// itself as its JPEG (so the PDF embeds the file unchanged): `data` must outlive the page surfaces.
Result readPages(std::string_view data, const Limits& limits, int onlyPage,
                 const std::function<bool(int index, Page& page)>& onPage);

// The whole file, refused above limits.maxFileBytes.
Result readFile(const std::string& path, const Limits& limits, std::string& out);

}  // namespace pixkit
