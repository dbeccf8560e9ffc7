#pragma once
// The control flags and counters that the main window, the print workers and the supervision timers
// share. Each is written by one side and read by the others, so each is atomic on its own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qor::print {

struct PrintWorkState {
  // Control flags of the workers: written by the main window's thread, polled by the workers.
  std::atomic<bool> exit{false};      // closing or restarting; never cleared once set
  std::atomic<bool> stopWait{false};  // skip one pass
  std::atomic<bool> chgAcct{false};   // the print service is closing: pause

  // Kept by the workers' wait cycles, read by the supervision timers on the main window's thread.
  std::atomic<bool> busy{false};            // a cycle holds off; supervisors restart their measurement
  std::atomic<bool> taskInProgress{false};  // a job is being processed
  std::atomic<bool> stopSent{false};        // a stop request went out since the last cycle
  std::atomic<uint64_t> waitTick{0};        // tick at which the current wait began (0: none)
  std::atomic<int> waitSeconds{0};          // the tooltip's count while a wait request runs (0: none)
  std::atomic<int> workState{0};            // seconds without a finished cycle
  // REBOOT_OUT_WAITTIME: set by the settings load (main window), suspended by a worker during a
  // fast-answer pause.
  std::atomic<bool> rebootOutWaitTime{false};
  // The account environment is being switched: written by the main window's thread, workers hold.
  std::atomic<bool> hostSwitch{false};
  std::atomic<bool> versionCheckPending{false};

  // The current engine's wait start (epoch seconds, -1 none) and whether there is a current engine:
  // written by the workers, read by the network timer.
  std::atomic<bool> hasCurrentEngine{false};
  std::atomic<int64_t> currentWaitStart{-1};

  // The WaitPrint address of the request in progress, empty between requests: written by the worker
  // in its cycle, read by the supervision.
  void setCurrentWaitUrl(std::string url) {
    std::lock_guard lock(waitUrlMutex_);
    currentWaitUrl_ = std::move(url);
  }
  std::string currentWaitUrl() const {
    std::lock_guard lock(waitUrlMutex_);
    return currentWaitUrl_;
  }

 private:
  mutable std::mutex waitUrlMutex_;  // guards currentWaitUrl_
  std::string currentWaitUrl_;
};

}  // namespace qor::print
