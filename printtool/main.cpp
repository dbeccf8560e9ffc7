// QorPrint: the print tool. Start-up runs before the window exists; then the main window lives on
// the Qt event loop until the tool ends.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "common/log.h"
#include "common/request_client.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "printtool/login/handover.h"
#include "printtool/files/file_work.h"
#include "printtool/window/main_window.h"
#include "printtool/service/print_service.h"
#include "printtool/service/service_control.h"
#include "printtool/tasks/task_processing.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "printtool/window/window_parts.h"
#include "ui/qt/qt_timer_table.h"
#include "ui/qt/qt_ui.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int signalNumber) {
  char c = static_cast<char>(signalNumber);
  ssize_t ignored = write(signalPipe[1], &c, 1);
  (void)ignored;
}

// The tool's log files, echoed to the standard error stream for whoever started the tool.
class ToolLog final : public qor::LogSink {
 public:
  explicit ToolLog(qor::LogConfig config) : logger(std::move(config)) {}
  void log(std::string_view text, bool fileOnly) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    logger.log(text, fileOnly);
  }
  qor::Logger logger;
};

// The parts of the tool that exist so far.
class ToolParts final : public qor::print::DesktopParts {
 public:
  ToolParts(qor::print::DocPrintContext desktop, qor::RequestClient& client, qor::Logger& logger,
            std::string dataFolder)
      : DesktopParts(std::move(desktop)), client_(client), logger_(logger), dataFolder_(std::move(dataFolder)) {}
  void startLog(int) override { logger_.open(dataFolder_); }
  void configureZqClient(int sslForTest, long timeoutMs) override {
    auto s = client_.settings();
    s.sslForTest = sslForTest;
    s.receiveTimeoutMs = timeoutMs;
    client_.configure(s);
  }
  // Registered accounts (PRINT_WORK 1) are checked with the server as a login checks them.
  bool checkAccount(const std::string& zqUrl, const std::string& account, const std::string& password,
                    std::string& accountName) override {
    return service && service->checkRegisteredAccount(zqUrl, account, password, accountName);
  }
  // The login and the print work; the settings are loaded by the time the organisation list is.
  void loadOrganisationList() override {
    if (!service || !settings) return;
    service->configure(settings());
    service->loadOrganisationList();
  }
  void fillLoginWindow() override {
    if (service) service->fillLoginWindow();
  }
  bool login() override { return service && service->login(); }
  // Logins from elsewhere, and stopping before an account change.
  void revalidateToken() override {
    // A login that is not valid any more leaves the tool logged out with the login window up.
    if (handOver && !handOver->revalidateToken() && service->environment().runMode == 0)
      service->ui().showMainWindow(true);
  }
  void openWebLoginPage() override {
    if (handOver) handOver->openWebLoginPage();
  }
  void switchAccountEnvironment(const qor::print::LoginArguments& a) override {
    if (handOver) handOver->switchAccountEnvironment(a.values[0], a.values[1], a.values[2], a.values[3], "");
  }
  void signToolLogin(const qor::print::LoginArguments& a) override {
    if (handOver) handOver->signToolLogin(a.values[0]);
  }
  void stopService() override {
    if (control) control->stopService();
  }
  // The start-up removal of old temporary files and the opened-attachment list of the file jobs.
  void purgeOldAttachments() override {
    if (fileWork) fileWork->purgeOldAttachments();
  }
  void restoreOpenedAttachments() override {
    if (fileWork) fileWork->restoreOpenedAttachments();
  }
  qor::print::FileWork* fileWork = nullptr;
  qor::print::PrintService* service = nullptr;
  qor::print::LoginHandOver* handOver = nullptr;
  qor::print::ServiceControl* control = nullptr;
  std::function<const qor::print::PrintSettings&()> settings;

 private:
  qor::RequestClient& client_;
  qor::Logger& logger_;
  std::string dataFolder_;
};

}  // namespace

int main(int argc, char** argv) {
  // Without a display the tool still runs (a session without a desktop, the tests).
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string commandLine = qor::joinCommandLineQuoted(arguments, qor::print::commandLineSwitches());

  qor::ui::QtUi ui;
  qor::ui::QtTimerTable timers;
  qor::print::LinuxStartupPlatform platform;
  qor::print::SelfUpdate noUpdate;
  qor::print::Startup startup(platform, noUpdate, ui);
  qor::print::StartupOutcome outcome = startup.run(commandLine);
  if (!outcome.run) return 0;

  const qor::print::StartupContext& context = outcome.context;
  qor::LogConfig logConfig = qor::LogConfig::forPrintTool(context.profilePath, context.programFolder);
  logConfig.deleteDays = qor::print::catalog::intValue(context.profilePath, "SYSTEM", "LOG_DELDAYS");
  ToolLog log(logConfig);
  qor::RequestClient zqClient(log);
  qor::print::RequestClientExchange zq(zqClient);
  qor::print::DocPrintContext desktop;
  desktop.profilePath = context.profilePath;
  desktop.programFolder = context.programFolder;
  desktop.log = &log;
  desktop.ui = &ui;
  ToolParts parts(desktop, zqClient, log.logger,
                  context.publicFolder.empty() ? context.programFolder : context.publicFolder);
  qor::print::PrintToolWindow window(outcome.context, ui, timers, log, zq, parts);
  qor::print::ServiceControl* control = nullptr;
  qor::print::FileWork* fileWorkForService = nullptr;
  qor::print::PrintService::Hooks serviceHooks;
  serviceHooks.printerList = [&] { return parts.printerList(); };
  serviceHooks.restart = [&] {
    if (control) control->restart();
  };
  qor::print::PrintService* servicePtr = nullptr;
  serviceHooks.startFolderWatch = [&] {
    if (fileWorkForService && servicePtr) fileWorkForService->startFolderWatch(servicePtr->state().exit);
  };
  serviceHooks.startSyncFolder = [&](const std::string& documentSystemUrl, const std::string& employeeNumber) {
    if (fileWorkForService && servicePtr)
      fileWorkForService->startSyncFolder(documentSystemUrl, employeeNumber, servicePtr->state().exit,
                                          servicePtr->state().stopWait);
  };
  qor::print::PrintService service(outcome.context, ui, timers, log, zq, serviceHooks);
  servicePtr = &service;
  parts.service = &service;
  window.shareLogin(service.loginState());
  // The jobs the print work receives are fetched, carried out and reported by the service's task
  // processing.
  qor::print::TaskProcessing& tasks = service.tasks();
  // File jobs (open, save, edit, list, rename, move, delete, mail, upload) and the attachment watch.
  qor::print::FileWorkSetup fileSetup;
  fileSetup.profilePath = context.profilePath;
  fileSetup.moduleBaseName = qor::moduleBaseName(qor::fileNameOf(qor::executablePath()));
  fileSetup.saveFolderSource = [&] { return window.settings().localSaveFolder; };
  qor::print::FileWork fileWork(log, ui, fileSetup);
  fileWork.registerJobs(tasks.fileJobs());
  parts.fileWork = &fileWork;
  fileWorkForService = &fileWork;
  parts.settings = [&]() -> const qor::print::PrintSettings& { return window.settings(); };

  // The login hand-over (signing tool, account switch, token check, watchdog) and the routines that
  // stop, end or replace the tool.
  qor::print::WatchdogLink watchdog;
  qor::print::LoginHandOver::Hooks handOverHooks;
  handOverHooks.setZqUrl = [&](const std::string& url) {
    qor::print::PrintSettings switched = window.settings();
    switched.zqUrl = url;
    switched.zqRoot = qor::print::zqServerRoot(url);
    service.configure(switched);
  };
  qor::print::LoginHandOver handOver(service, service.state(), service.loginState(), service.work(),
                                     service.supervision(), watchdog, handOverHooks);
  handOver.setAccountLogin(&service.accountLogin());
  qor::print::ServiceControl::Hooks controlHooks;
  controlHooks.stopBridgeListener = [&] {
    if (window.settings().runMode == 1 && window.context().networkingStarted) window.stopBridgeListener();
  };
  controlHooks.endMainWindow = [&] { app.quit(); };
  qor::print::ServiceControl serviceControl(service, service.state(), service.loginState(), service.work(),
                                            context.processId, qor::executablePath(), controlHooks);
  control = &serviceControl;
  parts.handOver = &handOver;
  parts.control = &serviceControl;
  timers.setHandler([&](int id) {
    if (!service.onTimer(id) && !handOver.onTimer(id) && !serviceControl.onTimer(id)) window.onTimer(id);
  });

  // Other copies and the watchdog reach the main window through its window endpoint.
  auto endpoint = qor::win::MessageWindow::create(
      qor::print::kMainWindowClass, qor::print::text::kToolTitle, [&](const qor::win::Message& m) -> intptr_t {
        if (m.msg == qor::win::WM_COMMAND) {
          // 1025-1028 come from the message window for the log's lines.
          if (auto answer = log.logger.answerWindowCommand(qor::win::loWord(m.wParam))) return *answer;
          window.onCommand(qor::win::loWord(m.wParam));
        }
        if (m.msg == qor::win::WM_COPYDATA) return handOver.onCopyData(m.lParam, m.data) ? 1 : 0;
        if (m.msg == qor::win::WM_CLOSE) {
          serviceControl.shutDown("WM_CLOSE");
          app.quit();
        }
        return 0;
      });
  std::unique_ptr<QSocketNotifier> endpointNotifier;
  if (endpoint) {
    endpointNotifier = std::make_unique<QSocketNotifier>(endpoint->notifyFd(), QSocketNotifier::Read);
    QObject::connect(endpointNotifier.get(), &QSocketNotifier::activated, [&] { endpoint->dispatchPending(); });
  }

  // SIGTERM and SIGINT end the tool as its exit command would, on the event loop.
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
      char c;
      ssize_t ignored = read(signalPipe[0], &c, 1);
      (void)ignored;
      serviceControl.shutDown(c == SIGINT ? "SIGINT" : "SIGTERM");
      app.quit();
    });
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }

  ui.setTrayHandler([&](qor::ui::TrayEvent event) {
    if (event != qor::ui::TrayEvent::DoubleClick) window.onTrayClick();
  });
  ui.setCommandHandler([&](int id) {
    if (service.onCommand(id)) return;
    if (id == qor::ui::control::kClose) ui.showMainWindow(false);
  });
  window.initDialog();
  ui.showMainWindow(true);
  int code = app.exec();
  (void)code;
  service.shutdown();
  fileWork.stop();
  log.logger.shutdown();
  startup.finish(outcome.context);
  return 0;
}
