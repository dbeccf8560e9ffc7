// A stand-in for a tool the updater replaces: it notes "<version> <pid>" in the file that
// QOR_STANDIN_REPORT names and keeps running like a tray tool (for the milliseconds given after
// --for-ms, else two minutes). Built with STANDIN_EXIT_AT_ONCE or STANDIN_CRASH it is a broken version.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/version_stamp.h"

int main(int argc, char** argv) {
  if (const char* report = std::getenv("QOR_STANDIN_REPORT")) {
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string version = len > 0 ? qor::readFileVersion(std::string(self, len)).value_or("?") : "?";
    if (FILE* f = std::fopen(report, "a")) {
      std::fprintf(f, "%s %ld\n", version.c_str(), static_cast<long>(getpid()));
      std::fclose(f);
    }
  }
#if defined(STANDIN_EXIT_AT_ONCE)
  return 3;
#elif defined(STANDIN_CRASH)
  std::abort();
#else
  uint64_t runMs = 120000;
  if (argc == 3 && std::string(argv[1]) == "--for-ms") runMs = std::strtoull(argv[2], nullptr, 10);
  qor::clock().sleepMs(runMs);
  return 0;
#endif
}
