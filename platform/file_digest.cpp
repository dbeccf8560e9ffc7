/*
 * Computes SHA-1 or SHA-2 digests through OpenSSL's EVP interface, either over bytes in one call
 * or over a file read in 64 KiB pieces. Both return padded base64 made by base64Encode. The two
 * deleters let unique_ptr free the EVP context and close the file on every return path.
 */
#include "platform/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qor {
namespace {

const EVP_MD* digestOf(int bits) {
  switch (bits) {
    case 256:
      return EVP_sha256();
    case 384:
      return EVP_sha384();
    case 512:
      return EVP_sha512();
    default:
      // Any bit count not listed, including 160 and 0, selects SHA-1.
      return EVP_sha1();
  }
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full three-byte group becomes four characters, and the loop leaves 0, 1 or 2 bytes over.
  // For example, a 20-byte SHA-1 digest makes 6 groups and leaves 2, giving 28 characters ending
  // in one '='.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // With one byte left the tail is "xx==", and with two it is "xxx=".
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string digestBase64(std::string_view bytes, int bits) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failing EVP_Digest gives an empty string, not an error.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, digestOf(bits), nullptr) != 1) return {};
  return base64Encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::optional<std::string> fileDigestBase64(const std::string& path, int bits, std::string& error) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), digestOf(bits), nullptr) != 1) {
    error = "digest unavailable";
    return std::nullopt;
  }
  char buffer[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (EVP_DigestUpdate(ctx.get(), buffer, n) != 1) {
      error = "digest failed";
      return std::nullopt;
    }
  }
  // fread returning 0 ends the loop both at end of file and on error, so ferror tells them apart.
  // EIO is reported when errno was left at zero.
  if (std::ferror(file.get())) {
    error = std::strerror(errno ? errno : EIO);
    return std::nullopt;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
    error = "digest failed";
    return std::nullopt;
  }
  return base64Encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace qor
