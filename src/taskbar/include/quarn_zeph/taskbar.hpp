#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "foundation/dbus.hpp"

// The download progress and the unread count on the program's launcher in
// docks that follow the launcher-entry signal of Canonical's desktop shell.
namespace quarn_zeph::taskbar {

inline constexpr const char* kLauncherEntryPath = "/com/canonical/unity/launcherentry";
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// Emits the launcher-entry "Update" for this program with `properties`
// ("progress", "progress-visible", "count", "count-visible"); `label` names
// the update in log lines. Never fails: the next update retries by itself.
void update_launcher_entry(std::string_view label, foundation::dbus::Dict properties);

// "application://" and the desktop entry's id (the Flatpak's inside one).
[[nodiscard]] std::string application_uri();

// The first message of a flag is a warning; later ones go to the
// informational hook only.
void log_once(std::atomic<bool>& flag, std::string_view message);

}  // namespace quarn_zeph::taskbar
