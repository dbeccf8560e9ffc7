// The print tool as its program builds it, over the scripted user interface and the manual timers:
// the routes between the parts that only the built tool has.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "printtool/print_tool.h"
#include "printtool/service/service_control.h"
#include "printtool/startup/texts.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

class PrintToolTest : public ::testing::Test {
 protected:
  PrintToolTest() {
    setClock(&clock_);
    context_.profilePath = dir_.file("QorPrint.ini");
    context_.programFolder = dir_.path() + "/";
    context_.publicFolder = dir_.path() + "/";
    context_.toolVersion = "1.0.3.200";
    context_.processId = 4242;
    tool_ = std::make_unique<PrintTool>(context_, ui_, timers_, [this] { ++windowEnds_; });
  }
  ~PrintToolTest() override {
    tool_->close();
    tool_.reset();
    setClock(nullptr);
  }
  intptr_t send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) {
    win::Message m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    return tool_->onWindowMessage(m);
  }

  test::TempDir dir_;
  ManualClock clock_;
  StartupContext context_;
  ui::ScriptedUi ui_;
  ui::ManualTimerTable timers_{clock_};
  int windowEnds_ = 0;
  std::unique_ptr<PrintTool> tool_;
};

TEST_F(PrintToolTest, TheWindowTheWorkAndTheHandOverShareOneLogin) {
  tool_->service().loginState().setCurrent({"E100", "tok", "vc", "http://zq"});
  EXPECT_EQ(tool_->window().currentLogin().employeeNumber, "E100");
  tool_->window().loginState().update([](LoginValues& v) { v.token = "tok2"; });
  EXPECT_EQ(tool_->service().loginState().current().token, "tok2");
  // The file jobs are the print work's: each MODE has its handler in the service's task processing.
  for (const char* mode : {"OPEN", "SAVEAS", "UPLOAD", "LIST", "SEND_MAIL"}) {
    auto entry = tool_->service().tasks().fileJobs().find(mode);
    ASSERT_TRUE(entry.has_value()) << mode;
    EXPECT_TRUE(static_cast<bool>(entry->handler)) << mode;
  }
}

TEST_F(PrintToolTest, MessagesTimersAndUiEventsReachTheirParts) {
  // The tray icon's buttons open the menu with the window in front; a double click does not.
  ui_.trayEvent(ui::TrayEvent::RightButtonDown);
  ui_.trayEvent(ui::TrayEvent::DoubleClick);
  EXPECT_EQ(ui_.foregroundCount(), 1);

  // The put-off restart timer belongs to the service control: it puts the restart five seconds on.
  timers_.arm(timer::kRestartPutOff, 100);
  timers_.advanceMs(100);
  EXPECT_FALSE(timers_.armed(timer::kRestartPutOff));
  EXPECT_EQ(timers_.periodOf(timer::kRestart), 5000u);
  timers_.kill(timer::kRestart);

  // Another copy's account switch stops the service and shows the login in front.
  EXPECT_EQ(send(win::WM_COMMAND, text::kCommandSwitchAccount), 0);
  EXPECT_TRUE(tool_->window().stopWait());
  EXPECT_TRUE(ui_.mainWindowVisible());
  EXPECT_EQ(ui_.foregroundCount(), 2);
  EXPECT_FALSE(ui_.trayPresent());
  EXPECT_FALSE(tool_->service().state().chgAcct.load());

  // The signing tool's login takes dwData 1 only.
  EXPECT_EQ(send(win::WM_COPYDATA, 0, 7), 0);

  // The watchdog's WM_CLOSE shuts the work down and ends the window once.
  EXPECT_EQ(windowEnds_, 0);
  send(win::WM_CLOSE);
  EXPECT_TRUE(tool_->service().state().exit.load());
  EXPECT_EQ(windowEnds_, 1);
}

}  // namespace
}  // namespace qor::print
