#include "signtool/card_parts.h"

#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/login/login_texts.h"
#include "signtool/startup/settings.h"

namespace qor::sign {

// ReaderMonitor: the monitor thread, the reader list (timers 103 and 104) and the presence supervision
// (timer 102).
class CardParts::Monitor final : public ReaderMonitor {
 public:
  explicit Monitor(CardParts& parts) : p_(parts) {}
  void start() override {
    p_.fillSettings();
    p_.monitor_->start();
  }
  bool cardPresent() override { return p_.state_.readerAvailable.load() && p_.state_.cardPresent.load(); }
  void refreshReaders(const std::string& preferred) override {
    if (preferred.empty()) return p_.readers_->refreshReaderList(-1);
    auto s = p_.state_.selection();
    s.remembered = preferred;
    p_.state_.setSelection(s);
    p_.readers_->refreshReaderList(kTimerInitialDetection);
  }
  void showStatus() override { p_.flow_->startupStatus(); }
  void superviseCardPresence() override { p_.readers_->onPresenceTimer(); }
  void refreshWhenRequested() override { p_.readers_->onRefreshTimer(); }

 private:
  CardParts& p_;
};

// CardLoginPart: the login prepared at the end of start-up and run again after a card change. The
// signing loops that a login starts come with the next part of the tool.
class CardParts::Login final : public CardLoginPart {
 public:
  explicit Login(CardParts& parts) : p_(parts) {}
  void prepare() override { p_.flow_->prepareLogin(); }
  void loginAgain() override {
    p_.flow_->values().accounts.clear();
    p_.flow_->login();
  }
  bool loggedIn() override { return p_.state_.loggedIn.load(); }
  void stopSigning(int reason) override {
    p_.log_.log(fillText(cardpartstext::kSigningStopped, {std::to_string(reason)}), true);
  }
  void stopWorkers() override { p_.stop(); }

 private:
  CardParts& p_;
};

CardParts::CardParts(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, LogSink& log, RequestClient& zq,
                     update::SelfUpdate& updates)
    : context_(context),
      ui_(ui),
      timers_(timers),
      log_(log),
      zq_(zq),
      updates_(updates),
      monitorSeam_(std::make_unique<Monitor>(*this)),
      loginSeam_(std::make_unique<Login>(*this)) {
  // The login reads the profile as it is made (the card number it remembers).
  settings_.profilePath = context.profilePath;
  hooks_.armTimer = [this](int id, int ms) { timers_.arm(id, static_cast<uint64_t>(ms > 0 ? ms : 1)); };
  hooks_.stopSign = [this](int reason) { loginSeam_->stopSigning(reason); };
  hooks_.startSigning = [this](int kind) {
    log_.log(fillText(cardpartstext::kSigningStarts,
                      {kind == 0 ? cardpartstext::kPersonalKind : cardpartstext::kOrganisationKind}));
  };
  hooks_.showMessageWindowIfLastShown = [this] {
    if (window_ && window_->settings().monitorShown) window_->showMessageWindow();
  };
  hooks_.uploadProfile = [this](const std::string&, const std::string& cardNumber) {
    return updates_.uploadProfile(cardNumber, cardpartstext::kUploadToolName);
  };
  // Registering a card's accounts is not offered yet: the user is told, and the login fails.
  hooks_.registerCard = [this] {
    log_.log(cardpartstext::kCardNotRegistered);
    ui_.messageBox(ui::MessageBox(logintext::kMessageCaption, cardpartstext::kCardNotRegistered));
    return false;
  };
  hooks_.workerRunning = [this](const char* name, bool running) {
    if (!window_) return;
    if (running)
      window_->workers().enter(name);
    else
      window_->workers().leave();
  };
  monitor_ = std::make_unique<CardMonitor>(state_, monitorReader_, log_, hooks_);
}

CardParts::~CardParts() {
  stop();
}

WindowParts CardParts::windowParts() {
  WindowParts parts;
  parts.reader = monitorSeam_.get();
  parts.login = loginSeam_.get();
  return parts;
}

void CardParts::attach(SignToolWindow& window) {
  window_ = &window;
  // The areas Cardsmith works on: the window's data area and the log intake area. Where the window
  // could make neither name, areas of this process stand in, so that card operations still run.
  SharedMemory* data = window.areas().cardDataArea();
  std::unique_ptr<SharedMemory> ownData;
  if (!data) {
    ownData = SharedMemory::create("Local\\qorQorSignTSRCard" + std::to_string(currentProcessId()));
    data = ownData.get();
  }
  logArea_ = SharedMemory::open(kCardLogArea);
  if (!logArea_) logArea_ = SharedMemory::open(kCardLogAreaFallback);
  if (!logArea_) logArea_ = SharedMemory::create("Local\\qorQorSignTSRLog" + std::to_string(currentProcessId()));
  CardsmithComponent::Options options;
  options.programFolder = context_.programFolder;
  if (ownData) ownDataArea_ = std::move(ownData);
  card_ = std::make_unique<CardsmithComponent>(*data, *logArea_, log_, options);
  readers_ = std::make_unique<ReaderWindow>(ui_, *card_, state_, monitorReader_, settings_, hooks_, log_);
  flow_ = std::make_unique<LoginFlow>(ui_, *card_, zq_, state_, settings_, hooks_, log_);
  ReaderWindow::LoginLink link;
  link.recallPin = [this](const std::string& cardNumber) { flow_->recallPin(cardNumber); };
  link.rememberedCardNumber = [this] { return flow_->values().rememberedCardNumber; };
  readers_->setLoginLink(std::move(link));
  ui_.setCommandHandler([this](int id) { onCommand(id); });
}

void CardParts::fillSettings() {
  const SignToolSettings& s = window_->settings();
  const std::string& p = context_.profilePath;
  settings_.profilePath = p;
  settings_.zqUrl = s.zq;
  settings_.version = context_.toolVersion;
  settings_.computerName = context_.computerName;
  settings_.titlePrefix = window_->trayPrefix();
  settings_.windowTitle = window_->title();
  settings_.toolFor = s.toolFor;
  settings_.verifyToken = ini::getInt(key::kSystem, "VERIFY_TOKEN", 0, p);
  settings_.remoteEnable = s.remoteEnable;
  settings_.restarted = context_.restarted;
  settings_.autoLogin = s.autoLogin;
  settings_.rememberPin = s.rememberPin;
  settings_.watchPrintToolRunState = ini::getInt(key::kSystem, "WATCH_QORPRINT_RUN_STATE", 0, p) == 1;
  // The reader to find again in the list: LAST_DEVICE until the user picks another.
  auto selection = state_.selection();
  selection.remembered = s.rememberedReader;
  state_.setSelection(selection);
}

void CardParts::onCommand(int id) {
  if (!flow_) return;
  switch (id) {
    case signctl::kLoginButton:
      state_.userStartedLogin.store(true);
      flow_->login();
      return;
    case signctl::kReaderList:
      readers_->onReaderSelected();
      return;
    case signctl::kRememberPin:
      flow_->onRememberPinToggled();
      return;
    case signctl::kAutoLogin:
      flow_->onAutoLoginToggled();
      return;
    default:
      return;
  }
}

void CardParts::stop() {
  state_.stopping.store(true);
  zq_.setClosing(true);
  if (monitor_) monitor_->stop();
}

}  // namespace qor::sign
