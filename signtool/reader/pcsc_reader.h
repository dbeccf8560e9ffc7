#pragma once
// PcscReader: the smart-card service as the card monitor sees it, for one reader. The monitor
// thread owns the context and waits on it; the window thread sets the reader name meanwhile, so
// the name is kept under a lock and every poll reads it afresh.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "signtool/reader/pcsc_call.h"

namespace qor::sign {

class PcscReader {
 public:
  static constexpr const char* kTag = "PCSC";
  static constexpr uint32_t kQueryTimeoutMs = 30;
  static constexpr uint64_t kPollSleepMs = 100;

  explicit PcscReader(Clock& clock = qor::clock()) : clock_(clock) {}
  ~PcscReader() { release(); }
  PcscReader(const PcscReader&) = delete;
  PcscReader& operator=(const PcscReader&) = delete;

  // Lists the readers (establishing the context first when needed). totalChars is the length of the
  // double-zero-terminated list, every terminator counted; names (when given) receives the list.
  PcscResult listReaders(std::vector<std::string>* names, size_t* totalChars = nullptr);

  // A non-empty name is taken (0); an empty or missing name answers SCARD_E_CANCELLED. Without a
  // name it only reports: 0 when a name is set, SCARD_E_CANCELLED when not.
  uint32_t setReaderName(std::optional<std::string_view> name);
  std::string readerName() const;

  // Polls the selected reader (30 ms queries, 100 ms apart) until it shows a card (present = true)
  // or no card (present = false): `seen` becomes 1 when it does. Also returns when the cancel flag is
  // raised, with `seen` telling how the reader looked then. A failing query ends the wait with its
  // result.
  PcscResult waitForCardPresent(int& seen) { return waitFor(true, seen); }
  PcscResult waitForReaderEmpty(int& seen) { return waitFor(false, seen); }

  // Leaves the card, releases the context; the next call establishes a new one.
  void release();

  void setCancel(bool cancel) { cancel_.store(cancel); }
  bool cancelled() const { return cancel_.load(); }
  bool hasContext() const { return context_ != 0; }

 private:
  PcscResult ensureContext();
  PcscResult query(bool present, bool& bitSet);
  PcscResult waitFor(bool present, int& seen);

  Clock& clock_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex nameMutex_;
  std::string name_;
  long context_ = 0;  // SCARDCONTEXT
  long card_ = 0;     // SCARDHANDLE: never connected here, only released
};

}  // namespace qor::sign
