#pragma once
// A fresh folder per test, removed afterwards (kept when QOR_KEEP_TEST_DIRS is set, for debugging).
#include <string>

namespace qor::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file's bytes; "" when it cannot be read.
std::string fileText(const std::string& path);

// The staged program folder of the build (where the suite's programs lie), with a trailing '/'.
std::string programFolder();

}  // namespace qor::test
