#pragma once
// What a component needs of the tool's logger: one call per event. The tool's logger (common/log.h)
// implements it; tests collect the messages.
#include <string_view>

namespace qor {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // text is UTF-8 and may contain line breaks; fileOnly keeps it out of the message window.
  virtual void log(std::string_view text, bool fileOnly = false) = 0;
};

// Drops every message (for components used without a tool around them).
class NullLogSink final : public LogSink {
 public:
  void log(std::string_view, bool) override {}
};

}  // namespace qor
