#pragma once
// Reading the servers' answers to the signing loops and building the texts derived from them. Pure
// functions: the loops call them, and so does the fuzz target, whatever a server sends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace qor::sign {

// Hash code of the card's sign operation for SIGN_ALG: sha256 64, sha384 65, sha512 66, else 6.
uint16_t hashCodeFor(std::string_view signAlg);
inline constexpr uint16_t kHashDefault = 6;

// "?rand=" value: year, month, day, hour, minute, second as unpadded decimals.
std::string randValue(const LocalTime& t);

// A card result wrapped in its own SignatureValue tags keeps one pair.
std::string reduceDoubledTags(std::string text);

// An answer forwarded to a notification URL carries the item's UID: without "user_id=" in it, its
// final "/>" gives way to ` user_id="uid" />`.
std::string withUserId(const std::string& answer, std::string_view uid);

// WaitSign answer (its "<?xml" beginning checked by the caller).
struct WaitSignAnswer {
  enum class Kind { Refused, NoTask, Incomplete, Task };
  Kind kind = Kind::Refused;
  std::string uid, lid;
};
WaitSignAnswer readWaitSign(std::string_view answer);

// A Sign / Signed / PackSign answer describing one item to sign.
struct SignItemAnswer {
  bool loaded = false;
  std::string loadError;
  bool refused = false;  // returnValue "false"
  bool hasSignAlg = false;
  uint16_t hashCode = kHashDefault;
  std::string gid, sid, uid, signPoint, url;
  bool incomplete = false;              // GID, SID or SIGN_POINT missing
  bool hasSignedInfo = false;           // a SignedInfo element with text
  std::vector<std::string> signedInfo;  // every SignedInfo text, in order
};
SignItemAnswer readSignItem(std::string_view answer);

// The WF2 work list of the organisation cycle.
struct Wf2Answer {
  bool loaded = false;
  bool refused = false;
  std::string error;  // text of ERROR when refused
  std::string url;    // notification URL
  std::string base;   // PAPYRA_SYSTEM (or FILE_SYSTEM_IMG) + "batch/"; empty: none given
  std::string token;  // token_str
  // The ITEMs to send to PackSign (FTYPE "2" left out), each as XML with TOKEN_STR and VERIFY_CODE set.
  std::vector<std::string> items;
};
Wf2Answer readWf2(std::string_view answer, bool imageVariant, const std::string& token, const std::string& verifyCode);

// StopSign answer: COUNT and the text of //RESPONSE.
struct StopAnswer {
  bool loaded = false;
  std::string loadError;
  int count = 0;
  std::string text;
};
StopAnswer readStop(std::string_view answer);

// Root attribute of an answer ("" when absent or not XML).
std::string rootAttribute(std::string_view answer, const char* name);

}  // namespace qor::sign
