#pragma once
// The window side of the card monitor: the reader list (combo box 1000), the user's reader choice,
// and the card presence supervision of timers 102 and 103. Runs on the window thread; reads the
// flags the monitor thread keeps in CardState.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "signtool/card/card_component.h"
#include "signtool/reader/pcsc_reader.h"
#include "signtool/reader/sign_state.h"
#include "signtool/startup/timer_ids.h"
#include "ui/ui.h"

namespace qor::sign {

inline constexpr int kTimerReaderRefresh = timer::kReaderRefresh;
inline constexpr int kTimerInitialDetection = timer::kInitialDetection;

// Fills the tool's texts: each %s or %d takes the next value, already formatted by the caller.
std::string fillText(const char* format, std::initializer_list<std::string_view> values);

// The card number of the card in `reader`, read through the card component (a fresh read); none
// when the component does not start or no card answers.
std::optional<std::string> readCardLabel(CardComponent& card, const std::string& reader);

class ReaderWindow {
 public:
  // What the login side offers the reader list.
  struct LoginLink {
    std::function<void(const std::string& cardNumber)> recallPin;
    std::function<std::string()> rememberedCardNumber;  // LAST_DEVICE_CARD
  };

  ReaderWindow(ui::Ui& ui, CardComponent& card, CardState& state, PcscReader& monitorReader, SignSettings& settings,
               const SignHooks& hooks, LogSink& log);

  void setLoginLink(LoginLink link) { login_ = std::move(link); }

  // Fills the reader list; timer is the caller's timer number (-1 none, 104 the initial detection).
  void refreshReaderList(int timer);
  // Timer 103: a requested refresh, unless one runs.
  void onRefreshTimer();
  // Selection change of combo box 1000 by the user.
  void onReaderSelected();
  // Timer 102, every second.
  void onPresenceTimer();
  void cardAbsent();
  void cardPresent();

  // The reader name the card operations use ("" when none is selected).
  std::string selectedReader() const { return state_.selection().text; }

 private:
  void selectReader(int index, const std::string& name);

  ui::Ui& ui_;
  CardComponent& card_;
  CardState& state_;
  PcscReader& monitorReader_;
  SignSettings& settings_;
  const SignHooks& hooks_;
  LogSink& log_;
  LoginLink login_;
};

}  // namespace qor::sign
