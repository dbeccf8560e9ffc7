/*
 * Assembles the signing tool around one log, two request clients, the self-update, an optional
 * card side, the main window and a session watch. Both constructors call build with the same
 * steps; only the source of the window parts differs. open must succeed before the event loop
 * runs. end asks the loop to stop, and close runs after the loop has returned. Window callbacks
 * record the dialog's result in result_, which reads -1 until something ends the dialog.
 */
#include "signtool/sign_tool.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/locations.h"

namespace qor::sign {

ToolLog::ToolLog(const StartupContext& context)
    : logger(LogConfig::forSigningTool(context.profilePath, context.programFolder)) {}

void ToolLog::log(std::string_view text, bool fileOnly) {
  // The string_view need not end in a NUL, so its length is passed to %.* explicitly.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  logger.log(text, fileOnly);
}

// Members are initialised in the order the class declares them, so log_ exists before zq_ and
// updateClient_ receive it as their sink.
SignTool::SignTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers,
                   std::function<void()> endMainWindow, WindowParts parts)
    : context_(context), log_(context), zq_(log_), updateClient_(log_), endMainWindow_(std::move(endMainWindow)) {
  build(ui, timers, parts, false);
}

SignTool::SignTool(const StartupContext& context, ui::Ui& ui, ui::TimerTable& timers,
                   std::function<void()> endMainWindow, WithCard)
    : context_(context), log_(context), zq_(log_), updateClient_(log_), endMainWindow_(std::move(endMainWindow)) {
  build(ui, timers, {}, true);
}

void SignTool::build(ui::Ui& ui, ui::TimerTable& timers, WindowParts parts, bool withCard) {
  const StartupContext& context = context_;
  // Both clients get zq_'s current settings with the install folder set, so updateClient_ also
  // takes over zq_'s other settings.
  RequestClient::Settings s = zq_.settings();
  s.installFolder = context.programFolder;
  zq_.configure(s);
  updateClient_.configure(s);

  update::ToolPaths paths;
  paths.installFolder = context.programFolder;
  // A data folder "/d" gives "/d/temp". With no data folder, "temp" is appended to programFolder
  // directly, with no separator added here.
  paths.updateFolder = (context.dataFolder.empty() ? context.programFolder : context.dataFolder + "/") + "temp";
  paths.profilePath = context.profilePath;
  paths.executablePath = executablePath();
  updates_ = std::make_unique<update::SelfUpdate>(updateClient_, log_, ui, qor::clock(), paths);

  if (withCard) {
    // updates_ must exist before this line because the card parts take it. The card's own window
    // parts then replace whatever parts were handed in.
    card_ = std::make_unique<CardParts>(context, ui, timers, log_, zq_, *updates_);
    parts = card_->windowParts();
  }

  WindowHost host;
  // The result is stored before the loop is asked to end, so result() already holds it when the
  // loop returns.
  host.endDialog = [this](int result) {
    result_ = result;
    if (endMainWindow_) endMainWindow_();
  };
  host.backgroundCheck = [this] { return backgroundCheck(); };
  host.modulePath = [] { return executablePath(); };
  window_ = std::make_unique<SignToolWindow>(context, ui, timers, log_.logger, log_, zq_, parts, std::move(host));
  if (card_) {
    card_->attach(*window_);
    // A pending check run by a signing loop: when the updater takes over, the tool ends as timer 201
    // would end it.
    card_->setVersionCheck([this] {
      if (!backgroundCheck()) return;
      result_ = 1;
      if (endMainWindow_) endMainWindow_();
    });
  }
  // A shutdown arrives as the window system's two messages: the query, then the end itself.
  sessionWatch_ = std::make_unique<ui::SessionWatch>(
      timers, log_, [this](int event) { window_->onPowerEvent(static_cast<uintptr_t>(event)); },
      [this](int change) { window_->onSessionChange(static_cast<uintptr_t>(change)); },
      [this] {
        // The query comes first (true), then the end itself (false).
        window_->onSessionEnd(true);
        window_->onSessionEnd(false);
      });
  timers.setHandler([this](int id) {
    // Timer ids that the session watch claims stop here; every other id goes to the window.
    if (sessionWatch_->onTimer(id)) return;
    window_->onTimer(id);
  });
}

SignTool::~SignTool() {
  // The monitor thread reports its end to the window's worker registry: it ends while the window lives.
  if (card_) card_->stop();
}

bool SignTool::open() {
  // When initialisation fails, the session watch is never started.
  if (!window_->initDialog()) return false;
  sessionWatch_->start();
  return true;
}

bool SignTool::backgroundCheck() {
  return updates_->backgroundCheck() == update::ToolUpdate::Started;
}

intptr_t SignTool::onWindowMessage(const win::Message& message) {
  return window_->onWindowMessage(message);
}

void SignTool::end(const std::string& reason) {
  log_.log(reason, true);
  sessionWatch_->stop();
  // The monitor thread and a login waiting for the server end before the event loop does.
  if (card_) card_->stop();
  zq_.setClosing(true);
  updateClient_.setClosing(true);
  // A result that endDialog already stored is kept; only the running value -1 becomes 1.
  if (result_.load() < 0) result_ = 1;
  if (endMainWindow_) endMainWindow_();
}

void SignTool::close() {
  sessionWatch_->stop();
  if (card_) card_->stop();
  zq_.setClosing(true);
  updateClient_.setClosing(true);
  // close repeats the stops that end makes, so it also works when the loop ended some other way,
  // and then shuts the logger down before closing it.
  log_.logger.shutdown();
  log_.logger.close();
}

}  // namespace qor::sign
