// The file jobs as task processing dispatches them.
#include "printtool/files/file_jobs.h"
#include "printtool/tasks/task_processing.h"

namespace qor::print {

// Registers one handler per mode name in table; each handler holds jobs by reference and its own
// copy of the mode and beforeEach, so jobs must outlive every call through the table.
void registerFileJobs(FileJobTable& table, FileJobs& jobs, std::function<void()> beforeEach) {
  struct Mode {
    const char* name;
    int flag;
  };
  // flag is passed unchanged as set's third argument; here it is 1 only for SAVEAS, LIST_LOG and
  // UPLOAD_LOG.
  static constexpr Mode kModes[] = {{"OPEN", 0},     {"SAVE", 0},      {"SAVEAS", 1},     {"EDIT", 0},
                                    {"UPLOAD", 0},   {"NEW_DIR", 0},   {"RENAME_DIR", 0}, {"RENAME_FILE", 0},
                                    {"DEL_FILE", 0}, {"MOVE_FILE", 0}, {"LIST", 0},       {"SEND_MAIL", 0},
                                    {"LIST_LOG", 1}, {"UPLOAD_LOG", 1}};
  for (const auto& m : kModes) {
    std::string mode = m.name;
    table.set(
        mode,
        [&jobs, mode, beforeEach](const FileJobRequest& request, FileJobOutcome& outcome) {
          // beforeEach runs ahead of run, so it is outside the lock that run takes.
          if (beforeEach) beforeEach();
          auto r = jobs.run(mode, request.jobText, JobIds{request.uid, request.lid, request.sid, request.baseUrl});
          // run gives nullopt only for a mode FileJobs has no handler for; outcome is then left as
          // the caller passed it.
          if (!r) return;
          outcome.message = std::move(r->message);
          outcome.content = std::move(r->content);
          outcome.sn = std::move(r->sn);
          outcome.idx = std::move(r->idx);
        },
        m.flag);
  }
}

}  // namespace qor::print
