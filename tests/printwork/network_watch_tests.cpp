// The network watch of timer 203 with the real echo, inside a user and network namespace of the test's
// own: its loopback is down at first (the echo cannot go out), then up (127.0.0.1 answers), and an
// address routed onto the loopback that nobody holds never answers. Nothing listens on any port
// there, so only an ICMP echo can find a host reachable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/net_probe.h"
#include "platform/unique_fd.h"
#include "printtool/work/tray_icons.h"
#include "printtool/work/wait_supervision.h"
#include "support/log_collector.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::test {
namespace {

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string enterNamespaces() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "no id maps";
  return {};
}

bool setLoopbackUp(bool up) {
  UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (!s.valid() || ioctl(s.get(), SIOCGIFFLAGS, &request) != 0) return false;
  if (up)
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  else
    request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
  return ioctl(s.get(), SIOCSIFFLAGS, &request) == 0;
}

// A host route onto the loopback: what is sent there comes back in on lo, is nobody's, and is dropped.
bool routeOntoLoopback(const char* address) {
  UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  dst->sin_family = AF_INET;
  inet_pton(AF_INET, address, &dst->sin_addr);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = 0xFFFFFFFF;
  route.rt_flags = RTF_UP | RTF_HOST;
  char device[] = "lo";
  route.rt_dev = device;
  return s.valid() && ioctl(s.get(), SIOCADDRT, &route) == 0;
}

// Runs body in a child process inside the namespaces; what it wrote, or why it could not run.
std::string inOwnNetwork(const std::function<std::string()>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string failed = enterNamespaces();
    std::string text = failed.empty() ? body() : "namespace not available: " + failed;
    ssize_t ignored = write(out[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

// Timer 203 against the real echo, once per step; one line per step of what the watch made of it.
std::string watchSteps(bool datagramSocketsAllowed) {
  if (datagramSocketsAllowed && !writeFile("/proc/sys/net/ipv4/ping_group_range", "0 0")) return "no ping range";
  ManualClock clock;
  setClock(&clock);
  ui::ManualTimerTable timers(clock);
  ui::ScriptedUi ui;
  LogCollector log;
  print::PrintWorkState state;
  EchoProbe probe;
  std::string host = "http://127.0.0.1/zq/maintain/asp/check_certification.aspx";
  int refreshes = 0;
  print::WaitSupervision::Hooks hooks;
  hooks.loginHost = [&] { return host; };
  hooks.refreshServingTooltip = [&] {
    ++refreshes;
    ui.trayModify(print::kTrayIconServing, "serving");
  };
  print::WaitSupervision watch(state, timers, ui, log, probe, hooks);
  timers.setHandler([&](int id) { watch.onTimer(id); });
  print::SupervisionSettings settings;
  ui.trayAdd(print::kTrayIconServing, "serving");

  std::ostringstream out;
  auto step = [&](const char* what, uint64_t ms) {
    timers.advanceMs(ms);
    out << what << ": up " << watch.networkUp() << ", icon " << ui.trayIcon() << " " << ui.trayTooltip()
        << ", refreshed " << refreshes << "\n";
  };
  settings.lookNetStatus = 0;
  watch.configure(settings);
  timers.arm(print::timer_id::kNetworkWatch, 1000);
  step("no echo asked", 1000);
  settings.lookNetStatus = 1;
  watch.configure(settings);
  step("loopback down", 5000);
  step("still down", 5000);
  if (!setLoopbackUp(true)) return "loopback not brought up";
  step("loopback up", 5000);
  if (!routeOntoLoopback("10.9.9.9")) return "no route";
  host = "HTTP://10.9.9.9:8080/zq";
  step("no answer", 5000);
  host = "http://127.0.0.1/zq";
  step("answers again", 5000);
  bool unsupported = true;
  icmpEcho("127.0.0.1", 1000, unsupported);
  out << "icmp unsupported " << unsupported << "\n";
  setClock(nullptr);
  return out.str();
}

TEST(NetworkWatch, UnreachableHostAndItsRecoveryThroughTheRealEcho) {
  const std::string expected =
      "no echo asked: up 1, icon 141 serving, refreshed 0\n"
      "loopback down: up 0, icon 154 網路斷線, refreshed 0\n"
      "still down: up 0, icon 154 網路斷線, refreshed 0\n"
      "loopback up: up 1, icon 141 serving, refreshed 1\n"
      "no answer: up 0, icon 154 網路斷線, refreshed 1\n"
      "answers again: up 1, icon 141 serving, refreshed 2\n"
      "icmp unsupported 0\n";
  // An echo socket for ordinary users (ping_group_range), and the raw socket the namespace's root may open.
  for (bool datagram : {true, false}) {
    SCOPED_TRACE(datagram ? "datagram socket" : "raw socket");
    EXPECT_EQ(inOwnNetwork([&] { return watchSteps(datagram); }), expected);
  }
}

}  // namespace
}  // namespace qor::test
