#include "platform/profile_ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/int_text.h"
#include "platform/unique_fd.h"

namespace qor::ini {

namespace {

// ---------------------------------------------------------------------------------------------
// Lines

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// In the double-byte code pages a trail byte may fall in the ASCII range (0x40-0x7E), so a "]"
// inside a Chinese section name must not end the name. "=", ";" and the blanks lie below 0x40
// and are never trail bytes, so only the search for "]" needs to know the lead bytes.
enum class LeadBytes { None, Range81FE, ShiftJis };

LeadBytes leadBytesOfCodePage() {
  static const LeadBytes kind = [] {
    std::string cp = asciiUpper(ansiCodePageName());
    if (cp == "CP932" || cp == "SHIFT_JIS" || cp == "SJIS" || cp == "SHIFT-JIS" || cp == "MS_KANJI")
      return LeadBytes::ShiftJis;
    for (const char* dbcs : {"CP950", "BIG5", "BIG5-HKSCS", "BIG5HKSCS", "CP936", "GBK", "GB18030", "CP949", "UHC"})
      if (cp == dbcs) return LeadBytes::Range81FE;
    return LeadBytes::None;
  }();
  return kind;
}

bool isLeadByte(unsigned char c, LeadBytes kind) {
  switch (kind) {
    case LeadBytes::Range81FE:
      return c >= 0x81 && c <= 0xFE;
    case LeadBytes::ShiftJis:
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    default:
      return false;
  }
}

size_t findCloseBracket(std::string_view s, size_t from) {
  LeadBytes kind = leadBytesOfCodePage();
  for (size_t i = from; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ']') return i;
    if (isLeadByte(c, kind)) ++i;
  }
  return std::string_view::npos;
}

enum class LineKind { Other, Section, Key };

struct LineInfo {
  LineKind kind = LineKind::Other;
  std::string_view name;   // ANSI bytes, trimmed
  std::string_view value;  // ANSI bytes, trimmed (keys only)
};

// Comment lines (";" or "#"), blank lines, a "[" without its "]", a line without "=" or with an
// empty name are not settings; they are carried through every rewrite unchanged.
LineInfo classify(std::string_view line) {
  LineInfo info;
  std::string_view t = trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return info;
  if (t[0] == '[') {
    size_t close = findCloseBracket(t, 1);
    if (close == std::string_view::npos) return info;
    info.kind = LineKind::Section;
    info.name = trim(t.substr(1, close - 1));
    return info;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return info;
  info.name = trim(t.substr(0, eq));
  if (info.name.empty()) return info;
  info.kind = LineKind::Key;
  info.value = trim(t.substr(eq + 1));
  return info;
}

// Calls f(line) for every line of the image, without its line break.
template <typename F>
void forEachLine(std::string_view image, F&& f) {
  size_t pos = 0;
  while (pos < image.size()) {
    const void* nl = std::memchr(image.data() + pos, '\n', image.size() - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - image.data()) : image.size();
    f(image.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::string_view dropQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// ---------------------------------------------------------------------------------------------
// The parsed content a reader sees: sections of the same name merged, the first key of a name wins.

// Names compare case-insensitively, but the tools ask for them as the profile spells them: an exact
// match settles most comparisons before any folding.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (std::memcmp(a.data(), b.data(), a.size()) == 0 || iequalsAscii(a, b));
}

// FNV-1a over the ASCII-folded bytes: lookups compare one number per name before comparing text.
uint64_t foldedHash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

struct Entry {
  std::string_view key;       // UTF-8
  uint64_t hash;              // foldedHash(key)
  std::string_view rawValue;  // ANSI bytes, trimmed, quotes still on
};

// A section's settings are parsed the first time someone asks for one of them: a settings load
// reads a few sections of a profile that also holds long lists (printers, file types) it never reads.
struct Section {
  Section(std::string_view n, uint64_t h) : name(n), hash(h) {}
  std::string_view name;  // UTF-8
  uint64_t hash;
  std::vector<std::pair<size_t, size_t>> bodies;  // byte ranges of the file, one per repeat of the section
  mutable std::once_flag parsed;
  mutable std::vector<Entry> entries;
  mutable std::deque<std::string> converted;  // key names that needed conversion
  // Open addressing over the first entry of each key name (index + 1; 0 is free), by hash.
  mutable std::vector<uint32_t> slots;
};

class Image {
 public:
  explicit Image(std::string bytes) : bytes_(std::move(bytes)) { parse(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const Section* find(std::string_view section) const {
    section = trim(section);
    uint64_t h = foldedHash(section);
    auto it = index_.find(h);
    if (it == index_.end()) return nullptr;
    const Section& first = sections_[it->second];
    if (sameName(first.name, section)) return &first;
    for (const Section& s : sections_)  // two names with one hash: rare enough to search
      if (s.hash == h && sameName(s.name, section)) return &s;
    return nullptr;
  }
  const std::deque<Section>& sections() const { return sections_; }

  const std::vector<Entry>& entries(const Section& s) const {
    std::call_once(s.parsed, [&] {
      for (auto [begin, end] : s.bodies) {
        forEachLine(std::string_view(bytes_).substr(begin, end - begin), [&](std::string_view line) {
          LineInfo info = classify(line);
          if (info.kind != LineKind::Key) return;
          std::string_view key =
              isAscii(info.name) ? info.name : std::string_view(s.converted.emplace_back(ansiToUtf8(info.name)));
          s.entries.push_back(Entry{key, foldedHash(key), info.value});
        });
      }
      size_t capacity = 8;
      while (capacity < s.entries.size() * 2) capacity *= 2;
      s.slots.assign(capacity, 0);
      for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        for (size_t slot = e.hash & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
          uint32_t held = s.slots[slot];
          if (held == 0) {
            s.slots[slot] = static_cast<uint32_t>(i + 1);
            break;
          }
          const Entry& other = s.entries[held - 1];
          if (other.hash == e.hash && sameName(other.key, e.key)) break;  // the first one wins
        }
      }
    });
    return s.entries;
  }

  // The value as stored (ANSI), one pair of enclosing quotes dropped.
  std::optional<std::string_view> rawValue(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    auto v = storedValue(*s, key);
    return v ? std::optional<std::string_view>(dropQuotes(*v)) : std::nullopt;
  }

  // The bytes of the file the value a reader sees is read from (trimmed, quotes still on).
  std::optional<std::string_view> storedValue(const Section& s, std::string_view key) const {
    key = trim(key);
    uint64_t h = foldedHash(key);
    const std::vector<Entry>& all = entries(s);
    const size_t mask = s.slots.size() - 1;
    for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
      uint32_t held = s.slots[slot];
      if (held == 0) return std::nullopt;
      const Entry& e = all[held - 1];
      if (e.hash == h && sameName(e.key, key)) return e.rawValue;
    }
  }

  std::string_view bytes() const { return bytes_; }

 private:
  // Views point into bytes_ (ASCII text needs no conversion) or into converted text the Image or
  // its sections own; an Image lives on the heap and never moves, and deques do not move their
  // elements, so they stay valid.
  std::string_view utf8(std::string_view ansi) {
    if (isAscii(ansi)) return ansi;
    return owned_.emplace_back(ansiToUtf8(ansi));
  }

  Section* sectionFor(std::string_view name) {
    uint64_t h = foldedHash(name);
    auto [it, added] = index_.try_emplace(h, sections_.size());
    if (!added) {
      if (sameName(sections_[it->second].name, name)) return &sections_[it->second];
      for (Section& s : sections_)
        if (s.hash == h && sameName(s.name, name)) return &s;
    }
    return &sections_.emplace_back(name, h);
  }

  // Only section lines are looked at here; everything between two of them is its section's body.
  // The scan jumps from "[" to "[" and keeps those that begin a line (after blanks).
  void parse() {
    Section* current = nullptr;
    size_t bodyStart = 0;
    auto closeBody = [&](size_t end) {
      if (current && end > bodyStart) current->bodies.emplace_back(bodyStart, end);
    };
    const char* data = bytes_.data();
    const size_t size = bytes_.size();
    size_t pos = 0;
    while (pos < size) {
      const void* found = std::memchr(data + pos, '[', size - pos);
      if (!found) break;
      size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
      size_t lineStart = at;
      while (lineStart > 0 && isBlank(data[lineStart - 1])) --lineStart;
      if (lineStart > 0 && data[lineStart - 1] != '\n') {
        pos = at + 1;
        continue;
      }
      const void* nl = std::memchr(data + at, '\n', size - at);
      size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
      LineInfo info = classify(std::string_view(bytes_).substr(lineStart, end - lineStart));
      if (info.kind == LineKind::Section) {
        closeBody(lineStart);
        current = sectionFor(utf8(info.name));
        bodyStart = std::min(end + 1, size);
      }
      pos = end + 1;
    }
    closeBody(size);
  }

  std::string bytes_;
  std::deque<std::string> owned_;
  std::deque<Section> sections_;
  std::unordered_map<uint64_t, size_t> index_;  // folded name hash -> first section with it
};

std::string toUtf8(std::string_view ansi) {
  return isAscii(ansi) ? std::string(ansi) : ansiToUtf8(ansi);
}

std::string cutTo(std::string_view utf8Text, size_t maxUnits) {
  if (utf8Text.size() <= maxUnits) return std::string(utf8Text);  // never more units than bytes
  if (isAscii(utf8Text)) return std::string(utf8Text.substr(0, maxUnits));
  return cutToUtf16Units(utf8Text, maxUnits);
}

std::vector<std::string> keyNamesOf(const Image& image, const Section& s) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Entry& e : image.entries(s))
    if (seen.insert(asciiLower(e.key)).second) names.emplace_back(e.key);
  return names;
}

std::vector<std::string> sectionNamesOf(const Image& image) {
  std::vector<std::string> names;
  for (const Section& s : image.sections()) names.emplace_back(s.name);
  return names;
}

// ---------------------------------------------------------------------------------------------
// The rewrite: every line of the file is carried over except the ones the write changes.

bool validSection(std::string_view s) {
  return s.find_first_of("\r\n]", 0) == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

bool validKey(std::string_view k) {
  if (k.empty() || k[0] == '[' || k[0] == ';' || k[0] == '#') return false;
  return k.find_first_of("\r\n=") == std::string_view::npos && k.find('\0') == std::string_view::npos;
}

bool validValue(std::string_view v) {
  return v.find_first_of("\r\n") == std::string_view::npos && v.find('\0') == std::string_view::npos;
}

bool nameMatches(std::string_view ansiName, std::string_view utf8Query) {
  if (isAscii(ansiName)) return iequalsAscii(ansiName, utf8Query);
  return iequalsAscii(ansiToUtf8(ansiName), utf8Query);
}

// The line break the file already uses; "\r\n" for a new file, as the platform writes it.
std::string_view lineBreakOf(std::string_view image) {
  size_t nl = image.find('\n');
  if (nl == std::string_view::npos) return "\r\n";
  return nl > 0 && image[nl - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

std::optional<std::string> rewrite(std::string_view image, std::string_view sectionIn,
                                   std::optional<std::string_view> keyIn, std::optional<std::string_view> value) {
  std::string_view section = trim(sectionIn);
  if (!validSection(section)) return std::nullopt;
  std::string_view key;
  if (keyIn) {
    key = trim(*keyIn);
    if (!validKey(key)) return std::nullopt;
  }
  if (value && !validValue(*value)) return std::nullopt;

  struct Line {
    std::string_view text;
    LineInfo info;
    bool inMatch;  // belongs to a section of the requested name
  };
  std::vector<Line> lines;
  bool inMatch = false;
  forEachLine(image, [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    LineInfo info = classify(text);
    if (info.kind == LineKind::Section) inMatch = nameMatches(info.name, section);
    lines.push_back(Line{text, info, inMatch});
  });

  std::string_view br = lineBreakOf(image);
  std::string out;
  out.reserve(image.size() + section.size() + key.size() + (value ? value->size() : 0) + 16);
  auto emit = [&](std::string_view text) {
    out.append(text);
    out.append(br);
  };
  bool changed = false;

  if (!keyIn) {  // delete the section with everything in it
    for (const Line& l : lines) {
      if (l.inMatch)
        changed = true;
      else
        emit(l.text);
    }
    return changed ? std::optional<std::string>(std::move(out)) : std::optional<std::string>(std::string(image));
  }

  auto isTarget = [&](const Line& l) {
    return l.inMatch && l.info.kind == LineKind::Key && nameMatches(l.info.name, key);
  };

  if (!value) {  // delete the key wherever the section name recurs
    for (const Line& l : lines) {
      if (isTarget(l))
        changed = true;
      else
        emit(l.text);
    }
    return changed ? std::optional<std::string>(std::move(out)) : std::optional<std::string>(std::string(image));
  }

  std::string ansiValue = utf8ToAnsi(*value);
  size_t hit = lines.size(), insertAfter = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (isTarget(l)) {
      hit = i;
      break;
    }
  }
  if (hit == lines.size()) {
    // A new key goes after the last setting of the first section of that name, so that comments
    // that introduce the next section stay with it.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].inMatch) continue;
      if (lines[i].info.kind == LineKind::Section && insertAfter != lines.size()) break;
      if (lines[i].info.kind != LineKind::Other) insertAfter = i;
    }
  }
  auto emitSetting = [&](std::string_view ansiKey) {
    out.append(ansiKey);
    out += '=';
    emit(ansiValue);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == hit) {
      emitSetting(lines[i].info.name);
      continue;
    }
    emit(lines[i].text);
    if (i == insertAfter) emitSetting(utf8ToAnsi(key));
  }
  if (hit == lines.size() && insertAfter == lines.size()) {
    out += '[';
    out.append(utf8ToAnsi(section));
    emit("]");
    emitSetting(utf8ToAnsi(key));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Files

using StatBuf = struct stat;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const FileId&) const = default;
};

FileId idOf(const StatBuf& st) {
  return FileId{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                st.st_size};
}

// A file changed twice within the granularity of its time stamps can keep its size and, when the
// file system reuses the freed inode of the previous version, its identity too. Content loaded that
// close to its modification time is therefore not trusted: it is read again until it has aged.
// This compares with the kernel's own file time stamps, so it reads the real-time clock directly
// (a test clock could not stand in for the file system's time).
bool isRacy(const FileId& id) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  // Whole-second stamps point to a file system with coarse times (FAT, some network shares).
  int64_t window = id.mtimeNs % 1000000000 == 0 ? 2000000000LL : 100000000LL;
  return nowNs - id.mtimeNs < window;
}

// With stopAtHint the read ends once sizeHint bytes are in, without the extra call that would only
// report the end: the cache records the size fstat gave, so bytes added later are seen as a change of
// the file at the next revalidation anyway.
bool readAll(int fd, std::string& out, size_t sizeHint, bool stopAtHint = false) {
  out.clear();
  out.resize(sizeHint + 1);
  size_t got = 0;
  for (;;) {
    if (stopAtHint && sizeHint > 0 && got == sizeHint) break;
    if (got == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

// Between revalidations a cached file is trusted for a short interval, so that a settings load of
// many keys costs one stat rather than one per key. Writes through this engine update the cache at
// once; a change made by another process (or behind the engine's back) is seen at most this long
// after the previous check. The interval is read from the kernel's coarse monotonic clock (no system
// call); it is a property of the file cache, not a timer of the tools, so the suite's test clock
// has no say in it.
std::atomic<int64_t> revalidateIntervalNs{2000000};

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class ImageCache {
 public:
  static constexpr size_t kMaxCachedFiles = 32;
  static constexpr uint64_t kMaxCachedBytes = 4 * 1024 * 1024;

  // The parsed file, or null when it cannot be read (missing files read as empty settings). The
  // image stays valid until the calling thread's next load.
  const Image* load(std::string_view path) {
    int64_t now = monotonicNs();
    int64_t interval = revalidateIntervalNs.load(std::memory_order_relaxed);
    // Each thread keeps the file it read last: a settings load asks for one file many times in a
    // row, and this answers those without the table's lock. Any write or drop in the process
    // changes the generation and sends every thread back to the table.
    thread_local LastLoad last;
    uint64_t generation = generation_.load(std::memory_order_acquire);
    if (last.image && last.generation == generation && now - last.checkedNs < interval && last.path == path)
      return last.image.get();
    int64_t checkedNs = now;
    std::shared_ptr<const Image> image = find(path, now, interval, checkedNs);
    last.image = image;
    last.generation = generation;
    last.checkedNs = checkedNs;
    last.path.assign(path);
    if (!image) last.image.reset();
    return image.get();
  }

  void remember(const std::string& path, const FileId& id, std::shared_ptr<const Image> image, int64_t checkedNs) {
    bool racy = isRacy(id);
    std::lock_guard<std::mutex> lock(tableMutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    // The tools also keep bookkeeping sections in their log files (one file a day or an hour, and
    // large): such files are read afresh each time rather than held for the life of the process.
    if (static_cast<uint64_t>(id.size) > kMaxCachedBytes) {
      table_.erase(path);
      return;
    }
    auto it = table_.find(path);
    if (it == table_.end() && table_.size() >= kMaxCachedFiles) {
      auto oldest = table_.begin();
      for (auto e = table_.begin(); e != table_.end(); ++e)
        if (e->second.checkedNs < oldest->second.checkedNs) oldest = e;
      table_.erase(oldest);
    }
    table_[path] = Entry{id, racy, checkedNs, std::move(image)};
  }

  void clear() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    table_.clear();
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

  void forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    table_.erase(path);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  struct Entry {
    FileId id;
    bool racy = true;
    int64_t checkedNs = 0;
    std::shared_ptr<const Image> image;
  };
  struct LastLoad {
    std::string path;
    std::shared_ptr<const Image> image;
    uint64_t generation = 0;
    int64_t checkedNs = 0;
  };

  std::shared_ptr<const Image> find(std::string_view path, int64_t now, int64_t interval, int64_t& checkedNs) {
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(tableMutex_);
      auto it = table_.find(path);
      if (it != table_.end() && now - it->second.checkedNs < interval) {
        checkedNs = it->second.checkedNs;
        return it->second.image;
      }
      known = it != table_.end();
    }
    std::string p(path);
    StatBuf st{};
    // Only a file held in the table is worth a look at its identity first; any other is read at once.
    if (known) {
      if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
      std::lock_guard<std::mutex> lock(tableMutex_);
      auto it = table_.find(path);
      if (it != table_.end() && it->second.id == idOf(st) && !it->second.racy) {
        it->second.checkedNs = now;
        return it->second.image;
      }
    }
    // Non-blocking, so that a pipe given as a profile is refused by its type instead of waited on.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::string bytes;
    if (!readAll(fd.get(), bytes, static_cast<size_t>(st.st_size), true)) return nullptr;
    auto image = std::make_shared<const Image>(std::move(bytes));
    remember(p, idOf(st), image, now);
    return image;
  }

  std::mutex tableMutex_;
  std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> table_;
  std::atomic<uint64_t> generation_{1};
};

ImageCache& cache() {
  static ImageCache* c = new ImageCache;  // outlives every static that might still read settings
  return *c;
}

// Writers serialise on an flock of the profile itself. A rewrite replaces the file by rename, so a
// writer that waited on the old inode finds, once it holds the lock, that the name now points to a
// new file; it then drops that lock and locks the new file. The holder of a lock on the inode the
// name points to is thus the only writer, and the profile needs no companion lock file beside it.
// flock locks belong to the open file description, so threads of one process exclude each other
// as well as processes do. Readers take no lock: a rename shows them the old or the new file whole.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    // Every retry means another writer finished; the bound only stops a name replaced endlessly
    // by something that is not a writer of ours.
    for (int attempt = 0; attempt < 100000; ++attempt) {
      // A new profile is its owner's alone: profiles hold remembered passwords.
      fd_.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
      if (!fd_.valid()) return;
      int r;
      do r = ::flock(fd_.get(), LOCK_EX);
      while (r != 0 && errno == EINTR);
      if (r != 0) break;
      StatBuf held{}, named{};
      // Only a regular file is a profile: a device or a pipe would be read without end.
      if (::fstat(fd_.get(), &held) == 0 && !S_ISREG(held.st_mode)) break;
      if (::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        held_ = held;
        locked_ = true;
        return;
      }
    }
    fd_.reset();
  }
  bool locked() const { return locked_; }
  int fd() const { return fd_.get(); }
  const StatBuf& stat() const { return held_; }

 private:
  UniqueFd fd_;
  StatBuf held_{};
  bool locked_ = false;
};

// A link is followed so that the rename replaces the file it names, not the link.
std::string resolveLinks(const std::string& path) {
  StatBuf st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string r(real);
      std::free(real);
      return r;
    }
  }
  return path;
}

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, FileId& newId) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  StatBuf st{};
  bool ok = ::fchmod(fd.get(), mode & 07777) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
            ::fstat(fd.get(), &st) == 0;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  newId = idOf(st);
  return true;
}

bool writeFile(const std::string& pathIn, std::string_view section, std::optional<std::string_view> key,
               std::optional<std::string_view> value) {
  // Refused names and values leave the file untouched (and not created).
  if (!rewrite("", section, key, value ? value : std::optional<std::string_view>("")).has_value()) return false;
  std::string path = resolveLinks(pathIn);
  bool deletion = !key || !value;
  StatBuf st{};
  if (deletion && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;

  WriteLock lock(path);
  if (!lock.locked()) return false;
  // Under the lock the file is always read afresh: a cached copy could miss another writer's key.
  std::string bytes;
  if (!readAll(lock.fd(), bytes, static_cast<size_t>(lock.stat().st_size))) return false;
  std::optional<std::string> next = rewrite(bytes, section, key, value);
  if (!next) return false;
  if (*next == bytes) return true;
  FileId id;
  if (!replaceFile(path, *next, lock.stat().st_mode, id)) return false;
  auto image = std::make_shared<const Image>(std::move(*next));
  cache().remember(path, id, std::move(image), monotonicNs());
  return true;
}

// Where a value may be set in place: the stored value's offset in the file and the bytes it may
// take, up to its line's end (a value set there is padded with blanks, which a reader trims).
struct InPlaceSpot {
  bool sectionMissing = false;  // the value goes into a section appended at the end
  std::string_view stored;      // the value as it stands (trimmed, quotes still on)
  size_t offset = 0;
  size_t room = 0;
};

// None when the section exists without the key: only a rewrite can add it there.
std::optional<InPlaceSpot> inPlaceSpot(const Image& image, std::string_view section, std::string_view key) {
  const Section* s = image.find(section);
  if (!s) return InPlaceSpot{true, {}, 0, 0};
  std::optional<std::string_view> stored = image.storedValue(*s, key);
  if (!stored) return std::nullopt;
  const std::string_view bytes = image.bytes();
  const size_t offset = static_cast<size_t>(stored->data() - bytes.data());
  size_t end = bytes.find('\n', offset);
  if (end == std::string_view::npos) end = bytes.size();
  if (end > offset && bytes[end - 1] == '\r') --end;
  return InPlaceSpot{false, *stored, offset, end - offset};
}

bool pwriteAll(int fd, std::string_view bytes, size_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<size_t>(n);
  }
  return true;
}

std::string withNameListEnds(const std::vector<std::string>& names, size_t size) {
  // Filled as the platform fills a caller's buffer of `size` characters: each name and its zero,
  // a final zero; a name that does not fit is cut and the list ended with two zeros at the end.
  if (size == 0) return {};
  if (size == 1) return std::string(1, '\0');
  std::string out;
  size_t room = size - 1;  // characters left, the final zero set aside
  for (const std::string& name : names) {
    size_t len = utf16Length(name) + 1;
    if (len >= room) {
      out += cutToUtf16Units(name, room - 1);
      out += '\0';
      out += '\0';
      return out;
    }
    out += name;
    out += '\0';
    room -= len;
  }
  if (names.empty()) out += '\0';
  out += '\0';
  return out;
}

}  // namespace

std::string getString(std::string_view section, std::string_view key, std::string_view def, size_t size,
                      std::string_view file) {
  if (size == 0) return {};
  if (const Image* image = cache().load(file)) {
    if (auto v = image->rawValue(section, key)) {
      if (isAscii(*v)) return std::string(v->substr(0, size - 1));
      return cutTo(ansiToUtf8(*v), size - 1);
    }
  }
  return cutTo(def, size - 1);
}

std::string getNameList(std::optional<std::string_view> section, size_t size, std::string_view file) {
  std::vector<std::string> names = section ? keyNames(*section, file) : sectionNames(file);
  return withNameListEnds(names, size);
}

std::vector<std::string> sectionNames(std::string_view file) {
  const Image* image = cache().load(file);
  return image ? sectionNamesOf(*image) : std::vector<std::string>{};
}

std::vector<std::string> keyNames(std::string_view section, std::string_view file) {
  const Image* image = cache().load(file);
  const Section* s = image ? image->find(section) : nullptr;
  return s ? keyNamesOf(*image, *s) : std::vector<std::string>{};
}

int getInt(std::string_view section, std::string_view key, int def, std::string_view file) {
  std::string v = getString(section, key, "", 1024, file);
  // An empty value counts as missing, as with the platform call; one without a number in front is 0.
  if (v.empty()) return def;
  return leadingInt(v, 0);
}

bool writeString(std::string_view section, std::optional<std::string_view> key, std::optional<std::string_view> value,
                 std::string_view file) {
  if (file.empty()) return false;
  return writeFile(std::string(file), section, key, key ? value : std::nullopt);
}

bool canUpdateInPlace(std::string_view section, std::string_view key, size_t room, std::string_view file) {
  const Image* image = cache().load(file);
  if (!image) return ::access(std::string(file).c_str(), F_OK) != 0 && errno == ENOENT;
  std::optional<InPlaceSpot> spot = inPlaceSpot(*image, section, key);
  return spot && (spot->sectionMissing || spot->room >= room);
}

InPlace updateInPlace(std::string_view section, std::string_view key, size_t room,
                      const std::function<std::string(std::optional<std::string_view>)>& compute,
                      std::string_view file) {
  if (file.empty() || !validSection(trim(section)) || !validKey(trim(key))) return InPlace::Failed;
  const std::string path = resolveLinks(std::string(file));
  // The lock keeps out the other writers of this engine (rewrites, other in-place updates); appenders
  // take none, and neither an overwrite inside the file nor an append at its end loses their bytes.
  WriteLock lock(path);
  if (!lock.locked()) return InPlace::Failed;
  std::string bytes;
  if (!readAll(lock.fd(), bytes, static_cast<size_t>(lock.stat().st_size))) return InPlace::Failed;
  const Image image(std::move(bytes));
  std::optional<InPlaceSpot> spot = inPlaceSpot(image, section, key);
  if (!spot || (!spot->sectionMissing && spot->room < room)) return InPlace::NoRoom;
  std::optional<std::string> current;
  if (!spot->sectionMissing) current = toUtf8(dropQuotes(spot->stored));
  const std::string value = compute(current ? std::optional<std::string_view>(*current) : std::nullopt);
  if (!validValue(value)) return InPlace::Failed;
  std::string ansi = utf8ToAnsi(value);
  if (!spot->sectionMissing && spot->room < ansi.size()) return InPlace::NoRoom;
  // Not opened for appending: a positioned write on such a descriptor would land at the end.
  UniqueFd out(::open(path.c_str(), (spot->sectionMissing ? O_WRONLY | O_APPEND : O_WRONLY) | O_CLOEXEC));
  if (!out.valid()) return InPlace::Failed;
  bool ok;
  if (spot->sectionMissing) {
    // Appended whole in one write, so that it cannot fall inside another writer's record; it starts on
    // a line of its own whatever was appended since the file was read.
    const std::string_view br = lineBreakOf(image.bytes());
    ansi.resize(std::max(ansi.size(), room), ' ');
    std::string text;
    if (!image.bytes().empty()) text += br;
    text += '[';
    text += utf8ToAnsi(trim(section));
    text += ']';
    text += br;
    text += utf8ToAnsi(trim(key));
    text += '=';
    text += ansi;
    ok = writeAll(out.get(), text);
  } else {
    ansi.resize(spot->room, ' ');
    ok = pwriteAll(out.get(), ansi, spot->offset);
  }
  cache().forget(path);
  return ok ? InPlace::Written : InPlace::Failed;
}

void dropCache() {
  cache().clear();
}

void setRevalidateInterval(std::chrono::nanoseconds interval) {
  revalidateIntervalNs.store(interval.count(), std::memory_order_relaxed);
}

std::optional<std::string> imageValue(std::string_view image, std::string_view section, std::string_view key) {
  Image parsed{std::string(image)};
  auto v = parsed.rawValue(section, key);
  return v ? std::optional<std::string>(toUtf8(*v)) : std::nullopt;
}

std::vector<std::string> imageSectionNames(std::string_view image) {
  Image parsed{std::string(image)};
  return sectionNamesOf(parsed);
}

std::vector<std::string> imageKeyNames(std::string_view image, std::string_view section) {
  Image parsed{std::string(image)};
  const Section* s = parsed.find(section);
  return s ? keyNamesOf(parsed, *s) : std::vector<std::string>{};
}

std::vector<Setting> imageSettings(std::string_view image) {
  Image parsed{std::string(image)};
  std::vector<Setting> all;
  for (const Section& s : parsed.sections()) {
    for (const std::string& key : keyNamesOf(parsed, s)) {
      auto v = parsed.rawValue(s.name, key);
      all.push_back(Setting{std::string(s.name), key, v ? toUtf8(*v) : std::string()});
    }
  }
  return all;
}

std::optional<std::string> imageWrite(std::string_view image, std::string_view section,
                                      std::optional<std::string_view> key, std::optional<std::string_view> value) {
  return rewrite(image, section, key, key ? value : std::nullopt);
}

}  // namespace qor::ini
