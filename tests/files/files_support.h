#pragma once
// Helpers of the file job tests: a log that keeps its lines, desktop helpers as small scripts that
// note how they were called, and jobs handed out by the simulator so GetFile.aspx serves them.
#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "platform/desktop_launch.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace qor::test {

class KeptLog final : public LogSink {
 public:
  void log(std::string_view text, bool) override;
  bool has(std::string_view text) const;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

// xdg-open and xdg-email stand-ins: shell scripts that write their arguments to a file and end with
// the given status.
struct HelperScripts {
  explicit HelperScripts(const TempDir& dir, int openStatus = 0, int mailStatus = 0);
  XdgLauncher::Programs programs() const;
  std::vector<std::string> calls() const;  // one line per argument, in order
  std::string openPath, mailPath, callsPath;
};
void writeScript(const std::string& path, int status, const std::string& callsPath);

// Queues a file job with the given files on the simulator and fetches it with Print.aspx, so its files
// can be downloaded; the SID and LID given out.
struct IssuedJob {
  std::string sid, lid;
};
IssuedJob issueJob(OfficeSimProcess& sim, const std::string& uid, const Json::Value& files, const std::string& mode);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace qor::test
