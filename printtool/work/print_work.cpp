/*
 * Runs the print tool's long-poll work. start gets the account list from a hand-over or a file
 * server answer, records each account under a fresh index and starts one worker thread per served
 * account. Each worker loops through waitCycle, which under waitPrintLock_ posts a wait request
 * carrying the printer list and an optional save-folder tree. handleAnswer then runs a task, backs
 * off, marks the account disconnected or counts a not-logged-in answer for workerLoop's re-login.
 * stopThread ends a start by bumping generation_, cancelling registered engines and sending
 * time-bounded stop requests, and shutdown joins every thread; accounts and threads are guarded by
 * accountsMutex_, engines by enginesMutex_, and connection states by connectionMutex_.
 */
#include "printtool/work/print_work.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>

#include "common/xml_light.h"
#include "common/xml_util.h"
#include "common/xmldoc.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/format.h"
#include "printtool/work/work_texts.h"

namespace qor::print {
namespace {

constexpr int kTimerWaitSeconds = timer_id::kWaitSeconds;
constexpr int kTimerRestart = timer_id::kRestart;
constexpr int kTimerLogout = timer_id::kLogout;

// The kernel thread id, not std::thread::id: it is the key of threadToIndex_ and the engine's
// threadId handed to supervision_.
uint32_t currentThreadId() {
  return static_cast<uint32_t>(::syscall(SYS_gettid));
}

const char* yesNo(bool b) {
  return b ? "true" : "false";
}

// Reads major and minor from the kernel release, e.g. "5.15.0" gives 5 and 15; a failed uname or a
// release not starting with digits leaves 0 for whatever is not read.
std::string osText() {
  int major = 0, minor = 0;
  utsname u{};
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
  return format(text::kOsText, major, minor);
}

std::string esc(const std::string& s) {
  return xmlEscape(s, true);
}

// The first MESSAGE text of an answer read by the light tree reader (under RESPONSE, or at the top).
std::string messageText(XmlLightTree& tree) {
  std::string textOut;
  tree.toTop();
  if (tree.toChild("RESPONSE") && tree.toChild("MESSAGE") && tree.getText(textOut)) return textOut;
  tree.toTop();
  if (tree.toChild("MESSAGE") && tree.getText(textOut)) return textOut;
  return {};
}

// remaining counts the levels still to enter. 0 lists a folder's entries without entering its
// subfolders and 1 enters one more level. A negative start keeps descending until the count
// reaches -64, e.g. -1 goes down 64 levels below the root.
void fillFolder(XmlDoc& doc, const std::filesystem::path& folder, int remaining) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden entries
    std::error_code typeError;
    // symlink_status does not follow links, so a link is neither a directory nor a regular file
    // here and is skipped; a linked folder is never walked.
    auto status = entry.symlink_status(typeError);
    if (typeError) continue;
    if (std::filesystem::is_directory(status)) {
      // On a failed addChild the cursor did not move, so skipping toParent keeps it on the current
      // folder.
      if (doc.addChild("FOLDER") != hr::S_OK) continue;
      doc.setAttribute("NAME", name);
      if (remaining != 0 && remaining > -64) fillFolder(doc, entry.path(), remaining - 1);
      doc.toParent();
    } else if (std::filesystem::is_regular_file(status)) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0) continue;
      std::tm tm{};
      time_t modified = st.st_mtime;
      localtime_r(&modified, &tm);
      // Pads one-digit fields, e.g. minute 7 is written "07"; the year is printed as is.
      auto two = [](int v) { return v < 10 ? "0" : ""; };
      std::string modify = format("%d-%s%d-%s%d %s%d:%s%d", tm.tm_year + 1900, two(tm.tm_mon + 1), tm.tm_mon + 1,
                                  two(tm.tm_mday), tm.tm_mday, two(tm.tm_hour), tm.tm_hour, two(tm.tm_min), tm.tm_min);
      if (doc.addChild("FILE") != hr::S_OK) continue;
      doc.setAttribute("NAME", name);
      // Only the low 32 bits of the size are written.
      doc.setAttribute("SIZE", std::to_string(static_cast<uint32_t>(st.st_size & 0xFFFFFFFFu)));
      doc.setAttribute("MODIFY", modify);
      doc.toParent();
    }
  }
}

// An engine for one stop request, with the main engine's identity and request settings.
std::unique_ptr<CPrintEng> stopEngine(CPrintEng& main, const std::string& documentSystemUrl, const std::string& loginId,
                                      LogSink& log) {
  // A separate engine, so marking it abandoned or closing its client affects only this stop, not
  // the main engine or a worker's.
  auto e = std::make_unique<CPrintEng>(log);
  e->profilePath = main.profilePath;
  e->programFolder = main.programFolder;
  e->toolVersion = main.toolVersion;
  e->computerName = main.computerName;
  e->loginId = loginId;
  e->setDocumentSystemUrl(documentSystemUrl);
  e->client().configure(main.client().settings());
  return e;
}

// A stop request with an engine and a thread of its own, so that it can be abandoned alone.
struct PendingStop {
  std::string empNo, verifyCode;
  std::unique_ptr<CPrintEng> engine;
  std::thread thread;
  // Set by the stop's own thread under sendStopsBounded's doneMutex and read there under the same
  // lock.
  bool done = false;
};

// Sends the stops side by side and waits for them at most boundMs; each one not answered by then is
// abandoned and logged with `reason`. The bound is measured on the clock; the short waits only look
// at it again. Between them the calls other threads wait on are served (on the user-interface
// thread): a worker in a tray update or a question is never left waiting for this wait.
void sendStopsBounded(std::vector<PendingStop>& stops, uint64_t boundMs, const char* reason, LogSink& log, ui::Ui& ui,
                      const std::function<void(PendingStop&)>& send) {
  if (stops.empty()) return;
  std::mutex doneMutex;
  std::condition_variable doneMoved;
  for (PendingStop& stop : stops) {
    // Each thread holds a pointer into stops and references to the locals, so stops must keep its
    // size and this function must not return before every thread is joined, as the last loop does.
    stop.thread = std::thread([&, s = &stop] {
      send(*s);
      std::lock_guard lock(doneMutex);
      s->done = true;
      doneMoved.notify_all();
    });
  }
  auto allDone = [&] { return std::all_of(stops.begin(), stops.end(), [](const PendingStop& s) { return s.done; }); };
  auto& clock = qor::clock();
  const uint64_t deadline = clock.tickMs() + boundMs;
  for (;;) {
    {
      std::unique_lock lock(doneMutex);
      if (allDone() || clock.tickMs() >= deadline) break;
      // The 20 ms wait bounds how long serveWaitingCalls goes unserved and how late the deadline
      // is noticed; a notify only ends it sooner.
      doneMoved.wait_for(lock, std::chrono::milliseconds(20));
    }
    ui.serveWaitingCalls();
  }
  {
    std::lock_guard lock(doneMutex);
    for (PendingStop& stop : stops) {
      if (stop.done) continue;
      // abandoned keeps sendStop from trying the relay afterwards, and closing the client ends its
      // exchange so the join below returns. The bound limits the wait before abandoning, not the
      // join.
      stop.engine->abandoned = true;
      stop.engine->client().setClosing(true);
      log.log(format(text::kStopAbandoned, stop.empNo.c_str(), static_cast<int>(boundMs), reason));
    }
  }
  for (PendingStop& stop : stops) stop.thread.join();
}

}  // namespace

CPrintEng::CPrintEng(LogSink& log) : client_(log) {}

void CPrintEng::setDocumentSystemUrl(const std::string& url) {
  documentSystemUrl = url;
  port = url.find("https://") != std::string::npos ? 443 : 80;
  batchUrl = url + "batch/";
}

std::string waitAnswerErrorCode(std::string_view answer) {
  std::string code;
  // There are three outcomes. An opened MESSAGE with no closing tag yields the errCode value: at
  // most five characters starting nine after "errCode=" (past its quote), cut at the first quote,
  // so errCode='100' gives "100". An answer without "<RESPONSE returnValue=" yields "-1", and
  // anything else yields "".
  if (answer.find("<MESSAGE>") != std::string_view::npos && answer.find("</MESSAGE>") == std::string_view::npos) {
    auto at = answer.find("errCode=");
    if (at != std::string_view::npos) {
      size_t from = at + 9;
      if (from < answer.size()) {
        std::string_view part = answer.substr(from, 5);
        auto cut = part.find('\'');
        if (cut == std::string_view::npos) cut = part.find('"');
        code = std::string(part.substr(0, cut));
      }
    }
  } else if (answer.find("<RESPONSE returnValue=") == std::string_view::npos) {
    code = "-1";
  }
  return code;
}

std::string trimAnswer(std::string_view answer, int& position) {
  position = -1;
  size_t end = answer.size();
  // Trailing spaces, CR, LF and tabs are dropped first. position is set only when text remains
  // after the last '>', e.g. "<A/>\r\nxy " keeps "<A/>" with position 4, while "<A/>\r\n" keeps
  // "<A/>" with position -1.
  while (end > 0 &&
         (answer[end - 1] == ' ' || answer[end - 1] == '\r' || answer[end - 1] == '\n' || answer[end - 1] == '\t'))
    --end;
  std::string_view kept = answer.substr(0, end);
  auto last = kept.rfind('>');
  if (last != std::string_view::npos && last + 1 < kept.size()) {
    position = static_cast<int>(last + 1);
    kept = kept.substr(0, last + 1);
  }
  return std::string(kept);
}

std::string randStamp(const LocalTime& t) {
  // Fields are joined without padding, e.g. hour 9 and minute 5 give "95"; the stamp ends the wait
  // and stop URLs.
  return format("%d%d%d%d%d%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string saveFolderTree(const std::string& folder, int depth) {
  XmlDoc doc;
  // Answers an empty string when the root element cannot be made. LAYER records the depth as
  // given, a negative depth included.
  if (failed(doc.loadXML("<FOLDER_ROOT/>")) || doc.toChild("/FOLDER_ROOT") != hr::S_OK) return {};
  doc.setAttribute("PATH", folder);
  doc.setAttribute("LAYER", format("%d", depth));
  fillFolder(doc, folder, depth);
  // Puts the cursor back on the root before the tree is serialized.
  doc.toChild("/FOLDER_ROOT");
  std::string xml;
  doc.getXml(xml);
  return xml;
}

bool connectListSelects(std::string_view list, std::string_view empNo) {
  // Matches the employee number when a comma precedes it, follows it or surrounds it, anywhere in
  // the list.
  std::string u(empNo);
  return list.find("," + u + ",") != std::string_view::npos || list.find("," + u) != std::string_view::npos ||
         list.find(u + ",") != std::string_view::npos;
}

PrintWork::PrintWork(PrintWorkHost& host, PrintWorkState& state, LoginState& login, WaitSupervision& supervision)
    : host_(host), state_(state), login_(login), supervision_(supervision), mainEngine_(host.log()) {
  const auto& env = host_.environment();
  mainEngine_.profilePath = env.profilePath;
  mainEngine_.programFolder = env.programFolder;
  mainEngine_.toolVersion = env.toolVersion;
  mainEngine_.computerName = env.computerName;
  auto s = mainEngine_.client().settings();
  s.installFolder = env.programFolder;
  s.sslForTest = env.sslForTest;
  s.receiveTimeoutMs = env.sendRequestTimeoutMs;
  mainEngine_.client().configure(s);
}

PrintWork::~PrintWork() {
  shutdown();
}

void PrintWork::requestShutdown() {
  // Set before taking the lock, so a worker whose engine is not yet registered still sees the flag
  // at its own check after registerEngine and stops.
  shuttingDown_ = true;
  std::lock_guard lock(enginesMutex_);
  // Closing, not just cancelling: a worker in the middle of a job must not begin another exchange.
  for (auto* e : engines_) {
    e->stop = true;
    e->client().setClosing(true);
  }
}

void PrintWork::shutdown() {
  requestShutdown();
  std::vector<std::thread> all;
  {
    std::lock_guard lock(accountsMutex_);
    // Threads are moved out under the lock and joined after it is released, because a worker
    // ending in runWorker takes accountsMutex_ and would otherwise block the join.
    for (auto& [index, t] : workers_) all.push_back(std::move(t));
    workers_.clear();
    for (auto& t : retired_) all.push_back(std::move(t));
    retired_.clear();
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
}

bool PrintWork::ending(CPrintEng* engine) const {
  return shuttingDown_ || state_.exit || (engine && engine->stop);
}

bool PrintWork::hold(uint64_t ms, CPrintEng* engine) {
  // Measured against the tick, so the hold lasts ms however long each step really took.
  auto& clock = qor::clock();
  const uint64_t deadline = clock.tickMs() + ms;
  // Sleeps at most one second per step so an ending is noticed within about a second, e.g. 2500 ms
  // sleeps 1000, 1000 and 500. false means the hold ended early.
  for (uint64_t now = clock.tickMs(); now < deadline; now = clock.tickMs()) {
    if (ending(engine)) return false;
    clock.sleepMs(std::min<uint64_t>(1000, deadline - now));
  }
  return true;
}

void PrintWork::setConnectionState(const std::string& empNo, int value) {
  std::lock_guard lock(connectionMutex_);
  connectionStates_[empNo] = value;
}

void PrintWork::removeConnectionState(const std::string& employeeNumbers) {
  std::lock_guard lock(connectionMutex_);
  // Removes only the first key, in map order, that occurs anywhere inside employeeNumbers.
  for (auto it = connectionStates_.begin(); it != connectionStates_.end(); ++it) {
    if (employeeNumbers.find(it->first) != std::string::npos) {
      connectionStates_.erase(it);
      return;
    }
  }
}

std::map<std::string, int> PrintWork::connectionStates() const {
  std::lock_guard lock(connectionMutex_);
  return connectionStates_;
}

void PrintWork::clearConnectionStates() {
  std::lock_guard lock(connectionMutex_);
  connectionStates_.clear();
}

std::vector<std::string> PrintWork::servedAccounts() const {
  std::lock_guard lock(accountsMutex_);
  std::vector<std::string> out;
  // Only indexes with a worker in workers_ count; retired threads and accounts that are listed but
  // not served are left out.
  for (const auto& [index, t] : workers_) {
    auto it = accounts_.find(index);
    if (it != accounts_.end()) out.push_back(it->second.empNo);
  }
  return out;
}

void PrintWork::registerEngine(CPrintEng* engine, bool makeCurrent) {
  std::lock_guard lock(enginesMutex_);
  engines_.insert(engine);
  // Only the current engine's wait start is mirrored into state_. oneOffCycle and directCall
  // register without making their engines current.
  if (makeCurrent) {
    currentEngine_ = engine;
    state_.hasCurrentEngine = true;
    state_.currentWaitStart = engine->waitStart.load();
  }
}

void PrintWork::unregisterEngine(CPrintEng* engine) {
  std::lock_guard lock(enginesMutex_);
  engines_.erase(engine);
  if (currentEngine_ == engine) {
    currentEngine_ = nullptr;
    state_.hasCurrentEngine = false;
    state_.currentWaitStart = -1;
  }
}

void PrintWork::setEngineWaitStart(CPrintEng& engine, int64_t value) {
  // The engine's own value is set outside the lock; only the mirror in state_ needs enginesMutex_
  // to stay in step with currentEngine_.
  engine.waitStart = value;
  std::lock_guard lock(enginesMutex_);
  if (currentEngine_ == &engine) state_.currentWaitStart = value;
}

std::optional<int> PrintWork::accountOfThread(uint32_t threadId) {
  std::lock_guard lock(accountsMutex_);
  auto it = threadToIndex_.find(threadId);
  if (it == threadToIndex_.end()) return std::nullopt;
  return it->second;
}

void PrintWork::fillEngine(CPrintEng& engine, const std::string& documentSystemUrl) {
  const auto& env = host_.environment();
  // Records the calling thread's id and rereads the save-folder settings from the profile on every
  // fill; a worker calls it on its own thread.
  engine.threadId = currentThreadId();
  engine.profilePath = env.profilePath;
  engine.computerName = env.computerName;
  engine.toolVersion = env.toolVersion;
  engine.printerList = host_.printerList();
  engine.programFolder = env.programFolder;
  engine.setDocumentSystemUrl(documentSystemUrl);
  engine.sslForTest = env.sslForTest;
  engine.requestTimeoutMs = env.sendRequestTimeoutMs;
  engine.localSaveFolder = env.localSaveFolder;
  engine.saveFolderDepth = ini::getInt("SYSTEM", "SAVELOCAL_TREE", 0, env.profilePath);
  engine.saveFolderTree = ini::getInt("SYSTEM", "ENABLE_SAVELOCAL", 0, env.profilePath) == 1;
  auto s = engine.client().settings();
  s.installFolder = env.programFolder;
  s.sslForTest = env.sslForTest;
  s.receiveTimeoutMs = env.sendRequestTimeoutMs;
  engine.client().configure(s);
}

// --- start and stop ---

bool PrintWork::start(const std::optional<HandOver>& handOver) {
  auto& log = host_.log();
  const auto& env = host_.environment();
  const std::string profile = env.profilePath;
  std::string fileSystemUrl, documentSystemUrl, wf2Url;

  // Forgets the listed accounts, ends the previous start's workers through stopThread, and pauses
  // a second before the listed count starts again from zero.
  auto resetWork = [&] {
    {
      std::lock_guard lock(accountsMutex_);
      accounts_.clear();
      listedToIndex_.clear();
    }
    stopThread();
    state_.stopWait = false;
    qor::clock().sleepMs(1000);
    listedCount_ = 0;
  };
  auto afterList = [&] {
    // The connect-account menu item is removed when at most two accounts were listed.
    if (listedCount_ <= 2) host_.removeConnectAccountMenu();
    if (ini::getInt("SYSTEM", "ENABLE_SAVELOCAL", 0, profile) == 1) host_.startFolderWatch();
    state_.stopWait = false;
  };
  const bool syncFolders = ini::getInt("SYSTEM", "ENABLE_SYNC_FOLDER", 0, profile) == 1;

  // A hand-over with a document system URL skips the file server request. Its one account, listed
  // first, uses that URL as both its document system URL and its server URL, and is always served.
  if (handOver && !handOver->documentSystemUrl.empty()) {
    {
      std::lock_guard lock(urlsMutex_);
      documentSystemUrl_ = handOver->documentSystemUrl;
      fileSystemUrl_ = handOver->documentSystemUrl;
      wf2Url_ = ini::getString("SYSTEM", "WF2", "", 512, profile);
    }
    resetWork();
    int index;
    {
      std::lock_guard lock(accountsMutex_);
      index = nextIndex_++;
      accounts_[index] = {handOver->documentSystemUrl, handOver->employeeNumber, handOver->documentSystemUrl};
      listedToIndex_[1] = index;
    }
    listedCount_ = 1;
    log.log(format(text::kAccountEnabled, handOver->employeeNumber.c_str()));
    startWorker(index);
    setConnectionState(handOver->employeeNumber, 1);
    if (syncFolders) host_.startSyncFolder(index, handOver->documentSystemUrl, handOver->employeeNumber);
    afterList();
    return true;
  }

  // Asks the file server for the account list. A transport error, an unparsable answer or a
  // returnValue other than "true" ends the start with false before any worker is touched.
  const std::string request = format(text::kFileServerRequest, esc(login_.current().employeeNumber).c_str());
  log.log(connectionCountText(1));
  std::string response;
  int status = host_.zq().send(env.zqUrl, request, response);
  log.log(exchangeLogText(env.zqUrl, request, response));
  if (status != 0) return false;

  XmlDoc doc;
  if (failed(doc.loadXML(response))) return false;
  std::string returnValue;
  doc.getAttribute("returnValue", returnValue);
  if (returnValue != "true") return false;

  bool matchedBlock = false;
  if (handOver && !handOver->employeeNumber.empty()) {
    std::string xpath = "/RESPONSE/GET_FILESERVERURL/I[@EMP_NO=\"" + handOver->employeeNumber + "\"]";
    matchedBlock = doc.toChild(xpath) == hr::S_OK;
  }
  if (!matchedBlock && doc.toChild("/RESPONSE/GET_FILESERVERURL/I") != hr::S_OK) return false;

  doc.getAttribute("SERVER_URL", fileSystemUrl);
  doc.getAttribute("PAPYRA_URL", documentSystemUrl);
  doc.getAttribute("WF2_URL", wf2Url);
  if (wf2Url.empty()) wf2Url = ini::getString("SYSTEM", "WF2", "", 512, profile);
  {
    std::lock_guard lock(urlsMutex_);
    fileSystemUrl_ = fileSystemUrl;
    documentSystemUrl_ = documentSystemUrl;
    wf2Url_ = wf2Url;
  }

  // Read before resetWork, which ends the previous start's workers.
  const int fullConnect = ini::getInt("SYSTEM", "FULL_CONNECT_SUPPORT", 0, profile);
  const std::string connectEmpNo = ini::getString("SYSTEM", "CONNECT_EMPNO", "", 128, profile);
  resetWork();

  do {
    std::string papyra, empNo, server;
    doc.getAttribute("PAPYRA_URL", papyra);
    doc.getAttribute("EMP_NO", empNo);
    doc.getAttribute("SERVER_URL", server);
    int index;
    {
      std::lock_guard lock(accountsMutex_);
      index = nextIndex_++;
      accounts_[index] = {papyra, empNo, server};
      listedToIndex_[listedCount_ + 1] = index;
    }
    ++listedCount_;
    bool served;
    // An account is served when the block was matched or FULL_CONNECT_SUPPORT is 1. Otherwise, a
    // set CONNECT_EMPNO or a third or later listed account must be selected by the list. E.g. with
    // three accounts and no CONNECT_EMPNO, the first two are served and the third is matched
    // against an empty list and is not served.
    if (matchedBlock || fullConnect == 1)
      served = true;
    else if (!connectEmpNo.empty() || listedCount_ > 2)
      served = connectListSelects(connectEmpNo, empNo);
    else
      served = true;
    if (served) {
      log.log(format(text::kAccountEnabled, empNo.c_str()));
      startWorker(index);
      setConnectionState(empNo, 1);
    } else {
      log.log(format(text::kAccountNotEnabled, empNo.c_str()));
      setConnectionState(empNo, 0);
    }
    // Folder sync starts for every listed account, served or not.
    if (syncFolders) host_.startSyncFolder(index, papyra, empNo);
  } while (!matchedBlock && doc.toNext("I") == hr::S_OK);

  afterList();
  return true;
}

void PrintWork::startWorker(int index) {
  // generation_ is captured before the thread starts. runWorker compares it under accountsMutex_,
  // so a stop in between makes the new worker return at once.
  const uint64_t generation = generation_;
  std::thread worker([this, index, generation] { runWorker(index, generation); });
  std::lock_guard lock(accountsMutex_);
  // Workers of earlier starts that have ended are joined here, so a long run does not collect them.
  for (auto t = retired_.begin(); t != retired_.end();) {
    // ended_ holds the ids of threads that have left runWorker, so joining them here waits only
    // for their return. A retired thread still running is left for a later call or for shutdown.
    if (ended_.erase(t->get_id()) != 0) {
      t->join();
      t = retired_.erase(t);
    } else {
      ++t;
    }
  }
  auto it = workers_.find(index);
  // A joinable std::thread must not be destroyed, so the thread being replaced at this index moves
  // to retired_.
  if (it != workers_.end()) retired_.push_back(std::move(it->second));
  workers_[index] = std::move(worker);
}

void PrintWork::stopThread() {
  host_.log().log(text::kStopThread);
  state_.stopWait = true;
  supervision_.clear();
  listedCount_ = 0;
  // The workers of this start end: their cycles in progress are cancelled so none waits for a long
  // poll, and they are marked first so that an answer the stop request brings does not keep them.
  ++generation_;
  {
    std::lock_guard lock(enginesMutex_);
    for (auto* e : engines_) {
      e->stop = true;
      e->abandoned = true;
      // When the tool is ending, a worker in the middle of a job must not begin another exchange.
      if (state_.exit)
        e->client().setClosing(true);
      else
        e->client().cancel();
    }
  }
  // Sends the stop requests, bounded by kStopBoundMs, before the workers' threads move to
  // retired_; startWorker or shutdown joins them later.
  stopAllAccounts();
  std::lock_guard lock(accountsMutex_);
  for (auto& [index, t] : workers_) retired_.push_back(std::move(t));
  workers_.clear();
  // Once this is cleared, accountOfThread finds nothing for the threads of the ended start.
  threadToIndex_.clear();
}

void PrintWork::stopAllAccounts() {
  std::vector<int> indexes;
  {
    std::lock_guard lock(accountsMutex_);
    for (const auto& [index, a] : accounts_) indexes.push_back(index);
  }
  stopAccounts(indexes);
}

void PrintWork::stopAccounts(const std::vector<int>& indexes) {
  std::vector<PendingStop> stops;
  {
    std::lock_guard lock(accountsMutex_);
    for (int index : indexes) {
      auto it = accounts_.find(index);
      // Accounts without a document system URL or an employee number get no stop. An index already
      // in stopsSent_ is skipped, so this function never sends a second stop for the same index.
      if (it == accounts_.end() || it->second.papyraUrl.empty() || it->second.empNo.empty()) continue;
      if (!stopsSent_.insert(index).second) continue;
      PendingStop stop;
      stop.empNo = it->second.empNo;
      // Engines are built under the lock but sent after it is released, so workers can take
      // accountsMutex_ meanwhile; these stops carry no verify code.
      stop.engine = stopEngine(mainEngine_, it->second.papyraUrl, mainEngine_.loginId, host_.log());
      stops.push_back(std::move(stop));
    }
  }
  sendStopsBounded(stops, kStopBoundMs,
                   state_.exit || shuttingDown_ ? text::kStopReasonEnding : text::kStopReasonServiceStops, host_.log(),
                   host_.ui(), [this](PendingStop& s) { stopFiles(*s.engine, s.empNo, s.verifyCode); });
}

void PrintWork::stopRequest(const std::string& baseUrl, const std::string& employeeNumber,
                            const std::string& verifyCode, const std::string& loginId) {
  // Re-pointing mainEngine_ also sets the login id that later stop engines built by stopAccounts
  // take from it.
  mainEngine_.setDocumentSystemUrl(baseUrl);
  mainEngine_.loginId = loginId;
  std::vector<PendingStop> stops(1);
  stops[0].empNo = employeeNumber;
  stops[0].verifyCode = verifyCode;
  stops[0].engine = stopEngine(mainEngine_, baseUrl, loginId, host_.log());
  sendStopsBounded(stops, kStopBoundMs,
                   state_.exit || shuttingDown_ ? text::kStopReasonEnding : text::kStopReasonHostMoves, host_.log(),
                   host_.ui(), [this](PendingStop& s) { stopFiles(*s.engine, s.empNo, s.verifyCode); });
}

void PrintWork::releaseWaitLock() {
  // Acts only while a wait cycle holds waitPrintLock_. Its in-cycle engines are cancelled and
  // marked abandoned, which keeps waitCycle from treating the cancelled exchange as a transport
  // failure. It then pauses a second without taking the lock itself.
  if (lockHolders_ <= 0) return;
  {
    std::lock_guard lock(enginesMutex_);
    for (auto* e : engines_) {
      if (!e->inCycle) continue;
      e->abandoned = true;
      e->client().cancel();
    }
  }
  qor::clock().sleepMs(1000);
}

// --- the worker ---

// The account a worker serves; none, with the reason logged, when its document system path or its
// employee number is missing (a worker must never post to a relative URL or for nobody).
std::optional<PrintWork::Account> PrintWork::servedAccount(int index) {
  LogSink& log = host_.log();
  Account account;
  {
    std::lock_guard lock(accountsMutex_);
    auto it = accounts_.find(index);
    if (it != accounts_.end()) account = it->second;
  }
  // An index missing from accounts_ yields an empty account and is reported as a missing document
  // system path.
  if (account.papyraUrl.empty()) {
    log.log(text::kNoPapyraPath);
    return std::nullopt;
  }
  if (account.empNo.empty()) {
    log.log(text::kNoEmpNo);
    return std::nullopt;
  }
  return account;
}

void PrintWork::runWorker(int index, uint64_t generation) {
  {
    std::lock_guard lock(accountsMutex_);
    if (generation != generation_) return;  // stopped before it ran
    // The kernel id maps this thread to its account for workerLoop's accountOfThread lookup.
    threadToIndex_[currentThreadId()] = index;
  }
  workerLoop(std::nullopt, generation);
  std::lock_guard lock(accountsMutex_);
  // Recorded so startWorker can join this thread once it is retired.
  ended_.insert(std::this_thread::get_id());
}

void PrintWork::workerRoutine(std::optional<int> accountIndex) {
  // Runs with whatever generation is current at the call; a given index bypasses the thread
  // lookup.
  workerLoop(accountIndex, generation_);
}

void PrintWork::workerLoop(std::optional<int> accountIndex, uint64_t generation) {
  auto& log = host_.log();
  const uint32_t tid = currentThreadId();
  std::unique_ptr<CPrintEng> engine;
  try {
    // The engine is made before the account is resolved. The early returns below all come before
    // registerEngine and leave workerCount_ untouched.
    engine = std::make_unique<CPrintEng>(log);
  } catch (const std::exception&) {
    log.log(format(text::kWorkerCreateFailed, static_cast<int>(tid)));
    return;
  }
  std::optional<int> index = accountIndex ? accountIndex : accountOfThread(tid);
  if (!index) return;
  log.log(format(text::kWorkerCreated, static_cast<int>(tid)));
  const std::optional<Account> served = servedAccount(*index);
  if (!served) return;
  const Account& account = *served;
  const std::string empNo = account.empNo;

  fillEngine(*engine, account.papyraUrl);
  registerEngine(engine.get(), true);
  // Covers a shutdown requested after the engine was made but before it was registered, which
  // requestShutdown could not yet reach.
  if (shuttingDown_) engine->stop = true;
  ++workerCount_;
  try {
    bool inSeries = false, seenStopWait = false;
    // A bumped generation_ ends this loop after its current round, as stopThread relies on.
    while (!engine->stop && !shuttingDown_ && generation == generation_) {
      log.log(text::kEntryWaitPrint);
      // While a flag is set, the worker idles in 100 ms steps. exit sends this account's stop and
      // ends the loop; stopWait is cleared after one round; chgAcct keeps it idling until cleared.
      // Entering and leaving the idle series are each logged once.
      if (state_.exit || state_.stopWait || state_.chgAcct) {
        bool stopWait = state_.stopWait;
        if (stopWait && !seenStopWait) {
          log.log(format(text::kEnterStopLoop, yesNo(state_.exit), yesNo(stopWait), yesNo(state_.chgAcct), "false"));
          seenStopWait = true;
        } else if (!seenStopWait) {
          log.log(format(text::kStopLoopFlags, yesNo(state_.exit), yesNo(stopWait), yesNo(state_.chgAcct), "false"));
        }
        inSeries = true;
        if (state_.exit) {
          stopAccounts({*index});  // nothing when the stopping path has told the server already
          break;
        }
        if (stopWait) state_.stopWait = false;
        qor::clock().sleepMs(100);
        continue;
      }
      if (inSeries) {
        log.log(
            format(text::kLeaveStopLoop, yesNo(state_.exit), yesNo(state_.stopWait), yesNo(state_.chgAcct), "false"));
        inSeries = false;
        seenStopWait = false;
      }
      engine->reLoginCount = 0;
      waitCycle(*engine, empNo);
      log.log(text::kWaitPrintBack);
      // handleAnswer raised reLoginCount on errCode 100. A bridge that owns the login (run mode 1
      // with networking started) or an ending skips the re-login, and a failed re-login ends this
      // worker.
      if (engine->reLoginCount > 0) {
        engine->reLoginCount = 0;
        const auto& env = host_.environment();
        bool bridgeOwnsLogin = env.runMode == 1 && env.networkingStarted;
        if (!bridgeOwnsLogin && !engine->stop && !state_.exit && !reloginAfterNotLoggedIn()) break;
      }
      // exchange clears the flag, so of several workers only one runs the pending version check.
      if (state_.versionCheckPending.exchange(false)) host_.runPendingVersionCheck(state_.exit);
      state_.workState = 0;
    }
  } catch (const std::exception& e) {
    log.log(e.what());
  }
  // An exception ends the loop but still reaches this count and unregisterEngine below, so the
  // destroyed engine does not stay in engines_.
  --workerCount_;
  log.log(format(text::kWorkerEnded, static_cast<int>(tid), yesNo(state_.exit), yesNo(state_.stopWait),
                 yesNo(state_.chgAcct), "false", 0, engine->reLoginCount.load()));
  unregisterEngine(engine.get());
}

bool PrintWork::reloginAfterNotLoggedIn() {
  auto& log = host_.log();
  auto& ui = host_.ui();
  const auto& env = host_.environment();
  // A missing recheck_ counts as a failed re-login. On failure the tray shows not serving, login
  // and close are enabled, and the logout timer fires in 200 ms; on success only the current
  // login's employee number changes.
  std::optional<std::string> account = recheck_ ? recheck_->recheck() : std::nullopt;
  if (!account) {
    log.log(text::kReloginFailed);
    ui.trayUpdate(kTrayIconNotServing, format(text::kTipNotLoggedIn, env.toolVersion.c_str()));
    ui.setEnabled(ui::control::kLogin, true);
    ui.setEnabled(ui::control::kClose, true);
    log.log(text::kReflowSession);
    host_.timers().arm(kTimerLogout, 200);
    return false;
  }
  ui.showMainWindow(false);
  login_.update([&](LoginValues& v) { v.employeeNumber = *account; });
  ui.trayUpdate(kTrayIconServing, format(text::kTipEmployee, account->c_str(), env.toolVersion.c_str()));
  log.log(text::kReloginDone);
  return true;
}

// --- one wait cycle ---

// The answer is in: the tooltip stops counting, so a later refresh shows no stale wait.
void PrintWork::stopWaitSeconds() {
  host_.timers().kill(kTimerWaitSeconds);
  state_.waitSeconds = 0;
}

void PrintWork::waitCycle(CPrintEng& engine, const std::string& empNo) {
  auto& log = host_.log();
  auto& clock = qor::clock();
  auto& timers = host_.timers();
  state_.stopWait = false;
  state_.workState = 0;
  // waitPrintLock_ lets only one wait cycle of all workers run at a time. lockHolders_ counts the
  // holders so releaseWaitLock can tell when one is in progress.
  std::unique_lock lock(waitPrintLock_);
  ++lockHolders_;
  engine.inCycle = true;
  // cycleStart is in epoch seconds and is published as the wait start; the clean-up below resets
  // it to -1.
  const int64_t cycleStart = clock.epochSeconds();
  setEngineWaitStart(engine, cycleStart);
  log.log(text::kWaitLock);
  bool restartAsked = false;

  // When ending, no request is sent, but the clean-up after this block still runs and releases the
  // lock.
  if (!ending(&engine)) {
    auto [token, verifyCode] = login_.requestCredentials();
    const std::string& profile = engine.profilePath;
    // Each wait carries the list as the main window holds it now: a rescan reaches the next wait.
    engine.printerList = host_.printerList();
    engine.writePrinterList = ini::getInt("DEBUG", "LOG_WRITE_PRINTLIST", 1, profile);
    engine.writeFolderList = ini::getInt("DEBUG", "LOG_WRITE_FILELIST", 0, profile);
    engine.trimAnswers = ini::getInt("DEBUG", "XML_TRIM_RIGHT", 0, profile) == 1;
    // WAIT_TIME -1, the default, leaves the wait-time attribute out of the request.
    const int waitTime = ini::getInt("SYSTEM", "WAIT_TIME", -1, profile);
    const int showDialog = ini::getInt("SYSTEM", "SHOW_PRINTER_DIALOG", 1, profile);
    const std::string waitAttr = waitTime == -1 ? std::string() : format(text::kWaitTimeAttr, waitTime);

    const std::string url = engine.documentSystemUrl + text::kWaitPrintPage + randStamp(clock.localTime());
    std::string tree;
    if (engine.saveFolderTree) {
      log.log(text::kReadFolderList);
      // scanFolderLock_ keeps two scans of the save folder from running at once.
      std::lock_guard scan(scanFolderLock_);
      log.log(text::kScanLock);
      log.log(text::kLoadFolderList);
      tree = saveFolderTree(engine.localSaveFolder, engine.saveFolderDepth);
      log.log(text::kScanUnlock);
    }
    const std::string head = format(text::kWaitBodyHead, waitAttr.c_str(), esc(empNo).c_str(), esc(token).c_str(),
                                    esc(verifyCode).c_str(), esc(engine.toolVersion).c_str(), osText().c_str(),
                                    esc(engine.computerName).c_str(), showDialog != 1 ? text::kShowDlgHide : "");
    // The request always holds the printer list and folder tree. The logged copy leaves each out
    // unless its DEBUG flag is 1, with LOG_WRITE_PRINTLIST defaulting to 1 and LOG_WRITE_FILELIST
    // to 0.
    const std::string body = head + engine.printerList + "\r\n\t" + tree + "</ROOT>";
    log.log(format(text::kAsp, url.c_str()));
    log.log(std::string(text::kRequest) + head + (engine.writePrinterList == 1 ? engine.printerList : "") + "\r\n\t" +
            (engine.writeFolderList == 1 ? tree : "") + "</ROOT>");

    // An empty answer leaves the busy flag set through its own cycle; the next wait measures again.
    state_.busy = false;
    supervision_.setWaitStart(engine.threadId);
    log.log(text::kCallWaitPrint);
    state_.setCurrentWaitUrl(url);
    const uint64_t requestTick = clock.tickMs();
    // waitTick and the wait-seconds counter start at the request; the counter's timer ticks each
    // second until stopWaitSeconds.
    state_.waitTick = requestTick;
    state_.waitSeconds = 1;
    timers.arm(kTimerWaitSeconds, 1000);
    std::string answer;
    // A cancel only reaches an exchange that has begun: one asked for before it is honoured here.
    int status =
        engine.abandoned || ending(&engine) ? request_status::kAborted : engine.client().send(url, body, answer);

    // Only an OK status is parsed. An aborted or abandoned exchange, or one during an ending,
    // takes neither branch and is not reported as a failure.
    if (status == request_status::kOk) {
      stopWaitSeconds();
      log.log(format(text::kWaitResponse, url.c_str(), answer.c_str()));
      if (engine.trimAnswers) {
        int position = -1;
        answer = trimAnswer(answer, position);
        if (position >= 0) log.log(format(text::kTrimmed, text::kWaitPrintName, position, answer.c_str()));
      }
      handleAnswer(engine, empNo, url, answer, requestTick, restartAsked);
    } else if (!state_.exit && !engine.abandoned && !ending(&engine)) {
      stopWaitSeconds();
      // A transport failure marks the account disconnected (state 2) and holds five minutes with
      // busy set before the next cycle. handleAnswer sets state 1 again on the next true answer.
      engine.disconnected = true;
      setConnectionState(empNo, 2);
      host_.showAccountStates();
      log.log(format(text::kTransportFailed, status));
      state_.busy = true;
      hold(300 * 1000, &engine);
      state_.busy = false;
    }
  }

  // Runs on every path, so the wait counter, URL and wait start never outlive the cycle. abandoned
  // is cleared so the next cycle sends again.
  stopWaitSeconds();
  state_.setCurrentWaitUrl({});
  log.log(format(text::kWaitTook, static_cast<int>(clock.epochSeconds() - cycleStart)));
  setEngineWaitStart(engine, -1);
  engine.inCycle = false;
  engine.abandoned = false;
  --lockHolders_;
  lock.unlock();
  log.log(text::kWaitUnlock);
  // The restart timer is armed only after the lock is released.
  if (restartAsked) timers.arm(kTimerRestart, 100);
  // A host switch is waited out in one-second steps outside the lock, so other cycles and stops
  // are not held by it; an ending ends the wait.
  if (state_.hostSwitch) {
    log.log(text::kHostSwitching);
    while (state_.hostSwitch && !ending(&engine)) clock.sleepMs(1000);
    log.log(text::kHostSwitched);
  }
}

void PrintWork::handleAnswer(CPrintEng& engine, const std::string& empNo, const std::string& url,
                             const std::string& answer, uint64_t requestTick, bool& restartAsked) {
  auto& log = host_.log();
  const auto& env = host_.environment();
  XmlLightTree tree;
  tree.load(answer);
  std::string returnValue, task, errCode;
  // Without a RESPONSE element the attributes stay empty, which sends the answer down the failure
  // path.
  bool hasRoot = tree.toChild("RESPONSE");
  if (hasRoot) {
    tree.getAttribute("returnValue", returnValue);
    tree.getAttribute("TASK", task);
    tree.getAttribute("errCode", errCode);
  }

  if (returnValue == "true") {
    // exchange clears disconnected. A true answer after a failure restores state 1 and shows the
    // states; otherwise only the serving tooltip is refreshed.
    if (engine.disconnected.exchange(false)) {
      setConnectionState(empNo, 1);
      host_.showAccountStates();
      log.log(format(text::kReconnected, url.c_str()));
    } else {
      host_.refreshServingTooltip();
    }
    // TASK Y hands the UID's task to the task processor with this engine, after taking LID as its
    // login id. Supervision is paused and taskInProgress is set for its length, and an exception
    // is logged so both are restored.
    if (task == "Y") {
      std::string uid, lid;
      tree.getAttribute("UID", uid);
      tree.getAttribute("LID", lid);
      engine.loginId = lid;
      supervision_.pause(true);
      state_.taskInProgress = true;
      try {
        host_.taskProcessor().process(uid, engine);
      } catch (const std::exception& e) {
        log.log(e.what());
      }
      state_.taskInProgress = false;
      supervision_.pause(false);
      return;
    }
    // TASK E sets stopWait, which the worker loop's next round clears after one idle step.
    if (task == "E") {
      state_.stopWait = true;
    } else if (qor::clock().tickMs() - requestTick < 10000 && !state_.stopSent) {
      // A true answer within 10 s, with no stop sent since, is held 10 s so waits do not run back
      // to back; rebootOutWaitTime is cleared during the hold and then restored. E.g. an answer
      // after 3 s waits 10 more seconds.
      log.log(text::kFastAnswer);
      bool saved = state_.rebootOutWaitTime.exchange(false);
      hold(10000, &engine);
      state_.rebootOutWaitTime = saved;
      state_.waitTick = qor::clock().tickMs();
    }
    // This answer consumes stopSent, whatever its task.
    state_.stopSent = false;
    supervision_.learnWait(engine.threadId);
    return;
  }

  // An answer that is empty or lacks an XML declaration holds ten minutes, with busy left set and
  // waitTick 0, then goes on to the checks below, where an empty answer gets the code "-1".
  if (answer.empty() || answer.find("<?xml ") == std::string::npos) {
    state_.waitTick = 0;
    state_.busy = true;
    log.log(text::kStopRebootCountdown);
    hold(600 * 1000, &engine);
  }

  const std::string code = waitAnswerErrorCode(answer);
  if (!code.empty() || returnValue == "false") {
    // Any "100" inside the code counts as not logged in. Only the count is raised here; workerLoop
    // performs the re-login.
    if (code.find("100") != std::string::npos || errCode == "100") {
      log.log(engine.reLoginCount > 0 ? text::kNotLoginRetried : text::kNotLoginRetry);
      ++engine.reLoginCount;
      return;
    }
    const std::string message = messageText(tree);
    // A failure with no MESSAGE text returns without changing the connection state.
    if (message.empty()) return;
    state_.busy = true;
    // Any message holds five minutes first. A logged-in-elsewhere message then asks for a restart
    // and an authentication failure shows a warning in the tray, both without marking the account
    // disconnected.
    hold(300 * 1000, &engine);
    state_.busy = false;
    if (message == text::kLoggedInElsewhere) {
      restartAsked = true;
      return;
    }
    if (message == text::kAuthFailed) {
      host_.ui().trayUpdate(kTrayIconWarning, format(text::kTipAuthFailed, login_.current().employeeNumber.c_str(),
                                                     env.toolVersion.c_str(), env.clientPort));
      return;
    }
  }
  // Other messages, and answers whose returnValue is neither "true" nor "false" with no code, mark
  // the account disconnected.
  engine.disconnected = true;
  setConnectionState(empNo, 2);
  host_.showAccountStates();
  log.log(format(text::kConnectFailed, url.c_str()));
}

// --- stop requests ---

void PrintWork::stopFiles(CPrintEng& engine, const std::string& empNo, const std::string& verifyCode) {
  if (engine.documentSystemUrl.empty()) return;
  auto& log = host_.log();
  log.log(text::kStopFiles);
  const std::string url = engine.documentSystemUrl + text::kStopPrintPage + randStamp(qor::clock().localTime());
  const std::string body =
      format(text::kStopBody, esc(empNo).c_str(), esc(engine.loginId).c_str(), esc(verifyCode).c_str());
  log.log(format(text::kStopAspx, url.c_str()));
  log.log(format(text::kStopRequest, body.c_str()));
  // stopSent tells the next true wait answer to skip its 10 s hold; handleAnswer clears it.
  state_.stopSent = true;
  log.log(connectionCountText(0));
  sendStop(engine, url, body, empNo);
}

void PrintWork::sendStop(CPrintEng& engine, const std::string& url, const std::string& body, const std::string& empNo) {
  auto& log = host_.log();
  // A stop counts as done only when its answer, trimmed when XML_TRIM_RIGHT was read as 1, loads
  // as XML; success removes the account's connection state.
  auto loads = [&](std::string& answer, std::string& error) {
    if (engine.trimAnswers) {
      int position = -1;
      answer = trimAnswer(answer, position);
      if (position >= 0) log.log(format(text::kTrimmed, text::kStopPrintName, position, answer.c_str()));
    }
    XmlDoc doc;
    bool ok = succeeded(doc.loadXML(answer));
    if (!ok) error = doc.lastError();
    return ok;
  };

  std::string answer, error;
  int status = engine.client().send(url, body, answer);
  if (status == request_status::kOk) {
    if (loads(answer, error)) {
      log.log(format(text::kStopSuccess, answer.c_str()));
      removeConnectionState(empNo);
      return;
    }
    log.log(format(text::kStopLoadFail, error.c_str()));
    log.log(format(text::kStopFail, answer.c_str()));
  } else {
    log.log(format(text::kStopTransportFail, engine.client().lastError().c_str()));
  }
  if (engine.abandoned) return;  // given up at exit: no second try through the relay

  std::error_code ec;
  std::string relay = engine.programFolder + std::string(request_text::kRelayProgram) + std::string(kExeSuffix);
  // The second try, sent with the two extra flags, runs only when the relay program file exists in
  // a known program folder.
  if (!engine.programFolder.empty() && std::filesystem::exists(relay, ec)) {
    log.log(text::kStartRelay);
    std::string relayAnswer;
    status = engine.client().send(url, body, relayAnswer, true, true);
    if (status != request_status::kOk) {
      log.log(format(text::kStopFail, relayAnswer.c_str()));
    } else if (loads(relayAnswer, error)) {
      log.log(format(text::kRelayStopSuccess, relayAnswer.c_str()));
      removeConnectionState(empNo);
      return;
    } else {
      log.log(format(text::kStopFail, relayAnswer.c_str()));
    }
  }
  // A stop that failed every try ends with a half-second pause.
  qor::clock().sleepMs(500);
}

// --- the bridge's single cycles ---

void PrintWork::oneOffCycle() {
  // Runs a single wait cycle for the calling thread's account. Its engine is registered but not
  // current, so state_'s wait start is left alone.
  auto& log = host_.log();
  const uint32_t tid = currentThreadId();
  std::unique_ptr<CPrintEng> engine;
  try {
    engine = std::make_unique<CPrintEng>(log);
  } catch (const std::exception&) {
    log.log(format(text::kWorkerCreateFailed, static_cast<int>(tid)));
    return;
  }
  auto index = accountOfThread(tid);
  if (!index) return;
  log.log(format(text::kWorkerCreated, static_cast<int>(tid)));
  const std::optional<Account> served = servedAccount(*index);
  if (!served) return;
  const Account& account = *served;
  fillEngine(*engine, account.papyraUrl);
  registerEngine(engine.get(), false);
  waitCycle(*engine, account.empNo);
  unregisterEngine(engine.get());
  log.log(format(text::kOneOffEnded, static_cast<int>(tid)));
}

std::string PrintWork::directCall(const std::string& empNo, const std::string& token, const std::string& verifyCode,
                                  const std::string&, const std::string&, const std::string& baseUrl) {
  auto& log = host_.log();
  CPrintEng engine(log);
  fillEngine(engine, baseUrl);
  // The fourth and fifth arguments are unused. batchUrl is set to baseUrl itself, replacing the
  // "batch/" form that fillEngine gave.
  engine.batchUrl = baseUrl;
  const std::string url = baseUrl + text::kWaitPrintPage + randStamp(qor::clock().localTime());
  const std::string body = format(text::kDirectBody, esc(empNo).c_str(), esc(token).c_str(), esc(verifyCode).c_str(),
                                  esc(engine.toolVersion).c_str(), osText().c_str(), esc(engine.computerName).c_str());
  log.log(format(text::kAsp, url.c_str()));
  log.log(std::string(text::kRequest) + body);
  log.log(text::kCallWaitPrint);
  // Registered only for the exchange, so requestShutdown and stopThread can cancel or close it.
  registerEngine(&engine, false);
  std::string answer;
  int status = engine.client().send(url, body, answer);
  unregisterEngine(&engine);
  std::string result = "OK";
  // A transport failure still answers "OK".
  if (status != request_status::kOk) return result;
  log.log(format(text::kWaitResponse, url.c_str(), answer.c_str()));
  XmlLightTree tree;
  tree.load(answer);
  std::string returnValue, task, errCode, uid, lid;
  bool hasRoot = tree.toChild("RESPONSE");
  if (hasRoot) {
    tree.getAttribute("returnValue", returnValue);
    tree.getAttribute("TASK", task);
    tree.getAttribute("errCode", errCode);
  }
  // Answers "E" for TASK E, "UID" when a true answer has no UID, and "OK" after the task ran. It
  // answers "errCode:100" when "100" appears anywhere in the answer, the message itself for
  // logged-in-elsewhere or authentication failure, and "OK" otherwise.
  if (returnValue == "true") {
    if (task == "E") return "E";
    if (!tree.getAttribute("UID", uid)) return "UID";
    if (tree.getAttribute("LID", lid)) engine.loginId = lid;
    host_.taskProcessor().process(uid, engine);
    return "OK";
  }
  if (!answer.empty() || returnValue == "false") {
    if (answer.find("100") != std::string::npos || errCode == "100") return "errCode:100";
    std::string message = messageText(tree);
    if (message == text::kLoggedInElsewhere || message == text::kAuthFailed) result = message;
  }
  return result;
}

}  // namespace qor::print
