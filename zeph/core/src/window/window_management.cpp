// What the program asks of its window's place on the screen: forwarded to
// the native window, with a plain window's answers when there is none.

#include <memory>
#include <utility>

#include "zeph/app.hpp"
#include "zeph/platform.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

platform::WindowPlacement Window::window_bounds() const {
  if (platform_window) return platform_window->placement();
  return {platform::PlacementKind::Windowed, {{0.0f, 0.0f}, viewport_size}};
}

geometry::Bounds<float> Window::restorable_bounds() const { return window_bounds().bounds; }

bool Window::is_maximized() const { return platform_window && platform_window->is_maximized(); }

bool Window::is_fullscreen() const { return platform_window && platform_window->is_fullscreen(); }

platform::DecorationsState Window::decoration_mode() const {
  if (platform_window) return platform_window->decorations_state();
  return {};
}

void Window::begin_interactive_move() {
  if (platform_window) platform_window->start_window_move();
}

void Window::open_window_menu(geometry::Point<float> position) {
  if (platform_window) platform_window->show_window_menu(position);
}

void Window::titlebar_double_click_action() {
  // The platform's maximize toggles: a maximized window goes back to its
  // restore bounds.
  if (platform_window) platform_window->maximize();
}

void Window::set_client_inset(float inset) {
  client_inset = inset;
  if (platform_window) platform_window->set_client_inset(inset);
}

void Window::register_close_request_handler(app::App& app,
                                            UniqueFunction<bool(view::AnyView, Window&, app::App&)> answer) {
  if (!platform_window) return;
  // The platform keeps a copyable callback; the answer is shared by its copies.
  auto shared_answer = std::make_shared<UniqueFunction<bool(view::AnyView, Window&, app::App&)>>(std::move(answer));
  const AnyWindowHandle handle{handle_id, root_view ? root_view->entity.entity_type() : TypeIdentity{}};
  platform_window->set_should_close_callback([async = app.to_async(), handle, shared_answer]() -> bool {
    auto asked = async.update_window(handle, [&](view::AnyView root, Window& window, app::App& application) {
      return (*shared_answer)(std::move(root), window, application);
    });
    // Nobody is left to keep the window open.
    return asked ? *asked : true;
  });
}

}  // namespace zeph::window
