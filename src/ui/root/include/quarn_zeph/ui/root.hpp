#pragma once

#include "zeph/app.hpp"
#include "zeph/element.hpp"

namespace quarn_zeph::state {
class QuarnWindow;
}

namespace quarn_zeph::ui::root {

// The main window's element tree for this frame. The window shell is not
// built yet: the root is the empty element "app-shell-content".
zeph::element::AnyElement render_root(state::QuarnWindow& window_state, zeph::window::Window& window,
                                      zeph::app::context::Context<state::QuarnWindow>& cx);

}  // namespace quarn_zeph::ui::root
