#pragma once
// The message window: follows one tool's messages on a console until the tool ends.
#include <string>
#include <vector>

#include "msgwindow/console.h"

namespace qor::tracepane {

struct Arguments {
  long pid = 0;
  std::string areaName;   // the default area when not given
  std::string logFolder;  // the tool's data folder
};

// Reads "-/PID:", "-/NAME:" and "-/LOG:" in any order (argv[0] is the program).
Arguments parseArguments(const std::vector<std::string>& argv);

// The whole program; the exit code (always 0).
int run(const std::vector<std::string>& argv, Console& console);

}  // namespace qor::tracepane
