// The window's focus: focusing a handle, blurring, and Tab and Shift-Tab
// along the shown frame's tab order.

#include "zeph/key_dispatch.hpp"
#include "zeph/tab_stop.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

void move_focus_to(Window& window, std::optional<FocusId> id, app::App& app) {
  if (window.focused == id) return;
  window.focused = id;
  ++window.focus_change_counter;
  window.clear_pending_input(app);
  // During a draw nothing is marked: the draw compares the focus before and
  // after its focus listeners and draws again when they moved it.
  if (!window.is_drawing()) {
    window.refreshing = true;
    window.invalidator->set_dirty(true);
  }
}

}  // namespace

void Window::focus(const FocusHandle& handle, app::App& app) {
  if (!focus_enabled) return;
  move_focus_to(*this, handle.id(), app);
}

void Window::blur(app::App& app) {
  if (!focus_enabled) return;
  clear_pending_input(app);
  if (focused) {
    focused.reset();
    ++focus_change_counter;
  }
  if (!is_drawing()) {
    refreshing = true;
    invalidator->set_dirty(true);
  }
}

void Window::focus_next(app::App& app) {
  if (!focus_enabled) return;
  if (std::optional<FocusHandle> next = rendered_frame().tab_stops.next(focused)) move_focus_to(*this, next->id(), app);
}

void Window::focus_prev(app::App& app) {
  if (!focus_enabled) return;
  if (std::optional<FocusHandle> prev = rendered_frame().tab_stops.prev(focused)) move_focus_to(*this, prev->id(), app);
}


bool FocusHandle::contains_focused(const Window& window) const {
  if (!window.focused) return false;
  return window.rendered_frame().dispatch_tree.focus_is_ancestor(id_, *window.focused);
}

}  // namespace zeph::window
