#pragma once
// The check_signstr page's test of a signed challenge, with OpenSSL.
#include <string>
#include <string_view>

namespace qor::sim {

// Standard Base64 of bytes, no line breaks.
std::string base64Text(std::string_view bytes);
// True when signatureBase64 is a SHA-256 signature (RSA PKCS#1 v1.5 or ECDSA) of data by the key of
// the certificate (Base64 DER, PEM armour and line breaks allowed).
bool verifyChallengeSignature(const std::string& certificateBase64, std::string_view data,
                              const std::string& signatureBase64);

}  // namespace qor::sim
