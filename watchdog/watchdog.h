#pragma once
// watchQor and watchQorPrint: a program without a visible window that keeps one tool running. Every
// cycle it checks the tool's single-instance mutex; when the tool does not run it starts it, and when
// two or more copies run it ends all of them, so that the next cycle starts exactly one. A tool may
// hand it its login (shared memory block + message 1025); later starts then pass that login as
// `/watch_login "<employee>" "<token>" "<verify code>" "<host>"`, and the tool logs in by itself. A
// message whose block can no longer be read (its sender has ended) is ignored.
//
// Lengths: nothing is held in fixed buffers, so no value is cut. The command line is the watched
// name whole (a name the file system refuses is simply never found), the watched path is built from
// the real executable path, each login value runs at most to the end of the 1,024-byte block, and the
// restart parameters are as long as the quoted values need.
//
// Everything runs on one thread: the window's message loop, whose two timers run on the suite's clock.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_messages.h"

namespace qor::watchdog {

// The names that tie a watchdog to the tool it keeps.
struct Names {
  const char* className;       // window class: tools find the window by class and title together
  const char* title;           // window title
  const char* presenceMutex;   // held for the watchdog's whole life: marks that one runs
  const char* handOverArea;    // the tool's shared memory with the login block
  const char* watchedMutex;    // the watched tool's single-instance mutex: "it runs"
  const char* defaultWatched;  // watched file when the command line is empty ("" = none)
};

// watchQor keeps the signing tool.
Names signToolNames();
// watchQorPrint keeps the print tool. Its presence mutex is "QorPrintZAVAdavaDogInstance"; the mutex it
// checks is the print tool's default MutexID, "QorPrintServiceClassNameInstance". A print tool set to
// another MutexID is never seen running by this watchdog and must not be given one.
Names printToolNames();

inline constexpr uint32_t kHandOverMessage = win::WM_USER + 1;
inline constexpr uint16_t kExitCommand = 105;
inline constexpr int kShowTimer = 100;
inline constexpr int kWatchTimer = 101;
inline constexpr uint64_t kShowMs = 100;
inline constexpr uint64_t kFirstCycleMs = 1000;
inline constexpr uint64_t kCycleMs = 6000;
inline constexpr uint64_t kKillPauseMs = 100;
inline constexpr size_t kHandOverBlockSize = 1024;
// For tests only: when set, QOR_WATCHDOG_CYCLE_MS replaces the 6-second period of the watch cycle.
inline constexpr const char* kCycleEnvironment = "QOR_WATCHDOG_CYCLE_MS";

// The login a tool handed over, as the tool wrote it (8-bit texts in the ANSI code page).
struct Login {
  std::string employeeNumber, token, verifyCode, host;
};

// The four zero-ended texts from the start of a hand-over block. Only the first 1,024 bytes count; a
// text that runs to the end of them ends there, and texts missing behind it are empty. The values are
// kept whole: the block is their only bound (the fixed field sizes of the format would cut a token into
// one that no server accepts).
Login readHandOverBlock(std::string_view block);
// The restart parameters for a login: `/watch_login "A" "B" "C" "D"`, the values in UTF-8 and quoted
// (quotes and the backslashes before them escaped) so that the tool's command-line split gives them
// back exactly.
std::string restartParameters(const Login& login);
// %NAME% references replaced by the environment's values, as the shell expands a program's file name;
// unknown names and a lone % stay as they are.
std::string expandEnvironmentReferences(std::string_view text);

class Watchdog {
 public:
  // `commandLine` is the whole command line, taken as it is for the watched file's name.
  Watchdog(const Names& names, std::string commandLine);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Creates the window, takes the presence mutex and runs the message loop until the window is
  // destroyed. The process's exit code (0).
  int run();

  const std::string& watchedName() const { return watchedName_; }
  const std::string& watchedPath() const { return watchedPath_; }

 private:
  intptr_t handle(const win::Message& m);
  void setTimer(int id, uint64_t ms);
  void killTimer(int id);
  void fireDueTimers();
  uint64_t msToNextTimer() const;
  void watchCycle();
  void startWatched();
  std::vector<long> runningCopies() const;
  void takeOverLogin();

  Names names_;
  std::string watchedName_;
  std::string watchedPath_;
  std::string restartParameters_;
  bool loginKnown_ = false;
  uint64_t cycleMs_ = kCycleMs;
  struct Timer {
    uint64_t due = 0;     // clock tick
    uint64_t period = 0;  // a timer that is not killed comes again, as a window timer does
  };
  std::map<int, Timer> timers_;
  std::unique_ptr<win::MessageWindow> window_;
};

}  // namespace qor::watchdog
