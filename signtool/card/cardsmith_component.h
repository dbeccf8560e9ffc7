#pragma once
// The card component of the signing tool, driving the real Cardsmith program: one Cardsmith process
// per card operation (start() to end()), spoken to through window messages and the data area; what
// Cardsmith logs comes back through the log area and goes into the tool's log.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "platform/named_objects.h"
#include "platform/window_messages.h"
#include "signtool/card/card_component.h"

namespace qor::sign {

// The shared areas the tool creates at start-up for Cardsmith (the second names when the first
// cannot be created).
inline constexpr const char* kCardDataArea = "Global\\qorQorSignTSR2FileMappingObject";
inline constexpr const char* kCardDataAreaFallback = "/qorQorSignTSR2FileMappingObject/shellMemory";
inline constexpr const char* kCardLogArea = "Global\\qorQorLogFileMappingObject";
inline constexpr const char* kCardLogAreaFallback = "/qorQorLogFileMappingObject/shellMemory";

// Texts of the card component.
namespace cardtext {
inline constexpr const char* kStart = "開始憑證卡讀取動作";
inline constexpr const char* kEnd = "結束憑證卡讀取動作";
inline constexpr const char* kLoggedIn = "已登入 CardSecurity 物件";
inline constexpr const char* kLoginFailed = "登入 CardSecurity 物件失敗";
inline constexpr const char* kUnknownReason = "不明原因";
inline constexpr const char* kNotRunningMessage = "CardSecurity 物件未執行成功";
inline constexpr const char* kNotRunning = "CardSecurity 物件未執行";
inline constexpr const char* kLoggedOut = "已登出 CardSecurity 物件";
}  // namespace cardtext

// Result of a login when there is no Cardsmith window to ask, or it did not answer.
inline constexpr uint32_t kCardComponentNotRunning = 0xDA00F0FF;

class CardsmithComponent final : public CardComponent {
 public:
  struct Options {
    std::string programFolder;  // where Cardsmith lies, with a trailing '/'
    std::string programName = "Cardsmith";
    uint64_t answerTimeoutMs = 120000;      // a card operation (a slow card signs in seconds)
    uint64_t startTimeoutMs = 10000;        // until Cardsmith's window is up
    uint64_t previousEndTimeoutMs = 10000;  // then a Cardsmith that will not end is ended
  };
  // The areas are the tool's own (it creates them at start-up and keeps them for its life).
  CardsmithComponent(SharedMemory& dataArea, SharedMemory& logArea, LogSink& log, Options options);
  ~CardsmithComponent() override;

  bool start() override;
  void end() override;
  bool running() const override;

  bool selectReader(std::string_view readerName) override;
  std::optional<std::string> cardNumber() override;
  CardLogin login(std::string_view pin) override;
  bool logout() override;
  std::optional<std::string> sign(uint16_t hashCode, std::string_view data) override;

  // Shared by threads: start() to end() is one thread's operation; the card lock makes every other
  // thread's start() wait for its end(), and calls from a thread that holds no operation find no
  // Cardsmith running. running() answers for the calling thread.

  // The process of the current Cardsmith (0 when none), for supervision and tests.
  long processId() const { return pid_.load(); }

 private:
  // Writes the request into the data area (rest zeroed), sends the message, then fetches
  // Cardsmith's log. The reply, or nothing when the window did not answer.
  std::optional<intptr_t> exchange(uint32_t msg, std::string_view request);
  void fetchLog();
  std::string dataAt(size_t offset, size_t length) const;
  std::optional<std::string> readNamedArea(const std::string& ansiName, size_t length);
  void releaseLock();
  // Whether the calling thread's start() holds the card lock for this component.
  bool heldByCaller() const;

  SharedMemory& data_;
  SharedMemory& logArea_;
  LogSink& log_;
  Options options_;
  std::atomic<long> pid_{0};
  // Written by the holder of the card lock only.
  std::optional<win::WindowRef> window_;
  bool holdsLock_ = false;  // guarded by the card lock's mutex
};

}  // namespace qor::sign
