// The card tests stand on these: a private pcscd shows the virtual readers, our virtual card is seen
// when put in and pulled out, it answers the card-number command, and the service can stop and return.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/cardsmith/card_commands.h"
#include "sim/virtual_card.h"
#include "support/pcscd_fixture.h"

namespace {

using qor::test::PcscdFixture;

// Establishes a context on construction and releases it on destruction, but only if it was
// established. handle is declared before rc, so its zero is set before rc's initializer writes the
// handle.
struct Context {
  SCARDCONTEXT handle = 0;
  LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle);
  ~Context() {
    if (rc == SCARD_S_SUCCESS) SCardReleaseContext(handle);
  }
};

// SCardListReaders fills a multi-string: names are separated by NUL bytes and the list ends with
// an empty name. Any failure, including no readers, gives an empty list.
std::vector<std::string> readers(const Context& context) {
  char names[4096];
  DWORD length = sizeof names;
  std::vector<std::string> out;
  if (SCardListReaders(context.handle, nullptr, names, &length) != SCARD_S_SUCCESS) return out;
  for (const char* p = names; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

// Waits (in pcscd's own time) until the reader shows a card, or no card.
bool waitForCard(const Context& context, const char* reader, bool present) {
  // Up to 20 rounds of 500 ms. It returns at the first state whose presence bit matches, and false
  // after about 10 seconds.
  SCARD_READERSTATE state{};
  state.szReader = reader;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  for (int round = 0; round < 20; ++round) {
    if (SCardGetStatusChange(context.handle, 500, &state, 1) == SCARD_S_SUCCESS) {
      if (((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present) return true;
      state.dwCurrentState = state.dwEventState;
    }
  }
  return false;
}

TEST(VirtualReader, ACardIsSeenWhenInsertedAnswersItsNumberAndIsGoneWhenPulled) {
  PcscdFixture pcscd;
  QOR_REQUIRE_PCSCD(pcscd);
  Context context;
  ASSERT_EQ(context.rc, SCARD_S_SUCCESS);
  // The fixture shows exactly its two readers, first then second.
  EXPECT_EQ(readers(context), (std::vector<std::string>{PcscdFixture::kFirstReader, PcscdFixture::kSecondReader}));
  ASSERT_TRUE(waitForCard(context, PcscdFixture::kFirstReader, false));

  qor::sim::VirtualCard card("9F3A44C0127E55B1", pcscd.readerPort(0));
  ASSERT_TRUE(card.insert());
  ASSERT_TRUE(waitForCard(context, PcscdFixture::kFirstReader, true)) << pcscd.log();

  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(context.handle, PcscdFixture::kFirstReader, SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol),
            SCARD_S_SUCCESS);
  // The protocol control block must match the protocol pcscd negotiated, T=0 or T=1.
  const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  const auto& command = cardsmith::apdu::kGetCardNumber;
  unsigned char reply[258];
  DWORD replyLength = sizeof reply;
  ASSERT_EQ(SCardTransmit(handle, pci, command.data(), command.size(), nullptr, reply, &replyLength), SCARD_S_SUCCESS);
  ASSERT_GE(replyLength, 2u);
  // The reply is the card number in ASCII, followed by the two status bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), replyLength - 2), "9F3A44C0127E55B1");
  EXPECT_EQ(reply[replyLength - 2], cardsmith::apdu::kSw1Ok);

  // A command the virtual card does not support gets only a status word, with SW1 set to
  // kSw1Unsupported.
  const unsigned char unknown[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
  replyLength = sizeof reply;
  ASSERT_EQ(SCardTransmit(handle, pci, unknown, sizeof unknown, nullptr, reply, &replyLength), SCARD_S_SUCCESS);
  EXPECT_EQ(replyLength, 2u);
  EXPECT_EQ(reply[0], cardsmith::apdu::kSw1Unsupported);

  // Pulled out while connected: the next command fails and the reader shows no card.
  card.remove();
  ASSERT_TRUE(waitForCard(context, PcscdFixture::kFirstReader, false));
  replyLength = sizeof reply;
  // The handle that was connected before the removal no longer carries commands.
  EXPECT_NE(SCardTransmit(handle, pci, command.data(), command.size(), nullptr, reply, &replyLength), SCARD_S_SUCCESS);
  SCardDisconnect(handle, SCARD_LEAVE_CARD);

  ASSERT_TRUE(card.insert());
  // The same card object can be put in again and is seen again.
  EXPECT_TRUE(waitForCard(context, PcscdFixture::kFirstReader, true));
}

TEST(VirtualReader, TheServiceCanStopAndComeBackWithItsReaders) {
  // This fixture is made without starting pcscd, so no context can be made until start().
  PcscdFixture pcscd(false);
  {
    Context context;
    EXPECT_EQ(context.rc, SCARD_E_NO_SERVICE);
  }
  ASSERT_TRUE(pcscd.start()) << pcscd.skipReason();
  {
    Context context;
    ASSERT_EQ(context.rc, SCARD_S_SUCCESS);
    EXPECT_EQ(readers(context).size(), 2u);
  }
  // After stop(), contexts fail again with SCARD_E_NO_SERVICE. The second start must show both
  // readers again.
  pcscd.stop();
  {
    Context context;
    EXPECT_EQ(context.rc, SCARD_E_NO_SERVICE);
  }
  ASSERT_TRUE(pcscd.start()) << pcscd.skipReason();
  Context context;
  ASSERT_EQ(context.rc, SCARD_S_SUCCESS);
  EXPECT_EQ(readers(context).size(), 2u);
}

}  // namespace
