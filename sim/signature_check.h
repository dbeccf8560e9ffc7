#pragma once
// Signature checks of the check_signstr and signing pages, with OpenSSL.
#include <string>
#include <string_view>

namespace qor::sim {

// Standard Base64 of bytes, no line breaks.
std::string base64Text(std::string_view bytes);
// True when signatureBase64 is a SHA-256 signature (RSA PKCS#1 v1.5 or ECDSA) of data by the key of
// the certificate (Base64 DER, PEM armour and line breaks allowed).
bool verifyChallengeSignature(const std::string& certificateBase64, std::string_view data,
                              const std::string& signatureBase64);
// The same with the digest the signing request named: "sha256", "sha384" or "sha512" (any other
// value, as a card signs it, is taken as SHA-256).
bool verifySignature(const std::string& certificateBase64, std::string_view data, const std::string& signatureBase64,
                     const std::string& signAlg);

}  // namespace qor::sim
