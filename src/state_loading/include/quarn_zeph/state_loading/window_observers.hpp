#pragma once

// The three window observers the window state registers when it is built.
// Each holds the window state weakly: once the state is gone, the next
// change finds it gone, answers false and the observer is removed.

#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::state_loading {

using WindowContext = zeph::app::context::Context<state::QuarnWindow>;

// New bounds or display. The geometry is saved by the window-geometry work;
// until then the observer only keeps its place.
[[nodiscard]] zeph::app::Subscription observe_bounds(zeph::window::Window& window,
                                                     zeph::app::context::Context<state::QuarnWindow>& cx);

// Records whether the window is active. Becoming active (from inactive)
// refreshes what may have changed meanwhile and notifies; losing focus lets
// go of a held key press.
[[nodiscard]] zeph::app::Subscription observe_activation(zeph::window::Window& window,
                                                         zeph::app::context::Context<state::QuarnWindow>& cx);

// Under the "system" theme the widgets' light flag follows the window's
// appearance; any other theme stays as it is.
[[nodiscard]] zeph::app::Subscription observe_appearance(zeph::window::Window& window,
                                                         zeph::app::context::Context<state::QuarnWindow>& cx);

// What becoming active again refreshes: the projects list is marked stale,
// so the next frame that draws it loads it again.
void refresh_after_reactivation(state::QuarnWindow& window_state);

}  // namespace quarn_zeph::state_loading
