#pragma once
// The ZQ server's answers to the card login's requests, read into plain values. Any text is
// accepted: what cannot be read leaves the answer not "true".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::sign {

struct ServerAnswer {
  bool accepted = false;  // the root's returnValue is "true"
  std::string message;    // text of //MESSAGE ("" when none)
};

struct UsersAnswer : ServerAnswer {
  struct Item {
    std::string empNo;
    std::string dn;
  };
  std::optional<std::string> tempCard, tempReason;
  std::vector<Item> items;  // /RESPONSE/GET_USERS/I in order
};

struct SignStrAnswer : ServerAnswer {
  std::string signStr;  // /RESPONSE/SIGN_STR
};

struct CheckSignAnswer : ServerAnswer {
  std::string token;       // //LOGIN_TOKEN_STR
  std::string verifyCode;  // //VERIFY_CODE
};

UsersAnswer readUsersAnswer(std::string_view xml);
SignStrAnswer readSignStrAnswer(std::string_view xml);
CheckSignAnswer readCheckSignAnswer(std::string_view xml);

// An account name cut to what a 32-byte buffer in the system code page holds (31 bytes), never
// inside a character.
std::string cutToAnsiBytes(std::string_view utf8, size_t maxBytes);

}  // namespace qor::sign
