// The signing tool's method table on arbitrary request bodies in both forms. The first byte picks the
// form. The card signs by echoing what it was given and the server switch keeps what the request
// named, so request texts reach every place of every reply. Each XML reply must load with its
// RESPONSE root; each JSON reply must read back as JSON, where the two values the replies carry
// without quotes (show_window's word, sign's result) must read back as the inside of a JSON string.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "bridge/listener.h"
#include "signtool/bridge/sign_bridge.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor;

class EchoCard final : public sign::CardComponent {
 public:
  bool start() override { return running_ = true; }
  void end() override { running_ = false; }
  bool running() const override { return running_; }
  bool selectReader(std::string_view) override { return true; }
  std::optional<std::string> cardNumber() override { return "C\"1<&>'\\"; }
  sign::CardLogin login(std::string_view pin) override {
    sign::CardLogin r;
    if (pin == "bad") r.result = sign::kCardWrongPin;
    return r;
  }
  bool logout() override { return true; }
  std::optional<std::string> sign(uint16_t, std::string_view data) override {
    if (data.empty()) return std::nullopt;
    return "<SignatureValue>" + std::string(data) + "</SignatureValue>";
  }

 private:
  bool running_ = false;
};

class KeepingSession final : public signbridge::SigningSession {
 public:
  std::string readerName() override { return "R\"1"; }
  std::string pin() override { return "1234"; }
  std::vector<std::string> cardAccounts() override { return {account_}; }
  std::string certificateTypeName() override { return "t'<\""; }
  int certificateTypeCode() override { return -1; }
  std::string cardNumber() override { return "C1"; }
  void cardLoginFailed() override {}
  std::string zqUrl() override { return zq_; }
  void setZqUrl(const std::string& url) override { zq_ = url; }
  std::string wf2Url() override { return wf2_; }
  void setWf2Url(const std::string& url) override { wf2_ = url; }
  std::string account() override { return account_; }
  void setAccount(const std::string& account) override { account_ = account; }
  void stopPersonalSigning(const std::string&) override {}
  bool serverLogin(std::string& error) override {
    error = "e\"<";
    return account_.size() % 2 == 0;
  }
  void startSigning(int) override {}
  void setTrayTooltip(const std::string&) override {}

 private:
  std::string zq_ = "https://zq.example/ZQ/", wf2_, account_ = "A1";
};

struct Table {
  Table()
      : ui({{sign::signctl::kReaderList, ui::ControlState{"Reader \"A\" <1> & \\", false, true, true, {}, 0}}}, {}) {
    state.readerAvailable = true;
    state.cardPresent = true;
    state.loggedIn = true;
    signbridge::SignBridgeParts parts;
    parts.version = "1.0.2.36";
    parts.ui = &ui;
    parts.cardState = &state;
    parts.card = &card;
    parts.session = &session;
    methods = std::make_unique<signbridge::SignBridgeMethods>(std::move(parts));
    server = std::make_unique<bridge::CHttpResponse>(bridge::BridgeSettings{}, *methods, log);
  }
  ui::ScriptedUi ui;
  sign::CardState state;
  EchoCard card;
  KeepingSession session;
  NullLogSink log;
  std::unique_ptr<signbridge::SignBridgeMethods> methods;
  std::unique_ptr<bridge::CHttpResponse> server;
};

bool isJson(const std::string& text, bool object = true) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && (!object || root.isObject());
}

// A reply of the form prefix + unquoted value + "}": the value quoted must be a JSON string.
bool unquotedValueReadsBack(const std::string& reply, std::string_view prefix) {
  if (reply.size() < prefix.size() + 1 || reply.back() != '}') return false;
  return isJson("\"" + reply.substr(prefix.size(), reply.size() - prefix.size() - 1) + "\"", false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table table;
  if (size == 0) return 0;
  const bool jsonForm = data[0] & 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (jsonForm) {
    const std::string reply = table.methods->dispatchJson(body, *table.server);
    constexpr std::string_view kWord = "{\"code\":0,\"text\":", kSign = "{\"code\":0,\"sign\":";
    if (!isJson(reply) && !(reply.rfind(kWord, 0) == 0 && unquotedValueReadsBack(reply, kWord)) &&
        !(reply.rfind(kSign, 0) == 0 && unquotedValueReadsBack(reply, kSign)))
      std::abort();
  } else {
    const std::string reply = table.methods->dispatchXml(body, *table.server);
    pugi::xml_document doc;
    if (!doc.load_string(reply.c_str()) || std::string_view(doc.document_element().name()) != "RESPONSE") std::abort();
  }
  return 0;
}
