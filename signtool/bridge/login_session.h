#pragma once
// The bridge's view of the running tool over the card login and the server login: what the last card
// login left (reader, PIN, accounts, certificate type), the servers and account a switch changes, the
// server login itself and the tray. What belongs to the signing loops and the restart supervision
// comes in as hooks.
#include <functional>
#include <mutex>
#include <string>

#include "signtool/bridge/sign_bridge.h"
#include "signtool/login/login_flow.h"
#include "ui/ui.h"

namespace qor::signbridge {

struct SessionHooks {
  // Kind 0 of a switch: the loops stop and the end of signing is reported for the account.
  std::function<void(const std::string& account)> stopPersonalSigning;
  // 0 personal, 1 organisation.
  std::function<void(int kind)> startSigning;
  // A card login of sign failed: the forced restart, when restart supervision is on.
  std::function<void()> cardLoginFailed;
};

class LoginFlowSession final : public SigningSession {
 public:
  // `settings` holds the ZQ URL the login posts to; `wf2Url` is the organisation server's start value.
  LoginFlowSession(sign::LoginFlow& login, sign::SignSettings& settings, ui::Ui& ui, std::string wf2Url,
                   SessionHooks hooks);

  std::string readerName() override;
  std::string pin() override;
  std::vector<std::string> cardAccounts() override;
  std::string certificateTypeName() override;
  int certificateTypeCode() override;
  std::string cardNumber() override;
  void cardLoginFailed() override;
  std::string zqUrl() override;
  void setZqUrl(const std::string& url) override;
  std::string wf2Url() override;
  void setWf2Url(const std::string& url) override;
  std::string account() override;
  void setAccount(const std::string& account) override;
  void stopPersonalSigning(const std::string& account) override;
  bool serverLogin(std::string& error) override;
  void startSigning(int kind) override;
  void setTrayTooltip(const std::string& tooltip) override;

 private:
  sign::LoginFlow& login_;
  sign::SignSettings& settings_;
  ui::Ui& ui_;
  SessionHooks hooks_;
  std::mutex wf2Mutex_;  // guards wf2Url_
  std::string wf2Url_;
};

}  // namespace qor::signbridge
