// A stand-in tool that only logs: N numbered records, closing and reopening its log every K records
// (as a tool does at a day change or a restart), and moving its clock on to the next midnight halfway.
//   log_writer --data DIR --tool print|sign --tag T --count N --reopen-every K --epoch SECONDS
//              [--go FILE]
// With --go it waits for FILE to appear before the first record, so that two writers start together.
// Exit status 0 when every open succeeded.
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/locations.h"

using namespace qor;

int main(int argc, char** argv) {
  std::string data, tool = "print", tag = "A", go;
  long count = 0, reopenEvery = 0;
  std::time_t epoch = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--data") data = v;
    if (k == "--tool") tool = v;
    if (k == "--tag") tag = v;
    if (k == "--count") count = std::atol(v.c_str());
    if (k == "--reopen-every") reopenEvery = std::atol(v.c_str());
    if (k == "--epoch") epoch = static_cast<std::time_t>(std::atoll(v.c_str()));
    if (k == "--go") go = v;
  }
  setenv("TZ", "UTC", 1);
  tzset();
  for (int i = 0; !go.empty() && !fileExists(go) && i < 20000; ++i) qor::clock().sleepMs(1);

  ManualClock manual(epoch);
  setClock(&manual);
  const std::string profile = data + (tool == "sign" ? "/QorSignTSR.ini" : "/QorPrint.ini");
  LogConfig config = tool == "sign" ? LogConfig::forSigningTool(profile, data) : LogConfig::forPrintTool(profile, data);
  int status = 0;
  {
    Logger logger(config);
    if (!logger.open(data)) status = 1;
    // Long enough that a record cut by another writer's could not pass for a whole one.
    const std::string padding(200, 'x');
    for (long i = 0; i < count; ++i) {
      if (i == count / 2) manual.advanceMs(static_cast<uint64_t>(86400 - epoch % 86400) * 1000);  // midnight (UTC)
      logger.log(tag + "-" + std::to_string(i) + " " + padding, true);
      if (reopenEvery > 0 && (i + 1) % reopenEvery == 0) {
        logger.close();
        if (!logger.open(data)) status = 1;
      }
    }
  }
  setClock(nullptr);
  return status;
}
