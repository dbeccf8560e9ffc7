#pragma once
// A smart card on a virtual reader: a client of the vpcd reader driver of pcscd. While connected to
// the reader's port the reader shows a card present; disconnecting is pulling the card out. The card
// answers the card-number command of components/cardsmith/card_commands.h with the number it was
// given (the serial number of the PKCS#11 token that stands for it) and "not supported" to anything
// else. Wire format of the driver: every message is a 2-byte big-endian length and a payload; one
// byte is a control command (0 power off, 1 power on, 2 reset, 4 send the ATR), more is an APDU.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::sim {

class VirtualCard {
 public:
  VirtualCard(std::string cardNumber, uint16_t readerPort);
  ~VirtualCard();
  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;

  // Puts the card into the reader; false when the reader's port does not answer within the time.
  bool insert(int realTimeoutMs = 5000);
  // Pulls the card out (at once, also in the middle of a command).
  void remove();
  bool inserted() const { return socket_ >= 0; }
  // Commands seen so far (APDUs only), for tests.
  size_t commandsSeen() const { return commands_.load(); }

  static const std::vector<uint8_t>& atr();

 private:
  void serve(int socket);
  std::vector<uint8_t> answer(const std::vector<uint8_t>& command) const;

  std::string cardNumber_;
  uint16_t port_;
  std::mutex mutex_;
  int socket_ = -1;
  int wake_[2] = {-1, -1};  // remove() writes here to end serve() at once
  std::thread thread_;
  std::atomic<size_t> commands_{0};
};

}  // namespace qor::sim
