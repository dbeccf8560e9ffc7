#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/int_text.h"
#include "platform/locations.h"

extern char** environ;

namespace qor {

namespace {

bool isExecutable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Looks a bare program name up in PATH; a name with a separator is taken as it is.
std::string resolveProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutable(candidate)) return candidate;
  }
  return std::string();
}

bool displayPresent() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The terminal emulator a console program gets its own window in: QOR_TERMINAL, else the
// Debian alternative x-terminal-emulator; none without a display.
std::string terminalEmulator() {
  if (!displayPresent()) return std::string();
  if (const char* t = std::getenv("QOR_TERMINAL"); t && *t) return resolveProgram(t);
  return resolveProgram("x-terminal-emulator");
}

// Owns the spawn attribute objects for the length of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

char processState(long pid) {
  std::string stat;
  if (!readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  // "pid (comm) S ..." — comm may itself contain ") ", so look after the last one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace

long startProcess(const StartRequest& request) {
  std::string program = resolveProgram(request.program);
  if (!isExecutable(program)) return -1;
  if (!request.workingFolder.empty() && !folderExists(request.workingFolder)) return -1;

  std::vector<std::string> argv;
  bool detachConsole = false;
  if (request.ownConsole) {
    // A console program asked for its own console runs inside a terminal window when the desktop
    // has one; otherwise it runs with its standard streams on /dev/null, like a console program
    // started detached. The process id kept is then the terminal's: ending it closes the console.
    std::string terminal = terminalEmulator();
    if (!terminal.empty()) {
      argv.push_back(terminal);
      argv.push_back("-e");
    } else {
      detachConsole = true;
    }
  }
  argv.push_back(program);
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  SpawnSetup setup;
  if (!request.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions_, request.workingFolder.c_str());
  if (detachConsole) {
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  // The new program starts with default signal handling, whatever this process had set.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  if (posix_spawn(&pid, argv.front().c_str(), &setup.actions_, &setup.attr_, cargv.data(), environ) != 0) return -1;
  return pid;
}

std::vector<std::string> splitCommandLine(std::string_view parameters) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = parameters.size();
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    while (i < n && isBlank(parameters[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(parameters[i]))) {
      char c = parameters[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && parameters[i] == '\\') ++slashes, ++i;
        if (i < n && parameters[i] == '"') {
          // 2n backslashes + quote: n backslashes and a quote that groups; 2n+1: n and a literal quote.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && parameters[i + 1] == '"') {
          // A doubled quote inside a quoted stretch stands for one literal quote.
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

bool isRebootArgument(std::string_view a) {
  if (a.size() < 8 || a.substr(0, 7) != "REBOOT(" || a.back() != ')') return false;
  std::string_view digits = a.substr(7, a.size() - 8);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string quoteArgument(std::string_view argument) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are plain unless a quote follows them: then each is doubled and the quote escaped.
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: the backslashes before it are doubled too.
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string joinCommandLineQuoted(const std::vector<std::string>& arguments, const CommandLineSwitches& switches) {
  auto listed = [](const std::vector<std::string_view>& list, std::string_view a) {
    for (std::string_view s : list)
      if (s == a) return true;
    return false;
  };
  std::string out;
  bool values = false;
  for (const auto& a : arguments) {
    if (!out.empty()) out.push_back(' ');
    const bool valueSwitch = !values && listed(switches.withValues, a);
    if (valueSwitch || (!values && (listed(switches.plain, a) || isRebootArgument(a)))) {
      out += a;
    } else {
      out += quoteArgument(a);
    }
    values = values || valueSwitch;
  }
  return out;
}

std::string outsideQuotes(std::string_view commandLine) {
  std::string out(commandLine);
  const size_t n = commandLine.size();
  bool quoted = false;
  size_t i = 0;
  // The same reading as splitCommandLine: backslashes escape the quote they stand before, and a
  // doubled quote inside a quoted stretch is one literal quote.
  auto blank = [&](size_t from, size_t to) {
    if (quoted)
      for (size_t k = from; k < to; ++k) out[k] = ' ';
  };
  while (i < n) {
    char c = commandLine[i];
    if (c == '\\') {
      size_t start = i;
      while (i < n && commandLine[i] == '\\') ++i;
      if (i < n && commandLine[i] == '"' && (i - start) % 2 == 1) ++i;  // an escaped quote belongs to the text
      blank(start, i);
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
        blank(i, i + 2);
        i += 2;
        continue;
      }
      out[i] = ' ';
      quoted = !quoted;
      ++i;
      continue;
    }
    blank(i, i + 1);
    ++i;
  }
  return out;
}

long rebootProcessId(std::string_view commandLine) {
  std::string bare;
  bare.reserve(commandLine.size());
  for (size_t at = 0; at < commandLine.size();) {
    if (commandLine.compare(at, 6, "REBOOT") == 0) {
      at += 6;
      continue;
    }
    if (commandLine[at] != '(' && commandLine[at] != ')') bare += commandLine[at];
    ++at;
  }
  return leadingInt(bare, 0);
}

std::string joinCommandLinePlain(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out.push_back(' ');
    out += a;
  }
  return out;
}

bool processHasEnded(long pid) {
  if (pid <= 0) return true;
  int status = 0;
  pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (r == pid) return true;  // our child, now reaped
  if (r == 0) return false;   // our child, still running
  // Not our child: it runs while it exists and is not a zombie waiting for its parent.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  char state = processState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

long currentProcessId() {
  return static_cast<long>(getpid());
}

bool terminateProcess(long pid, bool graceful) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), graceful ? SIGTERM : SIGKILL) == 0;
}

namespace {

// Every live process with its executable file name; processes of other users, whose executable is
// hidden, with their short name (cut to 15 bytes) and `shortName` set.
template <typename F>
void forEachProcess(F visit) {
  DIR* dir = opendir("/proc");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    char target[4096];
    ssize_t len = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    std::string name;
    bool shortName = false;
    if (len > 0) {
      std::string exe(target, static_cast<size_t>(len));
      constexpr std::string_view deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      name = fileNameOf(exe);
    } else {
      if (!readWholeFile(base + "/comm", name)) continue;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      shortName = true;
    }
    if (name.empty()) continue;
    char state = processState(pid);
    if (state == 'Z' || state == 'X') continue;
    visit(pid, name, shortName);
  }
  closedir(dir);
}

}  // namespace

std::vector<long> processesNamed(std::string_view name) {
  std::vector<long> out;
  if (name.empty()) return out;
  forEachProcess([&](long pid, const std::string& file, bool shortName) {
    if (shortName ? file == name.substr(0, 15) : file == name) out.push_back(pid);
  });
  return out;
}

std::vector<RunningProcess> runningProcesses() {
  std::vector<RunningProcess> out;
  forEachProcess([&](long pid, const std::string& file, bool) { out.push_back({pid, file}); });
  return out;
}

}  // namespace qor
