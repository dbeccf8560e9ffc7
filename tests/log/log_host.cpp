// A stand-in tool for the message-window tests: owns a logger and a main window answering the
// window commands, and takes orders on standard input (acknowledged on standard error, since the
// message window it starts writes to the standard output it inherits).
//   log_host --data DIR --install DIR --profile FILE --tool print|sign --area NAME [--intake NAME]
//            [--console own]
// Orders: "log TEXT" (\r and \n written as escapes), "many N TEXT", "start", "status" (acknowledged
// "window PID", 0 when none runs), "stall MS" (the next command 1026 is answered MS late, as by a
// busy main thread; "stalling" is acknowledged when it begins, then "stalled answer taken" or
// "stalled answer lost"), "quit".
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "common/log.h"
#include "platform/window_messages.h"

using namespace qor;

namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'r' || s[i + 1] == 'n')) {
      out.push_back(s[i + 1] == 'r' ? '\r' : '\n');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void ack(const std::string& what) {
  std::string line = what + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, install, profile, tool = "print", area, intake, console;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--data") data = v;
    if (k == "--install") install = v;
    if (k == "--profile") profile = v;
    if (k == "--tool") tool = v;
    if (k == "--area") area = v;
    if (k == "--intake") intake = v;
    if (k == "--console") console = v;
  }
  LogConfig config =
      tool == "sign" ? LogConfig::forSigningTool(profile, install) : LogConfig::forPrintTool(profile, install);
  // Unless told otherwise the window writes to our standard output, which the test reads.
  config.windowOwnConsole = console == "own";
  if (!area.empty()) config.windowArea = config.windowAreaFallback = area;
  if (!intake.empty()) config.intakeArea = config.intakeAreaFallback = intake;
  Logger logger(config);
  logger.open(data);
  logger.createWindowArea();
  if (!intake.empty()) logger.createIntakeArea();

  std::atomic<uint64_t> stallMs{0};
  std::unique_ptr<win::MessageWindow> window;
  window = win::MessageWindow::create("QorLogHost", "墨舟工具", [&](const win::Message& m) -> intptr_t {
    bool stalled = false;
    if (m.msg == win::WM_COMMAND && win::loWord(m.wParam) == logchannel::kCmdFlush) {
      if (uint64_t ms = stallMs.exchange(0)) {
        ack("stalling");
        qor::clock().sleepMs(ms);
        stalled = true;
      }
    }
    if (stalled) win::whenAnswered([](bool taken) { ack(taken ? "stalled answer taken" : "stalled answer lost"); });
    if (auto answer = logger.answerWindowMessage(m.msg, m.wParam)) return *answer;
    if (m.msg == win::WM_CLOSE) window->quit();
    return 0;
  });
  if (!window) return 2;
  ack("ready " + window->ref().id);

  std::thread orders([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("log ", 0) == 0) {
        logger.log(unescape(line.substr(4)));
        ack("ok");
      } else if (line.rfind("many ", 0) == 0) {
        size_t sp = line.find(' ', 5);
        int n = std::stoi(line.substr(5, sp - 5));
        std::string text = sp == std::string::npos ? "" : line.substr(sp + 1);
        for (int i = 1; i <= n; ++i) logger.log(text + " " + std::to_string(i));
        ack("ok");
      } else if (line.rfind("stall ", 0) == 0) {
        stallMs = std::stoull(line.substr(6));
        ack("ok");
      } else if (line == "status") {
        ack("window " + std::to_string(logger.messageWindowPid()));
      } else if (line == "start") {
        ack(logger.startMessageWindow() ? "started " + std::to_string(logger.messageWindowPid()) : "nostart");
      } else if (line == "quit") {
        break;
      }
    }
    window->quit();
  });
  while (window->pump(200)) {
  }
  orders.join();
  window.reset();
  logger.shutdown();
  logger.close();
  ack("bye");
  return 0;
}
