/*
 * Helpers for tests that run real programs: they read a process's arguments, executable and parent
 * from /proc, start a program through /bin/sh with its output appended to a file, and gather log
 * files. ProgramFolder makes a folder named by tag and PID, hard-links or copies program files
 * into it, finds the running processes whose executable lies in that folder, ends them, and
 * removes the folder on destruction. copiesOf can only match after create has set path_.
 */
#include "support/program_folder.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace qor::test {

namespace fs = std::filesystem;

// Splits on NUL, and a trailing NUL adds no empty entry: "a\0b\0" gives {"a","b"}. An unreadable
// file gives an empty list.
std::vector<std::string> commandLineOf(long pid) {
  std::string raw;
  readWholeFile("/proc/" + std::to_string(pid) + "/cmdline", raw);
  std::vector<std::string> out;
  for (size_t at = 0; at < raw.size();) {
    size_t end = raw.find('\0', at);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Empty when the link cannot be resolved, e.g. for a process that has gone, because the error_code
// overload does not throw.
std::string imageOf(long pid) {
  std::error_code ec;
  return fs::canonical("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

long parentOf(long pid) {
  std::string stat;
  readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat);
  // The name in parentheses may hold spaces and parentheses itself: the state and parent follow the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  long parent = 0;
  // Skips ") " and the one-letter state: "12 (a) b) S 1 ..." gives 1. Gives 0 when the field is
  // missing.
  std::sscanf(stat.c_str() + close + 2, "%*c %ld", &parent);
  return parent;
}

long startWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outputFile) {
  StartRequest r;
  r.program = "/bin/sh";
  // The program is $0 and its arguments are "$@", so none of them pass through word splitting.
  // exec makes the returned PID the program's own.
  r.arguments = {"-c", "exec \"$0\" \"$@\" >> \"$OUT\" 2>&1", program};
  r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
  // The shell reads the output file's name from OUT, so the name is never pasted into the script.
  // The variable is set only around the start.
  setenv("OUT", outputFile.c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  return pid;
}

long startWithOutput(const ShellLine& commandLine, const std::string& outputFile) {
  StartRequest r;
  r.program = "/bin/sh";
  // The line is pasted as it is, so the shell parses its quoting and words.
  r.arguments = {"-c", "exec " + commandLine.text + " >> \"$OUT\" 2>&1"};
  setenv("OUT", outputFile.c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  return pid;
}

std::string RunningProgram::output() const {
  std::string text;
  readWholeFile(output_, text);
  return text;
}

size_t RunningProgram::times(const std::string& text) const {
  const std::string all = output();
  size_t n = 0;
  // Counts overlapping matches by resuming one character on: "aa" in "aaa" counts 2.
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

std::string logsUnder(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ".log") continue;
    std::string text;
    readWholeFile(e.path().string(), text);
    all += ansiToUtf8(text);
  }
  return all;
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string ProgramFolder::create(const std::string& tag,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  // Removes a folder left by an earlier run with the same tag and PID.
  std::string folder = programFolder() + "../tests/" + tag + "-" + std::to_string(getpid()) + "/";
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!fs::create_directories(folder, ec)) return "cannot make " + folder + ": " + ec.message();
  // Made canonical so that it compares equal to folderOf(imageOf(pid)), which is also built from a
  // resolved path.
  path_ = fs::canonical(folder).string() + "/";
  for (const auto& [from, to] : files) {
    ec.clear();
    // A hard link first; when linking fails, e.g. across filesystems, the file is copied.
    fs::create_hard_link(programFolder() + from, path_ + to, ec);
    if (ec) {
      ec.clear();
      if (!fs::copy_file(programFolder() + from, path_ + to, ec)) return from + ": " + ec.message();
    }
  }
  return "";
}

std::vector<long> ProgramFolder::copiesOf(const std::string& name) const {
  std::vector<long> out;
  // Processes of the same name running from other folders are left out.
  for (long pid : processesNamed(name))
    if (folderOf(imageOf(pid)) == path_) out.push_back(pid);
  return out;
}

void ProgramFolder::endAll(const std::vector<std::string>& names, How how, uint64_t limitMs) const {
  // Checks again every 50 ms until no copy remains or limitMs has passed, asking or killing each
  // copy found on every round.
  waitUntil(
      [&] {
        bool none = true;
        for (const std::string& name : names)
          for (long pid : copiesOf(name)) {
            none = false;
            if (how == How::AskFirst)
              endProcess(pid);
            else
              kill(static_cast<pid_t>(pid), SIGKILL);
          }
        return none;
      },
      limitMs, 50);
}

}  // namespace qor::test
