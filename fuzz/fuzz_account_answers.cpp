// The ZQ server's answers to the account requests (organisation list, ZQ password check, registration)
// and the card's YubiKey information text: whatever they hold, the readers answer consistently and the
// rebuilt information stays one run of attributes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "signtool/accounts/account_answers.h"
#include "signtool/accounts/account_dialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto orgs = qor::sign::readOrgListAnswer(text);
  const auto checked = qor::sign::readCheckPwdAnswer(text);
  const auto registered = qor::sign::readRegistrationAnswer(text);
  if (orgs.accepted != checked.accepted || checked.accepted != registered.accepted) __builtin_trap();
  if (!orgs.loaded && (orgs.accepted || !orgs.orgs.empty() || checked.returnValue)) __builtin_trap();
  const std::string information = qor::sign::AccountDialogs::yubiKeyInformation(text);
  if (information.rfind("TypeString=\"", 0) != 0 || information.back() != ' ') __builtin_trap();
  return 0;
}
