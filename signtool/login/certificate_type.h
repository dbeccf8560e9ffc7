#pragma once
// Certificate type codes of the card and their names.
#include <string>
#include <string_view>

namespace qor::sign {

inline constexpr int kCertificatePersonal = 1;  // 自然人憑證
// The name of a type code; "未定義的憑證卡類型" for codes outside the table.
std::string certificateTypeName(int code);
// Personal certificates: natural person (1), medical staff (13), official duty (16).
bool isPersonalCertificate(int code);
// The code in the card component's information text (type='N' ...); -1 when it names none.
int certificateTypeOf(std::string_view information);

}  // namespace qor::sign
