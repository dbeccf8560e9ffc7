/*
 * Serves each hidden-window message of Cardsmith: requests are read from the start of the data
 * area, as many bytes as wParam says, and answers are written back over it. selectReader names the
 * reader; readCardNumber and login go through touchCard, which connects over PC/SC and reads the
 * card number; login then loads the PKCS#11 module, finds the token with that serial, logs in,
 * locates the certificate and its private key and publishes the certificate in a named area; sign
 * needs that login and checks the card before and after. Log lines gather in logLines_ until
 * fetchLog hands them out.
 */
#include "components/cardsmith/engine.h"

#include <cstring>

#include "components/cardsmith/certificate.h"
#include "platform/codepage.h"
#include "platform/process.h"

namespace cardsmith {
namespace {

// A text for an ANSI field of `field` bytes with its terminator, never cut inside a character.
std::string ansiFitting(std::string_view utf8, size_t field) {
  // While the ANSI text leaves no room for the terminator, the UTF-8 text is cut to fewer UTF-16
  // units and converted again. For field 10 and 14 ANSI bytes, (14 - 10 + 1) / 2 = 2 units go; at
  // least one goes each round, so the loop ends, at worst with an empty text.
  std::string ansi = qor::utf8ToAnsi(utf8);
  // Each unit is at most two bytes in the code pages served, so cut by half the excess at a time.
  for (size_t units = qor::utf16Length(utf8); ansi.size() >= field && units > 0;) {
    units -= std::min(units, std::max<size_t>(1, (ansi.size() - field + 1) / 2));
    ansi = qor::utf8ToAnsi(qor::cutToUtf16Units(utf8, units));
  }
  return ansi;
}

// Only these three hashes are served; CKM_VENDOR_DEFINED marks any other code, which sign refuses
// before it touches the token.
CK_MECHANISM_TYPE mechanismFor(uint16_t hashCode) {
  switch (hashCode) {
    case kHashSha256:
      return CKM_SHA256_RSA_PKCS;
    case kHashSha384:
      return CKM_SHA384_RSA_PKCS;
    case kHashSha512:
      return CKM_SHA512_RSA_PKCS;
    default:
      return CKM_VENDOR_DEFINED;
  }
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

// Every PIN failure becomes kWrongPin and every loss of token or session kCardRemoved; anything
// else keeps the low 24 bits of rv under kPkcs11Base, so CKR_FUNCTION_FAILED (0x6) becomes
// kPkcs11Base | 0x6.
uint32_t resultOf(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return 0;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return kWrongPin;
    case CKR_PIN_LOCKED:
      return kPinLocked;
    case CKR_USER_ALREADY_LOGGED_IN:
      return kAlreadyLoggedIn;
    // The token went away under an open session: the card was pulled.
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
      return kCardRemoved;
    default:
      return kPkcs11Base | static_cast<uint32_t>(rv & 0xFFFFFF);
  }
}

uint16_t cardStatusOf(CK_FLAGS flags) {
  // The final-try flag is checked first, so a token that sets both flags reports one try left.
  if (flags & CKF_USER_PIN_FINAL_TRY) return kOneTryLeft;
  if (flags & CKF_USER_PIN_COUNT_LOW) return kTwoTriesLeft;
  return 0;
}

Engine::Engine(long ownerPid, qor::SharedMemory& data, qor::SharedMemory* log, std::string modulePath)
    : ownerPid_(ownerPid), data_(data), log_(log), modulePath_(std::move(modulePath)) {}

Engine::~Engine() {
  // The login goes before the card connection, the reverse of how they were acquired.
  dropLogin();
  dropCard();
}

void Engine::note(std::string text) {
  logLines_.push_back("Cardsmith: " + std::move(text));
}

void Engine::answer(std::string_view record) {
  // A record longer than the area is cut to the area's size.
  std::memcpy(data_.data(), record.data(), std::min(record.size(), data_.size()));
}

void Engine::dropLogin() {
  signatureArea_.reset();
  certificateArea_.reset();
  infoText_.clear();
  // Resetting token_ destroys the login before its session; the module and the card connection
  // stay.
  token_.reset();
}

void Engine::dropCard() {
  card_.reset();
  cardNumber_.clear();
}

intptr_t Engine::handle(const qor::win::Message& m) {
  // The owner's pid comes back only when the asker names that same pid, otherwise 0.
  if (m.msg == kMsgIdentify) return m.lParam == ownerPid_ ? static_cast<intptr_t>(ownerPid_) : 0;
  if (m.msg == kMsgEnd) {
    ended_ = true;
    return 0;
  }
  if (m.msg == kMsgFetchLog) return fetchLog();
  // Every other request lies in the data area, as long as wParam says.
  if (m.wParam > data_.size()) {
    note("request length " + std::to_string(m.wParam) + " of message " + std::to_string(m.msg) + " is past the area");
    return kBadRequest;
  }
  std::string_view request(reinterpret_cast<const char*>(data_.data()), m.wParam);
  switch (m.msg) {
    case kMsgSelectReader:
      return selectReader(request);
    case kMsgCardNumber:
      return readCardNumber(request);
    case kMsgLogin:
      return login(request);
    case kMsgCertInfo:
      return certificateInfo();
    case kMsgSign:
      return sign(request);
    case kMsgLogout:
      // Logout ends the login only; the card connection and the module stay for the next login.
      dropLogin();
      return 0;
    default:
      return kBadRequest;
  }
}

intptr_t Engine::selectReader(std::string_view request) {
  auto reader = readUtf16Request(request, 2 * kMaxReaderUnits);
  if (!reader || reader->empty()) {
    note("the reader name is not a UTF-16 text");
    return kBadRequest;
  }
  // Only a different reader drops the login and the card; selecting the same one again keeps the
  // open connection.
  if (*reader != reader_) {
    dropLogin();
    dropCard();
    reader_ = std::move(*reader);
  }
  return 0;
}

uint32_t Engine::touchCard(std::string& errorText) {
  // With no reader selected nothing is tried; the error text is for the user, the log line for the
  // tool.
  if (reader_.empty()) {
    errorText = "未選擇讀卡機";
    return kCardUnreadable;
  }
  long rv = 0;
  if (card_) {
    // The connection from an earlier command still holds the same card unless the service saw it go.
    if (card_->present(rv)) return 0;
    dropLogin();
    dropCard();
  }
  std::string call;
  card_ = PcscCard::connect(reader_, rv, call);
  std::optional<std::string> number;
  if (card_) {
    // Connecting succeeded, so a missing number comes from the transmission, which the log line
    // then names.
    call = "SCardTransmit";
    number = card_->cardNumber(rv);
  }
  if (!number) {
    // The failed connection is dropped, so the next command connects afresh.
    card_.reset();
    note(call + " (" + reader_ + "): " + pcscErrorText(rv));
    errorText = "讀卡機 " + reader_ + " 沒有可讀取的憑證卡";
    return kCardUnreadable;
  }
  cardNumber_ = std::move(*number);
  return 0;
}

bool Engine::sameCardStillThere(bool askTheCard) {
  long rv = 0;
  // With askTheCard false the service's word settles it; with true the card must answer with the
  // number read at connection, so a swapped card fails too. Without a connection both forms answer
  // false.
  if (card_ && !askTheCard && card_->present(rv)) return true;
  auto number = card_ && askTheCard ? card_->cardNumber(rv) : std::nullopt;
  if (number && *number == cardNumber_) return true;
  note("the card left the reader: " + (card_ ? pcscErrorText(rv) : std::string("no connection")));
  return false;
}

intptr_t Engine::readCardNumber(std::string_view request) {
  if (!isCardNumberRequest(request)) {
    note("card number request of " + std::to_string(request.size()) + " bytes is not one");
    return kBadRequest;
  }
  std::string error;
  uint32_t result = touchCard(error);
  // The message always answers 0; a failure shows in the answer as an empty number with flag 1.
  answer(cardNumberAnswer(result == 0 ? cardNumber_ : std::string(), result == 0 ? 0 : 1));
  return 0;
}

uint32_t Engine::loadModule(std::string& errorText) {
  // The module is loaded once and stays loaded across logins and logouts.
  if (module_) return 0;
  std::string why;
  module_ = p11::Module::load(modulePath_, why);
  if (module_) return 0;
  note("PKCS#11 module " + modulePath_ + ": " + why);
  errorText = "無法載入 PKCS#11 模組 " + modulePath_;
  return kModuleUnusable;
}

intptr_t Engine::login(std::string_view request) {
  auto pin = readUtf16Request(request, kMaxPinBytes);
  if (!pin) {
    note("the PIN is not a UTF-16 text of at most " + std::to_string(kMaxPinBytes / 2) + " characters");
    return kBadRequest;
  }
  // Any earlier login ends first, so a failed login leaves none behind.
  dropLogin();
  LoginAnswer out;
  // Writes a failure answer with the text fitted to kLoginTextSize, and answers the message itself
  // with 0: the outcome lies in the answer.
  auto fail = [&](uint32_t result, const std::string& text) {
    dropLogin();
    out.flag = 0;
    out.result = result;
    out.messageFlag = 1;
    out.text = ansiFitting(text, kLoginTextSize);
    out.certificateLength = out.infoLength = 0;
    answer(encodeLoginAnswer(out));
    note("login failed " + hex(result) + ": " + text);
    return 0;
  };
  std::string text;
  if (uint32_t r = touchCard(text)) return fail(r, text);
  out.cardNumber = cardNumber_;
  if (uint32_t r = loadModule(text)) return fail(r, text);

  CK_RV rv = CKR_OK;
  auto slot = module_->slotWithSerial(cardNumber_, rv);
  if (!slot) {
    if (rv != CKR_OK) note("C_GetSlotList: " + p11::rvName(rv));
    // The lookup leaves rv at CKR_OK when no slot holds this serial, which gives kNoToken; a
    // failing call gives its own result.
    return fail(rv == CKR_OK ? kNoToken : resultOf(rv), "找不到卡號 " + cardNumber_ + " 的憑證卡");
  }
  auto token = std::make_unique<TokenLogin>();
  token->session = p11::Session::open(*module_, *slot, false, rv);
  if (!token->session) return fail(resultOf(rv), "C_OpenSession: " + p11::rvName(rv));
  token->login = p11::Login::login(*token->session, *pin, rv);
  if (!token->login) {
    uint32_t result = resultOf(rv);
    CK_TOKEN_INFO info{};
    // When the token's information cannot be read the flags count as 0, so no card status is
    // reported.
    CK_FLAGS flags = module_->tokenInfo(*slot, info) == CKR_OK ? info.flags : 0;
    note("C_Login: " + p11::rvName(rv));
    if (result == kWrongPin) {
      // A token that locks on this very try says so through its flags.
      if (flags & CKF_USER_PIN_LOCKED) return fail(kPinLocked, "PIN碼已鎖定");
      out.cardStatus = cardStatusOf(flags);
      return fail(kWrongPin, "PIN碼錯誤");
    }
    if (result == kPinLocked) return fail(kPinLocked, "PIN碼已鎖定");
    return fail(result, "C_Login: " + p11::rvName(rv));
  }
  // A login the token reports as already existing still succeeds, with kAlreadyLoggedIn as its
  // result.
  uint32_t loginResult = rv == CKR_USER_ALREADY_LOGGED_IN ? kAlreadyLoggedIn : 0;

  // The certificate, and the private key with the same CKA_ID.
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE, keyClass = CKO_PRIVATE_KEY;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  auto certs =
      token->session->find({{CKA_CLASS, &certClass, sizeof certClass}, {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}}, rv);
  if (rv != CKR_OK) return fail(resultOf(rv), "C_FindObjects: " + p11::rvName(rv));
  // Only the first X.509 certificate found is used.
  if (certs.empty()) return fail(kBadCertificate, "憑證卡上沒有憑證");
  std::string der, id;
  if ((rv = token->session->attribute(certs.front(), CKA_VALUE, der)) != CKR_OK)
    return fail(resultOf(rv), "C_GetAttributeValue: " + p11::rvName(rv));
  std::string why;
  auto facts = readCertificate(der, why);
  if (!facts) {
    note("certificate: " + why);
    return fail(kBadCertificate, "憑證無法解析");
  }
  std::vector<CK_OBJECT_HANDLE> keys;
  if (token->session->attribute(certs.front(), CKA_ID, id) == CKR_OK && !id.empty())
    keys = token->session->find({{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}}, rv);
  // Without a key of the certificate's CKA_ID, a private key is taken only when it is the only one
  // on the token.
  if (keys.empty()) {
    keys = token->session->find({{CKA_CLASS, &keyClass, sizeof keyClass}}, rv);
    if (keys.size() != 1) keys.clear();  // which one would be a guess
  }
  if (keys.empty()) return fail(kNoKey, "憑證卡上沒有對應憑證的私鑰");
  token->key = keys.front();

  std::string certText = base64Encode(der);
  infoText_ = qor::utf8ToAnsi(formatCertificateInfo(facts->info));
  // Both lengths go into 16-bit fields of the answer.
  if (certText.size() > UINT16_MAX || infoText_.size() >= UINT16_MAX) return fail(kBadCertificate, "憑證過大");
  // The certificate goes to a named area of its own that lives until logout or the end of Cardsmith.
  std::string areaName = "Local\\CardsmithCertificate" + std::to_string(qor::currentProcessId());
  // The area holds the terminator too; the process id in its name keeps each Cardsmith's area
  // apart.
  certificateArea_ = qor::SharedMemory::create(areaName, certText.size() + 1);
  if (!certificateArea_) return fail(kBadCertificate, "無法建立憑證共用記憶區");
  std::memcpy(certificateArea_->data(), certText.c_str(), certText.size() + 1);

  out.flag = 1;
  out.result = loginResult;
  out.certificateSerial = facts->serialHex;
  out.certificateLength = static_cast<uint16_t>(certText.size());
  out.infoLength = static_cast<uint16_t>(infoText_.size());
  // On success the text field carries the area name instead of a message.
  out.text = areaName;
  answer(encodeLoginAnswer(out));
  // Only now does the login become the engine's; on any failure above the local token is destroyed
  // and releases the login and session itself.
  token_ = std::move(token);
  note("logged in to the token of card " + cardNumber_ + ", certificate " + facts->serialHex);
  return 0;
}

intptr_t Engine::certificateInfo() {
  if (!token_) return kNotLoggedIn;
  // Answered with its terminator; needs a login, else kNotLoggedIn.
  answer(std::string_view(infoText_.c_str(), infoText_.size() + 1));
  return 0;
}

intptr_t Engine::sign(std::string_view request) {
  auto signRequest = readSignRequest(request);
  if (!signRequest) {
    note("sign request of " + std::to_string(request.size()) + " bytes is not one");
    return kBadRequest;
  }
  // The hash is checked before the login, so a malformed request is told apart from a missing
  // login.
  CK_MECHANISM_TYPE mechanism = mechanismFor(signRequest->hashCode);
  if (mechanism == CKM_VENDOR_DEFINED) {
    note("unknown hash code " + std::to_string(signRequest->hashCode));
    return kBadRequest;
  }
  if (!token_) {
    note("sign without a login");
    return kNotLoggedIn;
  }
  // The card must be there before and after: a signature made while it was pulled out or swapped
  // is not handed out. Before, the service's word is enough (a swap ends the connection); after,
  // the card itself must answer, as the service may not have noticed a card pulled a moment ago.
  if (!sameCardStillThere(false)) {
    dropLogin();
    return kCardRemoved;
  }
  std::string signature;
  CK_RV rv = token_->session->sign(mechanism, token_->key, signRequest->data, signature);
  if (rv != CKR_OK) {
    note("C_Sign: " + p11::rvName(rv));
    uint32_t result = resultOf(rv);
    // Only a card-removal failure ends the login; other failures keep it for another try.
    if (result == kCardRemoved) dropLogin();
    return result;
  }
  if (!sameCardStillThere(true)) {
    dropLogin();
    return kCardRemoved;
  }
  std::string text = base64Encode(signature);
  if (text.size() > UINT16_MAX) return kPkcs11Base | CKR_DATA_LEN_RANGE;
  // The previous signature's area is released first; the counter gives each new signature a name
  // of its own.
  signatureArea_.reset();
  std::string areaName =
      "Local\\CardsmithSignature" + std::to_string(qor::currentProcessId()) + "-" + std::to_string(++signatures_);
  signatureArea_ = qor::SharedMemory::create(areaName, text.size() + 1);
  if (!signatureArea_) return kPkcs11Base | CKR_HOST_MEMORY;
  std::memcpy(signatureArea_->data(), text.c_str(), text.size() + 1);
  answer(encodeSignAnswer({signRequest->hashCode, static_cast<uint16_t>(text.size()), areaName}));
  return 0;
}

intptr_t Engine::fetchLog() {
  // Without a log area the lines are dropped, and the message answers 0.
  if (logLines_.empty() || !log_) {
    logLines_.clear();
    return 0;
  }
  std::string text;
  // Lines are joined with CRLF, then fitted as ANSI text to the area after kLogTextOffset; the
  // answer is the record's size.
  for (const auto& line : logLines_) text += (text.empty() ? "" : "\r\n") + line;
  logLines_.clear();
  std::string record = encodeLogRecord(ansiFitting(text, log_->size() - kLogTextOffset));
  std::memcpy(log_->data(), record.data(), record.size());
  return static_cast<intptr_t>(record.size());
}

}  // namespace cardsmith
