#pragma once
// Logins that do not come from the login window: the signing tool's request (WM_COPYDATA or the
// /login command line), the account environment switch (bridge check_token, watchdog restart), the
// token re-validation with the ZQ server and the day-long memory of the last validated login, the
// hand-over of the current login to the print tool's watchdog, and the web login page.
// Everything here runs on the main window's thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "printtool/work/login_state.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/work_state.h"

namespace qor {
class SharedMemory;
}

namespace qor::print {

class PrintWork;
class WaitSupervision;
class AccountLogin;

namespace timer {
inline constexpr int kRevalidateToken = 117;
inline constexpr int kPendingSwitch = 204;
}  // namespace timer

inline constexpr const char* kWatchdogArea = "memoryfile_watchQorPrint";
inline constexpr uint32_t kWatchdogHandOverMessage = 0x0400 + 1;  // WM_USER + 1
inline constexpr size_t kWatchdogBlockSize = 1024;
// dwData of the signing tool's WM_COPYDATA.
inline constexpr intptr_t kCopyDataLogin = 1;

// The 1,024 bytes the watchdog takes over: employee number, token, verify code and host as 8-bit
// texts (the ANSI code page), each ended by a zero byte, one after another; the rest zero. Texts that
// would run past the block are left out, so the block always ends in zeros.
std::string watchdogBlock(const std::string& employeeNumber, const std::string& token, const std::string& verifyCode,
                          const std::string& host);

// The three quoted arguments of a WM_COPYDATA "/login" text (UTF-16LE, zero-ended); none when the
// text holds fewer than three.
std::optional<std::array<std::string, 3>> copyDataLoginArguments(std::string_view block);

// LAST_SPCKET_DATE and LAST_SPCKET_TIME of a local time: "yyyymmdd" and "hhmm".
std::string rememberedDate(const LocalTime& t);
std::string rememberedTime(const LocalTime& t);

// The ZQ check URL for another host: the host followed by what follows "/zq/" in the old URL, or by
// what follows its first path segment.
std::string zqUrlForHost(const std::string& oldUrl, const std::string& host);

// The print tool's side of its watchdog: the hand-over area, made when the main window is built and
// kept for the life of the tool, and the window message that tells the watchdog to take it over.
class WatchdogLink {
 public:
  WatchdogLink();
  ~WatchdogLink();
  WatchdogLink(const WatchdogLink&) = delete;
  WatchdogLink& operator=(const WatchdogLink&) = delete;
  // False when no watchdog window exists (nothing is written then).
  bool handOver(const std::string& block);
  bool hasArea() const { return area_ != nullptr; }

 private:
  std::unique_ptr<SharedMemory> area_;
};

class LoginHandOver {
 public:
  struct Hooks {
    // The ZQ check URL changes with the host of a switched account.
    std::function<void(const std::string&)> setZqUrl;
    // Starts the browser; its process id, or -1.
    std::function<long(const std::string& program, const std::vector<std::string>& arguments)> startBrowser;
  };

  // accountLogin: the login button's path (login routine, per-second supervision, window hidden) for
  // the signing tool's request; without it a stored password is only filled in.
  LoginHandOver(PrintWorkHost& host, PrintWorkState& state, LoginState& login, PrintWork& work,
                WaitSupervision& supervision, WatchdogLink& watchdog, AccountLogin* accountLogin, Hooks hooks = {});

  // WM_COPYDATA: true when taken (dwData 1 and three arguments).
  bool onCopyData(intptr_t dwData, std::string_view block);
  void signToolLogin(const std::string& employeeNumber);
  // "down" or "fail".
  std::string switchAccountEnvironment(const std::string& employeeNumber, const std::string& token,
                                       const std::string& verifyCode, const std::string& host,
                                       const std::string& documentSystemUrl);
  // True when the ZQ server accepted the current login.
  bool revalidateToken();
  void rememberValidatedLogin(const LoginValues& values);
  void handLoginToWatchdog(const LoginValues& values);
  // The browser's process id, or -1 when nothing was opened.
  long openWebLoginPage();

  // Timers 117 and 204; false for other ids.
  bool onTimer(int id);

  const std::string& revalidationState() const { return revalidationState_; }
  long browserProcess() const { return browserPid_; }
  bool switchPending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::string employeeNumber, token, verifyCode, host, documentSystemUrl;
  };
  std::string profile() const { return host_.environment().profilePath; }
  void setNotServingTooltip();
  bool bridgeMode() const;

  PrintWorkHost& host_;
  PrintWorkState& state_;
  LoginState& login_;
  PrintWork& work_;
  WaitSupervision& supervision_;
  WatchdogLink& watchdog_;
  Hooks hooks_;
  AccountLogin* const accountLogin_;
  std::string revalidationState_;
  std::optional<Pending> pending_;
  long browserPid_ = -1;
};

}  // namespace qor::print
