#pragma once

// Operations of the main module on the window state: the page search box
// across a page switch, and closing the in-window preferences.

#include <optional>

#include "quarn_zeph/state/quarn_window.hpp"

namespace quarn_zeph::state_loading {

// Carries the search across a page switch: Projects keeps its query while
// another page is shown; every other page starts with an empty box.
// `leaving` is none when no page is left (the get-set-up page hidden).
void switch_page_search(state::QuarnWindow& window_state, std::optional<state::Page> leaving, state::Page entering);

// Closes the in-window preferences and resets what their panes held.
// Connection requests in flight are left alone.
void close_settings(state::QuarnWindow& window_state);

}  // namespace quarn_zeph::state_loading
