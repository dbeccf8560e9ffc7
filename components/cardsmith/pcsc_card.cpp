/*
 * Holds one PC/SC connection. connect sets up a system-wide context and a shared connection that
 * accepts T=0 or T=1, and reports the failing call's name and result. The destructor disconnects
 * without resetting the card, then releases the context, each only when it was acquired. present
 * asks the service for the card's state, and cardNumber sends one command and checks its reply.
 */
#include "components/cardsmith/pcsc_card.h"

#include <PCSC/winscard.h>

#include "components/cardsmith/card_commands.h"

namespace cardsmith {

std::string pcscErrorText(long rv) {
  return pcsc_stringify_error(static_cast<LONG>(rv));
}

std::unique_ptr<PcscCard> PcscCard::connect(const std::string& reader, long& rv, std::string& call) {
  std::unique_ptr<PcscCard> card(new PcscCard);
  SCARDCONTEXT context = 0;
  call = "SCardEstablishContext";
  rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) return nullptr;
  card->context_ = static_cast<long>(context);
  card->haveContext_ = true;
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  call = "SCardConnect";
  rv = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                    &protocol);
  // A failed connect drops the half-built card, and its destructor still releases the context set
  // up above.
  if (rv != SCARD_S_SUCCESS) return nullptr;
  card->handle_ = static_cast<long>(handle);
  card->haveHandle_ = true;
  card->protocol_ = protocol;
  return card;
}

PcscCard::~PcscCard() {
  if (haveHandle_) SCardDisconnect(static_cast<SCARDHANDLE>(handle_), SCARD_LEAVE_CARD);
  if (haveContext_) SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
}

bool PcscCard::present(long& rv) {
  DWORD state = 0, protocol = 0, atrLength = MAX_ATR_SIZE;
  unsigned char atr[MAX_ATR_SIZE];
  char reader[256];
  DWORD readerLength = sizeof reader;
  rv = SCardStatus(static_cast<SCARDHANDLE>(handle_), reader, &readerLength, &state, &protocol, atr, &atrLength);
  return rv == SCARD_S_SUCCESS && (state & SCARD_PRESENT) != 0;
}

std::optional<std::string> PcscCard::cardNumber(long& rv) {
  // Any protocol other than T=0 is sent as T=1.
  const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  const auto& command = apdu::kGetCardNumber;
  unsigned char reply[258];
  DWORD length = sizeof reply;
  rv = SCardTransmit(static_cast<SCARDHANDLE>(handle_), pci, command.data(), command.size(), nullptr, reply, &length);
  if (rv != SCARD_S_SUCCESS) return std::nullopt;
  // The reply ends in two status bytes, and the number is what precedes them: a 10-byte reply with
  // the expected bytes gives an 8-byte number. A wrong status or an over-long number is reported
  // as SCARD_E_CARD_UNSUPPORTED.
  if (length < 2 || reply[length - 2] != apdu::kSw1Ok || reply[length - 1] != apdu::kSw2Ok ||
      length - 2 > apdu::kMaxCardNumber) {
    rv = SCARD_E_CARD_UNSUPPORTED;
    return std::nullopt;
  }
  std::string number(reinterpret_cast<const char*>(reply), length - 2);
  // The number is the token's serial number: printable ASCII only.
  for (char c : number)
    if (c < 0x21 || c > 0x7E) {
      rv = SCARD_E_CARD_UNSUPPORTED;
      return std::nullopt;
    }
  // A reply of only the status bytes leaves an empty number, which is refused like any other bad
  // answer.
  if (number.empty()) {
    rv = SCARD_E_CARD_UNSUPPORTED;
    return std::nullopt;
  }
  return number;
}

}  // namespace cardsmith
