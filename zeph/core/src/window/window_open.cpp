// Window construction: the default placement, the centred rectangle and the
// order in which a new window talks to its native window.

#include "zeph/window/window_open.hpp"

#include "zeph/text_system/window_text_system.hpp"

#include <chrono>
#include <utility>

#include "zeph/app.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_request.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/platform_callbacks.hpp"

namespace zeph::window {

namespace {

constexpr geometry::Size<float> kFallbackSize{1536.0f, 1095.0f};
constexpr float kCascadeStep = 25.0f;

bool beyond(float candidate, float limit) { return total_greater(candidate, limit); }

std::shared_ptr<platform::PlatformDisplay> display_or_main(std::optional<std::uint64_t> id, app::App& app) {
  if (id) return app.find_display(*id);
  return app.platform()->main_display();
}

}  // namespace

platform::WindowPlacement windowed(geometry::Bounds<float> bounds) { return {platform::PlacementKind::Windowed, bounds}; }
platform::WindowPlacement maximized(geometry::Bounds<float> bounds) {
  return {platform::PlacementKind::Maximized, bounds};
}
platform::WindowPlacement fullscreen(geometry::Bounds<float> bounds) {
  return {platform::PlacementKind::Fullscreen, bounds};
}

platform::WindowKind window_kind_of_tag(std::uint64_t tag) {
  switch (tag) {
    case 2: return platform::WindowKind::PopUp;
    case 3: return platform::WindowKind::Floating;
    case 4: return platform::WindowKind::LayerShell;
    case 5: return platform::WindowKind::Dialog;
    default: return platform::WindowKind::Normal;
  }
}

platform::WindowPlacement default_window_placement(std::optional<std::uint64_t> display_id, app::App& app) {
  // The active window's placement is the reference; a window that cannot be
  // reached now simply gives none.
  std::optional<platform::WindowPlacement> reference;
  if (auto active = app.platform()->active_window()) {
    auto read = app.update_window_id(active->id, [](view::AnyView, Window& window, app::App&) {
      return window.platform_window ? std::optional(window.platform_window->placement()) : std::nullopt;
    });
    if (read) reference = *read;
  }

  // An id naming no display leaves none: no fall-back to the main display.
  const std::shared_ptr<platform::PlatformDisplay> display = display_or_main(display_id, app);
  geometry::Point<float> display_origin{0.0f, 0.0f};
  geometry::Point<float> display_far{kFallbackSize.width, kFallbackSize.height};
  if (display) {
    const geometry::Bounds<float> visible = display->visible_bounds();
    display_origin = visible.origin;
    display_far = {visible.origin.x + visible.size.width, visible.origin.y + visible.size.height};
  }

  platform::WindowPlacement start;
  if (reference) {
    start = *reference;
  } else if (display) {
    start = windowed(display->default_window_bounds());
  } else {
    start = windowed({{0.0f, 0.0f}, kFallbackSize});
  }

  const geometry::Point<float> origin = start.bounds.origin;
  const geometry::Size<float> size = start.bounds.size;
  const geometry::Point<float> candidate{origin.x + kCascadeStep, origin.y + kCascadeStep};
  const bool past_x = beyond(candidate.x + size.width, display_far.x);
  const bool past_y = beyond(candidate.y + size.height, display_far.y);
  geometry::Point<float> placed = candidate;
  if (past_x && past_y) {
    placed = display_origin;
  } else if (past_x) {
    placed = {display_origin.x, origin.y};
  } else if (past_y) {
    placed = {origin.x, display_origin.y};
  }
  return {start.kind, {placed, size}};
}

geometry::Bounds<float> centered_bounds(std::optional<std::uint64_t> display_id, geometry::Size<float> size,
                                        app::App& app) {
  std::shared_ptr<platform::PlatformDisplay> display;
  if (display_id) display = app.find_display(*display_id);
  if (!display) display = app.platform()->main_display();
  if (!display) return {{0.0f, 0.0f}, size};
  const geometry::Bounds<float> screen = display->bounds();
  const geometry::Point<float> centre{screen.origin.x + screen.size.width / 2.0f,
                                      screen.origin.y + screen.size.height / 2.0f};
  return {{centre.x - size.width / 2.0f, centre.y - size.height / 2.0f}, size};
}

platform::PlatformResult<std::unique_ptr<Window>> construct_window(AnyWindowHandle handle, WindowOpenOptions options,
                                                                   app::App& app) {
  std::optional<std::string> title;
  if (options.title_bar) title = options.title_bar->title;
  const platform::WindowPlacement placement =
      options.placement ? *options.placement : default_window_placement(options.display, app);

  const platform::WindowKind kind = window_kind_of_tag(options.window_kind);
  // A popup, a child window and a dialog belong to the window the user is in.
  std::optional<WindowId> parent;
  if (kind == platform::WindowKind::PopUp || kind == platform::WindowKind::Floating ||
      kind == platform::WindowKind::Dialog) {
    if (auto active = app.platform()->active_window()) parent = active->id;
  }
  platform::WindowParams params{
      .bounds = placement.bounds,
      .title = title,
      .focus = options.creation_flags.focus(),
      .show = options.creation_flags.show(),
      .app_id = options.app_id,
      .kind = kind,
      .display_id = options.display,
      .min_size = options.min_size,
      .icon = options.icon,
      .parent = parent,
  };
  auto created = app.platform()->create_window(handle, std::move(params));
  if (!created) return std::unexpected(std::move(created.error()));
  std::shared_ptr<platform::NativeWindow> native = std::move(*created);

  // The tab bar's first visibility. The platform's own tab list names no
  // windows (no Linux platform keeps native tab groups), so no group is
  // recorded from it.
  app::SystemWindowTabController::init_visible(app, native->native_tab_bar_shown());
  (void)native->native_tabs();

  auto window = std::make_unique<Window>(app.keymap());
  window->handle_id = handle.id;
  if (auto display = native->current_display()) window->display_id = display->id();
  window->sprite_atlas = native->texture_atlas();
  window->text_system = std::make_shared<text_system::WindowTextSystem>(app.text_system());
  window->text_rendering = app.text_rendering_mode();
  window->mouse_position = native->pointer_position();
  window->modifiers = native->held_modifiers();
  window->caps_lock = native->caps_lock_on();
  window->viewport_size = native->drawable_size();
  window->scale_factor = native->device_scale();
  window->appearance = native->theme_appearance();
  *window->active->borrow_mut() = native->has_focus();
  *window->pointer_present->borrow_mut() = native->has_pointer();
  window->invalidator->borrow_mut()->dirty = true;
  window->input_rate_meter->borrow_mut()->sustain_until = std::chrono::steady_clock::now();

  native->set_decoration_mode(options.decorations);
  native->set_background_mode(options.background);
  if (placement.kind == platform::PlacementKind::Maximized) {
    native->maximize();
  } else if (placement.kind == platform::PlacementKind::Fullscreen) {
    native->make_fullscreen();
  }

  // Accessibility stays off until the accessibility tree exists: no
  // callbacks, no tasks, and the active flag stays false.
  window->accessibility_disabled = true;

  std::optional<std::chrono::steady_clock::duration> min_frame_interval;
  if (options.min_frame_interval) {
    min_frame_interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*options.min_frame_interval);
  }
  const app::async_context::AsyncApp async = app.to_async();
  register_close_callback(*native, handle, async);
  auto handler = std::make_shared<FrameRequestHandler>(
      FrameRequestHandler::for_window(*window, handle, async, min_frame_interval));
  native->set_frame_callback([handler](bool require_presentation, bool force_render) {
    handle_frame_request(*handler, require_presentation, force_render);
  });

  // The platform's way to be asked for a frame; the new window is dirty, so
  // the first frame is asked for at once.
  std::function<void()> hook = native->frame_request_hook();
  window->invalidator->borrow_mut()->request_frame = hook;
  if (hook && window->invalidator->is_dirty()) hook();
  register_event_callbacks(*native, handle, async);

  if (options.app_id) native->set_application_id(*options.app_id);
  native->finish_showing(options.creation_flags.show());

  window->resizable = options.creation_flags.resizable();
  window->layout_engine = std::make_unique<layout::LayoutEngine>();
  window->platform_window = std::move(native);
  return window;
}

}  // namespace zeph::window

namespace zeph::app {

std::shared_ptr<platform::PlatformDisplay> App::find_display(std::uint64_t id) const {
  for (auto& display : platform_->displays()) {
    if (display && display->id() == id) return display;
  }
  return nullptr;
}

platform::PlatformResult<window::AnyWindowHandle> App::open_window(
    window::WindowOpenOptions options, TypeIdentity root_type,
    UniqueFunction<view::AnyView(window::Window&, App&)> build_root_view) {
  return update([&](App& app) -> platform::PlatformResult<window::AnyWindowHandle> {
    // The slot is reserved (occupied, still empty) while the window is built,
    // so the handle is known to the callbacks construction registers.
    std::uint32_t index;
    if (!app.free_window_slots_.empty()) {
      index = app.free_window_slots_.back();
      app.free_window_slots_.pop_back();
    } else {
      index = static_cast<std::uint32_t>(app.window_table_.size());
      app.window_table_.emplace_back();
    }
    const window::WindowId id{app.window_table_[index].generation, index};
    const window::AnyWindowHandle handle{id, root_type};
    app.window_table_[index].occupied = true;

    auto built = window::construct_window(handle, std::move(options), app);
    if (!built) {
      app.window_table_[index].occupied = false;
      app.free_window_slots_.push_back(index);
      return std::unexpected(std::move(built.error()));
    }
    window::Window& window = **built;
    app.window_table_[index].window = std::move(*built);
    app.window_handle_index_[id] = handle;
    window.root_view = build_root_view(window, app);
    window.schedule_redraw();
    return handle;
  });
}

}  // namespace zeph::app
