#pragma once
// Pixkit2's printing: each image page fitted onto the printer's default paper within its margins,
// turned by a quarter when that gives a larger picture, rendered through cairo into one PDF and
// submitted to the print server as one job.
#include <cairo.h>

#include <string>

#include "components/pixkit2/image_pages.h"

namespace pixkit {

// The paper in PostScript points (1/72 inch): its size and the margins the picture keeps.
struct Paper {
  double width = 595.28, height = 841.89;  // A4, when the printer names no default
  double left = kMinimumMargin, right = kMinimumMargin, top = kMinimumMargin, bottom = kMinimumMargin;
  static constexpr double kMinimumMargin = 10.0 * 72.0 / 25.4;  // 10 mm
};

// Where a shown image of w x h pixels goes on the paper.
struct Placement {
  bool turned = false;           // turned a quarter counter-clockwise (its top to the paper's left edge)
  double scale = 1;              // points per pixel
  double x = 0, y = 0;           // top left corner of the picture on the paper
  double width = 0, height = 0;  // the picture's extent on the paper
};
Placement place(int shownWidth, int shownHeight, const Paper& paper);

// Draws one page onto a cairo context whose user space is the paper.
void drawPage(cairo_t* cr, const Page& page, const Paper& paper);

// The image in `data` as PDF pages of the paper, written through `write`. `pages` gets the count.
Result renderPdf(std::string_view data, const Limits& limits, int onlyPage, const Paper& paper,
                 cairo_write_func_t write, void* closure, int& pages);

// The printer's queue and default paper: the queue's own name, else the queue whose description
// ("printer-info") is `printer` (the names users see may hold blanks, queue names cannot).
Result findPrinter(const std::string& printer, std::string& queue, Paper& paper);

// The whole job: the file printed on the printer. `option`: n >= 1 prints page n of a multi-page
// image only, anything else every page.
Result printImage(const std::string& printer, const std::string& file, int option, const Limits& limits = {});

}  // namespace pixkit
