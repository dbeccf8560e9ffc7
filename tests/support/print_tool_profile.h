#pragma once
// The profile of a real QorPrint under test.
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"

namespace qor::test {

// Writes the profile afresh: the template's marker comment (so that start-up does not refresh it
// over from the template), no update step and no start-up delay, then the keys of section SYSTEM the
// test gives (ZQ, MutexID, ONE_AT_A_TIME...). "" when written, else what failed.
inline std::string writePrintToolProfile(const std::string& path,
                                         const std::vector<std::pair<std::string, std::string>>& system) {
  if (!writeWholeFile(path, utf8ToAnsi("; 驗證帳號\r\n[SYSTEM]\r\n"))) return "cannot write " + path;
  std::vector<std::pair<std::string, std::string>> all{
      {"AUTO_UPDATE", "0"}, {"DELAY_START", "0"}, {"DELAY_SLEEP", "0"}};
  all.insert(all.end(), system.begin(), system.end());
  for (const auto& [key, value] : all)
    if (!ini::writeString("SYSTEM", key, value, path)) return "cannot write " + key + " to " + path;
  return "";
}

}  // namespace qor::test
