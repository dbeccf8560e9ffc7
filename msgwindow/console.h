#pragma once
// Tracepane's console: a terminal or whatever its output was redirected to.
#include <string>
#include <string_view>

namespace qor::tracepane {

class Console {
 public:
  virtual ~Console() = default;
  // Writes UTF-8 text, converted to the console's encoding.
  virtual void write(std::string_view utf8) = 0;
  // The console window's title (a terminal's title sequence; nothing when output is not a terminal).
  virtual void setTitle(std::string_view utf8) = 0;
  // Waits for one key: raw mode on a terminal with pending input discarded, else one byte or the end of input.
  virtual void waitForKey() = 0;
};

// Standard output and input in the locale's encoding (UTF-8 when the locale names plain ASCII).
class TerminalConsole final : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  void write(std::string_view utf8) override;
  void setTitle(std::string_view utf8) override;
  void waitForKey() override;
  const std::string& encoding() const { return encoding_; }

 private:
  std::string encode(std::string_view utf8);
  std::string encoding_;
  void* converter_ = nullptr;  // iconv_t, when the encoding is not UTF-8
};

}  // namespace qor::tracepane
