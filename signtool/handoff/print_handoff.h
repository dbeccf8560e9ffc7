#pragma once
// The print tool hand-off: after each server login (and every minute while WATCH_QORPRINT_RUN_STATE is
// 1) the signing tool makes sure the print tool runs with the same account. A print tool that holds
// its single-instance mutex is left alone; a print tool process without it is told the login by
// WM_COPYDATA (when SET_QORPRINT_LOGIN is 1); otherwise the print tool is started with "/login".
// The timer runs on the window thread; a login asked for through the bridge hands off on the bridge's.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "signtool/window/seams.h"

namespace qor::sign {

// The tool's log lines of the hand-off. They name the Windows executable: they are the system's texts.
namespace handofftext {
inline constexpr const char* kPrintToolMutex = "QorPrintServiceClassNameInstance";
inline constexpr const char* kSubmitComplete = "submit login request to 'qorprint.exe' response Operation complete.";
inline constexpr const char* kSubmitResponse = "submit login request to 'qorprint.exe' response %d.";
inline constexpr const char* kSubmitSkipped = "skip submit login request to 'qorprint.exe' .";
inline constexpr const char* kNotFound =
    "auto serach 'qorprint.exe' app the location are fail and can not found defined  in profile also.";
inline constexpr const char* kStarted = "execute 'qorprint.exe' are sucess.";
inline constexpr const char* kStartedNoWindow = "execute '%s' are fail handle not found";
inline constexpr const char* kStartFailed = "execute '%s' are fail.";
}  // namespace handofftext

// What the hand-off asks of the system; SystemHandOffPort is the real one.
class HandOffPort {
 public:
  virtual ~HandOffPort() = default;
  virtual bool mutexExists(const std::string& name) = 0;
  virtual std::vector<RunningProcess> processes() = 0;
  // The top-level windows of a process, in the order it made them.
  virtual std::vector<win::WindowRef> windowsOf(long pid) = 0;
  // WM_COPYDATA; the receiver's answer, none when it did not answer.
  virtual std::optional<intptr_t> sendCopyData(const win::WindowRef& window, intptr_t dwData,
                                               const std::string& block) = 0;
  virtual bool fileExists(const std::string& path) = 0;
  // The new process id, or -1.
  virtual long start(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

class SystemHandOffPort final : public HandOffPort {
 public:
  bool mutexExists(const std::string& name) override;
  std::vector<RunningProcess> processes() override;
  std::vector<win::WindowRef> windowsOf(long pid) override;
  std::optional<intptr_t> sendCopyData(const win::WindowRef& window, intptr_t dwData,
                                       const std::string& block) override;
  bool fileExists(const std::string& path) override;
  long start(const std::string& program, const std::vector<std::string>& arguments) override;
};

// Where the print tool's executable may lie for a signing tool at `ownPath`, in the order they are
// tried: "<root>/QorPrint/QorPrint" when the tool lies in a folder QorSignTSR or QorSignTSR2 under
// <root>, then the print tool beside the signing tool. The profile's QORPRINT comes after these.
std::vector<std::string> printToolLocations(const std::string& ownPath);

// The "/login" text of WM_COPYDATA: UTF-16LE with its terminating zero.
std::string copyDataLoginBlock(const std::string& account, const std::string& token, const std::string& verifyCode);

class PrintToolHandOff final : public PrintHandOff {
 public:
  // profilePath: the signing tool's profile (SYSTEM/SHELL_RUN_QORPRINT, SET_QORPRINT_LOGIN, QORPRINT);
  // ownPath: the signing tool's executable.
  PrintToolHandOff(LogSink& log, HandOffPort& port, Clock& clock, std::string profilePath, std::string ownPath);

  // After a server login: the values are kept for the timer and handed off now.
  void handOff(const std::string& account, const std::string& token, const std::string& verifyCode);
  // Timer 200: the values of the last login handed off again.
  void tick() override;

 private:
  struct Login {
    std::string account, token, verifyCode;
  };
  void run(const Login& login);
  std::optional<win::WindowRef> printToolWindow();

  LogSink& log_;
  HandOffPort& port_;
  Clock& clock_;
  const std::string profilePath_;
  const std::string ownPath_;
  std::mutex lastLoginMutex_;  // guards lastLogin_
  Login lastLogin_;
};

}  // namespace qor::sign
