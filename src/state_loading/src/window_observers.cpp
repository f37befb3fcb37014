#include "quarn_zeph/state_loading/window_observers.hpp"

#include "quarn_zeph/state_loading/construction.hpp"
#include "velk_ui/theme.hpp"
#include "zeph/window.hpp"

namespace quarn_zeph::state_loading {

using state::QuarnWindow;

zeph::app::Subscription observe_bounds(zeph::window::Window& window, WindowContext& cx) {
  return cx.observe_window_bounds(window, [](QuarnWindow&, zeph::window::Window&, WindowContext&) {});
}

zeph::app::Subscription observe_activation(zeph::window::Window& window, WindowContext& cx) {
  return cx.observe_window_activation(window, [](QuarnWindow& s, zeph::window::Window& w, WindowContext& wcx) {
    const bool was_active = s.navigation.window_active;
    s.navigation.window_active = *w.active->borrow();
    if (!s.navigation.window_active) {
      s.navigation.key_press_active = false;
      return;
    }
    if (was_active) return;
    refresh_after_reactivation(s);
    wcx.notify();
  });
}

zeph::app::Subscription observe_appearance(zeph::window::Window& window, WindowContext& cx) {
  return cx.observe_window_appearance(window, [](QuarnWindow& s, zeph::window::Window& w, WindowContext& wcx) {
    if (s.settings.theme != state::Theme::System) return;
    velk_ui::theme::IS_LIGHT.store(appearance_is_light(w));
    wcx.notify();
  });
}

void refresh_after_reactivation(QuarnWindow& window_state) {
  window_state.navigation.poisoned_surfaces.insert(state::Surface::Projects);
}

}  // namespace quarn_zeph::state_loading
