#pragma once
// What the signing tool asks of the card: the card component drives Cardsmith, a program started for
// each card operation and spoken to through window messages and a shared area. The tool's login and
// signing code sees only this interface, so it can be tested with the real Cardsmith or with a
// scripted stand-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::sign {

// Results of a card login that callers act on.
inline constexpr uint32_t kCardWrongPin = 0xDA0000A0;
inline constexpr uint32_t kCardCountsAsSuccess = 0xDA000100;
inline constexpr uint32_t kCardPinErrorAtProbe = 0xA4;
// Card statuses that come with a wrong PIN.
inline constexpr uint16_t kTwoTriesLeft = 25538;  // 0x63C2
inline constexpr uint16_t kOneTryLeft = 25537;    // 0x63C1

// Hash codes of a signing request.
inline constexpr uint16_t kHashSha256 = 64, kHashSha384 = 65, kHashSha512 = 66;

struct CardLogin {
  uint32_t result = 0;          // 0 (or kCardCountsAsSuccess) = logged in
  uint16_t cardStatus = 0;      // with kCardWrongPin: kTwoTriesLeft, kOneTryLeft or another
  bool messageFlag = false;
  std::string cardNumber;       // the card's label, shown as "卡號"
  std::string certificateSerial;
  std::string certificate;      // Base64 text of the certificate
  std::string certificateInfo;  // type='…' subjectdn='…'
  std::string errorText;        // the component's text when the login failed
  bool ok() const { return result == 0 || result == kCardCountsAsSuccess; }
};

class CardComponent {
 public:
  virtual ~CardComponent() = default;

  // Takes the card lock, waits for a previous Cardsmith to end, starts a new one; false when it
  // does not answer (the lock is released again).
  virtual bool start() = 0;
  // Ends Cardsmith and releases the lock; harmless when not started.
  virtual void end() = 0;
  virtual bool running() const = 0;

  virtual bool selectReader(std::string_view readerName) = 0;
  // The card number of the card in the selected reader, without logging in.
  virtual std::optional<std::string> cardNumber() = 0;
  // Logs in with the PIN and reads the certificate and its information.
  virtual CardLogin login(std::string_view pin) = 0;
  virtual bool logout() = 0;
  // Signs `data` with the logged-in card; the signature text as the component gives it, or nothing.
  virtual std::optional<std::string> sign(uint16_t hashCode, std::string_view data) = 0;
};

}  // namespace qor::sign
