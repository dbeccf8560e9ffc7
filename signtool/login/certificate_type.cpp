/*
 * Maps the card's certificate type codes to display names, tells which codes count as personal,
 * and reads the code from the card component's information text.
 */
#include "signtool/login/certificate_type.h"

#include <array>
#include <charconv>

namespace qor::sign {

std::string certificateTypeName(int code) {
  static const std::array<const char*, 17> names = {
      "其他憑證",     "自然人憑證",   "政府機關憑證",       "政府單位憑證",       "公司憑證",     "分公司憑證",
      "商號憑證",     "伺服器憑證",   "職務憑證",           "社團法人憑證",       "財團法人憑證", "學校憑證",
      "醫事機構憑證", "醫事人員憑證", "自由職業事務所憑證", "其他組織或團體憑證", "機關公務憑證"};
  // Codes 0 to 16 index the table directly; negative or larger codes, including the -1 of an
  // unreadable type, get the undefined name.
  if (code < 0 || code >= static_cast<int>(names.size())) return "未定義的憑證卡類型";
  return names[static_cast<size_t>(code)];
}

bool isPersonalCertificate(int code) {
  return code == 1 || code == 13 || code == 16;
}

int certificateTypeOf(std::string_view information) {
  for (size_t at = information.find("type="); at != std::string_view::npos; at = information.find("type=", at + 1)) {
    // "subjecttype=" and the like are other attributes.
    if (at > 0 && information[at - 1] != ' ' && information[at - 1] != '\t') continue;
    std::string_view rest = information.substr(at + 5);
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) rest.remove_prefix(1);
    int code = -1;
    // Only the first unprefixed type= decides; a non-number there gives -1 without searching
    // further. e.g. "type='13' subjectdn=…" drops the quote and yields 13.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc() || end == rest.data()) return -1;
    return code;
  }
  return -1;
}

}  // namespace qor::sign
