/*
 * Lists every profile key with its section, kind, default and text size, so that each point of use
 * reads a key the same way. find looks a key up in kKeys by linear search, usable at compile time.
 * intValue, flagValue and textValue pass the entry's default and buffer size to the profile
 * reader, and fall back to 0 or to "" with a 1024-byte buffer for a key that is not listed.
 */
#pragma once
// Every profile key of the print tool with its kind, default and buffer size, so that each point of
// use reads a key the same way. Text sizes are the characters a value keeps (the buffer holds one more).
#include <string>
#include <string_view>

#include "platform/profile_ini.h"

namespace qor::print::catalog {

enum class Kind { Int, Flag, Text };

// intDefault applies to Int and Flag entries, textDefault to Text entries; the unused one is 0 or
// "".
struct KeySpec {
  std::string_view section;
  std::string_view key;
  Kind kind;
  // Flag entries hold a 0 or 1 default and are read as integers; only flagValue turns them into a
  // bool.
  int intDefault;             // Int and Flag
  std::string_view textDefault;  // Text
  int size;                   // Text: characters kept
  // None of the readers in this header consult it: intValue gives PRINT_DUPLEX its intDefault of
  // 0.
  bool hasDefault = true;     // false: the caller supplies it (PRINT_DUPLEX takes the job's value)
};

// Each section and key pair appears once; find returns the first match, so a repeated entry would
// never be read. Size is 0 for Int and Flag entries.
inline constexpr KeySpec kKeys[] = {
    {"SYSTEM", "MutexID", Kind::Text, 0, "QorPrintServiceClassNameInstance", 128},
    {"SYSTEM", "ONE_AT_A_TIME", Kind::Flag, 1, "", 0},
    {"SYSTEM", "RUN_MODE", Kind::Int, 0, "", 0},
    {"SYSTEM", "DELAY_START", Kind::Int, 60, "", 0},
    {"SYSTEM", "DELAY_SLEEP", Kind::Int, 60, "", 0},
    {"SYSTEM", "AUTO_UPDATE", Kind::Flag, 1, "", 0},
    {"SYSTEM", "AUTO_UPGREAD_FLAG", Kind::Int, 1, "", 0},
    {"SYSTEM", "AUTO_UPGREAD_CHECK_INTERVAL", Kind::Int, 30, "", 0},
    {"SYSTEM", "CONFIG_UPGREAD", Kind::Int, 0, "", 0},
    {"SYSTEM", "SSL_FOR_TEST", Kind::Flag, 0, "", 0},
    {"SYSTEM", "SEND_REQUEST_TIMEOUT", Kind::Int, 1200000, "", 0},
    {"SYSTEM", "ATTACH_TEMP_DELETE", Kind::Flag, 0, "", 0},
    {"SYSTEM", "NOTIFY_UPDATEFILE_TEMP_HOLD_DAYS", Kind::Int, 0, "", 0},
    {"SYSTEM", "ZQ", Kind::Text, 0, "", 512},
    {"SYSTEM", "ZQ_PATH", Kind::Text, 0, "zq", 15},
    {"SYSTEM", "PAPYRA_SYS", Kind::Text, 0, "", 512},
    {"SYSTEM", "WF2", Kind::Text, 0, "", 512},
    {"SYSTEM", "FILE_SYS", Kind::Text, 0, "", 512},
    {"SYSTEM", "CLIENT_PORT", Kind::Int, 8700, "", 0},
    {"SYSTEM", "TOOL_RUN_VERSION", Kind::Int, 0, "", 0},
    {"SYSTEM", "SHOW_PORT", Kind::Flag, 0, "", 0},
    {"SYSTEM", "PASS_CHECK_TOKEN", Kind::Flag, 1, "", 0},
    {"SYSTEM", "WEBAUTH", Kind::Text, 0, "0", 10},  // eight digits after an optional "0x"
    {"SYSTEM", "BRIDGE_LISTEN_ADDRESS", Kind::Text, 0, "127.0.0.1", 64},
    {"SYSTEM", "BRIDGE_ALLOWED_ORIGINS", Kind::Text, 0, "", 1024},
    {"SYSTEM", "BRIDGE_MAX_BODY", Kind::Int, 204800, "", 0},
    {"SYSTEM", "BRIDGE_IDLE_TIMEOUT", Kind::Int, 10000, "", 0},
    {"SYSTEM", "BRIDGE_MAX_CONNECTIONS", Kind::Int, 8, "", 0},
    {"SYSTEM", "WAIT_TIMEOUT_DEFAULT", Kind::Int, 180, "", 0},
    {"SYSTEM", "WAIT_TIMEOUT_EXTEND", Kind::Int, 20, "", 0},
    {"SYSTEM", "WAIT_TIME", Kind::Int, -1, "", 0},
    {"SYSTEM", "WAIT_PRINT", Kind::Int, 200, "", 0},
    {"SYSTEM", "REBOOT_OUT_WAITTIME", Kind::Flag, 0, "", 0},
    {"SYSTEM", "WATCHDOG_OVERFLOW", Kind::Int, 0, "", 0},
    {"SYSTEM", "LOG_DELDAYS", Kind::Int, 7, "", 0},
    {"SYSTEM", "LOOK_NET_STATUS", Kind::Int, 0, "", 0},
    {"SYSTEM", "AUTO_REBOOT_ON_WAKEUP", Kind::Flag, 0, "", 0},
    {"SYSTEM", "FORCE_CLOSE", Kind::Int, 0, "", 0},
    {"SYSTEM", "NOTIFY_DIALOG_SIZE", Kind::Int, 2, "", 0},
    {"SYSTEM", "MENU_CONFIG", Kind::Text, 0, "登入帳號,指定連線帳號,訊息視窗,開啟紀錄目錄,結　　束", 127},
    {"SYSTEM", "LAST_MENU_SELECT", Kind::Text, 0, "", 512},
    {"SYSTEM", "SYS_TITLE", Kind::Text, 0, "", 256},
    {"SYSTEM", "RUN_WLM", Kind::Flag, 0, "", 0},
    {"SYSTEM", "WINDOWLOGIN", Kind::Text, 0, "", 256},
    {"SYSTEM", "BROWSER", Kind::Text, 0, "", 256},
    {"SYSTEM", "SET_QORPRINT_LOGIN", Kind::Flag, 0, "", 0},
    {"SYSTEM", "AUTO_LOGIN_ZQ", Kind::Flag, 0, "", 0},
    {"SYSTEM", "AP_START_AUTO_LOGIN", Kind::Text, 0, "NO", 512},
    {"SYSTEM", "CHECK_SHOW_PASWD", Kind::Int, 0, "", 0},
    {"SYSTEM", "SHOW_OEG_LIST", Kind::Flag, 0, "", 0},
    {"SYSTEM", "LAST_ORG", Kind::Text, 0, "", 128},
    {"SYSTEM", "LAST_LOGIN_EMPNO", Kind::Text, 0, "", 64},
    {"SYSTEM", "DETAIL_ERROR_MESSAG", Kind::Flag, 0, "", 0},
    {"SYSTEM", "LAST_SPCKET_DATE", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_SPCKET_TIME", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_SPCKET_EMPNO", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_SPCKET_TOKEN", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_SPCKET_VCODE", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_SPCKET_HOST", Kind::Text, 0, "", 256},
    {"SYSTEM", "CONNECT_EMPNO", Kind::Text, 0, "", 128},
    {"SYSTEM", "FULL_CONNECT_SUPPORT", Kind::Int, 0, "", 0},
    {"SYSTEM", "PRINT_WORK", Kind::Flag, 0, "", 0},
    {"SYSTEM", "ENABLE_SYNC_FOLDER", Kind::Flag, 0, "", 0},
    {"SYSTEM", "AUTO_SAVE_HASH", Kind::Int, 0, "", 0},
    {"SYSTEM", "ENABLE_SAVELOCAL", Kind::Flag, 0, "", 0},
    {"SYSTEM", "SAVELOCAL_TREE", Kind::Int, 0, "", 0},
    {"SYSTEM", "SAVE_AS_FOLDER", Kind::Text, 0, "C:\\", 512},
    {"SYSTEM", "DOC_FOLDER", Kind::Text, 0, "c:\\qor\\papyra\\doc", 512},
    {"SYSTEM", "NOTIFY_UPDATEFILE", Kind::Flag, 0, "", 0},
    {"SYSTEM", "NOTIFY_UPDATEFILE_MSG", Kind::Text, 0, "", 512},
    {"SYSTEM", "NOTIFY_UPDATEFILE_HLODTIME", Kind::Int, 3000, "", 0},
    {"SYSTEM", "PRINT_TEMP_FOLDER", Kind::Text, 0, "", 256},
    {"SYSTEM", "SHOW_PRINTER_DIALOG", Kind::Int, 1, "", 0},
    {"SYSTEM", "LAST_SID", Kind::Text, 0, "", 64},
    {"SYSTEM", "PRINT_DEBUG", Kind::Int, 0, "", 0},
    {"SYSTEM", "PRINT_DDD_AP", Kind::Text, 0, "", 256},
    {"SYSTEM", "LAST_LOGFILE", Kind::Text, 0, "", 128},
    {"DEBUG", "WATCHDOG_INSTALLED", Kind::Flag, 0, "", 0},
    {"DEBUG", "ReadCach", Kind::Int, 0, "", 0},
    {"DEBUG", "SHOW_TITLE_ONNOTIFY", Kind::Text, 0, "", 62},
    {"DEBUG", "WATCHDOC_SLEEP", Kind::Flag, 0, "", 0},
    {"DEBUG", "WAITTIMEOUT_DISABLE", Kind::Int, 0, "", 0},
    {"DEBUG", "TEST_REBOOT", Kind::Flag, 0, "", 0},
    {"DEBUG", "TEST_REBOOT_TIME", Kind::Int, 0, "", 0},
    {"DEBUG", "UPDATEFILE_WAIT2", Kind::Flag, 0, "", 0},
    {"DEBUG", "LOG_WRITE_PRINTLIST", Kind::Int, 1, "", 0},
    {"DEBUG", "LOG_WRITE_FILELIST", Kind::Int, 0, "", 0},
    {"DEBUG", "XML_TRIM_RIGHT", Kind::Int, 0, "", 0},
    {"DEBUG", "PRINT_DUPLEX", Kind::Int, 0, "", 0, false},
    {"DEBUG", "DEL_TEMP_FILE", Kind::Int, 0, "", 0},
    {"DEBUG", "CONFIG_WRITE_LOG", Kind::Int, 0, "", 0},
};

// The entry of a key (section and key compared as written); nullptr when it is not in the catalog.
constexpr const KeySpec* find(std::string_view section, std::string_view key) {
  // Case-sensitive exact comparison over the whole table on every read: "system" does not find
  // "SYSTEM" entries, which then read as 0 or "".
  for (const KeySpec& spec : kKeys)
    if (spec.section == section && spec.key == key) return &spec;
  return nullptr;
}

// Reads a key of the catalog with its default and size. A key missing from the catalog reads as 0 / "".
inline int intValue(std::string_view profilePath, std::string_view section, std::string_view key) {
  const KeySpec* spec = find(section, key);
  // An unlisted key defaults to 0; a listed one to its intDefault, such as CLIENT_PORT's 8700.
  return ini::getInt(section, key, spec ? spec->intDefault : 0, profilePath);
}
inline bool flagValue(std::string_view profilePath, std::string_view section, std::string_view key) {
  // Only exactly 1 is true: 2 or -1 read as false.
  return intValue(profilePath, section, key) == 1;
}
inline std::string textValue(std::string_view profilePath, std::string_view section, std::string_view key) {
  const KeySpec* spec = find(section, key);
  // Unlisted text keys get an empty default and a 1024-byte buffer.
  if (!spec) return ini::getString(section, key, "", 1024, profilePath);
  // The buffer is one larger than the characters kept: ZQ_PATH's 15 gives 16, WEBAUTH's 10 fits
  // "0x" and eight digits.
  return ini::getString(section, key, spec->textDefault, static_cast<size_t>(spec->size) + 1, profilePath);
}

}  // namespace qor::print::catalog
