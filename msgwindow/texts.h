/*
 * Every text the console shows; line() adds the line feed to each one.
 */
#pragma once
// Everything Tracepane says on its console.
#include <string_view>

namespace qor::tracepane::text {

inline constexpr std::string_view kTitle = "恆岳訊息視窗";
inline constexpr std::string_view kPrompt = "C:>";
inline constexpr std::string_view kAreaLinked = "C:>共用記憶連結成功";
inline constexpr std::string_view kToolFound = "C:>發現應用程式";
inline constexpr std::string_view kLoadingHistory = "載入歷史紀錄";
// This is a printf format whose %d showBatch fills with the batch size.
inline constexpr std::string_view kBatchSize = "C:>發送信息給應用程式，回傳值 : %d";
inline constexpr std::string_view kBatchBufferFailed = "C:>訊息視窗記憶區建立失敗";
inline constexpr std::string_view kToolNotFound = "未發現應用程式";
inline constexpr std::string_view kAreaOpenFailed = "開啟共用記憶區失敗";
// It ends with its own line feed because it is written with write(), not line().
inline constexpr std::string_view kCopyOpenFailed = "C:>open file error!\n";
inline constexpr std::string_view kClosingPrompt = "訊息視窗結束，按任一按鍵關閉...";

}  // namespace qor::tracepane::text
