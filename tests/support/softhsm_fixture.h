#pragma once
// SoftHSM2 tokens for card tests: a private configuration and token folder per fixture (SOFTHSM2_CONF
// points at it from the fixture's making on, for this process and the programs it starts), and
// tokens that stand for cards: each with an RSA key pair and a certificate made with openssl.
// The token's serial number is the card number a sim::VirtualCard answers.
//
// The fixture can also hand out a module that counts PIN tries as a card does (three, then locked),
// reporting them through the token's PIN flags; SoftHSM2 itself only reports that a wrong PIN was
// given (CKF_USER_PIN_COUNT_LOW) and never locks.
#include <string>

namespace qor::test {

class SoftHsmFixture {
 public:
  enum class Certificate { Personal, Organisation, Unparsable };
  static constexpr const char* kUserPin = "123456";
  static constexpr const char* kSoPin = "87654321";

  SoftHsmFixture();
  ~SoftHsmFixture();
  SoftHsmFixture(const SoftHsmFixture&) = delete;
  SoftHsmFixture& operator=(const SoftHsmFixture&) = delete;

  // A new token with a key pair and a certificate of that kind; its serial number, or "" (see error()).
  std::string addToken(const std::string& label, Certificate kind = Certificate::Personal);
  // The certificate (DER) on the token made last.
  const std::string& certificateDer() const { return certificateDer_; }
  // Its serial number as the card reports it: upper-case hexadecimal ("" when none was made).
  std::string certificateSerial() const;
  const std::string& error() const { return error_; }
  const std::string& folder() const { return dir_; }

  static std::string softHsmModule();
  // The PIN-counting module in front of SoftHSM2 (its state lives in this fixture's folder); the
  // counter starts at three tries.
  std::string countingModule();

 private:
  bool run(const std::string& command);
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
  std::string previousConf_, error_, certificateDer_;
  bool hadPreviousConf_ = false;
  int tokens_ = 0;
};

}  // namespace qor::test
