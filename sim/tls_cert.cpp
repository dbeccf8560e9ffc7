/*
 * Makes an EC P-256 key and a self-signed X.509 v3 certificate for the loopback address, then
 * writes both as PEM files into the folder. The deleter structs let std::unique_ptr free each
 * OpenSSL object and close each file on every early return, so a failure only sets the error text
 * and returns false. The key file is written and closed before the certificate file is opened.
 */
#include "sim/tls_cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/clock.h"

namespace qor::sim {
namespace {

// Deleters for std::unique_ptr, so every return path releases what was allocated.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Appends the text of the earliest queued OpenSSL error to `what`, cut to fit the 256-byte buffer.
std::string opensslError(const char* what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both the certificate itself, and no configuration database is used, so
  // the "hash" key identifier is taken from this certificate's own key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // A null result, such as from a value string that does not parse, makes this return false.
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

bool makeSelfSignedCertificate(const std::string& folder, CertificateFiles& out, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    error = opensslError("key generation failed");
    return false;
  }
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!cert) {
    error = opensslError("X509_new failed");
    return false;
  }
  auto now = qor::clock().epochSeconds();
  // The value 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  // Masking to 31 bits keeps the serial positive and within a long.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(now & 0x7fffffff));
  // Starting an hour back still accepts a client whose clock runs slightly behind.
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 3600);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QorOfficeSim"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, so the certificate is self-issued and is signed below with its own key.
  X509_set_issuer_name(cert.get(), name);
  // CA:TRUE lets a client that wants to verify use the certificate itself as its trust anchor.
  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !addExtension(cert.get(), NID_subject_key_identifier, "hash")) {
    error = opensslError("certificate extensions failed");
    return false;
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    error = opensslError("signing failed");
    return false;
  }
  out.certFile = (std::filesystem::path(folder) / "cert.pem").string();
  out.keyFile = (std::filesystem::path(folder) / "key.pem").string();
  {
    // The inner scope closes the key file before chmod runs.
    std::unique_ptr<FILE, FileClose> f(std::fopen(out.keyFile.c_str(), "wb"));
    if (!f || PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      error = "cannot write " + out.keyFile;
      return false;
    }
  }
  ::chmod(out.keyFile.c_str(), 0600);
  std::unique_ptr<FILE, FileClose> f(std::fopen(out.certFile.c_str(), "wb"));
  if (!f || PEM_write_X509(f.get(), cert.get()) != 1) {
    error = "cannot write " + out.certFile;
    return false;
  }
  return true;
}

}  // namespace qor::sim
