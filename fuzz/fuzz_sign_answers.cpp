// The ZQ server's answers to the signing tool's card login (get_users, get_signstr, check_signstr) and
// the certificate information text the card gives: whatever they hold, the readers answer, accounts stay
// within their 31 bytes, and a type code read maps to a name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "signtool/login/certificate_type.h"
#include "signtool/login/server_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto users = qor::sign::readUsersAnswer(text);
  for (const auto& item : users.items) {
    const std::string account = qor::sign::cutToAnsiBytes(item.empNo, 31);
    if (qor::utf8ToAnsi(account).size() > 31 && qor::isValidUtf8(item.empNo)) __builtin_trap();
    if (item.empNo.compare(0, account.size(), account) != 0) __builtin_trap();
  }
  const auto challenge = qor::sign::readSignStrAnswer(text);
  const auto checked = qor::sign::readCheckSignAnswer(text);
  if (!users.accepted && (challenge.accepted || checked.accepted)) __builtin_trap();
  if (qor::sign::certificateTypeName(qor::sign::certificateTypeOf(text)).empty()) __builtin_trap();
  return 0;
}
