#include "support/private_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace qor::test {
namespace {

constexpr int kStartLimitMs = 20000;

// A bus that lets anyone own the login manager's name and talk to anyone, as the system bus does for
// logind and its clients.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="org.freedesktop.login1"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Starts argv with stdin from `in`, stdout to `out` and stderr to `err` (-1: /dev/null), ended with
// SIGTERM when this process ends. The process id, or -1.
long spawnBound(const std::vector<std::string>& argv, int in, int out, int err = 2) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    if (dup2(in >= 0 ? in : null, 0) < 0 || dup2(out >= 0 ? out : null, 1) < 0 || dup2(err >= 0 ? err : null, 2) < 0)
      _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// One line from fd (without its end), waiting at most limitMs for each piece of it.
bool readLine(int fd, std::string& line, int limitMs) {
  line.clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0) return false;
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

void end(long& pid) {
  if (pid <= 0) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
  pid = -1;
}

}  // namespace

PrivateLogind::PrivateLogind(const Options& options) {
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  hadAddress_ = previous != nullptr;
  if (previous) previousAddress_ = previous;

  std::string config = kConfig;
  config.replace(config.find("@SOCKET@"), 8, dir_.file("system_bus_socket"));
  std::ofstream(dir_.file("bus.conf")) << config;

  int addressPipe[2];
  if (pipe2(addressPipe, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  // What the daemon says (unprivileged it cannot raise its descriptor limit) goes to a file of its own.
  int busLog = open(dir_.file("bus.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  busPid_ =
      spawnBound({"/usr/bin/dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork", "--print-address=1"},
                 -1, addressPipe[1], busLog);
  close(addressPipe[1]);
  if (busLog >= 0) close(busLog);
  bool gotAddress = busPid_ > 0 && readLine(addressPipe[0], address_, kStartLimitMs) && !address_.empty();
  close(addressPipe[0]);
  if (!gotAddress) {
    error_ = "dbus-daemon did not start";
    return;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

  if (!options.standIn) return;
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  std::vector<std::string> argv = {QOR_LOGIND_STANDIN, "--session", options.sessionId};
  if (options.noSession) argv.push_back("--no-session");
  if (options.remote) argv.push_back("--remote");
  standInPid_ = spawnBound(argv, toChild[0], fromChild[1]);
  close(toChild[0]);
  close(fromChild[1]);
  toStandIn_ = toChild[1];
  fromStandIn_ = fromChild[0];
  std::string line;
  if (standInPid_ <= 0 || !readLine(fromStandIn_, line, kStartLimitMs) || line != "ready")
    error_ = "the logind stand-in did not start (" + line + ")";
}

PrivateLogind::~PrivateLogind() {
  if (toStandIn_ >= 0) close(toStandIn_);
  if (fromStandIn_ >= 0) close(fromStandIn_);
  end(standInPid_);
  end(busPid_);
  if (hadAddress_)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool PrivateLogind::send(const std::string& command) {
  if (toStandIn_ < 0) return false;
  std::string line = command + "\n";
  if (write(toStandIn_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  std::string answer;
  return readLine(fromStandIn_, answer, kStartLimitMs) && answer == "ok";
}

}  // namespace qor::test
