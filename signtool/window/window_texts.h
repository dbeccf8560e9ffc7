#pragma once
// The main window's texts for its commands, the tray menu and the ways the tool ends. Formats use
// printf conventions.
namespace qor::sign::wintext {

// Tray menu 132 and the MENU_CONFIG values that filter it.
inline constexpr const char* kMenuLogin = "登入憑證";
inline constexpr const char* kMenuManageAccounts = "管理帳號";
inline constexpr const char* kMenuBackfill = "補簽公文";
inline constexpr const char* kMenuUnit = "單位";
inline constexpr const char* kMenuMessageWindow = "訊息視窗";
inline constexpr const char* kMenuLogFolder = "開啟紀錄目錄";
inline constexpr const char* kMenuExit = "結　　束";  // two ideographic spaces
// The default names "信息視窗", which no item has.
inline constexpr const char* kMenuConfigDefault = "登入憑證,信息視窗,開啟紀錄目錄,結　　束";
inline constexpr const char* kMenuConfigEmpty = "登入帳號,信息視窗,開啟紀錄目錄,結　　束";

// Captions.
inline constexpr const char* kCaptionWarning = "警告";
inline constexpr const char* kCaptionTool = "簽章工具";
inline constexpr const char* kCaptionMessage = "訊息";

// The reader and card checks.
inline constexpr const char* kNoReader = "未發現讀卡機";
inline constexpr const char* kReaderNotReady = "讀卡裝置未備妥!";
inline constexpr const char* kNoCard = "未發現憑證卡";

// Commands.
inline constexpr const char* kServiceTooltip = "%s簽章服務(%s)";
inline constexpr const char* kPersonalTooltip = "%s個人簽章服務(%s)";
inline constexpr const char* kOrganisationTooltip = "%s機關簽章服務(%s)";
inline constexpr const char* kPersonalTitle = "雲箋公文個人簽章服務";
inline constexpr const char* kOrganisationTitle = "雲箋公文機關簽章服務";
inline constexpr const char* kAskRelogin = "目前狀態是登入中,憑證卡號【%s】\r\n確定重新登入?";
inline constexpr const char* kAskLeave = "注意\r\n簽章工具尚未登入,確定要離開?";
inline constexpr const char* kNotStarted = "簽章服務未啟動!";
inline constexpr const char* kAskExit = "確定要結束簽章程式?";
inline constexpr const char* kLogFolderFailed = "opening the log folder %s failed: %s";

// The ways the tool ends.
inline constexpr const char* kEnding = "結束:%s服務";
inline constexpr const char* kShutdown = "電腦關機";
inline constexpr const char* kServiceEnded = "【 qorPDA 】服務結束";

}  // namespace qor::sign::wintext
