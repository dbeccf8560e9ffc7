// The signing loop with the real card path: Cardsmith started by the card component reads the virtual
// card in a private pcscd and signs with the SoftHSM2 token standing for it, and the simulator checks
// every signature of a queued batch with the card's certificate.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/profile.h"
#include "common/request_client.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/card/cardsmith_component.h"
#include "signtool/signing/signing_loops.h"
#include "sim/virtual_card.h"
#include "support/log_collector.h"
#include "support/pcscd_fixture.h"
#include "support/sim_fixture.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

using namespace qor::sign;
using qor::test::PcscdFixture;
using qor::test::SoftHsmFixture;

// The tool's reader monitor has seen the card before anything starts Cardsmith; so does the test.
bool readerShowsCard() {
  // Any failure to open a system-scope PC/SC context counts as no card seen, so the test's
  // assertion fails instead of throwing.
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  SCARD_READERSTATE state{};
  state.szReader = PcscdFixture::kFirstReader;
  // Starting from SCARD_STATE_UNAWARE makes the first SCardGetStatusChange return at once with the
  // reader's current state, so a card that is already in shows in round one.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  bool seen = false;
  // At most 20 rounds of up to 500 ms each give the card about ten seconds to appear; the loop
  // leaves as soon as PRESENT is seen.
  for (int round = 0; round < 20 && !seen; ++round) {
    if (SCardGetStatusChange(context, 500, &state, 1) == SCARD_S_SUCCESS) {
      seen = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
      // The event state is fed back as the known state, so the next call waits for a change
      // instead of returning the same state again.
      state.dwCurrentState = state.dwEventState;
    }
  }
  // The context is released on every path after it was established, whether or not the card was
  // seen.
  SCardReleaseContext(context);
  return seen;
}

TEST(SigningWithCardsmith, EverySignatureOfAQueuedBatchVerifiesAtTheServer) {
  PcscdFixture pcscd;
  QOR_REQUIRE_PCSCD(pcscd);
  qor::test::OfficeSimProcess sim;
  ASSERT_TRUE(sim.ready()) << sim.failureText();
  qor::test::TempDir dir;
  setenv("QOR_PUBLIC_DIR", dir.path().c_str(), 1);
  const std::string cardsmithProfile =
      qor::profile::resolveProfileLocation(qor::test::programFolder() + "Cardsmith").profilePath;
  // Cardsmith's profile must name the SoftHSM2 module before cardsmith.start() below, so the
  // process the component starts signs with the token added next.
  ASSERT_TRUE(qor::ini::writeString("CARDSMITH", "PKCS11_MODULE", SoftHsmFixture::softHsmModule(), cardsmithProfile));
  SoftHsmFixture hsm;
  // addToken returns the new token's serial, or an empty string on failure, with the reason in
  // hsm.error().
  const std::string serial = hsm.addToken("card1", SoftHsmFixture::Certificate::Personal);
  ASSERT_FALSE(serial.empty()) << hsm.error();
  // The virtual card is built from that serial and plugged into the private pcscd's first reader
  // port, the reader the login selects below.
  qor::sim::VirtualCard card(serial, pcscd.readerPort(0));
  ASSERT_TRUE(card.insert()) << pcscd.log();
  // Cardsmith is only started once PC/SC itself reports the card present, in the same order the
  // tool's reader monitor keeps.
  ASSERT_TRUE(readerShowsCard()) << pcscd.log();

  // The shared memory names carry this process's id, so test processes running side by side each
  // get their own areas.
  const std::string own = std::to_string(qor::currentProcessId());
  auto data = qor::SharedMemory::create("Local\\SigningTestData" + own);
  auto logArea = qor::SharedMemory::create("Local\\SigningTestLog" + own);
  ASSERT_TRUE(data && logArea);
  qor::test::LogCollector log;
  CardsmithComponent::Options options;
  options.programFolder = qor::test::programFolder();
  // The component only refers to the data area, the log area and the collector, so all three are
  // declared before it and outlive it.
  CardsmithComponent cardsmith(*data, *logArea, log, options);

  // What the tool's login left: the card's certificate, read through Cardsmith.
  SigningLogin login;
  login.account = "A123";
  login.token = "T1";
  login.verifyCode = "V1";
  login.pin = SoftHsmFixture::kUserPin;
  login.readerName = PcscdFixture::kFirstReader;
  // The card session is opened, used for one PIN login and ended before the loops start; the loops
  // later run their own card operations through the same component.
  ASSERT_TRUE(cardsmith.start()) << log.all();
  ASSERT_TRUE(cardsmith.selectReader(login.readerName));
  const CardLogin cardLogin = cardsmith.login(login.pin);
  cardsmith.end();
  ASSERT_TRUE(cardLogin.ok()) << cardLogin.errorText << log.all();
  // The certificate and card number come from the card itself, so the simulator checks each
  // signature against the certificate of the key that made it.
  login.certificate = cardLogin.certificate;
  login.cardNumber = cardLogin.cardNumber;

  ASSERT_TRUE(sim.addAccount("A123", "pw"));
  Json::Value task;
  task["uid"] = "A123";
  const char* algs[] = {"sha256", "sha384", "sha512", "sha256"};
  for (int i = 0; i < 4; ++i) {
    Json::Value item;
    item["GID"] = "G" + std::to_string(i);
    item["SID"] = "S" + std::to_string(i);
    item["SIGN_POINT"] = "1";
    item["signAlg"] = algs[i];
    item["signedInfo"].append("<SignedInfo Id='" + std::to_string(i) + "'>digest " + std::to_string(i) +
                              "</SignedInfo>");
    // Only the fourth item gets a second SignedInfo of 4000 bytes, which is why signatures[3] must
    // hold two signatures.
    if (i == 3) item["signedInfo"].append(std::string(4000, 'k'));
    task["items"].append(item);
  }
  ASSERT_TRUE(sim.control("POST", "signTasks", task)["ok"].asBool());

  // The loop signs for a logged-in card in an available reader, so all three flags are set before
  // it starts.
  CardState state;
  state.readerAvailable = true;
  state.cardPresent = true;
  state.loggedIn = true;
  qor::RequestClient client(log);
  qor::ManualClock clock;
  int documents = 0;
  SigningHooks hooks;
  hooks.documentSigned = [&] { ++documents; };
  SigningConfig config;
  config.zqUrl = sim.zqUrl();
  SigningLoops loops(cardsmith, client, state, log, clock, hooks);
  loops.configure(config);
  loops.setLogin(login);
  ASSERT_TRUE(loops.startPersonal());
  bool got = false;
  // Pauses in the loops run on the manual clock, which is moved every 500 ms while the test waits
  // up to 120 s for four signature entries.
  qor::test::runWhileMovingClock(
      clock, [&] { got = sim.waitForLedger("signatures", 4, 120000); }, 500);
  ASSERT_TRUE(got) << log.all();
  const Json::Value signatures = sim.ledger("signatures");
  for (const auto& s : signatures) {
    EXPECT_TRUE(s["allValid"].asBool()) << s.toStyledString();
    EXPECT_EQ(s["SignResult"].asString(), "Sucess");
  }
  EXPECT_EQ(signatures[3]["signatures"].size(), 2u);
  // documentSigned fires once per item rather than once per text: four items carry five texts, and
  // four documents are counted.
  EXPECT_EQ(documents, 4);
  // stopLoops may have to wake a thread that is asleep on the manual clock, so the clock keeps
  // moving while it runs.
  qor::test::runWhileMovingClock(clock, [&] { loops.stopLoops(); });
}

}  // namespace
