/*
 * Starts an xdg-utils helper as a child process and polls it until it ends or the configured wait
 * runs out, turning its exit status into a LaunchOutcome with a readable reason. openFile and
 * composeMail only choose the helper and its arguments, while run does the starting, polling and
 * mapping.
 */
#include "platform/desktop_launch.h"

#include "platform/child_wait.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qor {

std::string xdgExitText(int code) {
  switch (code) {
    case 1:
      return "Error in command line syntax.";
    case 2:
      return "One of the files passed on the command line did not exist.";
    case 3:
      return "A required tool could not be found.";
    case 4:
      return "The action failed.";
    case 5:
      return "No permission to read one of the files passed on the command line.";
    default:
      return "The helper ended with status " + std::to_string(code) + ".";
  }
}

LaunchOutcome XdgLauncher::run(const std::string& program, const std::vector<std::string>& arguments) {
  StartRequest request;
  request.program = program;
  request.arguments = arguments;
  LaunchOutcome outcome;
  long pid = startProcess(request);
  if (pid <= 0) {
    outcome.kind = LaunchOutcome::NoProgram;
    outcome.reason = "The program " + program + " could not be started.";
    return outcome;
  }
  // Polls every 20 ms. Once waitMs has passed, the child goes to releaseChild instead of being
  // waited for, and the outcome stays Done with exitCode 0, because a helper still running counts
  // as started.
  uint64_t start = clock().tickMs();
  while (true) {
    if (auto code = childExitCode(pid)) {
      outcome.exitCode = *code;
      if (*code != 0) {
        outcome.kind = LaunchOutcome::Failed;
        outcome.reason = xdgExitText(*code);
      }
      return outcome;
    }
    if (clock().tickMs() - start >= programs_.waitMs) {
      releaseChild(pid);
      return outcome;
    }
    clock().sleepMs(20);
  }
}

LaunchOutcome XdgLauncher::openFile(const std::string& path) {
  return run(programs_.open, {path});
}

LaunchOutcome XdgLauncher::composeMail(const std::string& attachmentPath) {
  return run(programs_.mail, {"--subject", "Subject: ", "--attach", attachmentPath});
}

}  // namespace qor
