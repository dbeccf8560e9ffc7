#pragma once
// Every PC/SC call of the signing tool goes through pcscCall(): the raw code becomes one outcome the
// callers act on, and the failure text names the call and where it was made, so a log line says which
// wait or listing broke without anyone decoding 0x8010xxxx by hand.
#include <cstdint>
#include <string>

namespace qor::sign {

enum class PcscOutcome {
  Ok,
  Timeout,            // a status query ended without a change (not a failure of the service)
  Cancelled,          // SCARD_E_CANCELLED: also "no reader name set"
  ServiceNotRunning,  // the smart-card service is not running or went away
  NoReaders,          // the service runs but has no reader
  UnknownReader,      // the named reader is not (or no longer) attached
  NoCard,
  CardRemoved,
  InvalidContext,  // the context or card handle is no longer valid (service restarted)
  Failed,          // any other code
};

struct PcscResult {
  PcscOutcome outcome = PcscOutcome::Ok;
  uint32_t code = 0;  // the raw PC/SC code (0 = success)
  const char* call = "";
  const char* file = "";  // where the call was made
  int line = 0;

  bool ok() const { return outcome == PcscOutcome::Ok; }
  // "SCardListReaders: no readers (0x8010002E) at pcsc_reader.cpp:40".
  std::string text() const;
};

PcscOutcome classifyPcsc(uint32_t code);
const char* outcomeName(PcscOutcome outcome);

// The one place a PC/SC return code is looked at (callers use QOR_PCSC, which names the place).
PcscResult pcscCall(long code, const char* call, const char* file, int line);

}  // namespace qor::sign

// QOR_PCSC(SCardListReaders, context, ...) calls the function and checks its code with its name.
#define QOR_PCSC(fn, ...) ::qor::sign::pcscCall((fn)(__VA_ARGS__), #fn, __FILE__, __LINE__)
// An outcome made up without a call (a state bit read as a failure, say), placed the same way.
#define QOR_PCSC_AS(code, name) ::qor::sign::pcscCall((code), (name), __FILE__, __LINE__)
