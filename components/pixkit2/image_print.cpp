/*
 * Prints an image file by way of a PDF. findPrinter resolves the queue and its default paper
 * through CUPS, readFile loads the whole file, and renderPdf draws each page that readPages hands
 * over onto one cairo PDF surface streamed into a temporary file, which is then submitted as one
 * job. drawPage fits each page with place, may turn it a quarter, and applies orientationMatrix
 * for its EXIF orientation. The temporary file and the CUPS destination list are released by their
 * destructors on every return path.
 */
#include "components/pixkit2/image_print.h"

#include <cairo-pdf.h>
#include <cups/cups.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/printers.h"
#include "platform/unique_fd.h"

namespace pixkit {
namespace {

// The matrix that turns stored pixels into the upright picture, for EXIF orientations 1-8.
cairo_matrix_t orientationMatrix(int orientation, double w, double h) {
  // Each matrix maps a stored pixel (x, y) into the upright picture, and its offsets keep the
  // result at non-negative coordinates. Case 6 with w=400, h=300 gives x' = 300 - y and y' = x, so
  // stored (0,0) lands at (300,0) and (400,300) at (0,400), inside the 300 x 400 upright picture.
  cairo_matrix_t m;
  switch (orientation) {
    case 2:
      cairo_matrix_init(&m, -1, 0, 0, 1, w, 0);
      break;
    case 3:
      cairo_matrix_init(&m, -1, 0, 0, -1, w, h);
      break;
    case 4:
      cairo_matrix_init(&m, 1, 0, 0, -1, 0, h);
      break;
    case 5:
      cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0);
      break;
    case 6:
      cairo_matrix_init(&m, 0, 1, -1, 0, h, 0);
      break;
    case 7:
      cairo_matrix_init(&m, 0, -1, -1, 0, h, w);
      break;
    case 8:
      cairo_matrix_init(&m, 0, -1, 1, 0, 0, w);
      break;
    default:
      cairo_matrix_init_identity(&m);
      break;
  }
  return m;
}

// Frees the list from cupsGetDests2 on every return of findPrinter, so a dest pointer into it must
// not outlive that function; the queue name is copied out for that reason.
struct CupsDests {
  cups_dest_t* dests = nullptr;
  int count = 0;
  ~CupsDests() { cupsFreeDests(count, dests); }
};

// mkstemps keeps the last 4 characters, ".pdf", after the random part. On failure fd stays -1 and
// path stays empty, so the destructor does nothing.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pixkit2-XXXXXX.pdf";
    fd = mkstemps(pattern.data(), 4);
    if (fd >= 0) path = pattern;
  }
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

// closure is the address of the PDF file's descriptor. A false answer from writeAll becomes a
// cairo write error, which renderPdf reads from the surface after finishing it.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
  return qor::writeAll(*static_cast<int*>(closure), data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

Placement place(int shownWidth, int shownHeight, const Paper& paper) {
  Placement p;
  // Clamped to 1 point so that margins wider than the paper still give a positive scale.
  const double aw = std::max(1.0, paper.width - paper.left - paper.right);
  const double ah = std::max(1.0, paper.height - paper.top - paper.bottom);
  const double w = std::max(1, shownWidth), h = std::max(1, shownHeight);
  // For A4 with 10 mm margins (538.6 x 785.2 points) and a 4000 x 3000 image: upright is 0.1346
  // and turned is 0.1795. The image is turned, giving a 538.6 x 718.1 point picture.
  const double upright = std::min(aw / w, ah / h), turned = std::min(aw / h, ah / w);
  // Turn only for a clearly larger picture: a square image stays upright.
  p.turned = turned > upright * 1.001;
  p.scale = p.turned ? turned : upright;
  p.width = (p.turned ? h : w) * p.scale;
  p.height = (p.turned ? w : h) * p.scale;
  p.x = paper.left + (aw - p.width) / 2;
  p.y = paper.top + (ah - p.height) / 2;
  return p;
}

void drawPage(cairo_t* cr, const Page& page, const Paper& paper) {
  const Placement p = place(page.shownWidth(), page.shownHeight(), paper);
  // Transforms are applied to pixels in reverse order: stored to upright, then the quarter turn,
  // then scaled, then moved to the placement corner. save and restore leave the context as it was
  // for the next page.
  cairo_save(cr);
  cairo_translate(cr, p.x, p.y);
  cairo_scale(cr, p.scale, p.scale);
  if (p.turned) {
    // A quarter counter-clockwise: the picture's left edge comes to the bottom.
    cairo_matrix_t turn;
    // Maps upright (x, y) to (y, shownWidth - x), so the picture becomes shownHeight wide and
    // shownWidth tall, the size place used for the turned case.
    cairo_matrix_init(&turn, 0, -1, 1, 0, 0, page.shownWidth());
    cairo_transform(cr, &turn);
  }
  cairo_matrix_t o = orientationMatrix(page.orientation, page.width, page.height);
  cairo_transform(cr, &o);
  cairo_set_source_surface(cr, page.surface.get(), 0, 0);
  // Given in stored pixels, because this rectangle goes through the same full transform as the
  // source surface.
  cairo_rectangle(cr, 0, 0, page.width, page.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

Result renderPdf(std::string_view data, const Limits& limits, int onlyPage, const Paper& paper,
                 cairo_write_func_t write, void* closure, int& pages) {
  pages = 0;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(write, closure, paper.width, paper.height);
  cairo_t* cr = cairo_create(pdf);
  Result r = readPages(data, limits, onlyPage, [&](int, Page& page) {
    drawPage(cr, page, paper);
    cairo_show_page(cr);
    ++pages;
    // Answering false stops readPages once cairo has failed, so no more pages are decoded.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  });
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the PDF through `write`, so write failures show only in the
  // surface status read afterwards.
  cairo_surface_finish(pdf);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(pdf);
  cairo_surface_destroy(pdf);
  // An error from reading the image takes precedence over a PDF output error.
  if (r.ok() && status != CAIRO_STATUS_SUCCESS)
    r = {Outcome::PrintFailed, std::string("PDF output: ") + cairo_status_to_string(status)};
  if (r.ok() && pages == 0) r = {Outcome::Corrupt, "no page"};
  return r;
}

Result findPrinter(const std::string& printer, std::string& queue, Paper& paper) {
  CupsDests list;
  cupsLastError();
  list.count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list.dests);
  // An empty list counts as an error only when CUPS reports a failure status; with no queues and
  // no failure, the lookup ends in NoSuchPrinter.
  if (list.count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    return {Outcome::PrintFailed, std::string("print server: ") + cupsLastErrorString()};
  cups_dest_t* dest = printer.empty() ? nullptr : cupsGetDest(printer.c_str(), nullptr, list.count, list.dests);
  // Only runs when the exact queue name did not match. Instances are skipped, so a description
  // match picks the plain queue.
  for (int i = 0; !dest && !printer.empty() && i < list.count; ++i) {
    const char* info = cupsGetOption("printer-info", list.dests[i].num_options, list.dests[i].options);
    if (info && printer == info && !list.dests[i].instance) dest = &list.dests[i];
  }
  if (!dest) return {Outcome::NoSuchPrinter, "no printer named \"" + printer + "\""};
  queue = dest->name;
  // Reset to A4 with 10 mm margins, so a printer without a usable default size still gets a
  // complete Paper.
  paper = Paper{};
  if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
    cups_size_t size;
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 && size.length > 0) {
      // CUPS gives sizes in hundredths of a millimetre: A4's 21000 becomes 21000 * 72 / 2540 =
      // 595.28 points.
      auto pt = [](int hundredthsMm) { return hundredthsMm * 72.0 / 2540.0; };
      paper.width = pt(size.width);
      paper.height = pt(size.length);
      // The printer's own unprintable edges, when wider than the margin kept anyway.
      paper.left = std::max(Paper::kMinimumMargin, pt(size.left));
      paper.right = std::max(Paper::kMinimumMargin, pt(size.right));
      paper.top = std::max(Paper::kMinimumMargin, pt(size.top));
      paper.bottom = std::max(Paper::kMinimumMargin, pt(size.bottom));
    }
    cupsFreeDestInfo(info);
  }
  return {};
}

Result printImage(const std::string& printer, const std::string& file, int option, const Limits& limits) {
  std::string queue;
  Paper paper;
  // The printer is looked up first, so an unknown printer fails before the file is read.
  Result r = findPrinter(printer, queue, paper);
  if (!r.ok()) return r;
  std::string data;
  r = readFile(file, limits, data);
  if (!r.ok()) return r;
  TempFile pdf;
  if (pdf.fd < 0) return {Outcome::PrintFailed, "no temporary file for the PDF"};
  int pages = 0;
  // An option n >= 1 becomes page index n - 1; anything else becomes -1, which means every page.
  r = renderPdf(data, limits, option >= 1 ? option - 1 : -1, paper, writeToFd, &pdf.fd, pages);
  if (!r.ok()) return r;
  qor::printers::JobOptions options;
  const size_t slash = file.find_last_of('/');
  options.title = slash == std::string::npos ? file : file.substr(slash + 1);
  int jobId = 0;
  qor::printers::Status submitted = qor::printers::submitFile(queue, pdf.path, options, jobId);
  if (!submitted.ok()) return {Outcome::PrintFailed, submitted.text};
  return {};
}

}  // namespace pixkit
