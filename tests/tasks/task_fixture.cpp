/*
 * Builds the setting for each task test: account A1 on the shared simulator, and a temporary
 * folder holding the profile and the print temp folder. It also sets up a logged-in state, an
 * engine aimed at the simulator's document system, and a TaskProcessing whose context points at
 * the fixture's own members. Helpers write and read that profile, queue jobs and run one
 * processing round for A1.
 */
#include "task_fixture.h"

#include <json/reader.h>

#include <cstdlib>
#include <filesystem>

#include "platform/profile_ini.h"

namespace qor::test {

void TaskTest::SetUp() {
  SharedSimTest::SetUp();
  // A fatal failure in the shared setup leaves no usable simulator, so nothing more is set up.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sim->addAccount("A1", "pw"));
  dir = std::make_unique<TempDir>();
  std::filesystem::create_directories(dir->file("tmp"));
  // No print server here: nothing the tests do may reach the workstation's own queues.
  setenv("CUPS_SERVER", dir->file("no-cupsd.sock").c_str(), 1);
  profilePath = dir->file("QorPrint.ini");
  setProfile("SYSTEM", "PRINT_TEMP_FOLDER", tempFolder());
  // Debug is on by default; tests that need real printing set it back to 0.
  setProfile("SYSTEM", "PRINT_DEBUG", "1");
  login.setCurrent({"A1", "TOKEN-1", "VC-1", ""});
  engine = std::make_unique<print::CPrintEng>(log);
  engine->setDocumentSystemUrl(sim->papyraUrl());
  print::TaskContext context;
  context.profilePath = profilePath;
  context.programFolder = dir->path() + "/";
  context.log = &log;
  context.ui = &ui;
  context.state = &state;
  context.login = &login;
  context.printers = &printers;
  tasks = std::make_unique<print::TaskProcessing>(context);
}

void TaskTest::TearDown() {
  // Objects are released in reverse order of creation: the processing first, then the engine, and
  // the folder last.
  tasks.reset();
  engine.reset();
  dir.reset();
}

void TaskTest::setProfile(const char* section, const char* key, const std::string& value) {
  // A failed ASSERT here returns only from this helper, and the calling test goes on.
  ASSERT_TRUE(ini::writeString(section, key, value, profilePath));
}

std::string TaskTest::profileValue(const char* section, const char* key) {
  return ini::getString(section, key, "", 512, profilePath);
}

Json::Value TaskTest::queue(const std::string& json) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // On bad JSON a non-fatal failure is recorded and a null value is returned, so the caller's
  // job["lid"] reads as an empty string.
  if (!reader->parse(json.data(), json.data() + json.size(), &v, &errors)) {
    ADD_FAILURE() << "bad job JSON: " << errors;
    return {};
  }
  // Jobs belong to A1 unless the JSON names its own uid.
  if (!v.isMember("uid")) v["uid"] = "A1";
  Json::Value queued = sim->queueJob(v);
  if (queued.isNull()) ADD_FAILURE() << "the simulator refused the job " << json;
  return queued;
}

void TaskTest::process(const std::string& lid) {
  engine->loginId = lid;
  tasks->process("A1", *engine);
}

}  // namespace qor::test
