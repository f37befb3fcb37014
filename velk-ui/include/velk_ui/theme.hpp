#pragma once

#include <atomic>

// The theme every widget reads when it picks a colour: each colour is a
// light and dark pair, chosen by one process-wide flag.
namespace velk_ui::theme {

// True while the light colours are in effect. The window state sets it at
// creation and when the window's appearance changes under the "system"
// theme; widgets read it on any thread.
inline std::atomic<bool> IS_LIGHT{false};

}  // namespace velk_ui::theme
