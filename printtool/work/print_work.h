#pragma once
// The print work: the accounts the ZQ server lists for the login, one worker thread per served
// account, and the wait cycles each worker runs against the document system's WaitPrint page.
//
// Workers share one WaitPrint lock, held for the whole cycle, so the accounts' cycles run one at a
// time. Stopping never waits for a long poll: every engine has its own request client, and stopping
// cancels the exchange in progress so its worker leaves the cycle at once.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/request_client.h"
#include "printtool/work/login_state.h"
#include "printtool/work/print_work_host.h"
#include "printtool/work/wait_supervision.h"
#include "printtool/work/work_state.h"

namespace qor::print {

class PrintWork;

// The print engine: one per worker, one more owned by the print work for stop requests.
class CPrintEng {
 public:
  explicit CPrintEng(LogSink& log);
  CPrintEng(const CPrintEng&) = delete;
  CPrintEng& operator=(const CPrintEng&) = delete;

  // Filled by the engine's own thread when it starts (fillEngine) and then read and written by that
  // thread alone: the worker's, or the main window's for the print work's own engine.
  std::string toolVersion;
  std::string computerName;
  std::string profilePath;
  std::string printerList;
  std::string programFolder;
  std::string loginId;  // LID of the last job
  int writePrinterList = 1;
  int writeFolderList = 0;
  bool trimAnswers = false;
  bool saveFolderTree = false;
  uint32_t threadId = 0;
  std::string localSaveFolder;
  int saveFolderDepth = 0;
  std::string batchUrl;
  std::string documentSystemUrl;
  uint16_t port = 80;
  int sslForTest = 0;
  long requestTimeoutMs = 1200000;

  // Written by the engine's thread, read by the supervision timers and the tooltip (main window).
  std::atomic<int> reLoginCount{0};
  std::atomic<int64_t> waitStart{-1};
  std::atomic<bool> disconnected{false};
  std::atomic<bool> inCycle{false};
  // Written by the stopping paths (main window, stop threads), polled by the engine's thread.
  std::atomic<bool> stop{false};
  // Set when the stopping paths cancelled this engine's exchange: its failure is not a fault.
  std::atomic<bool> abandoned{false};

  // Fills the address fields from a document system URL.
  void setDocumentSystemUrl(const std::string& url);
  RequestClient& client() { return client_; }

 private:
  RequestClient client_;
};

// Re-checks the login of the login window (AD login, then the ZQ password check); the account
// logged in (the ZQ employee number, else the account) on success.
class LoginRecheck {
 public:
  virtual ~LoginRecheck() = default;
  virtual std::optional<std::string> recheck() = 0;
};

// The error code of a wait answer: "" when none; the errCode of a MESSAGE opened but never closed;
// "-1" when the text is not an answer.
std::string waitAnswerErrorCode(std::string_view answer);
// Trailing blanks, CR, LF and tab cut, then everything after the last ">" (when one is found before
// the end). position is where the cut began (-1 when nothing after ">" was cut).
std::string trimAnswer(std::string_view answer, int& position);
// The wait request's time stamp: year, month, day, hour, minute, second without leading zeros.
std::string randStamp(const LocalTime& t);
// The save-folder tree of a folder: <FOLDER_ROOT PATH LAYER> with FOLDER and FILE entries.
std::string saveFolderTree(const std::string& folder, int depth);
// Does CONNECT_EMPNO select the employee number (a plain text search for ",U,", ",U" or "U,")?
bool connectListSelects(std::string_view connectEmpNo, std::string_view empNo);

class PrintWork {
 public:
  PrintWork(PrintWorkHost& host, PrintWorkState& state, LoginState& login, WaitSupervision& supervision);
  ~PrintWork();
  PrintWork(const PrintWork&) = delete;
  PrintWork& operator=(const PrintWork&) = delete;

  void setLoginRecheck(LoginRecheck* recheck) { recheck_ = recheck; }

  struct HandOver {
    std::string employeeNumber;
    std::string documentSystemUrl;
  };
  // Start print work; true when workers were started.
  bool start(const std::optional<HandOver>& handOver = std::nullopt);
  // StopThread: workers asked to end (not waited for), their long polls cancelled, the server told.
  void stopThread();
  // Stop all accounts at the server: each account is told once, the stop requests run side by side
  // on threads of their own and get kStopBoundMs before they are abandoned (logged), so a server that
  // does not answer can hold neither the exit nor the window that stops the service or restarts.
  void stopAllAccounts();
  // The window's thread waits this long when the user stops the service, switches account or ends
  // the tool: a pause of a few seconds is accepted there, the request time-out (minutes) is not. A
  // server that answers at all answers a stop well within it.
  static constexpr uint64_t kStopBoundMs = 3000;
  // The main window's stop request (account environment switch).
  void stopRequest(const std::string& baseUrl, const std::string& employeeNumber, const std::string& verifyCode,
                   const std::string& loginId);
  // Release the wait lock: the cycles in progress are cancelled, then one second passes.
  void releaseWaitLock();
  // The tool is ending: every worker is asked to end (at once, without waiting)...
  void requestShutdown();
  // ... and then joined. Also done by the destructor.
  void shutdown();

  // The worker routine; with no account index it looks its thread up (a bridge serving thread has none).
  void workerRoutine(std::optional<int> accountIndex);
  // One wait cycle of engine E for employee number U.
  void waitCycle(CPrintEng& engine, const std::string& employeeNumber);
  void stopWaitSeconds();
  // The engine's stop request (CPrintEng::stopFiles).
  void stopFiles(CPrintEng& engine, const std::string& employeeNumber, const std::string& verifyCode);
  // The bridge's one-off cycle for the calling thread's account.
  void oneOffCycle();
  // The bridge's direct wait-for-work call; values 1-6 as the bridge hands them.
  std::string directCall(const std::string& empNo, const std::string& token, const std::string& verifyCode,
                         const std::string& unused4, const std::string& unused5, const std::string& baseUrl);

  // Bookkeeping, for the tooltip, the tests and the hand-over.
  int listedCount() const { return listedCount_; }
  int workerCount() const { return workerCount_; }
  std::map<std::string, int> connectionStates() const;
  // Another account logged in: the states of the earlier login's accounts go.
  void clearConnectionStates();
  std::vector<std::string> servedAccounts() const;
  int waitLockHolders() const { return lockHolders_; }
  std::string documentSystemUrl() const {
    std::lock_guard lock(urlsMutex_);
    return documentSystemUrl_;
  }
  std::string fileSystemUrl() const {
    std::lock_guard lock(urlsMutex_);
    return fileSystemUrl_;
  }
  std::string wf2Url() const {
    std::lock_guard lock(urlsMutex_);
    return wf2Url_;
  }

 private:
  struct Account {
    std::string papyraUrl, empNo, serverUrl;
  };
  void fillEngine(CPrintEng& engine, const std::string& documentSystemUrl);
  std::optional<Account> servedAccount(int index);
  void startWorker(int index);
  void runWorker(int index, uint64_t generation);
  void workerLoop(std::optional<int> accountIndex, uint64_t generation);
  void setEngineWaitStart(CPrintEng& engine, int64_t value);
  std::optional<int> accountOfThread(uint32_t threadId);
  void registerEngine(CPrintEng* engine, bool makeCurrent);
  void unregisterEngine(CPrintEng* engine);
  void setConnectionState(const std::string& empNo, int state);
  void removeConnectionState(const std::string& employeeNumbers);
  // Sleeps ms in steps of a second; false when cut short by the engine's stop, exit or shutdown.
  bool hold(uint64_t ms, CPrintEng* engine);
  bool ending(CPrintEng* engine) const;
  void handleAnswer(CPrintEng& engine, const std::string& empNo, const std::string& url, const std::string& answer,
                    uint64_t requestTick, bool& restartAsked);
  void sendStop(CPrintEng& engine, const std::string& url, const std::string& body, const std::string& empNo);
  // The stop requests of accounts not told yet (claimed here), sent as stopAllAccounts describes.
  void stopAccounts(const std::vector<int>& indexes);
  bool reloginAfterNotLoggedIn();

  PrintWorkHost& host_;
  PrintWorkState& state_;
  LoginState& login_;
  WaitSupervision& supervision_;
  LoginRecheck* recheck_ = nullptr;
  CPrintEng mainEngine_;

  mutable std::mutex accountsMutex_;  // guards the account tables below
  int nextIndex_ = 0;
  std::map<int, Account> accounts_;
  std::map<int, int> listedToIndex_;
  std::map<uint32_t, int> threadToIndex_;
  std::map<int, std::thread> workers_;
  std::set<int> stopsSent_;           // accounts the server has been told to stop
  std::vector<std::thread> retired_;  // workers asked to end, joined once ended or at shutdown
  std::set<std::thread::id> ended_;   // workers whose routine has returned
  std::atomic<int> listedCount_{0};
  std::atomic<int> workerCount_{0};

  mutable std::mutex connectionMutex_;  // guards connection states
  std::map<std::string, int> connectionStates_;

  mutable std::mutex enginesMutex_;  // guards the live engines
  std::set<CPrintEng*> engines_;
  CPrintEng* currentEngine_ = nullptr;

  std::mutex waitPrintLock_;
  std::atomic<int> lockHolders_{0};
  std::mutex scanFolderLock_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<uint64_t> generation_{0};  // raised by StopThread; workers of older starts do not begin

  mutable std::mutex urlsMutex_;  // guards the URLs of the first listed account
  std::string documentSystemUrl_, fileSystemUrl_, wf2Url_;
};

}  // namespace qor::print
