#pragma once
// Handing a file to the desktop: its default application (xdg-open) or the mail composer with the
// file attached (xdg-email). Both helpers usually return as soon as the application is up; one that
// keeps running past the wait is left to run and counts as started.
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct LaunchOutcome {
  enum Kind {
    Done,       // the helper ended with status 0, or still runs after the wait (the application is up)
    NoProgram,  // the helper could not be started at all
    Failed,     // the helper ended with a non-zero status
  } kind = Done;
  int exitCode = 0;
  std::string reason;  // the helper's failure described in words ("" when done)
};

class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  virtual LaunchOutcome openFile(const std::string& path) = 0;
  virtual LaunchOutcome composeMail(const std::string& attachmentPath) = 0;
};

class XdgLauncher final : public DesktopLauncher {
 public:
  struct Programs {
    std::string open = "xdg-open";
    std::string mail = "xdg-email";
    unsigned waitMs = 15000;  // how long a helper may take before it is left running
  };
  XdgLauncher() = default;
  explicit XdgLauncher(Programs programs) : programs_(std::move(programs)) {}
  LaunchOutcome openFile(const std::string& path) override;
  LaunchOutcome composeMail(const std::string& attachmentPath) override;

 private:
  LaunchOutcome run(const std::string& program, const std::vector<std::string>& arguments);
  Programs programs_;
};

// The documented meaning of an xdg-utils exit status.
std::string xdgExitText(int code);

}  // namespace qor
