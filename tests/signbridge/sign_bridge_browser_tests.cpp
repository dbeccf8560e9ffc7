// A real browser calling the signing tool's bridge: headless Chromium loads a page of the document
// system's server (an origin the profile allows) and a page of another site, each asking for the card
// state and a signature.
#include "sign_bridge_fixture.h"
#include "support/browser_pages.h"
#include "support/http_test_server.h"

namespace qor::signbridge::test {
namespace {

using qor::test::BrowserPages;

// The page asks the bridge for the card state and then for a signature, as the document system's pages do.
std::string signingPage(int bridgePort) {
  return BrowserPages::callingPage(
      "http://127.0.0.1:" + std::to_string(bridgePort) + "/json",
      {{"state", R"({"method":"cardState"})"}, {"sign", R"({"method":"sign","strValue1":"abc","intValue1":64})"}});
}

class SignBridgeBrowserTest : public SignBridgeFixture {};

TEST_F(SignBridgeBrowserTest, APageOfTheServerGetsCardStateAndASignatureAndAPageOfAnotherOriginNothing) {
  // The document system's server: its origin is the profile's ZQ origin.
  qor::test::HttpTestServer own, other;
  zqServer_ = own.url("/ZQ/");
  startServer();
  BrowserPages::serve(own, "/sign_page.html", signingPage(port_));
  BrowserPages::serve(other, "/sign_page.html", signingPage(port_));
  ASSERT_FALSE(HasFatalFailure());
  readerWithCard();

  // Another site's page first: refused before any method runs, so the card is never touched.
  BrowserPages browser(dir_);
  std::string dom = browser.load(other.url("/sign_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  EXPECT_EQ(BrowserPages::elementText(dom, "state"), "error TypeError") << dom;
  EXPECT_EQ(BrowserPages::elementText(dom, "sign"), "error TypeError") << dom;
  EXPECT_EQ(card_.starts, 0) << "a page of another origin reached the card";
  EXPECT_EQ(card_.signCalls, 0);
  EXPECT_TRUE(log_.has("refused request from origin http://127.0.0.1:" + std::to_string(other.port()))) << log_.all();

  dom = browser.load(own.url("/sign_page.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browser.log();
  EXPECT_EQ(BrowserPages::elementText(dom, "state"),
            R"(status 200: {"code":0,"text":{"device":"Virtual Reader 00","sn":"C0001",)"
            R"("login":"A100","zq":")" +
                session_.zq + R"(","type":"個人憑證","tcode":"1"}})")
      << dom;
  const std::string sign = BrowserPages::elementText(dom, "sign");
  const std::string prefix = R"(status 200: {"code":0,"sign":)";
  ASSERT_EQ(sign.rfind(prefix, 0), 0u) << dom;
  ASSERT_EQ(sign.back(), '}') << dom;
  const std::string signature = sign.substr(prefix.size(), sign.size() - prefix.size() - 1);
  EXPECT_TRUE(verifies(signature, "abc", card_.certificateBase64())) << sign;
  EXPECT_EQ(card_.signCalls, 1);
}

}  // namespace
}  // namespace qor::signbridge::test
