/*
 * Puts the card side together: four small seam classes hold a reference to CardParts and turn the
 * window's interfaces (reader monitor, login, browser bridge, account commands) into calls on its
 * members. The constructor makes only the seams, the shared hooks and the monitor. attach() must
 * run once the window exists, because it builds the card component, signing loops, reader list,
 * login flow, account dialogs and commands, which stay null until then; most seam calls and hooks
 * therefore check for null first. Shutdown goes through stop() and stopSigningAtExit(), which let
 * the loops end in order.
 */
#include "signtool/card_parts.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/login/login_texts.h"
#include "signtool/startup/settings.h"
#include "signtool/window/window_texts.h"

namespace qor::sign {

// ReaderMonitor: the monitor thread, the reader list (timers 103 and 104) and the presence supervision
// (timer 102).
class CardParts::Monitor final : public ReaderMonitor {
 public:
  explicit Monitor(CardParts& parts) : p_(parts) {}
  // fillSettings() dereferences window_ without a check, so attach() must have run before the
  // window starts the monitor; the settings are filled before the thread starts so it sees them.
  void start() override {
    p_.fillSettings();
    p_.monitor_->start();
  }
  // Both flags must be true: a card flag left over from a reader that is no longer available does
  // not count as present.
  bool cardPresent() override { return p_.state_.readerAvailable.load() && p_.state_.cardPresent.load(); }
  void refreshReaders(const std::string& preferred) override {
    // With no preferred name the remembered reader stays as it is; readers_ is used without a
    // check, so this also needs attach() to have run.
    if (preferred.empty()) return p_.readers_->refreshReaderList(-1);
    // The selection is read as a copy, changed, and stored back whole.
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

// CardLoginPart: the login prepared at the end of start-up and run again after a card change; the
// signing loops it starts.
class CardParts::Login final : public CardLoginPart {
 public:
  explicit Login(CardParts& parts) : p_(parts) {}
  void prepare() override {
    // The loops are told a login is starting before the flow prepares it; before attach() there
    // are no loops to tell.
    if (p_.loops_) p_.loops_->loginStarting();
    p_.flow_->prepareLogin();
  }
  void loginAgain() override {
    if (p_.loops_) p_.loops_->loginStarting();
    // The old account marks are dropped so the new login does not inherit them.
    p_.flow_->values().accounts.clear();
    p_.flow_->login();
  }
  // Logged in for the background version check: a signing loop runs.
  bool loggedIn() override { return p_.loops_ ? p_.loops_->runningLoops() > 0 : p_.state_.loggedIn.load(); }
  // Every reason is logged; only reason 1 goes straight to the loops.
  void stopSigning(int reason) override {
    p_.log_.log(fillText(cardpartstext::kSigningStopped, {std::to_string(reason)}), true);
    // A pulled card stops the loops; an exit or a restart also ends them, and its StopSign is the only one.
    if (reason == 1) {
      // This path leaves signingStopped_ unset, so a later exit or restart still runs its own
      // StopSign and ends the loops.
      if (p_.loops_) p_.loops_->stopSign(reason);
      return;
    }
    p_.stopSigningAtExit(reason);
  }
  void stopWorkers() override { p_.stop(); }

 private:
  CardParts& p_;
};

// BridgeServer: the bridge for browser pages over the login and the loops, when ENABLE_SOCKET is 1.
class CardParts::Bridge final : public BridgeServer {
 public:
  explicit Bridge(CardParts& parts) : p_(parts) {}
  void start(int port) override {
    // Does nothing before attach(); on the first start the session, methods and server are built,
    // and later starts reuse them, possibly on another port.
    if (!p_.flow_ || !p_.window_) return;
    if (!p_.bridgeServer_) {
      signbridge::SessionHooks hooks;
      // The string argument is ignored; personal signing is stopped with reason 0.
      hooks.stopPersonalSigning = [this](const std::string&) {
        if (p_.loops_) p_.loops_->stopSign(0);
      };
      hooks.startSigning = [this](int kind) { SignHooks::call(p_.hooks_.startSigning, kind); };
      // A failed card login arms the forced-restart timer to fire after 1 ms.
      hooks.cardLoginFailed = [this] { p_.timers_.arm(timer::kForcedRestart, 1); };
      // The methods hold plain pointers to the session, card, state and log, all members of
      // CardParts; the destructor stops the server before anything else so these pointers are not
      // used after the objects are gone.
      p_.bridgeSession_ = std::make_unique<signbridge::LoginFlowSession>(*p_.flow_, p_.settings_, p_.ui_,
                                                                         p_.window_->settings().wf2, std::move(hooks));
      signbridge::SignBridgeParts parts;
      parts.version = p_.context_.toolVersion;
      parts.log = &p_.log_;
      parts.ui = &p_.ui_;
      parts.cardState = &p_.state_;
      parts.card = p_.card_.get();
      parts.session = p_.bridgeSession_.get();
      p_.bridgeMethods_ = std::make_unique<signbridge::SignBridgeMethods>(std::move(parts));
      p_.bridgeServer_ =
          std::make_unique<signbridge::SignBridgeServer>(p_.context_.profilePath, *p_.bridgeMethods_, p_.log_);
    }
    p_.bridgeServer_->start(port);
  }
  void stop() override {
    if (p_.bridgeServer_) p_.bridgeServer_->stop();
  }

 private:
  CardParts& p_;
};

// AccountCommands: tray commands 32772 and 32778.
class CardParts::Accounts final : public AccountCommands {
 public:
  explicit Accounts(CardParts& parts) : p_(parts) {}
  void newAccount() override {
    // Before attach() there are no dialogs: newAccount() does nothing and manageAccounts() answers
    // false.
    if (p_.accounts_) p_.accounts_->newAccount();
  }
  bool manageAccounts() override { return p_.accounts_ && p_.accounts_->manageAccounts(); }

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
      signClient_(log),
      updates_(updates),
      accountsSeam_(std::make_unique<Accounts>(*this)),
      monitorSeam_(std::make_unique<Monitor>(*this)),
      loginSeam_(std::make_unique<Login>(*this)),
      bridgeSeam_(std::make_unique<Bridge>(*this)),
      trayIcon_(std::make_unique<SignTrayIcon>(ui)) {
  // The login reads the profile as it is made (the card number it remembers).
  settings_.profilePath = context.profilePath;
  // A delay of zero or less is raised to 1 ms, e.g. arm(id, -5) arms the timer for 1 ms.
  hooks_.armTimer = [this](int id, int ms) { timers_.arm(id, static_cast<uint64_t>(ms > 0 ? ms : 1)); };
  // Going through the login seam keeps the reason-1 case and the once-only exit path in one place.
  hooks_.stopSign = [this](int reason) { loginSeam_->stopSigning(reason); };
  hooks_.startSigning = [this](int kind) {
    // The start is logged even before attach(), when there are no loops and nothing starts.
    log_.log(fillText(cardpartstext::kSigningStarts,
                      {kind == 0 ? cardpartstext::kPersonalKind : cardpartstext::kOrganisationKind}));
    if (!loops_) return;
    // The loops get a fresh snapshot of the login before they start, so a later login does not
    // change a running start.
    loops_->setLogin(signingLogin());
    loops_->startSigning(kind);
  };
  hooks_.setTrayClickShowsWindow = [this](bool shows) { trayIcon_->setClickShowsWindow(shows); };
  hooks_.enableTrayLoginCommand = [this](bool enabled) { trayIcon_->menu().setEnabled(cmd::kShowWindow, enabled); };
  hooks_.personalAccountsText = [this] { return loops_ ? loops_->personalAccountsText() : std::string(); };
  hooks_.showMessageWindowIfLastShown = [this] {
    if (window_ && window_->settings().monitorShown) window_->showMessageWindow();
  };
  // The first argument is ignored; only the card number is passed to the upload.
  hooks_.uploadProfile = [this](const std::string&, const std::string& cardNumber) {
    return updates_.uploadProfile(cardNumber, cardpartstext::kUploadToolName);
  };
  hooks_.registerCard = [this] { return accounts_ && accounts_->registrationPrompt(); };
  // Before attach() worker changes are dropped; leave() takes no name, so only the enter side
  // records which worker runs.
  hooks_.workerRunning = [this](const char* name, bool running) {
    if (!window_) return;
    if (running)
      window_->workers().enter(name);
    else
      window_->workers().leave();
  };
  // The tool's own program path is passed on; the hand-off looks for the print tool relative to
  // it.
  handOff_ = std::make_unique<PrintToolHandOff>(log_, handOffPort_, qor::clock(), context.profilePath,
                                                context.programFolder + context.baseName + std::string(kExeSuffix));
  hooks_.handOffToPrintTool = [this](const std::string& account, const std::string& token,
                                     const std::string& verifyCode) { handOff_->handOff(account, token, verifyCode); };
  // The monitor is only built here; its thread starts in Monitor::start().
  monitor_ = std::make_unique<CardMonitor>(state_, monitorReader_, log_, hooks_);
}

CardParts::~CardParts() {
  // The bridge server is ended first so that no browser call reaches the login or the loops while
  // they stop.
  if (bridgeServer_) bridgeServer_->stop();
  stop();
}

// The pointers are owned by CardParts and stay valid for its life; handOff_ is never null because
// the constructor makes it.
WindowParts CardParts::windowParts() {
  WindowParts parts;
  parts.reader = monitorSeam_.get();
  parts.login = loginSeam_.get();
  parts.bridge = bridgeSeam_.get();
  parts.handOff = handOff_.get();
  parts.accounts = accountsSeam_.get();
  parts.trayMenu = trayIcon_.get();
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
  // Tries the primary name, then the fallback, and finally creates a local area for this process.
  logArea_ = SharedMemory::open(kCardLogArea);
  if (!logArea_) logArea_ = SharedMemory::open(kCardLogAreaFallback);
  if (!logArea_) logArea_ = SharedMemory::create("Local\\qorQorSignTSRLog" + std::to_string(currentProcessId()));
  CardsmithComponent::Options options;
  options.programFolder = context_.programFolder;
  // CardsmithComponent keeps references to both areas, so they are kept as members declared before
  // card_, which makes them outlive it.
  if (ownData) ownDataArea_ = std::move(ownData);
  card_ = std::make_unique<CardsmithComponent>(*data, *logArea_, log_, options);
  // Only the fields named here change; the rest of the client's settings stay as they are.
  RequestClient::Settings signing = signClient_.settings();
  signing.installFolder = context_.programFolder;
  signing.contentType = "application/xml";
  signing.longPollPage = "waitsign.aspx";
  signClient_.configure(signing);
  SigningHooks loopHooks;
  RestartSupervision& supervision = window.supervision();
  // The supervision is captured by reference, so the window must outlive the loops.
  loopHooks.waitSignStarted = [&supervision] { supervision.waitSignStarted(); };
  loopHooks.waitSignEnded = [&supervision] { supervision.waitSignEnded(); };
  loopHooks.signingStarted = [&supervision] { supervision.signingStarted(); };
  loopHooks.signingEnded = [&supervision] { supervision.signingEnded(); };
  loopHooks.documentSigned = [&supervision] { supervision.documentSigned(); };
  loopHooks.forceRestart = [this] { timers_.arm(timer::kForcedRestart, 1); };
  loopHooks.workerRunning = hooks_.workerRunning;
  // The loop's own tooltip after a failed card login; the window's prefix is in the text already.
  loopHooks.setTrayTip = [this](const std::string& tip) {
    // Tooltips are cut to kTrayTipUnits UTF-16 units, the most the tray shows.
    ui_.trayModify(kTrayIcon, cutToUtf16Units(tip, kTrayTipUnits));
  };
  loopHooks.showMessage = [this](const std::string& text, const std::string& caption) {
    ui_.messageBox(ui::MessageBox(caption, text));
  };
  loopHooks.runPendingVersionCheck = [this] { runPendingVersionCheck(); };
  loopHooks.refreshAccounts = [this] { refreshAccounts(); };
  // A start or stop waits for the old loops on the window thread, while a loop may wait for that
  // thread (its tooltip, a message box): their calls are served meanwhile.
  loopHooks.serveWaitingCalls = [this] { ui_.serveWaitingCalls(); };
  loops_ = std::make_unique<SigningLoops>(*card_, signClient_, state_, log_, qor::clock(), std::move(loopHooks));
  readers_ = std::make_unique<ReaderWindow>(ui_, *card_, state_, monitorReader_, settings_, hooks_, log_);
  flow_ = std::make_unique<LoginFlow>(ui_, *card_, zq_, state_, settings_, hooks_, log_);
  ReaderWindow::LoginLink link;
  // These lambdas read flow_ only when they are called, after it has been built a few lines below.
  link.recallPin = [this](const std::string& cardNumber) { flow_->recallPin(cardNumber); };
  link.rememberedCardNumber = [this] { return flow_->values().rememberedCardNumber; };
  readers_->setLoginLink(std::move(link));
  AccountLinks accountLinks;
  accountLinks.view = [this] {
    AccountView view;
    view.accounts = accountTable_.accounts();
    // Each account's connected state from the loops is keyed by its empNo next to the table's
    // list.
    for (const auto& a : loops_->accounts()) view.connected[a.empNo] = a.connected;
    // Before personal signing has started once, the profile's value stands in.
    const int full = loops_->fullConnectSupportAtStart();
    // For example, a loops value of -1 with no profile key gives the default of 1.
    view.fullConnectSupport =
        full >= 0 ? full : ini::getInt(key::kSystem, "FULL_CONNECT_SUPPORT", 1, context_.profilePath);
    view.maxAccounts = window_->settings().maxAccounts;
    return view;
  };
  accountLinks.trayClickShowsWindow = [this](bool showsWindow) {
    SignHooks::call(hooks_.setTrayClickShowsWindow, showsWindow);
  };
  accounts_ = std::make_unique<AccountDialogs>(ui_, zq_, *flow_, state_, settings_, log_, std::move(accountLinks));
  CardLink card;
  // The card number is read through the reader currently selected in the list.
  card.readCardNumber = [this] { return readCardLabel(*card_, state_.selection().text); };
  card.rememberedCardNumber = [this] { return flow_->values().rememberedCardNumber; };
  card.cardLoggedIn = [this] { return flow_->certificate().loggedInToCard; };
  card.login = [this] { flow_->login(); };
  card.setServiceKind = [this](int kind) {
    settings_.toolFor = kind;
    // Kind 0 selects the personal title; any other kind selects the organisation title.
    settings_.windowTitle = kind == 0 ? wintext::kPersonalTitle : wintext::kOrganisationTitle;
  };
  commands_ = std::make_unique<WindowCommands>(ui_, log_, window, *trayIcon_, state_, std::move(card), launcher_);
  // Tray menu commands go straight to the window commands; the window's own controls go through
  // onCommand().
  trayIcon_->setCommandHandler([this](int id) { commands_->onCommand(id); });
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
  // Some values come from the profile itself rather than from the window's settings; VERIFY_TOKEN
  // defaults to 0.
  settings_.verifyToken = ini::getInt(key::kSystem, "VERIFY_TOKEN", 0, p);
  settings_.remoteEnable = s.remoteEnable;
  settings_.restarted = context_.restarted;
  settings_.autoLogin = s.autoLogin;
  settings_.rememberPin = s.rememberPin;
  // Only the value 1 turns the watch on; any other value leaves it off.
  settings_.watchPrintToolRunState = ini::getInt(key::kSystem, "WATCH_QORPRINT_RUN_STATE", 0, p) == 1;
  // The reader to find again in the list: LAST_DEVICE until the user picks another.
  auto selection = state_.selection();
  selection.remembered = s.rememberedReader;
  state_.setSelection(selection);

  RequestClient::Settings client = signClient_.settings();
  client.sslForTest = s.sslForTest;
  // Reconfigures only sslForTest, keeping the folder, content type and page set in attach().
  signClient_.configure(client);
  SigningConfig config;
  config.zqUrl = s.zq;
  config.wf2Url = s.wf2;
  config.sslForTest = s.sslForTest;
  config.debugRequests = s.debugSslForTest;
  // Concurrent signing is on only when the setting is exactly 1.
  config.concurrent = s.concurrentEnable == 1;
  config.remoteEnable = s.remoteEnable;
  config.maxAccounts = s.maxAccounts;
  config.fullConnectSupport = ini::getInt(key::kSystem, "FULL_CONNECT_SUPPORT", 1, p);
  config.warningNotCompleted = ini::getInt(key::kSystem, "WARNING_NOT_COMPLETED", 0, p);
  config.lastDeviceCard = s.lastCard;
  config.version = context_.toolVersion;
  config.computerName = context_.computerName;
  config.titlePrefix = window_->trayPrefix();
  config.programFolder = context_.programFolder;
  config.profilePath = p;
  // The loops exist only after attach(); before that only the login settings are filled.
  if (loops_) loops_->configure(config);
}

SigningLogin CardParts::signingLogin() const {
  SigningLogin login;
  // Without a login flow an empty login is returned.
  if (!flow_) return login;
  const LoginValues& v = flow_->values();
  login.account = v.account;
  login.token = v.token;
  login.verifyCode = v.verifyCode;
  login.tempCard = v.tempCard;
  login.tempReason = v.tempReason;
  login.cardNumber = v.cardNumber;
  login.certificateTypeName = v.certificateTypeName;
  // An empty certificate in the login values falls back to the one the card login read.
  login.certificate = v.certificate.empty() ? flow_->certificate().certificate : v.certificate;
  login.pin = flow_->certificate().pin;
  login.readerName = state_.selection().text;
  // Only accounts marked in use are passed on.
  for (const auto& [account, inUse] : v.accounts)
    if (inUse) login.accountsInUse.push_back(account);
  login.serviceKind = v.serviceKind;
  return login;
}

std::vector<CardAccount> CardParts::cardAccounts() const {
  return accountTable_.entries();
}

void CardParts::refreshAccounts() {
  // Needs both the flow and the loops; before attach() this does nothing.
  if (!flow_ || !loops_) return;
  std::vector<std::string> listed;
  for (const auto& [account, mark] : flow_->values().accounts)
    if (mark) listed.push_back(account);
  // The marked accounts and the profile's GROUP_EMPNO_UNUSE text, read up to 256 characters,
  // rebuild the table.
  accountTable_.refresh(std::move(listed),
                        ini::getString(key::kSystem, "GROUP_EMPNO_UNUSE", "", 256, context_.profilePath));
  std::vector<std::string> inUse;
  for (auto& entry : accountTable_.entries())
    if (entry.inUse) inUse.push_back(std::move(entry.account));
  loops_->setAccountsInUse(std::move(inUse));
}

void CardParts::runPendingVersionCheck() {
  // try_to_lock means a second loop that arrives during a check returns at once instead of
  // waiting.
  std::unique_lock once(versionCheckMutex_, std::try_to_lock);
  if (!once.owns_lock() || !window_ || state_.stopping.load() || window_->stopping()) return;
  if (!window_->updateCheckPending()) return;
  // The pending mark is cleared before the check runs, so one mark leads to at most one check; a
  // check that was never set is skipped.
  window_->clearUpdateCheckPending();
  if (versionCheck_) versionCheck_();
}

void CardParts::onCommand(int id) {
  // Before attach() every command is ignored; ids not listed below are ignored too.
  if (!flow_) return;
  switch (id) {
    case signctl::kLoginButton:
    case signctl::kCloseButton:
      commands_->onCommand(id);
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
  // The flag is raised first so a login waiting for the server gives up, and the server client is
  // told it is closing.
  state_.stopping.store(true);
  zq_.setClosing(true);
  // Calls with reason 0; if a restart or an earlier call already ran it, this does nothing, which
  // lets stop() be called twice.
  stopSigningAtExit();
  // A worker still waiting for the window thread (a message box, the tooltip) is let go: the joins
  // below run on that thread.
  ui_.beginClosing();
  // The monitor thread is ended last, after signing has stopped.
  if (monitor_) monitor_->stop();
}

void CardParts::stopSigningAtExit(int reason) {
  // While there are no loops the flag is not set, so a stop before attach() does not use up the
  // single run.
  if (!loops_ || signingStopped_.exchange(true)) return;
  // The servers hear of the end before the loops are cut; its message is the last one shown.
  loops_->stopSign(reason);
  // The signing client is closed only after StopSign has gone out, so the servers still hear of
  // the end.
  signClient_.setClosing(true);
  ui_.beginClosing();
  // beginClosing() comes first so that a loop waiting for the window thread is released while
  // stopLoops() waits for it.
  loops_->stopLoops();
}

}  // namespace qor::sign
