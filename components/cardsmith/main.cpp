// Cardsmith: the card component of the signing tool, started for one card operation with
//   Cardsmith -/<tool's process id> -/<data area name> -/<log area name>
// It opens the tool's two areas, puts up a hidden window and answers the tool's messages until it is
// told to end (1227) or the tool has gone.
#include <cstdio>
#include <string>
#include <string_view>

#include "common/profile.h"
#include "components/cardsmith/engine.h"
#include "platform/int_text.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"

namespace {

std::string_view switchValue(const char* arg) {
  std::string_view a(arg);
  return a.substr(0, 2) == "-/" ? a.substr(2) : std::string_view();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s -/<process id> -/<data area> -/<log area>\n", argv[0]);
    return 2;
  }
  auto owner = qor::wholeInt(switchValue(argv[1]), 1);
  std::string dataName(switchValue(argv[2])), logName(switchValue(argv[3]));
  if (!owner || dataName.empty()) {
    std::fprintf(stderr, "Cardsmith: bad arguments\n");
    return 2;
  }
  auto data = qor::SharedMemory::open(dataName);
  if (!data) {
    std::fprintf(stderr, "Cardsmith: cannot open the data area %s\n", dataName.c_str());
    return 3;
  }
  auto log = logName.empty() ? nullptr : qor::SharedMemory::open(logName);

  auto location = qor::profile::resolveProfileLocation(qor::executablePath());
  std::string module = qor::ini::getString(cardsmith::kProfileSection, cardsmith::kProfileModuleKey,
                                           cardsmith::kDefaultModule, 1024, location.profilePath);

  cardsmith::Engine engine(*owner, *data, log.get(), module);
  auto window = qor::win::MessageWindow::create(cardsmith::kWindowClass, cardsmith::kWindowTitle,
                                                [&](const qor::win::Message& m) { return engine.handle(m); });
  if (!window) {
    std::fprintf(stderr, "Cardsmith: cannot create its window\n");
    return 4;
  }
  // A tool that died without 1227 leaves nobody to end us.
  while (window->pump(250) && !engine.ended())
    if (qor::processHasEnded(*owner)) break;
  return 0;
}
