// The file type dialog and the parameter dialog through the scripted user interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "docprint_support.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/printing/file_app.h"
#include "printtool/window/tool_dialogs.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::print {
namespace {

using ui::DialogAction;

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // No print server here: the type rows fall back to EXT_PRINT alone.
    setenv("CUPS_SERVER", dir_.file("no-cupsd.sock").c_str(), 1);
    // The profile lives in the temporary folder, which doubles as the program folder. Its ext
    // subfolder is what the file type dialog lists.
    profile_ = dir_.file("QorPrint.ini");
    ASSERT_TRUE(createFolderLevels(dir_.file("ext")));
  }
  // Removed so later tests in the same process are not pointed at the missing socket.
  void TearDown() override { unsetenv("CUPS_SERVER"); }
  DocPrintContext context() {
    DocPrintContext ctx;
    ctx.profilePath = profile_;
    ctx.programFolder = dir_.path();
    ctx.log = &log_;
    ctx.ui = &ui_;
    return ctx;
  }
  test::TempDir dir_;
  std::string profile_;
  test::KeptLog log_;
  ui::ScriptedUi ui_;
};

TEST_F(Dialogs, FileTypeDialogListsTheExtFolderAndHandlesItsButtons) {
  // The two .txt files describe the types xyz and qqz. test.page.txt is a sample page, not a type,
  // and sample.xyz is xyz's sample file.
  ASSERT_TRUE(writeWholeFile(dir_.file("ext/xyz.txt"), "XYZ 說明"));
  ASSERT_TRUE(writeWholeFile(dir_.file("ext/qqz.txt"), "QQZ 說明"));
  ASSERT_TRUE(writeWholeFile(dir_.file("ext/test.page.txt"), "a sample, not a type"));
  ASSERT_TRUE(writeWholeFile(dir_.file("ext/sample.xyz"), "x"));
  std::string args = dir_.file("args");
  std::string program = dir_.file("prog");
  ASSERT_TRUE(writeWholeFile(program, "#!/bin/sh\necho \"$@\" > '" + args + "'\n"));
  chmod(program.c_str(), 0755);
  // The command for xyz: the two %s are filled with the sample file and the chosen printer, and -x
  // is passed as it stands.
  ASSERT_TRUE(ini::writeString("EXT_PRINT", "xyz", program + " \"%s\" \"%s\" -x", profile_));

  DocPrinter printer(context());
  FileAppDialog dialog(printer, context());
  ui_.queueDialogActions({{DialogAction::SelectRow, 1, 0},
                          {DialogAction::ClickCell, 0, kFileAppButtonColumn},    // qqz: no sample
                          {DialogAction::ClickCell, 1, kFileAppButtonColumn}});  // xyz: its program
  ui_.queuePrinter(std::string("office"));
  ui_.queuePrinter(std::string("辦公室"));
  // The queued actions are played in order while the dialog shows. Selecting row 1 shows xyz's
  // description. Clicking qqz's button finds no sample. Clicking xyz's button runs its program
  // with the sample file.
  dialog.show();

  auto reports = ui_.reportDialogs();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, "檔案格式支援檢測");
  EXPECT_EQ(reports[0].columns, (std::vector<std::string>{"序號", "檔案格式", "應用關聯", "命令", "檢測"}));
  ASSERT_EQ(reports[0].rows.size(), 2u);
  // The rows are numbered from 01 in type order. A type with no EXT_PRINT entry has empty
  // association and command cells.
  EXPECT_EQ(reports[0].rows[0], (std::vector<std::string>{"01", "qqz", "", "", ""}));
  EXPECT_EQ(reports[0].rows[1], (std::vector<std::string>{"02", "xyz", "自訂", program + " \"%s\" \"%s\" -x", ""}));
  EXPECT_EQ(reports[0].buttonText, "列印測試頁");
  EXPECT_EQ(ui_.descriptionsShown(), std::vector<std::string>{"XYZ 說明"});

  auto shown = ui_.shown();
  bool noSample = false;
  for (const auto& s : shown) noSample |= s.text == "測試檔不存在";
  EXPECT_TRUE(noSample);
  // The program runs on its own, so the test waits up to 5 seconds for its arguments to appear.
  ASSERT_TRUE(test::waitUntil([&] { return fileExists(args); }, 5000, 10));
  std::string got;
  ASSERT_TRUE(readWholeFile(args, got));
  // The command line shows the sample file and the second of the two queued printer names.
  EXPECT_EQ(got, dir_.file("ext/sample.xyz") + " 辦公室 -x\n");
}

TEST_F(Dialogs, ShippedExtFolderHasADescriptionAndASampleForEveryPrintableType) {
  DocPrintContext ctx = context();
  // Points at the built program folder, so the rows come from the ext folder that is shipped.
  ctx.programFolder = std::string(QOR_BIN_DIR) + "/";
  DocPrinter printer(ctx);
  FileAppDialog dialog(printer, ctx);
  auto rows = dialog.rows();
  std::vector<std::string> types;
  for (const auto& r : rows) {
    types.push_back(r.extension);
    EXPECT_FALSE(dialog.description(r).empty()) << r.extension;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"docx", "pdf", "png", "txt"}));
  // docx is not checked for a sample; only pdf, png and txt must have one.
  for (const char* t : {"pdf", "png", "txt"}) EXPECT_FALSE(dialog.sampleFile(t).empty()) << t;
  EXPECT_EQ(dialog.sampleFile("txt"), ctx.programFolder + "ext/test.page.txt");
}

TEST_F(Dialogs, ParamSetShowsTheProfileAndStoresAChangedChoice) {
  ASSERT_TRUE(ini::writeString("SYSTEM", "SAVE_AS_FOLDER", "/home/u/公文", profile_));
  int browsed = 0;
  ParamSetHooks hooks;
  // Stands in for the folder browser. It writes a new SAVE_AS_FOLDER into the profile, which the
  // dialog then shows.
  hooks.chooseSaveFolder = [&] {
    ++browsed;
    ini::writeString("SYSTEM", "SAVE_AS_FOLDER", "/home/u/新資料夾", profile_);
  };
  ui_.queueDialogActions({{DialogAction::Browse}, {DialogAction::ChooseCached}});
  runParamSetDialog(ui_, profile_, hooks);
  EXPECT_EQ(browsed, 1);
  auto shown = ui_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ui::ShownKind::ParamSet);
  EXPECT_EQ(shown[0].text, "/home/u/新資料夾");
  // The ChooseCached action stores 1 in DEBUG/ReadCach.
  EXPECT_EQ(ini::getInt("DEBUG", "ReadCach", 0, profile_), 1);

  // Left as it was: nothing written.
  ASSERT_TRUE(ini::writeString("DEBUG", "ReadCach", "7", profile_));
  // No actions are queued this time, so the dialog changes nothing and the stored 7 stays.
  runParamSetDialog(ui_, profile_, hooks);
  EXPECT_EQ(ini::getString("DEBUG", "ReadCach", "", 16, profile_), "7");
}

TEST(NotifierLook, SkinFollowsTheDialogSize) {
  test::TempDir dir;
  std::string profile = dir.file("QorPrint.ini");
  // With no NOTIFY_DIALOG_SIZE in the profile, the skin uses bitmap 159. Size 3 switches it to
  // bitmap 161 with its own hover style and colour.
  EXPECT_EQ(notifierSkin(profile).bitmapId, 159);
  ASSERT_TRUE(ini::writeString("SYSTEM", "NOTIFY_DIALOG_SIZE", "3", profile));
  ui::NotifierSkin skin = notifierSkin(profile);
  EXPECT_EQ(skin.bitmapId, 161);
  EXPECT_EQ(skin.hoverStyle, 4);
  EXPECT_EQ(skin.hoverColor, 0xC80000u);
  EXPECT_EQ(skin.red, -1);
}

}  // namespace
}  // namespace qor::print
