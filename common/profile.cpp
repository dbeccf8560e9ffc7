#include "common/profile.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"

namespace qor::profile {

// ---------------------------------------------------------------------------------------------
// Location

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string defaultProfilePath(const ProfileLocation& location) {
  return location.installFolder + location.moduleBaseName + ".ini";
}

ProfileLocation resolveProfileLocation(std::string_view executablePath) {
  std::string exe(executablePath);
  // "/./" collapses until none is left ("/././" needs two passes of a single scan).
  for (size_t before = 0; before != exe.size();) {
    before = exe.size();
    replaceAll(exe, "/./", "/");
  }
  ProfileLocation loc;
  loc.installFolder = folderOf(exe);
  loc.moduleBaseName = moduleBaseName(fileNameOf(exe));
  loc.profilePath = defaultProfilePath(loc);

  std::string installName = loc.installFolder;
  while (!installName.empty() && installName.back() == '/') installName.pop_back();
  installName = fileNameOf(installName);
  // Without a folder name of its own (a program in "/") there is no data folder to make: the data
  // root itself is shared by everything and is not the suite's.
  std::string dataFolder = settleDataFolder(installName);
  if (dataFolder.empty()) return loc;
  loc.dataFolder = dataFolder;

  std::string candidate = dataFolder + "/" + loc.moduleBaseName + ".ini";
  std::string beside = loc.profilePath;
  if (fileExists(candidate)) {
    loc.profilePath = candidate;
  } else if (fileExists(beside)) {
    // The copy takes the template's rights; the profile will hold remembered passwords.
    if (copyFileOver(beside, candidate) && makeOwnerOnly(candidate)) loc.profilePath = candidate;
  } else {
    // Nothing to copy: settings are then created in the data folder, which is writable, rather
    // than beside the program, where the installed suite usually cannot write.
    loc.profilePath = candidate;
  }
  return loc;
}

void refreshProfileFromTemplate(std::string_view installFolder, std::string_view dataFolder,
                                std::string_view moduleBaseName) {
  if (dataFolder.empty()) return;
  std::string dataProfile = std::string(dataFolder) + "/" + std::string(moduleBaseName) + ".ini";
  std::string text;
  readWholeFile(dataProfile, text);  // a missing profile reads as empty, so it is replaced
  // The lines are searched joined together; line breaks never occur inside the marker.
  std::string joined;
  joined.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r') joined += c;
  if (joined.find(kTemplateMarkerText) != std::string::npos && joined.find(kTemplateMarker) != std::string::npos)
    return;
  std::string templatePath = std::string(installFolder);
  if (!templatePath.empty() && templatePath.back() != '/') templatePath += '/';
  templatePath += std::string(moduleBaseName) + ".ini";
  if (copyFileOver(templatePath, dataProfile)) makeOwnerOnly(dataProfile);
}

// ---------------------------------------------------------------------------------------------
// ZQ_PATH

std::optional<std::string> zqPathSegment(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(slash + 1);
  size_t next = rest.find('/');
  if (next == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, next));
}

void keepZqPathInStep(std::string_view profilePath) {
  std::string zq = ini::getString("SYSTEM", "ZQ", "zq", 256, profilePath);
  std::optional<std::string> segment = zqPathSegment(zq);
  if (!segment) return;
  std::string current = ini::getString("SYSTEM", "ZQ_PATH", "zq", 16, profilePath);
  if (current == *segment) return;
  ini::writeString("SYSTEM", "ZQ_PATH", *segment, profilePath);
  // Other programs of the suite pick the new value up from the file; give them a moment.
  qor::clock().sleepMs(1000);
}

// ---------------------------------------------------------------------------------------------
// Start-up trace

std::string startupTracePath(std::string_view profilePath) {
  // Only the extension changes: a ".ini" elsewhere in the path (a folder "x.ini.d") would send the
  // trace into a folder that does not exist.
  std::string p(profilePath);
  size_t cut = p.size() >= 4 ? p.size() - 4 : std::string::npos;
  if (cut != std::string::npos && iequalsAscii(std::string_view(p).substr(cut), ".ini") &&
      p.find('/', cut) == std::string::npos)
    return p.substr(0, cut) + ".log";
  return p + ".log";
}

void StartupTrace::begin(std::string_view profilePath, std::string_view commandLine) {
  std::string path = startupTracePath(profilePath);
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    tracePath_ = path;
  }
  counter_ = 0;
  enabled_ = commandLine.find("/log") != std::string_view::npos;
  ini::writeString("START_LOG", std::nullopt, std::nullopt, path);
  ini::writeString("START_LOG", "CMDLINE", commandLine, path);
}

std::string StartupTrace::path() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return tracePath_;
}

void StartupTrace::note(std::optional<std::string_view> text) {
  if (!enabled_) return;
  std::string path = this->path();
  if (path.empty()) return;
  int n = ++counter_;
  ini::writeString("START_LOG", std::to_string(n), text ? *text : std::string_view("NULL"), path);
}

StartupTrace& startupTrace() {
  static StartupTrace trace;
  return trace;
}

// ---------------------------------------------------------------------------------------------
// Scrambler
//
// Each group is a small two-modulus RSA-style transform of b = prefix code × 1,000,000 + six digits
// + offset, split as b = q × M1 + r. The parameter set:
//   M1 = 44,719 = 197 × 227, λ(M1) = lcm(196, 226) = 22,148, e1 = 17, d1 = 7,817 (17 × 7,817 = 6 λ + 1);
//   M2 = 51,967 = 157 × 331, λ(M2) = lcm(156, 330) = 8,580,  e2 = 23, d2 = 8,207 (23 × 8,207 = 22 λ + 1).
// Both moduli are products of two distinct primes, below 65,536 and M1 < M2, so (x^e)^d ≡ x holds for
// every x below the modulus, and every intermediate product of two residues stays below 2^32.
// The largest b is 1,001 × 1,000,000 + 999,999 + 19,976 = 1,002,019,975, whose quotient by M1 is
// 22,406 < M1: q always fits M1, and r < M1 < M2 fits M2.
// Beyond the required constraints the set was chosen so that for every salt (000-255) and byte
// (000-255) r is never 0 (a zero r′ could not be read back) and q′ is never below 20,000, which
// keeps the check word C = r′³ mod q′ a strong check.
namespace {

constexpr uint32_t kPrefixCode = 1001;  // "A001"
constexpr std::string_view kPrefixText = "A001";
constexpr uint32_t kM1 = 44719, kE1 = 17, kD1 = 7817;
constexpr uint32_t kM2 = 51967, kE2 = 23, kD2 = 8207;
constexpr uint32_t kOffset = 19976;
constexpr std::array<uint32_t, 10> kDigitOffset = {2, 0, 3, 1, 1, 3, 0, 2, 3, 1};

static_assert(kM1 < kM2 && kM2 < 65536);
static_assert((uint64_t{kPrefixCode} * 1000000 + 999999 + kOffset) / kM1 < kM1);
static_assert(uint64_t{kPrefixCode} * 1000000 + 999999 + kOffset < (uint64_t{1} << 32));
static_assert(kOffset < 100000);

// base^exp mod m with 32-bit products (base, result < m < 65,536). Square-and-multiply gives the
// same value as multiplying exp times.
uint32_t power(uint32_t base, uint32_t exp, uint32_t m) {
  if (m == 0) return 0;
  uint32_t result = 1 % m, b = base % m;
  while (exp) {
    if (exp & 1) result = result * b % m;
    b = b * b % m;
    exp >>= 1;
  }
  return result;
}

// Where each of the five bits of each character comes from: a word and a bit of it (bits 8-15 are
// the high byte). Words: q′, r′, C, and the second copies of bit 0 of q′ and r′.
enum Word : uint8_t { Q, R, C, QCopy, RCopy };
struct BitSource {
  Word word;
  uint8_t bit;
};
using CharLayout = std::array<BitSource, 5>;  // bit 4 first

constexpr CharLayout oddChar(uint8_t l) {
  return {{{Q, l}, {C, l}, {R, uint8_t(8 + l)}, {Q, uint8_t(8 + l)}, {C, uint8_t(8 + l)}}};
}
constexpr CharLayout evenChar(uint8_t l) {
  return {{{R, l}, {C, l}, {C, uint8_t(8 + l)}, {Q, l}, {R, uint8_t(8 + l)}}};
}

constexpr std::array<CharLayout, 10> kLayout = {{
    {{{R, 6}, {Q, 15}, {QCopy, 0}, {R, 2}, {Q, 11}}},
    oddChar(0),
    evenChar(1),
    oddChar(2),
    evenChar(3),
    oddChar(4),
    evenChar(5),
    oddChar(6),
    evenChar(7),
    {{{R, 4}, {Q, 13}, {R, 0}, {RCopy, 0}, {Q, 9}}},
}};

struct Words {
  std::array<uint32_t, 5> w{};  // indexed by Word
};

bool parseDigits(std::string_view s, uint32_t& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

char base36(uint32_t v) {
  return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

std::string threeDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03u", v);
  return buf;
}

}  // namespace

std::optional<std::string> scrambleGroup(std::string_view plain) {
  uint32_t digits = 0;
  if (plain.size() != 10 || !parseDigits(plain.substr(4), digits)) return std::nullopt;
  uint32_t prefix = iequalsAscii(plain.substr(0, 4), kPrefixText) ? kPrefixCode : 1;
  uint32_t b = prefix * 1000000u + digits + kOffset;
  uint32_t q = b / kM1, r = b % kM1;
  Words v;
  v.w[Q] = power(q, kE1, kM1);
  v.w[R] = power(r, kE2, kM2);
  // A zero would make the group unreadable; the parameter set never yields one for real values.
  if (v.w[Q] == 0 || v.w[R] == 0) return std::nullopt;
  v.w[C] = power(v.w[R], 3, v.w[Q]);
  v.w[QCopy] = v.w[Q];
  v.w[RCopy] = v.w[R];
  std::string code(10, '0');
  for (size_t i = 0; i < 10; ++i) {
    uint32_t value = 0;
    for (const BitSource& src : kLayout[i]) value = (value << 1) | ((v.w[src.word] >> src.bit) & 1u);
    code[i] = base36(value + kDigitOffset[i]);
  }
  return code;
}

std::optional<std::string> unscrambleGroup(std::string_view code) {
  if (code.size() != 10) return std::nullopt;
  Words v;
  uint32_t qCopy = 0, rCopy = 0;
  for (size_t i = 0; i < 10; ++i) {
    char ch = code[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    int digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'A' && ch <= 'Z')
      digit = ch - 'A' + 10;
    else
      return std::nullopt;
    // A character outside the range its position can carry is damage, not a wrapped value.
    int value = digit - static_cast<int>(kDigitOffset[i]);
    if (value < 0 || value > 31) return std::nullopt;
    for (size_t k = 0; k < 5; ++k) {
      const BitSource& src = kLayout[i][k];
      uint32_t bit = (static_cast<uint32_t>(value) >> (4 - k)) & 1u;
      if (src.word == QCopy)
        qCopy = bit;
      else if (src.word == RCopy)
        rCopy = bit;
      else
        v.w[src.word] |= bit << src.bit;
    }
  }
  uint32_t qp = v.w[Q], rp = v.w[R];
  if (qp == 0 || rp == 0 || qCopy != (qp & 1u) || rCopy != (rp & 1u)) return std::nullopt;
  if (v.w[C] != power(rp, 3, qp)) return std::nullopt;
  uint32_t q = power(qp, kD1, kM1), r = power(rp, kD2, kM2);
  uint32_t b = q * kM1 + r - kOffset;
  uint32_t prefix = b / 1000000u;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06u", b % 1000000u);
  std::string plain;
  if (prefix == kPrefixCode) {
    plain = kPrefixText;
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u", prefix);
    plain = buf;
  }
  return plain + digits;
}

std::optional<std::string> encodeScrambledText(std::string_view secret, unsigned salt) {
  if (secret.empty() || secret.size() > kMaxScrambledSecret) return std::nullopt;
  std::string prefix = std::string(kPrefixText) + threeDigits(salt & 0xFF);
  std::string text;
  text.reserve(secret.size() * 10);
  for (unsigned char byte : secret) {
    std::optional<std::string> group = scrambleGroup(prefix + threeDigits(byte));
    if (!group) return std::nullopt;
    text += *group;
  }
  return text;
}

bool writeScrambledValue(std::string_view profilePath, std::string_view section, std::string_view key,
                         std::string_view secret, ScrambledSection mode) {
  std::optional<std::string> text = encodeScrambledText(secret, static_cast<unsigned>(qor::clock().tickMs() & 0xFF));
  if (!text) return false;
  if (mode == ScrambledSection::ReplaceWhole) ini::writeString(section, std::nullopt, std::nullopt, profilePath);
  return ini::writeString(section, key, *text, profilePath);
}

namespace {

// Decodes the stored text; `complete` tells whether every group was sound.
std::string decodeScrambled(std::string_view text, bool& complete) {
  std::string bytes;
  complete = true;
  for (size_t pos = 0; pos < text.size(); pos += 10) {
    if (text.size() - pos < 10) {
      complete = false;
      break;
    }
    std::optional<std::string> plain = unscrambleGroup(text.substr(pos, 10));
    uint32_t value = 0;
    if (!plain || !parseDigits(std::string_view(*plain).substr(plain->size() - 3), value)) {
      complete = false;
      break;
    }
    bytes += static_cast<char>(value & 0xFF);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> decodeScrambledText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool complete = false;
  std::string bytes = decodeScrambled(text, complete);
  if (!complete) return std::nullopt;
  return bytes;
}

bool readScrambledValue(std::string_view profilePath, std::string_view section, std::string_view key,
                        unsigned char* out, size_t& size) {
  std::string text = utf8ToAnsi(ini::getString(section, key, "", 512, profilePath));
  if (text.empty()) return false;
  if (out && size != 0) std::memset(out, 0, size);
  bool complete = false;
  std::string bytes = decodeScrambled(text, complete);
  if (out && size > bytes.size()) {
    // A damaged value leaves the buffer cleared: half a password is no password.
    if (!complete) return false;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    return true;
  }
  size = bytes.size();
  return complete && !out;
}

std::optional<std::string> readScrambledSecret(std::string_view profilePath, std::string_view section,
                                               std::string_view key) {
  return decodeScrambledText(utf8ToAnsi(ini::getString(section, key, "", 512, profilePath)));
}

// ---------------------------------------------------------------------------------------------
// CloneIni and the attachment list

void cloneIni(std::string_view destinationPath, std::string_view sourcePath, StartupTrace& trace) {
  trace.note("CloneIni begin");
  // Every name and whole values are copied: the source is deleted afterwards, so anything a fixed
  // buffer cut off would be lost for good. The source stays when any write fails, for the same reason.
  bool allWritten = true;
  for (const std::string& section : ini::sectionNames(sourcePath)) {
    for (const std::string& key : ini::keyNames(section, sourcePath)) {
      std::string value = ini::getString(section, key, "", SIZE_MAX, sourcePath);
      if (!ini::writeString(section, key, value, destinationPath)) allWritten = false;
    }
  }
  if (allWritten) ::unlink(std::string(sourcePath).c_str());
  trace.note("CloneIni end");
}

std::string openedAttachmentListPath(std::string_view profilePath) {
  size_t slash = profilePath.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  return std::string(profilePath.substr(0, slash + 1)) + "AttachOpened.ini";
}

}  // namespace qor::profile
