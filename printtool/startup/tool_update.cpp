/*
 * Adapts the suite's generic update routines to the print tool's start-up step. prepare must run
 * first: it records the profile and install folder, sets the request client's install folder and
 * SSL_FOR_TEST flag from the profile, and builds the update::SelfUpdate operations object. Until
 * then every other method returns an empty result or false, or does nothing. hasNewVersion stores
 * the version answer that startUpdater later hands on, so the two must be called in that order.
 */
#include "printtool/startup/tool_update.h"

#include "platform/clock.h"
#include "printtool/startup/settings.h"
#include "printtool/startup/settings_catalog.h"

namespace qor::print {
namespace {

// The version sent for QorUpGrade while it is missing.
constexpr std::string_view kUpdaterMissingVersion = "2018.1.1.1";

}  // namespace

update::ToolPaths toolUpdatePaths(const std::string& programFolder, const std::string& dataFolder,
                                  const std::string& profilePath, const std::string& executable) {
  update::ToolPaths paths;
  paths.installFolder = programFolder;
  // No separator is added on the fallback branch: with programFolder "/opt/tool/" the update
  // folder becomes "/opt/tool/temp", while a data folder "/data" gives "/data/temp".
  paths.updateFolder = (dataFolder.empty() ? programFolder : dataFolder + "/") + "temp";
  paths.profilePath = profilePath;
  paths.executablePath = executable;
  return paths;
}

ToolSelfUpdate::ToolSelfUpdate(ui::Ui& ui, LogSink& log, std::string executable)
    : ui_(ui), log_(log), executable_(std::move(executable)), client_(log) {}

ToolSelfUpdate::~ToolSelfUpdate() = default;

void ToolSelfUpdate::prepare(const ProfileLocation& where, profile::StartupTrace& trace) {
  profilePath_ = where.profilePath;
  installFolder_ = where.programFolder;
  RequestClient::Settings s = client_.settings();
  s.installFolder = where.programFolder;
  // Read from the profile's system section on every prepare, so a changed profile takes effect at
  // the next start-up.
  s.sslForTest = catalog::intValue(where.profilePath, key::kSystem, "SSL_FOR_TEST");
  client_.configure(s);
  // A second prepare replaces the earlier operations object together with its paths and trace.
  ops_ = std::make_unique<update::SelfUpdate>(
      client_, log_, ui_, qor::clock(),
      toolUpdatePaths(where.programFolder, where.dataFolder, where.profilePath, executable_), trace);
}

SelfUpdate::ConfigUrls ToolSelfUpdate::checkConfiguration() {
  ConfigUrls urls;
  if (!ops_) return urls;
  // One fragment of each kind, the first the answer names.
  for (const update::Fragment& f : ops_->hasNewConfig()) {
    // Removal fragments fill the removal URL and all others fill the update URL; a later fragment
    // of a kind that is already filled is ignored.
    std::string& slot = f.removal ? urls.removal : urls.update;
    if (slot.empty()) slot = f.url;
  }
  return urls;
}

// The port follows from the URL's scheme inside the request client.
bool ToolSelfUpdate::applyConfiguration(const std::string& url, int) {
  // False both when prepare has not run and when the fragment could not be applied; the two cases
  // cannot be told apart here.
  return ops_ && ops_->applyUpdateFragment(url);
}

bool ToolSelfUpdate::removeConfiguration(const std::string& url, int) {
  return ops_ && ops_->applyRemovalFragment(url);
}

void ToolSelfUpdate::updateCompanion(const std::string& fileName) {
  if (!ops_) return;
  // A name found in the print tool's companion list goes through the generic companion update; the
  // first match ends the method.
  for (const update::Companion& c : update::printToolCompanions()) {
    if (c.fileName == fileName) {
      ops_->updateCompanion(c);
      return;
    }
  }
  if (fileName != update::text::kUpdaterName) return;  // the run-time library exists only elsewhere
  // QorUpGrade is always asked for under "/zq/", whatever the tool's ZQ_PATH.
  const std::string path = installFolder_ + fileName;
  const std::string zq = catalog::textValue(profilePath_, key::kSystem, "ZQ");
  // kUpdaterMissingVersion is passed as the version to assume for the local file, so the check
  // still has a version to compare when the file is absent.
  auto answer = update::queryVersion(client_, log_, update::updaterCheckUrl(zq), path, kUpdaterMissingVersion);
  // The file is replaced only when an answer exists and marks the server version as newer; a
  // failed query leaves the file alone.
  if (answer && answer->newer) update::replaceCompanionFile(client_, log_, answer->downloadUrl, path);
}

bool ToolSelfUpdate::hasNewVersion() {
  if (!ops_) return false;
  // startUpdater hands on this stored answer, so calling it before this method passes a
  // default-constructed answer.
  tool_ = ops_->hasNewVersion();
  return tool_.newer;
}

bool ToolSelfUpdate::startUpdater() {
  // True only when the update routines report Started; any other result, or no prepare, gives
  // false.
  return ops_ && ops_->startToolUpdate(tool_) == update::ToolUpdate::Started;
}

void ToolSelfUpdate::dependenceCheck() {
  if (ops_) ops_->checkDependencies();
}

}  // namespace qor::print
