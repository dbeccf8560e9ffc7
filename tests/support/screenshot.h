#pragma once
// Pictures of windows on a test's X server (Xvfb). With QOR_SCREENSHOT_DIR set they go there (the
// README's pictures are made so); otherwise into the test's own folder, taken and checked all the
// same, so a picture that cannot be taken fails the test whether or not anyone keeps it.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qor::test {

// The folder pictures go to: QOR_SCREENSHOT_DIR when set, else `fallback`.
inline std::string screenshotFolder(const std::string& fallback) {
  const char* shots = std::getenv("QOR_SCREENSHOT_DIR");
  return shots && *shots ? std::string(shots) : fallback;
}

// Saves `name` (a PNG) in the screenshot folder from the X window `window` (an id, decimal or hex)
// on `display`, or from the whole screen with `crop` ("WxH+X+Y") when `window` is "root". Metadata
// is left out and the file is made smaller with optipng where that is installed. Returns the path,
// or "" when no picture came.
inline std::string saveScreenshot(const std::string& display, const std::string& window, const std::string& name,
                                  const std::string& fallback, const std::string& crop = "") {
  const std::string folder = screenshotFolder(fallback);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = folder + "/" + name;
  std::filesystem::remove(path, ec);
  const std::string cut = crop.empty() ? "" : " -crop " + crop + " +repage";
  const std::string line = "DISPLAY=" + display + " import -window " + window + cut + " -strip \"" + path +
                           "\" >/dev/null 2>&1 && { ! command -v optipng >/dev/null || optipng -quiet -o2 \"" + path +
                           "\" >/dev/null 2>&1; }";
  if (std::system(line.c_str()) != 0) return std::string();
  return std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 200 ? path : std::string();
}

}  // namespace qor::test
