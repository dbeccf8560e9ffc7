/*
 * Decodes the exchange file's UTF-8 bytes into UTF-16, one character at a time. The lead byte
 * gives the follower count and the followers' low six bits build the value. That value is checked
 * against the minimum for its length and Unicode's limits, then stored as one unit or as a
 * surrogate pair. The first fault throws utf_error.
 */
#include "relay/utf8cvt.h"

#include <cstdint>

namespace qor::relay {

namespace {

// The smallest value each sequence length may carry; anything below is an overlong form.
constexpr uint32_t kMinimumForLength[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// Example: 0xE2 announces 2 followers, while a bare follower (0x80 to 0xBF) gives -1.
int followersOf(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead < 0xC0) return -1;  // a follower cannot start a character
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  if (lead < 0xFE) return 5;
  return 6;  // 0xFE and 0xFF would need six or seven followers
}

}  // namespace

std::u16string utf8cvt::decode(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int followers = followersOf(lead);
    if (followers < 0) throw utf_error(utf8_text::kBadSequence);
    if (followers > 5) throw utf_error(utf8_text::kTooManyFollowers);
    if (followers == 0) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    // The lead keeps its payload bits only; with 2 followers the mask is 0x0F, so 0xE2 contributes
    // 2.
    uint32_t value = lead & (0x3F >> followers);
    for (int k = 1; k <= followers; ++k) {
      if (i + k >= bytes.size()) throw utf_error(utf8_text::kNotEnoughFollowers);
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) throw utf_error(utf8_text::kNotEnoughFollowers);
      value = (value << 6) | (next & 0x3F);
    }
    const int length = followers + 1;
    // Example: C0 80 yields 0, below 0x80, so kOverlong[2].
    if (value < kMinimumForLength[length]) throw utf_error(utf8_text::kOverlong[length]);
    if (value >= 0xD800 && value <= 0xDFFF) throw utf_error(utf8_text::kSurrogate);
    if (value == 0xFFFF) throw utf_error(utf8_text::kBadCharacter);
    if (value > 0x10FFFF) throw utf_error(utf8_text::kOutsideUnicode);
    // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
    if (value > 0xFFFF) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return out;
}

}  // namespace qor::relay
