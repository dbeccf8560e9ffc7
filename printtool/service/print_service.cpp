#include "printtool/service/print_service.h"

#include "printtool/format.h"

namespace qor::print {

PrintService::PrintService(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log,
                           ServerExchange& zq, Hooks hooks)
    : ui_(ui), timers_(timers), log_(log), zq_(zq), hooks_(std::move(hooks)), tasks_(log) {
  env_.profilePath = context.profilePath;
  env_.programFolder = context.programFolder;
  env_.computerName = context.computerName;
  env_.toolVersion = context.toolVersion;
  env_.networkingStarted = context.networkingStarted;
  WaitSupervision::Hooks supervisionHooks;
  supervisionHooks.restart = [this] { restart(); };
  supervisionHooks.loginHost = [this] { return loginState_.current().host; };
  supervisionHooks.setLoginHost = [this](const std::string& host) {
    loginState_.update([&](LoginValues& v) { v.host = host; });
  };
  supervisionHooks.zqUrl = [this] { return env_.zqUrl; };
  supervisionHooks.refreshServingTooltip = [this] { refreshServingTooltip(); };
  supervision_ = std::make_unique<WaitSupervision>(state_, timers_, ui_, log_, probe_, supervisionHooks);
  work_ = std::make_unique<PrintWork>(*this, state_, loginState_, *supervision_);
  login_ = std::make_unique<AccountLogin>(*this, loginState_, *work_, *supervision_);
  work_->setLoginRecheck(login_.get());
}

PrintService::~PrintService() {
  shutdown();
}

void PrintService::configure(const PrintSettings& settings) {
  env_.zqUrl = settings.zqUrl;
  env_.zqRoot = settings.zqRoot;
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
  supervision_->configure(s);
  state_.rebootOutWaitTime = settings.rebootOutWaitTime;
}

bool PrintService::onTimer(int id) {
  if (id == kTimerLogout) {
    timers_.kill(id);
    login_->logout();
    return true;
  }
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
      return false;
  }
}

void PrintService::shutdown() {
  if (!work_) return;
  state_.exit = true;
  work_->stopAllAccounts();
  work_->shutdown();
}

void PrintService::restart() {
  if (hooks_.restart) hooks_.restart();
}

void PrintService::refreshServingTooltip() {
  if (hooks_.refreshServingTooltip) {
    hooks_.refreshServingTooltip();
    return;
  }
  // Until the tray's own tooltip lands: the login and the tool version.
  auto login = loginState_.current();
  ui_.trayModify(141, format("%s(%s)", login.employeeNumber.c_str(), env_.toolVersion.c_str()));
}

}  // namespace qor::print
