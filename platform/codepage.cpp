/*
 * Converts text between UTF-8, UTF-16 and the configured ANSI code page. ansiCodePageName()
 * resolves the code page once from the environment. utf8ToAnsi and ansiToUtf8 go through
 * per-thread iconv converters that replace unconvertible units instead of failing. The UTF-8 and
 * UTF-16 conversions and checks are done by hand, all on top of decodeUtf8, which maps every
 * malformed byte to U+FFFD and advances one byte. ASCII case helpers are also defined here.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qor {

namespace {

std::string codePageFromEnvironment() {
  const char* env = std::getenv("QOR_CODEPAGE");
  // When QOR_CODEPAGE is unset or empty, "950" is used.
  std::string cp = env && *env ? env : "950";
  bool numeric = cp.find_first_not_of("0123456789") == std::string::npos;
  // A non-numeric value goes to iconv as given.
  if (!numeric) return cp;
  if (cp == "65001") return "UTF-8";
  if (cp == "1252") return "WINDOWS-1252";
  if (cp == "936") return "GBK";
  if (cp == "932") return "CP932";
  // Other numbers become "CP" plus the digits; for example, "437" becomes "CP437".
  return "CP" + cp;
}

size_t utf8SequenceWidth(unsigned char lead) {
  // The width is read from the lead byte alone; continuation bytes and other bytes below 0xC0
  // count as 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// One iconv descriptor per conversion and thread: iconv_t is not thread-safe.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) {
    cd_ = iconv_open(to.c_str(), from.c_str());
    // An unknown target falls back to an identity UTF-8 converter, so the text passes through
    // unchanged.
    if (cd_ == reinterpret_cast<iconv_t>(-1) && to != "UTF-8" && from == "UTF-8")
      cd_ = iconv_open("UTF-8", "UTF-8");  // unknown code page: pass text through
    // An unknown source is then read as UTF-8; if that fails too, ok() is false and run() returns
    // the input unchanged.
    if (cd_ == reinterpret_cast<iconv_t>(-1) && from != "UTF-8") cd_ = iconv_open(to.c_str(), "UTF-8");
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts input; an unconvertible input unit is skipped (its width given by skipWidth) and
  // replaced by `replacement`, which is already in the target encoding.
  std::string run(std::string_view input, bool utf8Input, std::string_view replacement) {
    std::string out;
    if (!ok()) return std::string(input);
    // The shift state is reset at the start of each run.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.reserve(input.size() * 2 + 8);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buf[4096];
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
      // The bytes produced are appended each round; E2BIG only means the buffer filled.
      out.append(buf, sizeof buf - oLeft);
      if (r == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (truncated sequence at the end): replace and step over.
        size_t step = utf8Input ? utf8SequenceWidth(static_cast<unsigned char>(*in)) : 1;
        step = std::min(step, inLeft);
        in += step;
        inLeft -= step;
        out.append(replacement);
        // The state is reset after a skip, so a half-read sequence does not affect the next
        // character.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    char* o = buf;
    size_t oLeft = sizeof buf;
    // A call with no input writes any closing shift sequence the target encoding needs.
    iconv(cd_, nullptr, nullptr, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

Converter& toAnsi() {
  // thread_local gives each thread its own descriptor.
  thread_local Converter c(ansiCodePageName(), "UTF-8");
  return c;
}
Converter& fromAnsi() {
  thread_local Converter c("UTF-8", ansiCodePageName());
  return c;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 becomes C3 A9: 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i]; on an invalid sequence returns U+FFFD and advances one byte.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0)
    len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, cp = b0 & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the input is also rejected.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (C0 80 gives 0 < 0x80), values above U+10FFFF and surrogates; the
  // one-byte advance lets the following bytes be decoded again.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

const std::string& ansiCodePageName() {
  // A function-local static is initialised once, even when several threads call this at the same
  // time.
  static const std::string name = codePageFromEnvironment();
  return name;
}

std::string utf8ToAnsi(std::string_view utf8) {
  // Sanitised input leaves only unmappable (never malformed) sequences for the converter to skip.
  return toAnsi().run(sanitizeUtf8(utf8), true, "?");
}

std::string ansiToUtf8(std::string_view ansi) {
  // The replacement is U+FFFD written as UTF-8.
  return fromAnsi().run(ansi, false, "\xEF\xBF\xBD");
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = decodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // For example, U+1F600 leaves 0xF600, which gives the pair D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate followed by a low one is combined; a lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string utf16leBytes(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

std::u16string fromUtf16leBytes(std::string_view bytes) {
  // An odd trailing byte is dropped.
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
  // Valid input is returned as a copy; otherwise each invalid byte becomes the three bytes EF BF
  // BD.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) appendUtf8(out, decodeUtf8(bytes, i));
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t before = i;
    char32_t cp = decodeUtf8(bytes, i);
    // A genuine U+FFFD in the input advances three bytes, so only a one-byte advance marks invalid
    // input.
    if (cp == 0xFFFD && i == before + 1) return false;
  }
  return true;
}

size_t utf16Length(std::string_view utf8) {
  size_t n = 0, i = 0;
  while (i < utf8.size()) n += decodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

namespace {
// Four ASCII bytes (first in the low byte) as four UTF-16 units, on a little-endian machine the
// UTF-16LE bytes in memory order.
inline uint64_t widenFourAscii(uint32_t four) {
  static_assert(std::endian::native == std::endian::little, "word-wise widening assumes little-endian");
  uint64_t x = four;
  // For example, the bytes "ABCD" (0x44434241) widen to 0x0044004300420041, which is 41 00 42 00
  // 43 00 44 00 in memory.
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}
}  // namespace

// Writes at most maxUnits units (2 * maxUnits bytes) and reports in consumed how many input bytes
// they cover, so a caller can continue from there.
size_t utf8ToUtf16le(std::string_view utf8, unsigned char* out, size_t maxUnits, size_t& consumed) {
  size_t n = 0, i = 0;
  while (i < utf8.size() && n < maxUnits) {
    // Most of a log line is ASCII: eight bytes at a time while they are, each half widened to four
    // UTF-16LE units inside one word.
    while (i + 8 <= utf8.size() && n + 8 <= maxUnits) {
      uint64_t word;
      std::memcpy(&word, utf8.data() + i, 8);
      // A byte with its high bit set ends the fast path, and the character path below handles it.
      if (word & 0x8080808080808080ull) break;
      const uint64_t units[2] = {widenFourAscii(static_cast<uint32_t>(word)),
                                 widenFourAscii(static_cast<uint32_t>(word >> 32))};
      std::memcpy(out + 2 * n, units, sizeof units);
      i += 8;
      n += 8;
    }
    if (i >= utf8.size() || n >= maxUnits) break;
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out[2 * n] = b;
      out[2 * n + 1] = 0;
      ++n;
      ++i;
      continue;
    }
    size_t next = i;
    char32_t cp = decodeUtf8(utf8, next);
    if (cp >= 0x10000) {
      // A surrogate pair that does not fit stops the conversion, so a pair is never split.
      if (n + 2 > maxUnits) break;
      cp -= 0x10000;
      const char16_t hi = static_cast<char16_t>(0xD800 + (cp >> 10)), lo = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      out[2 * n] = static_cast<unsigned char>(hi & 0xFF);
      out[2 * n + 1] = static_cast<unsigned char>(hi >> 8);
      out[2 * n + 2] = static_cast<unsigned char>(lo & 0xFF);
      out[2 * n + 3] = static_cast<unsigned char>(lo >> 8);
      n += 2;
    } else {
      out[2 * n] = static_cast<unsigned char>(cp & 0xFF);
      out[2 * n + 1] = static_cast<unsigned char>(cp >> 8);
      ++n;
    }
    i = next;
  }
  consumed = i;
  return n;
}

std::string cutToUtf16Units(std::string_view utf8, size_t maxUnits) {
  size_t n = 0, i = 0;
  while (i < utf8.size()) {
    size_t before = i;
    size_t w = decodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
    // The cut always falls at a character boundary; for example, "a😀" with maxUnits 2 keeps only
    // "a".
    if (n + w > maxUnits) return std::string(utf8.substr(0, before));
    n += w;
  }
  return std::string(utf8);
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  // Only a-z change, so the bytes of multi-byte UTF-8 sequences are left intact.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

size_t ifindAscii(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle matches at from whenever from lies within the haystack.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (iequalsAscii(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

}  // namespace qor
