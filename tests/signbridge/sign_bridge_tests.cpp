// The signing tool's bridge methods behind the real listener on a loopback port, called in both
// request forms the way the document system's pages call them.
#include <json/json.h>

#include <pugixml.hpp>

#include "sign_bridge_fixture.h"

namespace qor::signbridge::test {
namespace {

using SignBridgeTest = SignBridgeFixture;

// True only when jsoncpp parses the whole text without error and the root is an object. It shows
// that an escaped reply still reads as JSON.
bool parsesAsJsonObject(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject();
}

TEST_F(SignBridgeTest, ShowWindowShowsOrHidesAndEchoesTheWordUnquoted) {
  startServer();
  // Exactly "show" makes the window visible and topmost. The reply echoes the word as bare text,
  // not as a JSON string, and the Content-Type line ends with a lone line feed.
  Reply shown = call(port_, "json", R"({"method":"show_window","strValue1":"show"})");
  EXPECT_EQ(shown.body, R"({"code":0,"text":show})");
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_TRUE(ui_.topmost());
  EXPECT_NE(shown.raw.find("Content-Type: application/json\n"), std::string::npos) << shown.raw;

  // Anything but exactly "show" hides.
  Reply hidden = call(port_, "xml", "<REQUEST><ITEM method='show_window' STRVALUE1='Show'/></REQUEST>");
  // "Show" differs from "show" only in case and still hides the window.
  EXPECT_EQ(hidden.body, "<RESPONSE return='true'>Show</RESPONSE>");
  EXPECT_FALSE(ui_.mainWindowVisible());
  EXPECT_TRUE(log_.has("request : show_window ")) << log_.all();

  // A value that would break out of its place stays inside it.
  Reply odd = call(port_, "xml", "<REQUEST><ITEM method='show_window' STRVALUE1='a&lt;/RESPONSE&gt;'/></REQUEST>");
  // The attribute arrives decoded as a literal "</RESPONSE>" and is escaped again, so the reply
  // keeps a single root element.
  EXPECT_EQ(odd.body, "<RESPONSE return='true'>a&lt;/RESPONSE&gt;</RESPONSE>");
  Reply quoted = call(port_, "json", R"({"method":"show_window","strValue1":"\"x\",\"code\":1"})");
  EXPECT_EQ(quoted.body, R"({"code":0,"text":\u0022x\u0022,\u0022code\u0022:1})");
}

// Without readerWithCard the reader is unavailable, so device, sn and login are empty, while zq
// and the type still come from the session.
TEST_F(SignBridgeTest, CardStateWithoutAReaderAnswersDeviceCardAndLoginEmpty) {
  startServer();
  Reply json = call(port_, "json", R"({"method":"cardState"})");
  EXPECT_EQ(json.body, R"({"code":0,"text":{"device":"","sn":"","login":"","zq":")" + session_.zq +
                           R"(","type":"個人憑證","tcode":"1"}})");
  EXPECT_TRUE(parsesAsJsonObject(json.body)) << json.body;
  EXPECT_EQ(card_.starts, 0) << "no reader, yet the card was asked";
  EXPECT_TRUE(log_.has("device:,sn:,login:,host:" + session_.zq)) << log_.all();
}

// The card's label is changed after login: a reply naming C0002 rather than the session's C0001
// shows the card is read at request time.
TEST_F(SignBridgeTest, CardStateReadsTheCardInTheReaderNowAndEscapesItsTexts) {
  startServer();
  readerWithCard();
  card_.label = "C0002";  // another card than the one of the last login
  Reply xml = call(port_, "xml", "<REQUEST><ITEM method='cardState'/></REQUEST>");
  EXPECT_EQ(xml.body,
            "<RESPONSE return='true'><DEVICE>Virtual Reader 00</DEVICE><CARD>C0002</CARD><LOGIN>A100</LOGIN>"
            "<ZQ>" +
                session_.zq + "</ZQ><TYPE>個人憑證</TYPE><TCODE>1</TCODE></RESPONSE>");
  EXPECT_EQ(card_.lastReader, "Virtual Reader 00");
  // Equal counts mean every start of the card component was matched by an end.
  EXPECT_EQ(card_.starts, card_.ends) << "the card component was left running";

  // Texts from the card and the profile with quotes and markup keep both reply forms readable.
  ui_.setControlText(sign::signctl::kReaderList, "Reader \"A\" <1> & co");
  card_.label = "C'3\"";
  // With no accounts on the card, login is empty.
  session_.accounts.clear();
  Reply json = call(port_, "json", R"({"method":"cardState"})");
  EXPECT_TRUE(parsesAsJsonObject(json.body)) << json.body;
  EXPECT_NE(json.body.find(R"("device":"Reader \u0022A\u0022 <1> & co","sn":"C'3\u0022","login":"")"),
            std::string::npos)
      << json.body;
  Reply xml2 = call(port_, "xml", "<REQUEST><ITEM method='cardState'/></REQUEST>");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml2.body.c_str())) << xml2.body;
  EXPECT_STREQ(doc.child("RESPONSE").child_value("DEVICE"), "Reader \"A\" <1> & co");
  EXPECT_STREQ(doc.child("RESPONSE").child_value("CARD"), "C'3\"");

  // A server URL a page set with control characters (a NUL among them) leaves every later XML reply
  // whole: XML cannot carry them, so they are left out; JSON carries them escaped.
  Reply zq = call(port_, "json", R"({"method":"zq","intValue1":1,"strValue1":"https://zq.example/\u0000\u0001x"})");
  EXPECT_EQ(zq.status, 200);
  Reply xml3 = call(port_, "xml", "<REQUEST><ITEM method='cardState'/></REQUEST>");
  pugi::xml_document doc3;
  // load_buffer takes the explicit size, so a stray NUL could not silently cut the parse short the
  // way it would with load_string.
  ASSERT_TRUE(doc3.load_buffer(xml3.body.data(), xml3.body.size())) << xml3.body;
  EXPECT_STREQ(doc3.child("RESPONSE").child_value("ZQ"), "https://zq.example/x");
  EXPECT_EQ(xml3.body.find('\0'), std::string::npos);
  Reply json3 = call(port_, "json", R"({"method":"cardState"})");
  EXPECT_NE(json3.body.find(R"("zq":"https://zq.example/\u0000\u0001x")"), std::string::npos) << json3.body;
}

TEST_F(SignBridgeTest, SignOfAbcWithHashCode64VerifiesWithTheCertificate) {
  startServer();
  readerWithCard();
  // intValue1 is sent as the string "64" and is accepted like a number.
  Reply json = call(port_, "json", R"({"method":"sign","strValue1":"abc","intValue1":"64"})");
  const std::string prefix = R"({"code":0,"sign":)";
  ASSERT_EQ(json.body.rfind(prefix, 0), 0u) << json.body;
  const std::string signature = json.body.substr(prefix.size(), json.body.size() - prefix.size() - 1);
  EXPECT_TRUE(verifies(signature, "abc", card_.certificateBase64())) << json.body;
  EXPECT_EQ(card_.lastSigned, "abc");
  // The PIN and reader handed to the card come from the session: "1234" and "Virtual Reader 00".
  EXPECT_EQ(card_.lastPin, "1234");
  EXPECT_EQ(card_.lastReader, "Virtual Reader 00");
  EXPECT_EQ(card_.starts, card_.ends);
  // The log line carries the hash code and the data, then CRLF, then the signature returned.
  EXPECT_TRUE(log_.has("簽章:nAlgHi=64,abc\r\n" + signature + " ")) << log_.all();

  // The XML form, the number as a JSON number in the other: the same signature kind.
  Reply xml = call(port_, "xml", "<REQUEST><ITEM method='sign' STRVALUE1='abc' INTVALUE1='64'/></REQUEST>");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.body.c_str())) << xml.body;
  // In the XML form the signature is the text of a SignatureValue element inside RESPONSE.
  EXPECT_TRUE(verifies(doc.child("RESPONSE").child_value("SignatureValue"), "abc", card_.certificateBase64()))
      << xml.body;
  EXPECT_EQ(session_.loginFailures, 0);
}

TEST_F(SignBridgeTest, SignWhoseCardLoginFailsAnswersEmptyAndArmsTheRestart) {
  startServer();
  readerWithCard();
  // The next card login reports a wrong PIN, so sign never reaches the card's signing step.
  card_.queueLogin(qor::test::StandInCard::wrongPin(sign::kTwoTriesLeft));
  Reply json = call(port_, "json", R"({"method":"sign","strValue1":"abc","intValue1":64})");
  // A failed card login still answers code 0, with an empty value after "sign":.
  EXPECT_EQ(json.body, R"({"code":0,"sign":})");
  EXPECT_EQ(card_.signCalls, 0);
  EXPECT_EQ(session_.loginFailures, 1);
  EXPECT_EQ(card_.starts, card_.ends);
  // A hash code the card does not know signs nothing either, and the login stays good.
  Reply other = call(port_, "xml", "<REQUEST><ITEM method='sign' STRVALUE1='abc' INTVALUE1='65536'/></REQUEST>");
  EXPECT_EQ(other.body, "<RESPONSE return='true'></RESPONSE>");
  EXPECT_EQ(session_.loginFailures, 1);
}

TEST_F(SignBridgeTest, ZqSwitchKeepsThePreviousServerWhenTheLoginFailsAndSwitchesBack) {
  startServer();
  const std::string first = session_.zq;
  // The first server login fails with that message; the empty second entry makes the next one
  // succeed.
  session_.loginErrors = {"帳號不存在", ""};
  Reply failed = call(port_, "json",
                      R"({"method":"zq","intValue1":0,"strValue1":"https://zq2.example/ZQ/",)"
                      R"("strValue3":"B200"})");
  // zq always reports the server held before the call; after a failure that is still first.
  EXPECT_EQ(failed.body, R"({"code":0,"text":{"zq":")" + first + R"(","wf2":""}})");
  EXPECT_EQ(session_.zq, first) << "a failed login left the tool on the new server";
  EXPECT_EQ(session_.user, "A100");
  EXPECT_EQ(session_.stopped, std::vector<std::string>{"A100"});
  // The move from one server and account to the other is logged before the login result is known.
  EXPECT_TRUE(log_.has("ZQ:" + first + " to https://zq2.example/ZQ/ ,UID:A100 to B200  ")) << log_.all();
  EXPECT_TRUE(log_.has("切換 " + first + " 失敗 帳號不存在")) << log_.all();
  // The tooltip is rebuilt with the first server, since the tool stayed there.
  EXPECT_EQ(session_.tooltip, "https://zq.example/ZQ/\n卡號:C0001\n帳號:A100\n簽章服務(1.0.2.36)");

  Reply switched = call(port_, "xml",
                        "<REQUEST><ITEM method='zq' INTVALUE1='0' STRVALUE1='https://zq2.example/ZQ/' "
                        "STRVALUE3='B200'/></REQUEST>");
  // The second try uses the succeeding queue entry: the tool moves to zq2 with account B200, and
  // the reply names the server it left.
  EXPECT_EQ(switched.body, "<RESPONSE return='true'><LASTHOST zq='" + first + "' wf2=''/></RESPONSE>");
  EXPECT_EQ(session_.zq, "https://zq2.example/ZQ/");
  EXPECT_EQ(session_.user, "B200");
  // A string "0" selects the same personal switch as the number 0.
  Reply back =
      call(port_, "json", R"({"method":"zq","intValue1":"0","strValue1":")" + first + R"(","strValue3":"A100"})");
  EXPECT_EQ(back.body, R"({"code":0,"text":{"zq":"https://zq2.example/ZQ/","wf2":""}})");
  EXPECT_EQ(session_.zq, first);
  EXPECT_EQ(session_.user, "A100");
  // One start of kind 0 for each of the three personal switches, the failed one included.
  EXPECT_EQ(session_.started, (std::vector<int>{0, 0, 0}));

  // Organisation: the WF2 server moves too and is reported; no server login, no stop report.
  Reply org = call(port_, "json",
                   R"({"method":"zq","intValue1":1,"strValue1":"https://zq3.example/ZQ/",)"
                   R"("strValue2":"https://wf3.example/","strValue3":"ORG1"})");
  // The organisation switch reports both previous servers and moves WF2 to the given URL.
  EXPECT_EQ(org.body, R"({"code":0,"text":{"zq":")" + first + R"(","wf2":"https://wf2.example/WF2/"}})");
  EXPECT_EQ(session_.wf2, "https://wf3.example/");
  // Still 3: only the three personal switches logged in at a server.
  EXPECT_EQ(session_.serverLogins, 3);
  EXPECT_EQ(session_.started.back(), 1);
}

// Bodies the methods cannot read, and methods they do not know.
TEST_F(SignBridgeTest, UnreadableBodiesAndUnknownMethodsGetTheirFixedReplies) {
  startServer();
  struct Case {
    const char* path;
    std::string body;
    std::string reply;
  };
  // Any body that is not a JSON object on the json path gets this fixed greeting instead of an
  // error.
  const std::string greeting = "{\"code\":0,\"text\":\"恆岳瀏覽器服務程式\"}";
  // An unknown or non-string method answers the version. On the xml path, unparsable text or JSON
  // gives "read param fail", a wrong root or an ITEM without a method gives an empty false, and an
  // unknown method gives the version.
  const Case cases[] = {
      {"json", "method=sign&strValue1=abc", greeting},
      {"json", "[\"sign\"]", greeting},
      {"json", "{\"method\":", greeting},
      {"json", "<REQUEST><ITEM method='sign'/></REQUEST>", greeting},
      {"json", R"({"method":"exit"})", R"({"code":0,"text":"1.0.2.36"})"},
      {"json", R"({"method":{"m":"sign"}})", R"({"code":0,"text":"1.0.2.36"})"},
      {"xml", R"({"method":"sign","strValue1":"abc"})", "<RESPONSE return='false'>read param fail</RESPONSE>"},
      {"xml", "<REQUEST><ITEM method='sign'", "<RESPONSE return='false'>read param fail</RESPONSE>"},
      {"xml", "<OTHER><ITEM method='sign'/></OTHER>", "<RESPONSE return='false'/>"},
      {"xml", "<REQUEST><ITEM/></REQUEST>", "<RESPONSE return='false'/>"},
      {"xml", "<REQUEST><ITEM method='exit'/></REQUEST>", "<RESPONSE return='true'>1.0.2.36</RESPONSE>"},
  };
  // Each case goes over its own connection; since none names a readable sign request, the card
  // signs nothing.
  for (const Case& c : cases) EXPECT_EQ(call(port_, c.path, c.body).body, c.reply) << c.path << " " << c.body;
  EXPECT_EQ(card_.signCalls, 0);
}

TEST_F(SignBridgeTest, OnlyAllowedPagesReachTheMethodsAndNothingIsSignedForOthers) {
  startServer();
  readerWithCard();
  const std::string sign = R"({"method":"sign","strValue1":"abc","intValue1":64})";
  // Another site's page, a name that DNS could re-point at the loopback, a body beyond the variant's
  // buffer: refused before any method runs.
  Reply foreign = call(port_, "json", sign, "Origin: https://pages.example\r\n");
  // An Origin the profile does not allow is answered 403 and logged, before any method runs.
  EXPECT_EQ(foreign.status, 403) << foreign.raw;
  EXPECT_TRUE(log_.has("refused request from origin https://pages.example")) << log_.all();
  // A Host that is not the loopback address is refused too, even without an Origin header.
  Reply rebind = call(port_, "json", sign, "Host: evil.example\r\n");
  EXPECT_EQ(rebind.status, 403) << rebind.raw;
  Reply large =
      call(port_, "xml", "<REQUEST><ITEM method='sign' STRVALUE1='" + std::string(10300, 'a') + "'/></REQUEST>");
  EXPECT_EQ(large.status, 413) << large.raw.substr(0, 200);
  // No preflight answer in the signing variant: the connection closes without a byte.
  Reply preflight = call(port_, "json", "", "Access-Control-Request-Private-Network: true\r\n", "OPTIONS");
  // The OPTIONS request gets no reply bytes at all, not even a status line.
  EXPECT_EQ(preflight.raw, "");
  EXPECT_EQ(card_.starts, 0) << "a refused request reached the card";

  // The page of the profile's ZQ server is served as before.
  Reply own = call(port_, "json", sign, "Origin: https://zq.example\r\n");
  EXPECT_EQ(own.status, 200) << own.raw;
  EXPECT_EQ(card_.signCalls, 1);
}

TEST_F(SignBridgeTest, ReplyLongerThanTheRequestBufferIsSentWhole) {
  startServer();
  // 3,000 quotes become 18,000 bytes of reply: beyond the variant's 10,240-byte buffer.
  const std::string value(3000, '"');
  Json::Value request;
  request["method"] = "show_window";
  request["strValue1"] = value;
  Reply reply = call(port_, "json", Json::writeString(Json::StreamWriterBuilder(), request));
  std::string expected = R"({"code":0,"text":)";
  for (size_t i = 0; i < value.size(); ++i) expected += "\\u0022";
  expected += "}";
  EXPECT_TRUE(reply.body == expected) << "got " << reply.body.size() << " bytes of " << expected.size() << ": "
                                      << reply.raw.substr(0, 300);
  // Content-Length counts the whole escaped body, and the header line ends in a lone line feed.
  EXPECT_NE(reply.raw.find("Content-Length: " + std::to_string(expected.size()) + "\n"), std::string::npos);
}

TEST_F(SignBridgeTest, ProfileKeysChooseAddressOriginsAndLimits) {
  // The extra lines list two origins separated by "; " and raise the body limit to 20000.
  startServer("BRIDGE_ALLOWED_ORIGINS=http://pages.example; https://other.example:8443\nBRIDGE_MAX_BODY=20000\n");
  // The listed origins replace the servers' ones.
  EXPECT_EQ(call(port_, "json", R"({"method":"x"})", "Origin: http://pages.example\r\n").status, 200);
  EXPECT_EQ(call(port_, "json", R"({"method":"x"})", "Origin: https://other.example:8443\r\n").status, 200);
  // Once origins are listed, the ZQ server's own origin is refused.
  EXPECT_EQ(call(port_, "json", R"({"method":"x"})", "Origin: https://zq.example\r\n").status, 403);
  // A 15,000-byte value is accepted under the raised limit.
  Reply larger = call(port_, "json", R"({"method":"x","strValue1":")" + std::string(15000, 'a') + "\"}");
  EXPECT_EQ(larger.status, 200);

  // With no profile file, the settings fall back to loopback, no allowed origins, kRequestLimit,
  // no preflight answer and single mode. The port is always the one passed in.
  bridge::BridgeSettings defaults = signBridgeSettings(dir_.file("missing.ini"), 8701);
  EXPECT_EQ(defaults.listenAddress, "127.0.0.1");
  EXPECT_TRUE(defaults.allowedOrigins.empty()) << "a profile without servers lets no page call";
  EXPECT_EQ(defaults.maxBodyBytes, kRequestLimit);
  EXPECT_FALSE(defaults.answerPreflight);
  EXPECT_EQ(defaults.mode, bridge::kModeSingle);
  EXPECT_EQ(signBridgeSettings(profile_, 8701).port, 8701);
}

TEST_F(SignBridgeTest, StopEndsTheListenerAndStartServesAgain) {
  startServer();
  const int port = port_;
  server_->stop();
  // After stop, nothing answers on the old port, so the raw reply is empty.
  Reply none = call(port, "json", R"({"method":"x"})");
  EXPECT_EQ(none.raw, "");
  // The same port is bound again, and the unknown method x answers the version.
  server_->start(port);
  ASSERT_TRUE(qor::test::waitUntil([&] { return server_->boundPort() == port; }, 10000)) << log_.all();
  EXPECT_EQ(call(port, "json", R"({"method":"x"})").body, R"({"code":0,"text":"1.0.2.36"})");
}

}  // namespace
}  // namespace qor::signbridge::test
