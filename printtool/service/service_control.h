#pragma once
// Ending and replacing the print tool: the restart routine (a successor started with "REBOOT(pid)",
// or with the /login form in bridge mode, which waits for this process to end), the stop-service
// routine before an account change, the shut-down routine before the window ends, and the timers
// that lead to them (114, 1024, 1025; the logout timer 113 belongs to the login). None of them waits
// for a long poll: stopping the print work cancels the exchange in progress. Runs on the main
// window's thread.
#include <functional>
#include <string>

#include "printtool/work/login_state.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/wait_supervision.h"
#include "printtool/work/work_state.h"

namespace qor::print {

class PrintWork;

namespace timer {
inline constexpr int kWakeRestart = timer_id::kWakeRestart;
inline constexpr int kRestart = timer_id::kRestart;
inline constexpr int kRestartPutOff = 1025;
}  // namespace timer

// The successor's parameters: "REBOOT(pid)", or in bridge mode with the four login values.
std::string restartParameters(long processId, bool bridgeMode, const LoginValues& login);

class ServiceControl {
 public:
  struct Hooks {
    // Starts the own executable with the parameters; true when it started.
    std::function<bool(const std::string& program, const std::string& parameters)> startSuccessor;
    std::function<void()> stopBridgeListener;
    // Ends the main window (and with it the tool).
    std::function<void()> endMainWindow;
    std::function<void()> saveOpenedAttachments;
    std::function<void()> endAccountDialogs;
  };

  ServiceControl(PrintWorkHost& host, PrintWorkState& state, LoginState& login, PrintWork& work, long processId,
                 std::string executablePath, Hooks hooks);

  // False when the successor could not be started (the tool keeps running with the exit flag set).
  bool restart();
  void stopService();
  // The reason (what asked for the end) is logged when given.
  void shutDown(const std::string& reason = {});
  // Timers 114, 1024 and 1025; false for other ids.
  bool onTimer(int id);
  // How the successor is started (by default the own executable, detached).
  void setSuccessorStarter(std::function<bool(const std::string&, const std::string&)> start) {
    if (start) hooks_.startSuccessor = std::move(start);
  }

 private:
  void waitForWorkers();
  bool forceClose() const;

  PrintWorkHost& host_;
  PrintWorkState& state_;
  LoginState& login_;
  PrintWork& work_;
  long processId_;
  std::string executablePath_;
  Hooks hooks_;
  bool shuttingDown_ = false;
};

}  // namespace qor::print
