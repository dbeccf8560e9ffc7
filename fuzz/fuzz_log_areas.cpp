// The shared-memory records other processes hand us: the log intake record the signing tool reads
// (message 1226) and the message-window batch Tracepane reads and prints. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log_channel.h"
#include "msgwindow/batch.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto line = qor::logchannel::parseIntakeRecord(bytes)) {
        if (!qor::isValidUtf8(*line)) __builtin_trap();
      }
      break;
    case 1: {
      std::string out = qor::tracepane::batchOutput(bytes);
      if (!out.empty() && out.back() != '\n') __builtin_trap();
      break;
    }
    default: {
      size_t total = 0;
      for (auto piece : qor::tracepane::historyPieces(bytes)) total += piece.size();
      if (total > bytes.size()) __builtin_trap();
      break;
    }
  }
  return 0;
}
