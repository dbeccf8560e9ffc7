#pragma once
// Texts of the reader list and the card presence handling, as the tool shows and logs them.
namespace qor::sign::readertext {
inline constexpr const char* kReaderChanged = "變更讀卡機 -> %s";
inline constexpr const char* kCardOrReaderRemoved = "憑證卡或讀卡裝置被移除";
inline constexpr const char* kWindowHiddenAgain = "隱藏登陸畫面";
inline constexpr const char* kCardChanged = "更換憑證卡:%s --> %s";
inline constexpr const char* kCardInserted = "憑證卡已插上";
inline constexpr const char* kServiceTooltip = "%s簽章服務(%s)";
inline constexpr const char* kMessageCaption = "訊息";
}  // namespace qor::sign::readertext
