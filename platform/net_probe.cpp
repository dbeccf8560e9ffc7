/*
 * Checks whether a host answers: first by one ICMP echo, then by a TCP connect when no ICMP socket
 * can be opened. Both probes resolve the host to its first IPv4 address and close their socket on
 * return through UniqueFd. EchoProbe::reachable splits an optional ":port" off the host and picks
 * between the probes by its Mode.
 */
#include "platform/net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/int_text.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Only IPv4 is asked for, and the callers use only the first address; a null list means the name
// did not resolve.
AddrInfoList resolve(const std::string& host, const char* service, int socktype) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socktype;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service, &hints, &list) != 0) return AddrInfoList();
  return AddrInfoList(list);
}

// The Internet checksum: the one's complement of the sum of 16-bit big-endian words. An odd last
// byte is padded with zero and carries are folded back in, so a sum of 0x1FFFE folds to 0xFFFF and
// gives 0.
uint16_t checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

bool icmpEcho(const std::string& host, int timeoutMs, bool& unsupported) {
  unsupported = false;
  // A datagram ICMP socket where net.ipv4.ping_group_range admits us (the kernel then sets and matches
  // the identifier); otherwise a raw one, which needs CAP_NET_RAW and sees every echo reply of the host.
  bool raw = false;
  // The datagram kind is tried first; raw records that the fallback is in use, which changes how
  // replies are parsed below.
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.valid()) {
    fd = UniqueFd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    raw = true;
  }
  if (!fd.valid()) {
    unsupported = true;
    return false;
  }
  auto addresses = resolve(host, nullptr, SOCK_DGRAM);
  if (!addresses) return false;

  // A raw socket's replies are told apart by identifier and sequence; a datagram socket gets only its own.
  static std::atomic<uint16_t> sequence{0};
  // The process id cut to 16 bits; with a datagram socket the kernel replaces it anyway.
  const uint16_t id = static_cast<uint16_t>(::getpid());
  // A per-process counter that wraps from 65535 to 0, so echoes sent at the same time from this
  // process carry different numbers.
  const uint16_t seq = ++sequence;
  unsigned char packet[8 + 32] = {};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(id >> 8);
  packet[5] = static_cast<unsigned char>(id & 0xFF);
  packet[6] = static_cast<unsigned char>(seq >> 8);
  packet[7] = static_cast<unsigned char>(seq & 0xFF);
  for (size_t i = 0; i < 32; ++i) packet[8 + i] = static_cast<unsigned char>('a' + i % 23);
  // Computed while bytes 2 and 3 are still zero, as the checksum requires, then stored big-endian.
  uint16_t sum = checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xFF);
  if (::sendto(fd.get(), packet, sizeof packet, 0, addresses->ai_addr, addresses->ai_addrlen) < 0) return false;

  const in_addr target = reinterpret_cast<const sockaddr_in*>(addresses->ai_addr)->sin_addr;
  const uint64_t start = clock().tickMs();
  for (;;) {
    // The time left is recomputed on each pass, so skipped replies do not stretch the wait beyond
    // timeoutMs.
    const int64_t left = timeoutMs - static_cast<int64_t>(clock().tickMs() - start);
    if (left <= 0) return false;
    pollfd p{fd.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    unsigned char reply[256];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = ::recvfrom(fd.get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) return false;
    size_t offset = 0;
    if (raw) {
      // A raw socket hands over the IP header too, and every ICMP message: our own request on a
      // loopback among them.
      if (got < 20) continue;
      // The IP header length is the low nibble of the first byte, counted in 32-bit words: 0x45
      // gives 20 bytes.
      offset = static_cast<size_t>(reply[0] & 0x0F) * 4;
      if (from.sin_addr.s_addr != target.s_addr) continue;
    }
    // A message too short for an ICMP header after the offset is skipped, not treated as failure.
    if (static_cast<size_t>(got) < offset + 8) continue;
    const unsigned char* icmp = reply + offset;
    if (icmp[0] != ICMP_ECHOREPLY) continue;
    // A raw socket also receives replies to other programs' pings; only our identifier and
    // sequence count.
    if (raw && ((icmp[4] << 8 | icmp[5]) != id || (icmp[6] << 8 | icmp[7]) != seq)) continue;
    return true;
  }
}

bool tcpConnect(const std::string& host, int port, int timeoutMs) {
  auto addresses = resolve(host, std::to_string(port).c_str(), SOCK_STREAM);
  if (!addresses) return false;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  // A non-blocking connect can finish at once, for instance on loopback.
  if (::connect(fd.get(), addresses->ai_addr, addresses->ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int n;
  do n = ::poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  // Once the socket is writable, SO_ERROR tells whether the connection was made or refused.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  return error == 0;
}

bool EchoProbe::reachable(std::string_view hostAndPort, int defaultPort, int timeoutMs) {
  std::string host(hostAndPort);
  int port = defaultPort;
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    // "printer:9100" gives host "printer" and port 9100. A suffix that parses outside 1..65535
    // keeps defaultPort, but it is cut off either way.
    int parsed = leadingInt(std::string_view(host).substr(colon + 1), 0);
    if (parsed > 0 && parsed < 65536) port = parsed;
    host.resize(colon);
  }
  if (host.empty()) return false;
  if (mode_ != Mode::TcpOnly) {
    bool unsupported = false;
    bool answered = icmpEcho(host, timeoutMs, unsupported);
    // In Auto mode a usable ICMP socket makes its answer final, even when no reply came; TCP
    // decides only when ICMP is unsupported. IcmpOnly never falls back.
    if (!unsupported || mode_ == Mode::IcmpOnly) return answered;
  }
  return tcpConnect(host, port, timeoutMs);
}

}  // namespace qor
