/*
 * Builds, for each test, a print tool made of the login, the print work and the wait supervision
 * over a test host, and gives tests helpers to drive the shared simulator and the manual clock.
 * SetUp fills the host's environment, loads a one-account scenario and calls build. Build wires
 * the supervision hooks and the timer handler before creating the work and the login that depend
 * on them. TearDown stops the work while the clock keeps moving, then frees the objects in reverse
 * order of their building. The clock helpers advance time only while some thread sleeps on the
 * clock.
 */
#include "work_fixture.h"

#include <json/reader.h>

#include <chrono>
#include <thread>

#include "platform/profile_ini.h"
#include "printtool/startup/settings.h"
#include "support/waits.h"

namespace qor::test {

void RecordingTasks::process(const std::string& uid, print::CPrintEng& engine) {
  {
    // The lock is released before during runs, so a during hook that calls seen() does not block
    // on this same non-recursive mutex.
    std::lock_guard lock(seenMutex_);
    seen_.emplace_back(uid, engine.loginId);
  }
  if (during) during();
}

std::vector<std::pair<std::string, std::string>> RecordingTasks::seen() const {
  std::lock_guard lock(seenMutex_);
  // Returns a copy taken under the lock, so the caller can read it while workers keep appending.
  return seen_;
}

void PrintWorkTest::SetUp() {
  SharedSimTest::SetUp();
  // A fatal failure in the base set-up leaves the simulator unusable, so nothing below may run.
  if (HasFatalFailure()) return;
  setClock(&clock);
  dir = std::make_unique<TempDir>();
  profilePath = dir->file("QorPrint.ini");
  host = std::make_unique<TestHost>(clock);
  auto& env = host->env;
  env.profilePath = profilePath;
  env.programFolder = dir->path() + "/";  // no relay here
  env.computerName = "pc-7";
  env.toolVersion = "1.0.3.200";
  env.zqUrl = sim->zqUrl();
  env.zqRoot = print::zqServerRoot(env.zqUrl);
  // A failed assertion returns before build, leaving work null, which TearDown checks before
  // shutting it down.
  ASSERT_TRUE(scenario(R"({"accounts":[{"uid":"A1","password":"pw"}]})"));
  host->ui_.trayAdd(131, "列印服務(ver:1.0.3.200)");
  build();
}

print::StartupContext PrintWorkTest::serviceContext() const {
  print::StartupContext context;
  context.profilePath = profilePath;
  context.programFolder = dir->path() + "/";
  context.toolVersion = "1.0.3.200";
  context.computerName = "pc-7";
  return context;
}

print::PrintSettings PrintWorkTest::serviceSettings() const {
  print::PrintSettings settings;
  settings.zqUrl = host->env.zqUrl;
  settings.zqRoot = host->env.zqRoot;
  return settings;
}

void PrintWorkTest::build() {
  print::WaitSupervision::Hooks hooks;
  // The hooks capture this and reach host and loginState, so the supervision must be destroyed
  // before the host, as TearDown does.
  hooks.restart = [this] { host->restart(); };
  hooks.loginHost = [this] { return loginState.current().host; };
  hooks.setLoginHost = [this](const std::string& h) { loginState.update([&](print::LoginValues& v) { v.host = h; }); };
  hooks.zqUrl = [this] { return host->env.zqUrl; };
  supervision = std::make_unique<print::WaitSupervision>(state, host->timers_, host->ui_, host->log_, probe, hooks);
  // Set only after supervision exists, since every timer the host fires is forwarded to it.
  host->timers_.setHandler([this](int id) { supervision->onTimer(id); });
  work = std::make_unique<print::PrintWork>(*host, state, loginState, *supervision);
  // Order matters: work takes the supervision, login takes the work, and setLoginRecheck then
  // points the work back at the login.
  login = std::make_unique<print::AccountLogin>(*host, loginState, *work, *supervision);
  work->setLoginRecheck(login.get());
}

void PrintWorkTest::TearDown() {
  if (work) {
    // Workers may be holding on the manual clock: keep it moving until they have all ended.
    qor::test::runWhileMovingClock(clock, [&] { work->shutdown(); });
  }
  // The simulator would go on holding the cancelled polls; free its threads for the next test.
  for (const char* uid : {"A1", "B2", "C3", "A123", "B456"}) sim->control("POST", std::string("release?uid=") + uid);
  // Each object goes before the ones it was built on: login, work, supervision, host.
  login.reset();
  work.reset();
  supervision.reset();
  host.reset();
  setClock(nullptr);
  dir.reset();
}

void PrintWorkTest::setProfile(const char* section, const char* key, const std::string& value) {
  ASSERT_TRUE(ini::writeString(section, key, value, profilePath));
}

std::string PrintWorkTest::profileValue(const char* section, const char* key) {
  // The default is empty, so a missing key and an empty value both read as "".
  return ini::getString(section, key, "", 512, profilePath);
}

bool PrintWorkTest::scenario(const std::string& json) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Bad JSON returns false without sending anything to the simulator.
  if (!reader->parse(json.data(), json.data() + json.size(), &v, &errors)) return false;
  return sim->applyScenario(v);
}

bool PrintWorkTest::fault(const std::string& body, int times) {
  Json::Value f;
  f["page"] = "WaitPrint.aspx";
  f["body"] = body;
  f["times"] = times;
  bool ok = sim->addFault(f);
  if (!ok)
    ADD_FAILURE() << "simulator: " << sim->output()
                  << " answer: " << sim->control("POST", "faults", f).toStyledString();
  return ok;
}

bool PrintWorkTest::loginAs(const std::string& account, const std::string& password) {
  std::string zqEmpNo;
  if (!login->checkPassword(&account, &password, zqEmpNo)) return false;
  // When the check yields no ZQ employee number, the account name itself becomes the employee
  // number.
  loginState.update([&](print::LoginValues& v) { v.employeeNumber = zqEmpNo.empty() ? account : zqEmpNo; });
  return true;
}

// Waits at most about 50 ms, returning as soon as no thread sleeps on the clock.
void PrintWorkTest::settle() {
  // A woken sleeper counts as asleep until it runs again; without this pause the clock would race
  // ahead of it (and past the request client's idle limit, which runs on the same clock).
  for (int i = 0; i < 50 && clock.sleepers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PrintWorkTest::withClockMoving(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  while (!done) {
    // The clock moves one second only once a sleeper is seen, so fn's exchanges with the server
    // take no simulated time.
    if (clock.waitForSleepers(1, 5)) {
      clock.advanceMs(1000);
      settle();
    }
  }
  // Reached only after fn has finished and set done.
  t.join();
}

bool PrintWorkTest::advanceUntil(const std::function<bool()>& pred, int maxSeconds) {
  // Only a sleeping worker moves the clock on, so time does not run while it talks to the server.
  int advanced = 0;
  // With maxSeconds 3, at most three 1000 ms steps are made; after that every round is idle,
  // giving pred up to 1000 more checks 5 ms apart.
  for (int idle = 0; idle < 1000;) {
    if (pred()) return true;
    if (advanced < maxSeconds && clock.waitForSleepers(1, 20)) {
      clock.advanceMs(1000);
      ++advanced;
    } else {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // One last check, so a predicate that became true during the final idle round still counts.
  return pred();
}

Json::Value PrintWorkTest::pageRequests(const std::string& page) {
  return sim->requests(0, page);
}

std::vector<std::string> PrintWorkTest::actionBodies(const std::string& action) {
  std::vector<std::string> out;
  // Keeps the order the simulator reports requests in.
  for (const auto& r : sim->requests(0)) {
    if (r["action"].asString() == action) out.push_back(r["body"].asString());
  }
  return out;
}

}  // namespace qor::test
