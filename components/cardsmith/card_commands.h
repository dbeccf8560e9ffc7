#pragma once
// The few card commands Cardsmith sends over PC/SC before it hands the card to PKCS#11: the card
// tells its number, which is the serial number of the PKCS#11 token that stands for it. The virtual
// card of the tests and the demo answers exactly these.
#include <array>
#include <cstdint>

namespace cardsmith::apdu {

// GET DATA for the card number: CLA 80, INS CA, P1 P2 01 01, Le 00. The answer is the number in
// ASCII (at most 32 bytes) followed by the status word 90 00.
inline constexpr std::array<uint8_t, 5> kGetCardNumber = {0x80, 0xCA, 0x01, 0x01, 0x00};
inline constexpr size_t kMaxCardNumber = 32;

inline constexpr uint8_t kSw1Ok = 0x90, kSw2Ok = 0x00;
// Any other command: "instruction not supported".
inline constexpr uint8_t kSw1Unsupported = 0x6D, kSw2Unsupported = 0x00;

}  // namespace cardsmith::apdu
