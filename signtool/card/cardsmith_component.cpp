/*
 * Drives one Cardsmith process per card operation. start takes a process-wide card lock, waits for
 * the previously started Cardsmith to end, launches a hidden one given this process's id and the
 * names of the data and log areas, and adopts the window that answers an identify message with
 * that id. Each exchange writes the request into the data area, sends a message, then copies a log
 * record from the log area into the log. Answers come from the data area or from named areas the
 * answer names. Only the lock's holder thread can exchange or end.
 */
#include "signtool/card/cardsmith_component.h"

#include <cstring>
#include <thread>

#include "components/cardsmith/records.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace qor::sign {
namespace {

// The card lock: held for the whole life of one Cardsmith process, by the thread that started it. One
// component is shared by the login, the signing loops and the bridge, each on its own thread: the
// operation belongs to the holder, and another thread's start() waits, its end() and its exchanges
// leave the holder's Cardsmith alone.
struct CardLock {
  std::mutex mutex;  // guards held, holder and previousPid
  std::condition_variable released;
  bool held = false;
  std::thread::id holder;  // the thread whose operation holds the lock
  // Kept after end, so the next start waits for this process to end.
  long previousPid = 0;    // the Cardsmith started last in this process
};
// A function-local static: one lock for every component in the process.
CardLock& cardLock() {
  static CardLock lock;
  return lock;
}

constexpr uint32_t kAnswerUnreadable = 0xDA00F0FE;

}  // namespace

CardsmithComponent::CardsmithComponent(SharedMemory& dataArea, SharedMemory& logArea, LogSink& log, Options options)
    : data_(dataArea), logArea_(logArea), log_(log), options_(std::move(options)) {}

CardsmithComponent::~CardsmithComponent() {
  // The last user is gone: whichever thread started the operation, it ends with the component.
  if (window_) win::postMessage(*window_, cardsmith::kMsgEnd, 0, 0);
  window_.reset();
  // Clears held without checking the thread, unlike releaseLock; only holdsLock_ is required.
  if (!holdsLock_) return;
  auto& lock = cardLock();
  {
    std::lock_guard guard(lock.mutex);
    lock.held = false;
  }
  lock.released.notify_all();
}

// A thread sharing the component but not holding the lock sees false, so running, exchanges and
// end do nothing for it.
bool CardsmithComponent::heldByCaller() const {
  auto& lock = cardLock();
  std::lock_guard guard(lock.mutex);
  return holdsLock_ && lock.held && lock.holder == std::this_thread::get_id();
}

bool CardsmithComponent::running() const {
  return heldByCaller() && window_.has_value();
}

void CardsmithComponent::releaseLock() {
  auto& lock = cardLock();
  {
    std::lock_guard guard(lock.mutex);
    if (!holdsLock_ || lock.holder != std::this_thread::get_id()) return;
    lock.held = false;
    lock.holder = {};
    holdsLock_ = false;
  }
  lock.released.notify_all();
}

bool CardsmithComponent::start() {
  // Calling start again on the holder thread keeps the running Cardsmith.
  if (running()) return true;
  log_.log(cardtext::kStart);
  auto& lock = cardLock();
  long previous = 0;
  {
    std::unique_lock guard(lock.mutex);
    lock.released.wait(guard, [&] { return !lock.held; });
    lock.held = true;
    lock.holder = std::this_thread::get_id();
    holdsLock_ = true;
    previous = lock.previousPid;
  }

  // The previous Cardsmith has been told to end; one that hangs would hold the card for good.
  bool forced = false;
  // Polls every 500 ms. Once previousEndTimeoutMs has passed it tries to terminate the process,
  // retrying each slice until terminateProcess succeeds, and keeps waiting until the process has
  // ended.
  for (uint64_t waited = 0; !processHasEnded(previous); waited += 500) {
    if (waited >= options_.previousEndTimeoutMs && !forced) {
      log_.log("Cardsmith " + std::to_string(previous) + " did not end; ended by force", true);
      forced = terminateProcess(previous);
    }
    clock().sleepMs(500);
  }

  const long own = currentProcessId();
  StartRequest request;
  request.program = (options_.programFolder.empty() ? installFolder() : options_.programFolder) + options_.programName;
  // For example, process 4120 passes "-/4120" followed by "-/" and each area's name.
  request.arguments = {"-/" + std::to_string(own), "-/" + data_.name(), "-/" + logArea_.name()};
  request.show = ShowState::Hidden;
  pid_ = startProcess(request);
  if (pid_ <= 0) {
    log_.log("Cardsmith cannot be started: " + request.program, true);
    pid_ = 0;
    // Releasing here lets a waiting thread start its own Cardsmith.
    releaseLock();
    return false;
  }
  {
    std::lock_guard guard(lock.mutex);
    // Recorded before any window is found, so a process that fails to answer is still waited for
    // by the next start.
    lock.previousPid = pid_;
  }
  // Up once its window is there; then the one of its windows that knows us is ours.
  for (uint64_t waited = 0; win::windowsOfProcess(pid_).empty(); waited += 20) {
    if (waited >= options_.startTimeoutMs || processHasEnded(pid_)) break;
    clock().sleepMs(20);
  }
  clock().sleepMs(100);
  for (const auto& w : win::windowsOfProcess(pid_)) {
    auto reply = win::sendMessage(w, cardsmith::kMsgIdentify, 0, own);
    // Another program's window could answer too; only the reply equal to our id marks Cardsmith's
    // window.
    if (reply && *reply == own) {
      window_ = w;
      return true;
    }
  }
  log_.log("Cardsmith " + std::to_string(pid_) + " does not answer", true);
  terminateProcess(pid_);
  pid_ = 0;
  releaseLock();
  return false;
}

void CardsmithComponent::end() {
  // Another thread's operation is not this caller's to end.
  if (!heldByCaller()) return;
  if (window_) win::postMessage(*window_, cardsmith::kMsgEnd, 0, 0);
  window_.reset();
  pid_ = 0;
  log_.log(cardtext::kEnd);
  releaseLock();
}

std::optional<intptr_t> CardsmithComponent::exchange(uint32_t msg, std::string_view request) {
  // A request larger than the data area is refused. Zeroing first keeps bytes of a longer earlier
  // request from trailing this one, and the request length goes in as the first message parameter.
  if (!running() || request.size() > data_.size()) return std::nullopt;
  std::memset(data_.data(), 0, data_.size());
  if (!request.empty()) std::memcpy(data_.data(), request.data(), request.size());
  auto reply = win::sendMessage(*window_, msg, request.size(), 0, {}, options_.answerTimeoutMs);
  if (!reply) log_.log("Cardsmith did not answer message " + std::to_string(msg), true);
  // Runs even when the message got no answer, so Cardsmith's own record of the failure still
  // reaches the log.
  fetchLog();
  return reply;
}

void CardsmithComponent::fetchLog() {
  auto reply = win::sendMessage(*window_, cardsmith::kMsgFetchLog, 0, 0);
  // No reply or a value of 0 or below means no record; a positive reply is handed to
  // readLogRecord.
  if (!reply || *reply <= 0) return;
  std::string_view area(reinterpret_cast<const char*>(logArea_.data()), logArea_.size());
  if (auto text = cardsmith::readLogRecord(area, static_cast<uint64_t>(*reply)); text && !text->empty())
    log_.log(ansiToUtf8(*text));
}

std::string CardsmithComponent::dataAt(size_t offset, size_t length) const {
  if (offset >= data_.size()) return {};
  // Clamped to the area: an offset past the end gives an empty string and a length past the end is
  // shortened.
  return std::string(reinterpret_cast<const char*>(data_.data()) + offset, std::min(length, data_.size() - offset));
}

std::optional<std::string> CardsmithComponent::readNamedArea(const std::string& ansiName, size_t length) {
  auto area = SharedMemory::open(ansiToUtf8(ansiName), length);
  if (!area) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(area->data()), length);
  // Cut at the first NUL, so the result can be shorter than length; callers compare sizes to catch
  // that.
  if (size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

bool CardsmithComponent::selectReader(std::string_view readerName) {
  // The reader name goes as UTF-16LE bytes; only a reply of 0 counts as selected.
  auto reply = exchange(cardsmith::kMsgSelectReader, utf16leBytes(utf8ToUtf16(readerName)));
  return reply && *reply == 0;
}

std::optional<std::string> CardsmithComponent::cardNumber() {
  auto reply = exchange(cardsmith::kMsgCardNumber, cardsmith::cardNumberRequest());
  if (!reply || *reply != 0) return std::nullopt;
  auto number = cardsmith::readCardNumberAnswer(dataAt(0, cardsmith::kCardNumberRecordSize));
  if (!number) return std::nullopt;
  return ansiToUtf8(*number);
}

CardLogin CardsmithComponent::login(std::string_view pin) {
  CardLogin out;
  auto failed = [&](uint32_t result, std::string text) {
    out.result = result;
    out.errorText = std::move(text);
    log_.log(std::string(cardtext::kLoginFailed) + "(" +
             (out.errorText.empty() ? cardtext::kUnknownReason : out.errorText) + ")");
    return out;
  };
  if (!running()) {
    log_.log(cardtext::kNotRunning);
    out.result = kCardComponentNotRunning;
    out.errorText = cardtext::kNotRunningMessage;
    return out;
  }
  auto reply = exchange(cardsmith::kMsgLogin, utf16leBytes(utf8ToUtf16(pin)));
  if (!reply) return failed(kCardComponentNotRunning, cardtext::kNotRunningMessage);
  // A non-zero reply becomes the login result unchanged, with no error text.
  if (*reply != 0) return failed(static_cast<uint32_t>(*reply), {});
  auto answer = cardsmith::readLoginAnswer(dataAt(0, cardsmith::kLoginAnswerSize));
  if (!answer) return failed(kAnswerUnreadable, {});
  // Card status, number and serial are set before the result check, so a wrong-PIN failure still
  // carries tries left.
  out.cardStatus = answer->cardStatus;
  out.messageFlag = answer->messageFlag != 0;
  out.cardNumber = ansiToUtf8(answer->cardNumber);
  out.certificateSerial = ansiToUtf8(answer->certificateSerial);
  if (answer->result != 0 && answer->result != cardsmith::kAlreadyLoggedIn)
    return failed(answer->result, ansiToUtf8(answer->text));
  out.result = answer->result;

  // On success the answer's text field names the shared area that holds the certificate, not a
  // message.
  auto certificate = readNamedArea(answer->text, answer->certificateLength);
  if (!certificate || certificate->size() != answer->certificateLength) return failed(kAnswerUnreadable, {});
  out.certificate = std::move(*certificate);
  // The certificate information is fetched by a second message and read from the start of the data
  // area, cut at a NUL.
  auto infoReply = exchange(cardsmith::kMsgCertInfo, {});
  if (!infoReply || *infoReply != 0)
    return failed(infoReply ? static_cast<uint32_t>(*infoReply) : kCardComponentNotRunning, {});
  std::string info = dataAt(0, answer->infoLength);
  if (size_t zero = info.find('\0'); zero != std::string::npos) info.resize(zero);
  out.certificateInfo = ansiToUtf8(info);
  log_.log(cardtext::kLoggedIn);
  return out;
}

bool CardsmithComponent::logout() {
  if (!running()) {
    log_.log(cardtext::kNotRunning);
    return false;
  }
  // A single NUL byte as the request. Any answer counts as logged out, whatever its value.
  auto reply = exchange(cardsmith::kMsgLogout, std::string(1, '\0'));
  if (!reply) {
    log_.log(cardtext::kNotRunning);
    return false;
  }
  log_.log(cardtext::kLoggedOut);
  return true;
}

std::optional<std::string> CardsmithComponent::sign(uint16_t hashCode, std::string_view data) {
  // Longer data is refused before any message is sent.
  if (data.size() > UINT16_MAX) {
    log_.log("Cardsmith signs at most 65535 bytes; asked for " + std::to_string(data.size()), true);
    return std::nullopt;
  }
  auto reply = exchange(cardsmith::kMsgSign, cardsmith::encodeSignRequest(hashCode, data));
  if (!reply || *reply != 0) return std::nullopt;
  auto answer = cardsmith::readSignAnswer(dataAt(0, cardsmith::kSignAnswerSize));
  // A zero length counts as no signature; the text itself is read from the named area, like the
  // certificate.
  if (!answer || answer->signatureLength == 0) return std::nullopt;
  auto text = readNamedArea(answer->areaName, answer->signatureLength);
  if (!text || text->size() != answer->signatureLength) return std::nullopt;
  return text;
}

}  // namespace qor::sign
