#include "platform/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string installFolder() { return folderOf(executablePath()); }

std::string moduleBaseName(std::string_view fileName) {
  size_t pos = ifindAscii(fileName, ".exe");
  return std::string(pos == std::string_view::npos ? fileName : fileName.substr(0, pos));
}

std::string folderOf(std::string_view path) {
  size_t pos = path.find_last_of('/');
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string fileNameOf(std::string_view path) {
  size_t pos = path.find_last_of('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

namespace {

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string stripTrailingSeparator(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Reads one entry of ~/.config/user-dirs.dirs (XDG_PUBLICSHARE_DIR="$HOME/Public").
std::string xdgUserDir(const char* key) {
  if (const char* env = std::getenv(key); env && *env) return env;
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string file = (cfg && *cfg ? std::string(cfg) : homeFolder() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = homeFolder() + v.substr(5);
    return v;
  }
  return {};
}

}  // namespace

std::string publicFolder() {
  if (const char* env = std::getenv("QOR_PUBLIC_DIR"); env && *env) return stripTrailingSeparator(env);
  std::string x = xdgUserDir("XDG_PUBLICSHARE_DIR");
  if (!x.empty()) return stripTrailingSeparator(x);
  return homeFolder() + "/Public";
}

std::string documentsFolder() {
  std::string x = xdgUserDir("XDG_DOCUMENTS_DIR");
  if (!x.empty()) return stripTrailingSeparator(x);
  return homeFolder() + "/Documents";
}

std::string tempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string p = t && *t ? t : "/tmp";
  if (p.back() != '/') p += '/';
  return p;
}

std::string uniqueTempFileName(std::string_view folder, std::string_view prefix) {
  std::string dir(folder);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << dir << prefix << std::hex << (rng() & 0xFFFF) << ".tmp";
    int fd = ::open(name.str().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name.str();
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool fileExists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createFolderLevels(std::string_view path) {
  std::string p(path);
  if (p.empty()) return false;
  for (size_t pos = p.find('/', 1); ; pos = p.find('/', pos + 1)) {
    std::string level = pos == std::string::npos ? p : p.substr(0, pos);
    if (!level.empty() && !folderExists(level) && ::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
    if (pos == std::string::npos) break;
  }
  return folderExists(p);
}

bool readWholeFile(std::string_view path, std::string& out) {
  std::ifstream in(std::string(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool writeWholeFile(std::string_view path, std::string_view bytes) {
  std::ofstream out(std::string(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

bool copyFileOver(std::string_view from, std::string_view to) {
  std::error_code ec;
  fs::copy_file(fs::path(std::string(from)), fs::path(std::string(to)), fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace qor
