#pragma once
// Is a host reachable? One ICMP echo where the system lets us send one (an ICMP datagram socket within
// net.ipv4.ping_group_range, or a raw socket with CAP_NET_RAW), otherwise one TCP connect to the host's port.
#include <string>
#include <string_view>

namespace qor {

class NetProbe {
 public:
  virtual ~NetProbe() = default;
  // host is "name" or "name:port"; defaultPort serves the TCP fallback when no port is given.
  virtual bool reachable(std::string_view host, int defaultPort, int timeoutMs) = 0;
};

class EchoProbe final : public NetProbe {
 public:
  enum class Mode { Auto, IcmpOnly, TcpOnly };
  explicit EchoProbe(Mode mode = Mode::Auto) : mode_(mode) {}
  bool reachable(std::string_view host, int defaultPort, int timeoutMs) override;

 private:
  Mode mode_;
};

// One echo request with 32 bytes of data, its answer awaited at most timeoutMs. unsupported is set
// when no ICMP socket could be opened.
bool icmpEcho(const std::string& host, int timeoutMs, bool& unsupported);
// A TCP connection to host:port that is established within the time-out, then closed.
bool tcpConnect(const std::string& host, int port, int timeoutMs);

}  // namespace qor
