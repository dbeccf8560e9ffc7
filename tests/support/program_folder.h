#pragma once
// Programs of the build run from a folder of the test's own. A watchdog ends every copy of the name
// it watches, and other runs on the machine may have their own tools going: a test gives its tool a
// name unique to the run, and tells its processes from others' by the folder their image lies in.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/waits.h"

namespace qor::test {

// A process's arguments as it was started (argv[0] first), from /proc.
std::vector<std::string> commandLineOf(long pid);
// The file the process's image was started from (the link resolved); "" when it has ended.
std::string imageOf(long pid);
// The process that started it, from /proc; 0 when it cannot be read.
long parentOf(long pid);
// Every log file below a folder, as UTF-8 (the tools write them in the ANSI code page).
std::string logsUnder(const std::string& folder);

// Starts a program with its output (stdout and stderr) appended to a file; the process id, -1 when it
// could not be started.
long startWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outputFile);

// A command line as the shell reads it ("env A=1 program ..."), its output appended to a file.
struct ShellLine {
  std::string text;
};
long startWithOutput(const ShellLine& commandLine, const std::string& outputFile);

// A program started with its output in a file, ended (endProcess) when the object goes.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::string& outputFile, std::vector<std::string> arguments = {})
      : output_(outputFile), pid_(startWithOutput(program, arguments, outputFile)) {}
  RunningProgram(const ShellLine& commandLine, const std::string& outputFile)
      : output_(outputFile), pid_(startWithOutput(commandLine, outputFile)) {}
  ~RunningProgram() { end(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  void end() {
    endProcess(pid_);
    pid_ = -1;
  }
  long pid() const { return pid_; }
  std::string output() const;
  bool said(const std::string& text) const { return output().find(text) != std::string::npos; }
  // How often the output holds the text.
  size_t times(const std::string& text) const;

 private:
  std::string output_;
  long pid_ = -1;
};

// The same for a command line as the shell reads it ("env DISPLAY=:5 \"program\" ...").
class ShellProgram : public RunningProgram {
 public:
  ShellProgram(const std::string& commandLine, const std::string& outputFile)
      : RunningProgram(ShellLine{commandLine}, outputFile) {}
};

class ProgramFolder {
 public:
  ProgramFolder() = default;
  ~ProgramFolder();  // removes the folder; what runs from it is the test's to end first (endAll)
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // Makes tests/<tag>-<pid>/ in the build tree with each file of the program folder (first) under the
  // name given (second): hard links, so that an image keeps its own name, copies where that fails.
  // "" when done, else what failed.
  std::string create(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& files);
  // The folder, with a trailing '/'.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

  // The running copies of a program of this folder.
  std::vector<long> copiesOf(const std::string& name) const;
  // Ends every copy of the named programs running from this folder until none is left (a tool that
  // ends may have started a successor): each asked first, or killed at once where a normal end would
  // be taken for the user's (a watchdog does not start again a tool that closed itself).
  enum class How { AskFirst, Kill };
  void endAll(const std::vector<std::string>& names, How how, uint64_t limitMs = 30000) const;

 private:
  std::string path_;
};

}  // namespace qor::test
