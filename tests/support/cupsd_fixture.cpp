/*
 * Runs a private cupsd for the life of a test. The constructor first checks that cupsd and lpadmin
 * can be executed. start() then builds a fresh folder under /tmp with its own configuration, hands
 * parts of it to the lp account, points CUPS_SERVER and the CUPS library at a socket in that
 * folder, launches cupsd in the foreground and polls the socket until it accepts. Both test queues
 * are added next with lpadmin, each writing to its own file under out/. Any failure fills
 * skipReason_ and calls stop(), which ends the server, restores the earlier CUPS_SERVER and
 * removes the folder; available() is just pid_ > 0.
 */
#include "support/cupsd_fixture.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "support/waits.h"

// Children get this environment, so the CUPS_SERVER set in start() reaches cupsd and lpadmin.
extern char** environ;

namespace qor::test {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";

// Truncates or creates the file; false when the stream failed to open or to write.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A successful connect on the Unix socket is how start() learns that cupsd listens; the probe
// socket is closed at once.
bool canConnect(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Starts a program with its output going to `log`; the process id, or -1.
long spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Starts the server like spawn(), but bound to this process: the kernel sends it SIGTERM when the
// thread that started it ends, so a test killed outright leaves no cupsd behind. (The fixtures are
// made on the test's main thread, whose end is the process's end.)
long spawnBound(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before fork so the child can tell that its parent died before prctl took effect.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    // dup2 clears close-on-exec on descriptors 0, 1 and 2, so only these originals close at exec.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // execve returns only on failure; the 127 exit is then seen by start() through waitpid.
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  return pid;
}

// A failed chown is ignored, but chmod still applies, so the modes hold either way.
void handOver(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  if (chown(path.c_str(), uid, gid) != 0) { /* not root: the folder stays ours */
  }
  chmod(path.c_str(), mode);
}

}  // namespace

CupsdFixture::CupsdFixture() {
  if (access(kCupsd, X_OK) != 0 || access(kLpadmin, X_OK) != 0) {
    skipReason_ = "cupsd is not installed (packages cups, cups-client)";
    return;
  }
  if (!start()) {
    stop();
    return;
  }
  // The duplex queue is added first, so its output is p1.pdf; it becomes the default and is
  // shared.
  if (!addPrinter(kDuplexPrinter, "office-duplex.ppd", true, true) || !addPrinter(kPlainPrinter, "office-plain.ppd")) {
    skipReason_ = "the private cupsd did not take the test printers: " + errorLog();
    stop();
  }
}

CupsdFixture::~CupsdFixture() {
  stop();
}

bool CupsdFixture::start() {
  // mkdtemp fills in the XXXXXX in place and creates the folder.
  char pattern[] = "/tmp/qor-cupsd-XXXXXX";
  if (!mkdtemp(pattern)) {
    skipReason_ = "no temporary folder for cupsd";
    return false;
  }
  folder_ = pattern;
  socket_ = folder_ + "/cups.sock";
  for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "out"})
    std::filesystem::create_directories(folder_ + "/" + sub);

  // The server listens only on the folder's socket. The open /admin location lets lpadmin change
  // queues over it.
  writeText(
      folder_ + "/conf/cupsd.conf",
      "Listen " + socket_ +
          "\nLogLevel warn\nMaxJobs 0\nBrowsing Off\nWebInterface No\nPreserveJobHistory No\nPreserveJobFiles No\n"
          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
          "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n");
  writeText(folder_ + "/conf/cups-files.conf",
            "FileDevice Yes\nServerRoot " + folder_ + "/conf\nRequestRoot " + folder_ + "/spool\nCacheDir " + folder_ +
                "/cache\nStateDir " + folder_ + "/state\nTempDir " + folder_ + "/spool/tmp\nAccessLog " + folder_ +
                "/log/access_log\nErrorLog " + folder_ + "/log/error_log\nPageLog " + folder_ +
                "/log/page_log\nUser lp\nGroup lp\n");
  // cupsd runs its filters as lp: the folder must be theirs to read and write.
  if (const passwd* lp = getpwnam("lp")) {
    const group* lpGroup = getgrnam("lp");
    // The lp group is preferred; the lp user's primary group is the fallback.
    gid_t gid = lpGroup ? lpGroup->gr_gid : lp->pw_gid;
    handOver(folder_, 0, gid, 0755);
    for (const char* sub : {"conf", "spool", "cache", "state"}) handOver(folder_ + "/" + sub, 0, gid, 0775);
    for (const char* sub : {"spool/tmp", "log", "out"}) handOver(folder_ + "/" + sub, lp->pw_uid, gid, 01777);
  }

  // Saved so stop() can restore it; the comma operator sets both members.
  if (const char* prev = std::getenv("CUPS_SERVER")) previousServer_ = prev, hadPreviousServer_ = true;
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  // The environment serves child programs; cupsSetServer serves this process's own CUPS calls.
  cupsSetServer(socket_.c_str());

  // -f keeps cupsd in the foreground, so pid_ is the server itself and waitpid can watch it.
  pid_ = spawnBound({kCupsd, "-f", "-c", folder_ + "/conf/cupsd.conf", "-s", folder_ + "/conf/cups-files.conf"},
                    folder_ + "/log/cupsd.out");
  if (pid_ <= 0) {
    pid_ = 0;
    skipReason_ = "cupsd could not be started";
    return false;
  }
  Clock& clock = qor::clock();
  // Polls every 20 ms for up to 15 s. waitpid with WNOHANG both detects an early exit and reaps
  // it.
  const uint64_t deadline = clock.tickMs() + 15000;
  while (!canConnect(socket_)) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
      pid_ = 0;
      skipReason_ = "cupsd stopped at start-up: " + errorLog();
      return false;
    }
    // pid_ stays set here, so the stop() that the constructor calls still ends the server.
    if (clock.tickMs() > deadline) {
      skipReason_ = "cupsd did not open its socket";
      return false;
    }
    clock.sleepMs(20);
  }
  return true;
}

// Clearing pid_ and folder_ makes repeat calls harmless, such as the destructor's call after a
// failed constructor.
void CupsdFixture::stop() {
  if (pid_ > 0) {
    test::endProcess(pid_, 10000);
    pid_ = 0;
  }
  if (!folder_.empty()) {
    if (hadPreviousServer_)
      setenv("CUPS_SERVER", previousServer_.c_str(), 1);
    else
      unsetenv("CUPS_SERVER");
    // A null name makes the CUPS library fall back to its default server lookup.
    cupsSetServer(nullptr);
    // Setting QOR_KEEP_TEST_DIRS keeps the folder for inspection; the error_code keeps removal
    // failures from throwing.
    if (!std::getenv("QOR_KEEP_TEST_DIRS")) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
    folder_.clear();
  }
}

// Blocks until the tool ends; true only for a normal exit with status 0.
bool CupsdFixture::runTool(const std::vector<std::string>& argv) const {
  long pid = spawn(argv, folder_ + "/log/tools.out");
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(static_cast<pid_t>(pid), &status, 0) != static_cast<pid_t>(pid)) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CupsdFixture::addPrinter(const std::string& name, const std::string& ppd, bool makeDefault, bool shared,
                              const std::string& device) {
  // A bare file name is looked up in the test data: "office-plain.ppd" becomes
  // <QOR_TEST_DATA_DIR>/printers/office-plain.ppd.
  std::string ppdPath = ppd.find('/') == std::string::npos ? std::string(QOR_TEST_DATA_DIR) + "/printers/" + ppd : ppd;
  // Numbered by the queues added so far: the first gets p1.pdf, the second p2.pdf. The name is
  // recorded even when `device` replaces it.
  std::string out = folder_ + "/out/p" + std::to_string(outputs_.size() + 1) + ".pdf";
  // -E enables the queue and lets it accept jobs.
  std::vector<std::string> argv = {kLpadmin, "-p",   name, "-E", "-v", device.empty() ? "file://" + out : device,
                                   "-P",     ppdPath};
  if (shared) argv.insert(argv.end(), {"-o", "printer-is-shared=true"});
  if (!runTool(argv)) return false;
  if (makeDefault && !runTool({kLpadmin, "-d", name})) return false;
  // Recorded only after lpadmin succeeded, so a failed add does not shift the numbering.
  outputs_.emplace_back(name, out);
  return true;
}

// Returns the first match, or "" for a queue this fixture did not add.
std::string CupsdFixture::outputFile(const std::string& printer) const {
  for (const auto& [name, file] : outputs_)
    if (name == printer) return file;
  return {};
}

bool CupsdFixture::waitUntilIdle(int realTimeoutMs) const {
  Clock& clock = qor::clock();
  const uint64_t deadline = clock.tickMs() + static_cast<uint64_t>(realTimeoutMs);
  while (clock.tickMs() < deadline) {
    // httpConnect2 takes a host beginning with '/' as a Unix socket path, so the port of 0 goes
    // unused.
    http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http) {
      cups_job_t* jobs = nullptr;
      // cupsGetJobs2 gives -1 on error, which is not 0, so a failed query polls again, like a
      // failed connection.
      int active = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
      cupsFreeJobs(active, jobs);
      httpClose(http);
      if (active == 0) return true;
    }
    clock.sleepMs(50);
  }
  return false;
}

// Reads the server's error_log, then its own console output captured in cupsd.out.
std::string CupsdFixture::errorLog() const {
  std::ifstream in(folder_ + "/log/error_log");
  std::stringstream s;
  s << in.rdbuf();
  std::ifstream out(folder_ + "/log/cupsd.out");
  s << out.rdbuf();
  return s.str();
}

}  // namespace qor::test
