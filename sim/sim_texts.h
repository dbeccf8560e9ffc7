#pragma once
// Every text the simulator itself says (its pages' messages, its error answers, its spoiled bodies),
// so a test can compare with the same constant.
namespace qor::sim::text {

inline constexpr const char* kNoSuchAccount = "no such account";
inline constexpr const char* kTokenNotValid = "token not valid";
inline constexpr const char* kChallengeRefused = "check_signstr refused";
inline constexpr const char* kAccountNotOnCard = "account not on card";
inline constexpr const char* kSignatureNotValid = "signature not valid";
inline constexpr const char* kUnknownAction = "unknown action ";  // followed by the action
inline constexpr const char* kNotLogin = "not login";
inline constexpr const char* kNoSuchItem = "no such item";
inline constexpr const char* kDocumentsWaiting = " documents wait for signing";  // after the count
inline constexpr const char* kNoSuchPage = "no such page";
inline constexpr const char* kNoSuchFile = "no such file";
inline constexpr const char* kNoSuchControlPage = "no such control page";
inline constexpr const char* kNotXmlBody = "this is not XML <RESPONSE returnValue=";
inline constexpr const char* kNotUtf8Body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESPONSE returnValue=\"true\">\xff\xfe\xc3\x28</RESPONSE>";

}  // namespace qor::sim::text
