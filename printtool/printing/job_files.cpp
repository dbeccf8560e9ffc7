/*
 * Turns server-supplied values into a download address and a local file extension. queryValue
 * percent-encodes query values, and getFileUrl fills the GetFile address with those encoded
 * values. safeExtension turns an extension into one that cannot lead outside the temporary folder.
 */
#include "printtool/printing/job_files.h"

#include "printtool/format.h"
#include "printtool/printing/print_texts.h"

namespace qor::print {

std::string queryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c >= 0x80;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string getFileUrl(std::string_view base, std::string_view uid, std::string_view sid, std::string_view idx,
                       std::string_view lid) {
  return format(ptext::kGetFile, std::string(base).c_str(), queryValue(uid).c_str(), queryValue(sid).c_str(),
                queryValue(idx).c_str(), queryValue(lid).c_str());
}

std::string safeExtension(std::string_view ext, std::string_view whenMissing) {
  std::string out = ext.empty() || ext.front() != '.' ? "." : "";
  for (char c : ext) {
    // The extension ends a file name in the temporary folder: it must not lead anywhere else.
    if (c == '/' || c == '\\' || c == '\0' || c == ':') c = '_';
    out += c;
  }
  // E.g. "" and "." both give ".", and ".." stays ".."; neither names a file, so whenMissing is
  // returned. "/x" becomes "._x".
  if (out == "." || out == "..") return std::string(whenMissing);
  return out;
}

}  // namespace qor::print
