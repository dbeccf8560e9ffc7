#pragma once
// A private pcscd for tests, with the virtual reader driver of vsmartcard-vpcd: two readers, "Virtual
// PCD 00 00" and "Virtual PCD 00 01", whose cards are sim::VirtualCard clients on readerPort(0) and
// readerPort(1). The daemon gets its socket from us (socket activation), in a folder of this process;
// from the fixture's making on, this process and every program it starts talk to it through
// PCSCLITE_CSOCK_NAME (which stays set: the PC/SC library reads it only once).
// Where it may (root, or a user namespace), the daemon runs with a private /run/pcscd, so it never
// touches the files of a system pcscd. It ends with the process that started it, even when killed.
#include <cstdint>
#include <string>

#include "support/cupsd_fixture.h"  // skipWhenMissing

namespace qor::test {

class PcscdFixture {
 public:
  static constexpr const char* kFirstReader = "Virtual PCD 00 00";
  static constexpr const char* kSecondReader = "Virtual PCD 00 01";

  // Starts the daemon unless `start` is false (for tests where the service comes up later).
  explicit PcscdFixture(bool start = true);
  ~PcscdFixture();
  PcscdFixture(const PcscdFixture&) = delete;
  PcscdFixture& operator=(const PcscdFixture&) = delete;

  // Starts (or starts again) the daemon and waits for its readers; false with skipReason() when not.
  bool start();
  // Ends the daemon: to clients the service has stopped, and its readers are gone.
  void stop();

  bool available() const { return pid_ > 0; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& socketPath() const { return socket_; }
  uint16_t readerPort(int reader) const { return static_cast<uint16_t>(basePort_ + reader); }
  // The daemon's own log (for failure messages).
  std::string log() const;

 private:
  bool waitForReaders();

  std::string folder_, socket_, skipReason_, previousSocket_;
  bool hadPreviousSocket_ = false;
  uint16_t basePort_ = 0;
  long pid_ = 0;
};

}  // namespace qor::test

// Fails the current test when the private pcscd is not there (skips it only when QOR_TEST_SKIP names pcscd).
#define QOR_REQUIRE_PCSCD(fixture)                                                            \
  do {                                                                                        \
    if (!(fixture).available()) {                                                             \
      if (::qor::test::skipWhenMissing("pcscd"))                                              \
        GTEST_SKIP() << "QOR_TEST_SKIP names pcscd: " << (fixture).skipReason();              \
      FAIL() << "the private pcscd is needed and could not start: " << (fixture).skipReason() \
             << " (QOR_TEST_SKIP=pcscd skips such tests)";                                    \
    }                                                                                         \
  } while (0)
