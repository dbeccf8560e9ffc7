// A real browser calling the signing tool's bridge: headless Chromium loads a page of the document
// system's server (an origin the profile allows) and a page of another site, each asking for the card
// state and a signature.
#include "platform/locations.h"
#include "platform/process.h"
#include "sign_bridge_fixture.h"
#include "support/http_test_server.h"

namespace qor::signbridge::test {
namespace {

// The page calls the bridge the way the document system's pages do: simple requests (a text body, no
// custom header, so no CORS preflight), each reply or error written into the page.
std::string signingPage(int bridgePort) {
  const std::string base = "http://127.0.0.1:" + std::to_string(bridgePort) + "/";
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>sign</title></head><body>
<pre id="state">pending</pre><pre id="sign">pending</pre>
<script>
async function call(body, id) {
  const out = document.getElementById(id);
  try {
    const reply = await fetch(")" +
         base + R"(json", {method: "POST", body: body});
    out.textContent = "status " + reply.status + ": " + await reply.text();
  } catch (e) {
    out.textContent = "error " + e.name;
  }
}
(async () => {
  await call('{"method":"cardState"}', "state");
  await call('{"method":"sign","strValue1":"abc","intValue1":64}', "sign");
})();
</script></body></html>)";
}

// The text of the <pre> with that id in a dumped page, its entities read back.
std::string elementText(const std::string& dom, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\">";
  size_t start = dom.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  size_t end = dom.find("</pre>", start);
  if (end == std::string::npos) return {};
  std::string text, raw = dom.substr(start, end - start);
  for (size_t i = 0; i < raw.size(); ++i) {
    bool replaced = false;
    for (auto [entity, c] :
         {std::pair<std::string_view, char>{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}}) {
      if (raw.compare(i, entity.size(), entity) == 0) {
        text += c;
        i += entity.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) text += raw[i];
  }
  return text;
}

// Debian's Chromium, headless, prints the page once its scripts ran (run as root it needs
// --no-sandbox). Returns the dumped document, empty when the browser did not run to its end.
std::string dumpPageInChromium(const qor::test::TempDir& dir, const std::string& url, std::string& log) {
  static int run = 0;
  const std::string name = "chromium-" + std::to_string(++run);
  const std::string out = dir.file(name + ".html"), err = dir.file(name + ".err");
  StartRequest r;
  r.program = "/bin/sh";
  r.arguments = {"-c",
                 "exec chromium \"$@\" > \"$OUT\" 2> \"$ERR\"",
                 "chromium",
                 "--headless=new",
                 "--no-sandbox",
                 "--disable-gpu",
                 "--disable-background-networking",
                 "--disable-component-update",
                 "--disable-sync",
                 "--no-first-run",
                 "--disable-quic",
                 "--user-data-dir=" + dir.file(name + "-profile"),
                 "--virtual-time-budget=5000",
                 "--dump-dom",
                 url};
  setenv("OUT", out.c_str(), 1);
  setenv("ERR", err.c_str(), 1);
  long pid = startProcess(r);
  unsetenv("OUT");
  unsetenv("ERR");
  if (pid <= 0) return {};
  if (!qor::test::waitUntil([&] { return processHasEnded(pid); }, 120000, 50)) {
    terminateProcess(pid, false);
    qor::test::waitUntil([&] { return processHasEnded(pid); }, 10000, 50);
    readWholeFile(err, log);
    return {};
  }
  readWholeFile(err, log);
  std::string dom;
  readWholeFile(out, dom);
  return dom;
}

class SignBridgeBrowserTest : public SignBridgeFixture {};

TEST_F(SignBridgeBrowserTest, APageOfTheServerGetsCardStateAndASignatureAndAPageOfAnotherOriginNothing) {
  // The document system's server: its origin is the profile's ZQ origin.
  qor::test::HttpTestServer own;
  own.on("/sign_page.html", [&](const qor::test::ReceivedRequest&) {
    qor::test::Reply reply;
    reply.body = signingPage(port_);
    reply.contentType = "text/html; charset=utf-8";
    return reply;
  });
  qor::test::HttpTestServer other;
  other.on("/sign_page.html", [&](const qor::test::ReceivedRequest&) {
    qor::test::Reply reply;
    reply.body = signingPage(port_);
    reply.contentType = "text/html; charset=utf-8";
    return reply;
  });
  zqServer_ = own.url("/ZQ/");
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  readerWithCard();

  // Another site's page first: refused before any method runs, so the card is never touched.
  std::string browserLog;
  std::string dom = dumpPageInChromium(dir_, other.url("/sign_page.html"), browserLog);
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browserLog;
  EXPECT_EQ(elementText(dom, "state"), "error TypeError") << dom;
  EXPECT_EQ(elementText(dom, "sign"), "error TypeError") << dom;
  EXPECT_EQ(card_.starts, 0) << "a page of another origin reached the card";
  EXPECT_EQ(card_.signCalls, 0);
  EXPECT_TRUE(log_.has("refused request from origin http://127.0.0.1:" + std::to_string(other.port()))) << log_.all();

  dom = dumpPageInChromium(dir_, own.url("/sign_page.html"), browserLog);
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no page:\n" << browserLog;
  EXPECT_EQ(elementText(dom, "state"), R"(status 200: {"code":0,"text":{"device":"Virtual Reader 00","sn":"C0001",)"
                                       R"("login":"A100","zq":")" +
                                           session_.zq + R"(","type":"個人憑證","tcode":"1"}})")
      << dom;
  const std::string sign = elementText(dom, "sign");
  const std::string prefix = R"(status 200: {"code":0,"sign":)";
  ASSERT_EQ(sign.rfind(prefix, 0), 0u) << dom;
  ASSERT_EQ(sign.back(), '}') << dom;
  const std::string signature = sign.substr(prefix.size(), sign.size() - prefix.size() - 1);
  EXPECT_TRUE(verifies(signature, "abc", card_.certificateBase64())) << sign;
  EXPECT_EQ(card_.signCalls, 1);
}

}  // namespace
}  // namespace qor::signbridge::test
