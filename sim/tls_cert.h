#pragma once
// A self-signed certificate for the simulator's HTTPS side, made fresh at every start.
#include <string>

namespace qor::sim {

struct CertificateFiles {
  std::string certFile;  // PEM certificate (also usable as the CA file that trusts it)
  std::string keyFile;   // PEM private key
};

// Makes an EC P-256 key and a certificate for 127.0.0.1 / localhost, valid from an hour ago for a
// year (by qor::clock()), and writes cert.pem and key.pem into `folder` (created when missing).
bool makeSelfSignedCertificate(const std::string& folder, CertificateFiles& out, std::string& error);

}  // namespace qor::sim
