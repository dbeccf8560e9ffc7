#pragma once
// The signing tool put together once start-up has decided to run: the log with the message window
// channel, the ZQ request client, the main window with its timers and supervision, and the background
// version check. The program around it adds the event loop, the window endpoint and the signals.
//
// Seams: the card reader monitor and the card login are the real ones (CardParts) when the tool is
// built with them; otherwise the parts handed in through WindowParts, and parts that do nothing for
// those left out (the bridge server, the tray menu and the print tool hand-off so far).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/request_client.h"
#include "common/update.h"
#include "platform/window_messages.h"
#include "signtool/card_parts.h"
#include "signtool/startup/startup.h"
#include "signtool/window/main_window.h"
#include "ui/session_watch.h"
#include "ui/timer_table.h"
#include "ui/ui.h"

namespace qor::sign {

// The tool's log files, echoed to the standard error stream for whoever started the tool.
class ToolLog final : public LogSink {
 public:
  explicit ToolLog(const StartupContext& context);
  void log(std::string_view text, bool fileOnly) override;
  Logger logger;
};

class SignTool {
 public:
  // endMainWindow ends the event loop (and with it the tool).
  SignTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, std::function<void()> endMainWindow,
           WindowParts parts = {});
  // The tool as it ships: the card monitor and the card login through the real Cardsmith.
  struct WithCard {};
  SignTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers, std::function<void()> endMainWindow,
           WithCard);
  ~SignTool();
  SignTool(const SignTool&) = delete;
  SignTool& operator=(const SignTool&) = delete;

  // Window initialisation; false when the dialog ended at once (the tool then ends).
  bool open();
  intptr_t onWindowMessage(const win::Message& message);
  // Ends the tool as its exit command would; the reason is logged.
  void end(const std::string& reason);
  // After the event loop.
  void close();

  SignToolWindow& window() { return *window_; }
  // The card side, when built with it (nullptr otherwise).
  CardParts* card() { return card_.get(); }
  Logger& logger() { return log_.logger; }
  // The dialog's result once it ended (1 OK, 0 failure); -1 while it runs.
  int result() const { return result_.load(); }

 private:
  bool backgroundCheck();
  void build(ui::Ui& ui, ui::TimerTable& timers, WindowParts parts, bool withCard);

  const StartupContext context_;
  ToolLog log_;
  RequestClient zq_;
  RequestClient updateClient_;
  std::function<void()> endMainWindow_;
  std::unique_ptr<update::SelfUpdate> updates_;
  std::unique_ptr<CardParts> card_;
  std::unique_ptr<SignToolWindow> window_;
  // The system's sleep, wake-up, session changes and shutdown, handed to the window on its thread.
  std::unique_ptr<ui::SessionWatch> sessionWatch_;
  std::atomic<int> result_{-1};
};

}  // namespace qor::sign
