// Power and session notifications from systemd-logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// names another bus than the standard socket). One thread per subscription runs an sd-event loop on
// the bus connection; nothing else touches the connection while it runs.
//
// How logind's signals become the events (all sent by org.freedesktop.login1):
//
//   logind                                                   event
//   Manager.PrepareForSleep(true)                            power 4   suspend
//   Manager.PrepareForSleep(false)                           power 18  resumed from sleep
//   Manager.PrepareForShutdown(true)                         shutdown  the session ends with the system
//   Session.Lock, or Session's LockedHint turning true       7 lock    } once per change: the screen
//   Session.Unlock, or Session's LockedHint turning false    8 unlock  } locker sets the hint after the signal
//   Session's Active turning true / false (local session)    1 console connect / 2 console disconnect
//   Session's Active turning true / false (remote session)   3 remote connect / 4 remote disconnect
//   Session's Remote turning true / false                    3 remote connect / 4 remote disconnect
//   Manager.SessionNew naming our session's id               5 logon
//   Manager.SessionRemoved naming our session's id           6 logoff
//   (logind keeps no such state)                             9 remote control: never sent
//
// "Our session" is Manager.GetSessionByPID(own pid), else Manager.GetSession($XDG_SESSION_ID). The
// Session signals and properties are those of that object only, as a window registered for its own
// session hears only that session.
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/session_events.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// logind answers at once; a bus that does not answer must not hold up the window's start.
constexpr uint64_t kCallTimeoutUs = 5'000'000;

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  std::string text(int r) const {
    if (sd_bus_error_is_set(&e) && e.message) return e.message;
    return std::strerror(-r);
  }
};

struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

class LogindEvents final : public SessionEvents {
 public:
  explicit LogindEvents(SessionEventListener listener) : listener_(std::move(listener)) {}
  ~LogindEvents() override;

  bool open(std::string& note);
  bool sessionChanges() const override { return !sessionPath_.empty(); }

 private:
  // noManager is set when nobody serves logind's name: then no event of either kind will come.
  bool findSession(std::string& why, bool& noManager);
  bool readFlag(const char* property, bool& value);
  void session(SessionChange change) {
    if (listener_.session) listener_.session(change);
  }
  void setLocked(bool locked);
  void setActive(bool active);
  void setRemote(bool remote);

  static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*);
  static int onPrepareForShutdown(sd_bus_message* m, void* self, sd_bus_error*);
  static int onSessionNew(sd_bus_message* m, void* self, sd_bus_error*);
  static int onSessionRemoved(sd_bus_message* m, void* self, sd_bus_error*);
  static int onLock(sd_bus_message* m, void* self, sd_bus_error*);
  static int onUnlock(sd_bus_message* m, void* self, sd_bus_error*);
  static int onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*);
  static int onStop(sd_event_source* s, int fd, uint32_t revents, void* self);

  SessionEventListener listener_;
  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  UniqueFd stop_;
  std::thread thread_;
  std::string sessionPath_;
  std::string sessionId_;
  // The session's last known state; the loop's thread only once it runs.
  bool active_ = true;
  bool remote_ = false;
  bool locked_ = false;
};

LogindEvents::~LogindEvents() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  if (bus_) {
    sd_bus_detach_event(bus_);
    sd_bus_flush_close_unref(bus_);
  }
  sd_event_unref(event_);
}

bool LogindEvents::readFlag(const char* property, bool& value) {
  BusError error;
  int flag = 0;
  if (sd_bus_get_property_trivial(bus_, kLogind, sessionPath_.c_str(), kSessionInterface, property, &error.e, 'b',
                                  &flag) < 0)
    return false;
  value = flag != 0;
  return true;
}

bool LogindEvents::findSession(std::string& why, bool& noManager) {
  BusError error;
  MessageRef reply;
  int r = sd_bus_call_method(bus_, kLogind, kManagerPath, kManagerInterface, "GetSessionByPID", &error.e, &reply.m, "u",
                             static_cast<uint32_t>(::getpid()));
  if (r < 0) {
    why = error.text(r);
    noManager = sd_bus_error_has_names(&error.e, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    if (noManager) return false;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return false;
    BusError byId;
    MessageRef other;
    r = sd_bus_call_method(bus_, kLogind, kManagerPath, kManagerInterface, "GetSession", &byId.e, &other.m, "s", id);
    if (r < 0) {
      why = byId.text(r);
      return false;
    }
    std::swap(reply.m, other.m);
  }
  const char* path = nullptr;
  r = sd_bus_message_read(reply.m, "o", &path);
  if (r < 0 || !path) {
    why = "no session path in the answer";
    return false;
  }
  BusError idError;
  char* id = nullptr;
  r = sd_bus_get_property_string(bus_, kLogind, path, kSessionInterface, "Id", &idError.e, &id);
  if (r < 0) {
    why = idError.text(r);
    return false;
  }
  sessionId_ = id;
  std::free(id);
  sessionPath_ = path;
  // Unreadable states keep their defaults; a later change still reports the new value.
  readFlag("Active", active_);
  readFlag("Remote", remote_);
  readFlag("LockedHint", locked_);
  return true;
}

bool LogindEvents::open(std::string& note) {
  int r = sd_bus_open_system(&bus_);
  if (r < 0) {
    note = std::string("no system bus (") + std::strerror(-r) + ")";
    return false;
  }
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);

  auto match = [&](const char* path, const char* interface, const char* member, sd_bus_message_handler_t handler) {
    return sd_bus_match_signal(bus_, nullptr, kLogind, path, interface, member, handler, this);
  };
  // The first call through the connection: a bus that refuses us fails here.
  r = match(kManagerPath, kManagerInterface, "PrepareForSleep", &LogindEvents::onPrepareForSleep);
  if (r >= 0 && listener_.shutdown)
    r = match(kManagerPath, kManagerInterface, "PrepareForShutdown", &LogindEvents::onPrepareForShutdown);
  if (r < 0) {
    note = std::string("no system bus (") + std::strerror(-r) + ")";
    return false;
  }

  std::string why;
  bool noManager = false;
  if (findSession(why, noManager)) {
    const char* path = sessionPath_.c_str();
    if ((r = match(kManagerPath, kManagerInterface, "SessionNew", &LogindEvents::onSessionNew)) < 0 ||
        (r = match(kManagerPath, kManagerInterface, "SessionRemoved", &LogindEvents::onSessionRemoved)) < 0 ||
        (r = match(path, kSessionInterface, "Lock", &LogindEvents::onLock)) < 0 ||
        (r = match(path, kSessionInterface, "Unlock", &LogindEvents::onUnlock)) < 0 ||
        (r = match(path, kPropertiesInterface, "PropertiesChanged", &LogindEvents::onPropertiesChanged)) < 0) {
      note = std::string("session changes not available (") + std::strerror(-r) + ")";
      sessionPath_.clear();
    }
  } else if (noManager) {
    note = "no login manager on the system bus (" + why + ")";
    return false;
  } else {
    note = "session changes not available, no login session (" + why + ")";
  }

  if ((r = sd_event_new(&event_)) < 0 || (r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0) {
    note = std::string("no event loop for the system bus (") + std::strerror(-r) + ")";
    return false;
  }
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.valid() || (r = sd_event_add_io(event_, nullptr, stop_.get(), EPOLLIN, &LogindEvents::onStop, this)) < 0) {
    note = "no event loop for the system bus";
    return false;
  }
  thread_ = std::thread([this] { sd_event_loop(event_); });
  return true;
}

int LogindEvents::onStop(sd_event_source* s, int, uint32_t, void*) {
  return sd_event_exit(sd_event_source_get_event(s), 0);
}

int LogindEvents::onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*) {
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  auto& events = *static_cast<LogindEvents*>(self);
  if (events.listener_.power) events.listener_.power(start ? power_event::kSuspend : power_event::kResumeAutomatic);
  return 0;
}

int LogindEvents::onPrepareForShutdown(sd_bus_message* m, void* self, sd_bus_error*) {
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0 || !start) return 0;
  auto& events = *static_cast<LogindEvents*>(self);
  if (events.listener_.shutdown) events.listener_.shutdown();
  return 0;
}

int LogindEvents::onSessionNew(sd_bus_message* m, void* self, sd_bus_error*) {
  const char* id = nullptr;
  const char* path = nullptr;
  auto& events = *static_cast<LogindEvents*>(self);
  if (sd_bus_message_read(m, "so", &id, &path) >= 0 && id && events.sessionId_ == id)
    events.session(SessionChange::Logon);
  return 0;
}

int LogindEvents::onSessionRemoved(sd_bus_message* m, void* self, sd_bus_error*) {
  const char* id = nullptr;
  const char* path = nullptr;
  auto& events = *static_cast<LogindEvents*>(self);
  if (sd_bus_message_read(m, "so", &id, &path) >= 0 && id && events.sessionId_ == id)
    events.session(SessionChange::Logoff);
  return 0;
}

int LogindEvents::onLock(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LogindEvents*>(self)->setLocked(true);
  return 0;
}

int LogindEvents::onUnlock(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LogindEvents*>(self)->setLocked(false);
  return 0;
}

void LogindEvents::setLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  session(locked ? SessionChange::Lock : SessionChange::Unlock);
}

void LogindEvents::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (remote_)
    session(active ? SessionChange::RemoteConnect : SessionChange::RemoteDisconnect);
  else
    session(active ? SessionChange::ConsoleConnect : SessionChange::ConsoleDisconnect);
}

void LogindEvents::setRemote(bool remote) {
  if (remote == remote_) return;
  remote_ = remote;
  session(remote ? SessionChange::RemoteConnect : SessionChange::RemoteDisconnect);
}

int LogindEvents::onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& events = *static_cast<LogindEvents*>(self);
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || !interface || std::strcmp(interface, kSessionInterface) != 0)
    return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  std::optional<bool> active, remote, locked;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name) return 0;
    std::optional<bool>* target = std::strcmp(name, "Active") == 0       ? &active
                                  : std::strcmp(name, "Remote") == 0     ? &remote
                                  : std::strcmp(name, "LockedHint") == 0 ? &locked
                                                                         : nullptr;
    int value = 0;
    if (target && sd_bus_message_read(m, "v", "b", &value) >= 0)
      *target = value != 0;
    else if (sd_bus_message_skip(m, "v") < 0)
      return 0;
    if (sd_bus_message_exit_container(m) < 0) return 0;
  }
  // A session that turns remote and active at once is one remote connection, not two.
  if (remote && *remote != events.remote_) {
    events.setRemote(*remote);
    if (active) events.active_ = *active;
  } else if (active) {
    events.setActive(*active);
  }
  if (locked) events.setLocked(*locked);
  return 0;
}

}  // namespace

std::unique_ptr<SessionEvents> openSessionEvents(SessionEventListener listener, std::string& note) {
  note.clear();
  auto events = std::make_unique<LogindEvents>(std::move(listener));
  if (!events->open(note)) return nullptr;
  return events;
}

}  // namespace qor
