#pragma once
// Helper processes of a test (an X server, a tray host) bound to the test: the kernel sends them
// SIGTERM when the thread that started them ends, so a test killed outright leaves none behind.
// Start them from the test's main thread, whose end is the process's end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qor::test {

// Runs `commandLine` through /bin/sh (exec'd, so the process id is the program's own) with its
// standard input from /dev/null and its output appended to `output`. The process id, or -1.
inline long startBoundProcess(const std::string& commandLine, const std::string& output) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec " + commandLine};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  return pid;
}

}  // namespace qor::test
