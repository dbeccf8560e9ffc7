#include "sim/virtual_card.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "components/cardsmith/card_commands.h"
#include "platform/clock.h"

namespace qor::sim {
namespace {

bool readAll(int fd, uint8_t* out, size_t length, int wakeFd) {
  size_t got = 0;
  while (got < length) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    // The reader driver writes a message's length and its payload apart; with a delayed
    // acknowledgement the payload would wait for our ACK of the length (about 40 ms per command).
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t n = read(fd, out + got, length - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool sendMessage(int fd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

}  // namespace

const std::vector<uint8_t>& VirtualCard::atr() {
  // A plain T=1 ATR with the historical bytes "QorCard".
  static const std::vector<uint8_t> kAtr = {0x3B, 0x87, 0x80, 0x01, 'Q', 'o', 'r', 'C', 'a', 'r', 'd', 0x00};
  return kAtr;
}

VirtualCard::VirtualCard(std::string cardNumber, uint16_t readerPort)
    : cardNumber_(std::move(cardNumber)), port_(readerPort) {
  if (cardNumber_.size() > cardsmith::apdu::kMaxCardNumber) cardNumber_.resize(cardsmith::apdu::kMaxCardNumber);
}

VirtualCard::~VirtualCard() {
  remove();
}

bool VirtualCard::insert(int realTimeoutMs) {
  std::lock_guard lock(mutex_);
  if (socket_ >= 0) return true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The driver opens its port when pcscd loads it, which may still be under way.
  Clock& clock = qor::clock();
  const uint64_t deadline = clock.tickMs() + static_cast<uint64_t>(realTimeoutMs);
  int fd = -1;
  for (;;) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    close(fd);
    fd = -1;
    if (clock.tickMs() > deadline) return false;
    clock.sleepMs(20);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  socket_ = fd;
  thread_ = std::thread([this, fd] { serve(fd); });
  return true;
}

void VirtualCard::remove() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (socket_ < 0) return;
    (void)!write(wake_[1], "x", 1);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex_);
  close(socket_);
  close(wake_[0]);
  close(wake_[1]);
  socket_ = wake_[0] = wake_[1] = -1;
}

void VirtualCard::serve(int socket) {
  const int wakeFd = wake_[0];
  for (;;) {
    uint8_t header[2];
    if (!readAll(socket, header, 2, wakeFd)) return;
    std::vector<uint8_t> payload((static_cast<size_t>(header[0]) << 8) | header[1]);
    if (!payload.empty() && !readAll(socket, payload.data(), payload.size(), wakeFd)) return;
    if (payload.size() == 1) {
      // Power off, on and reset need no answer; the driver asks for the ATR after each power on.
      if (payload[0] == 4 && !sendMessage(socket, atr())) return;
      continue;
    }
    commands_.fetch_add(1);
    if (!sendMessage(socket, answer(payload))) return;
  }
}

std::vector<uint8_t> VirtualCard::answer(const std::vector<uint8_t>& command) const {
  namespace apdu = cardsmith::apdu;
  // Le may be left out; the first four bytes name the command.
  if (command.size() >= 4 && std::equal(command.begin(), command.begin() + 4, apdu::kGetCardNumber.begin())) {
    std::vector<uint8_t> reply(cardNumber_.begin(), cardNumber_.end());
    reply.push_back(apdu::kSw1Ok);
    reply.push_back(apdu::kSw2Ok);
    return reply;
  }
  return {apdu::kSw1Unsupported, apdu::kSw2Unsupported};
}

}  // namespace qor::sim
