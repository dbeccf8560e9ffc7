/*
 * Builds HTML pages that POST given bodies to a URL with fetch, serves them from the test HTTP
 * server, loads them in headless Chromium and reads the resulting DOM back. Each call gets a pre
 * element that starts as "pending" and ends with the status and reply text or the error name, and
 * elementText reads one of them. Each load's files under dir_ are numbered by runs_.
 */
#include "support/browser_pages.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/locations.h"
#include "platform/process.h"
#include "support/waits.h"

namespace qor::test {

void BrowserPages::serve(HttpTestServer& server, const std::string& path, std::string html) {
  // The page is moved into the handler once, and every request gets a copy in its reply.
  server.on(path, [html = std::move(html)](const ReceivedRequest&) {
    Reply reply;
    reply.body = html;
    reply.contentType = "text/html; charset=utf-8";
    return reply;
  });
}

std::string BrowserPages::callingPage(const std::string& url, const std::vector<Call>& calls) {
  std::string pres, steps;
  for (const auto& c : calls) {
    pres += "<pre id=\"" + c.id + "\">pending</pre>";
    // String.raw keeps backslashes in the body as written, and awaiting each call keeps the
    // requests in list order.
    steps += "  await call(" + std::string("String.raw`") + c.body + "`, \"" + c.id + "\");\n";
  }
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>page</title></head><body>
)" + pres +
         R"(
<script>
async function call(body, id) {
  const out = document.getElementById(id);
  try {
    const reply = await fetch(")" +
         url + R"(", {method: "POST", body: body});
    out.textContent = "status " + reply.status + ": " + await reply.text();
  } catch (e) {
    out.textContent = "error " + e.name;
  }
}
(async () => {
)" + steps +
         R"(})();
</script></body></html>)";
}

// Run as root Chromium needs --no-sandbox; the other switches keep it from calling home and from
// sharing state between runs.
std::string BrowserPages::load(const std::string& url) {
  // Counting runs gives each load its own output, error and profile paths, so the second load
  // writes chromium-2.html.
  const std::string name = "chromium-" + std::to_string(++runs_);
  const std::string out = dir_.file(name + ".html"), err = dir_.file(name + ".err");
  StartRequest r;
  r.program = "/bin/sh";
  // "chromium" becomes the shell's $0, and the arguments after it become "$@".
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
                 "--user-data-dir=" + dir_.file(name + "-profile"),
                 "--virtual-time-budget=5000",
                 "--dump-dom",
                 url};
  // The shell reads both paths from its environment, and they are unset once the process is
  // started.
  setenv("OUT", out.c_str(), 1);
  setenv("ERR", err.c_str(), 1);
  const long pid = startProcess(r);
  unsetenv("OUT");
  unsetenv("ERR");
  // Clearing here means log_ holds only this run's stderr.
  log_.clear();
  if (pid <= 0) return {};
  if (!waitUntil([&] { return processHasEnded(pid); }, 120000, 50)) {
    terminateProcess(pid, false);
    waitUntil([&] { return processHasEnded(pid); }, 10000, 50);
    readWholeFile(err, log_);
    return {};
  }
  readWholeFile(err, log_);
  std::string dom;
  readWholeFile(out, dom);
  return dom;
}

std::string BrowserPages::elementText(const std::string& dom, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\">";
  size_t start = dom.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  const size_t end = dom.find("</pre>", start);
  if (end == std::string::npos) return {};
  std::string text;
  const std::string raw = dom.substr(start, end - start);
  for (size_t i = 0; i < raw.size(); ++i) {
    bool replaced = false;
    for (auto [entity, c] :
         {std::pair<std::string_view, char>{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}}) {
      // Decoding moves past each entity in one step, so "&amp;lt;" yields "&lt;" rather than "<".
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

}  // namespace qor::test
