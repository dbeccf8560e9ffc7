#pragma once
// The card in one reader, through PC/SC: the context and the card connection are owned here and
// released together. Cardsmith keeps the connection for a whole card operation, so that a card pulled
// out (or swapped) in the middle shows up as such.
#include <memory>
#include <optional>
#include <string>

namespace cardsmith {

// The PC/SC text of a result ("Card was removed.").
std::string pcscErrorText(long rv);

class PcscCard {
 public:
  // nullptr with rv (and the failing call) when the service, the reader or the card is not there.
  static std::unique_ptr<PcscCard> connect(const std::string& reader, long& rv, std::string& call);
  ~PcscCard();
  PcscCard(const PcscCard&) = delete;
  PcscCard& operator=(const PcscCard&) = delete;

  // Whether the card connected to is still in the reader, as far as the service knows (no command
  // goes to the card; a card pulled out and put back, or swapped, counts as gone).
  bool present(long& rv);
  // The card number the card tells (ANSI); nothing with rv when the card does not answer it.
  std::optional<std::string> cardNumber(long& rv);

 private:
  PcscCard() = default;
  long context_ = 0;
  long handle_ = 0;
  unsigned long protocol_ = 0;
  bool haveContext_ = false, haveHandle_ = false;
};

}  // namespace cardsmith
