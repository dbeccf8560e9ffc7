/*
 * Reads what Cardsmith reports about a card's certificate from its DER bytes: the serial number in
 * hexadecimal, the subject DN in RFC 2253 form and a type code taken from a policy under
 * kCardTypePolicyArc. Each OpenSSL object sits in a unique_ptr whose deleter calls its free
 * function, so every early return releases what was made. base64Encode stands apart and encodes
 * any bytes.
 */
#include "components/cardsmith/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace cardsmith {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BigNumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using PoliciesPtr = std::unique_ptr<CERTIFICATEPOLICIES, Deleter<CERTIFICATEPOLICIES_free>>;

// Answers the first code under the arc that is at most kMaxTypeCode, else 0, also when the
// extension is missing. The arc must be followed by a dot and one or two digits: arc + ".2" gives
// 2, while arc + ".17" is skipped and the search goes on.
int typeFromPolicies(X509* cert) {
  PoliciesPtr policies(
      static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr)));
  if (!policies) return 0;
  const std::string arc = std::string(kCardTypePolicyArc) + ".";
  for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
    POLICYINFO* policy = sk_POLICYINFO_value(policies.get(), i);
    char oid[128];
    int length = OBJ_obj2txt(oid, sizeof oid, policy->policyid, 1);
    // OBJ_obj2txt reports the full length even when it truncated, so 128 or more means a cut text
    // and the policy is skipped.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof oid) continue;
    std::string_view text(oid, static_cast<size_t>(length));
    if (text.substr(0, arc.size()) != arc) continue;
    std::string_view code = text.substr(arc.size());
    if (code.empty() || code.size() > 2 || code.find_first_not_of("0123456789") != std::string_view::npos) continue;
    int value = std::stoi(std::string(code));
    if (value <= kMaxTypeCode) return value;
  }
  return 0;
}

}  // namespace

std::optional<CertificateFacts> readCertificate(std::string_view der, std::string& error) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    error = "the certificate is not DER X.509";
    return std::nullopt;
  }
  // d2i_X509 moves p past what it parsed, so any byte left over refuses the input.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    error = "bytes after the certificate";
    return std::nullopt;
  }
  CertificateFacts facts;
  BigNumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
  if (!serial) {
    error = "the certificate has no readable serial number";
    return std::nullopt;
  }
  if (char* hex = BN_bn2hex(serial.get())) {
    facts.serialHex = hex;
    OPENSSL_free(hex);
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Clearing ASN1_STRFLGS_ESC_MSB keeps non-ASCII characters as raw UTF-8 bytes instead of
  // escapes.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    error = "the certificate's subject cannot be printed";
    return std::nullopt;
  }
  char* text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  facts.info.subjectDn.assign(text ? text : "", length > 0 ? static_cast<size_t>(length) : 0);
  facts.info.typeCode = typeFromPolicies(cert.get());
  return facts;
}

std::string base64Encode(std::string_view bytes) {
  // Four characters per started group of three bytes plus the terminator EVP_EncodeBlock writes: 5
  // bytes give 9, and the resize keeps the 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace cardsmith
