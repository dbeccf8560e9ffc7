/*
 * Builds test image data in memory and returns it as byte strings. splitImage fills a picture
 * whose left half has one colour and right half another, then saves it with gdk-pixbuf in the
 * named format. withExifOrientation splices an EXIF APP1 segment into such a JPEG. multiPageTiff
 * writes one red-and-blue page per size through libtiff and a temporary file. pngHeaderClaiming
 * builds a PNG that claims any size but holds an empty image stream, with chunk CRCs computed so
 * readers get past the checksums to the size and the pixels. A writer that fails gives an empty or
 * shorter string, which callers check.
 */
#include "test_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace imgtest {

// Rows are addressed by gdk-pixbuf's rowstride, which may exceed width * 3 for padding. Columns
// below width / 2 take left: for width 30, columns 0-14 are left and 15-29 right; for width 5,
// columns 0-1 are left and 2-4 right.
std::string splitImage(const std::string& format, int width, int height, Rgb left, Rgb right) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgb c = x < width / 2 ? left : right;
      guchar* p = px + y * stride + x * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  // JPEG is saved at quality 95 so the colours stay near their pure values; other formats take no
  // options. On failure an empty string is returned.
  gboolean ok = format == "jpeg"
                    ? gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr)
                    : gdk_pixbuf_save_to_buffer(pb, &buffer, &size, format.c_str(), nullptr, nullptr);
  g_object_unref(pb);
  std::string out = ok ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return out;
}

std::string withExifOrientation(const std::string& jpeg, int orientation) {
  // APP1 "Exif": a little-endian TIFF header and one IFD entry, Orientation (0x0112) SHORT.
  const unsigned char tiff[] = {'I',
                                'I',
                                42,
                                0,
                                8,
                                0,
                                0,
                                0,  // header, IFD at 8
                                1,
                                0,  // one entry
                                0x12,
                                0x01,
                                3,
                                0,
                                1,
                                0,
                                0,
                                0,  // tag, type SHORT, count 1
                                uint8_t(orientation),
                                0,
                                0,
                                0,  // value
                                0,
                                0,
                                0,
                                0};  // no next IFD
  std::string body = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
  // The APP1 length counts its own two bytes but not the marker: 32 bytes of body give 34, stored
  // big-endian.
  size_t length = body.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += char(length >> 8);
  segment += char(length & 0xFF);
  // The segment goes right after the two-byte start-of-image marker, ahead of the segments
  // gdk-pixbuf wrote.
  return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

std::string multiPageTiff(const std::vector<std::pair<int, int>>& sizes) {
  // libtiff writes to a path, so the pages go to a mkstemp file that is read back and unlinked.
  char path[] = "/tmp/qor-tiff-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  for (auto [w, h] : sizes) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds all h rows of the page, and FILETYPE_PAGE marks the directory as a page of a
    // multi-page file.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
      Rgb c = x < w / 2 ? kRed : kBlue;
      row[x * 3] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
    // Every row is the same: the left half red, the right half blue. TIFFWriteDirectory closes the
    // page so the next size starts a new one.
    for (int y = 0; y < h; ++y) TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  std::string out;
  if (FILE* f = fopen(path, "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  unlink(path);
  return out;
}

namespace {
// Bitwise CRC-32 as PNG chunks carry it, computed over the chunk type and data. The mask 0u - (c &
// 1) is all ones when the low bit is set, so the polynomial is XORed in without a branch.
uint32_t crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}
// Appends v most significant byte first: 13 gives 00 00 00 0D.
void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (i * 8)) & 0xFF);
}
}  // namespace

// The IHDR length is 13: four bytes each for width and height, plus five for bit depth, colour
// type and the three method fields. The CRC covers the type and data but not the length.
std::string pngHeaderClaiming(uint32_t width, uint32_t height) {
  std::string chunk = "IHDR";
  be32(chunk, width);
  be32(chunk, height);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string out = "\x89PNG\r\n\x1a\n";
  be32(out, 13);
  out += chunk;
  be32(out, crc32(chunk));
  // A first data chunk (an empty deflate stream): readers report the size when they reach it.
  std::string idat = std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  // The IDAT length counts only its 8 data bytes, not the type.
  be32(out, 8);
  out += idat;
  be32(out, crc32(idat));
  return out;
}

std::string tinyGif() {
  static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                      0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
                                      0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

}  // namespace imgtest
