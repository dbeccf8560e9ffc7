/*
 * Adapts the login flow, the settings and the window to a session interface. Getters read the
 * login flow's certificate or entered values at call time, and setters write straight into them.
 * The card-failure, stop and start calls forward to hooks that may be unset, in which case they do
 * nothing. Only the WF2 URL is kept here, behind its own mutex, while the ZQ URL lives in the
 * shared settings.
 */
#include "signtool/bridge/login_session.h"

#include "signtool/login/certificate_type.h"
#include "signtool/reader/reader_window.h"

namespace qor::signbridge {

LoginFlowSession::LoginFlowSession(sign::LoginFlow& login, sign::SignSettings& settings, ui::Ui& ui, std::string wf2Url,
                                   SessionHooks hooks)
    : login_(login), settings_(settings), ui_(ui), hooks_(std::move(hooks)), wf2Url_(std::move(wf2Url)) {}

std::string LoginFlowSession::readerName() {
  return login_.certificate().readerName;
}
std::string LoginFlowSession::pin() {
  return login_.certificate().pin;
}
std::vector<std::string> LoginFlowSession::cardAccounts() {
  return login_.certificate().accounts;
}
std::string LoginFlowSession::certificateTypeName() {
  const std::string& name = login_.values().certificateTypeName;
  // A type name from the login values wins; when it is empty, the name comes from the
  // certificate's type code.
  return name.empty() ? sign::certificateTypeName(login_.certificate().typeCode) : name;
}
int LoginFlowSession::certificateTypeCode() {
  return login_.certificate().typeCode;
}
std::string LoginFlowSession::cardNumber() {
  return login_.certificate().cardNumber;
}
void LoginFlowSession::cardLoginFailed() {
  if (hooks_.cardLoginFailed) hooks_.cardLoginFailed();
}
std::string LoginFlowSession::zqUrl() {
  return settings_.zqUrl;
}
void LoginFlowSession::setZqUrl(const std::string& url) {
  settings_.zqUrl = url;
}
std::string LoginFlowSession::wf2Url() {
  // The lock pairs with setWf2Url, so a reader gets a whole URL, never one half-replaced.
  std::lock_guard lock(wf2Mutex_);
  return wf2Url_;
}
void LoginFlowSession::setWf2Url(const std::string& url) {
  std::lock_guard lock(wf2Mutex_);
  wf2Url_ = url;
}
std::string LoginFlowSession::account() {
  return login_.values().account;
}
void LoginFlowSession::setAccount(const std::string& account) {
  login_.values().account = account;
}
void LoginFlowSession::stopPersonalSigning(const std::string& account) {
  if (hooks_.stopPersonalSigning) hooks_.stopPersonalSigning(account);
}
bool LoginFlowSession::serverLogin(std::string& error) {
  return login_.serverLogin(error);
}
void LoginFlowSession::startSigning(int kind) {
  if (hooks_.startSigning) hooks_.startSigning(kind);
}
void LoginFlowSession::setTrayTooltip(const std::string& tooltip) {
  // The tooltip always goes to the kTrayIcon icon.
  ui_.trayUpdate(sign::kTrayIcon, tooltip);
}

}  // namespace qor::signbridge
