/*
 * Connects the reader combo box to the shared card state. Refreshes list readers through a
 * PcscReader separate from the monitor's and restore the remembered reader. A choice, by the user
 * or by a refresh, is written both to CardState's selection and to the monitor reader's name. The
 * presence timer turns the monitor's flags into absence alerts and card-return handling, using
 * absentTicks as a counter shared with cardPresent.
 */
#include "signtool/reader/reader_window.h"

#include "platform/profile_ini.h"
#include "signtool/reader/reader_texts.h"

namespace qor::sign {
namespace {

// Timer 103 fires every 100 ms and a refresh may show a dialog-free but slow listing: one at a time.
std::atomic<bool> refreshRunning{false};

}  // namespace

std::string fillText(const char* format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (const char* p = format; *p; ++p) {
    // A trailing '%' or any other letter after it is copied as it is. Placeholders beyond the
    // values give nothing: "%s-%d" with {"a"} yields "a-".
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next != values.end()) out += *next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::optional<std::string> readCardLabel(CardComponent& card, const std::string& reader) {
  if (!card.start()) return std::nullopt;
  std::optional<std::string> label;
  if (card.selectReader(reader)) label = card.cardNumber();
  card.end();
  return label;
}

ReaderWindow::ReaderWindow(ui::Ui& ui, CardComponent& card, CardState& state, PcscReader& monitorReader,
                           SignSettings& settings, const SignHooks& hooks, LogSink& log)
    : ui_(ui),
      card_(card),
      state_(state),
      monitorReader_(monitorReader),
      settings_(settings),
      hooks_(hooks),
      log_(log) {}

void ReaderWindow::selectReader(int index, const std::string& name) {
  auto s = state_.selection();
  s.index = index;
  s.text = name;
  state_.setSelection(s);
  monitorReader_.setReaderName(name);
}

void ReaderWindow::refreshReaderList(int timer) {
  PcscReader lister;
  std::vector<std::string> names;
  size_t total = 0;
  // This call lists the readers only to check that the service has them. On failure
  // refreshRequested stays set, so the next refresh tick tries again.
  if (!lister.listReaders(nullptr, &total).ok()) {
    ui_.setListItems(signctl::kReaderList, {});
    ui_.setControlText(signctl::kPin, "");
    auto s = state_.selection();
    s.index = -1;
    state_.setSelection(s);
    return;
  }
  lister.release();
  // A failed listing here also leaves refreshRequested set and the list as it was.
  if (!lister.listReaders(&names).ok()) return;
  ui_.setListItems(signctl::kReaderList, names);

  auto s = state_.selection();
  // At initial detection the stored index is shown first. A remembered name found below overrides
  // it.
  if (timer == kTimerInitialDetection) ui_.setSelected(signctl::kReaderList, s.index);
  // With remembered "R2" and the list {"R1"}, nothing matches and no else branch runs, so R1 is
  // not selected.
  if (!s.remembered.empty()) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != s.remembered) continue;
      ui_.setSelected(signctl::kReaderList, static_cast<int>(i));
      selectReader(static_cast<int>(i), names[i]);
      if (login_.recallPin && login_.rememberedCardNumber) login_.recallPin(login_.rememberedCardNumber());
      break;
    }
  } else if (!names.empty()) {
    ui_.setSelected(signctl::kReaderList, 0);
    selectReader(0, names[0]);
  }
  // The remembered name follows the selection. While the remembered reader is gone the selection
  // still names it (LAST_DEVICE), so the first reader is not taken in its place.
  auto now = state_.selection();
  now.remembered = now.text;
  state_.setSelection(now);
  state_.refreshRequested.store(false);
}

void ReaderWindow::onRefreshTimer() {
  if (!state_.refreshRequested.load()) return;
  bool expected = false;
  // The flag is process-wide, so a tick that lands during a refresh is dropped rather than queued.
  if (!refreshRunning.compare_exchange_strong(expected, true)) return;
  refreshReaderList(kTimerReaderRefresh);
  refreshRunning.store(false);
}

void ReaderWindow::onReaderSelected() {
  const auto list = ui_.control(signctl::kReaderList);
  // selected is -1 when nothing is chosen. Out-of-range indexes are ignored, so the selection and
  // the monitor's name stay unchanged.
  if (list.selected < 0 || list.selected >= static_cast<int>(list.items.size())) return;
  const std::string name = list.items[static_cast<size_t>(list.selected)];
  state_.readerChangedByUser.store(true);
  selectReader(list.selected, name);
  // The user's reader is the one to find again when the list is next refreshed.
  auto s = state_.selection();
  s.remembered = name;
  state_.setSelection(s);
  ui_.setControlText(signctl::kPin, "");
  ui_.setControlText(signctl::kStatus, readCardLabel(card_, name).value_or(""));
  log_.log(fillText(readertext::kReaderChanged, {name}));
}

void ReaderWindow::onPresenceTimer() {
  const bool present = state_.readerAvailable.load() && state_.cardPresent.load();
  // Once absentTicks reaches 2, cardAbsent is no longer called until cardPresent or the monitor
  // resets the count. The alert therefore shows once per absence.
  if (!present) {
    if (state_.absentTicks.load() < 2 && !state_.stopping.load()) cardAbsent();
  } else if (!(settings_.remoteEnable && state_.userStartedLogin.load())) {
    cardPresent();
  }
}

void ReaderWindow::cardAbsent() {
  // fetch_add returns the old value. Going from 0 to 1 only counts the tick; going from 1 to 2
  // runs the rest.
  if (state_.absentTicks.fetch_add(1) + 1 < 2) return;  // the first absent second is ignored
  ui_.trayUpdate(kTrayIcon, fillText(readertext::kServiceTooltip, {settings_.titlePrefix, settings_.version}));
  state_.loggedIn.store(false);
  // With the window already shown, only the tooltip and the logged-in flag change. There is no
  // message box and signing is not stopped.
  if (ui_.mainWindowVisible()) return;
  log_.log(readertext::kCardOrReaderRemoved);
  SignHooks::call(hooks_.enableTrayLoginCommand, true);
  ui_.showMainWindow(true);
  ui_.bringToForeground();
  ui_.messageBox(ui::MessageBox(readertext::kMessageCaption, readertext::kCardOrReaderRemoved));
  SignHooks::call(hooks_.stopSign, 1);
  ui_.setControlText(signctl::kPin, "");
  if (ini::getInt("SYSTEM", "CARD_LOSE_WARING_HIDE", 0, settings_.profilePath) == 1) {
    ui_.showMainWindow(false);
    log_.log(readertext::kWindowHiddenAgain);
  }
}

void ReaderWindow::cardPresent() {
  // Acts only after an absence was counted. A single absent tick (count 1) with no alert still
  // leads here: the card is logged as inserted and the login is re-armed.
  if (state_.absentTicks.load() <= 0) return;
  const std::string reader = selectedReader();
  const std::string current = readCardLabel(card_, reader).value_or("");
  const std::string remembered = state_.rememberedCardLabel();
  // A remembered label that differs from the card now read counts as a card change. An empty
  // remembered label is always treated as a return of the same card.
  if (!remembered.empty() && remembered != current) {
    log_.log(fillText(readertext::kCardChanged, {remembered, current}));
    ui_.setControlText(signctl::kStatus, current);
    ui_.setControlText(signctl::kPin, "");
  } else {
    log_.log(readertext::kCardInserted);
    if (login_.recallPin) login_.recallPin(current);
    SignHooks::call(hooks_.armTimer, kTimerLoginAgain, 1000);
  }
  if (!ui_.mainWindowVisible()) {
    SignHooks::call(hooks_.setTrayClickShowsWindow, true);
    ui_.showMainWindow(true);
    ui_.bringToForeground();
    readCardLabel(card_, reader);
  }
  // Resetting to 0 lets the next absence count from its first tick again.
  state_.absentTicks.store(0);
}

}  // namespace qor::sign
