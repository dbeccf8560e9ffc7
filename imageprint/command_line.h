#pragma once
// QorImage's command line: `/pt "file" "printer"`, `/pth` for the quiet form, "/? " or "/help " for
// the usage text. The tools' tokenising: blanks separate, a double quote opens a part that runs to
// the next double quote (its blanks belong to the token, the quotes are dropped) and the closing
// quote ends the token.
#include <string>
#include <string_view>
#include <vector>

namespace qor::imageprint {

// Only this much of the command line is read, and a token may be at most this long.
inline constexpr size_t kCommandLineLimit = 512;
inline constexpr size_t kTokenLimit = 127;
inline constexpr size_t kTokensTaken = 3;

// The switches the command line is tested for; on Linux they stay bare when it is rebuilt from argv.
inline constexpr std::string_view kPrintSwitch = "/pt";
inline constexpr std::string_view kQuietSwitch = "/pth";
inline constexpr std::string_view kHelpSwitches[] = {"/? ", "/help "};

// At most three tokens. A token that does not lie whole within the first kCommandLineLimit bytes, or
// that is longer than kTokenLimit, is not taken, and neither is any after it: a cut path or printer
// name would print the wrong file or on the wrong queue, so it counts as missing.
std::vector<std::string> tokenize(std::string_view commandLine);

// "/? " or "/help " (each with its blank) outside quoted parts: a quoted file name cannot ask for help.
bool asksForHelp(std::string_view commandLine);

// Quiet mode: the first token contains "/pth".
bool quietMode(const std::vector<std::string>& tokens);

// The command line rebuilt from a Linux argument vector (without the program): the switches bare,
// every other argument in double quotes, joined by single blanks.
std::string commandLineFromArguments(const std::vector<std::string>& arguments);

}  // namespace qor::imageprint
