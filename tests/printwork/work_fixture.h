#pragma once
// A print tool without its window: the login, the print work and the supervision over a host made of
// the scripted user interface, the manual timer table and a log that keeps every line, talking to the
// office server simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/request_client.h"
#include "platform/clock.h"
#include "platform/net_probe.h"
#include "printtool/login/account_login.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/startup.h"
#include "printtool/work/print_work.h"
#include "printtool/work/wait_supervision.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::test {

using CollectingLog = qor::test::LogCollector;

class RecordingTasks final : public print::TaskProcessor {
 public:
  void process(const std::string& uid, print::CPrintEng& engine) override;
  std::vector<std::pair<std::string, std::string>> seen() const;  // uid, LID
  std::function<void()> during;                                   // runs inside the job

 private:
  mutable std::mutex seenMutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

class ScriptedNetProbe final : public NetProbe {
 public:
  bool reachable(std::string_view host, int, int) override {
    lastHost = std::string(host);
    ++calls;
    return up;
  }
  std::atomic<bool> up{true};
  std::atomic<int> calls{0};
  std::string lastHost;
};

class TestHost final : public print::PrintWorkHost {
 public:
  explicit TestHost(ManualClock& clock) : timers_(clock), zqClient_(log_), zq_(zqClient_) {}
  const print::PrintWorkEnvironment& environment() override { return env; }
  ui::Ui& ui() override { return ui_; }
  ui::TimerTable& timers() override { return timers_; }
  LogSink& log() override { return log_; }
  print::ServerExchange& zq() override { return zq_; }
  std::string printerList() override { return printers; }
  print::TaskProcessor& taskProcessor() override { return tasks; }
  void restart() override { ++restarts; }
  void refreshServingTooltip() override {}
  void showAccountStates() override {}
  void uploadToolConfig() override {}
  void startFolderWatch() override {}
  void removeConnectAccountMenu() override { menuRemoved = true; }
  void clearAccountBookkeeping() override { ++bookkeepingCleared; }
  // A background check marked while a cycle ran: the exiting flag the worker passed when it ran it.
  void runPendingVersionCheck(bool exiting) override {
    std::lock_guard lock(syncMutex);
    pendingChecks.push_back(exiting);
  }
  void startSyncFolder(int, const std::string& documentSystemUrl, const std::string& employeeNumber) override {
    std::lock_guard lock(syncMutex);
    syncFolders.push_back(employeeNumber + " " + documentSystemUrl);
  }

  print::PrintWorkEnvironment env;
  std::string printers = "<LIST><PRINTER name='Office HP' port='IP_10.0.0.9' duplex='1' color='0'/></LIST>";
  RecordingTasks tasks;
  std::atomic<int> restarts{0};
  std::atomic<bool> menuRemoved{false};
  std::atomic<int> bookkeepingCleared{0};
  std::mutex syncMutex;                  // guards syncFolders
  std::vector<std::string> syncFolders;  // "<employee number> <document system URL>" per mirror started
  std::vector<bool> pendingChecks;       // guarded as above
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_;
  CollectingLog log_;

 private:
  class Exchange final : public print::ServerExchange {
   public:
    explicit Exchange(RequestClient& c) : client_(c) {}
    int send(const std::string& url, const std::string& request, std::string& response) override {
      return client_.send(url, request, response);
    }

   private:
    RequestClient& client_;
  };
  RequestClient zqClient_;
  Exchange zq_;
};

// One simulator for the whole suite; each test gets a fresh state, profile, clock and print tool.
class PrintWorkTest : public SharedSimTest {
 protected:
  static void SetUpTestSuite() { startPlainSim(); }
  void SetUp() override;
  void TearDown() override;

  // Builds the print tool over the current environment (call after changing host->env or the profile).
  void build();
  // What a PrintService of these tests starts with: the test profile and program folder, and the
  // simulator's ZQ server in the settings.
  print::StartupContext serviceContext() const;
  print::PrintSettings serviceSettings() const;
  void setProfile(const char* section, const char* key, const std::string& value);
  std::string profileValue(const char* section, const char* key);
  bool scenario(const std::string& json);
  bool fault(const std::string& body, int times = 1);
  // Logs in through the ZQ password check and makes the account the current login.
  bool loginAs(const std::string& account, const std::string& password);
  // Runs fn (which sleeps once through the clock) on another thread, moving the clock along for it.
  void withClockMoving(const std::function<void()>& fn);
  // Gives a sleeper the clock just woke the chance to run.
  void settle();
  // Moves the clock a second at a time until pred holds; false after maxSeconds.
  bool advanceUntil(const std::function<bool()>& pred, int maxSeconds);
  // Requests the simulator saw for a page (lower case), or for a ZQ action.
  Json::Value pageRequests(const std::string& page);
  std::vector<std::string> actionBodies(const std::string& action);
  int waitPrintCount() { return static_cast<int>(pageRequests("waitprint.aspx").size()); }
  bool waitForWaitPrints(int n) { return sim->waitForRequests("waitprint.aspx", static_cast<size_t>(n), 15000); }

  static inline OfficeSimProcess*& sim = sim_;
  ManualClock clock;
  std::unique_ptr<TempDir> dir;
  std::string profilePath;
  std::unique_ptr<TestHost> host;
  print::PrintWorkState state;
  print::LoginState loginState;
  ScriptedNetProbe probe;
  std::unique_ptr<print::WaitSupervision> supervision;
  std::unique_ptr<print::PrintWork> work;
  std::unique_ptr<print::AccountLogin> login;
};

}  // namespace qor::test
