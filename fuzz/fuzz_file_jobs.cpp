// Server job answers through the file job handlers that work on the local save folder, and opened-
// attachment lists through the restore: whatever the input, nothing is made, moved or removed outside
// the folders the tool owns.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/desktop_launch.h"
#include "platform/locations.h"
#include "printtool/files/file_jobs.h"
#include "printtool/files/opened_attachments.h"
#include "ui/scripted/scripted_ui.h"

namespace fs = std::filesystem;

namespace {

// One temporary root per process; the save folder, temp folder and profile all lie under root/box,
// so that a stray path shows up beside box.
struct World {
  std::string root, save, temp, profile;
  qor::NullLogSink log;
  qor::RequestClient client{log};
  qor::ui::ScriptedUi ui;
  qor::XdgLauncher launcher;
  World() {
    char pattern[] = "/tmp/fuzz_file_jobs.XXXXXX";
    root = mkdtemp(pattern);
    save = root + "/box/save";
    temp = root + "/box/temp";
    profile = root + "/box/QorPrint.ini";
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Static, so the root is made once and removed with its contents when the process exits.
World& world() {
  static World w;
  return w;
}

// Counts direct entries only; if the folder cannot be opened or read, the count stops there (0
// when it cannot be opened).
size_t entries(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  std::error_code ec;
  // Every input starts from the same box: save with a.txt and an empty sub folder, an empty temp,
  // and a fresh bystander file outside box.
  fs::remove_all(w.root + "/box", ec);
  fs::create_directories(w.save + "/sub", ec);
  fs::create_directories(w.temp, ec);
  qor::writeWholeFile(w.save + "/a.txt", "a");
  qor::writeWholeFile(w.root + "/outside.txt", "keep");
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const char* kModes[] = {"NEW_DIR", "DEL_FILE", "MOVE_FILE", "RENAME_FILE", "RENAME_DIR", "LIST"};
  // Byte values 0 to 5 pick a file job mode (9 % 7 = 2 gives MOVE_FILE); 6 runs the
  // opened-attachment restore instead.
  unsigned pick = data[0] % 7;
  if (pick < 6) {
    qor::print::FileJobs jobs(qor::print::FileJobContext{w.log, w.client, w.ui, w.launcher, w.profile, w.save, w.temp,
                                                         "http://127.0.0.1:9/", "http://127.0.0.1:9/", nullptr, nullptr,
                                                         w.root + "/box/log"});
    jobs.run(kModes[pick], input, {});
  } else {
    // The input becomes the attachment list that restore reads from box.
    qor::writeWholeFile(w.root + "/box/AttachOpened.xml", input);
    qor::ManualClock clock;
    qor::print::OpenedAttachments list(w.log, w.root + "/box/AttachOpened.xml", w.temp);
    list.restore(clock);
    list.toXml();
  }
  // The root holds the tool's folder and the bystander file, untouched.
  std::string kept;
  // Exactly two entries under the root, box and outside.txt, with the bystander's content
  // unchanged; box itself may hold at most five entries.
  if (entries(w.root) != 2 || !qor::readWholeFile(w.root + "/outside.txt", kept) || kept != "keep") __builtin_trap();
  if (entries(w.root + "/box") > 5) __builtin_trap();
  return 0;
}
