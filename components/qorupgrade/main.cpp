// QorUpGrade <downloaded file> <program to replace> [attribute file]: puts a downloaded version of a
// tool in its place once the tool has ended and starts it again. With a display it shows a small
// window titled from the attribute file while it works; without one it works silently. What it did
// goes into the tool's log.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "components/qorupgrade/upgrade.h"
#include "platform/locations.h"

#ifdef QOR_UPGRADE_WITH_QT
#include <QApplication>
#include <QMetaObject>

#include "ui/qt/qt_text_window.h"
#endif

namespace {

// The tool's data folder, worked out as the tool works it out from its own executable.
std::string toolDataFolder(const std::string& target) {
  std::string folder = qor::folderOf(target);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::string installName = qor::fileNameOf(folder);
  return installName.empty() ? std::string() : qor::settleDataFolder(installName);
}

bool displayThere() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const auto request = qor::upgrade::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!request) {
    std::fprintf(stderr, "%s\n", qor::upgrade::text::kUsage.data());
    return 2;
  }
  const auto attributes = qor::upgrade::readAttributes(request->attributeFile);

  qor::LogConfig config;
  config.installFolder = qor::folderOf(request->target);
  qor::Logger log(config);
  const std::string dataFolder = toolDataFolder(request->target);
  if (!dataFolder.empty()) log.open(dataFolder);

  qor::upgrade::Outcome outcome = qor::upgrade::Outcome::Refused;
#ifdef QOR_UPGRADE_WITH_QT
  if (displayThere()) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    qor::ui::QtTextWindow window;
    qor::upgrade::Upgrader* running = nullptr;
    auto show = [&](const std::string& line) {
      QMetaObject::invokeMethod(
          &app, [&window, line] { window.setText(line); }, Qt::QueuedConnection);
    };
    qor::upgrade::Upgrader upgrader(log, show);
    running = &upgrader;
    window.setClosedHandler([&] {
      // Only an update the user may skip can be given up by closing the window.
      if (attributes.ignorable) running->cancel();
    });
    window.open(attributes.title);
    std::thread worker([&] {
      outcome = upgrader.run(*request);
      QMetaObject::invokeMethod(
          &app,
          [&] {
            if (window.isOpen()) window.close();
            app.quit();
          },
          Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
  } else
#endif
  {
    qor::upgrade::Upgrader upgrader(log, nullptr);
    outcome = upgrader.run(*request);
  }
  return outcome == qor::upgrade::Outcome::Updated ? 0 : 1;
}
