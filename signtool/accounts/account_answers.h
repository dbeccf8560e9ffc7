#pragma once
// Readers of the ZQ server's answers to the account requests: the organisation list, the ZQ password
// check, the registration and the account group. Each takes the answer text as it came.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::sign {

struct AccountAnswer {
  bool loaded = false;    // the text was XML
  bool accepted = false;  // root attribute returnValue is "true"
};

// /RESPONSE/MOJ_ORG/I name and code, in document order, up to the first I that lacks one of them.
struct OrgListAnswer : AccountAnswer {
  std::vector<std::pair<std::string, std::string>> orgs;
};
OrgListAnswer readOrgListAnswer(std::string_view xml);

// The text of /RESPONSE/CHECK_PWD/RETURN_VALUE, nothing when the element is missing.
struct CheckPwdAnswer : AccountAnswer {
  std::optional<std::string> returnValue;
};
CheckPwdAnswer readCheckPwdAnswer(std::string_view xml);

// The registration and the account group: accepted, and on refusal the text of "/*//MESSAGE".
struct RegistrationAnswer : AccountAnswer {
  std::optional<std::string> message;
};
RegistrationAnswer readRegistrationAnswer(std::string_view xml);

}  // namespace qor::sign
