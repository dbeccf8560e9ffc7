#pragma once
// A private system bus for a test: a dbus-daemon of its own, with a stand-in for systemd-logind on
// it that sends logind's signals on command. While it lives, DBUS_SYSTEM_BUS_ADDRESS names this bus
// for the test process and the programs it starts.
#include <string>

#include "support/temp_dir.h"

namespace qor::test {

class PrivateLogind {
 public:
  struct Options {
    std::string sessionId = "31";
    bool noSession = false;  // the process belongs to no session
    bool remote = false;     // the session is a remote one
    bool standIn = true;     // false: a bus without a login manager
  };
  PrivateLogind() : PrivateLogind(Options{}) {}
  explicit PrivateLogind(const Options& options);
  ~PrivateLogind();
  PrivateLogind(const PrivateLogind&) = delete;
  PrivateLogind& operator=(const PrivateLogind&) = delete;

  // Empty when the bus and the stand-in run; else what failed.
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  // One command of the stand-in (see logind_standin.cpp); true on its "ok", by when the signal is on the bus.
  bool send(const std::string& command);

 private:
  TempDir dir_;
  std::string error_;
  std::string address_;
  std::string previousAddress_;
  bool hadAddress_ = false;
  long busPid_ = -1;
  long standInPid_ = -1;
  int toStandIn_ = -1;
  int fromStandIn_ = -1;
};

}  // namespace qor::test
