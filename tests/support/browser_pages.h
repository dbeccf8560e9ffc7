#pragma once
// A real browser in the tests: pages served from an origin of the test's choosing, loaded in Debian's
// headless Chromium, and the text its scripts left in the page read back.
#include <string>

#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace qor::test {

class BrowserPages {
 public:
  explicit BrowserPages(const TempDir& dir) : dir_(dir) {}

  // Serves `html` at `path` of `server`: a page of that server's origin.
  static void serve(HttpTestServer& server, const std::string& path, std::string html);
  // A page whose script calls `url` with each POST body in turn (simple requests: a text body and no
  // custom header, so no CORS preflight, as the document system's pages call the tools) and writes
  // "status <code>: <reply>" or "error <name>" into <pre id="<id>">.
  struct Call {
    std::string id, body;
  };
  static std::string callingPage(const std::string& url, const std::vector<Call>& calls);

  // Loads the page and returns the document once its scripts ran; "" when the browser did not run
  // to its end (its error output is then in log()).
  std::string load(const std::string& url);
  const std::string& log() const { return log_; }

  // The text of the <pre> with that id in a dumped page, its entities read back.
  static std::string elementText(const std::string& dom, const std::string& id);

 private:
  const TempDir& dir_;
  std::string log_;
  int runs_ = 0;
};

}  // namespace qor::test
