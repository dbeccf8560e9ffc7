/*
 * Carries logins that arrive outside the login window into the shared login state and the print
 * work. A signing-tool request fills the account and password controls and runs the login button's
 * path when a password is stored for that number. An account switch compares the new values with
 * the current login. It then does one of three things: hands the unchanged login to the watchdog,
 * restarts the workers against a new document system only, or stops the workers and starts them
 * for the new account. Token re-validation posts check_token and, on success, records the login in
 * the profile and arms the follow-up timers. A switch that carries a document system URL is
 * repeated by timer 204 once a wait URL exists.
 */
#include "printtool/login/handover.h"

#include <cstdlib>
#include <cstring>

#include "common/profile.h"
#include "common/request_client.h"
#include "common/xml_util.h"
#include "common/xmldoc.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "platform/window_messages.h"
#include "printtool/format.h"
#include "printtool/login/account_login.h"
#include "printtool/login/handover_texts.h"
#include "printtool/startup/settings_catalog.h"
#include "printtool/startup/startup.h"
#include "printtool/startup/startup_platform.h"
#include "printtool/startup/texts.h"
#include "printtool/window/main_window.h"
#include "printtool/work/print_work.h"
#include "printtool/work/wait_supervision.h"

namespace qor::print {
namespace {

// Escapes a value before it goes into a quoted attribute of the check_token request.
std::string esc(const std::string& s) {
  return xmlEscape(s, true);
}

// Two digits for single-digit values and the number as is otherwise: 7 gives "07", 12 gives "12".
std::string padded(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// Pause after the browser is started, before openWebLoginPage returns its process id.
constexpr uint64_t kBrowserSettleMs = 200;
// Interval at which timer 204 looks again for a wait URL before repeating a pending switch.
constexpr uint64_t kPendingSwitchMs = 1000;
// A different login waits for the old workers; they end as soon as their exchange is cancelled, so
// this bound is only reached when a worker hangs outside an exchange.
constexpr int kWorkerEndSeconds = 30;

// Default startBrowser hook, used when the constructor is given none; returns whatever
// startProcess reports for the request.
long startBrowserProcess(const std::string& program, const std::vector<std::string>& arguments) {
  StartRequest r;
  r.program = program;
  r.arguments = arguments;
  return startProcess(r);
}

}  // namespace

// The block starts all zero, so each value's terminating zero is already in place and only its
// bytes are copied. For example, "A1" and "tk" give "A1\0tk\0" followed by zeros.
std::string watchdogBlock(const std::string& employeeNumber, const std::string& token, const std::string& verifyCode,
                          const std::string& host) {
  std::string block(kWatchdogBlockSize, '\0');
  size_t at = 0;
  for (const std::string* value : {&employeeNumber, &token, &verifyCode, &host}) {
    std::string ansi = utf8ToAnsi(*value);
    // A zero byte inside a text would split it for the reader; the text ends there.
    ansi = ansi.substr(0, ansi.find('\0'));
    // The +1 keeps room for the value's zero byte; break rather than skipping, so once one value
    // does not fit, every later value is left out too, even a shorter one.
    if (at + ansi.size() + 1 > kWatchdogBlockSize) break;
    std::memcpy(block.data() + at, ansi.data(), ansi.size());
    at += ansi.size() + 1;
  }
  return block;
}

// The text is cut at its first zero character, then the values following "/login" are taken; any
// beyond the third are ignored.
std::optional<std::array<std::string, 3>> copyDataLoginArguments(std::string_view block) {
  std::u16string wide = fromUtf16leBytes(block);
  wide = wide.substr(0, wide.find(u'\0'));
  // The values are read as start-up reads them, so any value the sender quotes comes through whole.
  std::vector<std::string> found = valuesAfterSwitch(utf16ToUtf8(wide), "/login");
  if (found.size() < 3) return std::nullopt;
  return std::array<std::string, 3>{found[0], found[1], found[2]};
}

// Month and day get a leading "0" below 10, so month 3 and day 9 follow the year as "0309"; the
// year is written unpadded.
std::string rememberedDate(const LocalTime& t) {
  return format("%d%s%d%s%d", t.year, t.month < 10 ? "0" : "", t.month, t.day < 10 ? "0" : "", t.day);
}

// Hour 8 and minute 5 give "0805".
std::string rememberedTime(const LocalTime& t) {
  return padded(t.hour) + padded(t.minute);
}

std::string zqUrlForHost(const std::string& oldUrl, const std::string& host) {
  // The host ends with its path segment and "/", so the page path follows it without a separator.
  if (auto zq = oldUrl.find("/zq/"); zq != std::string::npos) return host + oldUrl.substr(zq + 4);
  // The authority starts after "://", or at position 0 when the URL has no scheme.
  size_t start = oldUrl.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t authorityEnd = oldUrl.find('/', start);
  size_t segmentEnd = authorityEnd == std::string::npos ? std::string::npos : oldUrl.find('/', authorityEnd + 1);
  // Without that slash the whole old URL, scheme included, is appended to the host.
  return host + (segmentEnd == std::string::npos ? oldUrl : oldUrl.substr(segmentEnd + 1));
}

// --- the watchdog ---

WatchdogLink::WatchdogLink() : area_(SharedMemory::create(kWatchdogArea)) {}

// Defined here, where SharedMemory is complete; the header only forward-declares it, and the
// unique_ptr's deleter needs the full type.
WatchdogLink::~WatchdogLink() = default;

// The window is looked up first, so without a watchdog nothing is copied into the area. The copy
// is cut to the area's size, and the message is still sent when the area could not be made. The
// message carries no data; the watchdog reads the area.
bool WatchdogLink::handOver(const std::string& block) {
  auto window = win::findWindow(kWatchdogClass, kWatchdogTitle);
  if (!window) return false;
  if (area_) std::memcpy(area_->data(), block.data(), std::min(block.size(), area_->size()));
  win::sendMessage(*window, kWatchdogHandOverMessage, 0, 0);
  return true;
}

// --- the hand-over ---

LoginHandOver::LoginHandOver(PrintWorkHost& host, PrintWorkState& state, LoginState& login, PrintWork& work,
                             WaitSupervision& supervision, WatchdogLink& watchdog, AccountLogin* accountLogin,
                             Hooks hooks)
    : host_(host),
      state_(state),
      login_(login),
      work_(work),
      supervision_(supervision),
      watchdog_(watchdog),
      hooks_(std::move(hooks)),
      accountLogin_(accountLogin) {
  if (!hooks_.startBrowser) hooks_.startBrowser = startBrowserProcess;
}

// In this mode, runMode 1 with networking started, signing-tool requests are ignored.
bool LoginHandOver::bridgeMode() const {
  const auto& env = host_.environment();
  return env.runMode == 1 && env.networkingStarted;
}

// The port is shown only when showPort is set; the icon switches to the not-serving one.
void LoginHandOver::setNotServingTooltip() {
  const auto& env = host_.environment();
  std::string tip = env.showPort ? format(text::kTrayServicePort, env.toolVersion.c_str(), env.clientPort)
                                 : format(text::kTrayService, env.toolVersion.c_str());
  host_.ui().trayUpdate(kTrayIconNotServing, tip);
}

// Only the first of the three arguments, the employee number, is used.
bool LoginHandOver::onCopyData(intptr_t dwData, std::string_view block) {
  if (dwData != kCopyDataLogin) return false;
  auto arguments = copyDataLoginArguments(block);
  if (!arguments) return false;
  signToolLogin((*arguments)[0]);
  return true;
}

void LoginHandOver::signToolLogin(const std::string& employeeNumber) {
  if (bridgeMode()) return;
  // The employee-number comparison is exact, so a request differing only in case is carried out
  // again.
  if (login_.loggedIn && login_.current().employeeNumber == employeeNumber) return;
  auto& log = host_.log();
  auto& ui = host_.ui();
  log.log(format(text::kSignToolRequest, employeeNumber.c_str()));
  // An empty employee number never counts as stored, so it takes the first-time path with the
  // window shown.
  const bool stored = !employeeNumber.empty() && !ini::getString("PRINT", employeeNumber, "", 512, profile()).empty();
  if (stored) {
    auto password = profile::readScrambledSecret(profile(), "PRINT", employeeNumber);
    // When the secret cannot be read, the window is left untouched and nothing is logged in.
    if (!password) {
      log.log(format(text::kSignToolPasswordFail, employeeNumber.c_str()));
      return;
    }
    ui.setControlText(ui::control::kAccount, employeeNumber);
    ui.setControlText(ui::control::kPassword, *password);
    // Without accountLogin_ the stored values are only filled into the window.
    if (accountLogin_) accountLogin_->onLoginButton();
    log.log(format(text::kSignToolLoggedIn, employeeNumber.c_str()));
    return;
  }
  log.log(format(text::kSignToolFirstTime, employeeNumber.c_str()));
  ui.setControlText(ui::control::kAccount, employeeNumber);
  ui.setControlText(ui::control::kPassword, "");
  ui.showMainWindow(true);
}

bool LoginHandOver::revalidateToken() {
  auto& log = host_.log();
  const auto& env = host_.environment();
  // Set to the failure text first, so every early return leaves it there.
  revalidationState_ = text::kTokenStateFail;
  // A copy is taken, so the request, the log lines and the remembered values all belong to the
  // same login.
  const LoginValues current = login_.current();
  const std::string request = format(text::kCheckTokenRequest, esc(current.employeeNumber).c_str(),
                                     esc(current.token).c_str(), esc(current.verifyCode).c_str());
  std::string response;
  int status = host_.zq().send(env.zqUrl, request, response);
  log.log(exchangeLogText(env.zqUrl, request, response));
  // A failed exchange marks the tool logged out but logs no verify failure and leaves the tooltip
  // unchanged, unlike a rejected answer.
  if (status != 0) {
    login_.loggedIn = false;
    return false;
  }
  XmlDoc doc;
  std::string returnValue;
  // Anything other than a parsable answer whose returnValue attribute is exactly "true" counts as
  // rejected.
  if (failed(doc.loadXML(response)) || failed(doc.getAttribute("returnValue", returnValue)) || returnValue != "true") {
    log.log(format(text::kAccountVerifyFailed, current.employeeNumber.c_str()));
    login_.loggedIn = false;
    setNotServingTooltip();
    return false;
  }
  log.log(format(text::kAccountVerified, current.employeeNumber.c_str()));
  // The profile entries are written before loggedIn is set.
  rememberValidatedLogin(current);
  log.log(text::kLastLoginRemembered);
  host_.refreshServingTooltip();
  log.log(text::kZqRevalidated);
  login_.loggedIn = true;
  // LAST_ORG: the organisation chosen in the login window, when the list is in use.
  if (catalog::intValue(profile(), "SYSTEM", "SHOW_OEG_LIST") == 1) {
    auto list = host_.ui().control(ui::control::kOrgList);
    // Written only for a selection inside the list's items; -1 or a stale index leaves LAST_ORG as
    // it was.
    if (list.selected >= 0 && static_cast<size_t>(list.selected) < list.items.size())
      ini::writeString("SYSTEM", "LAST_ORG", list.items[static_cast<size_t>(list.selected)], profile());
  }
  revalidationState_ = text::kTokenStateSuccess;
  host_.timers().arm(timer::kFillAndDecide, 100);
  int minutes = catalog::intValue(profile(), "SYSTEM", "AUTO_UPGREAD_CHECK_INTERVAL");
  // Zero or negative minutes fall back to 30; 15 minutes arms 900000 ms.
  host_.timers().arm(timer::kUpdateCheck, static_cast<uint64_t>(minutes > 0 ? minutes : 30) * 60000u);
  return true;
}

void LoginHandOver::rememberValidatedLogin(const LoginValues& v) {
  // Date and time of this validation are stored alongside the four login values.
  const LocalTime now = qor::clock().localTime();
  const std::string p = profile();
  ini::writeString("SYSTEM", "LAST_SPCKET_DATE", rememberedDate(now), p);
  ini::writeString("SYSTEM", "LAST_SPCKET_TIME", rememberedTime(now), p);
  ini::writeString("SYSTEM", "LAST_SPCKET_EMPNO", v.employeeNumber, p);
  ini::writeString("SYSTEM", "LAST_SPCKET_TOKEN", v.token, p);
  ini::writeString("SYSTEM", "LAST_SPCKET_VCODE", v.verifyCode, p);
  ini::writeString("SYSTEM", "LAST_SPCKET_HOST", v.host, p);
}

void LoginHandOver::handLoginToWatchdog(const LoginValues& v) {
  watchdog_.handOver(watchdogBlock(v.employeeNumber, v.token, v.verifyCode, v.host));
}

std::string LoginHandOver::switchAccountEnvironment(const std::string& e, const std::string& t, const std::string& v,
                                                    const std::string& h, const std::string& d) {
  auto& log = host_.log();
  // The document system URL is read only when workers run or an engine is current; otherwise
  // oldUrl stays empty and baseChanges is false.
  const bool engineAtWork = work_.workerCount() > 0 || state_.hasCurrentEngine;
  const std::string oldUrl = engineAtWork ? work_.documentSystemUrl() : std::string();
  const bool baseChanges = !d.empty() && !oldUrl.empty() && d != oldUrl;
  const LoginValues current = login_.current();
  // The employee number is compared ignoring ASCII case, the verify code and host exactly; the
  // token is not compared.
  const bool sameAccount = iequalsAscii(e, current.employeeNumber) && v == current.verifyCode && h == current.host;
  const bool sameLogin = !baseChanges && sameAccount;

  // Every successful path ends here: work state back to 0, the work-state supervision armed again,
  // and "down" returned.
  auto settled = [&] {
    state_.workState = 0;
    supervision_.armWorkState();
    return std::string(text::kSwitchDown);
  };

  // Nothing changes; only the watchdog is given the current login again.
  if (sameLogin && login_.loggedIn) {
    handLoginToWatchdog(current);
    log.log(text::kAccountUnchanged);
    return settled();
  }
  // Same values but logged out: the old work is stopped, then the code falls through to set the
  // login and start the work again.
  if (sameLogin) {
    log.log(text::kNotLoggedInRecheck);
    work_.releaseWaitLock();
    work_.stopThread();
  } else if (baseChanges && sameAccount) {
    // Only the document system moves: the workers start again against the new server, the login stays.
    state_.hostSwitch = true;
    work_.stopRequest(oldUrl, current.employeeNumber, current.verifyCode, "");
    work_.start(PrintWork::HandOver{current.employeeNumber, d});
    log.log(format(text::kHostChanged, oldUrl.c_str(), d.c_str()));
    state_.hostSwitch = false;
    return settled();
  } else {
    if (engineAtWork) {
      log.log(text::kWaitWorkClose);
      work_.stopThread();
      // A worker in a tray update or a question ends only once its call is served.
      for (int i = 0; i < kWorkerEndSeconds && work_.workerCount() > 0 && !login_.current().verifyCode.empty(); ++i) {
        host_.ui().serveWaitingCalls();
        qor::clock().sleepMs(1000);
      }
      log.log(text::kWorkClosed);
    }
    work_.releaseWaitLock();
    // With no engine at work, the thread is stopped only after the wait lock is released.
    if (!engineAtWork) work_.stopThread();
    const std::string zqUrl = host_.environment().zqUrl;
    // The ZQ URL is moved to the new host when the current one has no scheme or the host differs.
    if (zqUrl.find("://") == std::string::npos || h != current.host) {
      if (hooks_.setZqUrl) hooks_.setZqUrl(zqUrlForHost(zqUrl, h));
      log.log(format(text::kSwitchEnvironment, h.c_str(), e.c_str()));
    }
  }

  // The new login is set before the work starts, so the starting workers see it.
  login_.loggedIn = true;
  login_.setCurrent({e, t, v, h});
  login_.setAdopted({e, t, v, h});

  if (work_.start(PrintWork::HandOver{e, d})) {
    handLoginToWatchdog({e, t, v, h});
    host_.refreshServingTooltip();
    if (!d.empty()) {
      // Kept for timer 204, which repeats this switch once a wait URL exists.
      pending_ = Pending{e, t, v, h, d};
      host_.timers().arm(timer::kPendingSwitch, kPendingSwitchMs);
    }
    return settled();
  }
  host_.refreshServingTooltip();
  // A failed start leaves the new values as current but marks the tool logged out.
  login_.loggedIn = false;
  return text::kSwitchFail;
}

long LoginHandOver::openWebLoginPage() {
  const std::string p = profile();
  const std::string page = catalog::textValue(p, "SYSTEM", "WINDOWLOGIN");
  const std::string browser = catalog::textValue(p, "SYSTEM", "BROWSER");
  const std::string lower = asciiLower(browser);
  std::string program;
  // An empty BROWSER setting or "msedge.exe" uses the environment's BROWSER, else xdg-open; the
  // existence of that program is not checked.
  if (lower.empty() || lower == "msedge.exe") {
    // The system's own browser: the user's choice in BROWSER, else the desktop's default.
    const char* chosen = std::getenv("BROWSER");
    std::string fromEnvironment = chosen ? std::string(chosen) : std::string();
    // Only the first entry of a colon-separated BROWSER list is used.
    fromEnvironment = fromEnvironment.substr(0, fromEnvironment.find(':'));
    program = fromEnvironment.empty() ? "xdg-open" : fromEnvironment;
  } else {
    // "edgebrowserapp.exe" is looked for in the program folder; any other name is used as a path.
    // A missing file returns -1 and leaves browserPid_ unchanged.
    program = lower == "edgebrowserapp.exe" ? host_.environment().programFolder + browser : browser;
    if (!fileExists(program)) return -1;
  }
  // The page setting is split like a command line into the browser's arguments.
  browserPid_ = hooks_.startBrowser(program, splitCommandLine(page));
  qor::clock().sleepMs(kBrowserSettleMs);
  return browserPid_;
}

bool LoginHandOver::onTimer(int id) {
  if (id == timer::kRevalidateToken) {
    // Both timers are one-shot: each is killed before its work runs.
    host_.timers().kill(id);
    revalidateToken();
    return true;
  }
  if (id != timer::kPendingSwitch) return false;
  host_.timers().kill(id);
  if (!pending_) return true;
  if (state_.currentWaitUrl().empty()) {
    // No wait URL yet: the pending switch stays and the timer is armed again.
    host_.timers().arm(id, kPendingSwitchMs);
    return true;
  }
  Pending p = *pending_;
  // Cleared before the call, since the repeated switch may set a new pending switch.
  pending_.reset();
  host_.log().log(format(text::kPendingSwitch, p.employeeNumber.c_str(), p.token.c_str(), p.verifyCode.c_str(),
                         p.host.c_str(), p.documentSystemUrl.c_str()));
  switchAccountEnvironment(p.employeeNumber, p.token, p.verifyCode, p.host, p.documentSystemUrl);
  return true;
}

}  // namespace qor::print
