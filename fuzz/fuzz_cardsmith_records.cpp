// The records of the tool-Cardsmith channel, as either side reads them from an area the other
// process wrote: the first byte picks the reader, the rest is the area's content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/cardsmith/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace cardsmith;
  switch (data[0] % 7) {
    case 0:
      if (auto a = readLoginAnswer(bytes)) {
        // What was read is written back to a record that reads the same.
        auto again = readLoginAnswer(encodeLoginAnswer(*a));
        if (!again || again->text != a->text || again->cardNumber != a->cardNumber || again->result != a->result)
          __builtin_trap();
      }
      break;
    case 1:
      if (auto n = readCardNumberAnswer(bytes); n && (n->empty() || n->size() >= kCardNumberStatusOffset))
        __builtin_trap();
      break;
    case 2:
      if (auto r = readSignRequest(bytes); r && r->data.size() + 6 > bytes.size()) __builtin_trap();
      break;
    case 3:
      if (auto a = readSignAnswer(bytes)) {
        auto again = readSignAnswer(encodeSignAnswer(*a));
        if (!again || again->areaName != a->areaName) __builtin_trap();
      }
      break;
    case 4:
      readUtf16Request(bytes, kMaxPinBytes);
      readUtf16Request(bytes, 2 * kMaxReaderUnits);
      break;
    case 5: {
      uint64_t announced = bytes.size() >= 2 ? static_cast<uint8_t>(bytes[0]) * 7u : UINT64_MAX;
      if (auto t = readLogRecord(bytes, announced); t && t->find('\0') != std::string::npos) __builtin_trap();
      break;
    }
    case 6:
      isCardNumberRequest(bytes);
      break;
  }
  return 0;
}
