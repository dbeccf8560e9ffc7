#include "printtool/print_tool.h"

#include <cstdio>

#include "platform/locations.h"
#include "printtool/startup/settings_catalog.h"

namespace qor::print {
namespace {

LogConfig toolLogConfig(const StartupContext& context) {
  LogConfig config = LogConfig::forPrintTool(context.profilePath, context.programFolder);
  config.deleteDays = catalog::intValue(context.profilePath, key::kSystem, "LOG_DELDAYS");
  return config;
}

DocPrintContext desktopContext(const StartupContext& context, LogSink& log, ui::Ui& ui) {
  DocPrintContext desktop;
  desktop.profilePath = context.profilePath;
  desktop.programFolder = context.programFolder;
  desktop.log = &log;
  desktop.ui = &ui;
  return desktop;
}

}  // namespace

ToolLog::ToolLog(const StartupContext& context) : logger(toolLogConfig(context)) {}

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
               controlHooks()) {
  // The jobs the print work receives are fetched, carried out and reported by the service's task
  // processing; the file jobs among them are the file work's.
  fileWork_.registerJobs(service_.tasks().fileJobs());
  timers_.setHandler([this](int id) { onTimer(id); });
  ui_.setTrayHandler([this](ui::TrayEvent event) {
    if (event != ui::TrayEvent::DoubleClick) window_.onTrayClick();
  });
  ui_.setCommandHandler([this](int id) {
    if (service_.onCommand(id)) return;
    if (id == ui::control::kClose) ui_.showMainWindow(false);
  });
}

PrintTool::~PrintTool() = default;

FileWorkSetup PrintTool::fileWorkSetup() {
  FileWorkSetup setup;
  setup.profilePath = context_.profilePath;
  setup.moduleBaseName = moduleBaseName(fileNameOf(executablePath()));
  setup.saveFolderSource = [this] { return window_.settings().localSaveFolder; };
  return setup;
}

PrintService::Hooks PrintTool::serviceHooks() {
  PrintService::Hooks hooks;
  hooks.printerList = [this] { return DesktopParts::printerList(); };
  hooks.restart = this;
  hooks.startFolderWatch = [this](const PrintWorkState& state) { fileWork_.startFolderWatch(state.exit); };
  hooks.startSyncFolder = [this](const std::string& documentSystemUrl, const std::string& employeeNumber,
                                 const PrintWorkState& state) {
    fileWork_.startSyncFolder(documentSystemUrl, employeeNumber, state.exit, state.stopWait);
  };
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
    if (window_.settings().runMode == 1 && window_.context().networkingStarted) window_.stopBridgeListener();
  };
  hooks.endMainWindow = endMainWindow_;
  return hooks;
}

void PrintTool::open() {
  window_.initDialog();
  ui_.showMainWindow(true);
}

intptr_t PrintTool::onWindowMessage(const win::Message& m) {
  if (m.msg == win::WM_COMMAND) {
    // 1025-1028 come from the message window for the log's lines.
    if (auto answer = toolLog.logger.answerWindowCommand(win::loWord(m.wParam))) return *answer;
    window_.onCommand(win::loWord(m.wParam));
  }
  if (m.msg == win::WM_COPYDATA) return handOver_.onCopyData(m.lParam, m.data) ? 1 : 0;
  if (m.msg == win::WM_CLOSE) end("WM_CLOSE");
  return 0;
}

void PrintTool::end(const std::string& reason) {
  control_.shutDown(reason);
  if (endMainWindow_) endMainWindow_();
}

void PrintTool::close() {
  service_.shutdown();
  fileWork_.stop();
  toolLog.logger.shutdown();
}

void PrintTool::restart() {
  control_.restart();
}

void PrintTool::onTimer(int id) {
  if (!service_.onTimer(id) && !handOver_.onTimer(id) && !control_.onTimer(id)) window_.onTimer(id);
}

void PrintTool::startLog(int) {
  toolLog.logger.open(context_.publicFolder.empty() ? context_.programFolder : context_.publicFolder);
}

void PrintTool::configureZqClient(int sslForTest, long timeoutMs) {
  auto s = zqClient.settings();
  s.sslForTest = sslForTest;
  s.receiveTimeoutMs = timeoutMs;
  zqClient.configure(s);
}

// Registered accounts (PRINT_WORK 1) are checked with the server as a login checks them.
bool PrintTool::checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                             std::string& accountName) {
  return service_.checkRegisteredAccount(zqUrl, account, password, accountName);
}

// The settings are loaded by the time the organisation list is.
void PrintTool::loadOrganisationList() {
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

}  // namespace qor::print
