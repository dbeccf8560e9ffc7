#pragma once
// A private cupsd for tests: its own configuration, spool and output in a fresh folder, listening
// only on a socket in that folder, with file-device printers that write PDF. While it lives the
// process (and every program it starts) prints there through CUPS_SERVER. The server ends with the
// process that started it, even when that one is killed.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qor::test {

class CupsdFixture {
 public:
  // A PDF printer with duplex, colour and twelve paper trays (the default printer), and a plain one.
  static constexpr const char* kDuplexPrinter = "office_duplex";
  static constexpr const char* kPlainPrinter = "office_plain";

  CupsdFixture();
  ~CupsdFixture();
  CupsdFixture(const CupsdFixture&) = delete;
  CupsdFixture& operator=(const CupsdFixture&) = delete;

  // False when cupsd is not installed or did not come up; skipReason() says why.
  bool available() const { return pid_ > 0; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& folder() const { return folder_; }
  const std::string& socketPath() const { return socket_; }

  // Adds a file-device queue with the PPD given (a path, or a file name under tests/data/printers);
  // `device` replaces the queue's output file with another device URI.
  bool addPrinter(const std::string& name, const std::string& ppd, bool makeDefault = false, bool shared = false,
                  const std::string& device = "");
  // The file the queue writes its jobs to (each job replaces it).
  std::string outputFile(const std::string& printer) const;
  // Waits until the server has no job left to run; false when that does not happen in time.
  bool waitUntilIdle(int realTimeoutMs = 30000) const;
  // The error log of the server (for failure messages).
  std::string errorLog() const;

 private:
  bool start();
  void stop();
  bool runTool(const std::vector<std::string>& argv) const;

  std::string folder_, socket_, skipReason_, previousServer_;
  bool hadPreviousServer_ = false;
  long pid_ = 0;
  std::vector<std::pair<std::string, std::string>> outputs_;  // printer name, output file
};

// True when the developer asked to skip tests that need `component` when it cannot start, by
// naming it in QOR_TEST_SKIP (a comma-separated list, e.g. QOR_TEST_SKIP=cupsd). Without that a
// component that does not come up fails the test: a suite that skips quietly proves nothing.
inline bool skipWhenMissing(std::string_view component) {
  const char* list = std::getenv("QOR_TEST_SKIP");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    if (rest.substr(0, comma) == component) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace qor::test

// Fails the current test when the private cupsd is not there (skips it only when asked to).
#define QOR_REQUIRE_CUPSD(fixture)                                                            \
  do {                                                                                        \
    if (!(fixture).available()) {                                                             \
      if (::qor::test::skipWhenMissing("cupsd"))                                              \
        GTEST_SKIP() << "QOR_TEST_SKIP names cupsd: " << (fixture).skipReason();              \
      FAIL() << "the private cupsd is needed and could not start: " << (fixture).skipReason() \
             << " (QOR_TEST_SKIP=cupsd skips such tests)";                                    \
    }                                                                                         \
  } while (0)
