// The bridge over the real card login and server login: a tool logged in at the office simulator is
// moved by a page's zq call to a server that refuses the card, stays where it was, and is moved on.
#include "common/request_client.h"
#include "platform/profile_ini.h"
#include "sign_bridge_fixture.h"
#include "signtool/bridge/login_session.h"
#include "signtool/login/login_flow.h"
#include "signtool/reader/sign_window.h"
#include "support/http_test_server.h"
#include "support/sim_fixture.h"

namespace qor::signbridge::test {
namespace {

// Each test gets a fresh profile directory, card state, sign window and login flow over the shared
// simulator. The vectors and the counter are filled by the session hooks, so a test can see which
// accounts were stopped, which signing kinds were started and how often a card-login restart was
// asked for.
class LoginSessionTest : public qor::test::SharedSimTest {
 protected:
  qor::test::TempDir dir;
  qor::test::LogCollector log;
  RequestClient client{log};
  sign::CardState state;
  sign::SignSettings settings;
  sign::SignHooks hooks;
  ui::ScriptedUi ui{sign::signWindowControls(), sign::signWindowCheckBoxes()};
  qor::test::StandInCard card;
  // Declared after every object handed to it, so member destruction in reverse order removes the
  // flow first.
  std::unique_ptr<sign::LoginFlow> flow;
  std::vector<std::string> stopped;
  std::vector<int> started;
  int restarts = 0;

  // The order matters: settings, profile, card, reader, PIN and the simulator's card record must
  // all be ready before the LoginFlow is built from them at the end.
  void SetUp() override {
    SharedSimTest::SetUp();
    settings.profilePath = dir.file("QorSignTSR.ini");
    settings.zqUrl = sim_->zqUrl();
    settings.version = "1.0.2.36";
    settings.computerName = "PC-7";
    settings.verifyToken = 1;
    // An ASSERT here ends SetUp at once, so a profile that cannot be written fails the test before
    // any login is tried.
    ASSERT_TRUE(ini::writeString("SYSTEM", "TOOL_FOR", "0", settings.profilePath));
    state.cardPresent = true;
    state.readerAvailable = true;
    state.setSelection({0, "Virtual PCD 00 00", "Virtual PCD 00 00"});
    ui.setControlText(sign::signctl::kPin, "1234");
    ui.setListItems(sign::signctl::kReaderList, {"Virtual PCD 00 00"});
    ui.setSelected(sign::signctl::kReaderList, 0);
    Json::Value c;
    c["sn"] = card.serial;
    c["cardNo"] = card.number;
    Json::Value u;
    u["empNo"] = "A123";
    u["dn"] = "CN=A123";
    c["users"].append(u);
    // Registers the card's serial and number with one user, A123, which is the account the login
    // is later expected to land on.
    ASSERT_TRUE(sim_->control("POST", "cards", c)["ok"].asBool());
    flow = std::make_unique<sign::LoginFlow>(ui, card, client, state, settings, hooks, log);
  }
};

TEST_F(LoginSessionTest, ZqSwitchToAServerThatRefusesTheCardKeepsTheServerAndASecondSwitchMovesOn) {
  // The login must succeed against the simulator before the bridge is involved; home then records
  // the server it used.
  ASSERT_TRUE(flow->login()) << log.all();
  const std::string home = settings.zqUrl;

  SessionHooks sessionHooks;
  sessionHooks.stopPersonalSigning = [&](const std::string& account) { stopped.push_back(account); };
  sessionHooks.startSigning = [&](int kind) { started.push_back(kind); };
  sessionHooks.cardLoginFailed = [&] { ++restarts; };
  LoginFlowSession session(*flow, settings, ui, "", sessionHooks);
  SignBridgeParts parts;
  parts.version = "1.0.2.36";
  parts.log = &log;
  parts.ui = &ui;
  parts.cardState = &state;
  parts.card = &card;
  parts.session = &session;
  SignBridgeMethods methods(parts);
  SignBridgeServer server(settings.profilePath, methods, log);
  // Port 0 lets the system pick a free port, and the wait polls until boundPort reports it.
  server.start(0);
  ASSERT_TRUE(qor::test::waitUntil([&] { return server.boundPort() > 0; }, 10000)) << log.all();
  const int port = server.boundPort();

  // The card state and a signature come from what the login left.
  Reply state = call(port, "json", R"({"method":"cardState"})");
  // Every field of the expected state comes from the login: the selected reader, serial C0001,
  // account A123 and the home server.
  EXPECT_EQ(state.body, R"({"code":0,"text":{"device":"Virtual PCD 00 00","sn":"C0001","login":"A123","zq":")" + home +
                            R"(","type":"自然人憑證","tcode":"1"}})");
  Reply signed_ = call(port, "json", R"({"method":"sign","strValue1":"abc","intValue1":64})");
  const std::string prefix = R"({"code":0,"sign":)";
  ASSERT_EQ(signed_.body.rfind(prefix, 0), 0u) << signed_.body;
  // The signature is the text between the prefix and the closing brace of the body.
  EXPECT_TRUE(verifies(signed_.body.substr(prefix.size(), signed_.body.size() - prefix.size() - 1), "abc",
                       card.certificateBase64()));

  // Another server that does not know the card.
  qor::test::HttpTestServer refusing;
  // Answers every /ZQ/ request with returnValue false and a refusal message, so any server login
  // there fails.
  refusing.on("/ZQ/", [](const qor::test::ReceivedRequest&) {
    return qor::test::Reply::xml("<RESPONSE returnValue='false'><MESSAGE>查無此卡</MESSAGE></RESPONSE>");
  });
  const std::string other = refusing.url("/ZQ/");
  Reply failed =
      call(port, "json", R"({"method":"zq","intValue1":0,"strValue1":")" + other + R"(","strValue3":"B200"})");
  // The reply names the server the tool is now on; because the switch failed, that is still home,
  // and wf2 stays empty.
  EXPECT_EQ(failed.body, R"({"code":0,"text":{"zq":")" + home + R"(","wf2":""}})");
  // Exactly one request proves the server login was tried at the new server and not retried.
  ASSERT_EQ(refusing.requestCount(), 1u) << "the server login did not go to the new server";
  EXPECT_NE(refusing.requests()[0].body.find("get_users"), std::string::npos);
  EXPECT_EQ(settings.zqUrl, home) << "the tool stayed on the server that refused";
  EXPECT_EQ(session.account(), "A123");
  // The old account's signing is reported stopped even though the switch did not go through.
  EXPECT_EQ(stopped, std::vector<std::string>{"A123"});
  EXPECT_TRUE(log.has("切換 " + home + " 失敗 ")) << log.all();

  // Back on the simulator under the account it lists: the login succeeds there.
  const size_t lookups = sim_->ledger("cardLookups").size();
  Reply back = call(port, "xml",
                    "<REQUEST><ITEM method='zq' INTVALUE1='0' STRVALUE1='" + home + "' STRVALUE3='A123'/></REQUEST>");
  EXPECT_EQ(back.body, "<RESPONSE return='true'><LASTHOST zq='" + home + "' wf2=''/></RESPONSE>");
  EXPECT_EQ(sim_->ledger("cardLookups").size(), lookups + 1);
  EXPECT_EQ(settings.zqUrl, home);
  EXPECT_EQ(session.account(), "A123");
  // Kind 0 was started twice: once after the refused switch and once after the successful one.
  EXPECT_EQ(started, (std::vector<int>{0, 0}));
  EXPECT_NE(ui.trayTooltip().find("卡號:C0001\n帳號:A123\n簽章服務(1.0.2.36)"), std::string::npos) << ui.trayTooltip();
  // A server that refuses the card is not a card-login failure, so no restart was asked for.
  EXPECT_EQ(restarts, 0);
  server.stop();
}

}  // namespace
}  // namespace qor::signbridge::test
