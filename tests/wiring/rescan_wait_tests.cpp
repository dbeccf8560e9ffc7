// The printer list the wait requests carry, from the main window's parts: the cached list at first,
// then, after a rescan in the parameter dialog, the print server's queues. Against the office server
// simulator and a private cupsd.
#include <string>

#include "platform/profile_ini.h"
#include "printtool/service/print_service.h"
#include "printtool/window/window_parts.h"
#include "support/cupsd_fixture.h"
#include "support/quiet_parts.h"
#include "support/waits.h"
#include "work_fixture.h"

namespace qor::test {
namespace {

class RescanWaitTest : public PrintWorkTest {
 protected:
  CupsdFixture cupsd_;
};

TEST_F(RescanWaitTest, NextWaitCarriesTheRescannedList) {
  QOR_REQUIRE_CUPSD(cupsd_);
  setProfile("EnumeratePrinters", "gone_printer", "old:port");
  print::DocPrintContext desktop;
  desktop.profilePath = profilePath;
  desktop.programFolder = dir->path() + "/";
  desktop.log = &host->log_;
  desktop.ui = &host->ui_;
  QuietOtherParts<print::DesktopParts> parts(desktop);
  parts.printersFromProfile();
  const std::string cached = parts.printerList();
  ASSERT_NE(cached.find("<NAME>gone_printer</NAME>"), std::string::npos) << cached;

  const print::StartupContext context = serviceContext();
  print::PrintService::Hooks hooks;
  hooks.printerList = [&] { return parts.printerList(); };
  print::PrintService service(context, host->ui_, host->timers_, host->log_, host->zq(), hooks);
  print::PrintSettings settings = serviceSettings();
  service.configure(settings);
  // The user rescans while the first answer's job is being carried out.
  host->tasks.during = [&] {
    host->ui_.queueDialogActions({{ui::DialogAction::Rescan}});
    parts.showParamSetDialog();
  };
  service.setTaskProcessor(&host->tasks);
  Json::Value job;
  job["uid"] = "A1";
  job["lid"] = "L7";
  ASSERT_FALSE(sim->queueJob(job).isNull());

  host->ui_.setControlText(ui::control::kAccount, "A1");
  host->ui_.setControlText(ui::control::kPassword, "pw");
  withClockMoving([&] { EXPECT_TRUE(service.onCommand(ui::control::kLogin)); });
  ASSERT_TRUE(waitForWaitPrints(2));
  auto waits = pageRequests("waitprint.aspx");
  const std::string first = waits[0]["body"].asString(), second = waits[1]["body"].asString();
  EXPECT_NE(first.find(cached + "\r\n\t"), std::string::npos) << first;
  const std::string rescanned = parts.printerList();
  EXPECT_NE(rescanned, cached);
  EXPECT_NE(second.find(rescanned + "\r\n\t"), std::string::npos) << second;
  EXPECT_NE(second.find("<NAME>office_duplex</NAME>"), std::string::npos) << second;
  EXPECT_EQ(second.find("gone_printer"), std::string::npos) << second;

  qor::test::runWhileMovingClock(clock, [&] { service.shutdown(); });
}

}  // namespace
}  // namespace qor::test
