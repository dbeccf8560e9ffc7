/*
 * Answers where things live on disk and does the file work around them. The path helpers cut
 * strings at '/' without touching the disk. The data-folder functions read HOME, the XDG variables
 * and ~/.config/user-dirs.dirs, and settleDataFolder ties them together: it creates the root
 * privately, moves a legacy folder into place with moveFolderOnce, then makes sure the final
 * folder exists. The existence, creation, permission and whole-file helpers are thin wrappers over
 * POSIX and std::filesystem calls that report failure as false or an empty string.
 */
#include "platform/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/codepage.h"

namespace qor {

namespace fs = std::filesystem;

std::string executablePath() {
  std::error_code ec;
  // The kernel's link to the running binary. On failure the empty result makes installFolder()
  // empty too, since folderOf("") finds no separator.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string installFolder() {
  return folderOf(executablePath());
}

std::string moduleBaseName(std::string_view fileName) {
  // "tool.EXE" gives "tool"; a name without the suffix is returned whole.
  size_t pos = ifindAscii(fileName, ".exe");
  return std::string(pos == std::string_view::npos ? fileName : fileName.substr(0, pos));
}

std::string folderOf(std::string_view path) {
  size_t pos = path.find_last_of('/');
  // The separator is kept: "/opt/qor/bin/tool" gives "/opt/qor/bin/", and "tool" gives "".
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string fileNameOf(std::string_view path) {
  size_t pos = path.find_last_of('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

namespace {

std::string homeFolder() {
  // HOME wins when set and non-empty, then the password entry of the real user id, and "/tmp" as
  // the last resort, so callers never get an empty home.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// A lone "/" is kept, so the root never becomes an empty path; "/a//" becomes "/a".
std::string stripTrailingSeparator(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Reads one entry of ~/.config/user-dirs.dirs (XDG_PUBLICSHARE_DIR="$HOME/Public").
std::string xdgUserDir(const char* key) {
  // An environment variable of the same name overrides the file. A missing file yields no lines
  // and so the empty result.
  if (const char* env = std::getenv(key); env && *env) return env;
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string file = (cfg && *cfg ? std::string(cfg) : homeFolder() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    // Only lines starting exactly with KEY= count, and the first one decides.
    // XDG_PUBLICSHARE_DIR="$HOME/Public" loses its quotes, then "$HOME" is replaced, giving the
    // home folder plus "/Public".
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = homeFolder() + v.substr(5);
    return v;
  }
  return {};
}

}  // namespace

std::string dataRootFolder() {
  // QOR_PUBLIC_DIR is used as given apart from trailing separators; with XDG_DATA_HOME="/data/"
  // the result is "/data/qor".
  if (const char* env = std::getenv("QOR_PUBLIC_DIR"); env && *env) return stripTrailingSeparator(env);
  // XDG: a relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return stripTrailingSeparator(xdg) + "/qor";
  return homeFolder() + "/.local/share/qor";
}

std::string legacyPublicFolder() {
  std::string x = xdgUserDir("XDG_PUBLICSHARE_DIR");
  if (!x.empty()) return stripTrailingSeparator(x);
  return homeFolder() + "/Public";
}

std::string settleDataFolder(std::string_view installName) {
  if (installName.empty()) return {};
  std::string root = dataRootFolder();
  if (root.empty()) return {};
  std::string folder = root + "/" + std::string(installName);
  const char* moved = std::getenv("QOR_PUBLIC_DIR");
  // The legacy move is tried only when no override is set and the target is still absent, so an
  // existing data folder is never replaced.
  if (!(moved && *moved) && !folderExists(folder)) {
    // The parent first: a move needs somewhere to land.
    if (createPrivateFolderLevels(root)) moveFolderOnce(legacyPublicFolder() + "/" + std::string(installName), folder);
  }
  // Whether the move happened, was refused or failed, the folder is created here if still missing;
  // the move's outcome is not consulted.
  if (!folderExists(folder) && !createPrivateFolderLevels(folder)) return {};
  return folder;
}

namespace {

// Drops the group's and others' rights on everything below `folder` (links are left alone).
void makeTreeOwnerOnly(const std::string& folder) {
  makeOwnerOnly(folder);
  std::error_code ec;
  // An error ends the walk without a report; folders that cannot be entered are skipped instead of
  // stopping it.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // makeOwnerOnly follows links, so skipping them keeps the rights of whatever a link points at
    // unchanged.
    if (!it->is_symlink(ec)) makeOwnerOnly(it->path().string());
  }
}

}  // namespace

FolderMove moveFolderOnce(std::string_view fromView, std::string_view toView) {
  const std::string from = stripTrailingSeparator(std::string(fromView));
  const std::string to = stripTrailingSeparator(std::string(toView));
  struct stat st {};
  // lstat keeps a link to a folder from counting as the folder; anything that is not a real
  // directory is NothingToMove.
  if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FolderMove::NothingToMove;
  // Any entry at the target, even a dangling link, blocks the move.
  if (::lstat(to.c_str(), &st) == 0) return FolderMove::TargetExists;
  if (::rename(from.c_str(), to.c_str()) == 0) {
    makeTreeOwnerOnly(to);
    return FolderMove::Moved;
  }
  // Only a cross-device error falls back to copying; any other rename failure leaves both places
  // as they were.
  if (errno != EXDEV) return FolderMove::Failed;

  // Another file system: the copy is made under a name of its own and takes the final name only
  // when complete, so a copy cut short is never mistaken for the data; the original stays until then.
  const std::string staging = to + ".moving";
  std::error_code ec;
  fs::remove_all(staging, ec);  // left by an earlier attempt that was cut short
  ec.clear();
  // mkdir fails if the staging name still exists, so a copy is never merged into leftovers the
  // removal above could not clear.
  if (::mkdir(staging.c_str(), 0700) != 0) return FolderMove::Failed;
  fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) makeTreeOwnerOnly(staging);
  // The target is checked again because it may have appeared during the copy. On any failure the
  // staging copy is dropped and `from` stays intact.
  if (ec || ::lstat(to.c_str(), &st) == 0 || ::rename(staging.c_str(), to.c_str()) != 0) {
    fs::remove_all(staging, ec);
    return FolderMove::Failed;
  }
  // Whatever cannot be removed from the old place is still in the new one as well.
  fs::remove_all(from, ec);
  return FolderMove::Moved;
}

std::string documentsFolder() {
  std::string x = xdgUserDir("XDG_DOCUMENTS_DIR");
  if (!x.empty()) return stripTrailingSeparator(x);
  return homeFolder() + "/Documents";
}

std::string tempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string p = t && *t ? t : "/tmp";
  // p is never empty here, since TMPDIR is taken only when non-empty.
  if (p.back() != '/') p += '/';
  return p;
}

std::string uniqueTempFileName(std::string_view folder, std::string_view prefix) {
  std::string dir(folder);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // One generator per thread, seeded once, so threads share no generator state.
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    // The low 16 bits in hex, for instance "/tmp/" + "job" + "3fa" + ".tmp"; the O_EXCL open below
    // makes sure the name was not taken.
    name << dir << prefix << std::hex << (rng() & 0xFFFF) << ".tmp";
    int fd = ::open(name.str().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name.str();
    }
    // Only a name clash is retried, up to 100 times; any other open error, such as a missing
    // folder, ends at once with "".
    if (errno != EEXIST) return {};
  }
  return {};
}

bool fileExists(std::string_view path) {
  struct stat st {};
  // stat follows links, so a link to a file counts as a file; anything that exists and is not a
  // folder passes.
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool createLevels(std::string_view path, mode_t mode) {
  std::string p(path);
  if (p.empty()) return false;
  // The search starts at index 1, so a leading "/" is not made as a level of its own. "/a/b" tries
  // "/a", then "/a/b"; a relative "a/b" tries "a", then "a/b".
  for (size_t pos = p.find('/', 1);; pos = p.find('/', pos + 1)) {
    std::string level = pos == std::string::npos ? p : p.substr(0, pos);
    // Existing levels keep their rights; EEXIST covers another process creating the level in
    // between.
    if (!level.empty() && !folderExists(level) && ::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  // The final check also catches a path whose last level exists as a file.
  return folderExists(p);
}

}  // namespace

bool createFolderLevels(std::string_view path) {
  return createLevels(path, 0777);
}

bool createPrivateFolderLevels(std::string_view path) {
  return createLevels(path, 0700);
}

bool makeOwnerOnly(std::string_view path) {
  struct stat st {};
  std::string p(path);
  if (::stat(p.c_str(), &st) != 0) return false;
  // Already owner-only: no chmod is made.
  if ((st.st_mode & 077) == 0) return true;
  // Masking with 07700 keeps the owner bits and the set-id and sticky bits and clears the rest;
  // 0755 becomes 0700.
  return ::chmod(p.c_str(), st.st_mode & 07700) == 0;
}

bool readWholeFile(std::string_view path, std::string& out) {
  std::ifstream in(std::string(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // Reads to end of file in binary mode, so bytes pass unchanged; out is left alone when opening
  // fails.
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool writeWholeFile(std::string_view path, std::string_view bytes) {
  std::ofstream out(std::string(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Success is the stream state after the flush, so a failed write shows as false; by then the
  // file is already truncated.
  return static_cast<bool>(out.flush());
}

bool copyFileOver(std::string_view from, std::string_view to) {
  std::error_code ec;
  // An existing target is overwritten and a missing one is created.
  fs::copy_file(fs::path(std::string(from)), fs::path(std::string(to)), fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace qor
