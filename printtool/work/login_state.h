#pragma once
// The current login (employee number, login token, verify code, host) and the login adopted from the
// bridge. Written by the main window's thread, read by the print workers.
#include <atomic>
#include <mutex>
#include <string>

namespace qor::print {

struct LoginValues {
  std::string employeeNumber, token, verifyCode, host;
};

class LoginState {
 public:
  LoginValues current() const {
    std::lock_guard lock(loginMutex_);
    return current_;
  }
  void setCurrent(const LoginValues& values) {
    std::lock_guard lock(loginMutex_);
    current_ = values;
  }
  template <class Fn>
  void update(Fn&& fn) {
    std::lock_guard lock(loginMutex_);
    fn(current_);
  }
  LoginValues adopted() const {
    std::lock_guard lock(loginMutex_);
    return adopted_;
  }
  void setAdopted(const LoginValues& values) {
    std::lock_guard lock(loginMutex_);
    adopted_ = values;
  }
  // Token and verify code of a request: the current login's when both are set, else the adopted
  // login's when both are set, else empty.
  std::pair<std::string, std::string> requestCredentials() const {
    std::lock_guard lock(loginMutex_);
    if (!current_.token.empty() && !current_.verifyCode.empty()) return {current_.token, current_.verifyCode};
    if (!adopted_.token.empty() && !adopted_.verifyCode.empty()) return {adopted_.token, adopted_.verifyCode};
    return {};
  }

  // Written by the main window's thread, read by the workers and the bridge.
  std::atomic<bool> loggedIn{false};
  // The start was a bridge-mode start (the login is adopted, no server check).
  std::atomic<bool> bridgeModeStart{false};

 private:
  mutable std::mutex loginMutex_;  // guards current_ and adopted_
  LoginValues current_;
  LoginValues adopted_;
};

}  // namespace qor::print
