#pragma once
// The tray icons of the main window (resource ids), shown by whichever part changes the tool's state.
namespace qor::print {

inline constexpr int kTrayIconNotServing = 131;  // logged out, or the service stopped
inline constexpr int kTrayIconServing = 141;     // the print work serves an account
inline constexpr int kTrayIconWarning = 154;     // the network is down, or the login was refused

}  // namespace qor::print
