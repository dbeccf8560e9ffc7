#pragma once
// An X server of a test's own (Xvfb), ended by its process id with the test, and by the kernel when
// the test process is killed outright.
//
// The display number is chosen here rather than by the server's -displayfd: servers started at the
// same moment with -displayfd all bind the first free number, removing each other's socket, and all
// but one end, so parallel tests would share one screen. Numbers are taken at random from 100 up,
// clear of servers that count from 0, and the server's own lock file decides between two tests that
// pick the same number. No abstract socket: servers of other runs may hold those.
#include <cstdlib>
#include <random>
#include <string>

#include "platform/locations.h"
#include "platform/process.h"
#include "support/bound_process.h"
#include "support/waits.h"

namespace qor::test {

class Xvfb {
 public:
  // `output` takes what the server says; `screen` is WIDTHxHEIGHTxDEPTH.
  explicit Xvfb(std::string output, const std::string& screen = "800x600x24") : output_(std::move(output)) {
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      const int number = 100 + static_cast<int>(pick() % 800);
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (fileExists(lock)) continue;
      pid_ = startBoundProcess(
          "Xvfb :" + std::to_string(number) + " -screen 0 " + screen + " -nolisten tcp -nolisten local", output_);
      if (pid_ <= 0) return;
      // Up when the lock names this server and a client gets in; a server that lost the number ends.
      const std::string candidate = ":" + std::to_string(number);
      const bool up = waitUntil(
          [&] {
            if (processHasEnded(pid_)) return true;
            std::string owner;
            return readWholeFile(lock, owner) && std::atol(owner.c_str()) == pid_ &&
                   std::system(("DISPLAY=" + candidate + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) == 0;
          },
          20000, 50);
      if (up && !processHasEnded(pid_)) {
        display_ = candidate;
        return;
      }
      stop();
    }
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ready() const { return !display_.empty(); }
  // ":N", or "" when no server came up.
  const std::string& display() const { return display_; }
  // What the server said, for a failure message.
  std::string output() const {
    std::string text;
    readWholeFile(output_, text);
    return text;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    if (!processHasEnded(pid_)) {
      terminateProcess(pid_, true);
      if (!waitUntil([&] { return processHasEnded(pid_); }, 10000, 50)) terminateProcess(pid_, false);
      waitUntil([&] { return processHasEnded(pid_); }, 10000, 50);
    }
    pid_ = -1;
  }

  std::string output_;
  long pid_ = -1;
  std::string display_;
};

}  // namespace qor::test
