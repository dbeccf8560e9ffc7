#pragma once
// The signing tool's update operations over the suite's update routines: its companion files, its own
// version with the compulsory flag, the download progress dialog, the attribute file handed to
// QorUpGrade and the profile fragments, which may not clear or remove the server URLs.
#include <memory>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "common/update.h"
#include "signtool/startup/startup.h"
#include "ui/ui.h"

namespace qor::sign {

// The companion files checked at start-up, with the version sent while one is missing.
std::vector<update::Companion> signToolCompanions();
// Host, port and path of a URL for the size request (port from the URL, else by scheme).
struct UrlParts {
  std::string host;
  int port = 80;
  std::string path;
};
std::optional<UrlParts> splitUrl(std::string_view url);
// The attribute file QorUpGrade reads: ATTR/title and ATTR/ignore ("1" when the user may skip the
// update, "0" when it is compulsory), in a fresh temporary file named "eu-...". "" when it cannot be made.
std::string writeUpdaterAttributes(const std::string& folder, bool compulsory);

class SignToolUpdate final : public SignUpdate {
 public:
  SignToolUpdate(ui::Ui& ui, LogSink& log, std::string executable);
  ~SignToolUpdate() override;

  void prepare(const ProfileLocation& where, profile::StartupTrace& trace) override;
  void updateCompanions() override;
  ToolVersion checkTool() override;
  bool startUpdate(bool compulsory) override;
  ConfigUrls checkConfiguration() override;
  bool applyConfiguration(const std::string& url) override;
  bool removeConfiguration(const std::string& url) override;

 private:
  // The progress dialog around one download of `url`: its range from a size request first.
  template <typename F>
  bool withProgress(const std::string& url, F download);

  ui::Ui& ui_;
  LogSink& log_;
  const std::string executable_;
  std::string profilePath_;
  std::string installFolder_;
  std::string tempFolder_;
  RequestClient client_;
  std::unique_ptr<update::SelfUpdate> ops_;
  update::VersionAnswer tool_;
};

}  // namespace qor::sign
