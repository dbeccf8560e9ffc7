#pragma once
// The office server simulator as a real process for tests: started from the program folder on free
// loopback ports in a private state folder, driven through its control API, stopped at the end.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qor::test {

struct SimReply {
  int status = 0;  // 0: no HTTP answer
  std::string body;
};

class OfficeSimProcess {
 public:
  struct Options {
    std::string scenarioJson;  // written to a file and given with --scenario
    int64_t holdMs = -1;       // --hold-ms; -1: the simulator's default
    bool https = true;
    std::vector<std::string> extraArguments;
  };

  OfficeSimProcess();
  explicit OfficeSimProcess(Options options);
  // The simulator as the tests of a running QorPrint use it: plain HTTP, every long poll held for ten
  // minutes (longer than any test), the account A1 with the password "pw".
  static std::unique_ptr<OfficeSimProcess> forRunningPrintTool();
  ~OfficeSimProcess();
  OfficeSimProcess(const OfficeSimProcess&) = delete;
  OfficeSimProcess& operator=(const OfficeSimProcess&) = delete;

  // True once the simulator wrote its ports; failureText() tells why not.
  bool ready() const { return ready_; }
  const std::string& failureText() const { return failure_; }
  pid_t pid() const { return pid_; }
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  const std::string& certFile() const { return certFile_; }
  std::string stateDir() const { return state_.path(); }
  // What the simulator printed on its standard output so far.
  std::string output() const;

  // "http://127.0.0.1:port" + path (or https).
  std::string httpUrl(const std::string& path = {}) const;
  std::string httpsUrl(const std::string& path = {}) const;
  // The URL layout the suite's profiles use with the simulator.
  std::string zqUrl(bool https = false) const;                                // ZQ check page
  std::string papyraUrl(bool https = false) const;                            // document system base, ends with "/"
  std::string fileSysUrl(bool https = false) const;                           // file server base, ends with "/"
  std::string wf2Url(bool https = false) const;                               // organisation work server
  std::string versionUrl(const std::string& tool, bool https = false) const;  // .../<tool>/chk_curver.aspx

  // Control API. Each returns the parsed JSON answer (null when there was none).
  Json::Value control(const std::string& method, const std::string& what, const Json::Value& body = Json::Value());
  bool applyScenario(const Json::Value& scenario);
  bool addAccount(const std::string& uid, const std::string& password);
  // Queues a print or file job; returns {"sid":..., "lid":..., "uid":...}.
  Json::Value queueJob(const Json::Value& job);
  bool addFault(const Json::Value& fault);
  bool setHoldMs(int64_t holdMs);
  Json::Value requests(int64_t since = 0, const std::string& page = {});
  Json::Value ledger(const std::string& kind);
  bool reset();

  // Waits (real time, up to timeoutMs) until `page` (e.g. "WaitPrint.aspx", any case) was asked
  // `count` times / is holding `count` polls.
  bool waitForRequests(const std::string& page, size_t count, int timeoutMs = 10000);
  bool waitForHeld(const std::string& page, int count, int timeoutMs = 10000);
  // Waits until the ledger `kind` holds at least `count` entries.
  bool waitForLedger(const std::string& kind, size_t count, int timeoutMs = 10000);

  // A plain exchange with the simulator (HTTPS trusts the simulator's certificate).
  SimReply post(const std::string& url, const std::string& body, const std::string& contentType = "text/xml");
  SimReply get(const std::string& url);

  // Runs the simulator with `arguments` until it ends; its exit status (-1 when it could not run).
  static int runToEnd(const std::vector<std::string>& arguments, std::string* errorOutput = nullptr);
  static std::string programPath();

 private:
  void start(const Options& options);
  void stop();

  TempDir state_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string failure_;
  int httpPort_ = 0, httpsPort_ = 0;
  std::string certFile_;
  std::string outputFile_;
};

// A suite sharing one simulator: started once for the suite, reset before each test.
class SharedSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startSim({}); }
  // For a suite whose simulator needs options: call from its own SetUpTestSuite.
  static void startSim(const OfficeSimProcess::Options& options) { sim_ = new OfficeSimProcess(options); }
  // Plain HTTP only (suites that never use the HTTPS side).
  static void startPlainSim() {
    OfficeSimProcess::Options options;
    options.https = false;
    startSim(options);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->failureText();
    ASSERT_TRUE(sim_->reset());
  }

  static inline OfficeSimProcess* sim_ = nullptr;
};

}  // namespace qor::test
