/*
 * Writes UTF-8 text to standard output in the locale's encoding. The constructor picks the
 * encoding from the locale and opens an iconv converter only when that encoding is not UTF-8.
 * encode() feeds every write and every title through that converter. waitForKey() reads one byte,
 * using raw mode only while a terminal is attached.
 */
#include "msgwindow/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace qor::tracepane {

TerminalConsole::TerminalConsole() {
  // CODESET reflects the locale that main sets with setlocale before this constructor runs.
  const char* codeset = nl_langinfo(CODESET);
  std::string cs = codeset ? codeset : "";
  // A locale that names plain ASCII cannot show the texts at all; UTF-8 is the better guess there.
  if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII" || iequalsAscii(cs, "UTF-8") || iequalsAscii(cs, "utf8")) {
    encoding_ = "UTF-8";
    return;
  }
  encoding_ = cs;
  // //TRANSLIT lets iconv approximate characters the target encoding lacks before it reports them
  // as unconvertible.
  iconv_t cd = iconv_open((cs + "//TRANSLIT").c_str(), "UTF-8");
  // If the locale's encoding cannot be opened, text is written as UTF-8 unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    encoding_ = "UTF-8";
    return;
  }
  converter_ = cd;
}

TerminalConsole::~TerminalConsole() {
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::string TerminalConsole::encode(std::string_view utf8) {
  // After sanitising, the converter can only fail on characters it cannot map, never on malformed
  // input.
  std::string clean = sanitizeUtf8(utf8);
  if (!converter_) return clean;
  auto cd = static_cast<iconv_t>(converter_);
  // Resets the converter's shift state, which carries over from the previous call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* in = clean.data();
  size_t inLeft = clean.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    // E2BIG only means the 4096-byte buffer filled; its contents are already appended, so the loop
    // simply continues.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A character the console cannot show becomes '?'; skip its UTF-8 bytes.
      out.push_back('?');
      do {
        ++in;
        --inLeft;
      } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
  }
  return out;
}

void TerminalConsole::write(std::string_view utf8) {
  writeAll(STDOUT_FILENO, encode(utf8));
}

void TerminalConsole::setTitle(std::string_view utf8) {
  if (!isatty(STDOUT_FILENO)) return;
  // This is the OSC 0 sequence, which sets a terminal's window title.
  writeAll(STDOUT_FILENO, "\033]0;" + encode(utf8) + "\007");
}

void TerminalConsole::waitForKey() {
  char c;
  if (isatty(STDIN_FILENO)) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      // Non-canonical mode without echo, with VMIN 1 and VTIME 0, makes read() return after
      // exactly one byte.
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      // Keys typed before the prompt are discarded, so only a fresh key press ends the wait.
      tcflush(STDIN_FILENO, TCIFLUSH);
      while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
      }
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return;
    }
  }
  // When input is redirected, one byte or end of input (read returns 0) ends the wait.
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace qor::tracepane
