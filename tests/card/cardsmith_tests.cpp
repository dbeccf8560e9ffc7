// The card component end to end: the signing tool's driver starts the real Cardsmith, which reads the
// virtual card in a private pcscd and logs in and signs with the SoftHSM2 token standing for the card.
#include <PCSC/winscard.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "common/profile.h"
#include "components/cardsmith/records.h"
#include "platform/base64.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/profile_ini.h"
#include "signtool/card/cardsmith_component.h"
#include "sim/virtual_card.h"
#include "support/log_collector.h"
#include "support/pcscd_fixture.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "support/waits.h"

namespace {

using qor::SharedMemory;
using qor::sign::CardLogin;
using qor::sign::CardsmithComponent;
using qor::test::PcscdFixture;
using qor::test::SoftHsmFixture;
namespace text = qor::sign::cardtext;

const char* const kPin = SoftHsmFixture::kUserPin;

class Cardsmith : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pcscd_ = new PcscdFixture; }
  static void TearDownTestSuite() {
    delete pcscd_;
    pcscd_ = nullptr;
  }

  void SetUp() override {
    QOR_REQUIRE_PCSCD(*pcscd_);
    // Each test must begin with an empty first reader. The previous test's card goes away with
    // that test's fixture, and this waits for pcscd to stop showing it, for up to about ten
    // seconds.
    ASSERT_TRUE(readerShowsCard(false)) << "the card of the test before is still seen";
    // This is set before the profile is resolved and before any Cardsmith starts. Child processes
    // inherit the environment, so every Cardsmith of this test sees the test's temporary folder.
    setenv("QOR_PUBLIC_DIR", dir_.path().c_str(), 1);
    profile_ = qor::profile::resolveProfileLocation(qor::test::programFolder() + "Cardsmith").profilePath;
    // Each test begins with the plain SoftHSM2 module. Tests that need tries counted, a lock or a
    // held signature switch to the counting module before they create a component.
    useModule(SoftHsmFixture::softHsmModule());
    // Areas of this test's own, so that tests running side by side do not share them.
    const std::string own = std::to_string(qor::currentProcessId());
    data_ = SharedMemory::create("Local\\CardsmithTestData" + own);
    logArea_ = SharedMemory::create("Local\\CardsmithTestLog" + own);
    // Without both areas no component can be built, so the test stops here.
    ASSERT_TRUE(data_ && logArea_);
  }

  void useModule(const std::string& path) {
    // This goes into the profile as CARDSMITH/PKCS11_MODULE. The tests always call it before
    // component(), so the Cardsmith started next is meant to pick up the new module.
    ASSERT_TRUE(qor::ini::writeString("CARDSMITH", "PKCS11_MODULE", path, profile_));
  }

  // Each call gives a new component over the same two shared areas and the same log collector. A
  // test makes one per Cardsmith it wants, and lets the previous one go out of scope or end first.
  std::unique_ptr<CardsmithComponent> component() {
    CardsmithComponent::Options options;
    options.programFolder = qor::test::programFolder();
    return std::make_unique<CardsmithComponent>(*data_, *logArea_, log_, options);
  }

  // A token of that kind and its card in the first reader; the card number.
  std::string insertCard(SoftHsmFixture::Certificate kind = SoftHsmFixture::Certificate::Personal) {
    // The counter gives every token of a test a label of its own: card1, card2, and so on.
    std::string serial = hsm_.addToken("card" + std::to_string(++tokens_), kind);
    EXPECT_FALSE(serial.empty()) << hsm_.error();
    insertCardNumbered(serial);
    return serial;
  }
  void insertCardNumbered(const std::string& number) {
    // The reader only ever holds one card. The old card is destroyed and its removal awaited
    // before the new one goes in, so the reader never shows the old number in place of the new.
    if (card_) {
      card_.reset();
      ASSERT_TRUE(readerShowsCard(false));
    }
    card_ = std::make_unique<qor::sim::VirtualCard>(number, pcscd_->readerPort(0));
    ASSERT_TRUE(card_->insert()) << pcscd_->log();
    ASSERT_TRUE(readerShowsCard(true)) << pcscd_->log();
  }

  // The tool's reader monitor has seen the card before it starts Cardsmith; so do the tests.
  static bool readerShowsCard(bool present) {
    // Returns false when no context can be made, the same as when the wanted state never shows.
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state{};
    state.szReader = PcscdFixture::kFirstReader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool seen = false;
    // The first call starts from SCARD_STATE_UNAWARE, so it returns the current state at once.
    // Later calls block for up to 500 ms waiting for a change from the last state seen. That gives
    // 20 rounds, about 10 seconds in all.
    for (int round = 0; round < 20 && !seen; ++round) {
      if (SCardGetStatusChange(context, 500, &state, 1) == SCARD_S_SUCCESS) {
        // Only the presence bit counts: other state bits such as in-use or mute are ignored.
        seen = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
        state.dwCurrentState = state.dwEventState;
      }
    }
    SCardReleaseContext(context);
    return seen;
  }

  // Start, reader, login: what every card operation of the tool begins with.
  CardLogin startAndLogin(CardsmithComponent& c, const std::string& pin = kPin) {
    // These are expectations, not assertions, so a failed start or reader choice still returns a
    // login result. The caller then checks that result, for example an error code.
    EXPECT_TRUE(c.start()) << log_.all();
    EXPECT_TRUE(c.selectReader(PcscdFixture::kFirstReader));
    return c.login(pin);
  }

  static PcscdFixture* pcscd_;
  qor::test::TempDir dir_;
  // This is a new SoftHSM2 fixture per test, so tokens and try counts never carry over between
  // tests.
  SoftHsmFixture hsm_;
  std::string profile_;
  std::unique_ptr<SharedMemory> data_, logArea_;
  qor::test::LogCollector log_;
  std::unique_ptr<qor::sim::VirtualCard> card_;
  // This counts the tokens added in this test. It only feeds the token labels.
  int tokens_ = 0;
};
PcscdFixture* Cardsmith::pcscd_ = nullptr;

// One certificate kind paired with what parseCertificateInfo must report for it: the type code and
// a piece of text that must appear in the subject DN.
struct KindCase {
  SoftHsmFixture::Certificate kind;
  int typeCode;
  const char* inSubject;
};

class CardsmithLogin : public Cardsmith, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CardsmithLogin, TheRightPinGivesTheCardsCertificateAndItsType) {
  std::string number = insertCard(GetParam().kind);
  auto c = component();
  ASSERT_TRUE(c->start());
  ASSERT_TRUE(c->selectReader(PcscdFixture::kFirstReader));
  EXPECT_EQ(c->cardNumber(), number);
  CardLogin login = c->login(kPin);
  // The result is printed in hex because the card error codes are compared as unsigned words.
  ASSERT_TRUE(login.ok()) << std::hex << login.result << " " << login.errorText << "\n" << log_.all();
  EXPECT_EQ(login.result, 0u);
  EXPECT_EQ(login.cardNumber, number);

  std::string der;
  ASSERT_TRUE(qor::base64Decode(login.certificate, der));
  EXPECT_EQ(der, hsm_.certificateDer()) << "the certificate text is the token's certificate in Base64";
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(cert, nullptr);
  // The serial number becomes a BIGNUM and then upper-case hex without a prefix.
  // login.certificateSerial must match that text exactly.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* serialHex = BN_bn2hex(serial);
  EXPECT_EQ(login.certificateSerial, serialHex);
  OPENSSL_free(serialHex);
  BN_free(serial);
  X509_free(cert);

  // The certificate information text must parse. The type code and subject it gives are checked
  // against the parameter.
  auto info = cardsmith::parseCertificateInfo(login.certificateInfo);
  ASSERT_TRUE(info) << login.certificateInfo;
  EXPECT_EQ(info->typeCode, GetParam().typeCode);
  EXPECT_NE(info->subjectDn.find(GetParam().inSubject), std::string::npos) << info->subjectDn;

  EXPECT_TRUE(c->logout());
  c->end();
  // The component's own texts, and Cardsmith's log lines fetched into the tool's log.
  for (const char* line : {text::kStart, text::kLoggedIn, text::kLoggedOut, text::kEnd})
    EXPECT_TRUE(log_.hasLine(line)) << line << "\n" << log_.all();
  // Lines that Cardsmith logs itself reach the tool's log with the prefix "Cardsmith: ".
  EXPECT_TRUE(log_.has("Cardsmith: logged in to the token of card " + number)) << log_.all();
}

// Each case is named after its type code: 1 gives Personal, and anything else gives Organisation.
INSTANTIATE_TEST_SUITE_P(Kinds, CardsmithLogin,
                         ::testing::Values(KindCase{SoftHsmFixture::Certificate::Personal, 1, "CN=王小明"},
                                           KindCase{SoftHsmFixture::Certificate::Organisation, 2, "O=測試機關"}),
                         [](const auto& info) { return info.param.typeCode == 1 ? "Personal" : "Organisation"; });

TEST_F(Cardsmith, WrongPinsTellTheTriesLeftUntilTheRightPinResetsThem) {
  // SoftHSM2 itself only says that a wrong PIN was given: two tries left, as a three-try card.
  insertCard();
  {
    // Inside this block, the component goes out of scope before the counting module is set. Only
    // one Cardsmith may hold the card at a time, and the next component needs it.
    auto c = component();
    CardLogin wrong = startAndLogin(*c, "000000");
    EXPECT_EQ(wrong.result, cardsmith::kWrongPin);
    // Under the counting module, the first wrong PIN below still reports two tries left. The wrong
    // PIN given here to the plain module was not counted there.
    EXPECT_EQ(wrong.cardStatus, qor::sign::kTwoTriesLeft);
    EXPECT_EQ(wrong.errorText, "PIN碼錯誤");
    EXPECT_TRUE(log_.hasLine(std::string(text::kLoginFailed) + "(PIN碼錯誤)")) << log_.all();
  }
  // A token that counts its tries: each wrong PIN in a Cardsmith of its own, as the tool does.
  useModule(hsm_.countingModule());
  const std::pair<const char*, uint16_t> tries[] = {{"000000", qor::sign::kTwoTriesLeft},
                                                    {"111111", qor::sign::kOneTryLeft}};
  // Each round's component is destroyed at the end of the round, so every wrong PIN comes from a
  // new Cardsmith process.
  for (auto [pin, status] : tries) {
    auto c = component();
    CardLogin wrong = startAndLogin(*c, pin);
    EXPECT_EQ(wrong.result, cardsmith::kWrongPin) << pin << " " << wrong.errorText;
    EXPECT_EQ(wrong.cardStatus, status) << pin;
    EXPECT_TRUE(wrong.messageFlag);
  }
  auto c = component();
  CardLogin right = startAndLogin(*c, kPin);
  EXPECT_EQ(right.result, 0u) << right.errorText;
  // The first component is ended before the pointer is replaced. The new component's start then
  // finds the card lock free.
  c->end();
  c = component();
  EXPECT_EQ(startAndLogin(*c, "000000").cardStatus, qor::sign::kTwoTriesLeft) << "the right PIN reset the count";
}

// With three tries: the first two wrong PINs give kWrongPin and the third gives
// kCardPinErrorAtProbe. After that, even the right PIN fails with the locked text.
TEST_F(Cardsmith, ALockedPinIsReportedAsAPinErrorAndStaysLocked) {
  insertCard();
  useModule(hsm_.countingModule());
  // Zeroed so an unset entry could not be mistaken for a result.
  uint32_t results[3] = {};
  for (auto& result : results) {
    auto c = component();
    result = startAndLogin(*c, "000000").result;
  }
  EXPECT_EQ(results[0], cardsmith::kWrongPin);
  EXPECT_EQ(results[1], cardsmith::kWrongPin);
  EXPECT_EQ(results[2], qor::sign::kCardPinErrorAtProbe) << "the third wrong PIN locks";
  auto c = component();
  CardLogin right = startAndLogin(*c, kPin);
  EXPECT_EQ(right.result, qor::sign::kCardPinErrorAtProbe);
  EXPECT_EQ(right.errorText, "PIN碼已鎖定");
  EXPECT_FALSE(right.ok());
}

TEST_F(Cardsmith, NoTokenForTheCardOrNoCardIsAFailureThatSaysSo) {
  auto c = component();
  // Nothing was inserted, so the reader is empty: the login gives kCardUnreadable and no card
  // number is known.
  CardLogin noCard = startAndLogin(*c);
  EXPECT_EQ(noCard.result, cardsmith::kCardUnreadable);
  EXPECT_EQ(c->cardNumber(), std::nullopt);
  c->end();

  insertCard();  // a token exists, but not for this card
  // Replaces card1's card with one whose number has no token. The error text and the login's card
  // number still carry the number read from the card.
  insertCardNumbered("FFFF000011112222");
  c = component();
  CardLogin noToken = startAndLogin(*c);
  EXPECT_EQ(noToken.result, cardsmith::kNoToken);
  EXPECT_NE(noToken.errorText.find("FFFF000011112222"), std::string::npos) << noToken.errorText;
  EXPECT_EQ(noToken.cardNumber, "FFFF000011112222");
}

TEST_F(Cardsmith, ACardPulledOutWhileCardsmithSignsGivesNoSignatureUntilTheNextLogin) {
  insertCard();
  useModule(hsm_.countingModule());  // a card that can be held in the middle of a signature
  auto c = component();
  ASSERT_TRUE(startAndLogin(*c).ok()) << log_.all();
  // The gate FIFO does not exist yet, so this first signature is not held. It shows that the login
  // works before the card is pulled.
  ASSERT_TRUE(c->sign(cardsmith::kHashSha256, "abc"));

  const std::string gate = hsm_.folder() + "/pin-tries.sign-gate", marker = hsm_.folder() + "/pin-tries.signing";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The operation is this thread's: the signature is asked for here, the card pulled out beside it.
  std::thread puller([&] {
    // The marker file shows that the counting module has begun a signature and is now held at the
    // gate.
    const bool began = qor::test::waitUntil([&] { return qor::fileExists(marker); });
    EXPECT_TRUE(began) << "the signature began";
    if (began) {
      card_->remove();
      EXPECT_TRUE(readerShowsCard(false));
    }
    // Opening a FIFO for writing blocks until its other end is opened for reading. Closing it then
    // ends that reader's wait. This runs even when the marker never showed, so the signature is
    // not left waiting for ever.
    int fd = open(gate.c_str(), O_WRONLY);  // lets the signature finish
    close(fd);
  });
  // The signature is asked for on the thread that started the component, as the component
  // requires.
  std::optional<std::string> signature = c->sign(cardsmith::kHashSha256, "abc");
  puller.join();
  // Removes the FIFO from the token folder once the signing thread is done with it.
  unlink(gate.c_str());
  EXPECT_EQ(signature, std::nullopt) << "a signature made while the card was pulled out is not handed out";
  EXPECT_TRUE(log_.has("Cardsmith: the card left the reader")) << log_.all();

  ASSERT_TRUE(card_->insert());
  ASSERT_TRUE(readerShowsCard(true));
  // Reinserting the card does not bring the login back. Only a new login makes sign give a
  // signature again.
  EXPECT_EQ(c->sign(cardsmith::kHashSha256, "abc"), std::nullopt) << "the login ended with the card";
  ASSERT_TRUE(c->login(kPin).ok()) << log_.all();
  EXPECT_TRUE(c->sign(cardsmith::kHashSha256, "abc"));
}

// EVP_DigestVerify hashes the data itself with the given digest. A passing check therefore shows
// that Cardsmith signed the digest of the raw data with the hash the code names.
TEST_F(Cardsmith, SignaturesOfEachHashVerifyWithTheCertificate) {
  insertCard();
  auto c = component();
  CardLogin login = startAndLogin(*c);
  ASSERT_TRUE(login.ok()) << log_.all();
  std::string der;
  ASSERT_TRUE(qor::base64Decode(login.certificate, der));
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(cert, nullptr);
  // The key belongs to the certificate and is freed with it by X509_free below, not on its own.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  const std::string kilobyte(1024, 'k');
  const std::pair<uint16_t, const EVP_MD*> hashes[] = {{cardsmith::kHashSha256, EVP_sha256()},
                                                       {cardsmith::kHashSha384, EVP_sha384()},
                                                       {cardsmith::kHashSha512, EVP_sha512()}};
  for (auto [code, md] : hashes) {
    // Each hash is tried on two sizes: 3 bytes and 1024 bytes.
    for (const std::string& data : {std::string("abc"), kilobyte}) {
      SCOPED_TRACE("hash " + std::to_string(code) + ", " + std::to_string(data.size()) + " bytes");
      auto signature = c->sign(code, data);
      ASSERT_TRUE(signature) << log_.all();
      std::string raw;
      ASSERT_TRUE(qor::base64Decode(*signature, raw));
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key), 1);
      EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                1);
      EVP_MD_CTX_free(ctx);
    }
  }
  // 67 is not one of the hash codes, so sign refuses it and gives no signature.
  EXPECT_EQ(c->sign(67, "abc"), std::nullopt) << "an unknown hash code";
  X509_free(cert);
}

TEST_F(Cardsmith, GarbageRecordsAndMessagesAreRefusedAndChangeNothing) {
  insertCard();
  auto c = component();
  ASSERT_TRUE(c->start());
  // Cardsmith must have exactly one window, the one that all raw messages below go to.
  auto windows = qor::win::windowsOfProcess(c->processId());
  ASSERT_EQ(windows.size(), 1u);
  const auto window = windows.front();
  auto send = [&](uint32_t msg, const std::string& bytes, uintptr_t wParam) {
    // The first 4096 bytes of the data area are filled with 0x5A before each record. The bytes
    // past a record are then never zeros that a parser could take for a proper end. The length the
    // message gives, not the bytes, tells Cardsmith how much to read.
    std::memset(data_->data(), 0x5A, 4096);
    std::memcpy(data_->data(), bytes.data(), bytes.size());
    return qor::win::sendMessage(window, msg, wParam, 0);
  };
  std::string goodNumber = cardsmith::cardNumberRequest();
  // shortNumber stops at 363 bytes. wrongTag keeps the full record but has its first byte set to
  // 1.
  std::string shortNumber = goodNumber.substr(0, 363), wrongTag = goodNumber;
  wrongTag[0] = 1;
  std::string sign = cardsmith::encodeSignRequest(64, "abc");
  // Three sign records are made from one valid request. One has a changed tag byte, one has byte 4
  // raised to 100 so its length runs past the record, and one asks for hash code 99.
  std::string signWrongTag = sign, signPastEnd = sign, signBadHash = cardsmith::encodeSignRequest(99, "abc");
  signWrongTag[0] = 7;
  signPastEnd[4] = 100;
  // Each case gives its message, the record bytes, the length passed as wParam, and the value
  // Cardsmith must return. The malformed sign records give kBadRequest even before a login, while
  // the well-formed one gives kNotLoggedIn. So the record is checked before the login state.
  struct Case {
    const char* what;
    uint32_t msg;
    std::string bytes;
    uintptr_t wParam;
    intptr_t expected;
  } cases[] = {
      {"short card number record", cardsmith::kMsgCardNumber, shortNumber, 363, cardsmith::kBadRequest},
      {"card number record with a wrong size word", cardsmith::kMsgCardNumber, wrongTag, 364, cardsmith::kBadRequest},
      {"sign record with a wrong tag", cardsmith::kMsgSign, signWrongTag, sign.size(), cardsmith::kBadRequest},
      {"sign record whose length runs past it", cardsmith::kMsgSign, signPastEnd, sign.size(), cardsmith::kBadRequest},
      {"sign record shorter than its head", cardsmith::kMsgSign, sign, 5, cardsmith::kBadRequest},
      {"unknown hash code", cardsmith::kMsgSign, signBadHash, signBadHash.size(), cardsmith::kBadRequest},
      {"sign before a login", cardsmith::kMsgSign, sign, sign.size(), cardsmith::kNotLoggedIn},
      {"certificate information before a login", cardsmith::kMsgCertInfo, "", 0, cardsmith::kNotLoggedIn},
      {"PIN of odd length", cardsmith::kMsgLogin, "123", 3, cardsmith::kBadRequest},
      {"PIN longer than any", cardsmith::kMsgLogin, std::string(200, '1'), 200, cardsmith::kBadRequest},
      {"PIN with a lone surrogate", cardsmith::kMsgLogin, std::string("\x00\xD8\x31\x00", 4), 4,
       cardsmith::kBadRequest},
      {"reader name of odd length", cardsmith::kMsgSelectReader, "abc", 3, cardsmith::kBadRequest},
      {"empty reader name", cardsmith::kMsgSelectReader, "", 0, cardsmith::kBadRequest},
      {"length past the area", cardsmith::kMsgLogin, "", SharedMemory::kAreaSize + 2, cardsmith::kBadRequest},
      {"length far past the area", cardsmith::kMsgSign, "", UINTPTR_MAX, cardsmith::kBadRequest},
      {"unknown message", 1232, "", 0, cardsmith::kBadRequest},
  };
  for (const auto& k : cases) EXPECT_EQ(send(k.msg, k.bytes, k.wParam), k.expected) << k.what;
  // Identify answers 0 for any process id other than the one Cardsmith was started for. Here the
  // test gives its own id plus one.
  EXPECT_EQ(qor::win::sendMessage(window, cardsmith::kMsgIdentify, 0, qor::currentProcessId() + 1), 0)
      << "Cardsmith knows only the process that started it";

  // Still at work, and the records it read did not leave a half-made login behind.
  ASSERT_TRUE(c->selectReader(PcscdFixture::kFirstReader));
  ASSERT_TRUE(c->login(kPin).ok()) << log_.all();
  EXPECT_TRUE(c->sign(cardsmith::kHashSha256, "abc"));
}

TEST_F(Cardsmith, AModuleThatIsMissingOrNoModuleFailsTheLoginWithItsName) {
  insertCard();
  std::string textFile = dir_.file("not-a-module.so");
  ASSERT_TRUE(qor::writeWholeFile(textFile, "just text\n"));
  // The three cases are a file that does not exist, a text file, and a real shared library that is
  // not a PKCS#11 module. Each must fail with kModuleUnusable, and the error must name the path.
  const std::string candidates[] = {dir_.file("missing.so"), textFile, "/usr/lib/x86_64-linux-gnu/libz.so.1"};
  for (const auto& module : candidates) {
    SCOPED_TRACE(module);
    useModule(module);
    auto c = component();
    CardLogin login = startAndLogin(*c);
    EXPECT_EQ(login.result, cardsmith::kModuleUnusable);
    EXPECT_NE(login.errorText.find(module), std::string::npos) << login.errorText;
  }
}

TEST_F(Cardsmith, ACertificateThatDoesNotParseFailsTheLogin) {
  insertCard(SoftHsmFixture::Certificate::Unparsable);
  auto c = component();
  CardLogin login = startAndLogin(*c);
  EXPECT_EQ(login.result, cardsmith::kBadCertificate);
  EXPECT_EQ(login.errorText, "憑證無法解析");
  // A certificate that fails to parse gives no certificate text at all.
  EXPECT_TRUE(login.certificate.empty());
}

TEST_F(Cardsmith, OneCardsmithAtATimeAndNoneLeftBehind) {
  insertCard();
  auto first = component();
  ASSERT_TRUE(first->start());
  // The id is kept to check, after first->end(), that this process has gone.
  const long firstPid = first->processId();

  // A second operation waits for the card lock until the first ends, then for its Cardsmith to go.
  // The operation is its thread's: that thread ends it too, when told.
  std::atomic<bool> secondStarted{false}, secondEnds{false};
  auto second = component();
  // The second start blocks inside this thread until the first Cardsmith ends. The thread then
  // keeps the operation until told to end it, because only the starting thread may end it.
  std::thread other([&] {
    secondStarted = second->start();
    while (!secondEnds.load()) qor::RealClock().sleepMs(10);
    second->end();
  });
  // The destructor tells the thread to end and joins it even when an ASSERT returns early. A
  // std::thread that is still joinable when destroyed calls std::terminate.
  struct EndsOther {
    std::atomic<bool>& ends;
    std::thread& thread;
    ~EndsOther() {
      ends = true;
      if (thread.joinable()) thread.join();
    }
  } endsOther{secondEnds, other};
  qor::RealClock real;
  // After 700 ms the second start must still be waiting. The card lock is held by the first
  // Cardsmith.
  real.sleepMs(700);
  EXPECT_FALSE(secondStarted.load()) << "the card lock is held for the life of one Cardsmith";
  first->end();
  ASSERT_TRUE(qor::test::waitUntil([&] { return secondStarted.load(); }, 30000, 10)) << log_.all();
  // By the time the second start returns, the first Cardsmith's process has ended.
  EXPECT_TRUE(qor::processHasEnded(firstPid));
  EXPECT_NE(second->processId(), firstPid);
  const long secondPid = second->processId();
  // A Cardsmith that cannot end (here: stopped) is ended by force once the next start has waited.
  ASSERT_EQ(kill(static_cast<pid_t>(secondPid), SIGSTOP), 0);
  secondEnds = true;
  other.join();
  CardsmithComponent::Options impatient;
  impatient.programFolder = qor::test::programFolder();
  // Waits 1000 ms for the earlier Cardsmith to end. After that, third.start() ends it by force and
  // logs so.
  impatient.previousEndTimeoutMs = 1000;
  CardsmithComponent third(*data_, *logArea_, log_, impatient);
  ASSERT_TRUE(third.start()) << log_.all();
  EXPECT_TRUE(qor::processHasEnded(secondPid));
  EXPECT_TRUE(log_.has("Cardsmith " + std::to_string(secondPid) + " did not end; ended by force")) << log_.all();
  third.end();

  // Without a Cardsmith: the texts of a component that does not run.
  auto idle = component();
  // This component was never started. Both login and logout log kNotRunning, which is why that
  // line is counted twice below.
  CardLogin login = idle->login(kPin);
  EXPECT_FALSE(login.ok());
  EXPECT_EQ(login.errorText, text::kNotRunningMessage);
  EXPECT_FALSE(idle->logout());
  EXPECT_EQ(log_.countLine(text::kNotRunning), 2) << log_.all();

  CardsmithComponent::Options missing;
  // The temporary folder has no Cardsmith program, so this start fails.
  missing.programFolder = dir_.path() + "/";
  CardsmithComponent absent(*data_, *logArea_, log_, missing);
  EXPECT_FALSE(absent.start());
  EXPECT_FALSE(absent.running());
  auto after = component();
  // This start would block if the failed start above had kept the card lock.
  EXPECT_TRUE(after->start()) << "a failed start gives the card lock back";
}

TEST_F(Cardsmith, OneComponentSharedByThreadsKeepsEachOperationToTheThreadThatStartedIt) {
  // The tool has one component for the login, the signing loops and the bridge, each on its own thread.
  const std::string number = insertCard();
  auto shared = component();
  ASSERT_TRUE(shared->start());
  ASSERT_TRUE(shared->selectReader(PcscdFixture::kFirstReader));
  const long firstPid = shared->processId();

  std::atomic<bool> askedWithoutStart{false}, otherStarted{false};
  std::optional<std::string> seenWithoutStart;
  std::optional<std::string> otherNumber;
  std::thread other([&] {
    // Without a start of its own: no Cardsmith to speak to, and nothing of the holder's to end.
    seenWithoutStart = shared->cardNumber();
    EXPECT_FALSE(shared->running());
    shared->end();
    askedWithoutStart = true;
    // Its own operation waits for the holder's end.
    otherStarted = shared->start();
    if (!otherStarted) return;
    shared->selectReader(PcscdFixture::kFirstReader);
    otherNumber = shared->cardNumber();
    shared->end();
  });
  ASSERT_TRUE(qor::test::waitUntil([&] { return askedWithoutStart.load(); }, 20000, 10));
  EXPECT_FALSE(seenWithoutStart.has_value()) << "another thread spoke to the holder's Cardsmith";
  qor::RealClock real;
  // After half a second the other thread must still be waiting in start().
  real.sleepMs(500);
  EXPECT_FALSE(otherStarted.load()) << "the second start did not wait for the card lock";
  EXPECT_TRUE(shared->running());
  // The holder's Cardsmith still answers with the card's number after the other thread's
  // cardNumber() and end() calls.
  EXPECT_EQ(shared->cardNumber().value_or(""), number) << "the holder's Cardsmith was ended by another thread";
  EXPECT_FALSE(qor::processHasEnded(firstPid));
  shared->end();
  other.join();
  EXPECT_TRUE(otherStarted.load()) << log_.all();
  EXPECT_EQ(otherNumber.value_or(""), number);
  EXPECT_FALSE(shared->running());
  // The lock is free again for this thread.
  ASSERT_TRUE(shared->start());
  shared->end();
}

TEST_F(Cardsmith, CardsmithEndsWithTheToolThatStartedIt) {
  // A stand-in for a tool that dies without telling its Cardsmith to end.
  qor::StartRequest tool;
  // sleep runs for 60 seconds, far longer than the test, so only terminateProcess ends it.
  tool.program = "/bin/sleep";
  tool.arguments = {"60"};
  const long toolPid = qor::startProcess(tool);
  ASSERT_GT(toolPid, 0);
  qor::StartRequest request;
  request.program = qor::test::programFolder() + "Cardsmith";
  // Cardsmith is given the tool's process id and the names of the two shared areas, each after
  // "-/", as CardsmithComponent is expected to pass them.
  request.arguments = {"-/" + std::to_string(toolPid), "-/" + data_->name(), "-/" + logArea_->name()};
  const long pid = qor::startProcess(request);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(qor::test::waitUntil([&] { return !qor::win::windowsOfProcess(pid).empty(); }, 10000));
  // Identify with the right process id answers with that id.
  EXPECT_EQ(qor::win::sendMessage(qor::win::windowsOfProcess(pid).front(), cardsmith::kMsgIdentify, 0, toolPid),
            toolPid);
  qor::terminateProcess(toolPid);
  // Once the tool is gone, Cardsmith must end by itself within 10 seconds.
  EXPECT_TRUE(qor::test::waitUntil([&] { return qor::processHasEnded(pid); }, 10000))
      << "Cardsmith outlived the tool that started it";
  // Ends Cardsmith in case it outlived the tool, so no process is left running after the test.
  qor::terminateProcess(pid);
}

}  // namespace
