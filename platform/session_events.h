#pragma once
// The system's power and session notifications: sleep and wake-up, and the changes of the login
// session the program runs in (lock, unlock, logon, logoff, console and remote connections). Events
// carry the numbers the window system's power broadcasts and session notifications use, so that the
// tools handle one set of numbers whatever delivers them.
//
// The listener runs on the source's own thread; the owner passes the events on to its window thread.
#include <functional>
#include <memory>
#include <string>

namespace qor {

// Power events as power broadcasts number them.
namespace power_event {
inline constexpr int kSuspend = 4;           // the machine goes to sleep
inline constexpr int kResumeAutomatic = 18;  // the machine woke up
}  // namespace power_event

// Session changes as session notifications number them.
enum class SessionChange : int {
  ConsoleConnect = 1,
  ConsoleDisconnect = 2,
  RemoteConnect = 3,
  RemoteDisconnect = 4,
  Logon = 5,
  Logoff = 6,
  Lock = 7,
  Unlock = 8,
  RemoteControl = 9,
};

struct SessionEventListener {
  std::function<void(int powerEvent)> power;
  std::function<void(SessionChange change)> session;
  // The system is about to shut down or restart, and the session with it (logind's
  // PrepareForShutdown): what a window hears as the session's end. Unset: not subscribed.
  std::function<void()> shutdown;
};

// An open subscription; destroying it ends the notifications (the listener is not called afterwards).
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // True when the session changes arrive too, not only the power events.
  virtual bool sessionChanges() const = 0;
};

// Subscribes to the notifications. nullptr when none are available; note then says why. A
// subscription without session changes (the process belongs to no login session) also gives a note.
// The subscription is in place when this returns: no event after it is missed.
std::unique_ptr<SessionEvents> openSessionEvents(SessionEventListener listener, std::string& note);

}  // namespace qor
