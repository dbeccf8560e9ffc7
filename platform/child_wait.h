#pragma once
// Watching a program the tool started (startProcess) until it ends, with its exit code.
#include <optional>

namespace qor {

// The exit code of our child `pid` once it has ended (reaped then), nullopt while it still runs.
// A child ended by a signal reads as 128 + the signal number; a pid that is not (or no longer) our
// child reads as -1.
std::optional<int> childExitCode(long pid);

// Stops watching a child that still runs: it is reaped in the background when it ends, so it never
// lingers as a zombie.
void releaseChild(long pid);

}  // namespace qor
