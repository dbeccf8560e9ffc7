#pragma once
// Starting and watching other programs of the suite.
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class ShowState { Normal, Hidden, Maximized, Minimized };

struct StartRequest {
  std::string program;                 // full path
  std::vector<std::string> arguments;  // argument vector (without the program)
  std::string workingFolder;           // "" = inherit
  ShowState show = ShowState::Normal;
  // Console programs: their own console. With a display and a terminal emulator (QOR_TERMINAL, else
  // x-terminal-emulator) the program runs inside a new terminal window, whose process id is the one
  // kept (ending it closes the console); otherwise it runs with its standard streams on /dev/null.
  // Without ownConsole the program shares this process's streams.
  bool ownConsole = false;
};

// Starts the program; the new process id, or -1 when it could not be started.
long startProcess(const StartRequest& request);
// Splits a parameter string as the Windows command line is split (blanks separate, double quotes
// group and are dropped, backslashes before a quote escape it).
std::vector<std::string> splitCommandLine(std::string_view parameters);
// One argument written so that splitCommandLine reads it back as it is, whatever it holds: in double
// quotes, with its quotes and the backslashes in front of them escaped.
std::string quoteArgument(std::string_view argument);

// The switches a program tests its command line for. They stay bare in the rebuilt command line;
// every argument after one of `withValues` is a value, quoted whatever it looks like.
struct CommandLineSwitches {
  std::vector<std::string_view> plain;
  std::vector<std::string_view> withValues;
};
// Rebuilds the command line a tool tests by substring: arguments joined by single blanks; the switches
// and "REBOOT(n)" ahead of the values bare, everything else quoted (a value may well start with "/").
// splitCommandLine gives the arguments back.
std::string joinCommandLineQuoted(const std::vector<std::string>& arguments, const CommandLineSwitches& switches = {});
// The command line with its quoted stretches blanked out, as wide as before: the part a switch is
// looked for in, so that no value can pass for a switch.
std::string outsideQuotes(std::string_view commandLine);
// The process id of a restart's "REBOOT(n)": the leading number once "REBOOT", "(" and ")" are
// removed from the command line (read as leadingInt reads one); 0 when none. Both tools restart this way.
long rebootProcessId(std::string_view commandLine);
// Joins with single blanks and no quoting (the watchdog takes its whole command line as a file name).
std::string joinCommandLinePlain(const std::vector<std::string>& arguments);

// True when the process has ended (or never existed); reaps it when it is our child.
bool processHasEnded(long pid);
long currentProcessId();
// Sends a termination request (graceful first when `graceful`), true when the signal was delivered.
bool terminateProcess(long pid, bool graceful = false);
// Process ids of running programs whose executable file name (base name) equals `name`.
std::vector<long> processesNamed(std::string_view name);
// The running programs with their executable file names (base names), in process-table order.
struct RunningProcess {
  long pid = 0;
  std::string fileName;
};
std::vector<RunningProcess> runningProcesses();

}  // namespace qor
