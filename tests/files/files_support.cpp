/*
 * Supports the file job tests with four pieces: a log sink that keeps every line behind a mutex,
 * shell scripts that stand in for desktop helpers, a job issuer for the simulator, and whole-file
 * reads and writes. Both helper scripts append to one shared calls file, so calls() reads back
 * every argument of every run in the order they came. issueJob queues the job first because its
 * Print.aspx post must carry the LID that the queue returned.
 */
#include "files/files_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qor::test {

void KeptLog::log(std::string_view text, bool) {
  std::lock_guard lock(linesMutex_);
  lines_.emplace_back(text);
}

bool KeptLog::has(std::string_view text) const {
  std::lock_guard lock(linesMutex_);
  for (const auto& l : lines_)
    if (l == text) return true;
  return false;
}

std::vector<std::string> KeptLog::lines() const {
  std::lock_guard lock(linesMutex_);
  return lines_;
}

// The script writes each argument as its own line, appended to callsPath, then exits with the
// given status. The chmod makes it runnable by its path.
void writeScript(const std::string& path, int status, const std::string& callsPath) {
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << callsPath << "'; done\nexit "
                      << status << "\n";
  ::chmod(path.c_str(), 0755);
}

HelperScripts::HelperScripts(const TempDir& dir, int openStatus, int mailStatus)
    : openPath(dir.file("xdg-open")), mailPath(dir.file("xdg-email")), callsPath(dir.file("calls.txt")) {
  writeScript(openPath, openStatus, callsPath);
  writeScript(mailPath, mailStatus, callsPath);
}

XdgLauncher::Programs HelperScripts::programs() const {
  XdgLauncher::Programs p;
  p.open = openPath;
  p.mail = mailPath;
  return p;
}

// If the calls file was never written, the result is an empty list, because the stream fails on
// the first getline.
std::vector<std::string> HelperScripts::calls() const {
  std::vector<std::string> out;
  std::ifstream in(callsPath);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

IssuedJob issueJob(OfficeSimProcess& sim, const std::string& uid, const Json::Value& files, const std::string& mode) {
  Json::Value job;
  job["uid"] = uid;
  job["mode"] = mode;
  job["files"] = files;
  Json::Value queued = sim.queueJob(job);
  IssuedJob issued{queued["sid"].asString(), queued["lid"].asString()};
  sim.post(sim.papyraUrl() + "batch/Print.aspx", "<?xml version='1.0' encoding='utf-8'?><ROOT UID='" + uid + "' LID='" +
                                                     issued.lid + "' TOKEN_STR='' VERIFY_CODE=''></ROOT>");
  return issued;
}

std::string readFile(const std::string& path) {
  return fileText(path);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace qor::test
