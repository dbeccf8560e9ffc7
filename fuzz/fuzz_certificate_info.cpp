// The certificate information text the tool reads (from Cardsmith), and Cardsmith's reading of the
// certificate a token holds (DER from the card): the first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/cardsmith/certificate.h"
#include "components/cardsmith/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    std::string why;
    if (auto facts = cardsmith::readCertificate(bytes, why)) {
      if (facts->info.typeCode < 0 || facts->info.typeCode > cardsmith::kMaxTypeCode) __builtin_trap();
      // Whatever the subject holds, the text made of it reads back the same.
      auto back = cardsmith::parseCertificateInfo(cardsmith::formatCertificateInfo(facts->info));
      if (!back || *back != facts->info) __builtin_trap();
    }
  } else if (auto info = cardsmith::parseCertificateInfo(bytes)) {
    auto back = cardsmith::parseCertificateInfo(cardsmith::formatCertificateInfo(*info));
    if (!back || *back != *info) __builtin_trap();
  }
  return 0;
}
