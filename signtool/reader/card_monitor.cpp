/*
 * Runs the monitor loop on its own thread. The loop alternates between making sure the service
 * lists readers, waiting until a reader name is set, and then waiting for the opposite of the card
 * state last recorded. Each pass publishes its findings through CardState's atomics for the window
 * thread to read. stop() raises both the stopping flag and the reader's cancel flag, so a poll in
 * progress ends before the join.
 */
#include "signtool/reader/card_monitor.h"

#include <pthread.h>

namespace qor::sign {

CardMonitor::CardMonitor(CardState& state, PcscReader& reader, LogSink& log, const SignHooks& hooks, Clock& clock)
    : state_(state), reader_(reader), log_(log), hooks_(hooks), clock_(clock) {}

void CardMonitor::start() {
  // A second start is a no-op. Clearing cancel here keeps a cancel left over from an earlier stop
  // from ending the first wait at once.
  if (thread_.joinable()) return;
  reader_.setCancel(false);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), kThreadName);
    SignHooks::call(hooks_.workerRunning, kThreadName, true);
    run();
    SignHooks::call(hooks_.workerRunning, kThreadName, false);
  });
}

void CardMonitor::stop() {
  state_.stopping.store(true);
  reader_.setCancel(true);
  if (thread_.joinable()) thread_.join();
}

void CardMonitor::note(const PcscResult& r) {
  // Success gives empty text, which also clears the memory of the last failure. For example,
  // failures A, A, success, A log A twice.
  std::string text = r.ok() ? std::string() : "PC/SC " + r.text();
  if (text == lastFailure_) return;
  lastFailure_ = text;
  if (!text.empty()) log_.log(text, true);
}

void CardMonitor::run() {
  state_.monitorStarted.store(true);
  state_.refreshRequested.store(true);
  state_.cardPresent.store(false);
  bool readersFound = false, failed = false;
  while (!state_.stopping.load()) {
    if (!readersFound || failed) {
      state_.refreshRequested.store(true);
      size_t total = 0;
      PcscResult r = reader_.listReaders(nullptr, &total);
      if (!r.ok()) {
        note(r);
        // Resetting absentTicks when readers vanish lets the window's absence handling run again
        // from its first tick.
        if (readersFound) {
          state_.absentTicks.store(0);
          readersFound = false;
        }
        state_.readerAvailable.store(false);
        state_.cardPresent.store(false);
        // A context made before the service went away stays unusable: start afresh next time.
        reader_.release();
        clock_.sleepMs(kRetryPauseMs);
        continue;
      }
      note(r);
      readersFound = true;
      failed = false;
      state_.readerAvailable.store(true);
    }

    while (reader_.setReaderName(std::nullopt) != 0 && !state_.stopping.load()) clock_.sleepMs(kNameWaitMs);
    if (state_.stopping.load()) break;

    int seen = 0;
    if (state_.cardPresent.load()) {
      do {
        PcscResult r = reader_.waitForReaderEmpty(seen);
        if (!r.ok()) {
          note(r);
          failed = true;
          break;
        }
      } while (!seen && !state_.stopping.load() && !reader_.cancelled());
      // Cleared even after a failed wait, so the next pass waits for a card instead of an empty
      // reader.
      state_.cardPresent.store(false);
    } else {
      do {
        PcscResult r = reader_.waitForCardPresent(seen);
        if (!r.ok()) {
          note(r);
          // During a stop a failing query is expected, so no failure pause or state change is
          // recorded for it.
          if (!state_.stopping.load()) {
            state_.cardPresent.store(false);
            failed = true;
          }
          break;
        }
        if (seen) state_.cardPresent.store(true);
      } while (!seen && !state_.stopping.load() && !reader_.cancelled());
    }

    if (reader_.cancelled()) break;
    if (failed) {
      reader_.release();
      // A selected reader that was pulled out fails every query at once: pause as after any
      // service failure instead of spinning.
      clock_.sleepMs(kRetryPauseMs);
    }
  }
  reader_.release();
}

}  // namespace qor::sign
