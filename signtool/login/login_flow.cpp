/*
 * Runs the login from the PIN in the login window. cardLogin starts the card, logs in with the
 * PIN, logs out again and copies the certificate into cert_. login then picks personal or
 * organisation service from the certificate type, saves the reader and card number to the profile,
 * and calls serverLogin. serverLogin posts get_users, retrying while no answer comes, fills the
 * account lists and calls challengeLogin. challengeLogin has the card sign the get_signstr
 * challenge and sends the signature back with check_signstr for a token and verify code. Results
 * stay in values_, and startupStatus and prepareLogin run before login at start-up.
 */
#include "signtool/login/login_flow.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/profile.h"
#include "platform/codepage.h"
#include "platform/file_digest.h"
#include "platform/profile_ini.h"
#include "platform/xml_escape.h"
#include "signtool/login/certificate_type.h"
#include "signtool/login/login_texts.h"
#include "signtool/login/server_answers.h"
#include "signtool/reader/reader_window.h"

namespace qor::sign {
namespace {

using namespace logintext;

// Limits for the PIN taken from the box, counted in code points by firstChars, and for each
// get_users account, counted in bytes after conversion.
constexpr size_t kMaxPinChars = 31;
constexpr size_t kMaxAccountBytes = 31;

// Upper-case hex without prefix, used to show a card result code that has no error text.
std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

// Escapes a value for the single-quoted attributes and element text of the requests built below,
// using xmlEscaped in its kXmlFull mode.
std::string attr(std::string_view value) {
  return xmlEscaped(value, kXmlFull);
}

// The first n characters (code points) of a UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
  // Each round steps over a lead byte and then skips continuation bytes (10xxxxxx), so a
  // multi-byte character is never cut. e.g. "aé" (3 bytes) with n=1 gives "a"; with n=2 it gives
  // all three bytes.
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

void eraseAll(std::string& text, std::string_view part) {
  // The search resumes at the same position after each erase because the following text moves up.
  // part must be non-empty, since an empty part is found at the same place again.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

LoginFlow::LoginFlow(ui::Ui& ui, CardComponent& card, RequestClient& client, CardState& state, SignSettings& settings,
                     const SignHooks& hooks, LogSink& log, Clock& clock)
    : ui_(ui),
      card_(card),
      client_(client),
      state_(state),
      settings_(settings),
      hooks_(hooks),
      log_(log),
      clock_(clock) {
  // The card number of the last logged-in card (login writes LAST_DEVICE_CARD) is known from
  // construction, before any login.
  values_.rememberedCardNumber = ini::getString("SYSTEM", "LAST_DEVICE_CARD", "", 256, settings_.profilePath);
}

// On a started card, the reader from the current selection is picked and the PIN tried. A
// successful login is logged out again and the component is ended, so later uses such as
// challengeLogin start it anew. The certificate fields of cert_ change only on success; readerName
// and pin change on every call.
CardLogin LoginFlow::cardLogin(const std::string& pin) {
  cert_.readerName = state_.selection().text;
  cert_.pin = pin;
  CardLogin result;
  // A failed start returns before loggedInToCard and errorText are written, so both keep their
  // earlier values.
  if (!card_.start()) {
    result.result = 0xFFFFFFFFu;
    return result;
  }
  if (card_.selectReader(cert_.readerName))
    result = card_.login(pin);
  else
    result.result = 0xFFFFFFFFu;
  if (result.ok()) card_.logout();
  card_.end();
  cert_.loggedInToCard = result.ok();
  cert_.errorText = result.errorText;
  if (result.ok()) {
    cert_.cardNumber = result.cardNumber;
    cert_.serial = result.certificateSerial;
    cert_.certificate = result.certificate;
    cert_.information = result.certificateInfo;
    // typeCode is -1 when the information holds no readable type=, which certificateTypeName shows
    // as undefined.
    cert_.typeCode = certificateTypeOf(result.certificateInfo);
  }
  return result;
}

// Gives back both ways of starting a login that login() disables at its start.
void LoginFlow::reenable() {
  SignHooks::call(hooks_.enableTrayLoginCommand, true);
  ui_.setEnabled(signctl::kLoginButton, true);
}

// The server URL with every occurrence of the check page removed, shown in the tray tooltip.
std::string LoginFlow::zqHost() const {
  std::string host = settings_.zqUrl;
  eraseAll(host, kZqCheckPage);
  return host;
}

// Every exchange is logged, with "(null)" for an empty answer. True only for kOk, but callers read
// response even on false: serverLogin retries only when it is empty.
bool LoginFlow::postExchange(const std::string& request, std::string& response) {
  response.clear();
  const int status = client_.send(settings_.zqUrl, request, response);
  log_.log(exchangeLogText(settings_.zqUrl, request, response.empty() ? std::string("(null)") : response));
  return status == request_status::kOk;
}

void LoginFlow::startupStatus() {
  // Waits up to 5 s (50 × 100 ms) for the monitor to start, then up to 5 s more for a reader with
  // a card; each wait ends early when the tool is stopping.
  for (int i = 0; i < 50 && !state_.monitorStarted.load() && !state_.stopping.load(); ++i) clock_.sleepMs(100);
  for (int i = 0; i < 50 && !(state_.readerAvailable.load() && state_.cardPresent.load()) && !state_.stopping.load();
       ++i)
    clock_.sleepMs(100);
  const bool reader = state_.readerAvailable.load();
  const bool card = reader && state_.cardPresent.load();
  if (reader) state_.refreshRequested.store(false);
  // Without a remembered reader in the selection, nothing is logged or shown.
  if (state_.selection().remembered.empty()) return;
  if (!card) {
    log_.log(
        fillText(kStartupState, {reader ? kLinked : kMissing, state_.cardPresent.load() ? kInserted : kNotInserted}));
    return;
  }
  log_.log(kStartupPresent);
  const auto label = readCardLabel(card_, state_.selection().text);
  // With TOOL_FOR 3 in the profile and a remembered PIN, the card is logged in at start-up to
  // learn its certificate type and choose the service before the user logs in. A card whose label
  // equals values_.cardNumber is not probed, and only its PIN box is cleared.
  if (ini::getInt("SYSTEM", "TOOL_FOR", 0, settings_.profilePath) == 3 && !values_.rememberedPin.empty()) {
    if (label && *label == values_.cardNumber) {
      ui_.setControlText(signctl::kPin, "");
    } else {
      const CardLogin r = cardLogin(values_.rememberedPin);
      // A wrong PIN, or one rejected at the probe, clears the PIN box and returns before the
      // status text is set.
      if (r.result == kCardWrongPin || r.result == kCardPinErrorAtProbe) {
        ui_.setControlText(signctl::kPin, "");
        return;
      }
      // A card that could not be read decides nothing: the service kind stays open for the login.
      if (r.ok()) {
        const bool personal = isPersonalCertificate(cert_.typeCode);
        // toolFor 0 is personal and 1 organisation, the same values LoginValues::serviceKind uses.
        settings_.toolFor = personal ? 0 : 1;
        ui_.trayUpdate(kTrayIcon, fillText(personal ? kPersonalTooltip : kOrganisationTooltip,
                                           {settings_.titlePrefix, settings_.version}));
        settings_.windowTitle = personal ? kPersonalTitle : kOrganisationTitle;
        ui_.setMainWindowTitle(settings_.windowTitle);
        values_.certificateTypeName = certificateTypeName(cert_.typeCode);
      }
    }
  }
  // The status shows the label alone until a type name is known, from the probe above or from an
  // earlier login.
  if (label) {
    ui_.setControlText(signctl::kStatus, values_.certificateTypeName.empty()
                                             ? *label
                                             : fillText(kStatusWithType, {values_.certificateTypeName, *label}));
  }
}

// With auto-login or a restart and a remembered PIN, the login runs with the window hidden.
// Success keeps it hidden and stops tray clicks from showing it; failure shows it. Otherwise the
// window is shown so the PIN can be typed.
void LoginFlow::prepareLogin() {
  log_.log(fillText(kPrepare, {settings_.autoLogin ? kPrepareAuto : settings_.restarted ? kPrepareRestarted : ""}));
  ui_.setEnabled(signctl::kLoginButton, true);
  if ((settings_.autoLogin || settings_.restarted) && !values_.rememberedPin.empty()) {
    ui_.showMainWindow(false);
    if (login()) {
      SignHooks::call(hooks_.setTrayClickShowsWindow, false);
      ui_.showMainWindow(false);
    } else {
      ui_.showMainWindow(true);
    }
    return;
  }
  ui_.showMainWindow(true);
}

void LoginFlow::recallPin(const std::string& cardNumber) {
  if (cardNumber.empty()) return;
  // At most the first 32 bytes of the stored secret are kept. The PIN box is filled only with a
  // card present, remembering on in the settings, and its check box ticked.
  auto pin = profile::readScrambledSecret(settings_.profilePath, "PINCODE", cardNumber);
  values_.rememberedPin = pin ? pin->substr(0, 32) : std::string();
  if (state_.cardPresent.load() && settings_.rememberPin == 1 && !values_.rememberedPin.empty() &&
      ui_.control(signctl::kRememberPin).checked)
    ui_.setControlText(signctl::kPin, values_.rememberedPin);
}

void LoginFlow::onRememberPinToggled() {
  const bool checked = ui_.control(signctl::kRememberPin).checked;
  settings_.rememberPin = checked ? 1 : 0;
  // Auto-login is offered only while the PIN is remembered, so unticking this also unticks and
  // disables it.
  if (!checked) ui_.setChecked(signctl::kAutoLogin, false);
  ui_.setEnabled(signctl::kAutoLogin, checked);
  ini::writeString("SYSTEM", "CHECK_SHOW_PASWD", std::to_string(checked ? 1 : 0), settings_.profilePath);
}

void LoginFlow::onAutoLoginToggled() {
  ini::writeString("SYSTEM", "AP_START_AUTO_LOGIN", ui_.control(signctl::kAutoLogin).checked ? "YES" : "NO",
                   settings_.profilePath);
}

std::string LoginFlow::accountListText() const {
  // The hook's account list when one is set; otherwise the single account followed by the
  // undefined marker.
  if (hooks_.personalAccountsText) return hooks_.personalAccountsText();
  return values_.account + kUndefined;
}

// True when the same certificate logs in again while still logged in (no server exchange), or when
// serverLogin succeeds. Every failure path re-enables the login button and tray command before
// returning, except a server failure while the tool is stopping.
bool LoginFlow::login() {
  log_.log(fillText(kLoginStart, {settings_.restarted ? kRestartedWord : "", settings_.windowTitle}));
  ui_.setEnabled(signctl::kLoginButton, false);
  SignHooks::call(hooks_.enableTrayLoginCommand, false);
  // For auto-login or a restart the window stays hidden.
  ui_.showMainWindow(!(settings_.autoLogin || settings_.restarted));
  ui_.bringToForeground();
  values_.alreadyLoggedIn = false;
  cert_.pin.clear();
  cert_.loggedInToCard = false;

  std::string pin = firstChars(ui_.control(signctl::kPin).text, kMaxPinChars);
  // A restart with an empty PIN box uses the remembered PIN once; clearing restarted makes later
  // logins read the box again.
  if (pin.empty() && settings_.restarted) {
    settings_.restarted = false;
    pin = values_.rememberedPin;
  }
  if (pin.empty()) {
    reenable();
    return false;
  }

  const CardLogin r = cardLogin(pin);
  if (r.result == kCardWrongPin) {
    std::string text = kWrongPin;
    // The remaining-tries text is added only when the card reports two tries left or one.
    if (r.cardStatus == sign::kTwoTriesLeft)
      text += logintext::kTwoTriesLeft;
    else if (r.cardStatus == sign::kOneTryLeft)
      text += logintext::kOneTryLeft;
    ui_.messageBox(ui::MessageBox(kMessageCaption, text));
    reenable();
    return false;
  }
  if (!r.ok()) {
    std::string text = r.errorText;
    // An empty or "UNKNOW" error text is replaced by the result code, e.g. result 255 is shown as
    // FF.
    if (text.empty() || text == "UNKNOW") text = fillText(kUnknownError, {hex(r.result)});
    log_.log(text);
    ui_.messageBox(ui::MessageBox(kMessageCaption, text));
    reenable();
    return false;
  }

  const int type = cert_.typeCode;
  const std::string typeName = certificateTypeName(type);
  const std::string pinChecked = fillText(kPinChecked, {typeName, cert_.cardNumber});
  // The same serial while still logged in counts as already logged in. Only the tooltip, the
  // button and the profile upload are refreshed, and nothing is sent to the server.
  if (!values_.lastSerial.empty() && values_.lastSerial == cert_.serial && state_.loggedIn.load()) {
    values_.alreadyLoggedIn = true;
    values_.lastPin = pin;
    log_.log(pinChecked);
    SignHooks::call(hooks_.showMessageWindowIfLastShown);
    ui_.trayUpdate(kTrayIcon, fillText(kTooltipAgain, {settings_.titlePrefix, zqHost(), cert_.cardNumber,
                                                       values_.account, settings_.version}));
    ui_.setEnabled(signctl::kLoginButton, true);
    if (hooks_.uploadProfile) {
      std::ifstream in(settings_.profilePath, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (!hooks_.uploadProfile(text.str(), cert_.cardNumber)) log_.log(kUploadFailed);
    }
    return true;
  }

  // Which service this login runs.
  const int profileToolFor = ini::getInt("SYSTEM", "TOOL_FOR", 0, settings_.profilePath);
  bool switched = false;
  // With TOOL_FOR 3 in the profile, the service follows the card. Under personal service a type
  // other than 1 or 16 asks to switch to organisation; under organisation service type 1 asks to
  // switch to personal. Answering No ends the login with the window shown.
  if (profileToolFor == 3 && settings_.toolFor != 3) {
    if (settings_.toolFor == 0 && type != 1 && type != 16) {
      if (ui_.messageBox(ui::MessageBox(kLoginCaption, fillText(kAskOrganisation, {typeName}), ui::Buttons::YesNo)) !=
          ui::IDYES) {
        reenable();
        ui_.showMainWindow(true);
        return false;
      }
      log_.log(fillText(kSwitchedOrganisation, {typeName}));
      settings_.toolFor = 1;
      switched = true;
    } else if (settings_.toolFor == 1 && type == 1) {
      if (ui_.messageBox(ui::MessageBox(kLoginCaption, fillText(kAskPersonal, {typeName}), ui::Buttons::YesNo)) !=
          ui::IDYES) {
        reenable();
        ui_.showMainWindow(true);
        return false;
      }
      log_.log(fillText(kSwitchedPersonal, {typeName}));
      settings_.toolFor = 0;
      switched = true;
    }
  }
  values_.serviceKind = settings_.toolFor;
  // Without a switch, a mismatched type is refused only when its name is not the "other" name and
  // INGNOR_CARD_TYPE is 0. Its default of 1 lets any type through.
  if (!switched && profileToolFor == 3) {
    const bool strict =
        typeName != kOtherCertificate && ini::getInt("SYSTEM", "INGNOR_CARD_TYPE", 1, settings_.profilePath) == 0;
    if (values_.serviceKind == 0 && type != 1 && strict) {
      log_.log(fillText(kWrongTypeLog, {settings_.windowTitle, typeName}));
      ui_.messageBox(ui::MessageBox(kPersonalCaption, fillText(kNeedPersonal, {typeName})));
      reenable();
      return false;
    }
    if (values_.serviceKind == 1 && type == 1 && strict) {
      log_.log(fillText(kWrongTypeLog, {settings_.windowTitle, typeName}));
      ui_.messageBox(ui::MessageBox(kOrganisationCaption, fillText(kNeedOrganisation, {typeName})));
      reenable();
      return false;
    }
    // Kind 3 is settled by the card, e.g. type 13 gives 0 (personal) and type 4 gives 1
    // (organisation).
    if (values_.serviceKind == 3) values_.serviceKind = isPersonalCertificate(type) ? 0 : 1;
  }

  // The whole profile file is uploaded as bytes with the card number. A failed upload is only
  // logged and does not stop the login.
  if (hooks_.uploadProfile) {
    std::ifstream in(settings_.profilePath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!hooks_.uploadProfile(text.str(), cert_.cardNumber)) log_.log(kUploadFailed);
  }
  log_.log(pinChecked);
  values_.certificateTypeName = typeName;
  ui_.setControlText(signctl::kStatus,
                     typeName.empty() ? cert_.cardNumber : fillText(kStatusWithType, {typeName, cert_.cardNumber}));

  // Kept before the server login; the profile's LAST_DEVICE and LAST_DEVICE_CARD are written even
  // if the server login then fails. The already-logged-in path also needs loggedIn, which a
  // failure clears.
  values_.lastSerial = cert_.serial;
  values_.lastPin = pin;
  values_.certificate = cert_.certificate;
  values_.alreadyLoggedIn = true;
  ini::writeString("SYSTEM", "LAST_DEVICE", state_.selection().text, settings_.profilePath);
  ini::writeString("SYSTEM", "LAST_DEVICE_CARD", cert_.cardNumber, settings_.profilePath);
  values_.rememberedCardNumber = cert_.cardNumber;
  ini::writeString("SYSTEM", "AP_START_AUTO_LOGIN", ui_.control(signctl::kAutoLogin).checked ? "YES" : "NO",
                   settings_.profilePath);

  std::string error;
  if (serverLogin(error)) {
    log_.log(kLoggedIn);
    values_.rememberedPin = pin;
    state_.readerChangedByUser.store(false);
    state_.loggedIn.store(true);
    // Signing starts only for kind 0 or 1; any other kind gets the undefined-work message and no
    // signing.
    if (values_.serviceKind == 0 || values_.serviceKind == 1) {
      SignHooks::call(hooks_.startSigning, values_.serviceKind);
    } else {
      ui_.messageBox(ui::MessageBox(kMessageCaption, kUndefinedWork));
    }
    // Personal service lists the hook's accounts or the undefined marker; organisation shows its
    // one account.
    const std::string accounts = values_.serviceKind == 0 ? accountListText() : values_.account + "\n";
    ui_.trayUpdate(kTrayIcon, fillText(kTooltipLoggedIn, {settings_.titlePrefix, zqHost(), cert_.cardNumber, accounts,
                                                          settings_.version}));
    // Only a login the server accepted stores the PIN, scrambled under the card number; KeepOthers
    // leaves other cards' PINs in the section.
    profile::writeScrambledValue(settings_.profilePath, "PINCODE", cert_.cardNumber, pin,
                                 profile::ScrambledSection::KeepOthers);
    SignHooks::call(hooks_.showMessageWindowIfLastShown);
  } else {
    state_.loggedIn.store(false);
    log_.log(fillText(kZqFailedLog, {error}));
    // A tool that is ending asks nobody to read why.
    if (state_.stopping.load()) return false;
    ui_.messageBox(ui::MessageBox(kMessageCaption, fillText(kZqFailedBox, {error})));
    ui_.showMainWindow(true);
    SignHooks::call(hooks_.enableTrayLoginCommand, true);
  }
  ui_.setEnabled(signctl::kLoginButton, true);
  return state_.loggedIn.load();
}

// With VERIFY_TOKEN 0 under organisation service, or with no card number, nothing is sent and the
// login counts as done. Otherwise get_users is posted until it gives a usable answer. A failure
// with an empty answer is retried up to 60 times, 10 s apart, so about 10 minutes at most. An
// answer listing no accounts lets registerCard ask again without using a retry.
bool LoginFlow::serverLogin(std::string& error) {
  const std::string cardNumber = cert_.cardNumber;
  const std::string typeName = certificateTypeName(cert_.typeCode);
  error.clear();
  log_.log(fillText(kVerifyToken, {settings_.verifyToken == 1 ? kOn : kOff}));
  if (settings_.verifyToken == 0 && values_.serviceKind == 1) return true;
  if (cardNumber.empty()) return true;
  values_.cardNumber.clear();
  values_.account.clear();

  int retries = 0;
  for (;;) {
    // Reset each round so that values from an earlier answer do not survive an answer that lacks
    // them.
    values_.tempCard = "0";
    values_.tempReason.clear();
    const std::string request = "<REQUEST ACTION_TYPE='get_users' SN='" + attr(cert_.serial) +
                                "' apName='QorSign' apVersion='" + attr(settings_.version) + "' cardNo='" +
                                attr(cardNumber) + "' cardType='" + attr(typeName) + "' pcName='" +
                                attr(settings_.computerName) + "'>" + attr(cert_.certificate) + "</REQUEST>";
    std::string response;
    if (!postExchange(request, response)) {
      // Only a failure with no answer text is retried; one that brought text ends at once with the
      // client's last error.
      if (response.empty() && retries < kMaxLookupRetries && !state_.stopping.load()) {
        ++retries;
        log_.log(fillText(kRetry, {std::to_string(retries)}));
        // The pause gives way to the tool's end: an exit during it must not wait out ten seconds.
        for (uint64_t slept = 0; slept < kLookupRetryMs && !state_.stopping.load(); slept += kStopPollMs)
          clock_.sleepMs(kStopPollMs);
        if (state_.stopping.load()) {
          error = client_.lastError();
          return false;
        }
        continue;
      }
      error = client_.lastError();
      return false;
    }
    const UsersAnswer answer = readUsersAnswer(response);
    if (!answer.accepted) {
      ui_.messageBox(
          ui::MessageBox(kErrorCaption, answer.message.empty() ? std::string(kNoChallenge) : answer.message));
      return false;
    }
    values_.cardNumber = cardNumber;
    if (answer.tempCard) values_.tempCard = *answer.tempCard;
    if (answer.tempReason) values_.tempReason = *answer.tempReason;
    if (answer.items.empty()) {
      ui_.showMainWindow(true);
      // When the card-registration hook reports success, get_users is asked again.
      if (hooks_.registerCard && hooks_.registerCard()) continue;
      return false;
    }
    cert_.accounts.clear();
    values_.accounts.clear();
    // Each account is cut to 31 ANSI bytes. The first becomes values_.account, and all go into the
    // ordered list and the lookup map, where a duplicate counts once.
    for (const auto& item : answer.items) {
      const std::string account = cutToAnsiBytes(item.empNo, kMaxAccountBytes);
      if (values_.account.empty()) values_.account = account;
      cert_.accounts.push_back(account);
      values_.accounts[account] = 1;
    }
    log_.log(fillText(kCardAccount, {cardNumber, values_.account}));
    // The challenge uses the first listed account. The print-tool hand-off and the one-minute
    // watch timer follow whether or not it succeeded, with a token and verify code that may be
    // empty after a failure.
    const bool ok = challengeLogin(cert_.accounts.front(), error);
    SignHooks::call(hooks_.handOffToPrintTool, values_.account, values_.token, values_.verifyCode);
    if (settings_.watchPrintToolRunState) SignHooks::call(hooks_.armTimer, kTimerWatchPrintTool, 60000);
    return ok;
  }
}

// Token and verify code are cleared first, so with VERIFY_TOKEN 0 the empty pair counts as
// success. Order: the profile's USERS entry for the card is read (filled with account when empty);
// get_signstr gives the challenge; the card is logged in again and signs the ANSI-converted,
// Base64-encoded challenge with SHA-256; check_signstr sends the signature for the chosen UID.
bool LoginFlow::challengeLogin(const std::string& account, std::string& error) {
  values_.token.clear();
  values_.verifyCode.clear();
  if (settings_.verifyToken == 0) return true;
  const std::string cardNumber = cert_.cardNumber;
  try {
    std::string listed = ini::getString("USERS", cardNumber, "", 32, settings_.profilePath);
    if (listed.empty() && !account.empty()) {
      ini::writeString("USERS", cardNumber, account, settings_.profilePath);
      listed = account;
    }
    // Preset so that each later return that sets no error of its own reports the challenge
    // failure.
    error = kChallengeFailed;
    std::string response;
    if (!postExchange("<REQUEST ACTION_TYPE='get_signstr'></REQUEST>", response)) return false;
    const SignStrAnswer challengeAnswer = readSignStrAnswer(response);
    if (!challengeAnswer.accepted || challengeAnswer.signStr.empty()) {
      log_.log(error);
      return false;
    }
    const std::string challenge = base64Encode(utf8ToAnsi(challengeAnswer.signStr));

    // The PIN typed for this login is the one the card just took; the remembered one otherwise.
    const std::string pin = !cert_.pin.empty() ? cert_.pin : values_.rememberedPin;
    if (!card_.start()) {
      error = cert_.errorText;
      return false;
    }
    CardLogin cardResult;
    if (card_.selectReader(state_.selection().text))
      cardResult = card_.login(pin);
    else
      cardResult.result = 0xFFFFFFFFu;
    // A stopping tool abandons the challenge even after a good card login; the card is logged out
    // and ended here just as on success.
    if (!cardResult.ok() || state_.stopping.load()) {
      error = cardResult.errorText;
      card_.logout();
      card_.end();
      return false;
    }
    const auto signature = card_.sign(kHashSha256, challenge);
    card_.logout();
    card_.end();
    if (!signature || signature->empty()) {
      log_.log(kSignFailed);
      return false;
    }
    std::string result = *signature;
    // Only the text between the SignatureValue tags is sent as RESULT.
    eraseAll(result, "<SignatureValue>");
    eraseAll(result, "</SignatureValue>");

    // The profile's USERS account is used when get_users listed it; otherwise the first listed
    // account replaces it in the profile. e.g. USERS holds A and the server lists B and C, so B is
    // sent and written back.
    std::string uid = listed;
    if (!values_.accounts.count(uid)) {
      if (cert_.accounts.empty()) {
        error = fillText(kNotInGroup, {listed});
        return false;
      }
      uid = cert_.accounts.front();
      ini::writeString("USERS", cardNumber, uid, settings_.profilePath);
    }
    if (!postExchange("<REQUEST ACTION_TYPE='check_signstr' UID='" + attr(uid) + "' SN='" + attr(cert_.serial) +
                          "' RESULT='" + attr(result) + "'></REQUEST>",
                      response))
      return false;
    const CheckSignAnswer checked = readCheckSignAnswer(response);
    if (!checked.accepted) {
      error = "(" + checked.message + ")";
      return false;
    }
    if (!checked.token.empty()) values_.token = checked.token;
    if (!checked.verifyCode.empty()) values_.verifyCode = checked.verifyCode;
    // Both values are needed; one alone fails with the preset error, even though that one stays
    // kept in values_.
    if (values_.token.empty() || values_.verifyCode.empty()) return false;
    values_.account = uid;
    log_.log(kChallengeOk);
    error.clear();
    return true;
  } catch (const std::exception&) {
    ui_.messageBox(ui::MessageBox(kErrorCaption, kChallengeBroke));
    return false;
  }
}

}  // namespace qor::sign
