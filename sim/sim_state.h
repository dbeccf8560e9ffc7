#pragma once
// Everything the office server simulator knows: accounts and their logins, the work queued for each
// account, the files it serves, the answers it is told to spoil, and what the tools sent it.
// Each table has its own mutex; a handler takes one lock at a time, never two.
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qor::sim {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A free-form XML element described by a scenario (print settings, extra job content).
struct XmlElement {
  std::string name;
  std::string text;
  Attributes attributes;
  std::vector<XmlElement> children;
};

// One document system / file server / WF2 entry of a get_fileserverurl answer. "{base}" in a URL
// stands for the scheme and host the request came in on.
struct ServerEntry {
  std::string empNo;
  std::string papyraUrl = "{base}/file_system/papyra/";
  std::string serverUrl = "{base}/file_system/";
  std::string wf2Url;
};

struct Account {
  std::string uid;
  std::string password;
  std::string adPassword;            // empty: the AD login refuses the account
  std::string zqEmpNo;               // ZQ_EMP_NO of check_pwd / user group answers; empty: the uid
  std::string loginType = "0";       // LOGIN_TYPE of the check_pwd answer ("1": an AD account)
  std::string returnCode;            // forced RETURN_VALUE of check_pwd ("" = decided by the password)
  std::string token;                 // fixed login token; empty: a new one per login
  std::string verifyCode;            // fixed verify code; empty: a new one per login
  std::vector<ServerEntry> servers;  // empty: one entry for the account itself
};

struct CardUser {
  std::string empNo;
  std::string dn;
};

struct Card {
  std::string sn;  // certificate serial number
  std::string cardNo;
  std::vector<CardUser> users;
  std::string tempCard = "0";
  std::string tempReason;
  bool refuseChallenge = false;
};

struct Login {
  std::string uid;
  std::string token;
  std::string verifyCode;
};

struct JobFile {
  Attributes attributes;  // name, ext, idx, max, dir, new, sn, ... as the FILE element carries them
  std::string content;    // served by GetFile.aspx
};

struct PrintJob {
  std::string uid;
  std::string lid;
  std::string sid;
  std::string mode;   // empty: a print job
  std::string docNo;  // 文號 of the print record
  std::vector<JobFile> files;
  std::vector<XmlElement> elements;  // print settings and any further content
  std::string extraXml;              // raw XML placed inside the answer
  std::string answer;                // raw answer replacing the built one
  bool chained = false;              // handed out as the answer to a Printed.aspx report
};

struct SignItem {
  Attributes attributes;  // GID, SID, UID, SIGN_POINT, FTYPE, ... (organisation items: the ITEM)
  std::string signAlg;
  std::vector<std::string> signedInfo;
};

struct SignTask {
  std::string uid;
  std::string lid;
  std::string url;  // notification URL of the Signed answer
  std::vector<SignItem> items;
  size_t next = 0;
};

struct Fault {
  std::string target;  // page name or ZQ action, lower case; "*" = every page
  int status = 200;
  int64_t delayMs = 0;
  bool hasBody = false;
  std::string body;
  bool cut = false;       // send only part of the body, then close the connection
  bool hang = false;      // send the head and part of the body, then never finish
  bool drop = false;      // close the connection without any answer
  int64_t cutAfter = -1;  // bytes of the body sent before cutting or hanging; -1 = half
  int times = -1;         // how many requests it spoils; -1 = until cleared
  int skip = 0;           // matching requests let through untouched before it starts
  std::string scheme;     // "http" or "https": only requests over that scheme; empty: both
};

struct ServedFile {
  std::string content;
  std::string contentType = "application/octet-stream";
};

struct Dependency {
  std::string value, name, file;
};

struct VersionEntry {
  std::string tool;
  std::string version;                                   // newest version the server has
  std::string file;                                      // VER file
  std::string action;                                    // VER action (update date)
  std::string ignore;                                    // VER ignore
  std::vector<std::pair<std::string, std::string>> ini;  // INI file, method
  std::vector<Dependency> dependencies;
};

struct DocFile {
  std::string name, hash, url;
};
struct DocEntry {
  std::string name;
  std::vector<DocFile> files;
};
struct DocDir {
  std::string id, name;
  std::vector<DocEntry> docs;
  std::vector<DocDir> dirs;
};
struct DocTree {
  std::string time = "1";
  std::vector<DocDir> dirs;
};

struct Settings {
  int64_t holdMs = 30000;      // longest hold of a WaitPrint long poll
  int64_t signHoldMs = 30000;  // longest hold of a WaitSign long poll
  bool checkTokens = false;    // work pages refuse unknown tokens with errCode 100
  std::string wf2NotifyUrl;    // url of WF2 answers ("{base}" allowed)
  std::string wf2Papyra = "{base}/file_system/papyra/";
  std::string wf2Images = "{base}/file_system/papyra/";
  std::string wf2Token;
  std::string signedUrl;  // url of PackSigned answers
};

class State {
 public:
  // --- settings
  Settings settings();
  void setSettings(const Settings& s);

  // --- accounts, cards, logins, organisations, configuration
  void putAccount(const Account& a);
  bool findAccount(const std::string& uid, Account& out);
  void putCard(const Card& c);
  bool findCard(const std::string& sn, const std::string& cardNo, Card& out);
  void addCardUser(const std::string& sn, const CardUser& user);
  void addLogin(const Login& l);
  bool loginValid(const std::string& uid, const std::string& token, const std::string& verifyCode);
  bool anyLoginWithToken(const std::string& token);
  void setOrgs(const std::vector<std::pair<std::string, std::string>>& orgs);
  std::vector<std::pair<std::string, std::string>> orgs();
  void setConfig(const std::vector<XmlElement>& elements);
  std::vector<XmlElement> config();
  void addChallenge(const std::string& challenge);
  // Challenges issued and not yet answered, oldest first; takeChallenge removes one.
  std::vector<std::string> openChallenges();
  void takeChallenge(const std::string& challenge);
  // The certificate (Base64 DER) a card sent with its account lookup, by serial number; "" when none.
  void putCertificate(const std::string& sn, const std::string& certificate);
  std::string certificateOf(const std::string& sn);
  std::string newToken(const char* prefix);

  // --- work queues
  // Queues a job; fills sid and lid when empty and returns them.
  PrintJob queueJob(PrintJob job);
  bool hasPendingJob(const std::string& uid, PrintJob& next);
  // Takes the job named by lid (or the first of the account when none matches).
  bool takeJob(const std::string& uid, const std::string& lid, bool chained, PrintJob& out);
  bool issuedJob(const std::string& sid, PrintJob& out);
  std::vector<PrintJob> issuedJobs();
  // Release marks: a StopPrint / StopSign ends the long polls of the account held at that moment.
  uint64_t releaseCount(const std::string& key);
  void release(const std::string& key);
  SignTask queueSignTask(SignTask task);
  bool hasSignTask(const std::string& uidList, SignTask& out);
  int signTaskCount(const std::string& uid);
  bool currentSignItem(const std::string& uid, const std::string& lid, SignTask& task, SignItem& item);
  // Marks the current item signed; true and the next item when the task has one more.
  bool advanceSignTask(const std::string& uid, const std::string& lid, SignTask& task, SignItem& next);
  void queueOrganItem(const SignItem& item);
  std::vector<SignItem> takeOrganItems();
  bool issuedOrganItem(const std::string& sid, SignItem& out);
  void holdStarted(const std::string& page);
  void holdEnded(const std::string& page);
  Json::Value held();

  // --- served files, versions, document folders, attachments
  void putFile(const std::string& key, const ServedFile& f);
  bool findFile(const std::string& path, ServedFile& out);
  void putVersion(const VersionEntry& v);
  bool findVersion(const std::string& tool, VersionEntry& out);
  void putDocTree(const std::string& uid, const DocTree& tree);
  bool findDocTree(const std::string& uid, DocTree& out);
  void putAttachment(const std::string& file, const std::string& serverName);
  std::string attachment(const std::string& file);

  // --- what the tools sent (ledger) and the request log
  void record(const std::string& kind, const Json::Value& entry);
  Json::Value ledger(const std::string& kind);
  Json::Value ledgerAll();
  int64_t logRequest(Json::Value entry);
  Json::Value requests(int64_t since, const std::string& page);

  // --- faults
  void addFault(const Fault& f);
  void clearFaults();
  // The first fault that matches the page or the action (and the scheme), counted as used; a
  // fault still skipping lets this request through.
  bool takeFault(const std::string& page, const std::string& action, const std::string& scheme, Fault& out);

  // Back to an empty simulator (the caller reloads its start scenario).
  void reset();

  std::atomic<bool> stopping{false};
  // Moves at every reset, so answers that were told never to end do end then.
  std::atomic<uint64_t> generation{0};

 private:
  std::mutex settingsMutex_;
  Settings settings_;

  std::mutex accountsMutex_;
  std::map<std::string, Account> accounts_;  // key: lower-case uid
  std::vector<Card> cards_;
  std::vector<Login> logins_;
  std::vector<std::pair<std::string, std::string>> orgs_;
  std::vector<XmlElement> config_;
  std::vector<std::string> challenges_;
  std::map<std::string, std::string> certificates_;  // key: serial number
  uint64_t tokenCounter_ = 0;

  std::mutex workMutex_;
  std::vector<PrintJob> pendingJobs_;
  std::map<std::string, PrintJob> issuedJobs_;  // key: sid
  std::map<std::string, uint64_t> releases_;    // key: lower-case uid
  std::vector<SignTask> signTasks_;
  std::vector<SignItem> organWaiting_;
  std::map<std::string, SignItem> organIssued_;  // key: SID
  std::map<std::string, int> held_;
  uint64_t jobCounter_ = 0;

  std::mutex shelfMutex_;
  std::map<std::string, ServedFile> files_;
  std::map<std::string, VersionEntry> versions_;  // key: lower-case tool
  std::map<std::string, DocTree> docTrees_;       // key: lower-case uid
  std::map<std::string, std::string> attachments_;

  std::mutex ledgerMutex_;
  Json::Value ledger_{Json::objectValue};

  std::mutex requestsMutex_;
  Json::Value requests_{Json::arrayValue};
  int64_t requestSeq_ = 0;

  std::mutex faultsMutex_;
  std::vector<Fault> faults_;
};

// The value of an attribute list, or "".
std::string attribute(const Attributes& attrs, const std::string& name);

}  // namespace qor::sim
