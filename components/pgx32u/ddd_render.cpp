/*
 * Lays out a loaded Document with Pango into physical pages and draws them with cairo, either into
 * a PDF through PdfWriter or onto any cairo context. Renderer::layout must run first: it splits
 * each source page's blocks into pieces on one or more physical pages and keeps the measured
 * layouts, images and row heights in Impl::boxes, which drawPage then reads by source page and
 * block index. renderToPdf drives a laid-out Renderer page by page, drawing the stamp through
 * drawStamp, while toHtml writes the same Document as a single HTML page without pagination.
 */
#include "components/pgx32u/ddd_render.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/xml_escape.h"

namespace pgx {
namespace {

// The family asked for in every paragraph, table cell and stamp layout.
constexpr const char* kFontFamily = "Noto Sans CJK TC";
// Applied on every side of a table cell, so a cell's text width is the column width minus twice
// this value.
constexpr double kCellPadding = 3;  // points
// Images without a given size take their natural size at this resolution: 960 pixels become 960 *
// 72 / 96 = 720 points.
constexpr double kImageDpi = 96;

// unique_ptr deleter that drops one GObject reference and tolerates null.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GUnref<PangoLayout>>;
using ContextPtr = std::unique_ptr<PangoContext, GUnref<PangoContext>>;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Pango keeps the font map of a thread, and in it the fontconfig patterns of every font asked for,
// until the thread ends: for the main thread, never. Fontconfig links a pattern to its values by
// offsets rather than pointers, so a leak checker at exit takes every cached value for leaked and
// a real leak of ours drowns among them. Dropped when the library goes, the map frees its patterns.
__attribute__((destructor)) void releaseFontMap() {
  pango_cairo_font_map_set_default(nullptr);
}

// A read cursor over PNG bytes; it only has to live for the duration of
// cairo_image_surface_create_from_png_stream.
struct PngReader {
  std::string_view data;
  size_t pos = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // pos never exceeds data.size(), so the subtraction cannot wrap; a request for more bytes than
  // remain fails the decode.
  if (r->data.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data.data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Clamps to 0..1 and scales to Pango's 16-bit colour channels: 0.5 gives lround(32767.5) = 32768.
guint16 channel(double v) {
  return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

}  // namespace

// Holds the Pango context every layout is made from, the strike-mode colours passed to the
// Renderer, and the measured boxes that layout() builds.
struct Renderer::Impl {
  ContextPtr context;
  std::map<int, Rgb> colors;
  // Per block of each <page>: its laid-out form.
  struct ParagraphBox {
    LayoutPtr layout;
    std::vector<double> lineTop, lineHeight;  // points, relative to the layout's top
    double height = 0;
  };
  struct TableBox {
    std::vector<std::vector<ParagraphBox>> cells;
    std::vector<double> rowHeight;
    double columnWidth = 0;
  };
  struct ImageBox {
    SurfacePtr surface;
    double width = 0, height = 0;
  };
  // Holds all three kinds; only the one matching the block's variant is filled, the others stay
  // empty.
  struct BlockBox {
    ParagraphBox paragraph;
    TableBox table;
    ImageBox image;
    double spaceAfter = 0;
  };
  std::vector<std::vector<BlockBox>> boxes;  // [source page][block]

  ParagraphBox paragraph(const Document& doc, const Paragraph& p, double width) const;
};

// Concatenates the runs into one UTF-8 string while recording formatting as Pango attributes over
// byte ranges, then measures every line so layout() can split the paragraph across pages.
Renderer::Impl::ParagraphBox Renderer::Impl::paragraph(const Document& doc, const Paragraph& p, double width) const {
  ParagraphBox box;
  box.layout.reset(pango_layout_new(context.get()));
  PangoLayout* layout = box.layout.get();
  // The width is kept at 1 point or more, so a column narrower than its padding still gives a
  // positive wrapping width.
  pango_layout_set_width(layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, p.align == Align::Center  ? PANGO_ALIGN_CENTER
                                     : p.align == Align::Right ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
  PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
  pango_font_description_set_size(font, static_cast<int>(p.size * PANGO_SCALE));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  // Attribute ranges are byte offsets into text; the attribute list takes ownership of each
  // attribute inserted.
  auto add = [&](PangoAttribute* a, size_t start, size_t end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    pango_attr_list_insert(attrs, a);
  };
  for (const Run& r : p.runs) {
    size_t start = text.size();
    switch (r.kind) {
      case Run::Kind::Text:
        text += r.text;
        break;
      case Run::Kind::Topic:
        text += doc.topicText(r.text);
        break;
      case Run::Kind::Variable:
        text += doc.variableText(r.text);
        break;
      case Run::Kind::LineBreak:
        text += '\n';
        break;
    }
    size_t end = text.size();
    // A run that adds no text, such as an unknown topic, gets no attributes.
    if (end == start) continue;
    if (r.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (r.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (r.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    // Struck-through text is also coloured with the mode's colour; a mode with no colour given
    // uses the red default.
    if (r.strikeMode >= 0) {
      Rgb c{0.8, 0, 0};
      if (auto it = colors.find(r.strikeMode); it != colors.end()) c = it->second;
      add(pango_attr_strikethrough_new(TRUE), start, end);
      add(pango_attr_strikethrough_color_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
      add(pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
    }
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  PangoLayoutIter* it = pango_layout_get_iter(layout);
  // A Pango layout has at least one line even for empty text, so each paragraph records at least
  // one line top and height.
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    box.lineTop.push_back(logical.y / double(PANGO_SCALE));
    box.lineHeight.push_back(logical.height / double(PANGO_SCALE));
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  // The whole layout's height, used for table row heights; page splitting uses the per-line values
  // instead.
  box.height = h / double(PANGO_SCALE);
  return box;
}

Renderer::Renderer(const Document& doc, std::map<int, Rgb> colors) : doc_(doc), impl_(std::make_unique<Impl>()) {
  impl_->colors = std::move(colors);
  // Every Renderer gets its own context on the shared default cairo font map.
  impl_->context.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  // Points in, points out: the PDF's user space is in points.
  pango_cairo_context_set_resolution(impl_->context.get(), 72);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Hinting is turned off so measured advances and line heights are not rounded to device pixels.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(impl_->context.get(), fo);
  cairo_font_options_destroy(fo);
}

Renderer::~Renderer() = default;

// Rebuilds pages_ and the boxes from scratch, flowing each source page's blocks from the top
// margin down to the bottom margin and opening a new physical page whenever the next line, row or
// image does not fit. Each source page produces at least one physical page, even when it has no
// blocks. Returns PGX_OK or PGX_ERR_IMAGE with pages_ left empty.
int Renderer::layout(std::string& error) {
  pages_.clear();
  impl_->boxes.clear();
  for (size_t s = 0; s < doc_.pages.size(); ++s) {
    const Page& page = doc_.pages[s];
    const double margin = page.marginMm * kPointsPerMm;
    const double width = page.widthMm * kPointsPerMm - 2 * margin;
    const double bottom = page.heightMm * kPointsPerMm - margin;
    std::vector<Impl::BlockBox> boxes(page.blocks.size());
    PhysicalPage current{s, {}};
    double y = margin;
    // Closes the current physical page and starts the next one for the same source page at the top
    // margin.
    auto newPage = [&] {
      pages_.push_back(std::move(current));
      current = PhysicalPage{s, {}};
      y = margin;
    };
    for (size_t b = 0; b < page.blocks.size(); ++b) {
      Impl::BlockBox& box = boxes[b];
      if (const auto* p = std::get_if<Paragraph>(&page.blocks[b])) {
        box.paragraph = impl_->paragraph(doc_, *p, width);
        box.spaceAfter = p->spaceAfter;
        size_t lines = box.paragraph.lineTop.size();
        size_t first = 0;
        while (first < lines) {
          size_t last = first;
          double top = box.paragraph.lineTop[first];
          while (last < lines &&
                 y + (box.paragraph.lineTop[last] + box.paragraph.lineHeight[last] - top) <= bottom + 0.01)
            ++last;
          // No line fits: if the page already holds something, move to a fresh page and retry the
          // same line.
          if (last == first) {
            if (!current.pieces.empty()) {
              newPage();
              continue;
            }
            // On an empty page a line taller than the whole page is placed anyway, so the loop
            // always advances.
            last = first + 1;  // a line taller than the page: show what fits
          }
          current.pieces.push_back({b, first, last, y});
          y += box.paragraph.lineTop[last - 1] + box.paragraph.lineHeight[last - 1] - top;
          first = last;
          if (first < lines) newPage();
        }
        // The space is added even past the bottom; the next block's fit test then starts a new
        // page.
        y += box.spaceAfter;
      } else if (const auto* t = std::get_if<Table>(&page.blocks[b])) {
        Impl::TableBox& tb = box.table;
        // Columns share the content width equally; the loader drops tables without columns, so
        // this never divides by zero.
        tb.columnWidth = width / double(t->columns);
        for (const auto& row : t->rows) {
          std::vector<Impl::ParagraphBox> cells;
          double h = 0;
          for (const auto& cell : row) {
            cells.push_back(impl_->paragraph(doc_, cell, tb.columnWidth - 2 * kCellPadding));
            h = std::max(h, cells.back().height);
          }
          tb.cells.push_back(std::move(cells));
          // A row is at least 4 points high before padding, so rows of empty cells stay visible.
          tb.rowHeight.push_back(std::max(h, 4.0) + 2 * kCellPadding);
        }
        box.spaceAfter = 6;
        size_t first = 0;
        // Rows are never split: the same fitting rule as for lines, applied to whole rows.
        while (first < tb.rowHeight.size()) {
          size_t last = first;
          double used = 0;
          while (last < tb.rowHeight.size() && y + used + tb.rowHeight[last] <= bottom + 0.01)
            used += tb.rowHeight[last++];
          if (last == first) {
            if (!current.pieces.empty()) {
              newPage();
              continue;
            }
            // A single row taller than an empty page is placed anyway, clipped when drawn.
            used = tb.rowHeight[last++];
          }
          current.pieces.push_back({b, first, last, y});
          y += used;
          first = last;
          if (first < tb.rowHeight.size()) newPage();
        }
        y += box.spaceAfter;
      } else if (const auto* img = std::get_if<Image>(&page.blocks[b])) {
        // The PNG is decoded fully here; a failure aborts the whole layout, naming the source page
        // counted from 1.
        PngReader reader{img->png};
        box.image.surface.reset(cairo_image_surface_create_from_png_stream(readPng, &reader));
        if (cairo_surface_status(box.image.surface.get()) != CAIRO_STATUS_SUCCESS) {
          error = "an image of page " + std::to_string(s + 1) + " cannot be decoded";
          pages_.clear();
          return PGX_ERR_IMAGE;
        }
        // Sizes given in millimetres win; with only one side given, the other follows the pixel
        // aspect ratio, and with neither the natural size at kImageDpi is used.
        double w = img->widthMm * kPointsPerMm, h = img->heightMm * kPointsPerMm;
        const double natW = img->pixelWidth * 72.0 / kImageDpi, natH = img->pixelHeight * 72.0 / kImageDpi;
        if (w <= 0 && h <= 0)
          w = natW, h = natH;
        else if (w <= 0)
          w = h * natW / natH;
        else if (h <= 0)
          h = w * natH / natW;
        const double maxH = bottom - margin;
        // Scaling only ever shrinks, to fit both the content width and the content height between
        // the margins.
        double scale = std::min({1.0, width / w, maxH / h});
        box.image.width = w * scale;
        box.image.height = h * scale;
        box.spaceAfter = 6;
        // An image is always a single piece; it moves to a fresh page only when it does not fit
        // and the current page is not empty.
        if (y + box.image.height > bottom + 0.01 && !current.pieces.empty()) newPage();
        current.pieces.push_back({b, 0, 1, y});
        y += box.image.height + box.spaceAfter;
      }
    }
    // The last physical page of each source page is kept even if it has no pieces.
    pages_.push_back(std::move(current));
    impl_->boxes.push_back(std::move(boxes));
  }
  return PGX_OK;
}

// index must be below pageCount(); the size comes from the source page the physical page belongs
// to.
double Renderer::pageWidth(int index) const {
  return doc_.pages[pages_[index].source].widthMm * kPointsPerMm;
}
double Renderer::pageHeight(int index) const {
  return doc_.pages[pages_[index].source].heightMm * kPointsPerMm;
}

// Paints the page white, draws each piece in black unless its attributes say otherwise, then draws
// the stamp outside the saved state so nothing from the blocks affects it.
void Renderer::drawPage(cairo_t* cr, int index, const StampMark& mark) const {
  const PhysicalPage& pp = pages_[index];
  const Page& page = doc_.pages[pp.source];
  const double margin = page.marginMm * kPointsPerMm;
  const double width = page.widthMm * kPointsPerMm - 2 * margin;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Piece& piece : pp.pieces) {
    const Impl::BlockBox& box = impl_->boxes[pp.source][piece.block];
    cairo_set_source_rgb(cr, 0, 0, 0);
    if (std::holds_alternative<Paragraph>(page.blocks[piece.block])) {
      const Impl::ParagraphBox& pb = box.paragraph;
      // The layout is moved up by the top of the piece's first line so that line lands at piece.y,
      // and the clip hides the lines that belong to other pieces.
      const double top = pb.lineTop[piece.first];
      const double height = pb.lineTop[piece.last - 1] + pb.lineHeight[piece.last - 1] - top;
      cairo_save(cr);
      cairo_rectangle(cr, margin, piece.y, width, height);
      cairo_clip(cr);
      cairo_move_to(cr, margin, piece.y - top);
      pango_cairo_show_layout(cr, pb.layout.get());
      cairo_restore(cr);
    } else if (std::holds_alternative<Table>(page.blocks[piece.block])) {
      const Impl::TableBox& tb = box.table;
      const size_t columns = std::get<Table>(page.blocks[piece.block]).columns;
      double y = piece.y;
      cairo_set_line_width(cr, 0.6);
      for (size_t r = piece.first; r < piece.last; ++r) {
        // Borders are drawn for every column even where a ragged row has fewer cells; text is
        // drawn only for cells that exist.
        for (size_t c = 0; c < columns; ++c) {
          const double x = margin + c * tb.columnWidth;
          cairo_rectangle(cr, x, y, tb.columnWidth, tb.rowHeight[r]);
          cairo_stroke(cr);
          if (c < tb.cells[r].size()) {
            cairo_save(cr);
            cairo_rectangle(cr, x, y, tb.columnWidth, tb.rowHeight[r]);
            cairo_clip(cr);
            cairo_move_to(cr, x + kCellPadding, y + kCellPadding);
            pango_cairo_show_layout(cr, tb.cells[r][c].layout.get());
            cairo_restore(cr);
          }
        }
        y += tb.rowHeight[r];
      }
    } else {
      const auto& img = std::get<Image>(page.blocks[piece.block]);
      const Impl::ImageBox& ib = box.image;
      // Alignment moves the image within the content width; after scaling it never exceeds that
      // width.
      double x = margin;
      if (img.align == Align::Center)
        x += (width - ib.width) / 2;
      else if (img.align == Align::Right)
        x += width - ib.width;
      cairo_save(cr);
      cairo_translate(cr, x, piece.y);
      // Maps the decoded surface's pixels onto the box size worked out in layout().
      cairo_scale(cr, ib.width / img.pixelWidth, ib.height / img.pixelHeight);
      cairo_set_source_surface(cr, ib.surface.get(), 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  cairo_restore(cr);
  drawStamp(cr, page.widthMm * kPointsPerMm, page.heightMm * kPointsPerMm, mark);
}

// Draws nothing unless a stamp is given and marked present. The label gets a page line, and a
// total line when the stamp asks for it and a positive total is known.
void drawStamp(cairo_t* cr, double pageWidth, double pageHeight, const StampMark& mark) {
  if (!mark.stamp || !mark.stamp->present) return;
  const Stamp& s = *mark.stamp;
  // An empty stamp text falls back to a fixed default label.
  std::string text = s.text.empty() ? "騎縫章" : s.text;
  text += "\n第 " + std::to_string(mark.number) + " 頁";
  if (s.total && mark.total > 0) text += " 共 " + std::to_string(mark.total) + " 頁";

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
  pango_font_description_set_size(font, 9 * PANGO_SCALE);
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  const double tw = w / double(PANGO_SCALE), th = h / double(PANGO_SCALE);
  // The frame leaves 5 points beside the text on each side and 4 above and below.
  const double boxW = tw + 10, boxH = th + 8;

  // The seal sits across the right edge's middle, moved by the positions given in millimetres.
  const double cx = pageWidth - 12 * kPointsPerMm - boxW / 2 + s.hpos * kPointsPerMm;
  const double cy = pageHeight / 2 + s.vpos * kPointsPerMm;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  // Rotates about the seal's centre, converting degrees to radians; positive angles turn clockwise
  // on the page.
  cairo_rotate(cr, s.rotate * M_PI / 180.0);
  cairo_set_source_rgb(cr, 0.85, 0.05, 0.05);
  cairo_set_line_width(cr, 1.6);
  cairo_rectangle(cr, -boxW / 2, -boxH / 2, boxW, boxH);
  cairo_stroke(cr);
  // Puts the text's centre on the seal's centre.
  cairo_move_to(cr, -tw / 2, -th / 2);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Opens the PDF at a fixed initial size that each beginPage replaces. A failed surface sets
// failed_, and the cairo context is still created so later calls stay well-defined.
PdfWriter::PdfWriter(const std::string& path) {
  surface_ = cairo_pdf_surface_create(path.c_str(), 595.0, 842.0);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) failed_ = true;
  cr_ = cairo_create(surface_);
}

PdfWriter::~PdfWriter() {
  finish();
}

// All three must hold: no earlier failure, and neither the surface nor the context in an error
// state.
bool PdfWriter::ok() const {
  return !failed_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
         cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

// Empty header fields are left out; the creator entry is always written.
void PdfWriter::setMetadata(const Header& header) {
  if (!header.title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, header.title.c_str());
  if (!header.author.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, header.author.c_str());
  if (!header.keyword.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_KEYWORDS, header.keyword.c_str());
  if (!header.subject.empty())
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_SUBJECT, header.subject.c_str());
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "pgx32u");
}

// Sets the size of the page about to be drawn; every page is drawn through the same cairo context.
cairo_t* PdfWriter::beginPage(double width, double height) {
  cairo_pdf_surface_set_size(surface_, width, height);
  return cr_;
}

void PdfWriter::endPage() {
  cairo_show_page(cr_);
  ++pages_;
}

// Runs at most once, from an explicit call or from the destructor; later calls return the saved
// outcome. After it, cr_ and surface_ are null, so no further pages may be drawn.
bool PdfWriter::finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (pages_ == 0) {
    // A PDF needs at least one page; an empty job still gives a readable file.
    cairo_show_page(cr_);
  }
  // The context's status is checked before the context is destroyed.
  failed_ = failed_ || !ok();
  cairo_destroy(cr_);
  // Finishing writes the file out; write errors only show in the surface status afterwards.
  cairo_surface_finish(surface_);
  failed_ = failed_ || cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface_);
  cr_ = nullptr;
  surface_ = nullptr;
  return !failed_;
}

// renderer must already be laid out. An empty pages list means every physical page in order; page
// numbers on the stamp count only the pages actually drawn, and the total is the length of the
// chosen list.
int renderToPdf(const Document& doc, Renderer& renderer, const std::vector<int>& pages, const Stamp* stamp,
                const std::string& path, std::string& error) {
  std::vector<int> chosen = pages;
  if (chosen.empty())
    for (int i = 0; i < renderer.pageCount(); ++i) chosen.push_back(i);
  PdfWriter pdf(path);
  if (!pdf.ok()) {
    error = "cannot write " + path;
    return PGX_ERR_WRITE;
  }
  pdf.setMetadata(doc.header);
  int number = 0;
  for (int index : chosen) {
    // Out-of-range indices are skipped without an error.
    if (index < 0 || index >= renderer.pageCount()) continue;
    cairo_t* cr = pdf.beginPage(renderer.pageWidth(index), renderer.pageHeight(index));
    StampMark mark{stamp, ++number, static_cast<int>(chosen.size())};
    renderer.drawPage(cr, index, mark);
    pdf.endPage();
  }
  if (!pdf.finish()) {
    error = "writing " + path + " failed";
    return PGX_ERR_WRITE;
  }
  return PGX_OK;
}

namespace {
std::string htmlEscape(std::string_view s) {
  return qor::xmlEscaped(s, qor::kHtmlText);
}

// Rounds each channel to 0..255: 0.5 gives lround(127.5) = 128, written "80".
std::string cssColor(const Rgb& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                int(std::lround(c.b * 255)));
  return buf;
}

// Same run resolution as in PDF layout, escaped for HTML; an unknown topic or variable yields
// empty text.
std::string runsHtml(const Document& doc, const Paragraph& p, const std::map<int, Rgb>& colors) {
  std::string out;
  for (const Run& r : p.runs) {
    std::string t;
    switch (r.kind) {
      case Run::Kind::Text:
        t = htmlEscape(r.text);
        break;
      case Run::Kind::Topic:
        t = htmlEscape(doc.topicText(r.text));
        break;
      case Run::Kind::Variable:
        t = htmlEscape(doc.variableText(r.text));
        break;
      case Run::Kind::LineBreak:
        t = "<br>";
        break;
    }
    // Tags wrap from the inside out, so a bold, underlined, struck run becomes
    // <s><u><b>text</b></u></s>.
    if (r.bold) t = "<b>" + t + "</b>";
    if (r.italic) t = "<i>" + t + "</i>";
    if (r.underline) t = "<u>" + t + "</u>";
    if (r.strikeMode >= 0) {
      Rgb c{0.8, 0, 0};
      if (auto it = colors.find(r.strikeMode); it != colors.end()) c = it->second;
      t = "<s style=\"color:" + cssColor(c) + "\">" + t + "</s>";
    }
    out += t;
  }
  return out;
}
}  // namespace

// Writes one section per source page with no pagination; paragraphs keep alignment and size,
// tables keep their cell text and images are embedded inline.
std::string toHtml(const Document& doc, const std::map<int, Rgb>& colors) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + htmlEscape(doc.header.title) + "</title>\n";
  h += "<meta name=\"keywords\" content=\"" + htmlEscape(doc.header.keyword) + "\">\n";
  h += "<meta name=\"author\" content=\"" + htmlEscape(doc.header.author) + "\">\n";
  h += "<style>body{font-family:'Noto Sans CJK TC',sans-serif}section{border-bottom:1px dashed #999;"
       "margin-bottom:2em}table{border-collapse:collapse}td{border:1px solid #000;padding:3px}</style>\n";
  h += "</head>\n<body>\n";
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    h += "<section class=\"page\" id=\"page" + std::to_string(i + 1) + "\">\n";
    for (const Block& b : doc.pages[i].blocks) {
      if (const auto* p = std::get_if<Paragraph>(&b)) {
        const char* align = p->align == Align::Center ? "center" : p->align == Align::Right ? "right" : "left";
        // The size is truncated to whole points, so 10.5 becomes 10pt.
        h += "<p style=\"text-align:" + std::string(align) + ";font-size:" + std::to_string(int(p->size)) + "pt\">" +
             runsHtml(doc, *p, colors) + "</p>\n";
      } else if (const auto* t = std::get_if<Table>(&b)) {
        h += "<table>\n";
        for (const auto& row : t->rows) {
          h += "<tr>";
          // Each row gets only the cells it has; ragged rows are not padded to the table's column
          // count.
          for (const auto& cell : row) h += "<td>" + runsHtml(doc, cell, colors) + "</td>";
          h += "</tr>\n";
        }
        h += "</table>\n";
      } else if (const auto* img = std::get_if<Image>(&b)) {
        // The PNG is embedded as a data URI; only a given width is carried over, and the height
        // follows from the image.
        h += "<img src=\"data:image/png;base64," + encodeBase64(img->png) + "\"";
        if (img->widthMm > 0) h += " style=\"width:" + std::to_string(int(img->widthMm)) + "mm\"";
        h += " alt=\"\">\n";
      }
    }
    h += "</section>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace pgx
