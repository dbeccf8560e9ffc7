#include "support/pcscd_fixture.h"

#include <PCSC/winscard.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/clock.h"
#include "support/cupsd_fixture.h"
#include "support/waits.h"

extern char** environ;

namespace qor::test {
namespace {

constexpr const char* kPcscd = "/usr/sbin/pcscd";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

bool portFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// Two free ports in a row, spread by process id so that parallel tests rarely try the same ones.
uint16_t freePortPair() {
  for (unsigned attempt = 0; attempt < 200; ++attempt) {
    const auto base =
        static_cast<uint16_t>(20000 + ((static_cast<unsigned>(getpid()) * 7919u + attempt * 2u) % 30000u & ~1u));
    if (portFree(base) && portFree(static_cast<uint16_t>(base + 1))) return base;
  }
  return 0;
}

// Writes `text` to a file of /proc/self; async-signal-safe.
bool writeProcFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = write(fd, text, strlen(text));
  close(fd);
  return n == static_cast<ssize_t>(strlen(text));
}

// Gives the daemon a /run of its own: its exit removes /run/pcscd wholesale, which must never be a
// system daemon's. As root a mount namespace is enough; otherwise a user namespace maps us to its root.
// Async-signal-safe (runs between fork and exec). Where neither works the daemon shares /run.
void privateRun(const char* uidMap, const char* gidMap) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
    if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", uidMap) ||
        !writeProcFile("/proc/self/gid_map", gidMap))
      return;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return;
  mkdir("/run/pcscd", 0755);
}

void formatNumber(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

}  // namespace

PcscdFixture::PcscdFixture(bool startNow) {
  if (const char* previous = std::getenv("PCSCLITE_CSOCK_NAME")) {
    hadPreviousSocket_ = true;
    previousSocket_ = previous;
  }
  // The PC/SC library reads the socket's name once per process, at its first call: the name must be
  // set before any call, even one made while the service is still down, and stay the same for every
  // fixture of the process.
  folder_ = "/tmp/qor-pcscd-" + std::to_string(getpid());
  socket_ = folder_ + "/pcscd.comm";
  setenv("PCSCLITE_CSOCK_NAME", socket_.c_str(), 1);
  std::error_code ec;
  std::filesystem::create_directories(folder_ + "/readers", ec);
  if (ec) {
    skipReason_ = "no folder for pcscd: " + ec.message();
    return;
  }
  basePort_ = freePortPair();
  if (basePort_ == 0) {
    skipReason_ = "no two free ports in a row for the virtual readers";
    return;
  }
  std::ofstream(folder_ + "/readers/vpcd") << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" << basePort_
                                           << "\nLIBPATH " << kVpcdDriver << "\nCHANNELID " << basePort_ << "\n";
  if (startNow) start();
}

PcscdFixture::~PcscdFixture() {
  stop();
  if (hadPreviousSocket_) setenv("PCSCLITE_CSOCK_NAME", previousSocket_.c_str(), 1);
  if (!std::getenv("QOR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool PcscdFixture::start() {
  if (pid_ > 0) return true;
  if (basePort_ == 0) return false;  // the constructor said why
  skipReason_.clear();
  if (access(kPcscd, X_OK) != 0 || access(kVpcdDriver, R_OK) != 0) {
    skipReason_ = "pcscd or the virtual reader driver is not installed (packages pcscd, vsmartcard-vpcd)";
    return false;
  }

  // The daemon takes its listening socket from us, so it listens where we say, not in /run.
  ::unlink(socket_.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(socket_.c_str(), 0666) != 0 || listen(listener, 64) != 0) {
    if (listener >= 0) close(listener);
    skipReason_ = "cannot open the socket for pcscd: " + std::string(std::strerror(errno));
    return false;
  }

  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LISTEN_", 7) != 0) env.emplace_back(*e);
  env.emplace_back("LISTEN_FDS=1");
  char listenPid[48] = "LISTEN_PID=";
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(listenPid);
  envp.push_back(nullptr);
  const std::string configFolder = folder_ + "/readers", logFile = folder_ + "/pcscd.log";
  std::vector<std::string> argv = {kPcscd, "--foreground", "--info", "--config", configFolder};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string uidMap = "0 " + std::to_string(getuid()) + " 1", gidMap = "0 " + std::to_string(getgid()) + " 1";

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(listener);
    skipReason_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    privateRun(uidMap.c_str(), gidMap.c_str());
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // Socket activation: the socket is descriptor 3 and LISTEN_PID names the daemon itself.
    if (listener == 3) {
      if (fcntl(3, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(listener, 3) < 0) {
      _exit(127);
    }
    formatNumber(listenPid + std::strlen("LISTEN_PID="), static_cast<long>(getpid()));
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(listener);
  pid_ = pid;
  if (!waitForReaders()) {
    stop();
    return false;
  }
  return true;
}

bool PcscdFixture::waitForReaders() {
  Clock& clock = qor::clock();
  const uint64_t deadline = clock.tickMs() + 15000;
  for (;;) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
      pid_ = 0;
      skipReason_ = "pcscd stopped at start-up: " + log();
      return false;
    }
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
      char names[4096];
      DWORD length = sizeof names;
      const LONG rc = SCardListReaders(context, nullptr, names, &length);
      SCardReleaseContext(context);
      if (rc == SCARD_S_SUCCESS) {
        int readers = 0;
        for (const char* p = names; *p; p += std::strlen(p) + 1) ++readers;
        if (readers >= 2) return true;
      }
    }
    if (clock.tickMs() > deadline) {
      skipReason_ = "pcscd did not show the virtual readers: " + log();
      return false;
    }
    clock.sleepMs(20);
  }
}

void PcscdFixture::stop() {
  if (pid_ <= 0) return;
  test::endProcess(pid_, 10000);
  pid_ = 0;
}

std::string PcscdFixture::log() const {
  std::ifstream in(folder_ + "/pcscd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qor::test
