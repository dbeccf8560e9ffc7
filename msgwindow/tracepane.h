#pragma once
// The message window: follows one tool's messages on a console until the tool ends.
#include <cstdint>
#include <string>
#include <vector>

#include "msgwindow/console.h"

namespace qor::tracepane {

struct Arguments {
  long pid = 0;
  std::string areaName;   // the default area when not given
  std::string logFolder;  // the tool's data folder
};

// The pause before the next pull, after one that placed `bytes` (0 or less: nothing): a second when
// idle, none after a batch that filled half the area or more (more is waiting), else a short one
// for lines to gather.
uint64_t pauseAfterPull(intptr_t bytes);

// Reads "-/PID:", "-/NAME:" and "-/LOG:" in any order (argv[0] is the program).
Arguments parseArguments(const std::vector<std::string>& argv);

// The whole program; the exit code (always 0).
int run(const std::vector<std::string>& argv, Console& console);

}  // namespace qor::tracepane
