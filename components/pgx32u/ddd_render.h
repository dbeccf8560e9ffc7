#pragma once
// Lays a document out on pages and draws them with cairo and pango (Noto CJK fonts).
#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/pgx32u/ddd_document.h"

namespace pgx {

inline constexpr double kPointsPerMm = 72.0 / 25.4;

// What the stamp on one page says: its number and, when the total is shown, the page count.
struct StampMark {
  const Stamp* stamp = nullptr;  // nullptr: no stamp on this page
  int number = 0;
  int total = 0;  // 0: not shown
};

class Renderer {
 public:
  // colors: the strike colours in force (the document's own, overridden by assigned ones).
  Renderer(const Document& doc, std::map<int, Rgb> colors);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Lays the document out; PGX_OK or an error code with the reason.
  int layout(std::string& error);
  // Physical pages after layout (a <page> whose content overflows continues on more pages).
  int pageCount() const { return static_cast<int>(pages_.size()); }
  double pageWidth(int index) const;   // points
  double pageHeight(int index) const;  // points
  // Draws physical page `index` (0-based) on cr, whose origin is the page's top-left corner.
  void drawPage(cairo_t* cr, int index, const StampMark& mark) const;

 private:
  struct Impl;
  struct Piece {
    size_t block = 0;
    size_t first = 0, last = 0;  // line range (paragraph) or row range (table), end exclusive
    double y = 0;                // top of the piece on the page, points
  };
  struct PhysicalPage {
    size_t source = 0;  // index of the document's <page>
    std::vector<Piece> pieces;
  };
  const Document& doc_;
  std::unique_ptr<Impl> impl_;
  std::vector<PhysicalPage> pages_;
};

// Draws the stamp (a red seal with the stamp text and the page number) on a page of the given size.
void drawStamp(cairo_t* cr, double pageWidth, double pageHeight, const StampMark& mark);

// A PDF file written page by page, finished and closed by its destructor or finish().
class PdfWriter {
 public:
  explicit PdfWriter(const std::string& path);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;
  bool ok() const;
  void setMetadata(const Header& header);
  // Starts a page of the size given (points); the context to draw on until the next page.
  cairo_t* beginPage(double width, double height);
  void endPage();
  int pagesWritten() const { return pages_; }
  // Flushes and closes the file; false when anything failed.
  bool finish();

 private:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int pages_ = 0;
  bool finished_ = false;
  bool failed_ = false;
};

// Renders the chosen physical pages (0-based; empty = all) of a laid-out document to a PDF file.
int renderToPdf(const Document& doc, Renderer& renderer, const std::vector<int>& pages, const Stamp* stamp,
                const std::string& path, std::string& error);

// The document as one HTML file: header, then each page as a section; images embedded.
std::string toHtml(const Document& doc, const std::map<int, Rgb>& colors);

}  // namespace pgx
