#pragma once
// The start-up update step's operations over the suite's update routines: the version page of every
// companion file, the profile fragments, the dependency list and the hand-over to QorUpGrade.
#include <memory>
#include <string>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "common/update.h"
#include "printtool/startup/startup.h"
#include "ui/ui.h"

namespace qor::print {

// Where the tool's own update operations put their files: the program folder, the data folder's
// "temp" (the program folder's when there is no data folder), the profile and the executable.
update::ToolPaths toolUpdatePaths(const std::string& programFolder, const std::string& dataFolder,
                                  const std::string& profilePath, const std::string& executable);

class ToolSelfUpdate final : public SelfUpdate {
 public:
  // executable: the running tool, which a newer version replaces.
  ToolSelfUpdate(ui::Ui& ui, LogSink& log, std::string executable);
  ~ToolSelfUpdate() override;

  void prepare(const ProfileLocation& where, profile::StartupTrace& trace) override;
  ConfigUrls checkConfiguration() override;
  bool applyConfiguration(const std::string& url, int port) override;
  bool removeConfiguration(const std::string& url, int port) override;
  void updateCompanion(const std::string& fileName) override;
  bool hasNewVersion() override;
  bool startUpdater() override;
  void dependenceCheck() override;

 private:
  ui::Ui& ui_;
  LogSink& log_;
  const std::string executable_;
  std::string profilePath_;
  std::string installFolder_;
  RequestClient client_;
  std::unique_ptr<update::SelfUpdate> ops_;
  update::VersionAnswer tool_;
};

}  // namespace qor::print
