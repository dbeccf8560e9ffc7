/*
 * Builds and wires the print service's parts. The constructor copies the startup context into env_
 * and creates task processing, then wait supervision, print work and account login in that order,
 * because each later part takes references to earlier ones. Print work receives the login last,
 * for its rechecks. Timer and command events are routed to logout, the tooltip refresh,
 * supervision or login. configure passes settings on to env_ and supervision. The tray tooltips
 * are composed from login values, env_, the shared wait counter and print work's connection
 * states.
 */
#include "printtool/service/print_service.h"

#include "printtool/format.h"
#include "printtool/login/handover_texts.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/window/window_texts.h"

namespace qor::print {

AccountStatesTip accountStatesTooltip(const std::string& title, const std::string& host,
                                      const std::string& employeeNumber, const std::map<std::string, int>& states,
                                      const std::string& version, int port, bool showPort) {
  // State 1 reads as connected and 2 as fault; any other value reads as not connected.
  auto words = [](int state) {
    return state == 1 ? text::kStateConnected : state == 2 ? text::kStateFault : text::kStateNotConnected;
  };
  AccountStatesTip tip;
  // An empty title falls back to the default heading; the host and a line break follow either way.
  std::string head = (title.empty() ? std::string(text::kTipStatesHead) : title) + host + "\r\n";
  std::string lines = format(text::kTipStatesAccount, employeeNumber.c_str());
  for (const auto& [account, state] : states) {
    // The user's own account appends only its state word after the account line; every other
    // account appends a line naming it.
    if (account == employeeNumber)
      lines += words(state);
    else
      lines += format(text::kTipStatesGroupAccount, account.c_str(), words(state));
    // Any account not connected switches the icon to the warning one; otherwise the icon stays as
    // AccountStatesTip initialises it.
    if (state != 1) tip.icon = kTrayIconWarning;
  }
  tip.text = showPort ? format(text::kTipStatesPort, head.c_str(), lines.c_str(), version.c_str(), port)
                      : format(text::kTipStates, head.c_str(), lines.c_str(), version.c_str());
  return tip;
}

// A given sharedLogin replaces ownLogin_ as loginState_, so the caller's login values are shared
// with every part created below.
PrintService::PrintService(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log,
                           ServerExchange& zq, Hooks hooks, LoginState* sharedLogin)
    : ui_(ui),
      timers_(timers),
      log_(log),
      zq_(zq),
      hooks_(std::move(hooks)),
      loginState_(sharedLogin ? *sharedLogin : ownLogin_) {
  env_.profilePath = context.profilePath;
  env_.programFolder = context.programFolder;
  env_.computerName = context.computerName;
  env_.toolVersion = context.toolVersion;
  env_.networkingStarted = context.networkingStarted;
  TaskContext tasks;
  tasks.profilePath = context.profilePath;
  tasks.programFolder = context.programFolder;
  tasks.log = &log_;
  tasks.ui = &ui_;
  // Task processing holds pointers into this service's members rather than copies.
  tasks.state = &state_;
  tasks.login = &loginState_;
  tasks_ = std::make_unique<TaskProcessing>(tasks);
  WaitSupervision::Hooks supervisionHooks;
  // Supervision reaches back into the service only through these hooks; setLoginHost changes just
  // the host, through loginState_.update.
  supervisionHooks.restart = [this] { restart(); };
  supervisionHooks.loginHost = [this] { return loginState_.current().host; };
  supervisionHooks.setLoginHost = [this](const std::string& host) {
    loginState_.update([&](LoginValues& v) { v.host = host; });
  };
  supervisionHooks.zqUrl = [this] { return env_.zqUrl; };
  supervisionHooks.refreshServingTooltip = [this] { refreshServingTooltip(); };
  supervision_ = std::make_unique<WaitSupervision>(state_, timers_, ui_, log_, probe_, supervisionHooks);
  // Order matters: work_ needs *supervision_, login_ needs *work_ and *supervision_, and work_ can
  // be given login_ only after it exists.
  work_ = std::make_unique<PrintWork>(*this, state_, loginState_, *supervision_);
  login_ = std::make_unique<AccountLogin>(*this, loginState_, *work_, *supervision_);
  work_->setLoginRecheck(login_.get());
}

PrintService::~PrintService() {
  // Destroying the service thus also stops every account.
  shutdown();
}

void PrintService::configure(const PrintSettings& settings) {
  env_.zqUrl = settings.zqUrl;
  env_.zqRoot = settings.zqRoot;
  env_.batchUrl = settings.batchUrl;
  env_.runMode = settings.runMode;
  env_.clientPort = settings.clientPort;
  env_.showPort = settings.showPort;
  env_.sslForTest = settings.sslForTest;
  env_.sendRequestTimeoutMs = settings.sendRequestTimeoutMs;
  env_.localSaveFolder = settings.localSaveFolder;
  env_.watchdogOverflowMs = settings.watchdogOverflowMs;
  SupervisionSettings s;
  s.watchdocSleep = settings.watchdocSleep;
  s.waitTimeoutDefault = settings.waitTimeoutDefault;
  s.waitTimeoutExtend = settings.waitTimeoutExtend;
  s.waitTimeoutDisable = settings.waitTimeoutDisable;
  s.waitPrint = settings.waitPrint;
  s.watchdogOverflowMs = settings.watchdogOverflowMs;
  s.lookNetStatus = settings.lookNetStatus;
  // watchdogOverflowMs goes both to env_ above and to supervision here.
  supervision_->configure(s);
  state_.rebootOutWaitTime = settings.rebootOutWaitTime;
}

bool PrintService::onTimer(int id) {
  // The logout timer acts once: it is killed before the logout.
  if (id == kTimerLogout) {
    timers_.kill(id);
    login_->logout();
    return true;
  }
  // The wait timer only refreshes the tooltip, which also advances the wait count.
  if (id == timer_id::kWaitSeconds) {
    refreshServingTooltip();
    return true;
  }
  // Any other timer is offered to supervision, whose result tells the caller whether it was
  // handled.
  return supervision_->onTimer(id);
}

bool PrintService::onCommand(int controlId) {
  switch (controlId) {
    case ui::control::kLogin:
      login_->onLoginButton();
      return true;
    case ui::control::kRememberPassword:
      login_->onRememberPasswordToggled();
      return true;
    case ui::control::kAutoLogin:
      login_->onAutoLoginToggled();
      return true;
    default:
      // Unknown controls return false so the caller can handle them elsewhere.
      return false;
  }
}

void PrintService::shutdown() {
  // Returns at once without print work; otherwise state_.exit is raised before accounts stop and
  // print work shuts down.
  if (!work_) return;
  state_.exit = true;
  work_->stopAllAccounts();
  work_->shutdown();
}

void PrintService::restart() {
  // The restart hook is optional; without it a restart request does nothing.
  if (hooks_.restart) hooks_.restart->restart();
}

void PrintService::refreshServingTooltip() {
  const LoginValues login = loginState_.current();
  std::string tip = env_.showPort ? format(text::kTipServingPort, login.host.c_str(), env_.batchUrl.c_str(),
                                           login.employeeNumber.c_str(), env_.toolVersion.c_str(), env_.clientPort)
                                  : format(text::kTipServing, login.host.c_str(), env_.batchUrl.c_str(),
                                           login.employeeNumber.c_str(), env_.toolVersion.c_str());
  // While a wait request runs the count is shown, then goes up by one (16 bits, as the tray keeps it).
  int seconds = state_.waitSeconds.load();
  if (seconds > 0) {
    // The count is shown modulo 65536, e.g. 65537 shows as 1.
    tip += format(text::kTipWaitSeconds, static_cast<int>(static_cast<uint16_t>(seconds)));
    // Increments only if the count is unchanged since it was read, so a concurrent reset to 0 is
    // not overwritten.
    state_.waitSeconds.compare_exchange_strong(seconds, seconds + 1);
  }
  ui_.trayUpdate(kTrayIconServing, tip);
}

void PrintService::showAccountStates() {
  const LoginValues login = loginState_.current();
  // An empty profile value leaves accountStatesTooltip to use the default heading.
  std::string title = catalog::textValue(env_.profilePath, "DEBUG", "SHOW_TITLE_ONNOTIFY");
  // The icon follows the connection states: any state other than 1 gives the warning icon.
  AccountStatesTip tip = accountStatesTooltip(title, login.host, login.employeeNumber, work_->connectionStates(),
                                              env_.toolVersion, env_.clientPort, env_.showPort);
  ui_.trayUpdate(tip.icon, tip.text);
}

}  // namespace qor::print
