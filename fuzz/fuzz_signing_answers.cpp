// The answers the signing loops read from the document system and the WF2 server (WaitSign, Sign,
// Signed, PackSign, PackSigned, StopSign, the WF2 work list) and the texts built from them: whatever a
// server sends, the readers answer, no file item reaches PackSign and forwarded answers name the user.
#include <cstddef>
#include <cstdint>
#include <string>

#include "signtool/signing/signing_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace qor::sign;
  const auto wait = readWaitSign(text);
  if (wait.kind != WaitSignAnswer::Kind::Task && (!wait.uid.empty() || !wait.lid.empty())) __builtin_trap();
  const auto item = readSignItem(text);
  if (item.hashCode != kHashDefault && (item.hashCode < 64 || item.hashCode > 66)) __builtin_trap();
  if (item.hasSignedInfo && item.signedInfo.empty()) __builtin_trap();
  const auto work = readWf2(text, size % 2 == 1, "T", "V");
  for (const auto& xml : work.items) {
    if (rootAttribute(xml, "FTYPE") == "2") __builtin_trap();
    if (rootAttribute(xml, "TOKEN_STR") != "T" || rootAttribute(xml, "VERIFY_CODE") != "V") __builtin_trap();
  }
  if (!work.base.empty() && work.base.size() < 6) __builtin_trap();
  (void)readStop(text);
  if (withUserId(text, "U1").find("user_id=") == std::string::npos) __builtin_trap();
  const std::string reduced = reduceDoubledTags(text);
  if (reduced.find("<SignatureValue><SignatureValue>") != std::string::npos ||
      reduced.find("</SignatureValue></SignatureValue>") != std::string::npos)
    __builtin_trap();
  return 0;
}
