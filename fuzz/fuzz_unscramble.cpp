// Any bytes as a stored scrambled value: decoding never crashes, and a secret stored under any
// salt always reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> secret = qor::profile::decodeScrambledText(bytes);
  // A decoded secret must be one tenth of the stored size, so thirty stored bytes may only give
  // three characters.
  if (secret && secret->size() * 10 != bytes.size()) std::abort();
  // Only whole ten-byte groups that start in the first 200 bytes are tried, which caps the work at
  // twenty groups per input.
  for (size_t pos = 0; pos + 10 <= bytes.size() && pos < 200; pos += 10) {
    if (auto plain = qor::profile::unscrambleGroup(std::string_view(bytes).substr(pos, 10))) {
      if (plain->size() != 10) std::abort();
    }
  }
  // The first byte is the salt, and the rest, cut to kMaxScrambledSecret, is the secret.
  if (size >= 1) {
    std::string_view plainSecret(bytes);
    plainSecret.remove_prefix(1);
    if (plainSecret.size() > qor::profile::kMaxScrambledSecret)
      plainSecret = plainSecret.substr(0, qor::profile::kMaxScrambledSecret);
    std::optional<std::string> text = qor::profile::encodeScrambledText(plainSecret, data[0]);
    // Encoding fails only on an empty secret, and any stored text must decode to the same secret.
    if (plainSecret.empty() != !text) std::abort();
    if (text && qor::profile::decodeScrambledText(*text) != std::optional<std::string>(std::string(plainSecret)))
      std::abort();
  }
  return 0;
}
