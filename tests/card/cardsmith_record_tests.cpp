// The readers of the tool-Cardsmith records take only what was written as a record: a field without
// its terminator, a short record or a length past the data is no record.
#include <gtest/gtest.h>

#include "components/cardsmith/records.h"

namespace {

using namespace cardsmith;

TEST(CardsmithRecords, LoginAnswersReadBackAndBrokenOnesAreRefused) {
  LoginAnswer a;
  a.flag = 1;
  a.cardNumber = "0123456789ABCDEF";
  a.certificateSerial = "7F00AA";
  a.cardStatus = kOneTryLeft;
  a.messageFlag = 1;
  a.certificateLength = 1234;
  a.infoLength = 56;
  a.result = kWrongPin;
  a.text = "Local\\CardsmithCertificate42";
  // Every login answer is encoded to the same fixed size, kLoginAnswerSize.
  std::string record = encodeLoginAnswer(a);
  ASSERT_EQ(record.size(), kLoginAnswerSize);
  auto back = readLoginAnswer(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cardNumber, a.cardNumber);
  EXPECT_EQ(back->certificateSerial, a.certificateSerial);
  EXPECT_EQ(back->cardStatus, kOneTryLeft);
  EXPECT_EQ(back->result, kWrongPin);
  EXPECT_EQ(back->certificateLength, 1234);
  EXPECT_EQ(back->text, a.text);
  EXPECT_EQ(static_cast<uint8_t>(record[360]), 0xA0) << "the result is little-endian at 360";

  // Filling from offset 364 to the end leaves the text field without its terminator.
  std::string unterminated = record;
  std::fill(unterminated.begin() + 364, unterminated.end(), 'x');
  // Filling offsets 2 to 65 with '7' removes the card number's terminator.
  std::string noNumberEnd = record;
  std::fill(noNumberEnd.begin() + 2, noNumberEnd.begin() + 66, '7');
  // The first broken record is cut to 619 bytes. Every variant must be refused.
  for (const std::string& broken : {record.substr(0, 619), unterminated, noNumberEnd})
    EXPECT_FALSE(readLoginAnswer(broken));

  // A text too long for its field is cut, never left without its terminator.
  a.text.assign(400, 'y');
  // A 400-character text comes back cut to one less than the field size, leaving room for the
  // terminator.
  back = readLoginAnswer(encodeLoginAnswer(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text.size(), kLoginTextSize - 1);
}

TEST(CardsmithRecords, CardNumberSignAndLogRecords) {
  EXPECT_EQ(readCardNumberAnswer(cardNumberAnswer("ABC123", 0)), "ABC123");
  // A non-zero status refuses the whole answer. So do an empty card number and a record cut to 300
  // bytes.
  EXPECT_FALSE(readCardNumberAnswer(cardNumberAnswer("ABC123", 1))) << "status at 180 not zero";
  EXPECT_FALSE(readCardNumberAnswer(cardNumberAnswer("", 0)));
  EXPECT_FALSE(readCardNumberAnswer(cardNumberAnswer("ABC123", 0).substr(0, 300)));
  EXPECT_TRUE(isCardNumberRequest(cardNumberRequest()));

  auto request = readSignRequest(encodeSignRequest(kHashSha384, "abc"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->hashCode, kHashSha384);
  EXPECT_EQ(request->data, "abc");
  std::string cut = encodeSignRequest(kHashSha256, "abcdef");
  // A sign request one byte short of its encoded length is refused.
  EXPECT_FALSE(readSignRequest(cut.substr(0, cut.size() - 1)));
  auto answer = readSignAnswer(encodeSignAnswer({kHashSha512, 344, "Local\\S1"}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->signatureLength, 344);
  EXPECT_EQ(answer->areaName, "Local\\S1");
  EXPECT_FALSE(readSignAnswer(encodeSignAnswer({kHashSha512, 344, ""}))) << "no area name";

  std::string log = encodeLogRecord("line one\r\nline two");
  EXPECT_EQ(readLogRecord(log, log.size()), "line one\r\nline two");
  // An announced size of 8 yields only "line", and a size of 4 is refused outright.
  EXPECT_EQ(readLogRecord(log, 8), "line") << "the announced size bounds the text";
  EXPECT_FALSE(readLogRecord(log, 4));
  std::string otherKind = log;
  // Changing the first byte, the record kind, makes the log reader refuse it.
  otherKind[0] = 3;
  EXPECT_FALSE(readLogRecord(otherKind, otherKind.size()));
  EXPECT_EQ(readLogRecord(log, UINT64_MAX), "line one\r\nline two") << "an announced size past the area";
}

TEST(CardsmithRecords, CertificateInformationTextRoundTripsAndRefusesOtherText) {
  CertificateInfo info{2, "CN=O'Brien \\ Co,O=測試機關,C=TW"};
  std::string text = formatCertificateInfo(info);
  // The apostrophe and backslash in the subject are escaped with a backslash inside the
  // single-quoted value.
  EXPECT_EQ(text, "type='2' subjectdn='CN=O\\'Brien \\\\ Co,O=測試機關,C=TW'");
  EXPECT_EQ(parseCertificateInfo(text), info);
  // Attribute order is free and unknown attributes are skipped.
  EXPECT_EQ(parseCertificateInfo("subjectdn='CN=x' type='16' issuer='y'"), (CertificateInfo{16, "CN=x"}));
  // Refused: a missing type, missing or unbalanced quotes, types of -1 or 1000, trailing text, a
  // dangling backslash, an empty value and an empty name.
  for (const char* bad : {"", "subjectdn='CN=x'", "type='1", "type=1", "type='-1'", "type='1000'", "type='1'x",
                          "type='1' subjectdn='a\\", "type=''", "='1' type='1'"})
    EXPECT_FALSE(parseCertificateInfo(bad)) << bad;
}

TEST(CardsmithRecords, Utf16RequestsAreTextOrNothing) {
  // Little-endian UTF-16 is returned as UTF-8. The pair D83D DE00 becomes four bytes.
  EXPECT_EQ(readUtf16Request(std::string("1\0002\0", 4), 128), "12");
  EXPECT_EQ(readUtf16Request(std::string("\x2D\x4E", 2), 128), "中");
  EXPECT_EQ(readUtf16Request(std::string("\x3D\xD8\x00\xDE", 4), 128), "\xF0\x9F\x98\x80");
  EXPECT_EQ(readUtf16Request(std::string("a\0\0\0b\0", 6), 128), "a") << "a terminator ends the text";
  // Odd lengths, input over the limit (130 bytes against 128) and a lone low surrogate give
  // nothing.
  EXPECT_FALSE(readUtf16Request("abc", 128));
  EXPECT_FALSE(readUtf16Request(std::string(130, 'a'), 128));
  EXPECT_FALSE(readUtf16Request(std::string("\x00\xDC", 2), 128));
}

}  // namespace
