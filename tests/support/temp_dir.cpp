/*
 * TempDir makes a unique folder under the system temp directory and removes it with everything
 * inside. The helpers read a whole file and give the build's program folder.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include "platform/locations.h"

namespace qor::test {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/qortest-XXXXXX";
  // On failure path_ stays empty and the destructor leaves everything alone.
  if (char* made = ::mkdtemp(base.data())) path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty() || std::getenv("QOR_KEEP_TEST_DIRS")) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string fileText(const std::string& path) {
  std::string text;
  readWholeFile(path, text);
  return text;
}

std::string programFolder() {
#ifdef QOR_BIN_DIR
  return std::string(QOR_BIN_DIR) + "/";
#else
  return {};
#endif
}

}  // namespace qor::test
