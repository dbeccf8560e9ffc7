#pragma once
// Small test images made on the spot: two-coloured pictures (left half / right half) in the common
// formats, an EXIF orientation written into a JPEG, multi-page TIFF, and headers that claim sizes.
#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

struct Rgb {
  uint8_t r, g, b;
};
inline constexpr Rgb kRed{220, 0, 0};
inline constexpr Rgb kBlue{0, 0, 220};

// format: "png", "jpeg", "bmp", "tiff" (gdk-pixbuf's writers). Left half `left`, right half `right`.
std::string splitImage(const std::string& format, int width, int height, Rgb left, Rgb right);
// The JPEG with an EXIF block whose orientation tag is `orientation`.
std::string withExifOrientation(const std::string& jpeg, int orientation);
// A TIFF with one page per size given, each page split red | blue.
std::string multiPageTiff(const std::vector<std::pair<int, int>>& sizes);
// A valid PNG signature and header (with its checksum) claiming the size, and a data chunk of no pixels.
std::string pngHeaderClaiming(uint32_t width, uint32_t height);
// A one-pixel GIF.
std::string tinyGif();

}  // namespace imgtest
