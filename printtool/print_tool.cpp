/*
 * Builds the print tool's parts: the log channels, the desktop window, the file work, the print
 * service, the login hand-over, the service control and the session watch. It wires them together
 * with hook lambdas that capture this. Timers, tray events and commands from the UI go to the
 * parts in turn, each part declining ids that are not its own. The bridge server runs on its own
 * thread, started and stopped here. end() shuts the service down and ends the event loop; close()
 * then stops the remaining parts in order.
 */
#include "printtool/print_tool.h"

#include <cstdio>

#include "bridge/framing.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/texts.h"
#include "printtool/startup/tool_update.h"
#include "printtool/tasks/task_processing.h"
#include "printtool/window/window_texts.h"
#include "printtool/work/work_texts.h"

namespace qor::print {
namespace {

// deleteDays takes the LOG_DELDAYS setting as read, replacing the default of forPrintTool.
LogConfig toolLogConfig(const StartupContext& context) {
  LogConfig config = LogConfig::forPrintTool(context.profilePath, context.programFolder);
  config.deleteDays = catalog::intValue(context.profilePath, key::kSystem, "LOG_DELDAYS");
  return config;
}

// The context keeps pointers to the log and the UI, so both must outlive any printer built from
// it.
DocPrintContext desktopContext(const StartupContext& context, LogSink& log, ui::Ui& ui) {
  DocPrintContext desktop;
  desktop.profilePath = context.profilePath;
  desktop.programFolder = context.programFolder;
  desktop.log = &log;
  desktop.ui = &ui;
  return desktop;
}

// Armed by a worker whose background check started QorUpGrade: the tool ends on the main window's thread.
constexpr int kEndForUpdate = 2010;

// A ";"-separated list without its blanks and empty entries.
std::vector<std::string> splitList(std::string_view text) {
  // " a; ;b\t" gives {"a", "b"}: blanks and tabs are trimmed from both ends and empty items are
  // dropped.
  std::vector<std::string> items;
  while (!text.empty()) {
    // On the last item find gives npos; substr then takes the rest and the loop ends after it.
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace

ToolLog::ToolLog(const StartupContext& context) : logger(toolLogConfig(context)) {}

// Every line goes to stderr; fileOnly is passed to the logger alone.
void ToolLog::log(std::string_view text, bool fileOnly) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  logger.log(text, fileOnly);
}

PrintTool::PrintTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers,
                     std::function<void()> endMainWindow)
    : ToolChannels(context),
      DesktopParts(desktopContext(context, toolLog, ui)),
      context_(context),
      ui_(ui),
      timers_(timers),
      endMainWindow_(std::move(endMainWindow)),
      window_(context, ui, timers, toolLog, zq, *this, &sharedLogin_),
      fileWork_(toolLog, ui, fileWorkSetup()),
      service_(context, ui, timers, toolLog, zq, serviceHooks(), &sharedLogin_),
      handOver_(service_, service_.state(), sharedLogin_, service_.work(), service_.supervision(), watchdog_,
                &service_.accountLogin(), handOverHooks()),
      control_(service_, service_.state(), sharedLogin_, service_.work(), context.processId, executablePath(),
               controlHooks()),
      sessionWatch_(
          timers, toolLog, [this](int event) { window_.onPowerEvent(event); },
          [this](int change) { window_.onSessionChange(change); }) {
  // The jobs the print work receives are fetched, carried out and reported by the service's task
  // processing; the file jobs among them are the file work's.
  fileWork_.registerJobs(service_.tasks().fileJobs());
  // The handlers are set only after every part is built, since they reach into the parts.
  timers_.setHandler([this](int id) { onTimer(id); });
  ui_.setTrayHandler([this](ui::TrayEvent event) {
    // Double clicks are ignored; every other tray event goes to the window.
    if (event != ui::TrayEvent::DoubleClick) window_.onTrayClick();
  });
  ui_.setCommandHandler([this](int id) {
    // The service gets each command first; only the close control is handled here after that.
    if (service_.onCommand(id)) return;
    if (id == ui::control::kClose) onCloseButton();
  });
  chooseSaveFolder = [this] { chooseLocalSaveFolder(); };
  // Built from bridgeParts, whose lambdas call back into this tool's parts.
  bridgeMethods_ = std::make_unique<printbridge::PrintBridgeMethods>(bridgeParts());
  updates_ = std::make_unique<update::SelfUpdate>(
      updateClient, toolLog, ui_, qor::clock(),
      toolUpdatePaths(context.programFolder, context.publicFolder, context.profilePath, executablePath()));
}

// Stops and joins the bridge thread; a joinable std::thread being destroyed would end the program.
PrintTool::~PrintTool() {
  stopBridge();
}

FileWorkSetup PrintTool::fileWorkSetup() {
  FileWorkSetup setup;
  setup.profilePath = context_.profilePath;
  setup.moduleBaseName = moduleBaseName(fileNameOf(executablePath()));
  setup.saveFolderSource = [this] { return localSaveFolder(); };
  return setup;
}

PrintService::Hooks PrintTool::serviceHooks() {
  PrintService::Hooks hooks;
  hooks.printerList = [this] { return DesktopParts::printerList(); };
  // The tool itself is the service's restart target, forwarding to the service control.
  hooks.restart = this;
  hooks.startFolderWatch = [this](const PrintWorkState& state) { fileWork_.startFolderWatch(state.exit); };
  hooks.startSyncFolder = [this](const std::string& documentSystemUrl, const std::string& employeeNumber,
                                 const PrintWorkState& state) {
    fileWork_.startSyncFolder(documentSystemUrl, employeeNumber, state.exit, state.stopWait);
  };
  // Uploads the profile under the employee number of the login current at call time.
  hooks.uploadToolConfig = [this] { updates_->uploadProfile(service_.loginState().current().employeeNumber); };
  hooks.runPendingVersionCheck = [this](bool exiting) {
    // A check that started arms the 10 ms end timer, so the tool ends on the main window's thread
    // and not in the worker.
    if (!exiting && runBackgroundCheck()) timers_.arm(kEndForUpdate, 10);
  };
  hooks.removeConnectAccountMenu = [this] { trayMenu_.remove(cmd::kConnectAccounts); };
  return hooks;
}

LoginHandOver::Hooks PrintTool::handOverHooks() {
  LoginHandOver::Hooks hooks;
  // The ZQ check URL of a switched account's host; the rest of the settings stay the window's.
  hooks.setZqUrl = [this](const std::string& url) {
    PrintSettings switched = window_.settings();
    switched.zqUrl = url;
    switched.zqRoot = zqServerRoot(url);
    service_.configure(switched);
  };
  return hooks;
}

ServiceControl::Hooks PrintTool::controlHooks() {
  ServiceControl::Hooks hooks;
  hooks.stopBridgeListener = [this] {
    // Does nothing unless the tool runs in mode 1 with networking started.
    if (window_.settings().runMode != 1 || !window_.context().networkingStarted) return;
    // Closing and restarting end the listener; stopping the service (an account switch) only posts
    // the exit request and the bridge goes on serving.
    if (service_.state().exit)
      stopBridge();
    else
      window_.stopBridgeListener();
  };
  hooks.endMainWindow = endMainWindow_;
  hooks.endAccountDialogs = [this] { ui_.endAccountChoiceDialog(); };
  return hooks;
}

printbridge::PrintBridgeParts PrintTool::bridgeParts() {
  printbridge::PrintBridgeParts parts;
  parts.version = context_.toolVersion;
  parts.profilePath = context_.profilePath;
  parts.programFolder = context_.programFolder;
  parts.log = &toolLog;
  parts.ui = &ui_;
  parts.printerList = [this] { return DesktopParts::printerList(); };
  // Reorders the values into the bridge's own order: employee number, host, token, verify code.
  parts.loginState = [this] {
    LoginValues v = service_.loginState().current();
    return printbridge::LoginState{v.employeeNumber, v.host, v.token, v.verifyCode};
  };
  parts.temporaryFolder = [this] { return fileWork_.tempFolder(); };
  // A printer of its own per call: the bridge's connections print side by side with the jobs.
  auto printDocument = [this](const std::string& printer, const std::string& file) {
    // A new printer per call, built from a fresh desktop context.
    DocPrinter printer_(desktopContext(context_, toolLog, ui_));
    return printer_.printDocument(printer, file, -1);
  };
  parts.printFile = printDocument;
  parts.printDocumentTo = [printDocument](const std::string& document, const std::string& printer) {
    // The bridge passes the document first; the order is swapped for printDocument and its result
    // is dropped.
    printDocument(printer, document);
  };
  parts.upload = [this](const std::string& path, const std::string& serial, const std::string& documentSystemUrl) {
    return fileWork_.uploader().uploadFile(path, serial, documentSystemUrl);
  };
  // The fifth value is not used.
  parts.checkToken = [this](const printbridge::SixValues& v) {
    // Values 0 to 3 are the login and value 5 the document system URL; the answer is "down" or
    // "fail".
    return handOver_.switchAccountEnvironment(v[0], v[1], v[2], v[3], v[5]);
  };
  parts.directPrint = [this](const printbridge::SixValues& v) {
    return service_.work().directCall(v[0], v[1], v[2], v[3], v[4], v[5]);
  };
  parts.callPrint = [this](bool jsonForm) {
    // The JSON form runs one cycle; the other runs the worker routine with no argument.
    if (jsonForm)
      service_.work().oneOffCycle();
    else
      service_.work().workerRoutine(std::nullopt);
  };
  return parts;
}

bridge::BridgeSettings PrintTool::bridgeSettings() const {
  const std::string& profile = context_.profilePath;
  const PrintSettings& s = window_.settings();
  bridge::BridgeSettings b;
  b.port = s.clientPort;
  b.mode = s.toolRunVersion;
  b.listenAddress = catalog::textValue(profile, key::kSystem, "BRIDGE_LISTEN_ADDRESS");
  // Without a setting, the listener binds to the loopback address only.
  if (b.listenAddress.empty()) b.listenAddress = "127.0.0.1";
  b.allowedOrigins = splitList(catalog::textValue(profile, key::kSystem, "BRIDGE_ALLOWED_ORIGINS"));
  if (b.allowedOrigins.empty()) {
    // Without a configured list, the origins of the four server URLs are allowed; URLs with no
    // origin are skipped.
    for (const std::string* url : {&s.zqUrl, &s.papyraUrl, &s.fileSysUrl, &s.wf2Url}) {
      std::string origin = bridge::originOf(*url);
      if (!origin.empty()) b.allowedOrigins.push_back(origin);
    }
  }
  // Captures the profile path by value, so WEBAUTH is read again on every call, even after this
  // function returns.
  b.readMethodMask = [profile] { return catalog::textValue(profile, key::kSystem, "WEBAUTH"); };
  auto positive = [&](const char* k, auto fallback) {
    int value = catalog::intValue(profile, key::kSystem, k);
    // Only values above 0 replace the default, cast to the default's type; 0, negative or missing
    // settings keep it.
    return value > 0 ? static_cast<decltype(fallback)>(value) : fallback;
  };
  b.maxBodyBytes = positive("BRIDGE_MAX_BODY", b.maxBodyBytes);
  b.idleTimeoutMs = positive("BRIDGE_IDLE_TIMEOUT", b.idleTimeoutMs);
  b.maxConnections = positive("BRIDGE_MAX_CONNECTIONS", b.maxConnections);
  return b;
}

void PrintTool::startBridgeListener() {
  // A running listener is left alone; the flags are reset before the new thread can read them.
  if (bridgeThread_.joinable()) return;
  bridgeStop_ = false;
  bridgeEnded_ = false;
  // The settings are taken on this thread when the lambda is made, not inside the bridge thread.
  bridgeThread_ = std::thread([this, settings = bridgeSettings()] {
    bridge::runBridgeServer(settings, *bridgeMethods_, toolLog, bridgeStop_);
    bridgeEnded_ = true;
  });
}

void PrintTool::stopBridge() {
  if (!bridgeThread_.joinable()) return;
  bridgeStop_ = true;
  window_.stopBridgeListener();
  // A method may be waiting for this thread (a dialog): serve it until the listener has ended.
  while (!bridgeEnded_) {
    ui_.serveWaitingCalls();
    qor::clock().sleepMs(10);
  }
  bridgeThread_.join();
}

void PrintTool::open() {
  window_.initDialog();
  // Without a notification area the window is reached by starting the tool again (command 1029).
  if (!ui_.trayAvailable()) toolLog.log(text::kNoTray, false);
  ui_.showMainWindow(true);
}

intptr_t PrintTool::onWindowMessage(const win::Message& m) {
  if (m.msg == win::WM_COMMAND) {
    // 1025-1028 come from the message window for the log's lines.
    if (auto answer = toolLog.logger.answerWindowCommand(win::loWord(m.wParam))) return *answer;
    window_.onCommand(win::loWord(m.wParam));
  }
  // Returns 1 when the hand-over took the data, 0 otherwise.
  if (m.msg == win::WM_COPYDATA) return handOver_.onCopyData(m.lParam, m.data) ? 1 : 0;
  if (m.msg == win::WM_CLOSE) end("WM_CLOSE");
  return 0;
}

void PrintTool::end(const std::string& reason) {
  // The update client is told it is closing before the shut-down runs, then the event loop is
  // ended.
  updateClient.setClosing(true);
  control_.shutDown(reason);
  if (endMainWindow_) endMainWindow_();
}

void PrintTool::close() {
  // Parts stop in this order: session watch, bridge thread, service, file work and finally the
  // logger, so the earlier steps can still log.
  updateClient.setClosing(true);
  sessionWatch_.stop();
  stopBridge();
  service_.shutdown();
  fileWork_.stop();
  toolLog.logger.shutdown();
}

void PrintTool::restart() {
  control_.restart();
}

void PrintTool::onTimer(int id) {
  // Routing order: update check, session watch, the end-for-update timer, then service, hand-over
  // and control, with the window taking whatever is left.
  if (id == timer::kUpdateCheck) return onUpdateCheckTimer();
  if (sessionWatch_.onTimer(id)) return;
  if (id == kEndForUpdate) {
    timers_.kill(id);
    return end("QorUpGrade");
  }
  if (!service_.onTimer(id) && !handOver_.onTimer(id) && !control_.onTimer(id)) window_.onTimer(id);
}

void PrintTool::onUpdateCheckTimer() {
  if (service_.work().workerCount() > 0) {
    // While workers run, the check is only marked pending, for the service's
    // runPendingVersionCheck hook.
    service_.state().versionCheckPending = true;
    toolLog.log(text::kBackgroundCheckPending, false);
  } else {
    toolLog.log(text::kBackgroundCheckNow, false);
    // A started update ends the tool without arming the next check.
    if (runBackgroundCheck()) return end("QorUpGrade");
  }
  const int minutes = catalog::intValue(context_.profilePath, key::kSystem, "AUTO_UPGREAD_CHECK_INTERVAL");
  // Zero or negative minutes fall back to 30.
  timers_.arm(timer::kUpdateCheck, static_cast<uint64_t>(minutes > 0 ? minutes : 30) * 60000u);
}

bool PrintTool::runBackgroundCheck() {
  // A check already running on another thread makes this return false at once rather than wait.
  std::unique_lock lock(backgroundCheckMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return updates_->backgroundCheck() == update::ToolUpdate::Started;
}

void PrintTool::startLog(int) {
  // The log opens in the public folder, or in the program folder when there is none; the argument
  // is unused.
  toolLog.logger.open(context_.publicFolder.empty() ? context_.programFolder : context_.publicFolder);
}

void PrintTool::configureZqClient(int sslForTest, long timeoutMs) {
  auto s = zqClient.settings();
  // sslForTest reaches both clients; the timeout only the ZQ client, the install folder only the
  // update client.
  s.sslForTest = sslForTest;
  s.receiveTimeoutMs = timeoutMs;
  zqClient.configure(s);
  auto u = updateClient.settings();
  u.sslForTest = sslForTest;
  u.installFolder = context_.programFolder;
  updateClient.configure(u);
}

// Registered accounts (PRINT_WORK 1) are checked with the server as a login checks them.
bool PrintTool::checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                             std::string& accountName) {
  return service_.checkRegisteredAccount(zqUrl, account, password, accountName);
}

// The settings are loaded by the time the organisation list is.
void PrintTool::loadOrganisationList() {
  // The service needs the window's settings before it can fill the organisation list.
  service_.configure(window_.settings());
  service_.loadOrganisationList();
}

void PrintTool::fillLoginWindow() {
  service_.fillLoginWindow();
}

bool PrintTool::login() {
  return service_.login();
}

void PrintTool::revalidateToken() {
  // A login that is not valid any more leaves the tool logged out with the login window up.
  if (!handOver_.revalidateToken() && service_.environment().runMode == 0) ui_.showMainWindow(true);
}

void PrintTool::openWebLoginPage() {
  handOver_.openWebLoginPage();
}

void PrintTool::switchAccountEnvironment(const LoginArguments& a) {
  // An empty document system URL never counts as a base change and never leaves a pending switch.
  handOver_.switchAccountEnvironment(a.values[0], a.values[1], a.values[2], a.values[3], "");
}

void PrintTool::signToolLogin(const LoginArguments& a) {
  handOver_.signToolLogin(a.values[0]);
}

void PrintTool::stopService() {
  control_.stopService();
}

// The start-up removal of old temporary files and the opened-attachment list of the file jobs.
void PrintTool::purgeOldAttachments() {
  fileWork_.purgeOldAttachments();
}

void PrintTool::restoreOpenedAttachments() {
  fileWork_.restoreOpenedAttachments();
}

void PrintTool::registerSessionNotifications() {
  sessionWatch_.start();
}

// --- the tray menu and the window's buttons ---

void PrintTool::loadTrayMenu() {
  trayMenu_.load(context_.profilePath);
}

void PrintTool::openTrayMenu() {
  // The menu's command comes back as the window's command, as a menu choice would.
  if (int command = ui_.trayMenu(trayMenu_.items())) window_.onCommand(command);
}

bool PrintTool::menuCommand(int command) {
  switch (command) {
    case cmd::kLoginAccount:
      service_.accountLogin().onLoginAccountMenu();
      return true;
    case cmd::kConnectAccounts:
      chooseConnectedAccounts();
      return true;
    case cmd::kMessageWindow:
      toolLog.logger.startMessageWindow();
      return true;
    case cmd::kWorkStat:
      showWorkStatDialog();
      return true;
    case cmd::kLogFolder:
      openLogFolder();
      return true;
    case cmd::kSaveFolder:
      chooseLocalSaveFolder();
      return true;
    case cmd::kExit:
      exitCommand();
      return true;
    default:
      return false;
  }
}

void PrintTool::onCloseButton() {
  // Logged in, the close button only hides the window.
  if (service_.loginState().loggedIn) {
    ui_.showMainWindow(false);
    return;
  }
  if (ui_.messageBox({text::kCaptionWarning, text::kAskLeaveWithoutLogin, ui::Buttons::YesNo}) != ui::IDYES) return;
  // An optional head line from SHOW_TITLE_ONNOTIFY goes above the not-logged-in tooltip, with a
  // line break only when it is not empty.
  std::string head = catalog::textValue(context_.profilePath, key::kDebug, "SHOW_TITLE_ONNOTIFY");
  if (!head.empty()) head += "\r\n";
  const PrintSettings& s = window_.settings();
  ui_.trayUpdate(kTrayIconNotServing,
                 s.showPort
                     ? format(text::kTipNotLoggedInHeadPort, head.c_str(), context_.toolVersion.c_str(), s.clientPort)
                     : format(text::kTipNotLoggedInHead, head.c_str(), context_.toolVersion.c_str()));
  ui_.showMainWindow(false);
}

void PrintTool::exitCommand() {
  // A second exit command while the question is up is ignored.
  if (exitQuestionOpen_) return;
  // The tool does not exit while the save-folder dialog is open; the user is told instead.
  if (saveFolderDialogOpen_) {
    ui_.messageBox({text::kCaptionPrintTool, text::kSaveFolderDialogOpen});
    return;
  }
  exitQuestionOpen_ = true;
  const int answer = ui_.messageBox({text::kCaptionPrintTool, text::kAskExit, ui::Buttons::YesNo, ui::Icon::Question});
  exitQuestionOpen_ = false;
  if (answer == ui::IDYES) end(text::kExitCommand);
}

void PrintTool::chooseConnectedAccounts() {
  const std::string connected = ini::getString(key::kSystem, "CONNECT_EMPNO", "", 129, context_.profilePath);
  CAcctMgr choice(window_.settings().registeredAccounts, connected);
  ui::AccountChoiceDialog dialog;
  dialog.title = text::kCaptionConnect;
  dialog.note = text::kOnlyTwoAccounts;
  for (size_t i = 0; i < choice.count(); ++i) {
    dialog.accounts.push_back(choice.account(i));
    dialog.checked.push_back(choice.checked(i));
  }
  // The dialog is given the state after the click, so a refused third box shows clear.
  dialog.toggle = [&choice](size_t i) {
    choice.toggle(i);
    return choice.checked(i);
  };
  // A cancelled dialog changes nothing. ok() writes CONNECT_EMPNO; the service is stopped and the
  // tool restarted only when the user agrees to restart now.
  if (!ui_.accountChoiceDialog(dialog)) return;
  if (!choice.ok(context_.profilePath, ui_)) return;
  control_.stopService();
  control_.restart();
}

std::string PrintTool::localSaveFolder() const {
  {
    std::lock_guard lock(saveFolderMutex_);
    // A folder chosen in this session wins over the settings; the lock guards it against
    // chooseLocalSaveFolder.
    if (!chosenSaveFolder_.empty()) return chosenSaveFolder_;
  }
  return window_.settings().localSaveFolder;
}

void PrintTool::chooseLocalSaveFolder() {
  if (saveFolderDialogOpen_) return;
  saveFolderDialogOpen_ = true;
  ui::FileDialog dialog;
  dialog.title = text::kSaveFolderTitle;
  dialog.folder = localSaveFolder();
  std::optional<std::string> chosen = ui_.chooseFolder(dialog);
  saveFolderDialogOpen_ = false;
  // A cancelled or empty choice leaves both the profile and the session's folder unchanged.
  if (!chosen || chosen->empty()) return;
  // Stored in the profile and kept for this session; the log line follows the store.
  ini::writeString(key::kSystem, "SAVE_AS_FOLDER", *chosen, context_.profilePath);
  {
    std::lock_guard lock(saveFolderMutex_);
    chosenSaveFolder_ = *chosen;
  }
  toolLog.log(format(text::kLocalSaveFolder, chosen->c_str()), false);
}

std::string PrintTool::logFolder() const {
  const std::string& base = context_.publicFolder.empty() ? context_.programFolder : context_.publicFolder;
  // As the logger names it when it opens.
  return base + "/log/";
}

void PrintTool::openLogFolder() {
  const std::string folder = logFolder();
  // A failed launch is only logged, with its reason.
  LaunchOutcome outcome = launcher_->openFile(folder);
  if (outcome.kind != LaunchOutcome::Done)
    toolLog.log(format(text::kLogFolderFailed, folder.c_str(), outcome.reason.c_str()), false);
}

void PrintTool::showWorkStatDialog() {
  // The dialog gets the login values current when it opens.
  const LoginValues login = service_.loginState().current();
  WorkStatDialog dialog(service_.work().fileSystemUrl(), login.employeeNumber, login.token, login.verifyCode, zq,
                        toolLog, ui_);
  dialog.show();
}

}  // namespace qor::print
