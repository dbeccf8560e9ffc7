// How soon a card put into a reader is seen, on a private pcscd with a virtual card:
//   reference  a plain PC/SC client blocked in SCardGetStatusChange (the service's own event delivery),
//              and one polling every 5 ms; both show when the service itself notices the card
//   monitor    the "eMonitorCard" thread's card-present flag (goal: within 130 ms)
//   window     the insertion handling of the once-a-second presence timer (goal: within 1 s of the timer)
// Prints the median of each, and the monitor's and window's ratio to the reference.
//
//   reader_bench [rounds]      (default 15 for the thread, 4 for the window)
#include <PCSC/winscard.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "signtool/reader/card_monitor.h"
#include "signtool/reader/reader_window.h"
#include "signtool/reader/sign_window.h"
#include "sim/virtual_card.h"
#include "support/log_collector.h"
#include "support/pcscd_fixture.h"
#include "support/stand_in_card.h"
#include "support/waits.h"
#include "ui/scripted/scripted_ui.h"

namespace {

using namespace qor::sign;
using qor::test::PcscdFixture;

// Waits until the service itself shows the first reader without a card (it notices a removal at
// its own pace), so that every round starts from an empty reader.
void waitEmpty(SCARDCONTEXT context) {
  qor::test::waitUntil(
      [&] {
        SCARD_READERSTATE state{};
        state.szReader = PcscdFixture::kFirstReader;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        return SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
               (state.dwEventState & SCARD_STATE_EMPTY);
      },
      10000, 2);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double nowMs() {
  static qor::RealClock real;
  return static_cast<double>(real.tickMs());
}

// Time from insertion until `seen` holds, in ms (polled every millisecond).
template <class F>
double timeInsertion(qor::sim::VirtualCard& card, F seen) {
  const double start = nowMs();
  if (!card.insert()) return -1;
  qor::test::waitUntil(seen, 10000, 1);
  return nowMs() - start;
}

std::vector<double> referenceRounds(qor::sim::VirtualCard& card, int rounds) {
  std::vector<double> out;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return out;
  for (int i = 0; i < rounds; ++i) {
    waitEmpty(context);
    SCARD_READERSTATE state{};
    state.szReader = PcscdFixture::kFirstReader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    state.dwCurrentState = state.dwEventState;
    std::atomic<bool> present{false};
    std::thread waiter([&] {
      while (!(state.dwEventState & SCARD_STATE_PRESENT)) {
        state.dwCurrentState = state.dwEventState;
        if (SCardGetStatusChange(context, 5000, &state, 1) != SCARD_S_SUCCESS) break;
      }
      present = true;
    });
    qor::RealClock().sleepMs(50);  // the waiter is blocked in the service by now
    out.push_back(timeInsertion(card, [&] { return present.load(); }));
    waiter.join();
    card.remove();
    qor::RealClock().sleepMs(300);
  }
  SCardReleaseContext(context);
  return out;
}

// The same with a client that asks for the reader's state (SCARD_STATE_UNAWARE) every 5 ms.
std::vector<double> pollingRounds(qor::sim::VirtualCard& card, int rounds) {
  std::vector<double> out;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return out;
  for (int i = 0; i < rounds; ++i) {
    waitEmpty(context);
    std::atomic<bool> present{false}, stop{false};
    std::thread poller([&] {
      while (!stop) {
        SCARD_READERSTATE state{};
        state.szReader = PcscdFixture::kFirstReader;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
            (state.dwEventState & SCARD_STATE_PRESENT))
          present = true;
        qor::RealClock().sleepMs(5);
      }
    });
    qor::RealClock().sleepMs(50);
    out.push_back(timeInsertion(card, [&] { return present.load(); }));
    stop = true;
    poller.join();
    card.remove();
    qor::RealClock().sleepMs(300);
  }
  SCardReleaseContext(context);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  PcscdFixture pcscd;
  if (!pcscd.available()) {
    std::fprintf(stderr, "reader_bench: the private pcscd could not start: %s\n", pcscd.skipReason().c_str());
    return 1;
  }
  qor::sim::VirtualCard card("C0001", pcscd.readerPort(0));
  const auto reference = referenceRounds(card, rounds);
  const auto polling = pollingRounds(card, rounds);

  CardState state;
  PcscReader reader;
  qor::test::LogCollector log;
  SignSettings settings;
  SignHooks hooks;
  qor::ui::ScriptedUi ui{signWindowControls(), signWindowCheckBoxes()};
  qor::test::StandInCard component;
  CardMonitor monitor(state, reader, log, hooks);
  ReaderWindow window(ui, component, state, reader, settings, hooks, log);
  monitor.start();
  qor::test::waitUntil([&] { return state.refreshRequested.load(); }, 10000, 1);
  window.refreshReaderList(-1);
  ui.showMainWindow(true);

  std::vector<double> thread;
  for (int i = 0; i < rounds; ++i) {
    qor::RealClock().sleepMs(37 * (i % 4));  // insertions at different points of the poll cycle
    thread.push_back(timeInsertion(card, [&] { return state.cardPresent.load(); }));
    card.remove();
    qor::test::waitUntil([&] { return !state.cardPresent.load(); }, 10000, 1);
  }

  // The window: timer 102 every second on a thread of its own; the handling is seen in the log.
  std::atomic<bool> ticking{true};
  std::thread timer102([&] {
    while (ticking) {
      window.onPresenceTimer();
      qor::RealClock().sleepMs(1000);
    }
  });
  std::vector<double> handled, afterSeen;
  const int windowRounds = std::max(1, rounds / 4);
  for (int i = 0; i < windowRounds; ++i) {
    qor::test::waitUntil([&] { return state.absentTicks.load() > 0; }, 5000, 1);
    qor::RealClock().sleepMs(250 * (i % 4));
    const int before = log.count("憑證卡已插上");
    double seenAt = 0;
    handled.push_back(timeInsertion(card, [&] {
      if (seenAt == 0 && state.cardPresent.load()) seenAt = nowMs();
      return log.count("憑證卡已插上") > before;
    }));
    afterSeen.push_back(nowMs() - seenAt);
    card.remove();
    qor::test::waitUntil([&] { return !state.cardPresent.load(); }, 10000, 1);
  }
  ticking = false;
  timer102.join();
  monitor.stop();

  const double ref = median(reference), mon = median(thread), win = median(handled);
  std::printf("card insertion seen (median of %d): reference %.1f ms, monitor thread %.1f ms (%.1fx), max %.1f ms\n",
              rounds, ref, mon, ref > 0 ? mon / ref : 0, *std::max_element(thread.begin(), thread.end()));
  std::printf(
      "a plain client polling every 5 ms: %.1f ms; the monitor thread's own delay over the service's: %.1f ms\n",
      median(polling), mon - ref);
  std::printf("insertion handled by the presence timer (median of %d): %.1f ms (%.1fx the reference), max %.1f ms\n",
              windowRounds, win, ref > 0 ? win / ref : 0, *std::max_element(handled.begin(), handled.end()));
  std::printf("handled after the monitor saw the card: median %.1f ms, max %.1f ms\n", median(afterSeen),
              *std::max_element(afterSeen.begin(), afterSeen.end()));
  std::printf("goals: monitor thread within 130 ms, the window within 1000 ms after the monitor\n");
  return 0;
}
