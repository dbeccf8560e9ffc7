/*
 * Follows one tool until its process ends. run() echoes the arguments, opens the shared area and
 * finds the tool's window by a presence command. It asks the tool for its line total and history
 * size and prints the tail of a copy of its current log file. It then polls with a flush command:
 * each positive answer is the number of bytes the tool placed in the area, which showBatch prints,
 * and pauseAfterPull paces the next poll. Every failure path shows the closing prompt and returns
 * 0.
 */
#include "msgwindow/tracepane.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/log_channel.h"
#include "msgwindow/batch.h"
#include "msgwindow/texts.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace qor::tracepane {

namespace lc = logchannel;

namespace {

// This pause applies after a pull that found nothing.
constexpr uint64_t kIdlePauseMs = 1000;
// After a batch well short of the area the next pull waits this long, so lines gather into bigger
// batches instead of the window spinning on a tool that logs steadily.
constexpr uint64_t kGatherPauseMs = 50;

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps, so a string shorter than the prefix simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

void line(Console& c, std::string_view text) {
  std::string s(text);
  s.push_back('\n');
  c.write(s);
}

// The tool's answer is waited for as long as the tool lives, however busy its main thread is: a
// command given up on would leave the batch placed for it to nobody.
std::optional<intptr_t> command(const win::WindowRef& w, uint16_t id) {
  return win::sendMessage(w, win::WM_COMMAND, id, 0, {}, win::kWaitWhileAlive);
}

// The first window of the process that answers the presence test.
std::optional<win::WindowRef> findToolWindow(long pid) {
  // A missing or unparsable -/PID: leaves pid 0, so no window is searched for.
  if (pid <= 0) return std::nullopt;
  for (const auto& w : win::windowsOfProcess(pid))
    if (command(w, lc::kCmdPresence) == lc::kPresenceAnswer) return w;
  return std::nullopt;
}

void showHistory(Console& c, const std::string& logFolder, long total, long historySize) {
  const LocalTime now = clock().localTime();
  const std::string folder = lc::collapseSeparators(logFolder + "/log/");
  std::string file = folder + lc::dayFileName(now);
  // The day's file is preferred; the hour's file is the fallback, and with neither file no history
  // is shown.
  if (!fileExists(file)) file = folder + lc::hourFileName(now);
  if (!fileExists(file)) return;

  // A copy, so the tool can go on writing its file meanwhile.
  std::string reserved = uniqueTempFileName(tempFolder(), "~z~");
  std::string copy = reserved;
  // The dot counts only if no '/' follows it, that is, only if it lies in the file-name part of
  // the path.
  if (size_t dot = copy.rfind('.'); dot != std::string::npos && copy.find('/', dot) == std::string::npos)
    copy = copy.substr(0, dot) + ".log";
  std::string bytes;
  // This short-circuits: an empty reserved name, a failed copy or a failed read all leave readable
  // false.
  bool readable = !reserved.empty() && copyFileOver(file, copy) && readWholeFile(copy, bytes);
  if (!reserved.empty()) {
    ::unlink(reserved.c_str());
    ::unlink(copy.c_str());
  }
  if (!readable) {
    c.write(text::kCopyOpenFailed);
    return;
  }
  auto pieces = historyPieces(bytes);
  long counter = total;
  // The counter runs down from total; for example, with total 10, historySize 3 and 10 complete
  // pieces it takes the values 10 to 1, so only the last two pieces are shown.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (counter < historySize) line(c, std::string(text::kPrompt) + ansiToUtf8(pieces[i]));
    --counter;
  }
  // The text after the last CR LF is always printed, as an empty prompt when the file ends with CR
  // LF.
  line(c, std::string(text::kPrompt) + ansiToUtf8(pieces.back()));
}

void showBatch(Console& c, const SharedMemory& area, intptr_t size) {
  char head[96];
  // A header longer than 96 bytes is cut by snprintf.
  std::snprintf(head, sizeof head, std::string(text::kBatchSize).c_str(), static_cast<int>(size));
  line(c, head);
  // A reported size beyond the area is clamped, so the copy never reads past the mapping.
  const size_t n = std::min(static_cast<size_t>(size), area.size());
  std::string buffer;
  try {
    // The two extra zero bytes give batchText a zero UTF-16 unit right after the copied data.
    buffer.assign(n + 2, '\0');
  } catch (const std::bad_alloc&) {
    line(c, text::kBatchBufferFailed);
    return;
  }
  std::copy(area.data(), area.data() + n, buffer.begin());
  c.write(batchOutput(buffer));
}

void closingPrompt(Console& c) {
  line(c, text::kClosingPrompt);
  c.waitForKey();
}

}  // namespace

uint64_t pauseAfterPull(intptr_t bytes) {
  if (bytes <= 0) return kIdlePauseMs;
  // At half the area or more, the pause is 0 and the next pull follows at once.
  return static_cast<size_t>(bytes) >= lc::kAreaSize / 2 ? 0 : kGatherPauseMs;
}

Arguments parseArguments(const std::vector<std::string>& argv) {
  Arguments a;
  a.areaName = std::string(lc::kDefaultArea);
  // Unknown arguments are ignored, and a repeated switch overrides an earlier one.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (startsWith(arg, "-/PID:")) {
      a.pid = std::strtol(std::string(arg.substr(6)).c_str(), nullptr, 10);
    } else if (startsWith(arg, "-/NAME:")) {
      a.areaName = std::string(arg.substr(7));
    } else if (startsWith(arg, "-/LOG:")) {
      a.logFolder = std::string(arg.substr(6));
    }
  }
  return a;
}

int run(const std::vector<std::string>& argv, Console& c) {
  c.setTitle(text::kTitle);
  for (const auto& a : argv) line(c, a);
  line(c, text::kPrompt);
  const Arguments args = parseArguments(argv);

  auto area = SharedMemory::open(args.areaName, lc::kAreaSize);
  if (!area) {
    line(c, text::kAreaOpenFailed);
    closingPrompt(c);
    return 0;
  }
  line(c, text::kAreaLinked);

  auto tool = findToolWindow(args.pid);
  if (!tool) {
    line(c, text::kToolNotFound);
    // The area is released before the prompt blocks on a key press.
    area.reset();
    closingPrompt(c);
    return 0;
  }
  line(c, text::kToolFound);

  // A command that gets no answer counts as 0.
  const long total = static_cast<long>(command(*tool, lc::kCmdLineTotal).value_or(0));
  const long historySize = static_cast<long>(command(*tool, lc::kCmdHistorySize).value_or(0));
  line(c, text::kLoadingHistory);
  showHistory(c, args.logFolder, total, historySize);

  // The loop ends only when the tool's process has ended; a failed flush reads as 0 and takes the
  // idle pause.
  while (!processHasEnded(args.pid)) {
    const intptr_t n = command(*tool, lc::kCmdFlush).value_or(0);
    if (n > 0) showBatch(c, *area, n);
    if (const uint64_t pause = pauseAfterPull(n)) clock().sleepMs(pause);
  }
  return 0;
}

}  // namespace qor::tracepane
