/*
 * Encodes and decodes the fixed-layout, little-endian records exchanged with the signing tool.
 * Writers start from a zero-filled string of the record's size and place numbers and texts at
 * fixed offsets, so unset bytes and text terminators stay zero. Readers check the length first and
 * take each text only up to a zero inside its field, refusing a field without one. The same code
 * also turns UTF-16LE requests into UTF-8 and writes and parses the quoted certificate information
 * text.
 */
#include "components/cardsmith/records.h"

#include <cstring>

namespace cardsmith {
namespace {

// Low byte first: 0x1234 is stored as 0x34 then 0x12.
void put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}
uint32_t get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  // Built from the highest byte down: bytes 01 02 03 04 read as 0x04030201.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}
// Copies text into a field of `size` bytes, leaving room for the terminator.
void putText(std::string& out, size_t at, size_t size, std::string_view text) {
  // size must be at least 1. The field's last byte is never written and stays zero, so a 70-byte
  // text in a 64-byte field keeps its first 63 bytes.
  size_t n = std::min(text.size(), size - 1);
  if (n) std::memcpy(out.data() + at, text.data(), n);
}
// The text stops at its first zero as any reader of a zero-terminated string does; a field must
// hold a zero.
std::optional<std::string> fieldText(std::string_view record, size_t at, size_t size) {
  return terminatedText(record.substr(at, size));
}

}  // namespace

std::optional<std::string> terminatedText(std::string_view field) {
  size_t zero = field.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  return std::string(field.substr(0, zero));
}

std::string cardNumberRequest() {
  std::string r(kCardNumberRecordSize, '\0');
  // A request is an all-zero record whose first word holds its own size; the answer reuses this
  // layout.
  put16(r, 0, kCardNumberRecordSize);
  return r;
}

bool isCardNumberRequest(std::string_view request) {
  return request.size() == kCardNumberRecordSize && get16(request, 0) == kCardNumberRecordSize;
}

std::string cardNumberAnswer(std::string_view ansiNumber, uint16_t status) {
  std::string r = cardNumberRequest();
  // The number field runs from 2 to 180, so at most 177 bytes of number fit.
  putText(r, kCardNumberOffset, kCardNumberStatusOffset - kCardNumberOffset, ansiNumber);
  put16(r, kCardNumberStatusOffset, status);
  return r;
}

std::optional<std::string> readCardNumberAnswer(std::string_view record) {
  if (record.size() < kCardNumberRecordSize) return std::nullopt;
  // A nonzero status makes the record invalid, whatever the number field holds.
  if (get16(record, kCardNumberStatusOffset) != 0) return std::nullopt;
  auto number = fieldText(record, kCardNumberOffset, kCardNumberStatusOffset - kCardNumberOffset);
  if (!number || number->empty()) return std::nullopt;
  return number;
}

std::string encodeLoginAnswer(const LoginAnswer& a) {
  std::string r(kLoginAnswerSize, '\0');
  put16(r, 0, a.flag);
  // The fields abut: 2 + 64 = 66, 66 + 286 = 352, and the text at 364 ends at 364 + 256 = 620, the
  // record's size.
  putText(r, 2, kLoginCardNumberSize, a.cardNumber);
  putText(r, 66, kLoginSerialSize, a.certificateSerial);
  put16(r, 352, a.cardStatus);
  put16(r, 354, a.messageFlag);
  put16(r, 356, a.certificateLength);
  put16(r, 358, a.infoLength);
  put32(r, 360, a.result);
  putText(r, 364, kLoginTextSize, a.text);
  return r;
}

std::optional<LoginAnswer> readLoginAnswer(std::string_view record) {
  if (record.size() < kLoginAnswerSize) return std::nullopt;
  LoginAnswer a;
  auto number = fieldText(record, 2, kLoginCardNumberSize);
  auto serial = fieldText(record, 66, kLoginSerialSize);
  auto text = fieldText(record, 364, kLoginTextSize);
  if (!number || !serial || !text) return std::nullopt;
  a.flag = get16(record, 0);
  a.cardNumber = std::move(*number);
  a.certificateSerial = std::move(*serial);
  a.cardStatus = get16(record, 352);
  a.messageFlag = get16(record, 354);
  a.certificateLength = get16(record, 356);
  a.infoLength = get16(record, 358);
  a.result = get32(record, 360);
  a.text = std::move(*text);
  return a;
}

std::string encodeSignRequest(uint16_t hashCode, std::string_view data) {
  // Layout: tag, hash code, data length, then the data. Data over 65535 bytes is cut, and its
  // length word says 65535.
  std::string r(6, '\0');
  put16(r, 0, kSignRecordTag);
  put16(r, 2, hashCode);
  put16(r, 4, static_cast<uint16_t>(std::min<size_t>(data.size(), UINT16_MAX)));
  r.append(data.substr(0, UINT16_MAX));
  return r;
}

std::optional<SignRequest> readSignRequest(std::string_view request) {
  if (request.size() < 6 || get16(request, 0) != kSignRecordTag) return std::nullopt;
  size_t length = get16(request, 4);
  // Bytes past the announced length are ignored. A length of 10 in a 12-byte request needs 16
  // bytes and is refused.
  if (6 + length > request.size()) return std::nullopt;
  return SignRequest{get16(request, 2), std::string(request.substr(6, length))};
}

std::string encodeSignAnswer(const SignAnswer& a) {
  std::string r(kSignAnswerSize, '\0');
  put16(r, 0, kSignRecordTag);
  put16(r, 2, a.hashCode);
  put16(r, 4, a.signatureLength);
  // The name field runs from 6 to 262: 256 bytes, so at most 255 of them are name.
  putText(r, kSignAreaNameOffset, kSignAnswerSize - kSignAreaNameOffset, a.areaName);
  return r;
}

std::optional<SignAnswer> readSignAnswer(std::string_view record) {
  if (record.size() < kSignAnswerSize || get16(record, 0) != kSignRecordTag) return std::nullopt;
  auto name = fieldText(record, kSignAreaNameOffset, kSignAnswerSize - kSignAreaNameOffset);
  if (!name || name->empty()) return std::nullopt;
  return SignAnswer{get16(record, 2), get16(record, 4), std::move(*name)};
}

std::optional<std::string> readUtf16Request(std::string_view request, size_t maxBytes) {
  // The limit applies to the whole request, before a terminator inside it shortens the text.
  if (request.size() % 2 != 0 || request.size() > maxBytes) return std::nullopt;
  std::u16string units(request.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(get16(request, 2 * i));
  // A terminator inside the text ends it, as it would for the window that reads it.
  if (size_t zero = units.find(u'\0'); zero != std::u16string::npos) units.resize(zero);
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x1F600,
    // written as F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;  // a lone surrogate is no text
    }
    // UTF-8 takes one to four bytes depending on the code point's range: U+00E9 becomes C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string encodeLogRecord(std::string_view ansiText) {
  // The zero-filled header leaves the unused word zero, so "abc" makes an 8-byte record: 4 bytes
  // of header, 3 of text and the terminator.
  std::string r(kLogTextOffset, '\0');
  put16(r, 0, kLogKindText);
  r.append(ansiText);
  r.push_back('\0');
  return r;
}

std::optional<std::string> readLogRecord(std::string_view area, uint64_t announced) {
  // An announced size of 4 or less holds no text; a larger one is clamped to the area's size.
  if (announced <= kLogTextOffset || area.size() < kLogTextOffset) return std::nullopt;
  if (get16(area, 0) != kLogKindText) return std::nullopt;
  size_t end = static_cast<size_t>(std::min<uint64_t>(announced, area.size()));
  std::string_view text = area.substr(kLogTextOffset, end - kLogTextOffset);
  // A record cut by the area's end still gives what it holds.
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  return std::string(text);
}

namespace {

void appendQuoted(std::string& out, std::string_view value) {
  out += '\'';
  for (char c : value) {
    // A quote or backslash gets a backslash before it, so a'b is written 'a\'b'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}

}  // namespace

std::string formatCertificateInfo(const CertificateInfo& info) {
  std::string out = "type=";
  appendQuoted(out, std::to_string(info.typeCode));
  out += " subjectdn=";
  appendQuoted(out, info.subjectDn);
  return out;
}

std::optional<CertificateInfo> parseCertificateInfo(std::string_view text) {
  CertificateInfo info;
  bool haveType = false;
  size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    size_t eq = text.find('=', i);
    // Each attribute is a name, an equals sign and a quote right after it.
    if (eq == std::string_view::npos || eq + 1 >= text.size() || text[eq + 1] != '\'') return std::nullopt;
    std::string_view name = text.substr(i, eq - i);
    if (name.empty() || name.find_first_of(" '\\") != std::string_view::npos) return std::nullopt;
    std::string value;
    size_t j = eq + 2;
    bool closed = false;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (c == '\\') {
        // A backslash takes the next character as it is; one at the very end leaves the value
        // unclosed.
        if (++j == text.size()) return std::nullopt;
        value += text[j];
      } else if (c == '\'') {
        closed = true;
        ++j;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) return std::nullopt;
    // A closing quote must be followed by a blank or the end, so type='1'x is refused.
    if (j < text.size() && text[j] != ' ') return std::nullopt;
    i = j;
    if (name == "type") {
      // At most three digits keeps stoi in range, so '042' gives 42. A repeated attribute
      // overwrites the earlier one.
      if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      info.typeCode = std::stoi(value);
      haveType = true;
    } else if (name == "subjectdn") {
      info.subjectDn = std::move(value);
    }
  }
  // subjectdn may be absent, and then it stays empty.
  if (!haveType) return std::nullopt;
  return info;
}

}  // namespace cardsmith
