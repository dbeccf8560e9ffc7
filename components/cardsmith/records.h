#pragma once
// The records that pass between the signing tool and Cardsmith through the data area, the log area
// and the named areas Cardsmith makes for a certificate or a signature. Both sides read and write
// them through these functions only: every reader checks lengths and terminators, because the other
// process may have written anything.
//
// Texts in records are zero-terminated in the machine's ANSI code page; the reader name (1228) and
// the PIN (1234) are UTF-16LE without a terminator. Numbers are little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cardsmith {

// Window messages (the tool sends; Cardsmith's hidden window answers).
inline constexpr uint32_t kMsgIdentify = 1225;  // lParam = the tool's process id; answer: that id
inline constexpr uint32_t kMsgEnd = 1227;       // posted: Cardsmith ends
inline constexpr uint32_t kMsgSelectReader = 1228;
inline constexpr uint32_t kMsgCardNumber = 1229;
inline constexpr uint32_t kMsgSign = 1230;
inline constexpr uint32_t kMsgCertInfo = 1231;
inline constexpr uint32_t kMsgLogin = 1234;
inline constexpr uint32_t kMsgLogout = 1235;
inline constexpr uint32_t kMsgFetchLog = 1238;

inline constexpr const char* kWindowClass = "CardsmithWindow";
inline constexpr const char* kWindowTitle = "Cardsmith";

// Results (32-bit, 0 = success). PKCS#11 outcomes keep their CKR_ value under 0xDA000000, so the
// values the tool acts on fall out of the mapping: CKR_PIN_INCORRECT 0xA0 gives kWrongPin and
// CKR_USER_ALREADY_LOGGED_IN 0x100 gives kAlreadyLoggedIn. A locked PIN is the bare CKR_PIN_LOCKED,
// which the tool's start-up probe treats as a PIN error (it must not try a remembered PIN again).
inline constexpr uint32_t kPkcs11Base = 0xDA000000;
inline constexpr uint32_t kWrongPin = 0xDA0000A0;
inline constexpr uint32_t kPinLocked = 0xA4;
inline constexpr uint32_t kAlreadyLoggedIn = 0xDA000100;
inline constexpr uint32_t kNoToken = 0xDA0000E0;      // CKR_TOKEN_NOT_PRESENT: no token for the card number
inline constexpr uint32_t kCardRemoved = 0xDA000032;  // CKR_DEVICE_REMOVED: the card left during the work
// Cardsmith's own failures.
inline constexpr uint32_t kModuleUnusable = 0xDA00F001;  // the PKCS#11 module is missing or not a module
inline constexpr uint32_t kCardUnreadable = 0xDA00F002;  // no reader chosen, no card, or it does not answer
inline constexpr uint32_t kBadCertificate = 0xDA00F003;  // no certificate on the token, or it does not parse
inline constexpr uint32_t kNoKey = 0xDA00F004;           // no private key beside the certificate
inline constexpr uint32_t kBadRequest = 0xDA00F005;      // a request record that is not one
inline constexpr uint32_t kNotLoggedIn = 0xDA00F006;

// Card statuses reported with kWrongPin (the ISO 7816 "63 Cx" counter words).
inline constexpr uint16_t kTwoTriesLeft = 0x63C2;
inline constexpr uint16_t kOneTryLeft = 0x63C1;

// Hash codes of a signing request.
inline constexpr uint16_t kHashSha256 = 64, kHashSha384 = 65, kHashSha512 = 66;

// Longest reader name (UTF-16 units) and PIN (bytes of UTF-16) Cardsmith takes.
inline constexpr size_t kMaxReaderUnits = 256;
inline constexpr size_t kMaxPinBytes = 2 * 64;

// --- 1229: card number -------------------------------------------------------------------------
inline constexpr size_t kCardNumberRecordSize = 364;
inline constexpr size_t kCardNumberOffset = 2, kCardNumberStatusOffset = 180;
std::string cardNumberRequest();
bool isCardNumberRequest(std::string_view request);
// status 0 = the number is valid.
std::string cardNumberAnswer(std::string_view ansiNumber, uint16_t status);
// The number (ANSI) when the record says it is valid; nothing for an invalid or malformed record.
std::optional<std::string> readCardNumberAnswer(std::string_view record);

// --- 1234: login ------------------------------------------------------------------------------
inline constexpr size_t kLoginAnswerSize = 620;
struct LoginAnswer {
  uint16_t flag = 0;               // 1 when logged in
  std::string cardNumber;          // ANSI, at 2 (64 bytes with terminator)
  std::string certificateSerial;   // ANSI, at 66 (286 bytes with terminator)
  uint16_t cardStatus = 0;         // at 352: kTwoTriesLeft / kOneTryLeft with kWrongPin
  uint16_t messageFlag = 0;        // at 354: 1 when the text at 364 is an error text for the user
  uint16_t certificateLength = 0;  // at 356: length of the certificate text in its named area
  uint16_t infoLength = 0;         // at 358: length of the information text (1231)
  uint32_t result = 0;             // at 360
  std::string text;  // ANSI, at 364 (256 bytes with terminator): error text, or the certificate area's name
};
inline constexpr size_t kLoginCardNumberSize = 64, kLoginSerialSize = 286, kLoginTextSize = 256;
// Texts too long for their field are cut (at a character boundary of the code page's bytes is the
// writer's business; the cut here only keeps the terminator).
std::string encodeLoginAnswer(const LoginAnswer& answer);
std::optional<LoginAnswer> readLoginAnswer(std::string_view record);

// --- 1230: sign -------------------------------------------------------------------------------
inline constexpr uint16_t kSignRecordTag = 6;
inline constexpr size_t kSignAnswerSize = 262, kSignAreaNameOffset = 6;
struct SignRequest {
  uint16_t hashCode = 0;
  std::string data;
};
std::string encodeSignRequest(uint16_t hashCode, std::string_view data);
// Nothing when the tag is wrong or the announced length runs past the request.
std::optional<SignRequest> readSignRequest(std::string_view request);
struct SignAnswer {
  uint16_t hashCode = 0;
  uint16_t signatureLength = 0;  // of the signature text in the named area
  std::string areaName;          // ANSI
};
std::string encodeSignAnswer(const SignAnswer& answer);
std::optional<SignAnswer> readSignAnswer(std::string_view record);

// --- 1228 / 1234 requests: UTF-16LE text without terminator --------------------------------------
// The UTF-8 text, or nothing for an odd length or a text over the limit (in bytes).
std::optional<std::string> readUtf16Request(std::string_view request, size_t maxBytes);

// --- 1238: log area ---------------------------------------------------------------------------
inline constexpr uint16_t kLogKindText = 4;
inline constexpr size_t kLogTextOffset = 4;
// The record: kind 4, an unused word, the ANSI text and its terminator. The reply to 1238 is its size.
std::string encodeLogRecord(std::string_view ansiText);
// The ANSI text of a log record of `announced` bytes read from `area`; nothing when it is not a text record.
std::optional<std::string> readLogRecord(std::string_view area, uint64_t announced);

// --- zero-terminated text inside a field ----------------------------------------------------------
// The text before the first zero, or nothing when the field holds no zero.
std::optional<std::string> terminatedText(std::string_view field);

// --- 1231: certificate information text ---------------------------------------------------------
// "type='<code>' subjectdn='<dn>'"; a quote or backslash inside a value is written with a backslash.
struct CertificateInfo {
  int typeCode = 0;
  std::string subjectDn;
  bool operator==(const CertificateInfo&) const = default;
};
std::string formatCertificateInfo(const CertificateInfo& info);
// Nothing when the text is not of that form (unknown attributes are skipped; type is required and
// must be a number 0-999).
std::optional<CertificateInfo> parseCertificateInfo(std::string_view text);

}  // namespace cardsmith
