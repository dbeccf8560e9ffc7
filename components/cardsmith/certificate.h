#pragma once
// What Cardsmith tells about the card's certificate: its serial number and the information text.
//
// The certificate type code comes from the certificate policies: a policy OID under our card-type
// arc, kCardTypePolicyArc + "." + code (code 0-16 as the signing tool's type table), names the type.
// A certificate without such a policy is of type 0 ("other"). The arc is a UUID-based OID (2.25), so
// it cannot clash with any issuer's own policies; the issuing step of our cards writes it.
#include <optional>
#include <string>
#include <string_view>

#include "components/cardsmith/records.h"

namespace cardsmith {

inline constexpr const char* kCardTypePolicyArc = "2.25.76265366990620927475960184042558290877";
inline constexpr int kPersonalType = 1;      // 自然人憑證
inline constexpr int kOrganisationType = 2;  // 政府機關憑證
inline constexpr int kMaxTypeCode = 16;

struct CertificateFacts {
  std::string serialHex;  // upper-case hexadecimal, no separators
  CertificateInfo info;   // subject DN in RFC 2253 form (UTF-8)
};

// Nothing (with a reason) when the bytes are not one DER X.509 certificate.
std::optional<CertificateFacts> readCertificate(std::string_view der, std::string& error);

std::string base64Encode(std::string_view bytes);

}  // namespace cardsmith
