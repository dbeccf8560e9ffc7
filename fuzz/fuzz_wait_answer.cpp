// The wait answers and the account lists of the print work: error code, trimming, the plain-text
// connection search, organisation codes and the whole-item search of the account dialog.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printtool/login/account_login.h"
#include "printtool/work/print_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string code = qor::print::waitAnswerErrorCode(text);
  if (code.size() > 5) __builtin_trap();
  int position = -2;
  std::string trimmed = qor::print::trimAnswer(text, position);
  if (trimmed.size() > text.size() || position < -1 || position > static_cast<int>(text.size())) __builtin_trap();
  // The first line is an account, the rest the list it is looked for in.
  const auto newline = text.find('\n');
  const std::string account = text.substr(0, newline);
  const std::string list = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  (void)qor::print::connectListSelects(list, account);
  (void)qor::print::CAcctMgr::listed(list, account);
  std::string org = qor::print::organisationCodeOf(text);
  if (org.size() > text.size()) __builtin_trap();
  return 0;
}
