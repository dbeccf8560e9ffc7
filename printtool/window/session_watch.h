#pragma once
// The print tool's main window hears the system's power and session events through the shared watch.
#include "ui/session_watch.h"

namespace qor::print {

namespace timer {
inline constexpr int kSystemEvents = ui::SessionWatch::kDefaultTimer;  // hands queued events to the window
}  // namespace timer

using SessionWatch = ui::SessionWatch;

}  // namespace qor::print
