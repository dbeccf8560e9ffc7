#include "signtool/reader/pcsc_reader.h"

#include <PCSC/pcsclite.h>
#include <PCSC/winscard.h>

#include <cstring>

namespace qor::sign {

PcscResult PcscReader::ensureContext() {
  if (context_ != 0) return QOR_PCSC_AS(SCARD_S_SUCCESS, "SCardEstablishContext");
  SCARDCONTEXT context = 0;
  PcscResult r = QOR_PCSC(SCardEstablishContext, SCARD_SCOPE_USER, nullptr, nullptr, &context);
  if (r.ok()) context_ = static_cast<long>(context);
  return r;
}

PcscResult PcscReader::listReaders(std::vector<std::string>* names, size_t* totalChars) {
  if (totalChars) *totalChars = 0;
  PcscResult r = ensureContext();
  if (!r.ok()) return r;
  DWORD length = 0;
  r = QOR_PCSC(SCardListReaders, static_cast<SCARDCONTEXT>(context_), nullptr, nullptr, &length);
  if (!r.ok()) return r;
  std::string list(length, '\0');
  r = QOR_PCSC(SCardListReaders, static_cast<SCARDCONTEXT>(context_), nullptr, list.data(), &length);
  if (!r.ok()) return r;
  // A reader may have come between the two calls; the second length is the truth.
  list.resize(std::min<size_t>(length, list.size()));
  if (totalChars) *totalChars = list.size();
  if (names) {
    names->clear();
    for (size_t at = 0; at < list.size() && list[at] != '\0';) {
      size_t end = list.find('\0', at);
      if (end == std::string::npos) end = list.size();
      names->emplace_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  return r;
}

uint32_t PcscReader::setReaderName(std::optional<std::string_view> name) {
  std::lock_guard lock(nameMutex_);
  if (!name) return name_.empty() ? static_cast<uint32_t>(SCARD_E_CANCELLED) : 0;
  if (name->empty()) return static_cast<uint32_t>(SCARD_E_CANCELLED);
  name_.assign(*name);
  return 0;
}

std::string PcscReader::readerName() const {
  std::lock_guard lock(nameMutex_);
  return name_;
}

PcscResult PcscReader::query(bool present, bool& bitSet) {
  bitSet = false;
  PcscResult r = ensureContext();
  if (!r.ok()) return r;
  const std::string name = readerName();
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  r = QOR_PCSC(SCardGetStatusChange, static_cast<SCARDCONTEXT>(context_), kQueryTimeoutMs, &state, 1);
  // No change within the query time is no failure: the reader looks as it did.
  if (r.outcome == PcscOutcome::Timeout) r = QOR_PCSC_AS(SCARD_S_SUCCESS, "SCardGetStatusChange");
  if (!r.ok()) return r;
  // A reader that went away answers with this bit rather than with an error code. (An unavailable
  // state is passing, while a card powers up: it only means no answer yet.)
  if (state.dwEventState & SCARD_STATE_UNKNOWN) return QOR_PCSC_AS(SCARD_E_UNKNOWN_READER, "SCardGetStatusChange");
  bitSet = (state.dwEventState & (present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY)) != 0;
  return r;
}

PcscResult PcscReader::waitFor(bool present, int& seen) {
  for (;;) {
    bool bitSet = false;
    PcscResult r = query(present, bitSet);
    if (!r.ok()) return r;
    // The state is reported as soon as a query shows it, not after the pause that follows.
    if (bitSet) {
      seen = 1;
      return r;
    }
    if (cancel_.load()) {
      seen = 0;
      return r;
    }
    clock_.sleepMs(kPollSleepMs);
  }
}

void PcscReader::release() {
  if (card_ != 0) {
    QOR_PCSC(SCardDisconnect, static_cast<SCARDHANDLE>(card_), SCARD_LEAVE_CARD);
    card_ = 0;
  }
  if (context_ != 0) {
    QOR_PCSC(SCardReleaseContext, static_cast<SCARDCONTEXT>(context_));
    context_ = 0;
  }
}

}  // namespace qor::sign
