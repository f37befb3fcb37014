// The callbacks a window registers on its native window: the only way the
// platform's events reach the window. Each holds the application weakly and
// the window's handle only, so it keeps neither alive; it reaches the window
// through an update and logs the update's error where it was registered.

#include "zeph/window/platform_callbacks.hpp"

#include <algorithm>
#include <source_location>
#include <string>
#include <variant>
#include <utility>

#include "zeph/app.hpp"
#include "zeph/log.hpp"
#include "zeph/platform.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

using app::async_context::AsyncApp;

void run_observers(subscription::SubscriberSet<subscription::Unit, WindowListener>& set, Window& window,
                   app::App& app) {
  // A copy of the set shares its subscribers: observers may register more.
  auto observers = set;
  observers.retain(subscription::Unit{}, [&](WindowListener& observer) { return observer(window, app); });
}

// Updates the window with `f(Window&, App&)`; an error is logged with the
// callback's location and the answer is none.
template <class F>
auto with_window(const AsyncApp& async, AnyWindowHandle handle, std::source_location location, F&& f)
    -> std::optional<std::invoke_result_t<F&, Window&, app::App&>> {
  using R = std::invoke_result_t<F&, Window&, app::App&>;
  auto result = async.update_window(handle, [&](view::AnyView, Window& window, app::App& app) {
    if constexpr (std::is_void_v<R>) {
      f(window, app);
      return true;
    } else {
      return f(window, app);
    }
  });
  if (!result) {
    log_error_with_location(result.error().text(), location);
    return std::nullopt;
  }
  if constexpr (std::is_void_v<R>) {
    return std::optional<std::monostate>{};
  } else {
    return std::move(*result);
  }
}

template <class F>
void update_or_log(const AsyncApp& async, AnyWindowHandle handle, F&& f,
                   std::source_location location = std::source_location::current()) {
  auto result = async.update_window(handle, [&](view::AnyView, Window& window, app::App& app) { f(window, app); });
  if (!result) log_error_with_location(result.error().text(), location);
}

}  // namespace

void register_close_callback(platform::NativeWindow& native, AnyWindowHandle handle, const AsyncApp& async) {
  native.set_close_callback([async, handle, fired = false]() mutable {
    if (std::exchange(fired, true)) return;
    if (!async.app_alive()) return;
    async
        .spawn([handle](AsyncApp cx) -> app::Async<void> {
          // The window may be gone already; nothing is left to remove then.
          (void)cx.update_window(handle, [](view::AnyView, Window& window, app::App&) { window.removed = true; });
          co_return;
        })
        .detach();
  });
}

void register_event_callbacks(platform::NativeWindow& native, AnyWindowHandle handle, const AsyncApp& async) {
  native.set_resize_callback([async, handle](platform::Size, float) {
    // The arguments may lag behind; the native window's own answers count.
    update_or_log(async, handle, [](Window& window, app::App& app) { window.refresh_geometry(app); });
  });
  native.set_move_callback([async, handle] {
    update_or_log(async, handle, [](Window& window, app::App& app) { window.refresh_geometry(app); });
  });
  native.set_appearance_callback([async, handle] {
    if (!async.app_alive()) return;
    async
        .spawn([handle](AsyncApp cx) -> app::Async<void> {
          update_or_log(cx, handle, [](Window& window, app::App& app) { window.refresh_appearance(app); });
          co_return;
        })
        .detach();
  });
  native.set_button_layout_callback([async, handle] {
    update_or_log(async, handle, [](Window& window, app::App& app) { window.run_button_layout_observers(app); });
  });
  native.set_focus_change_callback([async, handle](bool active) {
    update_or_log(async, handle, [active, handle](Window& window, app::App& app) {
      window.set_active(active, app);
      app::SystemWindowTabController::update_last_active(app, handle.id);
    });
  });
  native.set_pointer_presence_callback([async, handle](bool inside) {
    update_or_log(async, handle, [inside](Window& window, app::App&) { window.set_pointer_present(inside); });
  });
  native.set_input_callback([async, handle](const interactive::WindowInput& input) -> platform::DispatchOutcome {
    auto outcome = with_window(async, handle, std::source_location::current(),
                               [&](Window& window, app::App& app) { return window.dispatch_input(input, app); });
    // The platform reads an unreached window as an event nobody handled.
    return outcome ? *outcome : platform::DispatchOutcome{};
  });
  native.set_control_hit_test_callback([async, handle]() -> std::optional<std::uint8_t> {
    auto control = with_window(async, handle, std::source_location::current(),
                               [](Window& window, app::App&) { return window.window_control_under_pointer(); });
    return control ? *control : std::nullopt;
  });
  // The system tab operations, each on the tab controller for this window.
  const auto tab_operation = [async, handle](void (*operation)(app::App&, WindowId)) {
    return [async, handle, operation] {
      update_or_log(async, handle, [handle, operation](Window&, app::App& app) { operation(app, handle.id); });
    };
  };
  native.set_tab_split_callback(tab_operation(&app::SystemWindowTabController::move_tab_to_new_window));
  native.set_tab_merge_callback(tab_operation(&app::SystemWindowTabController::merge_all_windows));
  native.set_tab_next_callback(tab_operation(&app::SystemWindowTabController::select_next_tab));
  native.set_tab_previous_callback(tab_operation(&app::SystemWindowTabController::select_previous_tab));
  native.set_tab_bar_callback([async, handle] {
    update_or_log(async, handle, [](Window& window, app::App& app) {
      const bool shown = window.platform_window && window.platform_window->native_tab_bar_shown();
      app::SystemWindowTabController::set_visible(app, shown);
    });
  });
}

// ---- The window operations the callbacks run

void Window::refresh_geometry(app::App& app) {
  if (platform_window) {
    scale_factor = platform_window->device_scale();
    viewport_size = platform_window->drawable_size();
    auto display = platform_window->current_display();
    display_id = display ? std::optional(display->id()) : std::nullopt;
    mouse_position = platform_window->pointer_position();
  }
  schedule_redraw();
  run_observers(bounds_observers, *this, app);
}

void Window::refresh_appearance(app::App& app) {
  if (platform_window) appearance = platform_window->theme_appearance();
  run_observers(appearance_observers, *this, app);
}

void Window::set_active(bool is_active, app::App& app) {
  *active->borrow_mut() = is_active;
  if (platform_window) {
    modifiers = platform_window->held_modifiers();
    caps_lock = platform_window->caps_lock_on();
  }
  run_observers(activation_observers, *this, app);
  refresh_geometry(app);
  schedule_redraw();
}

void Window::set_pointer_present(bool inside) {
  *pointer_present->borrow_mut() = inside;
  pointer_inside = inside;
  schedule_redraw();
}

void Window::run_button_layout_observers(app::App& app) { run_observers(button_layout_observers, *this, app); }

std::optional<std::uint8_t> Window::window_control_under_pointer() const {
  for (const WindowControlRegion& region : rendered_frame().window_control_regions) {
    if (mouse_hit_test.is_hit(region.region.id)) {
      return static_cast<std::uint8_t>(region.control);
    }
  }
  return std::nullopt;
}

}  // namespace zeph::window
