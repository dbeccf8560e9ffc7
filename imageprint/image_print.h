#pragma once
// QorImage: prints one image file on a named printer through the image library Pixkit2 and ends.
// It parses its command line, finds and loads the library, makes the one call and reports a
// failure in a message box (or, in quiet mode, only in its window text). Nothing else: no settings,
// no log, exit code 0 in every case.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/text_window.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::imageprint {

namespace text {
inline constexpr const char* kTitle = "恆岳影像檔列印";            // string 103
inline constexpr const char* kClassName = "QORIMAGEPRINT";         // string 109
inline constexpr const char* kUsage = "/pt \"file\" \"printer\"";  // the window text at the start
inline constexpr const char* kCaption = "錯誤";
inline constexpr const char* kTooFewArguments = "輸入參數不足。";
inline constexpr const char* kPrintFailed = "列印失敗。";
inline constexpr const char* kLibraryTooOld = "檔案 Pixkit2.dll 版本太舊，需安裝 1.0.0.52 後的版本。";
inline constexpr const char* kLibraryMissing = "缺少檔案 Pixkit2.dll。";
}  // namespace text

inline constexpr int kPrintTimer = 100;
inline constexpr int kHelpTimer = 101;
inline constexpr uint64_t kStartDelayMs = 200;

// The library's file name; it is looked for in the program's folder, then through the loader's search.
inline constexpr const char* kLibraryFile = "libPixkit2.so";
// The library's one function: owner window, program instance, printer name, image file, option.
// 0 means failure.
using PrintFn = int(void* owner, void* instance, const char* printer, const char* file, int32_t option);
inline constexpr int32_t kPrintOption = -1;

// The program's main window logic. Runs on the user-interface thread; the timers fire there.
class CQorImageWnd {
 public:
  struct Environment {
    ui::Ui& ui;
    ui::TextWindow& window;
    ui::TimerTable& timers;
    std::string programFolder;  // where the library is looked for first ("" = the running program's)
    void* instance = nullptr;   // handed to the library as the program's module instance
  };

  CQorImageWnd(Environment env, std::string commandLine);
  CQorImageWnd(const CQorImageWnd&) = delete;
  CQorImageWnd& operator=(const CQorImageWnd&) = delete;

  // Creates the window and arms the first timer; false when the program ends at once (an empty
  // command line), having shown nothing.
  bool start();
  // True once the window is closed: the program ends.
  bool ended() const { return ended_; }
  // The library file that was loaded ("" when none).
  const std::string& libraryPath() const { return libraryPath_; }

 private:
  void onTimer(int id);
  void print();
  void report(const char* message);
  void finish();
  PrintFn* loadLibrary();

  Environment env_;
  std::string commandLine_;
  bool quiet_ = false;
  bool ended_ = false;
  void* library_ = nullptr;  // stays loaded until the process ends
  std::string libraryPath_;
};

}  // namespace qor::imageprint
