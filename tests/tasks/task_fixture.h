#pragma once
// Task processing against the office server simulator: one engine pointed at the simulator's
// document system, the scripted user interface, a printer choice the test scripts, a profile and a
// temporary folder of the test's own.
#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "printtool/tasks/task_processing.h"
#include "printtool/work/login_state.h"
#include "printtool/work/print_work.h"
#include "printtool/work/work_state.h"
#include "support/log_collector.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted/scripted_ui.h"

namespace qor::test {

using TaskLog = qor::test::LogCollector;

// The printers the test's workstation has, and what the user picks in the printer dialog.
class ScriptedPrinters final : public print::PrinterChoice {
 public:
  std::optional<print::ChosenPrinter> lookup(const std::string& name) override {
    if (!known.count(name)) return std::nullopt;
    return print::ChosenPrinter{name, "", "file:///dev/null", 1};
  }
  std::optional<print::ChosenPrinter> dialog() override {
    ++dialogs;
    if (!pick) return std::nullopt;
    return print::ChosenPrinter{*pick, "", "file:///dev/null", 1};
  }
  std::set<std::string> known;
  std::optional<std::string> pick;
  int dialogs = 0;
};

class TaskTest : public SharedSimTest {
 protected:
  static void SetUpTestSuite() { startPlainSim(); }
  void SetUp() override;
  void TearDown() override;

  void setProfile(const char* section, const char* key, const std::string& value);
  std::string profileValue(const char* section, const char* key);
  // Queues a job (JSON text) for A1; its "sid" and "lid".
  Json::Value queue(const std::string& json);
  // One task processing for A1 with the job's LID.
  void process(const std::string& lid = "");
  Json::Value reports() { return sim->ledger("reports"); }
  int pageCount(const std::string& page) { return static_cast<int>(sim->requests(0, page).size()); }
  std::string tempFolder() const { return dir->file("tmp") + "/"; }

  static inline OfficeSimProcess*& sim = sim_;
  std::unique_ptr<TempDir> dir;
  std::string profilePath;
  TaskLog log;
  ui::ScriptedUi ui;
  ScriptedPrinters printers;
  print::PrintWorkState state;
  print::LoginState login;
  std::unique_ptr<print::CPrintEng> engine;
  std::unique_ptr<print::TaskProcessing> tasks;
};

}  // namespace qor::test
