#include <gtest/gtest.h>

#include <thread>

#include "ui/scripted/scripted_ui.h"
#include "ui/timer_table.h"

namespace qor::ui {
namespace {

// Only the title is set; the other FileDialog fields keep their defaults.
FileDialog titled(const char* title) {
  FileDialog d;
  d.title = title;
  return d;
}

TEST(ScriptedUi, AnswersFromTheQueueThenDismissesAndRecordsEverything) {
  ScriptedUi ui;
  // The first box takes the queued IDYES, so every later box meets an empty queue.
  ui.queueAnswer(IDYES);
  EXPECT_EQ(ui.messageBox({"訊息", "墨舟工具已在執行，是要重新登入新帳號嗎？", Buttons::YesNo, Icon::Question}), IDYES);
  // Queue empty: each kind gets its dismissive answer.
  EXPECT_EQ(ui.messageBox({"訊息", "a", Buttons::YesNo}), IDNO);
  // A box with only OK can answer nothing but IDOK, and an OK/Cancel box is dismissed with
  // IDCANCEL.
  EXPECT_EQ(ui.messageBox({"訊息", "b", Buttons::Ok}), IDOK);
  EXPECT_EQ(ui.messageBox({"訊息", "c", Buttons::OkCancel}), IDCANCEL);
  auto shown = ui.shown();
  // Boxes answered by the fallback are recorded too, so all four appear in the order they were
  // shown.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].caption, "訊息");
  EXPECT_EQ(shown[0].text, "墨舟工具已在執行，是要重新登入新帳號嗎？");
  EXPECT_EQ(shown[0].buttons, Buttons::YesNo);
  EXPECT_EQ(shown[0].icon, Icon::Question);
  EXPECT_EQ(shown[0].answer, IDYES);
  EXPECT_EQ(shown[3].answer, IDCANCEL);
}

TEST(ScriptedUi, QuestionWithoutNoButtonCanOnlyAnswerYes) {
  ScriptedUi ui;
  // The third field says whether the dialog offers No; with nothing queued, such a question is
  // dismissed with IDNO.
  EXPECT_EQ(ui.question({"執行", "是否執行?", true}), IDNO);
  ui.queueAnswer(IDNO);
  // The queued IDNO does not fit a dialog without No, so this one gets IDYES and IDNO stays queued
  // for the next question that can take it.
  EXPECT_EQ(ui.question({"執行", "只能是", false}), IDYES) << "a dialog without 否 cannot answer no";
  EXPECT_EQ(ui.question({"執行", "是否執行?", true}), IDNO) << "the queued answer waited for a dialog that can take it";
}

TEST(ScriptedUi, FileAndPrinterDialogsCancelWhenNothingQueued) {
  ScriptedUi ui;
  // A default printer does not count as a choice: with nothing queued the dialog cancels.
  EXPECT_FALSE(ui.choosePrinter({{"P1"}, "P1"}));
  ui.queuePrinter("PDF");
  EXPECT_EQ(ui.choosePrinter({{"PDF"}, ""}).value_or(""), "PDF");
  EXPECT_TRUE(ui.openFiles(titled("開啟")).empty());
  ui.queuePaths({"/tmp/a", "/tmp/b"});
  // All queued paths go to the one open dialog; the next queue then serves the folder dialog.
  EXPECT_EQ(ui.openFiles(titled("開啟")).size(), 2u);
  ui.queuePaths({"/tmp/dir"});
  EXPECT_EQ(ui.chooseFolder(titled("目錄")).value_or(""), "/tmp/dir");
  EXPECT_FALSE(ui.saveFile(titled("存檔")));
  // Six dialogs were shown: two printer dialogs, two open dialogs, one folder dialog and one save
  // dialog, cancelled ones included.
  EXPECT_EQ(ui.shown().size(), 6u);
}

TEST(ScriptedUi, TrayAddFailsWhenPresentAndModifyNeedsAnIcon) {
  ScriptedUi ui;
  // Modify fails while no tray icon has been added.
  EXPECT_FALSE(ui.trayModify(141, "x")) << "modify before add";
  EXPECT_TRUE(ui.trayAdd(131, "列印服務(ver:1.0)"));
  EXPECT_FALSE(ui.trayAdd(131, "again"));
  EXPECT_TRUE(ui.trayModify(154, "網路斷線"));
  EXPECT_EQ(ui.trayIcon(), 154);
  EXPECT_EQ(ui.trayTooltip(), "網路斷線");
  ui.trayRemove();
  EXPECT_FALSE(ui.trayPresent());
  // Only the three calls that succeeded, the add, the modify and the remove, count as changes.
  EXPECT_EQ(ui.trayChanges().size(), 3u);
}

TEST(ScriptedUi, LoginWindowStartsWithItsResourceTextsAndClicksReachTheHandler) {
  ScriptedUi ui;
  EXPECT_EQ(ui.mainWindowTitle(), "墨舟工具");
  EXPECT_EQ(ui.control(control::kGroupBox).text, "ZQ 驗證");
  EXPECT_EQ(ui.control(control::kRememberPassword).text, "記住密碼");
  EXPECT_FALSE(ui.control(control::kOrgList).visible) << "organisation list hidden until asked for";
  std::vector<int> commands;
  ui.setCommandHandler([&](int id) { commands.push_back(id); });
  ui.click(control::kAutoLogin);
  // A check box flips its checked state before the handler sees its command.
  EXPECT_TRUE(ui.control(control::kAutoLogin).checked) << "a check box toggles before its command arrives";
  ui.setEnabled(control::kLogin, false);
  // This click on a disabled button reaches no handler, so only two commands are expected.
  ui.click(control::kLogin);
  ui.setEnabled(control::kLogin, true);
  ui.click(control::kLogin);
  EXPECT_EQ(commands, (std::vector<int>{control::kAutoLogin, control::kLogin})) << "a disabled button is not clickable";
  ui.setListItems(control::kOrgList, {"法務部(moj)", "地檢署(tpc)"});
  // Index 5 is out of range for a two-item list, so the list keeps no selection (-1).
  ui.setSelected(control::kOrgList, 5);
  EXPECT_EQ(ui.control(control::kOrgList).selected, -1);
}

TEST(ScriptedUi, DialogsFromManyThreadsAreAllRecorded) {
  ScriptedUi ui;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&ui, i] { ui.messageBox({"訊息", std::to_string(i)}); });
  // waitForShown blocks until eight dialogs are recorded, so the count is checked only after every
  // thread has shown its box.
  EXPECT_TRUE(ui.waitForShown(8));
  for (auto& t : threads) t.join();
  EXPECT_EQ(ui.shown().size(), 8u);
}

TEST(ManualTimerTable, FiresDueTimersInDeadlineOrderOnTheCallersThread) {
  ManualClock clock;
  ManualTimerTable timers(clock);
  std::vector<std::pair<int, uint64_t>> fired;
  const auto start = clock.tickMs();
  timers.setHandler([&](int id) {
    fired.emplace_back(id, clock.tickMs() - start);
    // One-shot timers kill themselves, as the tool's handlers do.
    if (id != 203) timers.kill(id);
    if (id == 102) timers.arm(105, 10);
  });
  timers.arm(102, 100);
  timers.arm(116, 10);
  timers.arm(203, 1000);
  // Stepping 2500 ms fires each deadline in turn. Timer 116 fires at 10 and is killed. Timer 102
  // fires at 100 and arms 105 for 110, and 105 fires at 110. The periodic 203 fires at 1000 and
  // 2000. Inside the handler the clock reads each deadline.
  timers.advanceMs(2500);
  std::vector<std::pair<int, uint64_t>> expected{{116, 10}, {102, 100}, {105, 110}, {203, 1000}, {203, 2000}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.tickMs() - start, 2500u);
  EXPECT_TRUE(timers.armed(203));
  EXPECT_FALSE(timers.armed(102));
  // 2500 ms have passed and 203 is next due at 3000, which leaves 500 ms.
  EXPECT_EQ(timers.msUntilNext(), 500u);
}

TEST(ManualTimerTable, RearmingRestartsTheTimerAndTiesKeepArmOrder) {
  ManualClock clock;
  ManualTimerTable timers(clock);
  std::vector<int> fired;
  timers.setHandler([&](int id) {
    fired.push_back(id);
    timers.kill(id);
  });
  timers.arm(1, 50);
  timers.arm(2, 100);
  timers.arm(3, 100);
  timers.advanceMs(40);
  timers.arm(1, 100);  // now due at 140
  // The clock reaches 140: timers 2 and 3, both due at 100, fire in the order they were armed,
  // then 1 fires at its restarted deadline.
  timers.advanceMs(100);
  EXPECT_EQ(fired, (std::vector<int>{2, 3, 1}));
  timers.arm(9, 0);
  // A zero period is raised to kMinimumTimerPeriodMs.
  EXPECT_EQ(timers.periodOf(9), kMinimumTimerPeriodMs) << "a zero period must not fire without end";
}

TEST(ManualTimerTable, KillFromAnotherThreadStopsTheTimer) {
  ManualClock clock;
  ManualTimerTable timers(clock);
  int fired = 0;
  timers.setHandler([&](int) { ++fired; });
  timers.arm(200, 1000);
  // The kill runs and is joined before any time passes, so advancing 5000 ms fires nothing.
  std::thread([&] { timers.kill(200); }).join();
  timers.advanceMs(5000);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace qor::ui
