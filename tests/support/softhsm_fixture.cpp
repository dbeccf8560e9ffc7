/*
 * Makes SoftHSM2 tokens for tests in a private temporary folder. The constructor writes a
 * softhsm2.conf pointing at its own token folder and sets SOFTHSM2_CONF to it, remembering any
 * earlier value. The destructor removes the folder unless QOR_KEEP_TEST_DIRS is set, then restores
 * that value. addToken runs the softhsm2-util and openssl tools through run, then loads the module
 * through the cardsmith PKCS#11 wrappers to store the certificate as a token object, and returns
 * the token's serial. certificateDer_ keeps the last certificate made, which certificateSerial
 * reads.
 */
#include "support/softhsm_fixture.h"

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "components/cardsmith/certificate.h"
#include "components/cardsmith/pkcs11.h"
#include "platform/locations.h"

namespace qor::test {
namespace {

std::string subjectDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return "0";  // the token wants a subject; any will do for a certificate that does not parse
  unsigned char* out = nullptr;
  // With a null output pointer, i2d allocates the buffer. A failed encoding (n <= 0) gives an
  // empty subject.
  int n = i2d_X509_NAME(X509_get_subject_name(cert), &out);
  std::string subject(reinterpret_cast<char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(out);
  X509_free(cert);
  return subject;
}

}  // namespace

std::string SoftHsmFixture::certificateSerial() const {
  const auto* p = reinterpret_cast<const unsigned char*>(certificateDer_.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer_.size()));
  if (!cert) return {};
  // BN_bn2hex writes upper-case hex digits, so a serial of 255 reads "FF".
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = serial ? BN_bn2hex(serial) : nullptr;
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(serial);
  X509_free(cert);
  return text;
}

SoftHsmFixture::SoftHsmFixture() {
  std::string base = std::filesystem::temp_directory_path().string() + "/qorhsm-XXXXXX";
  // mkdtemp fills in the XXXXXX inside base's own buffer. When it fails, dir_ stays empty and the
  // destructor removes nothing.
  if (char* made = ::mkdtemp(base.data())) dir_ = made;
  std::filesystem::create_directories(file("tokens"));
  writeWholeFile(file("softhsm2.conf"),
                 "directories.tokendir = " + file("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n");
  if (const char* conf = std::getenv("SOFTHSM2_CONF")) {
    hadPreviousConf_ = true;
    previousConf_ = conf;
  }
  // Set before any module is loaded so that SoftHSM2 reads this configuration, replacing any value
  // already set.
  setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), 1);
}

SoftHsmFixture::~SoftHsmFixture() {
  if (!dir_.empty() && !std::getenv("QOR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Restores exactly what was there before: the earlier value, or no variable at all.
  if (hadPreviousConf_)
    setenv("SOFTHSM2_CONF", previousConf_.c_str(), 1);
  else
    unsetenv("SOFTHSM2_CONF");
}

std::string SoftHsmFixture::softHsmModule() {
  // The first of the two paths that exists. When neither does, the first is returned anyway, so a
  // missing install shows up when the module is loaded.
  for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
    if (fileExists(path)) return path;
  return "/usr/lib/softhsm/libsofthsm2.so";
}

std::string SoftHsmFixture::countingModule() {
  // Names the SoftHSM2 module and a file in this folder in two environment variables before
  // returning the library's path under the build tree.
  setenv("QOR_PIN_COUNTER_MODULE", softHsmModule().c_str(), 1);
  setenv("QOR_PIN_COUNTER_FILE", file("pin-tries").c_str(), 1);
  return std::string(QOR_BIN_DIR) + "/../tests/libqor_pin_counter_pkcs11.so";
}

bool SoftHsmFixture::run(const std::string& command) {
  // Both outputs of every command are appended to one log, so a failure's error_ carries the log
  // of all commands so far.
  std::string full = command + " >>" + file("tools.log") + " 2>&1";
  int status = std::system(full.c_str());
  if (status == 0) return true;
  std::string log;
  readWholeFile(file("tools.log"), log);
  // A command that exits with 1 gives "failed (1): " followed by the command and the log.
  error_ = "failed (" + std::to_string(WEXITSTATUS(status)) + "): " + command + "\n" + log;
  return false;
}

std::string SoftHsmFixture::addToken(const std::string& label, Certificate kind) {
  // The counter gives each token its own files, key1.pem and cert1.der for the first.
  const std::string n = std::to_string(++tokens_);
  const std::string key = file("key" + n + ".pem"), cert = file("cert" + n + ".der");
  const std::string arc = cardsmith::kCardTypePolicyArc;
  std::string subject, policy;
  if (kind == Certificate::Organisation) {
    subject = "/C=TW/O=測試機關/OU=資訊室/CN=測試機關 " + label;
    policy = arc + "." + std::to_string(cardsmith::kOrganisationType);
  } else {
    subject = "/C=TW/CN=王小明 " + label + "/serialNumber=A123456789";
    policy = arc + "." + std::to_string(cardsmith::kPersonalType);
  }
  // The chain stops at the first failing command, with error_ already set by run. The key is
  // imported with id 01, the same CKA_ID the certificate gets below.
  if (!run("softhsm2-util --init-token --free --label '" + label + "' --pin " + kUserPin + " --so-pin " + kSoPin) ||
      !run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key) ||
      !run("openssl req -x509 -new -utf8 -key " + key + " -subj '" + subject +
           "' -days 3650 -addext 'certificatePolicies=" + policy + "' -outform DER -out " + cert) ||
      !run("softhsm2-util --import " + key + " --token '" + label + "' --label key --id 01 --pin " + kUserPin))
    return {};
  // Cleared first so that a failed read leaves no earlier certificate behind.
  certificateDer_.clear();
  if (!readWholeFile(cert, certificateDer_)) {
    error_ = "no certificate made";
    return {};
  }
  // For Unparsable the token gets a fixed 22-byte value, while certificateDer_ keeps the real
  // certificate, so certificateSerial still works.
  std::string value =
      kind == Certificate::Unparsable ? std::string("\x30\x82\x01\x00 not a certificate", 22) : certificateDer_;
  // The certificate goes on through PKCS#11, so that one that does not parse can go on too.
  std::string why;
  auto module = cardsmith::p11::Module::load(softHsmModule(), why);
  if (!module) {
    error_ = "SoftHSM2: " + why;
    return {};
  }
  CK_RV rv = CKR_OK;
  // The token is found by the label it was initialised with, so labels must differ between tokens
  // of one fixture.
  auto slot = module->slotWithLabel(label, rv);
  if (!slot) {
    error_ = "the new token is not there: " + cardsmith::p11::rvName(rv);
    return {};
  }
  CK_TOKEN_INFO info{};
  module->tokenInfo(*slot, info);
  // The token's serial is a fixed-width padded field, turned into text here; it is the value
  // addToken returns.
  std::string serial = cardsmith::p11::paddedText(info.serialNumber, sizeof info.serialNumber);
  {
    auto session = cardsmith::p11::Session::open(*module, *slot, true, rv);
    auto login = session ? cardsmith::p11::Login::login(*session, kUserPin, rv) : nullptr;
    if (!login) {
      error_ = "log in to the new token: " + cardsmith::p11::rvName(rv);
      return {};
    }
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::string subjectBytes = subjectDer(value), id = "\x01", certLabel = "certificate";
    CK_OBJECT_HANDLE object = 0;
    rv = session->create({{CKA_CLASS, &cls, sizeof cls},
                          {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                          {CKA_TOKEN, &yes, sizeof yes},
                          {CKA_ID, id.data(), id.size()},
                          {CKA_LABEL, certLabel.data(), certLabel.size()},
                          {CKA_SUBJECT, subjectBytes.data(), subjectBytes.size()},
                          {CKA_VALUE, value.data(), value.size()}},
                         object);
    if (rv != CKR_OK) {
      error_ = "C_CreateObject (certificate): " + cardsmith::p11::rvName(rv);
      return {};
    }
  }
  return serial;
}

}  // namespace qor::test
