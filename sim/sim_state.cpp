/*
 * Holds the simulator's shared state, split into groups that each have their own mutex: settings,
 * accounts and logins, queued work, served files, the ledger, the request log and faults. Every
 * accessor takes one lock and copies data in or out, so callers work on snapshots. Work moves
 * through queues. Print jobs go from pending to issued by SID when taken. Sign tasks carry a
 * cursor that advanceSignTask moves, and are dropped after their last item. Organisation items go
 * from waiting to issued when a poll takes them. reset bumps generation and clears the data but
 * leaves the counters, release counts and hold counts as they are.
 */
#include "sim/sim_state.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

#include "platform/codepage.h"

namespace qor::sim {

std::string attribute(const Attributes& attrs, const std::string& name) {
  // The first match wins. A missing name gives an empty string, the same as an attribute that is
  // present but empty.
  for (const auto& [k, v] : attrs)
    if (k == name) return v;
  return {};
}

namespace {
// "a,b" lists of accounts, as WaitSign sends them for a card with several accounts.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(asciiLower(item));
  return out;
}
}  // namespace

Settings State::settings() {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

void State::setSettings(const Settings& s) {
  std::lock_guard lock(settingsMutex_);
  settings_ = s;
}

void State::putAccount(const Account& a) {
  std::lock_guard lock(accountsMutex_);
  // Keyed by the lower-cased uid, so "ABC" and "abc" are one account, and putting it again
  // replaces it.
  accounts_[asciiLower(a.uid)] = a;
}

bool State::findAccount(const std::string& uid, Account& out) {
  std::lock_guard lock(accountsMutex_);
  auto it = accounts_.find(asciiLower(uid));
  if (it == accounts_.end()) return false;
  out = it->second;
  return true;
}

void State::putCard(const Card& c) {
  std::lock_guard lock(accountsMutex_);
  for (auto& existing : cards_)
    if (existing.sn == c.sn && existing.cardNo == c.cardNo) {
      existing = c;
      return;
    }
  cards_.push_back(c);
}

bool State::findCard(const std::string& sn, const std::string& cardNo, Card& out) {
  std::lock_guard lock(accountsMutex_);
  for (const auto& c : cards_)
    if ((!sn.empty() && c.sn == sn) || (sn.empty() && !cardNo.empty() && c.cardNo == cardNo)) {
      out = c;
      return true;
    }
  return false;
}

void State::addCardUser(const std::string& sn, const CardUser& user) {
  std::lock_guard lock(accountsMutex_);
  for (auto& c : cards_)
    if (c.sn == sn) {
      for (const auto& u : c.users)
        if (asciiLower(u.empNo) == asciiLower(user.empNo)) return;
      c.users.push_back(user);
      return;
    }
  Card c;
  c.sn = sn;
  c.users.push_back(user);
  cards_.push_back(c);
}

void State::addLogin(const Login& l) {
  std::lock_guard lock(accountsMutex_);
  logins_.push_back(l);
}

bool State::loginValid(const std::string& uid, const std::string& token, const std::string& verifyCode) {
  std::lock_guard lock(accountsMutex_);
  for (const auto& l : logins_)
    if (asciiLower(l.uid) == asciiLower(uid) && l.token == token && (verifyCode.empty() || l.verifyCode == verifyCode))
      return true;
  return false;
}

bool State::anyLoginWithToken(const std::string& token) {
  std::lock_guard lock(accountsMutex_);
  for (const auto& l : logins_)
    if (l.token == token) return true;
  return false;
}

void State::setOrgs(const std::vector<std::pair<std::string, std::string>>& orgs) {
  std::lock_guard lock(accountsMutex_);
  orgs_ = orgs;
}

std::vector<std::pair<std::string, std::string>> State::orgs() {
  std::lock_guard lock(accountsMutex_);
  return orgs_;
}

void State::setConfig(const std::vector<XmlElement>& elements) {
  std::lock_guard lock(accountsMutex_);
  config_ = elements;
}

std::vector<XmlElement> State::config() {
  std::lock_guard lock(accountsMutex_);
  return config_;
}

void State::addChallenge(const std::string& challenge) {
  std::lock_guard lock(accountsMutex_);
  challenges_.push_back(challenge);
}

std::vector<std::string> State::openChallenges() {
  std::lock_guard lock(accountsMutex_);
  return challenges_;
}

void State::takeChallenge(const std::string& challenge) {
  std::lock_guard lock(accountsMutex_);
  auto it = std::find(challenges_.begin(), challenges_.end(), challenge);
  // Only the first equal entry is removed, so a challenge added twice stays open once.
  if (it != challenges_.end()) challenges_.erase(it);
}

void State::putCertificate(const std::string& sn, const std::string& certificate) {
  std::lock_guard lock(accountsMutex_);
  certificates_[sn] = certificate;
}

std::string State::certificateOf(const std::string& sn) {
  std::lock_guard lock(accountsMutex_);
  auto it = certificates_.find(sn);
  return it == certificates_.end() ? std::string() : it->second;
}

std::string State::newToken(const char* prefix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(accountsMutex_);
  std::ostringstream out;
  // The token is the prefix, then the decimal counter, then the low 40 bits of the random number
  // in hex with no separator. Prefix "T", counter 7 and random 0x1a2b give "T71a2b". The counter
  // is never reset.
  out << prefix << ++tokenCounter_ << std::hex << (random() & 0xffffffffffULL);
  return out.str();
}

PrintJob State::queueJob(PrintJob job) {
  std::lock_guard lock(workMutex_);
  ++jobCounter_;
  // jobCounter_ is shared with sign tasks and organisation items, so generated ids never repeat
  // across the three. When the counter reaches 3, a job gets S1003 and L1003. Ids the job already
  // carries are kept.
  if (job.sid.empty()) job.sid = "S" + std::to_string(1000 + jobCounter_);
  if (job.lid.empty()) job.lid = "L" + std::to_string(1000 + jobCounter_);
  pendingJobs_.push_back(job);
  return job;
}

bool State::hasPendingJob(const std::string& uid, PrintJob& next) {
  std::lock_guard lock(workMutex_);
  for (const auto& j : pendingJobs_)
    if (!j.chained && asciiLower(j.uid) == asciiLower(uid)) {
      next = j;
      return true;
    }
  return false;
}

bool State::takeJob(const std::string& uid, const std::string& lid, bool chained, PrintJob& out) {
  std::lock_guard lock(workMutex_);
  auto match = [&](const PrintJob& j, bool byLid) {
    if (asciiLower(j.uid) != asciiLower(uid) || j.chained != chained) return false;
    return !byLid || j.lid == lid;
  };
  // A job with the matching LID is preferred. Failing that, any job of the account with the same
  // chained flag is taken.
  auto it = std::find_if(pendingJobs_.begin(), pendingJobs_.end(), [&](const PrintJob& j) { return match(j, true); });
  if (it == pendingJobs_.end())
    it = std::find_if(pendingJobs_.begin(), pendingJobs_.end(), [&](const PrintJob& j) { return match(j, false); });
  if (it == pendingJobs_.end()) return false;
  out = *it;
  // Issued jobs are keyed by SID, so a later job with the same SID replaces the earlier record.
  issuedJobs_[out.sid] = out;
  pendingJobs_.erase(it);
  return true;
}

bool State::issuedJob(const std::string& sid, PrintJob& out) {
  std::lock_guard lock(workMutex_);
  auto it = issuedJobs_.find(sid);
  if (it == issuedJobs_.end()) return false;
  out = it->second;
  return true;
}

std::vector<PrintJob> State::issuedJobs() {
  std::lock_guard lock(workMutex_);
  std::vector<PrintJob> out;
  for (const auto& [sid, job] : issuedJobs_) out.push_back(job);
  return out;
}

uint64_t State::releaseCount(const std::string& key) {
  std::lock_guard lock(workMutex_);
  // Keys are case folded, so "sign:ABC" and "sign:abc" share one count. An unknown key reads 0.
  auto it = releases_.find(asciiLower(key));
  return it == releases_.end() ? 0 : it->second;
}

void State::release(const std::string& key) {
  std::lock_guard lock(workMutex_);
  ++releases_[asciiLower(key)];
}

SignTask State::queueSignTask(SignTask task) {
  std::lock_guard lock(workMutex_);
  ++jobCounter_;
  if (task.lid.empty()) task.lid = "L" + std::to_string(1000 + jobCounter_);
  int n = 0;
  for (auto& item : task.items) {
    ++n;
    if (attribute(item.attributes, "SID").empty())
      item.attributes.emplace_back("SID", "S" + std::to_string(1000 + jobCounter_) + "-" + std::to_string(n));
  }
  signTasks_.push_back(task);
  return task;
}

bool State::hasSignTask(const std::string& uidList, SignTask& out) {
  std::lock_guard lock(workMutex_);
  for (const auto& uid : splitList(uidList))
    for (const auto& t : signTasks_)
      if (asciiLower(t.uid) == uid && t.next < t.items.size()) {
        out = t;
        return true;
      }
  return false;
}

int State::signTaskCount(const std::string& uid) {
  std::lock_guard lock(workMutex_);
  int n = 0;
  for (const auto& t : signTasks_)
    if (asciiLower(t.uid) == asciiLower(uid) && t.next < t.items.size()) ++n;
  return n;
}

bool State::currentSignItem(const std::string& uid, const std::string& lid, SignTask& task, SignItem& item) {
  std::lock_guard lock(workMutex_);
  for (const auto& t : signTasks_)
    if ((t.lid == lid || lid.empty()) && (uid.empty() || asciiLower(t.uid) == asciiLower(uid)) &&
        t.next < t.items.size()) {
      task = t;
      item = t.items[t.next];
      return true;
    }
  return false;
}

bool State::advanceSignTask(const std::string& uid, const std::string& lid, SignTask& task, SignItem& next) {
  std::lock_guard lock(workMutex_);
  for (auto it = signTasks_.begin(); it != signTasks_.end(); ++it) {
    // Matching is the same as in currentSignItem, so when nothing changes in between, Signed
    // advances the task whose item Sign served.
    if (!(it->lid == lid || lid.empty()) || (!uid.empty() && asciiLower(it->uid) != asciiLower(uid))) continue;
    if (it->next >= it->items.size()) continue;
    ++it->next;
    task = *it;
    if (it->next < it->items.size()) {
      next = it->items[it->next];
      return true;
    }
    // The task is copied out before it is erased, so the caller still has its url. false here, or
    // from no match at all, means there is no next item.
    signTasks_.erase(it);
    return false;
  }
  return false;
}

void State::queueOrganItem(const SignItem& item) {
  std::lock_guard lock(workMutex_);
  ++jobCounter_;
  SignItem copy = item;
  if (attribute(copy.attributes, "SID").empty())
    copy.attributes.emplace_back("SID", "S" + std::to_string(1000 + jobCounter_));
  organWaiting_.push_back(copy);
}

std::vector<SignItem> State::takeOrganItems() {
  std::lock_guard lock(workMutex_);
  std::vector<SignItem> out;
  out.swap(organWaiting_);
  // The swap empties the waiting list under the lock. Issued items are keyed by SID, so a
  // re-queued SID replaces the earlier one.
  for (const auto& item : out) organIssued_[attribute(item.attributes, "SID")] = item;
  return out;
}

bool State::issuedOrganItem(const std::string& sid, SignItem& out) {
  std::lock_guard lock(workMutex_);
  auto it = organIssued_.find(sid);
  if (it == organIssued_.end()) return false;
  out = it->second;
  return true;
}

void State::holdStarted(const std::string& page) {
  std::lock_guard lock(workMutex_);
  // operator[] starts a new page at 0, and only paired start and end calls bring it back to 0.
  ++held_[page];
}

void State::holdEnded(const std::string& page) {
  std::lock_guard lock(workMutex_);
  --held_[page];
}

Json::Value State::held() {
  std::lock_guard lock(workMutex_);
  Json::Value out(Json::objectValue);
  // The snapshot also lists pages whose count has gone back to zero.
  for (const auto& [page, n] : held_) out[page] = n;
  return out;
}

void State::putFile(const std::string& key, const ServedFile& f) {
  std::lock_guard lock(shelfMutex_);
  files_[key] = f;
}

bool State::findFile(const std::string& path, ServedFile& out) {
  std::lock_guard lock(shelfMutex_);
  auto it = files_.find(path);
  if (it != files_.end()) {
    out = it->second;
    return true;
  }
  // A key without a leading "/" matches any path that ends with "/" + key, so a scenario can name
  // a version file without knowing where the tools' URLs put the version folder.
  for (const auto& [key, file] : files_) {
    // Keys starting with "/" match only exactly, in the lookup above.
    if (key.empty() || key[0] == '/') continue;
    std::string suffix = "/" + key;
    // The suffix match ignores case, unlike the exact lookup. Key "v1/app.zip" matches path
    // "/dl/V1/App.zip". The first key in map order that matches wins.
    if (path.size() >= suffix.size() && asciiLower(path.substr(path.size() - suffix.size())) == asciiLower(suffix)) {
      out = file;
      return true;
    }
  }
  return false;
}

void State::putVersion(const VersionEntry& v) {
  std::lock_guard lock(shelfMutex_);
  versions_[asciiLower(v.tool)] = v;
}

bool State::findVersion(const std::string& tool, VersionEntry& out) {
  std::lock_guard lock(shelfMutex_);
  auto it = versions_.find(asciiLower(tool));
  if (it == versions_.end()) return false;
  out = it->second;
  return true;
}

void State::putDocTree(const std::string& uid, const DocTree& tree) {
  std::lock_guard lock(shelfMutex_);
  docTrees_[asciiLower(uid)] = tree;
}

bool State::findDocTree(const std::string& uid, DocTree& out) {
  std::lock_guard lock(shelfMutex_);
  auto it = docTrees_.find(asciiLower(uid));
  if (it == docTrees_.end()) return false;
  out = it->second;
  return true;
}

void State::putAttachment(const std::string& file, const std::string& serverName) {
  std::lock_guard lock(shelfMutex_);
  attachments_[file] = serverName;
}

std::string State::attachment(const std::string& file) {
  std::lock_guard lock(shelfMutex_);
  auto it = attachments_.find(file);
  // A file with no recorded server name maps to itself.
  return it == attachments_.end() ? file : it->second;
}

void State::record(const std::string& kind, const Json::Value& entry) {
  std::lock_guard lock(ledgerMutex_);
  // Kinds are created on first record. ledger() on an unknown kind returns an empty array without
  // creating it.
  if (!ledger_.isMember(kind)) ledger_[kind] = Json::Value(Json::arrayValue);
  ledger_[kind].append(entry);
}

Json::Value State::ledger(const std::string& kind) {
  std::lock_guard lock(ledgerMutex_);
  return ledger_.isMember(kind) ? ledger_[kind] : Json::Value(Json::arrayValue);
}

Json::Value State::ledgerAll() {
  std::lock_guard lock(ledgerMutex_);
  return ledger_;
}

int64_t State::logRequest(Json::Value entry) {
  std::lock_guard lock(requestsMutex_);
  // seq starts at 1 and rises under the lock. reset clears the entries but not requestSeq_, so
  // numbering continues afterwards.
  entry["seq"] = Json::Int64(++requestSeq_);
  requests_.append(entry);
  return requestSeq_;
}

Json::Value State::requests(int64_t since, const std::string& page) {
  std::lock_guard lock(requestsMutex_);
  Json::Value out(Json::arrayValue);
  for (const auto& r : requests_) {
    // since is exclusive. The page filter lower-cases only the argument and compares it with
    // "page" or "action" as they were stored.
    if (r["seq"].asInt64() <= since) continue;
    if (!page.empty() && r["page"].asString() != asciiLower(page) && r["action"].asString() != asciiLower(page))
      continue;
    out.append(r);
  }
  return out;
}

void State::addFault(const Fault& f) {
  std::lock_guard lock(faultsMutex_);
  faults_.push_back(f);
}

void State::clearFaults() {
  std::lock_guard lock(faultsMutex_);
  faults_.clear();
}

bool State::takeFault(const std::string& page, const std::string& action, const std::string& scheme, Fault& out) {
  std::lock_guard lock(faultsMutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // A fault applies when its target is "*", the page, or a non-empty action. An empty scheme
    // means any scheme.
    if (it->target != "*" && it->target != page && (action.empty() || it->target != action)) continue;
    if (!it->scheme.empty() && it->scheme != scheme) continue;
    // The first matching fault with skips left uses one up and yields no fault, without looking
    // further. A positive times counts down, and the fault is removed at zero. Skip 1 with times 2
    // gives no fault, then two faults, then removal.
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    out = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

void State::reset() {
  // generation is bumped first. That ends NeverEnds answers that sim_server's content provider
  // holds under the old generation.
  ++generation;
  setSettings(Settings{});
  {
    std::lock_guard lock(accountsMutex_);
    accounts_.clear();
    cards_.clear();
    logins_.clear();
    orgs_.clear();
    config_.clear();
    challenges_.clear();
    certificates_.clear();
  }
  {
    std::lock_guard lock(workMutex_);
    pendingJobs_.clear();
    issuedJobs_.clear();
    signTasks_.clear();
    organWaiting_.clear();
    organIssued_.clear();
  }
  {
    std::lock_guard lock(shelfMutex_);
    files_.clear();
    versions_.clear();
    docTrees_.clear();
    attachments_.clear();
  }
  {
    std::lock_guard lock(ledgerMutex_);
    ledger_ = Json::Value(Json::objectValue);
  }
  {
    std::lock_guard lock(requestsMutex_);
    requests_ = Json::Value(Json::arrayValue);
  }
  // clearFaults takes the faults lock itself. Each group's lock is taken and released in turn,
  // never two at once.
  clearFaults();
}

}  // namespace qor::sim
