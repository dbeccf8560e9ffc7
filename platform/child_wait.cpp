#include "platform/child_wait.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace qor {

std::optional<int> childExitCode(long pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void releaseChild(long pid) {
  if (pid <= 0) return;
  // A blocking wait of its own per released child: printing programs left running are rare.
  std::thread([pid] {
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace qor
