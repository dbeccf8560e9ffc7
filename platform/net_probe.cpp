#include "platform/net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/int_text.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoList resolve(const std::string& host, const char* service, int socktype) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socktype;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service, &hints, &list) != 0) return AddrInfoList();
  return AddrInfoList(list);
}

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
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.valid()) {
    unsupported = true;
    return false;
  }
  auto addresses = resolve(host, nullptr, SOCK_DGRAM);
  if (!addresses) return false;

  unsigned char packet[8 + 32] = {};
  packet[0] = ICMP_ECHO;
  packet[6] = 0;
  packet[7] = 1;  // sequence 1; the kernel chooses the identifier of a datagram socket
  for (size_t i = 0; i < 32; ++i) packet[8 + i] = static_cast<unsigned char>('a' + i % 23);
  uint16_t sum = checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xFF);
  if (::sendto(fd.get(), packet, sizeof packet, 0, addresses->ai_addr, addresses->ai_addrlen) < 0) return false;

  pollfd p{fd.get(), POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    unsigned char reply[256];
    ssize_t got = ::recv(fd.get(), reply, sizeof reply, 0);
    return got >= 8 && reply[0] == ICMP_ECHOREPLY;
  }
}

bool tcpConnect(const std::string& host, int port, int timeoutMs) {
  auto addresses = resolve(host, std::to_string(port).c_str(), SOCK_STREAM);
  if (!addresses) return false;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), addresses->ai_addr, addresses->ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int n;
  do n = ::poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  return error == 0;
}

bool EchoProbe::reachable(std::string_view hostAndPort, int defaultPort, int timeoutMs) {
  std::string host(hostAndPort);
  int port = defaultPort;
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    int parsed = leadingInt(std::string_view(host).substr(colon + 1), 0);
    if (parsed > 0 && parsed < 65536) port = parsed;
    host.resize(colon);
  }
  if (host.empty()) return false;
  if (mode_ != Mode::TcpOnly) {
    bool unsupported = false;
    bool answered = icmpEcho(host, timeoutMs, unsupported);
    if (!unsupported || mode_ == Mode::IcmpOnly) return answered;
  }
  return tcpConnect(host, port, timeoutMs);
}

}  // namespace qor
