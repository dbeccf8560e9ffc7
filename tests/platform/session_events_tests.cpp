// Power and session events from a logind stand-in on a private system bus, through the real sd-bus
// subscription: which of logind's signals become which events, and what happens without a bus or
// without a session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/session_events.h"
#include "support/private_logind.h"
#include "support/waits.h"

namespace qor::test {
namespace {

constexpr int kShutdown = 1000;

// Power events as negative numbers, session changes as their own, the shutdown as kShutdown: one
// ordered list of what came.
class Collected {
 public:
  SessionEventListener listener() {
    return {[this](int e) { add(-e); }, [this](SessionChange c) { add(static_cast<int>(c)); },
            [this] { add(kShutdown); }};
  }
  std::vector<int> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool waitFor(size_t n) {
    return waitUntil([&] { return events().size() >= n; }, 10000);
  }

 private:
  void add(int e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<int> events_;
};

struct Step {
  const char* command;
  std::optional<int> event;  // what the tool hears; none when the change is not one
};

TEST(SessionEvents, LogindSignalsBecomeTheWindowSystemsEvents) {
  PrivateLogind logind;
  ASSERT_EQ(logind.error(), "");
  Collected got;
  std::string note;
  auto events = openSessionEvents(got.listener(), note);
  ASSERT_NE(events, nullptr) << note;
  EXPECT_TRUE(events->sessionChanges()) << note;
  EXPECT_EQ(note, "");

  using C = SessionChange;
  const Step steps[] = {
      {"sleep 1", -power_event::kSuspend},
      {"sleep 0", -power_event::kResumeAutomatic},
      // Only the shutdown's start is the session's end.
      {"shutdown 0", std::nullopt},
      {"shutdown 1", kShutdown},
      // The locker's hint after logind's Lock is the same lock; a hint alone is a lock of its own.
      {"lock", int(C::Lock)},
      {"set LockedHint 1", std::nullopt},
      {"unlock", int(C::Unlock)},
      {"set LockedHint 0", std::nullopt},
      {"set LockedHint 1", int(C::Lock)},
      {"set LockedHint 0", int(C::Unlock)},
      // Switching the seat to another session and back.
      {"set Active 0", int(C::ConsoleDisconnect)},
      {"set Active 1", int(C::ConsoleConnect)},
      {"set Active 1", std::nullopt},
      // A session taken over remotely, and the remote side going and coming.
      {"set Remote 1", int(C::RemoteConnect)},
      {"set Active 0", int(C::RemoteDisconnect)},
      {"set Active 1", int(C::RemoteConnect)},
      {"set Remote 0", int(C::RemoteDisconnect)},
      // Only our own session's logon and logoff.
      {"new 32", std::nullopt},
      {"new 31", int(C::Logon)},
      {"removed 32", std::nullopt},
      {"removed 31", int(C::Logoff)},
  };
  std::vector<int> expected;
  for (const Step& step : steps) {
    ASSERT_TRUE(logind.send(step.command)) << step.command;
    if (step.event) expected.push_back(*step.event);
  }
  ASSERT_TRUE(got.waitFor(expected.size()));
  // The stand-in answers after its signal is on the bus; one more event shows nothing else was on its way.
  ASSERT_TRUE(logind.send("sleep 1"));
  expected.push_back(-power_event::kSuspend);
  ASSERT_TRUE(got.waitFor(expected.size()));
  EXPECT_EQ(got.events(), expected);
}

TEST(SessionEvents, ARemoteSessionConnectsAsARemoteOne) {
  PrivateLogind::Options options;
  options.remote = true;
  PrivateLogind logind(options);
  ASSERT_EQ(logind.error(), "");
  Collected got;
  std::string note;
  auto events = openSessionEvents(got.listener(), note);
  ASSERT_NE(events, nullptr) << note;
  ASSERT_TRUE(logind.send("set Active 0"));
  ASSERT_TRUE(logind.send("set Active 1"));
  ASSERT_TRUE(got.waitFor(2));
  EXPECT_EQ(got.events(), (std::vector<int>{int(SessionChange::RemoteDisconnect), int(SessionChange::RemoteConnect)}))
      << "the state read at the start decides the kind";
}

TEST(SessionEvents, WithoutASessionOnlyThePowerEventsCome) {
  PrivateLogind::Options options;
  options.noSession = true;
  PrivateLogind logind(options);
  ASSERT_EQ(logind.error(), "");
  const char* sessionId = std::getenv("XDG_SESSION_ID");
  std::string savedId = sessionId ? sessionId : "";
  unsetenv("XDG_SESSION_ID");
  Collected got;
  std::string note;
  auto events = openSessionEvents(got.listener(), note);
  if (sessionId) setenv("XDG_SESSION_ID", savedId.c_str(), 1);
  ASSERT_NE(events, nullptr) << note;
  EXPECT_FALSE(events->sessionChanges());
  EXPECT_NE(note.find("does not belong to any known session"), std::string::npos) << note;
  ASSERT_TRUE(logind.send("lock"));
  ASSERT_TRUE(logind.send("sleep 0"));
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(got.events(), (std::vector<int>{-power_event::kResumeAutomatic}));
}

TEST(SessionEvents, NoBusOrNoLoginManagerGivesNoSubscriptionAndSaysWhy) {
  TempDir dir;
  PrivateLogind::Options options;
  options.standIn = false;
  PrivateLogind busAlone(options);
  ASSERT_EQ(busAlone.error(), "");
  const struct {
    std::string address;
    const char* why;
  } cases[] = {
      {"unix:path=" + dir.file("no_bus"), "no system bus"},
      {busAlone.address(), "no login manager on the system bus"},
  };
  for (const auto& c : cases) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
    Collected got;
    std::string note;
    auto events = openSessionEvents(got.listener(), note);
    EXPECT_EQ(events, nullptr) << c.why;
    EXPECT_EQ(note.find(c.why), 0u) << note;
  }
}

TEST(SessionEvents, EndingTheSubscriptionWhileSignalsArriveIsClean) {
  PrivateLogind logind;
  ASSERT_EQ(logind.error(), "");
  for (int round = 0; round < 5; ++round) {
    Collected got;
    std::string note;
    auto events = openSessionEvents(got.listener(), note);
    ASSERT_NE(events, nullptr) << note;
    ASSERT_TRUE(logind.send("sleep 1"));
    ASSERT_TRUE(logind.send("lock"));
    ASSERT_TRUE(logind.send("unlock"));
    // The loop's thread ends in the middle of whatever it was doing, before `got` goes.
    events.reset();
  }
}

}  // namespace
}  // namespace qor::test
