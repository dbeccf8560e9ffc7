/*
 * Runs one print on the user-interface thread. start() opens the window with the usage text and
 * arms one timer: the help timer when the command line asks for help, otherwise the print timer.
 * The print timer tokenises the line, loads the library once, makes the call and reports any
 * failure, then closes the window. finish() marks the run ended, whether it is reached from that
 * timer or from the window's closed handler. print() sets quiet_ before its first report, so
 * report() can choose between the window text and a message box.
 */
#include "imageprint/image_print.h"

#include <dlfcn.h>
#include <link.h>

#include "imageprint/command_line.h"
#include "platform/locations.h"

namespace qor::imageprint {

CQorImageWnd::CQorImageWnd(Environment env, std::string commandLine)
    : env_(std::move(env)), commandLine_(commandLine.substr(0, std::min(commandLine.size(), kCommandLineLimit))) {
  if (env_.programFolder.empty()) env_.programFolder = installFolder();
  // The trailing '/' lets loadLibrary() append kLibraryFile directly to the folder.
  if (!env_.programFolder.empty() && env_.programFolder.back() != '/') env_.programFolder += '/';
}

bool CQorImageWnd::start() {
  if (commandLine_.empty()) {
    ended_ = true;
    return false;
  }
  // Both handlers capture this, so the object must outlive the event loop.
  env_.timers.setHandler([this](int id) { onTimer(id); });
  env_.window.setClosedHandler([this] { finish(); });
  env_.window.open(text::kTitle);
  env_.window.setText(text::kUsage);
  // Exactly one of the two timers is armed, so a help request never prints.
  env_.timers.arm(asksForHelp(commandLine_) ? kHelpTimer : kPrintTimer, kStartDelayMs);
  return true;
}

void CQorImageWnd::onTimer(int id) {
  // The timer is killed first so that it fires only once.
  env_.timers.kill(id);
  if (id == kHelpTimer) {
    // The usage text stays in the window until the user closes it.
    env_.window.setText(text::kUsage);
  } else if (id == kPrintTimer) {
    print();
    env_.window.close();
    finish();
  }
}

// Killing both timers means a timer still pending when the user closes the window never fires
// afterwards.
void CQorImageWnd::finish() {
  env_.timers.kill(kHelpTimer);
  env_.timers.kill(kPrintTimer);
  ended_ = true;
}

PrintFn* CQorImageWnd::loadLibrary() {
  if (!library_) {
    // The program folder is tried first; the bare name then leaves the search to the loader's own
    // path.
    for (const std::string& candidate : {env_.programFolder + kLibraryFile, std::string(kLibraryFile)}) {
      library_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library_) break;
    }
    if (!library_) return nullptr;
    struct link_map* map = nullptr;
    // The path actually loaded is recorded only when dlinfo can report it; otherwise libraryPath_
    // stays "".
    if (dlinfo(library_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) libraryPath_ = map->l_name;
  }
  return reinterpret_cast<PrintFn*>(dlsym(library_, "Print"));
}

void CQorImageWnd::print() {
  const std::vector<std::string> tokens = tokenize(commandLine_);
  // Quiet mode holds for every report, the missing library included.
  quiet_ = quietMode(tokens);
  PrintFn* printFn = loadLibrary();
  // A loaded library without a "Print" symbol counts as too old, not as missing.
  if (!library_) return report(text::kLibraryMissing);
  if (!printFn) return report(text::kLibraryTooOld);
  if (tokens.size() < kTokensTaken) return report(text::kTooFewArguments);
  const std::string& file = tokens[1];
  const std::string& printer = tokens[2];
  // The command line gives the file before the printer, but the call takes the printer first.
  if (printFn(&env_.window, env_.instance, printer.c_str(), file.c_str(), kPrintOption) == 0)
    report(text::kPrintFailed);
}

void CQorImageWnd::report(const char* message) {
  if (quiet_) {
    env_.window.setText(message);
    return;
  }
  env_.ui.messageBox(ui::MessageBox(text::kCaption, message, ui::Buttons::Ok));
}

}  // namespace qor::imageprint
