#pragma once
// The running worker threads of the signing tool by slot: a worker stores its name under the slot
// numbered by the current count and counts itself; at its end it uncounts itself and clears the name
// under the new count. RestartSelf waits until the card monitor has gone from the table.
#include <map>
#include <mutex>
#include <string>

namespace qor::sign {

inline constexpr const char* kCardMonitorThread = "eMonitorCard";
inline constexpr const char* kOrganLoopThread = "OrganLoop";
inline constexpr const char* kPersonalLoopThread = "PersonalLoop";
inline constexpr const char* kTracepaneThread = "eMonitorTracepane";

class WorkerRegistry {
 public:
  void enter(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_[count_] = name;
    ++count_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    --count_;
    names_.erase(count_);
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether a running worker is registered under this name.
  bool holds(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [slot, held] : names_)
      if (held == name) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::map<int, std::string> names_;
};

}  // namespace qor::sign
