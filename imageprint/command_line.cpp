/*
 * Splits an image print command line into at most kTokensTaken tokens, where double quotes group
 * spaces. It also finds help switches outside quotes and the quiet switch in the first token, and
 * joins arguments back into a quoted line.
 */
#include "imageprint/command_line.h"

#include "platform/process.h"

namespace qor::imageprint {

std::vector<std::string> tokenize(std::string_view commandLine) {
  std::vector<std::string> tokens;
  const size_t n = commandLine.size();
  size_t i = 0;
  while (tokens.size() < kTokensTaken) {
    while (i < n && commandLine[i] == ' ') ++i;
    if (i >= n || i >= kCommandLineLimit) break;
    std::string token;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = commandLine[i];
      // Quotes are dropped: ab"c d" gives abc d, and "a"b gives a then b.
      if (c == '"') {
        if (quoted) {
          ++i;  // the closing quote ends the token
          break;
        }
        quoted = true;
        continue;
      }
      if (c == ' ' && !quoted) break;
      token.push_back(c);
    }
    // A token that crosses either limit ends the list without being kept.
    if (i > kCommandLineLimit || token.size() > kTokenLimit) break;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool asksForHelp(std::string_view commandLine) {
  std::string outside = outsideQuotes(commandLine.substr(0, kCommandLineLimit));
  for (std::string_view s : kHelpSwitches)
    if (outside.find(s) != std::string::npos) return true;
  return false;
}

bool quietMode(const std::vector<std::string>& tokens) {
  return !tokens.empty() && tokens[0].find(kQuietSwitch) != std::string::npos;
}

std::string commandLineFromArguments(const std::vector<std::string>& arguments) {
  CommandLineSwitches switches;
  switches.plain = {kPrintSwitch, kQuietSwitch, "/?", "/help"};
  return joinCommandLineQuoted(arguments, switches);
}

}  // namespace qor::imageprint
