/*
 * A scripted card for signing-tool tests: the test sets the card's details and queues login
 * answers, then reads back counters and the last PIN, reader and signed data. A successful login
 * fills in the number, serial, certificate and information fields and marks the card logged in.
 * Only then does sign() produce an ECDSA signature over SHA-256, returned as base64 inside a
 * SignatureValue element. The mutex guards the queue and counters against calls from other
 * threads.
 */
#pragma once
// A card component for tests of the signing tool's logic: card logins answer from a queue (then
// succeed), the card number comes from the test, and signing uses a P-256 key made for the instance
// with a self-signed certificate, so a server can check the signatures as it would a real card's.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_digest.h"
#include "signtool/card/card_component.h"

namespace qor::test {

class StandInCard final : public sign::CardComponent {
 public:
  // Two separate keys are made, but the certificate holds only key_'s public half, so
  // signWithOtherKey yields signatures that this certificate does not verify.
  StandInCard() : key_(makeKey()), otherKey_(makeKey()) { certificate_ = selfSigned(key_.get()); }

  // --- what the test sets
  std::string number = "C0001";
  std::string serial = "SN0001";
  std::string information = "type='1' subjectdn='CN=Test Holder'";
  std::optional<std::string> label;  // cardNumber(); defaults to `number`
  bool signWithOtherKey = false;     // a card whose key does not match its certificate
  bool failStart = false;
  void queueLogin(sign::CardLogin result) {
    std::lock_guard lock(mutex_);
    logins_.push_back(std::move(result));
  }
  // A wrong-PIN answer with the card status given.
  static sign::CardLogin wrongPin(uint16_t status) {
    sign::CardLogin r;
    r.result = sign::kCardWrongPin;
    r.cardStatus = status;
    return r;
  }
  const std::string& certificateBase64() const { return certificate_; }

  // --- what the test inspects
  int starts = 0, ends = 0, loginCalls = 0, signCalls = 0;
  std::string lastPin, lastReader, lastSigned;

  // --- CardComponent
  bool start() override {
    std::lock_guard lock(mutex_);
    if (failStart) return false;
    ++starts;
    running_ = true;
    return true;
  }
  void end() override {
    std::lock_guard lock(mutex_);
    // Only an end() after a start counts, so repeated end() calls add one.
    if (running_) ++ends;
    running_ = false;
  }
  bool running() const override { return running_; }
  bool selectReader(std::string_view readerName) override {
    std::lock_guard lock(mutex_);
    lastReader = readerName;
    return running_;
  }
  std::optional<std::string> cardNumber() override {
    std::lock_guard lock(mutex_);
    // A set label is returned instead of number, even when it is empty.
    return label ? label : std::optional<std::string>(number);
  }
  sign::CardLogin login(std::string_view pin) override {
    std::lock_guard lock(mutex_);
    ++loginCalls;
    lastPin = pin;
    sign::CardLogin r;
    // With an empty queue the answer is a default-constructed CardLogin, whatever its ok()
    // reports.
    if (!logins_.empty()) {
      r = logins_.front();
      logins_.pop_front();
    }
    // Card details are filled in only on success, so a failed answer carries just what the test
    // queued.
    if (r.ok()) {
      r.cardNumber = number;
      r.certificateSerial = serial;
      r.certificate = certificate_;
      r.certificateInfo = information;
    }
    loggedIn_ = r.ok();
    return r;
  }
  bool logout() override {
    loggedIn_ = false;
    return true;
  }
  std::optional<std::string> sign(uint16_t hashCode, std::string_view data) override {
    std::lock_guard lock(mutex_);
    ++signCalls;
    lastSigned = data;
    // The call is counted and its data recorded even when refused: refusal comes before login or
    // for any hash code other than kHashSha256.
    if (!loggedIn_ || hashCode != sign::kHashSha256) return std::nullopt;
    EVP_PKEY* key = signWithOtherKey ? otherKey_.get() : key_.get();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign call, with no output buffer, only reports the largest signature
    // length.
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1)
      return std::nullopt;
    std::string signature(length, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
      return std::nullopt;
    // A DER-encoded ECDSA signature can be shorter than the reported maximum, so the string is cut
    // to the length actually written.
    signature.resize(length);
    return "<SignatureValue>" + base64Encode(signature) + "</SignatureValue>";
  }

 private:
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  static Key makeKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }
  static std::string selfSigned(EVP_PKEY* key) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The version field counts from zero, so 2 makes an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now for 3600 × 24 × 365 = 31,536,000 seconds, one year.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test Holder"), -1, -1,
                               0);
    // Issuer equals subject and the certificate is signed with its own key, making it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    // i2d_X509 allocates the DER buffer, which is freed once it is base64-encoded.
    std::string out = base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
    OPENSSL_free(der);
    return out;
  }

  std::mutex mutex_;
  std::deque<sign::CardLogin> logins_;
  Key key_, otherKey_;
  std::string certificate_;
  bool running_ = false, loggedIn_ = false;
};

}  // namespace qor::test
