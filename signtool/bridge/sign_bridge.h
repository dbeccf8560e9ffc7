#pragma once
// The signing tool's method table behind the bridge listener: the card state, the window shown or
// hidden, a signature made with the card, and the move to other servers. What the table needs of the
// running tool comes in through SignBridgeParts, so it knows neither the main window nor the loops.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/listener.h"
#include "bridge/xml_request.h"
#include "common/log_sink.h"
#include "signtool/card/card_component.h"
#include "signtool/reader/sign_state.h"
#include "ui/ui.h"

namespace qor::signbridge {

namespace text {
inline constexpr const char* kDefaultJson = "{\"code\":0,\"text\":\"恆岳瀏覽器服務程式\"}";
inline constexpr const char* kXmlFalse = bridge::xmlreply::kFalse;
inline constexpr const char* kRequestLog = "request : %s ";
inline constexpr const char* kCardStateLog = "device:%s,sn:%s,login:%s,host:%s";
inline constexpr const char* kSignLog = "簽章:nAlgHi=%d,%s\r\n%s ";
inline constexpr const char* kAccountChange = ",UID:%s to %s ";
inline constexpr const char* kWf2Change = ",WF2:%s to %s ";
inline constexpr const char* kSwitchLog = "ZQ:%s to %s %s %s";
inline constexpr const char* kSwitchFailed = "切換 %s 失敗 %s";
inline constexpr const char* kTooltip = "%s\n卡號:%s\n帳號:%s\n簽章服務(%s)";
// Cut from the ZQ URL for the tooltip.
inline constexpr const char* kCheckPage = "maintain/asp/check_certification.aspx";
}  // namespace text

// What the card login left and the server switch changes: the login and the signing loops of the
// running tool. Called on the bridge thread; the card component's lock serialises the card work.
class SigningSession {
 public:
  virtual ~SigningSession() = default;
  // The reader of the last card login and its PIN (what sign logs in with).
  virtual std::string readerName() = 0;
  virtual std::string pin() = 0;
  // The card's accounts as get_users listed them; the certificate type and its code.
  virtual std::vector<std::string> cardAccounts() = 0;
  virtual std::string certificateTypeName() = 0;
  virtual int certificateTypeCode() = 0;
  virtual std::string cardNumber() = 0;
  // A failed card login during sign: arms the forced restart when restart supervision is on.
  virtual void cardLoginFailed() = 0;

  // Server switch.
  virtual std::string zqUrl() = 0;
  virtual void setZqUrl(const std::string& url) = 0;
  virtual std::string wf2Url() = 0;
  virtual void setWf2Url(const std::string& url) = 0;
  virtual std::string account() = 0;
  virtual void setAccount(const std::string& account) = 0;
  // Kind 0: the loops stop and the end of signing is reported for `account` (StopSign).
  virtual void stopPersonalSigning(const std::string& account) = 0;
  // The server login; false with the error text when it failed.
  virtual bool serverLogin(std::string& error) = 0;
  // 0 personal, 1 organisation.
  virtual void startSigning(int kind) = 0;
  virtual void setTrayTooltip(const std::string& tooltip) = 0;
};

struct SignBridgeParts {
  std::string version;  // the program version, the answer to unknown methods
  LogSink* log = nullptr;
  ui::Ui* ui = nullptr;                  // the main window, the reader list (control 1000)
  sign::CardState* cardState = nullptr;  // reader available, card present, logged in
  sign::CardComponent* card = nullptr;
  SigningSession* session = nullptr;
};

class SignBridgeMethods final : public bridge::BridgeMethods {
 public:
  explicit SignBridgeMethods(SignBridgeParts parts);
  std::string dispatchJson(std::string_view body, bridge::CHttpResponse& server) override;
  std::string dispatchXml(std::string_view body, bridge::CHttpResponse& server) override;

  struct Request {
    bool json = true;
    std::string method;
    std::array<std::string, 3> str;
    int intValue1 = 0;
  };
  std::string run(const Request& request);

  struct CardReport {
    std::string device, sn, login, zq, type, tcode;
  };
  CardReport cardReport();
  // The signature text of `data`, empty when the card did not sign.
  std::string sign(int hashCode, const std::string& data);
  struct PreviousServers {
    std::string zq, wf2;
  };
  PreviousServers switchServers(int kind, const std::string& zq, const std::string& wf2, const std::string& account);

 private:
  void log(const std::string& text);

  SignBridgeParts parts_;
  NullLogSink nullLog_;
};

}  // namespace qor::signbridge
