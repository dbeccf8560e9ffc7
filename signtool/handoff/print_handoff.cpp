#include "signtool/handoff/print_handoff.h"

#include <filesystem>

#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/profile_ini.h"
#include "signtool/reader/reader_window.h"

namespace qor::sign {

namespace {

constexpr intptr_t kCopyDataLogin = 1;
constexpr uint64_t kWindowWaitMs = 1000;
constexpr size_t kMaxProfilePath = 255;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string printToolFile() {
  return "QorPrint" + std::string(kExeSuffix);
}

}  // namespace

bool SystemHandOffPort::mutexExists(const std::string& name) {
  return NamedMutex::exists(name);
}

std::vector<RunningProcess> SystemHandOffPort::processes() {
  return runningProcesses();
}

std::vector<win::WindowRef> SystemHandOffPort::windowsOf(long pid) {
  return win::windowsOfProcess(pid);
}

std::optional<intptr_t> SystemHandOffPort::sendCopyData(const win::WindowRef& window, intptr_t dwData,
                                                        const std::string& block) {
  return win::sendCopyData(window, dwData, block);
}

bool SystemHandOffPort::fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

long SystemHandOffPort::start(const std::string& program, const std::vector<std::string>& arguments) {
  StartRequest request;
  request.program = program;
  request.arguments = arguments;
  return startProcess(request);
}

std::vector<std::string> printToolLocations(const std::string& ownPath) {
  std::vector<std::string> out;
  for (const char* folder : {"/QorSignTSR/", "/QorSignTSR2/"}) {
    size_t at = ownPath.find(folder);
    if (at == std::string::npos) continue;
    out.push_back(ownPath.substr(0, at) + "/QorPrint/" + printToolFile());
    break;
  }
  const std::string beside = folderOf(ownPath);
  if (!beside.empty()) out.push_back(beside + printToolFile());
  return out;
}

std::string copyDataLoginBlock(const std::string& account, const std::string& token, const std::string& verifyCode) {
  // Quoted as a command line is, so that a value holding a quote or a blank reaches the print tool whole;
  // ordinary values read "/login "A" "T" "V"".
  const std::string text =
      "/login " + quoteArgument(account) + " " + quoteArgument(token) + " " + quoteArgument(verifyCode);
  return utf16leBytes(utf8ToUtf16(text)) + std::string(2, '\0');
}

PrintToolHandOff::PrintToolHandOff(LogSink& log, HandOffPort& port, Clock& clock, std::string profilePath,
                                   std::string ownPath)
    : log_(log), port_(port), clock_(clock), profilePath_(std::move(profilePath)), ownPath_(std::move(ownPath)) {}

void PrintToolHandOff::handOff(const std::string& account, const std::string& token, const std::string& verifyCode) {
  const Login login{account, token, verifyCode};
  {
    std::lock_guard lock(lastLoginMutex_);
    lastLogin_ = login;
  }
  run(login);
}

void PrintToolHandOff::tick() {
  Login login;
  {
    std::lock_guard lock(lastLoginMutex_);
    login = lastLogin_;
  }
  run(login);
}

// The first top-level window of a running print tool. On Windows that is the first window that the
// first matching process made; here a window is its registered endpoint, so a print tool process that
// has no endpoint (yet, or in another session's folder) is passed over for the next one.
std::optional<win::WindowRef> PrintToolHandOff::printToolWindow() {
  const std::string wanted = lower(printToolFile());
  for (const RunningProcess& p : port_.processes()) {
    if (lower(p.fileName).find(wanted) == std::string::npos) continue;
    std::vector<win::WindowRef> windows = port_.windowsOf(p.pid);
    if (!windows.empty()) return windows.front();
  }
  return std::nullopt;
}

void PrintToolHandOff::run(const Login& login) {
  if (ini::getInt("SYSTEM", "SHELL_RUN_QORPRINT", 0, profilePath_) != 1) return;
  // A print tool that holds its mutex has a login of its own: it is neither started nor told ours.
  if (port_.mutexExists(handofftext::kPrintToolMutex)) return;

  if (auto window = printToolWindow()) {
    if (ini::getInt("SYSTEM", "SET_QORPRINT_LOGIN", 0, profilePath_) != 1) {
      log_.log(handofftext::kSubmitSkipped);
      return;
    }
    std::optional<intptr_t> answer =
        port_.sendCopyData(*window, kCopyDataLogin, copyDataLoginBlock(login.account, login.token, login.verifyCode));
    const intptr_t result = answer.value_or(0);
    log_.log(result != 0 ? std::string(handofftext::kSubmitComplete)
                         : fillText(handofftext::kSubmitResponse, {std::to_string(result)}));
    return;
  }

  std::string program;
  for (const std::string& candidate : printToolLocations(ownPath_))
    if (port_.fileExists(candidate)) {
      program = candidate;
      break;
    }
  if (program.empty()) {
    const std::string configured = ini::getString("SYSTEM", "QORPRINT", "", kMaxProfilePath, profilePath_);
    if (port_.fileExists(configured)) program = configured;
  }
  if (program.empty()) {
    log_.log(handofftext::kNotFound);
    return;
  }
  if (port_.start(program, {"/login", login.account, login.token, login.verifyCode}) <= 0) {
    log_.log(fillText(handofftext::kStartFailed, {program}));
    return;
  }
  clock_.sleepMs(kWindowWaitMs);
  log_.log(printToolWindow() ? std::string(handofftext::kStarted) : fillText(handofftext::kStartedNoWindow, {program}));
}

}  // namespace qor::sign
