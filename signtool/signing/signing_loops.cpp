/*
 * Runs the signing worker threads. In organisation mode a single loop polls the WF2 work list and
 * signs its items through PackSign; in personal mode one loop runs per connected account,
 * long-polling WaitSign and then exchanging Sign and Signed requests. Config, login, accounts and
 * document URLs are guarded by mutex_, and the getters return copies. Each thread receives the
 * generation current at its launch and ends once generation_ moves on, the shared state reports
 * stopping, or ending_ is set. Card work goes through cardLogin and signItems, which start, log
 * in, sign with, log out of and end the card on every call.
 */
#include "signtool/signing/signing_loops.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>

#include "common/xmldoc.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "platform/xml_escape.h"
#include "signtool/format.h"
#include "signtool/signing/signing_answers.h"
#include "signtool/signing/signing_texts.h"

namespace qor::sign {
namespace text = signtext;
namespace {

// Values placed into the request texts' attributes.
std::string esc(const std::string& value) {
  // Every attribute value is escaped before format places it into a request text.
  return xmlEscaped(value);
}

bool listed(const std::string& list, const std::string& entry) {
  // Entries are split on commas and compared exactly, without trimming, so "A, B" does not list
  // "B". An empty list lists nothing.
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (item == entry) return true;
  return false;
}

}  // namespace

SigningLoops::SigningLoops(CardComponent& card, RequestClient& client, CardState& state, LogSink& log, Clock& clock,
                           SigningHooks hooks)
    : card_(card), client_(client), state_(state), log_(log), clock_(clock), hooks_(std::move(hooks)) {}

SigningLoops::~SigningLoops() {
  // ending_ and the generation change before the cancel, so a loop whose poll returns early
  // already sees that it must stop.
  ending_ = true;
  generation_.fetch_add(1);
  client_.cancel();  // a held long poll ends now rather than when the server lets go
  waitForThreads();
}

void SigningLoops::configure(const SigningConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
}

void SigningLoops::setLogin(const SigningLogin& login) {
  std::lock_guard lock(mutex_);
  login_ = login;
}

void SigningLoops::setAccountsInUse(std::vector<std::string> accounts) {
  std::lock_guard lock(mutex_);
  login_.accountsInUse = std::move(accounts);
}

SigningConfig SigningLoops::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

SigningLogin SigningLoops::login() const {
  std::lock_guard lock(mutex_);
  return login_;
}

std::string SigningLoops::documentUrl() const {
  std::lock_guard lock(mutex_);
  return docUrl_;
}

std::vector<SigningLoops::Account> SigningLoops::accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::string SigningLoops::personalAccountsText() const {
  std::string out;
  for (const auto& a : accounts()) {
    if (!out.empty()) out += "\n";
    out += a.empNo + (a.connected ? text::kAccountsConnected : text::kAccountsNotConnected);
  }
  return out;
}

std::string SigningLoops::rand() {
  return randValue(clock_.localTime());
}

bool SigningLoops::stopRequested(uint64_t generation) const {
  // Any one of the three conditions ends a loop.
  return generation_.load() != generation || state_.stopping.load() || ending_.load();
}

// Sleeps in steps of a second so a stop is seen soon.
void SigningLoops::pause(uint64_t ms, uint64_t generation) {
  while (ms > 0 && !stopRequested(generation)) {
    // 2500 ms sleeps as 1000, 1000 and 500. A stop is checked between steps, so a pause ends at
    // most about a second after the stop.
    const uint64_t step = std::min<uint64_t>(ms, 1000);
    clock_.sleepMs(step);
    ms -= step;
  }
}

bool SigningLoops::post(const std::string& url, const std::string& request, std::string& answer, bool relay) {
  // The answer is cleared first, so a failed send never leaves an earlier answer behind. Only kOk
  // counts as success.
  answer.clear();
  return client_.send(url, request, answer, true, relay) == request_status::kOk;
}

bool SigningLoops::allowedToWork(bool personal) const {
  const bool reader = state_.readerAvailable.load(), loggedIn = state_.loggedIn.load();
  // Reader, card and login together let both kinds work. A personal loop may also work without a
  // card when remote use is enabled, a reader exists, the tool is logged in and the user started
  // the login.
  if (reader && state_.cardPresent.load() && loggedIn) return true;
  return personal && config().remoteEnable && reader && loggedIn && state_.userStartedLogin.load();
}

// --- starting and stopping

void SigningLoops::waitForThreads() {
  std::vector<std::thread> old;
  {
    std::lock_guard lock(mutex_);
    // The workers are taken out under the lock and joined outside it, so a worker that still needs
    // mutex_ can finish.
    old.swap(workers_);
  }
  if (hooks_.serveWaitingCalls) {
    // threads_ counts worker bodies still running. Until it reaches zero, the hook is called every
    // 10 ms, and only then are the threads joined.
    while (threads_.load() > 0) {
      hooks_.serveWaitingCalls();
      clock_.sleepMs(10);
    }
  }
  for (auto& t : old)
    if (t.joinable()) t.join();
}

// The old loops see the new generation and end; a new login waits for them before starting its own.
void SigningLoops::stopPrevious() {
  // Loops that are still running see loginInProgress_ and pause instead of starting a cycle.
  loginInProgress_ = true;
  generation_.fetch_add(1);
  waitForThreads();
}

void SigningLoops::launch(const char* name, std::function<void(uint64_t)> body) {
  // The generation is read before the thread exists, so a stop issued right after launch already
  // ends the new body.
  const uint64_t generation = generation_.load();
  // The count rises before the thread starts, so waitForThreads cannot see zero while this body is
  // still pending.
  threads_.fetch_add(1);
  std::lock_guard lock(mutex_);
  workers_.emplace_back([this, name, generation, body = std::move(body)] {
    SigningHooks::call(hooks_.workerRunning, name, true);
    body(generation);
    threads_.fetch_sub(1);
    SigningHooks::call(hooks_.workerRunning, name, false);
  });
}

void SigningLoops::startSigning(int kind) {
  // 1 selects the organisation loop; any other value selects the personal loops.
  if (kind == 1)
    startOrganisation();
  else
    startPersonal();
}

void SigningLoops::stopLoops() {
  generation_.fetch_add(1);
  waitForThreads();
  // kind_ -1 makes stopSign return without sending a request.
  kind_ = -1;
}

void SigningLoops::startOrganisation() {
  loginInProgress_ = false;
  log_.log(text::kStartOrgan);
  stopPrevious();
  kind_ = 1;
  launch("OrganLoop", [this](uint64_t generation) { organLoop(generation); });
  loginInProgress_ = false;
}

bool SigningLoops::startPersonal() {
  loginInProgress_ = false;
  SigningConfig c = config();
  const SigningLogin l = login();
  const std::string request = format(text::kFileServerRequest, esc(l.account).c_str(), c.sslForTest);
  std::string answer;
  const bool sent = post(c.zqUrl, request, answer);
  log_.log(format(text::kZqLog, c.zqUrl.c_str(), request.c_str(), answer.c_str()));
  // On a failed request or a bad answer, the function returns before stopPrevious, so loops
  // already running continue.
  if (!sent) return false;
  XmlDoc doc;
  pugi::xml_document* d = nullptr;
  if (failed(doc.loadXML(answer)) || failed(doc.getDocument(d)) || !d) return false;
  auto root = d->document_element();
  auto items = root.select_nodes("/RESPONSE/GET_FILESERVERURL/I");
  // The answer needs returnValue "true" and at least one /RESPONSE/GET_FILESERVERURL/I element.
  if (std::string_view(root.attribute("returnValue").as_string()) != "true" || items.empty()) return false;

  if (!c.profilePath.empty()) {
    // Profile values override the configured ones. CONNECT_EMPNO is read with a 128 buffer and
    // then cut to at most 127 characters.
    c.fullConnectSupport = ini::getInt("SYSTEM", "FULL_CONNECT_SUPPORT", 1, c.profilePath);
    c.connectEmpNo = ini::getString("SYSTEM", "CONNECT_EMPNO", "", 128, c.profilePath);
  }
  if (c.connectEmpNo.size() > 127) c.connectEmpNo.resize(127);
  fullConnectAtStart_ = c.fullConnectSupport;
  {
    std::lock_guard lock(mutex_);
    accounts_.clear();
  }
  stopPrevious();
  SigningHooks::call(hooks_.refreshAccounts);
  kind_ = 0;
  int count = 0;
  for (auto node : items) {
    auto item = node.node();
    Account account{item.attribute("PAPYRA_URL").as_string(), item.attribute("EMP_NO").as_string(),
                    item.attribute("SERVER_URL").as_string(), false};
    ++count;
    // Filtering applies only when FULL_CONNECT_SUPPORT is not 1, and then for every account when
    // an employee list is given, or otherwise from position maxAccounts + 1 on. With maxAccounts 2
    // and no list, the third account is not listed and stays unconnected.
    const bool filtered = c.fullConnectSupport != 1 && (!c.connectEmpNo.empty() || count > c.maxAccounts);
    if (filtered && !listed(c.connectEmpNo, account.empNo)) {
      log_.log(format(text::kAccountNotConnected, account.empNo.c_str()));
      std::lock_guard lock(mutex_);
      // Unconnected accounts are still recorded, so personalAccountsText can show them with the
      // not-connected text.
      accounts_.push_back(account);
      continue;
    }
    account.connected = true;
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      // number is the account's index in accounts_, and unconnected entries count toward it.
      number = static_cast<int>(accounts_.size());
      accounts_.push_back(account);
    }
    const int threadId = threadIds_.fetch_add(1) + 1;
    launch("PersonalLoop", [this, number](uint64_t generation) { personalLoop(generation, number); });
    log_.log(format(filtered ? text::kAccountConnected : text::kAccountThread, account.empNo.c_str(), threadId));
  }
  loginInProgress_ = false;
  return true;
}

// --- the loops

void SigningLoops::personalLoop(uint64_t generation, int number) {
  log_.log(text::kPersonalStarted);
  log_.log(text::kPersonalBegin);
  // When no card is known to be present, the loop reads the card number once. Without a number,
  // this loop ends before polling.
  if (!state_.cardPresent.load()) {
    std::optional<std::string> cardNumber;
    if (card_.start()) {
      card_.selectReader(login().readerName);
      cardNumber = card_.cardNumber();
      card_.end();
    }
    if (!cardNumber || cardNumber->empty()) {
      log_.log(text::kNoCard);
      log_.log(text::kPersonalStopped);
      return;
    }
    state_.cardPresent = true;
  }
  log_.log(format(text::kThreadNumber, number + 1, number));
  Account account;
  {
    std::lock_guard lock(mutex_);
    // An index outside accounts_ leaves the account empty, and the checks below end the loop.
    if (number < static_cast<int>(accounts_.size())) account = accounts_[static_cast<size_t>(number)];
  }
  // An empty URL or account cannot make a request either.
  if (account.papyraUrl.empty()) {
    log_.log(text::kNoPapyraPath);
    log_.log(text::kPersonalStopped);
    return;
  }
  if (account.empNo.empty()) {
    log_.log(text::kNoEmpNo);
    log_.log(text::kPersonalStopped);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Each loop that gets this far overwrites the shared document account and URLs; diagnostic and
    // stopSign use whichever was written last.
    docAccount_ = account.empNo;
    docUrl_ = account.papyraUrl;
    docBatchUrl_ = account.papyraUrl + "batch/";
  }
  const SigningConfig c = config();
  // In concurrent mode each loop waits concurrentDelayMs once before its first poll.
  if (c.concurrent) pause(c.concurrentDelayMs, generation);
  while (!stopRequested(generation)) {
    if (allowedToWork(true)) {
      if (loginInProgress_.load()) {
        pause(1000, generation);  // the login finishes first; no busy loop meanwhile
        continue;
      }
      // true means the server had no task, so the next long poll follows at once. A task, refusal
      // or failure pauses afterTaskMs first.
      if (!waitSignCycle(number)) pause(c.afterTaskMs, generation);
      if (!stopRequested(generation)) SigningHooks::call(hooks_.runPendingVersionCheck);
    } else {
      log_.log(text::kPersonalIdle);
      pause(c.idleMs, generation);
    }
  }
  log_.log(text::kPersonalStopped);
}

void SigningLoops::organLoop(uint64_t generation) {
  log_.log(text::kOrganStarted);
  loops_.fetch_add(1);
  const SigningConfig c = config();
  while (!stopRequested(generation)) {
    if (allowedToWork(false)) {
      if (!loginInProgress_.load()) {
        // Each round runs the WF2 cycle twice, first with PAPYRA_SYSTEM as the base and then with
        // FILE_SYSTEM_IMG.
        for (bool image : {false, true}) {
          if (stopRequested(generation)) break;
          // Exceptions are caught per variant, so one failing cycle neither skips the other nor
          // ends the loop.
          try {
            organCycle(image);
          } catch (const std::exception& e) {
            log_.log(format(text::kRuntimeError, e.what()));
          } catch (...) {
            log_.log(text::kUnknownFailure);
          }
        }
      }
      if (!stopRequested(generation)) SigningHooks::call(hooks_.runPendingVersionCheck);
      pause(c.organCycleMs, generation);
    } else {
      log_.log(text::kOrganIdle);
      pause(c.idleMs, generation);
    }
  }
  loops_.fetch_sub(1);
  log_.log(text::kOrganStopped);
}

// --- personal signing

bool SigningLoops::waitSignCycle(int number) {
  const uint64_t generation = generation_.load();
  const SigningConfig c = config();
  // Once set, the flag turns every later call into a pause of waitSignFailedMs; no code here
  // clears it.
  if (waitSignFailed_.load()) {
    pause(c.waitSignFailedMs, generation);
    return false;
  }
  diagnostic();
  const SigningLogin l = login();
  std::string uid, base;
  {
    std::lock_guard lock(mutex_);
    Account account;
    if (number >= 0 && number < static_cast<int>(accounts_.size())) account = accounts_[static_cast<size_t>(number)];
    uid = account.empNo;
    // Concurrent mode polls each account's own URL; otherwise the loop polls the shared document
    // URL.
    base = c.concurrent ? account.papyraUrl : docUrl_;
  }
  if (!c.concurrent && uid.empty()) {
    // Without an employee number, the accounts in use are joined with commas: "a" and "b" give
    // "a,b".
    for (const auto& a : l.accountsInUse) uid += (uid.empty() ? "" : ",") + a;
  }
  const std::string url = base + "signal/WaitSign.aspx?rand=" + rand();
  const std::string request = format(
      text::kWaitSignRequest, esc(uid).c_str(), esc(l.token).c_str(), esc(l.verifyCode).c_str(), esc(c.version).c_str(),
      esc(c.osText).c_str(), esc(l.cardNumber).c_str(), esc(l.certificateTypeName).c_str(), esc(c.computerName).c_str(),
      esc(l.tempCard).c_str(), esc(l.tempReason).c_str(), c.sslForTest);
  std::string answer;
  bool got = false;
  // Up to 10 attempts. An answer counts only when the send succeeded and the text begins with
  // "<?xml".
  for (int attempt = 0; attempt < 10 && !got; ++attempt) {
    if (stopRequested(generation)) return false;
    log_.log(text::kCallWaitSign);
    SigningHooks::call(hooks_.waitSignStarted);
    const bool sent = post(url, request, answer);
    SigningHooks::call(hooks_.waitSignEnded);
    log_.log(format(text::kWaitSignLog, base.c_str(), request.c_str(), answer.c_str()));
    got = sent && answer.rfind("<?xml", 0) == 0;
    if (!got) {
      log_.log(format(text::kWaitSignRetry, attempt));
      pause(c.waitSignRetryMs, generation);
    }
  }
  if (!got) {
    if (stopRequested(generation)) return false;
    // After 10 failures the flag blocks further polling and the forceRestart hook is called.
    waitSignFailed_ = true;
    log_.log(format(text::kWaitSignRestart, 10));
    SigningHooks::call(hooks_.forceRestart);
    return false;
  }
  const WaitSignAnswer w = readWaitSign(answer);
  switch (w.kind) {
    case WaitSignAnswer::Kind::NoTask:
      return true;
    case WaitSignAnswer::Kind::Task:
      personalTask(number, w.uid, w.lid);
      // false after a task, so the loop pauses afterTaskMs before polling again.
      return false;
    default:
      return false;
  }
}

// The card login of one signing: the card logged in at the tool's login, with its PIN.
bool SigningLoops::cardLogin(bool organisation) {
  const SigningLogin l = login();
  const SigningConfig c = config();
  CardLogin result;
  const bool started = card_.start();
  if (started) {
    card_.selectReader(l.readerName);
    result = card_.login(l.pin);
  }
  if (started && result.ok()) return true;
  // When the card could not start there is no result text, and the log detail stays empty.
  const std::string message = started ? result.errorText : std::string();
  const std::string detail = message.empty() ? std::string() : "(" + message + ")";
  SigningHooks::call(hooks_.setTrayTip, format(organisation ? text::kOrganTip : text::kPersonalTip,
                                               c.titlePrefix.c_str(), c.version.c_str()));
  log_.log(format(organisation ? text::kOrganCardFail : text::kPersonalCardFail, detail.c_str()));
  // Clearing loggedIn makes allowedToWork false for every loop until a new login sets it again.
  state_.loggedIn = false;
  card_.end();
  SigningHooks::call(hooks_.forceRestart);
  return false;
}

// Signs every text with the card; out gets the signature elements. False when the card login failed
// (nothing was signed); allSigned tells whether every text gave a signature.
bool SigningLoops::signItems(const std::vector<std::string>& texts, uint16_t hashCode, bool organisation,
                             std::string& out, std::string& logText, bool& allSigned) {
  if (!cardLogin(organisation)) return false;
  // An empty list counts as not all signed.
  allSigned = !texts.empty();
  for (const auto& data : texts) {
    std::optional<std::string> signature;
    // An empty text still adds an empty SignatureValue element, so the output keeps one element
    // per text.
    if (data.empty()) {
      if (organisation) log_.log(text::kOrganNoData);
    } else {
      SigningHooks::call(hooks_.signingStarted);
      signature = card_.sign(hashCode, data);
      SigningHooks::call(hooks_.signingEnded);
    }
    const bool ok = signature && !signature->empty();
    allSigned = allSigned && ok;
    const std::string value = ok ? *signature : std::string();
    if (organisation) {
      if (!data.empty()) log_.log(ok ? text::kOrganSignOk : text::kOrganSignFail);
      out += reduceDoubledTags("<Item><SignatureValue>" + value + "</SignatureValue></Item>");
    } else {
      // Once the fail text is set it stays, so one failure marks the whole personal log text as
      // failed.
      logText = ok && logText != text::kPersonalSignFail ? text::kPersonalSignOk : text::kPersonalSignFail;
      out += reduceDoubledTags("<SignatureValue>" + value + "</SignatureValue>");
    }
  }
  card_.logout();
  card_.end();
  return true;
}

void SigningLoops::personalTask(int number, const std::string& uid, const std::string& lid) {
  try {
    diagnostic();
    const SigningConfig c = config();
    std::string batch;
    {
      std::lock_guard lock(mutex_);
      batch = docBatchUrl_;
      // In concurrent mode the account's own batch URL replaces the shared one.
      if (c.concurrent && number >= 0 && number < static_cast<int>(accounts_.size()))
        batch = accounts_[static_cast<size_t>(number)].papyraUrl + "batch/";
    }
    // The first Sign request sends SID "0"; later ones send the SID of the last item handled.
    std::string sid = "0";
    int handled = 0;
    for (;;) {
      const SigningLogin l = login();
      const std::string signRequest = format(text::kSignRequest, esc(uid).c_str(), esc(sid).c_str(),
                                             esc(l.token).c_str(), esc(l.verifyCode).c_str(), esc(lid).c_str(),
                                             esc(l.tempCard).c_str(), esc(l.tempReason).c_str(), c.sslForTest);
      std::string answer;
      if (!post(batch + "Sign.aspx", signRequest, answer)) {
        log_.log(format(text::kSignSendFail, batch.c_str(), signRequest.c_str(), answer.c_str()));
        return;
      }
      log_.log(format(text::kSignLog, batch.c_str(), signRequest.c_str(), answer.c_str()));
      SignItemAnswer item = readSignItem(answer);
      if (!item.loaded) {
        log_.log(format(text::kSignLoadFail, batch.c_str(), signRequest.c_str(), answer.c_str()));
        return;
      }
      if (item.refused) {
        log_.log(format(text::kSignRefused, batch.c_str(), signRequest.c_str(), answer.c_str()));
        return;
      }
      for (;;) {
        ++handled;
        sid = item.sid;
        if (sid.empty()) return;
        // Each item reports its own result: a failure of one does not mark the next as failed.
        std::string signResult = text::kSucess, signatures, logText;
        bool allSigned = false;
        if (!item.hasSignedInfo) {
          logText = text::kPersonalNoData;
          signResult = text::kFail;  // nothing was signed: never reported as a success
        } else {
          if (!signItems(item.signedInfo, item.hashCode, false, signatures, logText, allSigned))
            return;  // no card: the document stays waiting for the next login
          if (!allSigned) signResult = text::kFail;
        }
        // documentSigned fires only when every text of the item gave a signature.
        if (allSigned) SigningHooks::call(hooks_.documentSigned);
        log_.log(logText);
        const SigningLogin now = login();
        const std::string signedRequest =
            format(text::kSignedRequest, signResult.c_str(), esc(lid).c_str(), esc(now.token).c_str(),
                   esc(now.verifyCode).c_str(), esc(uid).c_str(), esc(item.gid).c_str(), esc(item.sid).c_str(),
                   esc(item.signPoint).c_str(), esc(now.tempCard).c_str(), esc(now.tempReason).c_str(),
                   signatures.c_str(), now.certificate.c_str());
        if (!post(batch + "Signed.aspx", signedRequest, answer)) {
          log_.log(format(text::kSignedSendFail, batch.c_str(), signedRequest.c_str(), answer.c_str()));
          return;
        }
        log_.log(format(text::kSignedLog, batch.c_str(), signedRequest.c_str(), answer.c_str()));
        SignItemAnswer next = readSignItem(answer);
        // A Signed answer that names a URL is forwarded there unchanged, and the reply is only
        // logged.
        if (next.loaded && !next.refused && !next.url.empty()) {
          std::string reply;
          if (!post(next.url, answer, reply))
            log_.log(format(text::kNotifyFail, next.url.c_str()));
          else if (reply.empty())
            log_.log(format(text::kNotifyEmpty, next.url.c_str(), answer.c_str()));
          else
            log_.log(format(text::kExchange, next.url.c_str(), answer.c_str(), reply.c_str()));
        }
        // handled counts items across both loops, so the task ends once an eleventh item has been
        // reported. An unreadable answer or one without SIGN_ALG also ends it.
        if (handled > 10 || !next.loaded || !next.hasSignAlg) return;
        if (next.refused) break;  // a new Sign request with the current SID
        item = std::move(next);
      }
    }
  } catch (const std::exception& e) {
    log_.log(format(text::kErrorOccurred, e.what()));
  } catch (...) {
    log_.log(text::kUnknownFailure);
  }
}

// --- organisation signing

void SigningLoops::forward(const std::string& answer, const std::string& url, const std::string& uid) {
  const std::string body = withUserId(answer, uid);
  std::string reply;
  post(url, body, reply);
  log_.log(format(text::kExchange, url.c_str(), body.c_str(), reply.c_str()));
}

void SigningLoops::organCycle(bool imageVariant) {
  diagnostic();
  const SigningConfig c = config();
  SigningLogin l = login();
  // The first value of the WF2 request is always empty here.
  const std::string request =
      format(text::kWf2Request, "", esc(l.token).c_str(), esc(l.verifyCode).c_str(), esc(c.lastDeviceCard).c_str(),
             esc(l.tempCard).c_str(), esc(l.tempReason).c_str(), c.sslForTest);
  std::string answer;
  if (!post(c.wf2Url, request, answer)) {
    log_.log(format(text::kWf2SendFail, c.wf2Url.c_str(), request.c_str(), answer.c_str()));
    return;
  }
  log_.log(format(text::kExchange, c.wf2Url.c_str(), request.c_str(), answer.c_str()));
  const Wf2Answer work = readWf2(answer, imageVariant, l.token, l.verifyCode);
  if (!work.loaded) return;
  if (work.refused) {
    log_.log(format(text::kWf2Refused, c.wf2Url.c_str(), request.c_str(), answer.c_str(),
                    work.error.empty() ? text::kReasonUnknown : work.error.c_str()));
    return;
  }
  // Without a base URL for the chosen variant, none of the items is sent.
  if (work.base.empty()) return;
  if (!work.token.empty()) {
    std::lock_guard lock(mutex_);
    // The answer's token is adopted only when the login had none, and then the stored token is
    // reused for this cycle.
    if (login_.token.empty()) login_.token = work.token;
    l.token = login_.token;
  }
  for (const auto& itemXml : work.items) {
    // The UID in the item's own XML is the fallback when the PackSign answer carries none.
    const std::string itemUid = rootAttribute(itemXml, "UID");
    if (!post(work.base + "PackSign.aspx", itemXml, answer)) {
      log_.log(format(text::kPackSignSendFail, work.base.c_str(), itemXml.c_str(), answer.c_str()));
      continue;
    }
    log_.log(format(text::kPackSignLog, work.base.c_str(), itemXml.c_str(), answer.c_str()));
    const SignItemAnswer item = readSignItem(answer);
    if (!item.loaded) continue;
    const std::string uid = item.uid.empty() ? itemUid : item.uid;
    // A refused item is forwarded to its URL when it names one and is skipped otherwise; the
    // remaining items still run.
    if (item.refused) {
      if (!item.url.empty())
        forward(answer, item.url, uid);
      else
        log_.log(format(text::kNoReturnUrl, answer.c_str()));
      continue;
    }
    log_.log(format(text::kOrganSha, item.hashCode));
    std::string signatures, logText;
    bool allSigned = false;
    // Without SignedInfo, PackSigned is still sent, with no signature elements.
    if (!item.signedInfo.empty()) {
      // A failed card login ends the whole cycle, and the items not yet handled wait for a later
      // round.
      if (!signItems(item.signedInfo, item.hashCode, true, signatures, logText, allSigned)) return;
      if (allSigned) SigningHooks::call(hooks_.documentSigned);
    }
    const SigningLogin now = login();
    const std::string packSigned =
        format(text::kPackSignedRequest, esc(now.token).c_str(), esc(now.verifyCode).c_str(), esc(item.uid).c_str(),
               esc(item.gid).c_str(), esc(item.sid).c_str(), esc(item.signPoint).c_str(), esc(now.tempCard).c_str(),
               esc(now.tempReason).c_str(), signatures.c_str(), now.certificate.c_str());
    if (!post(work.base + "PackSigned.aspx", packSigned, answer)) {
      log_.log(format(text::kPackSignedSendFail, work.base.c_str(), packSigned.c_str(), answer.c_str()));
      continue;
    }
    log_.log(format(text::kPackSignedLog, work.base.c_str(), packSigned.c_str(), answer.c_str()));
    const SignItemAnswer done = readSignItem(answer);
    // Where the PackSigned answer goes: a refused answer goes to its own URL, if any; otherwise to
    // the work list's URL, and failing that to the answer's URL.
    if (done.refused) {
      if (!done.url.empty()) forward(answer, done.url, uid);
    } else if (!work.url.empty()) {
      forward(answer, work.url, uid);
    } else if (!done.url.empty()) {
      forward(answer, done.url, uid);
    } else {
      log_.log(text::kNotifyNone);
    }
  }
}

// --- StopSign and the diagnostic request

void SigningLoops::diagnostic() {
  const SigningConfig c = config();
  // A debugRequests value of 0 turns the diagnostic request off.
  if (c.debugRequests == 0) return;
  const std::string url = documentUrl();
  if (url.empty()) return;
  const auto at = url.find("/papyra/");
  const std::string base = at == std::string::npos ? url : url.substr(0, at + 1);
  const std::string target = base + "aspx/query_file_info.aspx?rand=" + rand();
  std::string answer;
  post(target, text::kDiagnosticRequest, answer);
  log_.log(format(text::kExchange, target.c_str(), text::kDiagnosticRequest, answer.c_str()));
}

void SigningLoops::stopSign(int reason) {
  diagnostic();
  std::string base, account;
  {
    std::lock_guard lock(mutex_);
    base = docUrl_;
    account = docAccount_.empty() ? login_.account : docAccount_;
  }
  // A stop is sent only when personal loops were the last ones started and a document URL is
  // known.
  if (kind_.load() != 0 || base.empty()) return;
  SigningConfig c = config();
  const SigningLogin l = login();
  const std::string url = base + "signal/StopSign.aspx?rand=" + rand();
  const std::string request =
      format(text::kStopRequest, esc(account).c_str(), esc(l.token).c_str(), esc(l.verifyCode).c_str(), c.sslForTest);
  log_.log(format(text::kStopAsp, url.c_str()));
  log_.log(format(text::kStopRequestLog, request.c_str()));
  std::string answer;
  StopAnswer stop;
  if (post(url, request, answer)) {
    stop = readStop(answer);
    if (!stop.loaded) log_.log(format(text::kStopLoadFail, stop.loadError.c_str()));
  } else {
    log_.log(format(text::kStopLoadFail, client_.lastError().c_str()));
  }
  if (!stop.loaded) {
    log_.log(format(text::kStopFail, answer.c_str()));
    std::error_code ec;
    const std::string relay = c.programFolder + std::string(request_text::kRelayProgram) + std::string(kExeSuffix);
    // The relay attempt runs only when a program folder is set and the relay program exists in it;
    // it repeats the same request with relay set.
    if (!c.programFolder.empty() && std::filesystem::exists(relay, ec)) {
      log_.log(text::kStartRelay);
      if (post(url, request, answer, true)) stop = readStop(answer);
      if (!stop.loaded) log_.log(format(text::kStopFail, answer.c_str()));
    }
  }
  if (!stop.loaded) return;
  log_.log(format(text::kStopSuccess, answer.c_str()));
  if (!c.profilePath.empty()) c.warningNotCompleted = ini::getInt("SYSTEM", "WARNING_NOT_COMPLETED", 0, c.profilePath);
  // The warning is shown only when documents are still waiting and WARNING_NOT_COMPLETED is 1.
  if (stop.count <= 0 || c.warningNotCompleted != 1) return;
  const std::string message = format(text::kDocumentsWaiting, stop.count, ("\n" + stop.text).c_str());
  // Reason 0 uses the exit caption; 1 uses the card-removed caption unless the tool is stopping; 2
  // shows nothing; any other reason uses the general caption.
  switch (reason) {
    case 0:
      SigningHooks::call(hooks_.showMessage, message, std::string(text::kCaptionExit));
      break;
    case 1:
      if (!state_.stopping.load())
        SigningHooks::call(hooks_.showMessage, message, std::string(text::kCaptionCardRemoved));
      break;
    case 2:
      break;
    default:
      SigningHooks::call(hooks_.showMessage, message, std::string(text::kCaptionOther));
  }
}

}  // namespace qor::sign
