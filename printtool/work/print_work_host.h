#pragma once
// What the login and the print work need from the main window. The print service implements every
// part of it (none has a default that would do nothing); tests implement it over the scripted user
// interface and the manual timer table.
#include <string>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "printtool/startup/settings.h"
#include "printtool/work/tray_icons.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::print {

class CPrintEng;

// Fixed facts of the running tool, settled before the login.
struct PrintWorkEnvironment {
  std::string profilePath;
  std::string programFolder;  // with a trailing separator; the relay is looked for here
  std::string computerName;
  std::string toolVersion;
  std::string zqUrl;     // the ZQ check page
  std::string zqRoot;    // the ZQ server root
  std::string batchUrl;  // the document system's batch URL (shown in the serving tooltip)
  std::string windowTitle = "墨舟工具";
  int runMode = 0;
  bool networkingStarted = true;
  int clientPort = 8700;
  bool showPort = false;
  int sslForTest = 0;
  long sendRequestTimeoutMs = 1200000;
  std::string localSaveFolder;
  long watchdogOverflowMs = 0;
};

// Task processing of one job answer (TASK "Y").
class TaskProcessor {
 public:
  virtual ~TaskProcessor() = default;
  virtual void process(const std::string& uid, CPrintEng& engine) = 0;
};

// The restart routine (the tool replaces itself with a new copy), for those built before it.
class RestartRoutine {
 public:
  virtual ~RestartRoutine() = default;
  virtual void restart() = 0;
};

class PrintWorkHost {
 public:
  virtual ~PrintWorkHost() = default;
  virtual const PrintWorkEnvironment& environment() = 0;
  virtual ui::Ui& ui() = 0;
  virtual ui::TimerTable& timers() = 0;
  virtual LogSink& log() = 0;
  // The ZQ request client.
  virtual ServerExchange& zq() = 0;
  // The printer list the main window holds (the XML <LIST>), sent with every wait request.
  virtual std::string printerList() = 0;
  virtual TaskProcessor& taskProcessor() = 0;
  // The restart routine (the tool replaces itself with a new copy).
  virtual void restart() = 0;
  // The serving tooltip of the current login (refreshed after connection changes).
  virtual void refreshServingTooltip() = 0;
  // The tooltip with every account's connection state (after a connection was lost or came back).
  virtual void showAccountStates() = 0;
  // Uploads the tool configuration after a login.
  virtual void uploadToolConfig() = 0;
  // A sync-folder thread for one listed account, when ENABLE_SYNC_FOLDER is 1.
  virtual void startSyncFolder(int accountIndex, const std::string& documentSystemUrl,
                               const std::string& employeeNumber) = 0;
  // The folder-watch thread, when ENABLE_SAVELOCAL is 1 and it is not running.
  virtual void startFolderWatch() = 0;
  // Menu command 32788 "指定連線帳號" leaves the tray menu.
  virtual void removeConnectAccountMenu() = 0;
  // A background version check that waited for the cycle to end; exiting only clears the mark.
  virtual void runPendingVersionCheck(bool exiting) = 0;
  // The per-account bookkeeping of earlier logins is cleared when another account logs in.
  virtual void clearAccountBookkeeping() = 0;
};

}  // namespace qor::print
