// Page requests as the tools (or anything else) post them to the office server simulator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/office_sim.h"

namespace {
const char* kPages[] = {"/zq/maintain/asp/check_certification.aspx",
                        "/zq/zqs_login/asp/ad_login_ws.aspx",
                        "/zq/version/tools/QorPrint/chk_curver.aspx",
                        "/p/signal/WaitPrint.aspx",
                        "/p/signal/StopPrint.aspx",
                        "/p/batch/Print.aspx",
                        "/p/batch/Printed.aspx",
                        "/p/batch/SaveFile.aspx",
                        "/p/batch/CheckAttch.aspx",
                        "/p/signal/WaitDoc.aspx",
                        "/p/batch/ListDoc.aspx",
                        "/p/signal/WaitSign.aspx",
                        "/p/batch/Sign.aspx",
                        "/p/batch/Signed.aspx",
                        "/p/batch/PackSign.aspx",
                        "/p/batch/PackSigned.aspx",
                        "/wf2/organ.aspx",
                        "/x/unknown.aspx"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qor::sim::OfficeSim* sim = [] {
    auto* s = new qor::sim::OfficeSim;
    std::string error;
    s->loadStartScenario(R"({"settings":{"holdMs":0,"signHoldMs":0},
        "accounts":[{"uid":"A123","password":"pw","adPassword":"ad"}],
        "cards":[{"sn":"SN1","users":["A123"]}],
        "versions":[{"tool":"QorPrint","version":"1.0.3.200","file":"f"}],
        "docs":[{"uid":"A123","dirs":[{"id":"1","name":"d","docs":[{"name":"D","files":[{"name":"a","content":"x"}]}]}]}]})",
                         error);
    return s;
  }();
  if (size == 0) return 0;
  // The first byte picks the page, the rest is the body.
  qor::sim::SimRequest r;
  r.path = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  r.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  sim->handle(r);
  // Jobs and tasks queued by the bodies do not pile up between inputs.
  static int calls = 0;
  if (++calls % 256 == 0) sim->reset();
  return 0;
}
