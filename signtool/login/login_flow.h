#pragma once
// The card login and the server login: the PIN from the login window checked by the card, the
// certificate's type deciding personal or organisation signing, the card's accounts from get_users
// and, with VERIFY_TOKEN 1, a challenge from get_signstr signed by the card and checked by the server
// with check_signstr. All of it runs on the window thread.
#include <map>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/request_client.h"
#include "platform/clock.h"
#include "signtool/card/card_component.h"
#include "signtool/reader/sign_state.h"
#include "ui/ui.h"

namespace qor::sign {

// What the card told at its last login.
struct CardCertificate {
  std::string readerName;
  std::string pin;  // PIN of the last card login
  bool loggedInToCard = false;
  std::string cardNumber;
  std::string serial;
  std::string certificate;  // Base64 text
  std::string information;  // type='…' subjectdn='…'
  int typeCode = -1;
  std::string errorText;
  std::vector<std::string> accounts;  // as get_users listed them
};

// The values a login leaves for the signing loops and the print tool.
struct LoginValues {
  bool alreadyLoggedIn = false;
  int serviceKind = 0;  // 0 personal, 1 organisation
  std::string cardNumber, account;
  std::string lastSerial, lastPin;
  std::string token, verifyCode;  // LOGIN_TOKEN_STR, VERIFY_CODE
  std::string tempCard = "0", tempReason;
  std::string certificate;
  std::string rememberedPin;            // recalled from the profile
  std::string rememberedCardNumber;     // LAST_DEVICE_CARD
  std::string certificateTypeName;      // for the status text
  std::map<std::string, int> accounts;  // account -> 1, as get_users listed them
};

class LoginFlow {
 public:
  static constexpr int kMaxLookupRetries = 60;
  static constexpr uint64_t kLookupRetryMs = 10000;
  static constexpr uint64_t kStopPollMs = 100;

  LoginFlow(ui::Ui& ui, CardComponent& card, RequestClient& client, CardState& state, SignSettings& settings,
            const SignHooks& hooks, LogSink& log, Clock& clock = qor::clock());

  // End of start-up (timer 100): the reader and card status, then the login prepared.
  void startupStatus();
  void prepareLogin();
  // The login (button "登入", timer 106, prepare login). True when the tool is logged in afterwards.
  bool login();
  bool serverLogin(std::string& error);
  bool challengeLogin(const std::string& account, std::string& error);
  // PINCODE/<card number> into the remembered PIN, and into the PIN box when that is wanted.
  void recallPin(const std::string& cardNumber);
  void onRememberPinToggled();  // check box 1005
  void onAutoLoginToggled();    // check box 1002

  // The card login with the certificate read; the certificate object takes what the card told.
  CardLogin cardLogin(const std::string& pin);

  const CardCertificate& certificate() const { return cert_; }
  const LoginValues& values() const { return values_; }
  LoginValues& values() { return values_; }

 private:
  void reenable();
  bool postExchange(const std::string& request, std::string& response);
  std::string zqHost() const;
  std::string accountListText() const;

  ui::Ui& ui_;
  CardComponent& card_;
  RequestClient& client_;
  CardState& state_;
  SignSettings& settings_;
  const SignHooks& hooks_;
  LogSink& log_;
  Clock& clock_;
  CardCertificate cert_;
  LoginValues values_;
};

}  // namespace qor::sign
