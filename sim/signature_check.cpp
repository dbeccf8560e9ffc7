/*
 * Provides Base64 encoding and certificate-based signature checks with OpenSSL. verifySignature
 * strips PEM armour, decodes the certificate and signature from Base64, takes the public key from
 * the DER certificate and verifies the signature over the raw data with the digest the algorithm
 * name picks. verifyChallengeSignature is the same check fixed to SHA-256. Every failure along the
 * way, from a bad decode to a missing key or context, yields false.
 */
#include "sim/signature_check.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/base64.h"

namespace qor::sim {

std::string base64Text(std::string_view bytes) {
  // The buffer holds whole Base64 groups plus the terminating byte that EVP_EncodeBlock writes.
  // For 5 bytes that is 4*((5+2)/3)+1 = 9, and the resize trims it to the 8 characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool verifyChallengeSignature(const std::string& certificateBase64, std::string_view data,
                              const std::string& signatureBase64) {
  return verifySignature(certificateBase64, data, signatureBase64, "sha256");
}

bool verifySignature(const std::string& certificateBase64, std::string_view data, const std::string& signatureBase64,
                     const std::string& signAlg) {
  std::string body = certificateBase64;
  // PEM armour: only what lies between the lines counts.
  if (auto begin = body.find("-----BEGIN"); begin != std::string::npos) {
    auto start = body.find('\n', begin);
    auto end = body.find("-----END");
    // The kept body starts at the end of the BEGIN line, which skips its header text. A missing
    // newline, a missing END, or END before that point leaves an empty body, which fails below.
    body = start == std::string::npos || end == std::string::npos || end < start ? "" : body.substr(start, end - start);
  }
  std::string der, signature;
  if (!base64Decode(body, der) || !base64Decode(signatureBase64, signature) || der.empty() || signature.empty())
    return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
  if (!key) return false;
  // Only the exact lower-case names pick SHA-384 or SHA-512, so "SHA384" or an empty name means
  // SHA-256.
  const EVP_MD* digest = signAlg == "sha384" ? EVP_sha384() : signAlg == "sha512" ? EVP_sha512() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key.get()) != 1) return false;
  // One-shot verification over the raw data: anything other than 1, whether a mismatch or an
  // error, counts as false.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace qor::sim
