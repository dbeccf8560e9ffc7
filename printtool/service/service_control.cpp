#include "printtool/service/service_control.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "printtool/format.h"
#include "printtool/login/handover_texts.h"
#include "printtool/window/main_window.h"
#include "printtool/work/print_work.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/startup.h"
#include "printtool/startup/texts.h"

namespace qor::print {
namespace {

constexpr uint64_t kWorkerPollMs = 100;
// The workers end once their exchange is cancelled; a minute of polls only guards against one that
// hangs outside an exchange, so that closing can never lock the window for good.
constexpr int kWorkerPolls = 600;
constexpr uint64_t kRestartSoonMs = 100;
constexpr uint64_t kRestartPutOffMs = 5000;

bool startDetached(const std::string& program, const std::string& parameters) {
  StartRequest r;
  r.program = program;
  r.arguments = splitCommandLine(parameters);
  return startProcess(r) > 0;
}

}  // namespace

std::string restartParameters(long processId, bool bridgeMode, const LoginValues& v) {
  if (!bridgeMode) return format(text::kRestartParameters, processId);
  // Quoted as the successor's command line is read back: a token may hold anything, even a leading "/".
  return joinCommandLineQuoted(
      {format(text::kRestartParameters, processId), "/login", v.employeeNumber, v.token, v.verifyCode, v.host},
      commandLineSwitches());
}

ServiceControl::ServiceControl(PrintWorkHost& host, PrintWorkState& state, LoginState& login, PrintWork& work,
                               long processId, std::string executablePath, Hooks hooks)
    : host_(host),
      state_(state),
      login_(login),
      work_(work),
      processId_(processId),
      executablePath_(std::move(executablePath)),
      hooks_(std::move(hooks)) {
  if (!hooks_.startSuccessor) hooks_.startSuccessor = startDetached;
}

bool ServiceControl::forceClose() const {
  return catalog::intValue(host_.environment().profilePath, "SYSTEM", "FORCE_CLOSE") == 1;
}

void ServiceControl::waitForWorkers() {
  if (forceClose()) return;
  // A worker may be calling the user interface (a tray update, a question of its job): those calls
  // are served while waiting, or the worker and this thread would wait for each other.
  for (int i = 0; i < kWorkerPolls && work_.workerCount() > 0; ++i) {
    host_.ui().serveWaitingCalls();
    qor::clock().sleepMs(kWorkerPollMs);
  }
}

bool ServiceControl::restart() {
  auto& log = host_.log();
  const auto& env = host_.environment();
  log.log(text::kRestart);
  state_.exit = true;
  work_.stopThread();
  host_.ui().trayRemove();
  const bool bridge = env.runMode == 1 && env.networkingStarted;
  const std::string parameters = restartParameters(processId_, bridge, login_.current());
  log.log(format(text::kRestartStarting, executablePath_.c_str(), parameters.c_str()));
  if (!hooks_.startSuccessor(executablePath_, parameters)) {
    log.log(text::kRestartFailed);
    return false;
  }
  if (hooks_.stopBridgeListener) hooks_.stopBridgeListener();
  work_.releaseWaitLock();
  if (hooks_.saveOpenedAttachments) hooks_.saveOpenedAttachments();
  if (hooks_.endMainWindow) hooks_.endMainWindow();
  return true;
}

void ServiceControl::stopService() {
  auto& log = host_.log();
  const auto& env = host_.environment();
  const std::string tip = env.showPort ? format(text::kTrayServicePort, env.toolVersion.c_str(), env.clientPort)
                                       : format(text::kTrayService, env.toolVersion.c_str());
  host_.ui().trayUpdate(kTrayIconNotServing, tip);
  log.log(format(text::kStopServiceBegin, work_.workerCount()));
  if (hooks_.stopBridgeListener) hooks_.stopBridgeListener();
  const auto accounts = work_.servedAccounts();
  work_.stopThread();
  for (const auto& account : accounts) log.log(format(text::kStopServiceAccount, account.c_str(), work_.workerCount()));
  if (hooks_.endAccountDialogs) hooks_.endAccountDialogs();
  state_.chgAcct = true;
  log.log(format(text::kStopServiceDone, work_.workerCount()));
  waitForWorkers();
  host_.ui().trayRemove();
  state_.chgAcct = false;
  state_.hostSwitch = false;
}

void ServiceControl::shutDown(const std::string& reason) {
  if (!reason.empty()) host_.log().log(format(text::kClosing, reason.c_str()));
  if (shuttingDown_) return;  // asked again while closing (from a dialog's loop): once is enough
  shuttingDown_ = true;
  // First of all: no worker may wait for this thread from now on, and no dialog stays open.
  host_.ui().beginClosing();
  state_.exit = true;
  if (hooks_.stopBridgeListener) hooks_.stopBridgeListener();
  host_.ui().trayRemove();
  work_.stopThread();
  if (hooks_.endAccountDialogs) hooks_.endAccountDialogs();
  waitForWorkers();
  work_.releaseWaitLock();
  host_.ui().trayRemove();
}

bool ServiceControl::onTimer(int id) {
  auto& timers = host_.timers();
  switch (id) {
    case timer::kWakeRestart:
      timers.kill(id);
      host_.log().log(text::kWakeRestart);
      restart();
      return true;
    case timer::kRestart:
      timers.kill(id);
      if (state_.taskInProgress)
        timers.arm(timer::kRestartPutOff, kRestartSoonMs);
      else
        restart();
      return true;
    case timer::kRestartPutOff:
      timers.kill(id);
      timers.arm(timer::kRestart, kRestartPutOffMs);
      return true;
    default:
      return false;
  }
}

}  // namespace qor::print
