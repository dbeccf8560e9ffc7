// Documents signed per minute through the whole personal signing loop (WaitSign, Sign, the card
// component with the real Cardsmith on a SoftHSM2 token behind a virtual card, Signed, the simulator
// checking each signature) against signing the same texts directly through PKCS#11 in the same run.
// The loop's own pauses (10 s after a task) run on a clock the bench moves at once: the figure is the
// work, not the waiting the servers ask for.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/profile.h"
#include "common/request_client.h"
#include "components/cardsmith/pkcs11.h"
#include "platform/clock.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/card/cardsmith_component.h"
#include "signtool/signing/signing_loops.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"

namespace {

// Wall-clock seconds from the steady clock, so the batch timings are not moved by the manual clock
// that the signing loop runs on.
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each iteration posts one task of this many items, so it is answered by a single WaitSign; item
// SIDs keep counting across iterations, so no two items share an SID.
constexpr int kDocuments = 10;  // one task: the loop takes at most ten items per WaitSign

// Builds the whole chain once: private pcscd, SoftHSM2 token, simulator, virtual card, card
// component and signing loops. Each iteration then times one ten-item task, from the POST until
// the simulator's signatures ledger grows, against the same ten texts signed directly through
// PKCS#11 on the same token.
void SigningLoopAgainstDirectPkcs11(benchmark::State& state) {
  qor::test::PcscdFixture pcscd;
  qor::test::SoftHsmFixture hsm;
  if (!pcscd.available()) {
    state.SkipWithError(("the private pcscd did not start: " + pcscd.skipReason()).c_str());
    return;
  }
  qor::test::OfficeSimProcess sim;
  if (!sim.ready() || !sim.addAccount("A123", "pw")) {
    state.SkipWithError(("the simulator did not start: " + sim.failureText()).c_str());
    return;
  }
  const std::string serial = hsm.addToken("bench");
  if (serial.empty()) {
    state.SkipWithError(hsm.error().c_str());
    return;
  }
  // The public folder points at the SoftHSM fixture's folder before the Cardsmith profile location
  // is resolved, so the PKCS11_MODULE key written next goes into the profile the component reads.
  setenv("QOR_PUBLIC_DIR", hsm.folder().c_str(), 1);
  auto location = qor::profile::resolveProfileLocation(std::string(QOR_BIN_DIR) + "/Cardsmith");
  qor::ini::writeString("CARDSMITH", "PKCS11_MODULE", qor::test::SoftHsmFixture::softHsmModule(), location.profilePath);
  qor::sim::VirtualCard card(serial, pcscd.readerPort(0));
  card.insert();
  const std::string own = std::to_string(qor::currentProcessId());
  auto data = qor::SharedMemory::create("Local\\SigningBenchData" + own);
  auto logArea = qor::SharedMemory::create("Local\\SigningBenchLog" + own);
  qor::NullLogSink log;
  qor::sign::CardsmithComponent::Options options;
  options.programFolder = std::string(QOR_BIN_DIR) + "/";
  qor::sign::CardsmithComponent cardsmith(*data, *logArea, log, options);

  qor::sign::SigningLogin login;
  login.account = "A123";
  login.pin = qor::test::SoftHsmFixture::kUserPin;
  login.readerName = qor::test::PcscdFixture::kFirstReader;
  qor::sign::CardLogin cardLogin;
  bool loggedIn = false;
  // Up to 20 tries, 250 ms apart (about 5 s in all). Each try starts the component, selects the
  // reader, logs in and ends the component again. Success needs an ok result and a non-empty
  // certificate, which is handed to the loops with the login.
  for (int tries = 0; tries < 20 && !loggedIn; ++tries) {  // until the reader has seen the card
    if (cardsmith.start() && cardsmith.selectReader(login.readerName)) {
      cardLogin = cardsmith.login(login.pin);
      loggedIn = cardLogin.ok() && !cardLogin.certificate.empty();
    }
    cardsmith.end();
    if (!loggedIn) qor::clock().sleepMs(250);
  }
  if (!loggedIn) {
    state.SkipWithError(("the card login failed: " + cardLogin.errorText).c_str());
    return;
  }
  login.certificate = cardLogin.certificate;

  std::string why;
  // A second module handle of its own for the direct reference; the slot is found by the token
  // serial, so the direct path signs on the same token as the loop.
  auto module = cardsmith::p11::Module::load(qor::test::SoftHsmFixture::softHsmModule(), why);
  CK_RV rv = CKR_OK;
  auto slot = module ? module->slotWithSerial(serial, rv) : std::nullopt;
  if (!slot) {
    state.SkipWithError(("SoftHSM2: " + why).c_str());
    return;
  }

  // The card state is set by hand to reader available, card present and logged in, because the
  // component was ended after the login tries.
  qor::sign::CardState cardState;
  cardState.readerAvailable = true;
  cardState.cardPresent = true;
  cardState.loggedIn = true;
  qor::RequestClient client(log);
  // The mover thread pushes the manual clock 1000 ms forward about every real millisecond, so a 10
  // s pause of the loop passes in roughly 10 ms of real time.
  qor::ManualClock clock;
  std::atomic<bool> moving{true};
  std::thread mover([&] {
    qor::RealClock real;
    while (moving) {
      clock.advanceMs(1000);
      real.sleepMs(1);
    }
  });
  qor::sign::SigningConfig config;
  config.zqUrl = sim.zqUrl();
  qor::sign::SigningLoops loops(cardsmith, client, cardState, log, clock);
  loops.configure(config);
  loops.setLogin(login);
  loops.startPersonal();

  const std::string kilobyte(1024, 'k');
  double loopTime = 0, directTime = 0;
  size_t verified = 0, expected = 0;
  // Per iteration, t0..t1 covers posting the task and waiting until the ledger holds the running
  // total, and t1..t2 covers the direct signing of the same texts.
  for (auto _ : state) {
    Json::Value task;
    task["uid"] = "A123";
    for (int i = 0; i < kDocuments; ++i) {
      Json::Value item;
      item["GID"] = "G";
      // The SID continues from the total so far: the third iteration's items are S20 to S29.
      item["SID"] = "S" + std::to_string(expected + size_t(i));
      item["SIGN_POINT"] = "1";
      item["signAlg"] = "sha256";
      item["signedInfo"].append(kilobyte + std::to_string(i));
      task["items"].append(item);
    }
    expected += kDocuments;
    double t0 = seconds();
    sim.control("POST", "signTasks", task);
    // The wait takes the cumulative count, not the batch size, because the ledger keeps the
    // entries of earlier iterations.
    if (!sim.waitForLedger("signatures", expected, 300000)) {
      state.SkipWithError("the loop did not sign the batch");
      break;
    }
    double t1 = seconds();
    {
      // Opening and logging in the session lie inside the timed span, so the direct figure pays
      // for one session per ten signatures.
      auto session = cardsmith::p11::Session::open(*module, *slot, false, rv);
      auto direct = cardsmith::p11::Login::login(*session, qor::test::SoftHsmFixture::kUserPin, rv);
      CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
      // The first private key found on the token signs each text with CKM_SHA256_RSA_PKCS; an
      // empty search result ends the iteration's signing with an error.
      auto keys = session->find({{CKA_CLASS, &keyClass, sizeof keyClass}}, rv);
      for (int i = 0; i < kDocuments; ++i) {
        std::string signature;
        if (keys.empty() ||
            session->sign(CKM_SHA256_RSA_PKCS, keys.front(), kilobyte + std::to_string(i), signature) != CKR_OK) {
          state.SkipWithError("the direct signature failed");
          break;
        }
      }
    }
    double t2 = seconds();
    loopTime += t1 - t0;
    directTime += t2 - t1;
  }
  // Counts the ledger entries whose allValid flag is set; the printout shows this beside the
  // number of documents sent.
  for (const auto& s : sim.ledger("signatures")) verified += s["allValid"].asBool() ? 1 : 0;
  // The loops stop while the mover still runs, so a pause already in progress on the manual clock
  // can still run out.
  loops.stopLoops();
  moving = false;
  mover.join();
  // Nothing is reported when either span is zero, for example after a skip in the first iteration;
  // this also keeps the divisions below from dividing by zero.
  if (loopTime <= 0 || directTime <= 0) return;
  const double docs = double(expected);
  // Example: 30 documents in 6 s of loop time give 300 documents/min and 200 ms each; with 0.3 s
  // of direct time the ratio is 20.
  state.counters["ratio"] = loopTime / directTime;
  std::printf(
      "signing loop: %.0f documents/min (%.1f ms each, %zu of %.0f verified by the server); direct PKCS#11: "
      "%.0f documents/min; ratio %.0f\n",
      docs / loopTime * 60, loopTime / docs * 1000, verified, docs, docs / directTime * 60, loopTime / directTime);
}
// Three iterations of ten documents each; real time is used because the work happens in other
// threads and processes.
BENCHMARK(SigningLoopAgainstDirectPkcs11)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
