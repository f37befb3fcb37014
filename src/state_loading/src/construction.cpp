#include "quarn_zeph/state_loading/construction.hpp"

#include "quarn_zeph/activity_watch.hpp"
#include "quarn_zeph/analytics.hpp"
#include "quarn_zeph/dispatch/windows.hpp"
#include "quarn_zeph/lifecycle.hpp"
#include "quarn_zeph/main_window.hpp"
#include "quarn_zeph/state_loading/window_observers.hpp"
#include "quarn_zeph/ui/root.hpp"
#include "velk_ui/theme.hpp"
#include "zeph/view/render.hpp"
#include "zeph/window.hpp"

namespace quarn_zeph::state {

zeph::element::AnyElement QuarnWindow::render(zeph::window::Window& window,
                                              zeph::app::context::Context<QuarnWindow>& cx) {
  return ui::root::render_root(*this, window, cx);
}

}  // namespace quarn_zeph::state

namespace quarn_zeph::state_loading {

using state::QuarnWindow;

zeph::app::Entity<QuarnWindow> new_main_window_state(zeph::window::Window& window, zeph::app::App& app,
                                                     const MainWindowOptions& options) {
  const LaunchPresets presets = read_launch_presets(options.launch_args);

  zeph::app::Entity<QuarnWindow> entity = app.new_entity<QuarnWindow>([&](WindowContext& cx) {
    // The order of these steps is the construction's contract; the README's
    // step table names the work that fills each step not taken here.
    main::log_lifecycle_event(main::LifecycleEvent::WindowAndRendererCreated);
    analytics::track_app_started();

    QuarnWindow s = initial_state(cx.app(), presets);
    if (!options.starts_active) s.navigation.window_active = false;
    load_projects_table_preferences(s);
    s.navigation.sidebar_expanded = presets.collapsed ? false : !main_window::load_sidebar_state();

    main::start_activity_watch(cx);

    ++s.startup.activity_counter;
    if (s.navigation.bug_report_requested) {
      s.navigation.bug_report_requested = false;
      dispatch::open_bug_report_window(cx.app());
    }
    return s;
  });

  // The entity exists: focus, then the observers with the preference and
  // theme reads between them.
  entity.update(app, [&](QuarnWindow& s, WindowContext& cx) {
    window.focus(s.focus->root, cx.app());
    s.links.subscriptions.push_back(observe_bounds(window, cx));
    load_preferences(s);
    s.links.subscriptions.push_back(observe_activation(window, cx));
    apply_theme(s, appearance_is_light(window));
    if (presets.light) velk_ui::theme::IS_LIGHT.store(true);
    s.links.subscriptions.push_back(observe_appearance(window, cx));
  });

  app.set_global(dispatch::MainWindowHandle{entity.downgrade()});
  dispatch::remember_open_window(app, zeph::window::AnyWindowHandle{window.handle_id, zeph::type_identity<QuarnWindow>()});
  return entity;
}

zeph::view::AnyView main_window_root_view(zeph::window::Window& window, zeph::app::App& app,
                                          const MainWindowOptions& options) {
  return zeph::view::entity_view(new_main_window_state(window, app, options));
}

}  // namespace quarn_zeph::state_loading
