#pragma once
// The main window's parts doing nothing, for tests of the window that do not depend on them. The tool
// itself must implement every part (they are pure), so these stand only in tests.
#include <string>

#include "printtool/startup/settings.h"
#include "printtool/window/main_window.h"

namespace qor::test {

// The settings load's needs: no registered account checks.
class QuietSettingsHost : public print::SettingsHost {
 public:
  void restoreOpenedAttachments() override {}
  void configureZqClient(int, long) override {}
  void fillLoginWindow() override {}
  bool checkAccount(const std::string&, const std::string&, const std::string&, std::string&) override { return false; }
};

// Every part that is not the desktop's (print::DesktopParts has those); Base is MainWindowParts or
// DesktopParts.
template <class Base>
class QuietOtherParts : public Base {
 public:
  using Base::Base;
  void restoreOpenedAttachments() override {}
  void configureZqClient(int, long) override {}
  void fillLoginWindow() override {}
  bool checkAccount(const std::string&, const std::string&, const std::string&, std::string&) override { return false; }
  void purgeOldAttachments() override {}
  void loadTrayMenu() override {}
  void startLog(int) override {}
  void registerSessionNotifications() override {}
  void loadOrganisationList() override {}
  void startBridgeListener() override {}
  bool login() override { return false; }
  void revalidateToken() override {}
  void openWebLoginPage() override {}
  void switchAccountEnvironment(const print::LoginArguments&) override {}
  void signToolLogin(const print::LoginArguments&) override {}
  void stopService() override {}
  void openTrayMenu() override {}
  bool menuCommand(int) override { return false; }
  bool restartNetworking() override { return true; }
};

// Every part doing nothing.
class QuietWindowParts : public QuietOtherParts<print::MainWindowParts> {
 public:
  void createNotifier(bool) override {}
  void printersFromProfile() override {}
  void enumeratePrinters() override {}
  void showFileAppDialog() override {}
  void showParamSetDialog() override {}
};

}  // namespace qor::test
