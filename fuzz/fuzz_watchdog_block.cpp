// The watchdog's hand-over block comes from another process's shared memory: whatever it holds, the
// four values stay within the block and the tool splits the restart parameters back into them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/process.h"
#include "watchdog/watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qor::watchdog;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Login login = readHandOverBlock(bytes);
  const size_t total = login.employeeNumber.size() + login.token.size() + login.verifyCode.size() + login.host.size();
  if (total > kHandOverBlockSize) __builtin_trap();
  std::vector<std::string> back = qor::splitCommandLine(restartParameters(login));
  const std::vector<std::string> expected = {"/watch_login", qor::ansiToUtf8(login.employeeNumber),
                                             qor::ansiToUtf8(login.token), qor::ansiToUtf8(login.verifyCode),
                                             qor::ansiToUtf8(login.host)};
  if (back != expected) __builtin_trap();
  expandEnvironmentReferences(bytes);
  return 0;
}
