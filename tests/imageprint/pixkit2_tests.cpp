// Pixkit2: reading images (and refusing bad ones), laying them out, and printing through a private
// cupsd, the PDF read back with poppler's tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/pixkit2/image_print.h"
#include "platform/locations.h"
#include "support/cupsd_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "test_images.h"

using namespace imgtest;
using pixkit::Outcome;

namespace {

// Reads every page of data (-1, as printImage takes when it prints all pages). It counts the pages
// handed to the callback, each of which must have a surface, and the callback returns true for
// each. pages is reset first so a reused counter starts at 0.
pixkit::Result read(const std::string& data, int& pages, const pixkit::Limits& limits = {}) {
  pages = 0;
  return pixkit::readPages(data, limits, -1, [&](int, pixkit::Page& page) {
    EXPECT_NE(page.surface, nullptr);
    ++pages;
    return true;
  });
}

// gdk-pixbuf writes the PNG, JPEG, BMP and WebP data, tinyGif gives fixed GIF bytes and libtiff a
// three-page TIFF. Every case must read cleanly with the expected page count.
TEST(PixkitRead, CommonFormatsAreRead) {
  struct Case {
    const char* name;
    std::string data;
    int pages;
  } cases[] = {
      {"png", splitImage("png", 30, 20, kRed, kBlue), 1},
      {"jpeg", splitImage("jpeg", 30, 20, kRed, kBlue), 1},
      {"bmp", splitImage("bmp", 30, 20, kRed, kBlue), 1},
      {"webp", splitImage("webp", 30, 20, kRed, kBlue), 1},
      {"gif", tinyGif(), 1},
      {"tiff, three pages", multiPageTiff({{30, 20}, {20, 30}, {10, 10}}), 3},
  };
  for (const auto& c : cases) {
    // splitImage returns an empty string when gdk-pixbuf cannot save the format, which would
    // otherwise show up as a read failure.
    ASSERT_FALSE(c.data.empty()) << c.name << ": the test could not write it";
    int pages = 0;
    pixkit::Result r = read(c.data, pages);
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.text;
    EXPECT_EQ(pages, c.pages) << c.name;
  }
}

TEST(PixkitRead, BadInputIsRefusedWithoutTakingThePixelMemory) {
  std::string png = splitImage("png", 64, 64, kRed, kBlue);
  std::string jpeg = splitImage("jpeg", 64, 64, kRed, kBlue);
  std::string tiff = multiPageTiff({{64, 64}, {64, 64}});
  // A JPEG frame header rewritten to claim 60000 x 60000.
  std::string hugeJpeg = jpeg;
  // i starts at 2 to pass the start-of-image marker. A baseline (C0) or progressive (C2) frame
  // marker is followed by a two-byte length and a precision byte, so bytes i+5..i+6 hold the
  // height and i+7..i+8 the width, big-endian. Only the first frame header found is changed.
  for (size_t i = 2; i + 9 < hugeJpeg.size(); ++i)
    if (uint8_t(hugeJpeg[i]) == 0xFF && (uint8_t(hugeJpeg[i + 1]) == 0xC0 || uint8_t(hugeJpeg[i + 1]) == 0xC2)) {
      hugeJpeg[i + 5] = char(0xEA), hugeJpeg[i + 6] = char(0x60), hugeJpeg[i + 7] = char(0xEA),
                   hugeJpeg[i + 8] = char(0x60);
      break;
    }
  // A TIFF whose first page claims 100000 x 100000.
  std::string hugeTiff = multiPageTiff({{64, 64}});
  // Each offset is tried as a 12-byte IFD entry read little-endian: tag, type, count, then a
  // four-byte value at i+8. Tags 256 and 257 are the TIFF width and length. Setting the type to
  // LONG lets the value take 32 bits, written little-endian.
  for (size_t i = 8; i + 12 <= hugeTiff.size(); ++i) {
    uint16_t tag = uint8_t(hugeTiff[i]) | uint8_t(hugeTiff[i + 1]) << 8;
    uint16_t type = uint8_t(hugeTiff[i + 2]) | uint8_t(hugeTiff[i + 3]) << 8;
    if ((tag == 256 || tag == 257) && (type == 3 || type == 4)) {
      hugeTiff[i + 2] = 4, hugeTiff[i + 3] = 0;  // LONG 100000
      hugeTiff[i + 8] = char(0xA0), hugeTiff[i + 9] = char(0x86), hugeTiff[i + 10] = 1, hugeTiff[i + 11] = 0;
    }
  }
  // Empty and text data are no image at all. The size claims must be refused as TooLarge from the
  // header, before the pixels are decoded. Truncated data must come back Corrupt rather than as a
  // short image.
  struct Case {
    const char* name;
    std::string data;
    Outcome outcome;
  } cases[] = {
      {"empty file", "", Outcome::NotAnImage},
      {"text file", "just some words, not a picture\n", Outcome::NotAnImage},
      {"PNG claiming 60000 x 60000", pngHeaderClaiming(60000, 60000), Outcome::TooLarge},
      {"PNG claiming 70000 x 1", pngHeaderClaiming(70000, 1), Outcome::TooLarge},
      {"JPEG claiming 60000 x 60000", hugeJpeg, Outcome::TooLarge},
      {"TIFF claiming 100000 x 100000", hugeTiff, Outcome::TooLarge},
      {"PNG cut in half", png.substr(0, png.size() / 2), Outcome::Corrupt},
      {"PNG header only", pngHeaderClaiming(64, 64), Outcome::Corrupt},
      {"JPEG cut after its header", jpeg.substr(0, 200), Outcome::Corrupt},
      {"TIFF cut in half", tiff.substr(0, tiff.size() / 2), Outcome::Corrupt},
      {"TIFF header only", tiff.substr(0, 8), Outcome::Corrupt},
      {"GIF cut", tinyGif().substr(0, 20), Outcome::Corrupt},
      {"BMP whose header claims a 4 GB info block",
       std::string("BM\x86\0\0\0\0\0\0\0\xcc\xff\xff\xff\xd7\xff\xff\xff\x06\0\0\0\x04\0\0\0\x01\0\x18\0", 30) +
           std::string(104, '\xdc'),
       Outcome::Corrupt},
  };
  for (const auto& c : cases) {
    int pages = 0;
    pixkit::Result r = read(c.data, pages);
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << pixkit::outcomeName(r.outcome) << " " << r.text;
  }
  // Within the limits, the same size is fine; a lower limit refuses it.
  pixkit::Limits small;
  // 64 * 63 = 4032 pixels is below the 4096 of the 64 x 64 PNG, so one row too many refuses it.
  small.maxPixels = 64 * 63;
  int pages = 0;
  EXPECT_EQ(read(png, pages, small).outcome, Outcome::TooLarge);
  // Raising maxPixels to 100000 clears each 4096-pixel page, so only the two pages against
  // maxPages 1 can refuse the TIFF.
  small.maxPages = 1;
  small.maxPixels = 100'000;
  EXPECT_EQ(read(tiff, pages, small).outcome, Outcome::TooLarge);
}

// With the default Paper, a picture is turned only when turning lets it grow: 600 x 400 and 3000 x
// 100 turn, while 400 x 600 and the square 500 x 500 do not. Each placement must stay inside the
// margins, within 1e-6 for rounding, and touch them on one pair of sides.
TEST(PixkitLayout, ImagesFitThePaperAndTurnOnlyWhenThatGivesALargerPicture) {
  pixkit::Paper a4;
  struct Case {
    int w, h;
    bool turned;
  } cases[] = {{400, 600, false}, {600, 400, true}, {500, 500, false}, {10, 12, false}, {3000, 100, true}};
  for (const auto& c : cases) {
    pixkit::Placement p = pixkit::place(c.w, c.h, a4);
    EXPECT_EQ(p.turned, c.turned) << c.w << "x" << c.h;
    EXPECT_GE(p.x, a4.left - 1e-6);
    EXPECT_GE(p.y, a4.top - 1e-6);
    EXPECT_LE(p.x + p.width, a4.width - a4.right + 1e-6);
    EXPECT_LE(p.y + p.height, a4.height - a4.bottom + 1e-6);
    // Fitted: one pair of sides meets the margins.
    EXPECT_TRUE(std::abs(p.width - (a4.width - a4.left - a4.right)) < 0.01 ||
                std::abs(p.height - (a4.height - a4.top - a4.bottom)) < 0.01)
        << c.w << "x" << c.h;
    // Horizontally, the gap to the left margin must equal the gap to the right one, within 0.01.
    EXPECT_NEAR(p.x - a4.left, a4.width - a4.right - p.x - p.width, 0.01);  // centred
  }
}

TEST(PixkitRead, OnlyARegularFileIsRead) {
  // A named pipe with no writer would block its reader for ever; a folder or a device is no image file.
  qor::test::TempDir dir;
  const std::string fifo = dir.file("pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path(), std::string("/dev/zero")}) {
    // Each path is read on its own thread, so a hang shows as a failed 20-second wait rather than
    // a stuck test.
    std::atomic<bool> done{false};
    pixkit::Result r;
    std::thread reader([&] {
      std::string data;
      r = pixkit::readFile(path, {}, data);
      done = true;
    });
    const bool ended = qor::test::waitUntil([&] { return done.load(); }, 20000, 10);
    // A reader stuck on the pipe is let go by a writer that comes and leaves.
    if (!ended) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    EXPECT_TRUE(ended) << path << " hangs";
    // Each of the three must be refused as Unreadable, not read as data.
    EXPECT_EQ(r.outcome, Outcome::Unreadable) << path;
  }
}

// --- printing through the private cupsd ---

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// pdfinfo reports sizes in points, so A4 reads about 595 x 842 and Letter 612 x 792.
struct PdfFacts {
  int pages = 0;
  double width = 0, height = 0;  // of the first page
};

// rfind(prefix, 0) == 0 tests that the line starts with the prefix, and the numbers follow the 6
// and 10 characters of the two labels. Errors are merged into the output, match neither label, and
// leave the zeros.
PdfFacts pdfFacts(const std::string& pdf) {
  PdfFacts f;
  std::istringstream in(run("pdfinfo '" + pdf + "' 2>&1"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pages:", 0) == 0) f.pages = std::atoi(line.c_str() + 6);
    if (line.rfind("Page size:", 0) == 0) std::sscanf(line.c_str() + 10, "%lf x %lf", &f.width, &f.height);
  }
  return f;
}

// The colour at the given fractions of a page, rendered at a low resolution.
Rgb colourAt(const std::string& pdf, int page, double fx, double fy, const std::string& folder) {
  // pdftoppm renders only the given page at 20 dpi, and -singlefile makes the output exactly
  // prefix.ppm. For a 165 x 234 render, fx 0.5 and fy 0.3 select row 70, column 82, at byte offset
  // (70 * 165 + 82) * 3 = 34896.
  std::string prefix = folder + "/render";
  run("pdftoppm -r 20 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" + pdf + "' '" +
      prefix + "'");
  std::ifstream in(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Skips the single whitespace byte that ends the PPM header before the binary pixels.
  in.get();
  std::string pixels((std::istreambuf_iterator<char>(in)), {});
  size_t at = (size_t(fy * h) * w + size_t(fx * w)) * 3;
  // {1, 2, 3} passes none of the colour checks, so a failed render or an out-of-range point fails
  // the test instead of matching.
  if (magic != "P6" || at + 2 >= pixels.size()) return {1, 2, 3};
  return {uint8_t(pixels[at]), uint8_t(pixels[at + 1]), uint8_t(pixels[at + 2])};
}

// The thresholds leave room for JPEG and low-resolution rendering to blur the pure colours.
bool isRed(Rgb c) {
  return c.r > 150 && c.g < 80 && c.b < 80;
}
bool isBlue(Rgb c) {
  return c.b > 150 && c.r < 80 && c.g < 80;
}

class PixkitPrinting : public ::testing::Test {
 protected:
  static constexpr const char* kQueue = "PDF_printer";
  static constexpr const char* kShownName = "PDF printer";

  // Each test gets a private cupsd with one queue. lpadmin -D gives the queue the description
  // kShownName, and the tests name the printer both by queue and by that description.
  void SetUp() override {
    QOR_REQUIRE_CUPSD(cupsd_);
    ASSERT_TRUE(cupsd_.addPrinter(kQueue, "office-plain.ppd"));
    ASSERT_EQ(std::system((std::string("lpadmin -p ") + kQueue + " -D '" + kShownName + "' >/dev/null 2>&1").c_str()),
              0);
  }
  std::string file(const std::string& name, const std::string& data) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(qor::writeWholeFile(path, data));
    return path;
  }
  // Waits until the server is idle so the job has finished, then returns where the queue's output
  // is written; the error log is shown when the wait fails.
  std::string printed(const std::string& queue = kQueue) {
    EXPECT_TRUE(cupsd_.waitUntilIdle()) << cupsd_.errorLog();
    return cupsd_.outputFile(queue);
  }

  qor::test::CupsdFixture cupsd_;
  qor::test::TempDir dir_;
};

// The last page of each job is sampled at 30% and 70% of its height. Orientation 6 makes the
// stored 120 x 80 landscape read as portrait, bringing its left, red half to the top. The
// unrotated landscape images are turned to fit A4 portrait, which puts red at the bottom.
TEST_F(PixkitPrinting, PagesArriveUprightTurnedAndCountedAsTheImagesAsk) {
  struct Case {
    const char* name;
    std::string data;
    int pages;
    bool redOnTop;  // else red at the bottom (a landscape picture turned counter-clockwise)
  } cases[] = {
      // Stored landscape, red | blue, with EXIF orientation 6: shown portrait, red on top.
      {"photo 1.jpg", withExifOrientation(splitImage("jpeg", 120, 80, kRed, kBlue), 6), 1, true},
      {"wide.png", splitImage("png", 120, 80, kRed, kBlue), 1, false},
      {"three.tiff", multiPageTiff({{120, 80}, {120, 80}, {120, 80}}), 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The printer is named by its description, which has a blank in it, rather than by its queue.
    pixkit::Result r = pixkit::printImage(kShownName, file(c.name, c.data), -1);
    ASSERT_TRUE(r.ok()) << r.text;
    std::string pdf = printed();
    PdfFacts facts = pdfFacts(pdf);
    EXPECT_EQ(facts.pages, c.pages);
    EXPECT_NEAR(facts.width, 595, 2) << "the printer's default paper is A4 portrait";
    EXPECT_NEAR(facts.height, 842, 2);
    Rgb top = colourAt(pdf, c.pages, 0.5, 0.3, dir_.path()), bottom = colourAt(pdf, c.pages, 0.5, 0.7, dir_.path());
    EXPECT_TRUE(c.redOnTop ? isRed(top) && isBlue(bottom) : isBlue(top) && isRed(bottom))
        << "top " << int(top.r) << "," << int(top.g) << "," << int(top.b) << " bottom " << int(bottom.r) << ","
        << int(bottom.g) << "," << int(bottom.b);
  }
}

TEST_F(PixkitPrinting, PaperIsThePrintersDefaultAndThePictureKeepsTheMargins) {
  // A printer whose default is Letter, not the A4 taken when a printer names none.
  ASSERT_TRUE(cupsd_.addPrinter("Letter_printer", "office-duplex.ppd"));
  // lpadmin sets the queue's default PageSize to Letter, which printImage must use in place of A4.
  ASSERT_EQ(std::system("lpadmin -p Letter_printer -o PageSize=Letter >/dev/null 2>&1"), 0);
  ASSERT_TRUE(pixkit::printImage("Letter_printer", file("wide.png", splitImage("png", 120, 80, kRed, kBlue)), -1).ok());
  std::string pdf = printed("Letter_printer");
  PdfFacts facts = pdfFacts(pdf);
  EXPECT_NEAR(facts.width, 612, 2);
  EXPECT_NEAR(facts.height, 792, 2);
  // Turned, the picture fills the height between the 10 mm margins (28 pt of 792).
  auto white = [](Rgb c) { return c.r > 230 && c.g > 230 && c.b > 230; };
  // 0.015 and 0.985 of 792 pt fall about 12 pt inside the paper edges, within the white margin.
  // 0.06 and 0.94 fall about 48 pt in, inside the picture.
  EXPECT_TRUE(white(colourAt(pdf, 1, 0.5, 0.015, dir_.path()))) << "top margin";
  EXPECT_TRUE(white(colourAt(pdf, 1, 0.5, 0.985, dir_.path()))) << "bottom margin";
  EXPECT_TRUE(isBlue(colourAt(pdf, 1, 0.5, 0.06, dir_.path())));
  EXPECT_TRUE(isRed(colourAt(pdf, 1, 0.5, 0.94, dir_.path())));
}

// Option 2 picks a single page of the three, while 4 is past the end of a one-page image and must
// fail as NoPage. file() overwrites three.tiff for the second call.
TEST_F(PixkitPrinting, OptionSelectsOnePageOfAMultiPageImage) {
  ASSERT_TRUE(pixkit::printImage(kQueue, file("three.tiff", multiPageTiff({{50, 80}, {80, 50}, {50, 80}})), 2).ok());
  EXPECT_EQ(pdfFacts(printed()).pages, 1);
  EXPECT_EQ(pixkit::printImage(kQueue, file("three.tiff", multiPageTiff({{50, 80}})), 4).outcome, Outcome::NoPage);
}

// Each failure must be found before a job is sent, so once the server is idle the queue has no
// output file.
TEST_F(PixkitPrinting, UnknownPrinterMissingFileAndBadImageFailWithoutAJob) {
  std::string good = file("ok.png", splitImage("png", 40, 40, kRed, kBlue));
  EXPECT_EQ(pixkit::printImage("no such printer", good, -1).outcome, Outcome::NoSuchPrinter);
  EXPECT_EQ(pixkit::printImage(kQueue, dir_.file("missing.png"), -1).outcome, Outcome::Unreadable);
  EXPECT_EQ(pixkit::printImage(kQueue, file("huge.png", pngHeaderClaiming(50000, 50000)), -1).outcome,
            Outcome::TooLarge);
  EXPECT_TRUE(cupsd_.waitUntilIdle());
  EXPECT_FALSE(std::ifstream(cupsd_.outputFile(kQueue)).good()) << "no job may have printed";
}

TEST_F(PixkitPrinting, PrintServerDownIsAFailureNotAHang) {
  std::string good = file("ok.png", splitImage("png", 40, 40, kRed, kBlue));
  pixkit::Result r;
  // libcups keeps its server per thread: a fresh thread reads the changed setting.
  std::string saved = std::getenv("CUPS_SERVER");
  // The socket path inside dir_ does not exist, so the connection fails and the print must report
  // PrintFailed rather than hang.
  setenv("CUPS_SERVER", dir_.file("no-server.sock").c_str(), 1);
  std::thread([&] { r = pixkit::printImage(kQueue, good, -1); }).join();
  // Restored so later tests in this process reach the private server again.
  setenv("CUPS_SERVER", saved.c_str(), 1);
  EXPECT_EQ(r.outcome, Outcome::PrintFailed) << r.text;
}

// The whole road, as a user types it: QorImage with the built library prints the photo named with
// blanks, from the working folder, on the printer named with blanks. A failure would wait in its
// message box, which the time limit turns into a failed test.
TEST_F(PixkitPrinting, QorImagePrintsThePhotoOnThePrinterNamedWithBlanks) {
  // The file is written into dir_ and named relatively below, after the cd, as a user would name
  // it.
  file("photo 1.jpg", withExifOrientation(splitImage("jpeg", 120, 80, kRed, kBlue), 6));
  std::string command = "cd '" + dir_.path() + "' && QT_QPA_PLATFORM=offscreen timeout 120 '" +
                        qor::test::programFolder() + "QorImage' /pt 'photo 1.jpg' '" + kShownName + "'";
  // std::system returns 0 only when both the cd and QorImage succeed. timeout ends a run stuck in
  // a message box with a non-zero status.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string pdf = printed();
  EXPECT_EQ(pdfFacts(pdf).pages, 1);
  // Orientation 6 puts the red half on top of the printed portrait page.
  EXPECT_TRUE(isRed(colourAt(pdf, 1, 0.5, 0.3, dir_.path())));
  EXPECT_TRUE(isBlue(colourAt(pdf, 1, 0.5, 0.7, dir_.path())));
}

}  // namespace
