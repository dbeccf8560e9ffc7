#pragma once
// File and text digests (SHA-1, SHA-256, SHA-384, SHA-512) in standard base64, through OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// bits: 256, 384 or 512 select SHA-2; any other value SHA-1 (the default of every caller).
std::string digestBase64(std::string_view bytes, int bits = 160);
// The digest of a whole file read in pieces; nullopt with the reason in `error` when it cannot be read.
std::optional<std::string> fileDigestBase64(const std::string& path, int bits, std::string& error);
// Standard base64 without line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace qor
