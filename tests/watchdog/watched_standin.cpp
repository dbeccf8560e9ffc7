// A stand-in for a watched tool. Each start appends one line to $STANDIN_LOG: its process id, its
// executable and its arguments as the tool would read them back (values after /watch_login quoted),
// separated by tabs. With $STANDIN_MUTEX it then holds that single-instance mutex and runs until it
// is ended; without it, it ends at once.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* log = std::getenv("STANDIN_LOG");
  if (log && *log) {
    const std::string line = std::to_string(qor::currentProcessId()) + "\t" + qor::executablePath() + "\t" +
                             qor::joinCommandLineQuoted(arguments, {{}, {"/watch_login"}}) + "\n";
    if (FILE* f = std::fopen(log, "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }
  const char* mutexName = std::getenv("STANDIN_MUTEX");
  if (!mutexName || !*mutexName) return 0;
  auto mutex = qor::NamedMutex::create(mutexName);
  while (true) qor::clock().sleepMs(1000);
}
