// One card operation of the signing tool through the real Cardsmith (start, login, sign 1 KB, end),
// against a direct PKCS#11 login and signature on the same SoftHSM2 token, in the same iterations.
// The round trip holds the fixed waits of a start (the 100 ms pause once Cardsmith's window is up).
#include <PCSC/winscard.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/log_sink.h"
#include "common/profile.h"
#include "components/cardsmith/pkcs11.h"
#include "components/cardsmith/records.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/card/cardsmith_component.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"
#include "support/softhsm_fixture.h"

namespace {

// Seconds on the monotonic clock; its epoch is unspecified, so only differences between two calls
// mean anything.
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The tool starts Cardsmith once its reader monitor has seen the card.
bool cardSeen() {
  SCARDCONTEXT context = 0;
  // The first status call uses SCARD_STATE_UNAWARE, so it reports the current state at once; later
  // calls wait up to 500 ms for a change, so 20 rounds give about 10 s at most.
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  SCARD_READERSTATE reader{};
  reader.szReader = qor::test::PcscdFixture::kFirstReader;
  reader.dwCurrentState = SCARD_STATE_UNAWARE;
  bool seen = false;
  for (int round = 0; round < 20 && !seen; ++round)
    if (SCardGetStatusChange(context, 500, &reader, 1) == SCARD_S_SUCCESS) {
      seen = (reader.dwEventState & SCARD_STATE_PRESENT) != 0;
      // Feeding the reported state back as the current one makes the next call wait for a real
      // change instead of returning at once.
      reader.dwCurrentState = reader.dwEventState;
    }
  SCardReleaseContext(context);
  return seen;
}

void CardsmithSignAgainstDirectPkcs11(benchmark::State& state) {
  // Both fixtures are created first, so they outlive every other object here, including on each
  // early return.
  qor::test::PcscdFixture pcscd;
  qor::test::SoftHsmFixture hsm;
  if (!pcscd.available()) {
    state.SkipWithError(("the private pcscd did not start: " + pcscd.skipReason()).c_str());
    return;
  }
  const std::string serial = hsm.addToken("bench");
  if (serial.empty()) {
    state.SkipWithError(hsm.error().c_str());
    return;
  }
  // Set before the profile location is resolved on the next lines, so that resolution already sees
  // it.
  setenv("QOR_PUBLIC_DIR", hsm.folder().c_str(), 1);
  const std::string program = std::string(QOR_BIN_DIR) + "/Cardsmith";
  auto location = qor::profile::resolveProfileLocation(program);
  // Cardsmith is told to load the same SoftHSM2 module that the direct path loads below, so both
  // sides sign on one token.
  qor::ini::writeString("CARDSMITH", "PKCS11_MODULE", qor::test::SoftHsmFixture::softHsmModule(), location.profilePath);
  qor::sim::VirtualCard card(serial, pcscd.readerPort(0));
  card.insert();
  if (!cardSeen()) {
    state.SkipWithError("the virtual card is not seen in the reader");
    return;
  }
  const std::string own = std::to_string(qor::currentProcessId());
  // The process id in both shared memory names keeps concurrent runs from opening each other's
  // areas.
  auto data = qor::SharedMemory::create("Local\\CardsmithBenchData" + own);
  auto logArea = qor::SharedMemory::create("Local\\CardsmithBenchLog" + own);
  qor::NullLogSink log;
  qor::sign::CardsmithComponent::Options options;
  options.programFolder = std::string(QOR_BIN_DIR) + "/";

  std::string why;
  // Module and slot are found once outside the loop; only the session, login and signature of each
  // iteration count toward the direct time.
  auto module = cardsmith::p11::Module::load(qor::test::SoftHsmFixture::softHsmModule(), why);
  CK_RV rv = CKR_OK;
  auto slot = module ? module->slotWithSerial(serial, rv) : std::nullopt;
  if (!slot) {
    state.SkipWithError(("SoftHSM2: " + why).c_str());
    return;
  }
  const std::string kilobyte(1024, 'k');
  double cardsmithTime = 0, directTime = 0, startTime = 0, loginTime = 0, signTime = 0;
  for (auto _ : state) {
    double t0 = seconds();
    // A new component each iteration makes every timed round include a full start and end of
    // Cardsmith.
    qor::sign::CardsmithComponent component(*data, *logArea, log, options);
    bool ok = component.start();
    double started = seconds();
    // The && chain runs each step only after the one before it succeeded; the split times are
    // added before ok is checked.
    ok = ok && component.selectReader(qor::test::PcscdFixture::kFirstReader) &&
         component.login(qor::test::SoftHsmFixture::kUserPin).ok();
    double loggedIn = seconds();
    ok = ok && component.sign(cardsmith::kHashSha256, kilobyte).has_value();
    double signedAt = seconds();
    // Read before end(), since the pid is needed afterwards to wait for the process to be gone.
    long pid = component.processId();
    component.end();
    double t1 = seconds();
    startTime += started - t0;
    loginTime += loggedIn - started;
    signTime += signedAt - loggedIn;
    if (!ok) {
      state.SkipWithError("the Cardsmith round trip failed");
      return;
    }
    // Out of the timing: the next start would otherwise poll for this Cardsmith's end.
    while (!qor::processHasEnded(pid)) qor::clock().sleepMs(1);
    double t2 = seconds();
    {
      // The scope destroys session and login before t3 is read, so their teardown counts toward
      // the direct time.
      auto session = cardsmith::p11::Session::open(*module, *slot, false, rv);
      auto login = cardsmith::p11::Login::login(*session, qor::test::SoftHsmFixture::kUserPin, rv);
      CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
      // Only the key class is matched, and the first private key found signs.
      auto keys = session->find({{CKA_CLASS, &keyClass, sizeof keyClass}}, rv);
      std::string signature;
      if (keys.empty() || session->sign(CKM_SHA256_RSA_PKCS, keys.front(), kilobyte, signature) != CKR_OK) {
        state.SkipWithError("the direct signature failed");
        return;
      }
    }
    double t3 = seconds();
    // The round trip spans t0 to t1, including end() but not the wait for the process to exit.
    cardsmithTime += t1 - t0;
    directTime += t3 - t2;
  }
  const double n = double(state.iterations());
  // Total round trip over total direct time; for example, 400 ms against 4 ms gives 100.
  state.counters["ratio"] = cardsmithTime / directTime;
  std::printf(
      "1 KB SHA-256 signature: Cardsmith round trip %.1f ms (start %.1f, reader and login %.1f, sign %.1f), "
      "direct PKCS#11 (session, login, sign) %.2f ms, ratio %.0f\n",
      cardsmithTime / n * 1000, startTime / n * 1000, loginTime / n * 1000, signTime / n * 1000, directTime / n * 1000,
      cardsmithTime / directTime);
}
// Real time, because most of the work runs in Cardsmith's process rather than this thread.
BENCHMARK(CardsmithSignAgainstDirectPkcs11)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
