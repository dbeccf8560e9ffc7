/*
 * Turns the bytes of an image file into page surfaces for printing. readFile loads a regular file
 * within the byte limit, and readPages picks the format from the leading bytes. TIFF goes through
 * libtiff reading from memory, one directory per page; every other format goes through a
 * gdk-pixbuf loader whose size-prepared handler refuses sizes beyond Limits before pixel memory is
 * taken. Each page becomes a cairo image surface handed to onPage, except that a JPEG with 1 or 3
 * components is only checked at an eighth of its size and attached whole to a blank surface of its
 * full size. Failures come back as an Outcome with a reason text.
 */
#include "components/pixkit2/image_pages.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/int_text.h"
#include "platform/unique_fd.h"

namespace pixkit {
namespace {

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Tiff, Webp };

// substr clamps to the data's size, so data shorter than the magic compares unequal instead of
// reading past its end.
bool startsWith(std::string_view data, std::string_view magic) {
  return data.substr(0, magic.size()) == magic;
}

Format sniff(std::string_view d) {
  using namespace std::string_view_literals;
  if (startsWith(d, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (startsWith(d, "\xff\xd8\xff"sv)) return Format::Jpeg;
  if (startsWith(d, "GIF87a"sv) || startsWith(d, "GIF89a"sv)) return Format::Gif;
  if (startsWith(d, "BM"sv)) return Format::Bmp;
  if (startsWith(d, "II*\0"sv) || startsWith(d, "MM\0*"sv) || startsWith(d, "II+\0"sv) || startsWith(d, "MM\0+"sv))
    return Format::Tiff;
  // The size check comes first because substr(8, 4) throws when the data is shorter than 8 bytes.
  if (d.size() >= 12 && startsWith(d, "RIFF"sv) && d.substr(8, 4) == "WEBP"sv) return Format::Webp;
  return Format::Unknown;
}

// Tiff and Unknown have no loader here; readPages sends both elsewhere before decodeWithPixbuf, so
// only named formats reach the loader.
const char* loaderType(Format f) {
  switch (f) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Gif:
      return "gif";
    case Format::Bmp:
      return "bmp";
    case Format::Webp:
      return "webp";
    default:
      return nullptr;
  }
}

bool withinLimits(int64_t w, int64_t h, const Limits& limits) {
  // The product is taken in 64 bits, so a claim like 100000x100000 (10^10 pixels) is compared
  // without overflow.
  return w > 0 && h > 0 && w <= limits.maxSide && h <= limits.maxSide && uint64_t(w) * uint64_t(h) <= limits.maxPixels;
}

std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// The colour components of a JPEG's frame header, 0 when there is none before the scan.
int jpegComponents(std::string_view d) {
  // Starts after the 2-byte start marker; each segment is FF, a marker and a big-endian length
  // that counts its own two bytes, so the next segment is at i + 2 + length.
  size_t i = 2;
  while (i + 4 <= d.size()) {
    if (uint8_t(d[i]) != 0xFF) return 0;
    uint8_t marker = uint8_t(d[i + 1]);
    // A fill byte is skipped one byte at a time and the marker is read again.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    size_t length = (uint8_t(d[i + 2]) << 8) | uint8_t(d[i + 3]);
    if (length < 2) return 0;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // The component count follows marker (2), length (2), precision (1), height (2) and width (2),
    // hence i + 9.
    if (frame) return i + 9 < d.size() ? uint8_t(d[i + 9]) : 0;
    // Reaching the start of scan without a frame header gives 0, which makes readPages decode the
    // JPEG fully.
    if (marker == 0xDA) return 0;
    i += 2 + length;
  }
  return 0;
}

// Lives on decodeWithPixbuf's stack and reaches both signal handlers through the user pointer; the
// handlers only fire during that function's writes and close.
struct LoaderState {
  const Limits* limits = nullptr;
  int width = 0, height = 0;
  int shrink = 1;  // read at this fraction only (a check of the data, the pixels are not kept)
  bool tooLarge = false;
  int rowsDone = 0;  // rows of the pixbuf the reader has filled (a cut file leaves some out)
};

void onAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer user) {
  auto* s = static_cast<LoaderState*>(user);
  // A cut file leaves rowsDone below the pixbuf's height, which decodeWithPixbuf reports as
  // corrupt.
  s->rowsDone = std::max(s->rowsDone, y + height);
}

void onSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer user) {
  auto* s = static_cast<LoaderState*>(user);
  // The header's full size is kept before any shrinking, so a 4000x3000 JPEG read with shrink 8
  // still reports 4000x3000 while it is decoded at 500x375.
  s->width = w;
  s->height = h;
  if (!withinLimits(w, h, *s->limits)) {
    // A zero size makes every reader stop before it takes the pixel memory.
    s->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  } else if (s->shrink > 1) {
    // max(1, ...) keeps a tiny image from being set to 0x0, which would stop the reader like the
    // too-large case.
    gdk_pixbuf_loader_set_size(loader, std::max(1, w / s->shrink), std::max(1, h / s->shrink));
  }
}

struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};

int orientationOf(GdkPixbuf* pixbuf) {
  const char* o = gdk_pixbuf_get_option(pixbuf, "orientation");
  // An absent option or a value outside 1 to 8 gives 1.
  int v = o ? qor::leadingInt(o, 1) : 1;
  return v >= 1 && v <= 8 ? v : 1;
}

// Decodes with gdk-pixbuf; the pixbuf is handed out with the loader's reference released.
// `fullWidth`/`fullHeight` get the size the header gives.
Result decodeWithPixbuf(std::string_view data, Format format, const Limits& limits, int shrink,
                        std::unique_ptr<GdkPixbuf, GObjectDeleter>& out, int& fullWidth, int& fullHeight) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectDeleter> loader(gdk_pixbuf_loader_new_with_type(loaderType(format), &error));
  if (!loader) {
    Result r{Outcome::NotAnImage,
             std::string("no reader for ") + loaderType(format) + ": " + (error ? error->message : "")};
    if (error) g_error_free(error);
    return r;
  }
  LoaderState state;
  state.limits = &limits;
  state.shrink = shrink;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &state);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(onAreaUpdated), &state);
  bool ok = true;
  constexpr size_t kChunk = 1 << 16;
  // Fed in 64 KiB pieces; feeding stops at the first failed write or as soon as size-prepared
  // flags the image as too large.
  for (size_t at = 0; at < data.size() && ok && !state.tooLarge; at += kChunk) {
    size_t n = std::min(kChunk, data.size() - at);
    ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(data.data() + at), n, &error);
  }
  GError* closeError = nullptr;
  // The loader is always closed; its error is asked for only when the writes succeeded, because
  // error may already be set and glib forbids filling a set GError.
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &closeError : nullptr);
  if (!error)
    error = closeError;
  else if (closeError)
    g_error_free(closeError);
  std::string why = error ? error->message : "no image";
  if (error) g_error_free(error);
  // Checked before the pixbuf so the reason names the claimed size rather than the reader's
  // complaint about the zero size.
  if (state.tooLarge) return {Outcome::TooLarge, "the image claims " + sizeText(state.width, state.height) + " pixels"};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!ok || !closed || !pixbuf) return {Outcome::Corrupt, why};
  // Some readers close a cut file without complaint: the rows that never came tell.
  if (state.rowsDone < gdk_pixbuf_get_height(pixbuf))
    return {Outcome::Corrupt, "the image data ends after " + std::to_string(state.rowsDone) + " rows"};
  // The loader owns the pixbuf it returns; the extra reference keeps it alive after the loader is
  // released on return.
  out.reset(static_cast<GdkPixbuf*>(g_object_ref(pixbuf)));
  // The header's size, not the pixbuf's, which is smaller when shrink is above 1.
  fullWidth = state.width;
  fullHeight = state.height;
  return {};
}

Surface surfaceFromPixbuf(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Without alpha, RGB24 is used; a surface cairo cannot create reports an error status and gives
  // nullptr, which readPages reports as too large.
  Surface surface(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Flush before writing the memory directly and mark it dirty afterwards, as cairo requires.
  cairo_surface_flush(surface.get());
  unsigned char* dst = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    const guchar* s = pixels + size_t(y) * rowstride;
    auto* d = reinterpret_cast<uint32_t*>(dst + size_t(y) * stride);
    for (int x = 0; x < w; ++x, s += channels) {
      uint32_t r = s[0], g = s[1], b = s[2], a = alpha ? s[3] : 255;
      if (a != 255) {
        // Cairo wants premultiplied colour: r 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// --- TIFF through libtiff, for its pages ---

struct MemoryFile {
  std::string_view data;
  uint64_t pos = 0;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  // A read at or past the end gives 0, and a read near the end is cut to what is left.
  if (size < 0 || f->pos >= f->data.size()) return 0;
  size_t n = std::min<uint64_t>(uint64_t(size), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return tmsize_t(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
  return 0;
}
// A seek may move past the end; later reads then give 0.
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t h) {
  return static_cast<MemoryFile*>(h)->data.size();
}
// Declines mapping, so libtiff reads through tiffRead; the "m" in the open mode asks for no
// mapping too.
int tiffMap(thandle_t, void**, toff_t*) {
  return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

struct TiffDeleter {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

Result readTiff(std::string_view data, const Limits& limits, int onlyPage,
                const std::function<bool(int, Page&)>& onPage) {
  static std::once_flag quiet;
  // The library's messages would go to the printing program's standard error.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  MemoryFile file{data};
  std::unique_ptr<TIFF, TiffDeleter> tif(
      TIFFClientOpen("image", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap));
  if (!tif) return {Outcome::Corrupt, "unreadable TIFF header"};
  int index = 0;
  // The loop condition advances index and the directory, so the continue for a skipped page still
  // moves to the next one.
  do {
    // Every directory counts against the page limit, skipped ones included, before any pixels are
    // read.
    if (index >= limits.maxPages) return {Outcome::TooLarge, "more than " + std::to_string(limits.maxPages) + " pages"};
    if (onlyPage >= 0 && index != onlyPage) continue;
    uint32_t w = 0, h = 0;
    // A missing tag leaves 0, which withinLimits refuses.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (!withinLimits(w, h, limits))
      return {Outcome::TooLarge, "page " + std::to_string(index + 1) + " claims " + sizeText(w, h) + " pixels"};
    Page page;
    page.width = int(w);
    page.height = int(h);
    page.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page.width, page.height));
    if (cairo_surface_status(page.surface.get()) != CAIRO_STATUS_SUCCESS)
      return {Outcome::TooLarge, "no memory for " + sizeText(w, h) + " pixels"};
    cairo_surface_flush(page.surface.get());
    // A full-width ARGB32 row is exactly width words: libtiff fills the surface in place.
    auto* raster = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(page.surface.get()));
    char message[1024] = "";
    // Refuses page kinds libtiff cannot convert to RGBA; the message buffer takes its reason.
    if (!TIFFRGBAImageOK(tif.get(), message)) return {Outcome::Corrupt, std::string("TIFF page: ") + message};
    // The final 1 makes a read error fail the page instead of leaving part of it blank.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 1))
      return {Outcome::Corrupt, "damaged TIFF page " + std::to_string(index + 1)};
    // libtiff gives premultiplied A-B-G-R packed words; cairo wants A-R-G-B.
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
      uint32_t p = raster[i];
      // Swaps the low and third bytes: opaque red 0xFF0000FF from libtiff becomes 0xFFFF0000.
      raster[i] = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
    }
    cairo_surface_mark_dirty(page.surface.get());
    // onPage answering false ends the read as a success.
    if (!onPage(index, page)) return {};
    if (onlyPage >= 0) return {};
  } while (++index, TIFFReadDirectory(tif.get()));
  // After the loop index is the page count, so asking for page 5 of a 3-page file gives NoPage; a
  // request at or beyond maxPages has already failed as too large.
  if (onlyPage >= index) return {Outcome::NoPage, "the image has " + std::to_string(index) + " pages"};
  return {};
}

}  // namespace

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Unreadable:
      return "unreadable";
    case Outcome::NotAnImage:
      return "not an image";
    case Outcome::TooLarge:
      return "too large";
    case Outcome::Corrupt:
      return "corrupt";
    case Outcome::NoPage:
      return "no such page";
    case Outcome::NoSuchPrinter:
      return "no such printer";
    case Outcome::PrintFailed:
      return "print failed";
  }
  return "?";
}

Result readFile(const std::string& path, const Limits& limits, std::string& out) {
  // Opened without waiting, so a named pipe with no writer cannot hold the print; only a regular
  // file is read (a pipe, a device or a folder has no size to check against the limit).
  qor::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // The descriptor is closed on every return.
  if (!fd) return {Outcome::Unreadable, "cannot open " + path};
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Outcome::Unreadable, path + " is no regular file"};
  // Checked before resize, so an oversized file never takes its memory.
  if (uint64_t(st.st_size) > limits.maxFileBytes) return {Outcome::TooLarge, "the file is larger than the limit"};
  out.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    // An interrupted read is retried; end of file or another error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  // A file that shrank while it was read is cut: what came is checked as it is.
  out.resize(done);
  // Only a non-empty file that gives no bytes at all fails here; a partial read goes on to the
  // decoders, which report the cut data.
  if (done == 0 && st.st_size > 0) return {Outcome::Unreadable, "cannot read " + path};
  return {};
}

// The BMP reader trusts the header's own sizes and will ask for gigabytes for a header that claims
// them: the two sizes are checked against the known header kinds and the file first.
static bool bmpHeaderFits(std::string_view d) {
  // 18 bytes hold the 14-byte file header and the info header's size field.
  if (d.size() < 18) return false;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
  };
  // Little-endian fields: the pixel data's offset and the info header's size.
  const uint32_t pixelOffset = u32(10), infoSize = u32(14);
  constexpr uint32_t kInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), infoSize) == std::end(kInfoSizes)) return false;
  // The info header must fit in the file, and the pixel data must start after it and within the
  // file.
  return 14 + uint64_t(infoSize) <= d.size() && pixelOffset >= 14 + infoSize && pixelOffset <= d.size();
}

Result readPages(std::string_view data, const Limits& limits, int onlyPage,
                 const std::function<bool(int index, Page& page)>& onPage) {
  const Format format = sniff(data);
  if (format == Format::Unknown) return {Outcome::NotAnImage, "not a PNG, JPEG, GIF, BMP, TIFF or WebP image"};
  if (format == Format::Tiff) return readTiff(data, limits, onlyPage, onPage);
  if (format == Format::Bmp && !bmpHeaderFits(data))
    return {Outcome::Corrupt, "the BMP header sizes do not fit the file"};
  // Formats other than TIFF have one page: only page 0, or a negative onlyPage for all pages, is
  // served.
  if (onlyPage > 0) return {Outcome::NoPage, "the image has one page"};
  std::unique_ptr<GdkPixbuf, GObjectDeleter> pixbuf;
  Page page;
  // A JPEG whose frame has other component counts, or none found, is decoded fully below.
  const int components = format == Format::Jpeg ? jpegComponents(data) : 0;
  if (components == 1 || components == 3) {
    // A JPEG goes into the PDF as it is: it is read at an eighth of its size to check it whole, and
    // the page surface only stands for its size (its untouched memory is never paged in).
    Result r = decodeWithPixbuf(data, format, limits, 8, pixbuf, page.width, page.height);
    if (!r.ok()) return r;
    page.orientation = orientationOf(pixbuf.get());
    pixbuf.reset();
    page.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height));
    if (cairo_surface_status(page.surface.get()) != CAIRO_STATUS_SUCCESS)
      return {Outcome::TooLarge, "no memory for " + sizeText(page.width, page.height) + " pixels"};
    // Cairo keeps the pointer, not a copy, with no release function, so the bytes behind data must
    // stay alive as long as the page surface is used.
    if (cairo_surface_set_mime_data(page.surface.get(), CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                                    nullptr) != CAIRO_STATUS_SUCCESS)
      return {Outcome::Corrupt, "the JPEG data cannot be attached"};
    onPage(0, page);
    return {};
  }
  Result r = decodeWithPixbuf(data, format, limits, 1, pixbuf, page.width, page.height);
  if (!r.ok()) return r;
  page.orientation = orientationOf(pixbuf.get());
  // The full decode needs no shrinking, so the pixbuf's own size is the page size.
  page.width = gdk_pixbuf_get_width(pixbuf.get());
  page.height = gdk_pixbuf_get_height(pixbuf.get());
  page.surface = surfaceFromPixbuf(pixbuf.get());
  pixbuf.reset();  // the surface holds the pixels now
  if (!page.surface) return {Outcome::TooLarge, "no memory for the page"};
  onPage(0, page);
  return {};
}

}  // namespace pixkit
