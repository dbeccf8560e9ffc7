/*
 * Implements the update operations start-up asks for on top of update::SelfUpdate, one
 * RequestClient and the progress dialog. prepare() must run first. Until it has, every operation
 * returns "nothing to do". checkTool() stores the server's answer, and startUpdate() then uses
 * that stored answer. Every download is wrapped by withProgress, which sizes the bar from a size
 * query and detaches the progress callback afterwards. The configuration fragments go through the
 * shared fragment helpers with the server-key guard.
 */
#include "signtool/startup/tool_update.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "signtool/startup/settings.h"
#include "signtool/startup/texts.h"

namespace qor::sign {
namespace {

constexpr std::string_view kUpdaterMissingVersion = "2018.1.1.1";

}  // namespace

// Each entry gives a file name under the program folder and the version passed to the version
// query as missingVersion.
std::vector<update::Companion> signToolCompanions() {
  return {{"libCardPKCS11.so", "0.0.0.0", "upgrade"},
          {"Tracepane", "2018.1.1.1", "upgrade"},
          {"Cardsmith", "2018.1.1.1", "upgrade"},
          {std::string(update::text::kUpdaterName), std::string(kUpdaterMissingVersion), "upgrade"}};
}

std::optional<UrlParts> splitUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const bool https = url.substr(0, scheme) == "https";
  std::string_view rest = url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  UrlParts parts;
  parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  parts.port = https ? 443 : 80;
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string digits(authority.substr(colon + 1));
    char* end = nullptr;
    const long port = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || port <= 0 || port > 65535) return std::nullopt;
    parts.port = static_cast<int>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  parts.host = std::string(authority);
  return parts;
}

// The file gets an ATTR section with the updater's title and ignore "0" for a compulsory update,
// "1" otherwise. An empty result means no unique name could be made or a write failed.
std::string writeUpdaterAttributes(const std::string& folder, bool compulsory) {
  const std::string path = uniqueTempFileName(folder, "eu-");
  if (path.empty()) return {};
  if (!ini::writeString("ATTR", "title", text::kUpdaterTitle, path) ||
      !ini::writeString("ATTR", "ignore", compulsory ? "0" : "1", path))
    return {};
  return path;
}

SignToolUpdate::SignToolUpdate(ui::Ui& ui, LogSink& log, std::string executable)
    : ui_(ui), log_(log), executable_(std::move(executable)), client_(log) {}

SignToolUpdate::~SignToolUpdate() = default;

void SignToolUpdate::prepare(const ProfileLocation& where, profile::StartupTrace& trace) {
  profilePath_ = where.profilePath;
  installFolder_ = where.programFolder;
  // The program folder already ends with a separator, so both branches end in ".../temp".
  tempFolder_ = (where.dataFolder.empty() ? where.programFolder : where.dataFolder + "/") + "temp";
  RequestClient::Settings s = client_.settings();
  s.installFolder = where.programFolder;
  s.sslForTest = ini::getInt(key::kSystem, "SSL_FOR_TEST", 0, where.profilePath);
  s.contentType = "application/xml";
  client_.configure(s);
  update::ToolPaths paths;
  paths.installFolder = where.programFolder;
  paths.updateFolder = tempFolder_;
  paths.profilePath = where.profilePath;
  paths.executablePath = executable_;
  ops_ = std::make_unique<update::SelfUpdate>(client_, log_, ui_, qor::clock(), paths, trace);
}

// An unknown size (no parsable URL, or no positive answer) opens the bar with a total of 0 and
// installs no callback. Example: total 2000 and 25 bytes received give 1 %, so the bar moves only
// on each new whole percent.
template <typename F>
bool SignToolUpdate::withProgress(const std::string& url, F download) {
  long long size = 0;
  if (auto parts = splitUrl(url)) size = client_.querySize(parts->host, parts->port, parts->path);
  const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 0;
  ui_.openProgress(text::kDownloading, total);
  // The bar moves a percent at a time: a call per piece received would flood the window.
  uint64_t shownPercent = 0;
  if (total > 0) {
    client_.setDownloadProgress([this, total, &shownPercent](unsigned long long bytes) {
      const uint64_t position = std::min<uint64_t>(bytes, total);
      const uint64_t percent = position * 100 / total;
      if (percent == shownPercent) return;
      shownPercent = percent;
      ui_.setProgress(position);
    });
  }
  const bool done = download();
  // Detached before the dialog closes, so later transfers on the same client no longer call into
  // it.
  client_.setDownloadProgress({});
  ui_.closeProgress();
  return done;
}

// Companions with no check URL or no newer version are skipped. A failed replacement is not
// reported and does not stop the others.
void SignToolUpdate::updateCompanions() {
  if (!ops_) return;
  const std::string zq = ini::getString(key::kSystem, "ZQ", "", 512, profilePath_);
  for (const update::Companion& c : signToolCompanions()) {
    const std::string path = installFolder_ + c.fileName;
    // QorUpGrade is always asked for under "/zq/", whatever the tool's ZQ_PATH.
    const std::string checkUrl =
        c.fileName == update::text::kUpdaterName ? update::updaterCheckUrl(zq) : ops_->checkUrlFor(path);
    if (checkUrl.empty()) continue;
    auto answer = update::queryVersion(client_, log_, checkUrl, path, c.missingVersion);
    if (!answer || !answer->newer) continue;
    withProgress(answer->downloadUrl,
                 [&] { return update::replaceCompanionFile(client_, log_, answer->downloadUrl, path); });
  }
}

SignUpdate::ToolVersion SignToolUpdate::checkTool() {
  if (!ops_) return {};
  tool_ = ops_->hasNewVersion();
  // Only ignore "no" makes the update compulsory.
  return {tool_.newer, tool_.ignore == "no"};
}

bool SignToolUpdate::startUpdate(bool compulsory) {
  // Needs an earlier checkTool() that reported a newer version.
  if (!ops_ || !tool_.newer) return false;
  createFolderLevels(tempFolder_);
  const std::string attributes = writeUpdaterAttributes(tempFolder_, compulsory);
  std::vector<std::string> extra;
  if (!attributes.empty()) extra.push_back(attributes);
  update::ToolUpdate outcome = update::ToolUpdate::NothingNewer;
  withProgress(tool_.downloadUrl, [&] {
    outcome = ops_->startToolUpdate(tool_, extra);
    return outcome == update::ToolUpdate::Started;
  });
  // The updater reads the attribute file; it stays for it when the updater runs.
  if (outcome != update::ToolUpdate::Started && !attributes.empty()) std::remove(attributes.c_str());
  return outcome == update::ToolUpdate::Started;
}

SignUpdate::ConfigUrls SignToolUpdate::checkConfiguration() {
  ConfigUrls urls;
  if (!ops_) return urls;
  for (const update::Fragment& f : ops_->hasNewConfig()) {
    std::string& slot = f.removal ? urls.removal : urls.update;
    // Only the first URL of each kind is kept; later fragments of the same kind are ignored.
    if (slot.empty()) slot = f.url;
  }
  return urls;
}

bool SignToolUpdate::applyConfiguration(const std::string& url) {
  return update::applyUpdateFragment(client_, profilePath_, url, update::FragmentGuard::ServerKeys);
}

bool SignToolUpdate::removeConfiguration(const std::string& url) {
  return update::applyRemovalFragment(client_, profilePath_, url, update::FragmentGuard::ServerKeys);
}

}  // namespace qor::sign
