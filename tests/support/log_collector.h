#pragma once
// A log sink that keeps every line (with the clock's tick when it came) for a test to look at.
// Thread-safe: components log from their own threads.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "platform/clock.h"
#include "support/waits.h"

namespace qor::test {

class LogCollector final : public LogSink {
 public:
  void log(std::string_view text, bool) override {
    const uint64_t tick = clock().tickMs();
    std::lock_guard lock(linesMutex_);
    lines_.emplace_back(text);
    ticks_.push_back(tick);
  }

  void clear() {
    std::lock_guard lock(linesMutex_);
    lines_.clear();
    ticks_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(linesMutex_);
    return lines_;
  }
  // Every line, each ended by "\n" (for failure messages).
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }
  // Lines containing part.
  int count(const std::string& part) const {
    std::lock_guard lock(linesMutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  bool has(const std::string& part) const { return count(part) > 0; }
  // Lines equal to line.
  int countLine(const std::string& line) const {
    std::lock_guard lock(linesMutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool hasLine(const std::string& line) const { return countLine(line) > 0; }
  // The first line starting with prefix; "" when there is none.
  std::string firstStartingWith(const std::string& prefix) const {
    std::lock_guard lock(linesMutex_);
    for (const auto& l : lines_)
      if (l.starts_with(prefix)) return l;
    return {};
  }
  // The clock's tick when part was logged for the nth time (1-based); 0 when it was not.
  uint64_t tickOf(const std::string& part, int nth = 1) const {
    std::lock_guard lock(linesMutex_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(part) != std::string::npos && --nth == 0) return ticks_[i];
    return 0;
  }
  // Real-time wait until part was logged n times.
  bool waitFor(const std::string& part, int n = 1, int realTimeoutMs = 15000) const {
    return waitUntil([&] { return count(part) >= n; }, static_cast<uint64_t>(realTimeoutMs));
  }

 private:
  mutable std::mutex linesMutex_;
  std::vector<std::string> lines_;
  std::vector<uint64_t> ticks_;
};

}  // namespace qor::test
