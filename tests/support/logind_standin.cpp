// A stand-in for systemd-logind on a test's private system bus: it owns org.freedesktop.login1 and
// serves the Manager object and one Session object, and sends their signals when told to on its
// standard input, one command a line. It answers each command with "ok" (or "error ...") and says
// "ready" once the name is owned.
//
//   logind_standin [--session ID] [--no-session] [--remote]
//
// Commands:
//   sleep 1|0            Manager.PrepareForSleep(true|false)
//   shutdown 1|0         Manager.PrepareForShutdown(true|false)
//   lock | unlock        Session.Lock / Session.Unlock
//   set NAME 1|0         the Session's boolean property NAME (Active, Remote, LockedHint), then
//                        PropertiesChanged for it
//   new ID | removed ID  Manager.SessionNew / SessionRemoved for session ID
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The Manager object is served at this path, and run() builds the paths it names in SessionNew and
// SessionRemoved from it.
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// The one State is the userdata of both vtables and of the stdin source. The Session properties
// read id, active, remote and lockedHint straight from it by offset, so these fields must keep the
// C types sd-bus reads for "s" (char*) and "b" (int).
struct State {
  sd_bus* bus = nullptr;
  std::string sessionPath;
  // Points into main's local string, which lives until main returns and so outlives the event
  // loop.
  char* id = nullptr;
  int active = 1;
  int remote = 0;
  int lockedHint = 0;
  bool noSession = false;
  std::string input;
};

// An unbuffered write to descriptor 1, so the test reading the pipe sees each answer without a
// flush. A short or failed write is ignored.
void reply(const std::string& text) {
  std::string line = text + "\n";
  ssize_t ignored = write(1, line.data(), line.size());
  (void)ignored;
}

int getSessionByPid(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& s = *static_cast<State*>(userdata);
  uint32_t pid = 0;
  if (sd_bus_message_read(m, "u", &pid) < 0) return -EINVAL;
  // With --no-session every PID lookup fails. Otherwise any PID maps to the one served session.
  if (s.noSession)
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                             "PID %u does not belong to any known session", pid);
  return sd_bus_reply_method_return(m, "o", s.sessionPath.c_str());
}

int getSession(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& s = *static_cast<State*>(userdata);
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -EINVAL;
  // Only the configured ID resolves. With --session 7, GetSession("7") returns .../session/_37 and
  // GetSession("8") fails.
  if (s.noSession || std::strcmp(id, s.id) != 0)
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
  return sd_bus_reply_method_return(m, "o", s.sessionPath.c_str());
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_SIGNAL("SessionNew", "so", 0),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0),
    SD_BUS_VTABLE_END,
};

// Active, Remote and LockedHint carry EMITS_CHANGE so that run() can announce them with
// sd_bus_emit_properties_changed. Id is constant.
const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", nullptr, offsetof(State, id), SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Active", "b", nullptr, offsetof(State, active), SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Remote", "b", nullptr, offsetof(State, remote), SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LockedHint", "b", nullptr, offsetof(State, lockedHint), SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL("Lock", "", 0),
    SD_BUS_SIGNAL("Unlock", "", 0),
    SD_BUS_VTABLE_END,
};

// Returns a negative errno, and -EINVAL for an unknown verb or property; onInput turns that into
// "error ...". Missing words stay empty, so a bare "sleep" sends false.
int run(State& s, const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb >> a >> b;
  if (verb == "sleep")
    return sd_bus_emit_signal(s.bus, kManagerPath, kManagerInterface, "PrepareForSleep", "b", a == "1");
  if (verb == "shutdown")
    return sd_bus_emit_signal(s.bus, kManagerPath, kManagerInterface, "PrepareForShutdown", "b", a == "1");
  if (verb == "lock" || verb == "unlock")
    return sd_bus_emit_signal(s.bus, s.sessionPath.c_str(), kSessionInterface, verb == "lock" ? "Lock" : "Unlock", "");
  if (verb == "new" || verb == "removed") {
    // This path uses "x" plus the ID, not main's "_3" prefix, so it never names the object served
    // at sessionPath.
    std::string path = std::string(kManagerPath) + "/session/x" + a;
    return sd_bus_emit_signal(s.bus, kManagerPath, kManagerInterface, verb == "new" ? "SessionNew" : "SessionRemoved",
                              "so", a.c_str(), path.c_str());
  }
  if (verb == "set") {
    // Only these three names can be set. Any value but "1" stores 0, e.g. "set Remote yes" clears
    // remote.
    int* field = a == "Active" ? &s.active : a == "Remote" ? &s.remote : a == "LockedHint" ? &s.lockedHint : nullptr;
    if (!field) return -EINVAL;
    *field = b == "1";
    return sd_bus_emit_properties_changed(s.bus, s.sessionPath.c_str(), kSessionInterface, a.c_str(), nullptr);
  }
  return -EINVAL;
}

int onInput(sd_event_source* source, int fd, uint32_t, void* userdata) {
  auto& s = *static_cast<State*>(userdata);
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return sd_event_exit(sd_event_source_get_event(source), 0);
  // A read may end mid-line or carry several lines. Complete lines are cut off with their newline,
  // and a trailing partial line waits in input for the next read.
  s.input.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = s.input.find('\n')) != std::string::npos;) {
    std::string line = s.input.substr(0, end);
    s.input.erase(0, end + 1);
    int r = run(s, line);
    // Sent before the answer, so that the test's next step comes after the signal is on the bus.
    if (r >= 0) r = sd_bus_flush(s.bus);
    reply(r >= 0 ? "ok" : std::string("error ") + std::strerror(-r));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  State s;
  std::string id = "31";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--session" && i + 1 < argc) id = argv[++i];
    if (arg == "--no-session") s.noSession = true;
    if (arg == "--remote") s.remote = 1;
  }
  s.id = id.data();
  // With the default ID "31" this gives /org/freedesktop/login1/session/_331.
  s.sessionPath = std::string(kManagerPath) + "/session/_3" + id;  // logind's escaping of a leading digit

  sd_event* event = nullptr;
  int r = sd_bus_open_system(&s.bus);
  if (r >= 0) r = sd_bus_add_object_vtable(s.bus, nullptr, kManagerPath, kManagerInterface, kManagerVtable, &s);
  if (r >= 0)
    r = sd_bus_add_object_vtable(s.bus, nullptr, s.sessionPath.c_str(), kSessionInterface, kSessionVtable, &s);
  // The name is requested only after both objects are registered, so no client can reach the name
  // before its methods exist.
  if (r >= 0) r = sd_bus_request_name(s.bus, "org.freedesktop.login1", 0);
  if (r >= 0) r = sd_event_new(&event);
  if (r >= 0) r = sd_bus_attach_event(s.bus, event, 0);
  // Commands arrive on descriptor 0; onInput runs whenever it is readable.
  if (r >= 0) r = sd_event_add_io(event, nullptr, 0, EPOLLIN, onInput, &s);
  if (r < 0) {
    std::fprintf(stderr, "logind stand-in: %s\n", std::strerror(-r));
    return 1;
  }
  // Sent only after every setup step succeeded, so the waiting test knows the name is owned.
  reply("ready");
  r = sd_event_loop(event);
  sd_bus_flush_close_unref(s.bus);
  sd_event_unref(event);
  // A loop ended by end of input exits with code 0.
  return r < 0 ? 1 : 0;
}
