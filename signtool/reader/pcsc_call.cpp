/*
 * Turns raw PC/SC return codes into the PcscOutcome that callers branch on, and formats a failure
 * line naming the call and its source place. Several codes fold into one outcome, so callers
 * handle service loss or a missing reader once. pcscCall is the single point where a code is
 * classified.
 */
#include "signtool/reader/pcsc_call.h"

#include <PCSC/pcsclite.h>
#include <PCSC/winscard.h>

#include <cstdio>
#include <cstring>

namespace qor::sign {

PcscOutcome classifyPcsc(uint32_t code) {
  // Every code not listed here becomes Failed, so callers see one of the ten outcomes and never
  // the raw code.
  switch (code) {
    case SCARD_S_SUCCESS:
      return PcscOutcome::Ok;
    case SCARD_E_TIMEOUT:
      return PcscOutcome::Timeout;
    case SCARD_E_CANCELLED:
      return PcscOutcome::Cancelled;
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
    case SCARD_F_COMM_ERROR:
      return PcscOutcome::ServiceNotRunning;
    case SCARD_E_NO_READERS_AVAILABLE:
      return PcscOutcome::NoReaders;
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
      return PcscOutcome::UnknownReader;
    case SCARD_E_NO_SMARTCARD:
      return PcscOutcome::NoCard;
    case SCARD_W_REMOVED_CARD:
      return PcscOutcome::CardRemoved;
    case SCARD_E_INVALID_HANDLE:
      return PcscOutcome::InvalidContext;
    default:
      return PcscOutcome::Failed;
  }
}

const char* outcomeName(PcscOutcome outcome) {
  switch (outcome) {
    case PcscOutcome::Ok:
      return "success";
    case PcscOutcome::Timeout:
      return "time-out";
    case PcscOutcome::Cancelled:
      return "cancelled";
    case PcscOutcome::ServiceNotRunning:
      return "service not running";
    case PcscOutcome::NoReaders:
      return "no readers";
    case PcscOutcome::UnknownReader:
      return "reader not attached";
    case PcscOutcome::NoCard:
      return "no card";
    case PcscOutcome::CardRemoved:
      return "card removed";
    case PcscOutcome::InvalidContext:
      return "context no longer valid";
    case PcscOutcome::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "failed";
}

std::string PcscResult::text() const {
  const char* name = file;
  // Only the base name is kept: a file given as ".../reader/pcsc_reader.cpp" prints as
  // "pcsc_reader.cpp". The 256-byte buffer cuts longer lines short.
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s: %s (0x%08X) at %s:%d", call, outcomeName(outcome), code, name, line);
  return buffer;
}

PcscResult pcscCall(long code, const char* call, const char* file, int line) {
  PcscResult r;
  // The cast keeps the low 32 bits, which is what the switch compares and what %08X prints.
  r.code = static_cast<uint32_t>(code);
  r.outcome = classifyPcsc(r.code);
  // call and file are stored as pointers, not copied. QOR_PCSC passes string literals, which
  // outlive the result.
  r.call = call;
  r.file = file;
  r.line = line;
  return r;
}

}  // namespace qor::sign
