#pragma once
// The card monitor thread "eMonitorCard": follows the selected reader through the smart-card service
// and keeps CardState's reader-available, card-present and refresh-request flags current. PC/SC
// failures are never shown: the context is released and established again after a pause.
#include <string>
#include <thread>

#include "common/log_sink.h"
#include "platform/clock.h"
#include "signtool/reader/pcsc_reader.h"
#include "signtool/reader/sign_state.h"

namespace qor::sign {

class CardMonitor {
 public:
  static constexpr const char* kThreadName = "eMonitorCard";
  static constexpr uint64_t kRetryPauseMs = 1000;
  static constexpr uint64_t kNameWaitMs = 500;

  CardMonitor(CardState& state, PcscReader& reader, LogSink& log, const SignHooks& hooks, Clock& clock = qor::clock());
  ~CardMonitor() { stop(); }
  CardMonitor(const CardMonitor&) = delete;
  CardMonitor& operator=(const CardMonitor&) = delete;

  void start();
  // Raises the stopping flag and the reader's cancel flag (a wait ends at its next poll), then joins.
  void stop();

  // The loop itself (the thread's body).
  void run();

 private:
  // Logs a PC/SC failure once, file only, until another one (or success) comes.
  void note(const PcscResult& r);

  CardState& state_;
  PcscReader& reader_;
  LogSink& log_;
  const SignHooks& hooks_;
  Clock& clock_;
  std::thread thread_;
  std::string lastFailure_;
};

}  // namespace qor::sign
