// Scenario files and control API bodies, read by the office server simulator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/office_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qor::sim::OfficeSim sim;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (sim.loadStartScenario(text, error)) {
    // Whatever was accepted must also be served: a WaitPrint that finds a queued job, a Print that
    // builds its answer, the control API that reads the state back.
    // A slow fault would only make the fuzzer wait; what it spoils is not the loader's business.
    sim.state().clearFaults();
    qor::sim::SimRequest r;
    r.path = "/p/batch/Print.aspx";
    r.body = "<ROOT UID='A123' LID=''/>";
    sim.handle(r);
    r.method = "GET";
    r.path = "/_sim/ledger";
    sim.handle(r);
  }
  // The same bytes as a control call.
  qor::sim::SimRequest control;
  control.path = "/_sim/scenario";
  control.body = text;
  sim.handle(control);
  sim.reset();
  return 0;
}
