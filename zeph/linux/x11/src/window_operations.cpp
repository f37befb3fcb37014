// The platform window operations of an X11 window. Requests to the window
// manager never change the state flags themselves: those follow the
// properties the window manager writes back.

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "platform_impl.hpp"
#include "window_state.hpp"
#include "xcb_util.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

using zeph::platform::Bounds;
using zeph::platform::PlacementKind;
using zeph::platform::WindowPlacement;

void log_window_error(const X11Error& error) { foundation::log::error(kWindowLogTarget, error.text()); }

void checked_or_logged(xcb_connection_t* connection, xcb_void_cookie_t cookie, std::string_view context) {
  if (auto checked = check_request(connection, cookie, context); !checked) log_window_error(checked.error());
}

template <class Slot>
void install(zeph::BorrowCell<X11WindowCallbacks>& cell, Slot X11WindowCallbacks::*slot, Slot callback) {
  auto callbacks = cell.borrow_mut();
  (*callbacks).*slot = std::move(callback);
}

std::uint32_t truncate_unsigned(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

zeph::platform::Tiling tiling_of(const X11WindowState& state) {
  if (state.fullscreen) return {true, true, true, true};
  if (state.edge_constraints) {
    const auto& e = *state.edge_constraints;
    return {e.top_tiled, e.left_tiled, e.right_tiled, e.bottom_tiled};
  }
  return {state.maximized_vertical, state.maximized_horizontal, state.maximized_horizontal, state.maximized_vertical};
}

bool maximized(const X11WindowState& state) {
  return state.maximized_vertical && state.maximized_horizontal && !state.hidden;
}

}  // namespace

zeph::window::WindowId X11Window::window_id() const { return shared_->state.borrow()->handle.id; }

Bounds X11Window::bounds() const { return shared_->state.borrow()->bounds; }

bool X11Window::is_maximized() const { return maximized(*shared_->state.borrow()); }

WindowPlacement X11Window::placement() const {
  auto state = shared_->state.borrow();
  return {maximized(*state) ? PlacementKind::Maximized : PlacementKind::Windowed, state->bounds};
}

zeph::platform::Size X11Window::drawable_size() const { return shared_->state.borrow()->bounds.size; }

// 1: the server's ConfigureNotify brings the new bounds back.
void X11Window::request_size(zeph::platform::Size size) {
  xcb_connection_t* raw = shared_->raw();
  const float scale = shared_->state.borrow()->scale_factor;
  const std::int32_t width = device_length(size.width, scale);
  const std::int32_t height = device_length(size.height, scale);
  const std::uint32_t values[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  auto configured = check_request(
      raw, xcb_configure_window_checked(raw, shared_->x_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values),
      "X11 ConfigureWindow failed. width: " + std::to_string(width) + ", height: " + std::to_string(height));
  if (!configured) log_window_error(configured.error());
  x11_flush(raw);
}

float X11Window::device_scale() const { return shared_->state.borrow()->scale_factor; }

zeph::platform::WindowAppearance X11Window::theme_appearance() const { return shared_->state.borrow()->appearance; }

std::shared_ptr<zeph::platform::PlatformDisplay> X11Window::current_display() const {
  return shared_->state.borrow()->display;
}

// 2.
zeph::platform::Point X11Window::pointer_position() const {
  xcb_connection_t* raw = shared_->raw();
  const float scale = shared_->state.borrow()->scale_factor;
  auto pointer = take_reply(raw, "X11 QueryPointer failed.", [&](xcb_generic_error_t** error) {
    return xcb_query_pointer_reply(raw, xcb_query_pointer(raw, shared_->x_window), error);
  });
  if (!pointer) {
    log_window_error(pointer.error());
    return {};
  }
  return {static_cast<float>((*pointer)->win_x) / scale, static_cast<float>((*pointer)->win_y) / scale};
}

zeph::platform::Modifiers X11Window::held_modifiers() const {
  auto client = shared_->state.borrow()->client.lock();
  if (!client) return {};
  return client->borrow()->modifiers;
}

bool X11Window::caps_lock_on() const {
  auto client = shared_->state.borrow()->client.lock();
  if (!client) return false;
  return client->borrow()->capslock;
}

void X11Window::set_text_input_handler(std::unique_ptr<zeph::platform::TextInputHandler> handler) {
  std::unique_ptr<zeph::platform::TextInputHandler> previous;
  {
    auto state = shared_->state.borrow_mut();
    previous = std::exchange(state->input_handler, std::move(handler));
  }
}

std::unique_ptr<zeph::platform::TextInputHandler> X11Window::take_text_input_handler() {
  return std::exchange(shared_->state.borrow_mut()->input_handler, nullptr);
}

void X11Window::activate(std::optional<std::string> token) { (void)activate_window(std::move(token)); }

// 3: a value is an activation token of another protocol; X11 has no use for it.
bool X11Window::activate_window(std::optional<std::string> token) {
  if (token) return false;
  xcb_connection_t* raw = shared_->raw();
  std::uint32_t root = 0;
  std::uint32_t type = 0;
  {
    auto state = shared_->state.borrow();
    root = state->root_window;
    type = state->atoms[Atom::_NET_ACTIVE_WINDOW];
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = shared_->x_window;
  event.type = type;
  event.data.data32[0] = 1;
  xcb_send_event(raw, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  x11_flush(raw);
  return true;
}

void X11Window::request_attention() {
  if (shared_->state.borrow()->focused) return;
  set_urgency(true);
}

bool X11Window::has_focus() const { return shared_->state.borrow()->focused; }
bool X11Window::has_pointer() const { return shared_->state.borrow()->hovered; }

zeph::platform::WindowBackgroundAppearance X11Window::background_appearance() const {
  return shared_->state.borrow()->background_appearance;
}

// 4.
void X11Window::set_title(std::string_view title) {
  xcb_connection_t* raw = shared_->raw();
  std::uint32_t net_wm_name = 0;
  std::uint32_t utf8 = 0;
  {
    auto state = shared_->state.borrow_mut();
    state->title = std::string(title);
    net_wm_name = state->atoms[Atom::_NET_WM_NAME];
    utf8 = state->atoms[Atom::UTF8_STRING];
  }
  const auto size = static_cast<std::uint32_t>(title.size());
  checked_or_logged(raw,
                    xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window, XCB_ATOM_WM_NAME,
                                                XCB_ATOM_STRING, 8, size, title.data()),
                    "X11 ChangeProperty8 on WM_NAME failed.");
  checked_or_logged(raw,
                    xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window, net_wm_name, utf8, 8,
                                                size, title.data()),
                    "X11 ChangeProperty8 on _NET_WM_NAME failed.");
  x11_flush(raw);
}

void X11Window::set_background_mode(zeph::platform::WindowBackgroundAppearance appearance) {
  auto state = shared_->state.borrow_mut();
  state->background_appearance = appearance;
  if (state->renderer) {
    state->renderer->update_transparency(appearance != zeph::platform::WindowBackgroundAppearance::Opaque);
  }
}

// 5.
void X11Window::finish_showing(bool visible) {
  xcb_connection_t* raw = shared_->raw();
  auto state = shared_->state.borrow_mut();
  if (state->visible == visible) return;
  state->visible = visible;
  if (visible) {
    checked_or_logged(raw, xcb_map_window_checked(raw, shared_->x_window), "X11 MapWindow failed.");
  } else {
    checked_or_logged(raw, xcb_unmap_window_checked(raw, shared_->x_window), "X11 UnmapWindow failed.");
  }
  x11_flush(raw);
}

// 6.
void X11Window::minimize() {
  auto state = shared_->state.borrow();
  auto sent = send_wm_message(shared_->raw(), state->root_window, shared_->x_window, state->atoms[Atom::WM_CHANGE_STATE],
                              {3, 0, 0, 0, 0}, "X11 SendEvent to minimize window failed.");
  if (!sent) log_window_error(sent.error());
}

void X11Window::maximize() {
  xcb_connection_t* raw = shared_->raw();
  {
    auto state = shared_->state.borrow();
    auto sent = send_wm_message(raw, state->root_window, shared_->x_window, state->atoms[Atom::_NET_WM_STATE],
                                {2, state->atoms[Atom::_NET_WM_STATE_MAXIMIZED_VERT],
                                 state->atoms[Atom::_NET_WM_STATE_MAXIMIZED_HORZ], 1, 0},
                                "X11 SendEvent to maximize a window failed.");
    if (!sent) log_window_error(sent.error());
  }
  x11_flush(raw);
}

void X11Window::make_fullscreen() {
  xcb_connection_t* raw = shared_->raw();
  {
    auto state = shared_->state.borrow();
    auto sent = send_wm_message(raw, state->root_window, shared_->x_window, state->atoms[Atom::_NET_WM_STATE],
                                {2, state->atoms[Atom::_NET_WM_STATE_FULLSCREEN], 0, 1, 0},
                                "X11 SendEvent to fullscreen a window failed.");
    if (!sent) log_window_error(sent.error());
  }
  x11_flush(raw);
}

bool X11Window::is_fullscreen() const { return shared_->state.borrow()->fullscreen; }

void X11Window::set_frame_callback(zeph::platform::FrameCallback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::request_frame, std::move(callback));
}
void X11Window::set_input_callback(zeph::platform::InputCallback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::input, std::move(callback));
}
void X11Window::set_focus_change_callback(zeph::platform::BoolCallback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::active_status_change, std::move(callback));
}
void X11Window::set_pointer_presence_callback(zeph::platform::BoolCallback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::hover_status_change, std::move(callback));
}
void X11Window::set_resize_callback(std::function<void(zeph::platform::Size, float)> callback) {
  install(shared_->callbacks, &X11WindowCallbacks::resize, std::move(callback));
}
void X11Window::set_move_callback(zeph::platform::Callback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::moved, std::move(callback));
}
void X11Window::set_should_close_callback(zeph::platform::ShouldCloseCallback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::should_close, std::move(callback));
}
void X11Window::set_close_callback(zeph::platform::Callback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::close, std::move(callback));
}
void X11Window::set_appearance_callback(zeph::platform::Callback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::appearance_changed, std::move(callback));
}
void X11Window::set_button_layout_callback(zeph::platform::Callback callback) {
  install(shared_->callbacks, &X11WindowCallbacks::button_layout_changed, std::move(callback));
}

// 7: the renderer's window-frame helper; only a zero window id, which no
// surface can be made for, is answered here.
void X11Window::draw_scene(const zeph::scene::Scene& scene) {
  auto state = shared_->state.borrow_mut();
  if (!state->renderer) return;
  const std::uint32_t window = state->recovery_window_override.value_or(shared_->x_window);
  if (window == 0 && state->renderer->device_lost()) {
    const std::string zero = "RawWindow.window_id zero when getting window handle.";
    foundation::log::error(kWindowLogTarget, zero);
    foundation::log::warn(kWindowLogTarget, "GPU recovery failed, will retry on next frame: " + zero);
    state->needs_redraw = true;
    return;
  }
  const auto handle = gpu_window_handle(shared_->raw(), state->screen_index, window, state->visual_id);
  if (zeph_gpu_renderer::renderer::draw_window_frame(*state->renderer, handle, scene, kWindowLogTarget)) {
    state->needs_redraw = true;
  }
}

std::shared_ptr<zeph::scene::SpriteAtlas> X11Window::texture_atlas() {
  auto state = shared_->state.borrow();
  if (!state->renderer) return nullptr;
  return state->renderer->sprite_atlas();
}

bool X11Window::supports_dual_source_blending() const {
  auto client = shared_->state.borrow()->client.lock();
  if (!client) return false;
  auto context_cell = client->borrow()->gpu_context;
  if (!context_cell) return false;
  auto context = context_cell->borrow();
  return context->has_value() && (*context)->dual_source_blending;
}

// 8: the character palette comes with the input method bridge.
void X11Window::show_character_palette() {
  if (shared_->state.borrow()->client.expired()) return;
  foundation::log::warn(platform::kPlatformLogTarget, platform::not_built_yet("show_character_palette"));
}

// 9.
WindowPlacement X11Window::inner_placement() const {
  auto state = shared_->state.borrow();
  if (maximized(*state)) return {PlacementKind::Maximized, state->bounds};
  const float scale = state->scale_factor;
  const float left = static_cast<float>(state->insets[0]) / scale;
  const float right = static_cast<float>(state->insets[1]) / scale;
  const float top = static_cast<float>(state->insets[2]) / scale;
  const float bottom = static_cast<float>(state->insets[3]) / scale;
  const Bounds& b = state->bounds;
  return {PlacementKind::Windowed,
          {{b.origin.x + left, b.origin.y + top}, {b.size.width - (left + right), b.size.height - (top + bottom)}}};
}

// 10.
void X11Window::set_decoration_mode(zeph::platform::WindowDecorations requested) {
  using zeph::platform::WindowDecorations;
  xcb_connection_t* raw = shared_->raw();
  {
    auto state = shared_->state.borrow_mut();
    std::array<std::uint32_t, 5> hints{2, 0, 1, 0, 0};
    WindowDecorations chosen = WindowDecorations::Server;
    if (requested == WindowDecorations::Client) {
      if (state->client_side_decorations_supported) {
        hints = {2, 0, 0, 0, 0};
        chosen = WindowDecorations::Client;
      } else {
        foundation::log::info(kWindowLogTarget,
                              "x11: no compositor present, falling back to server-side window decorations");
      }
    }
    const std::uint32_t motif = state->atoms[Atom::_MOTIF_WM_HINTS];
    auto changed = check_request(raw,
                                 xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window, motif, motif,
                                                             32, 5, hints.data()),
                                 "X11 ChangeProperty for _MOTIF_WM_HINTS failed.");
    if (!changed) {
      log_window_error(changed.error());
      return;
    }
    state->decorations = chosen;
    if (state->renderer) {
      state->renderer->update_transparency(state->background_appearance !=
                                           zeph::platform::WindowBackgroundAppearance::Opaque);
    }
  }
  auto callbacks = shared_->callbacks.borrow_mut();
  if (callbacks->appearance_changed) callbacks->appearance_changed();
}

// 11.
void X11Window::show_window_menu(zeph::platform::Point position) {
  xcb_connection_t* raw = shared_->raw();
  auto state = shared_->state.borrow();
  checked_or_logged(raw, xcb_ungrab_pointer_checked(raw, XCB_CURRENT_TIME), "X11 UngrabPointer failed.");
  auto clamp16 = [&](float logical) {
    const float device = logical * state->scale_factor;
    const float clamped = std::isnan(device) ? 0.0f : std::clamp(device, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(clamped);
  };
  auto translated = take_reply(raw, "X11 TranslateCoordinates failed.", [&](xcb_generic_error_t** error) {
    return xcb_translate_coordinates_reply(
        raw, xcb_translate_coordinates(raw, shared_->x_window, state->root_window, clamp16(position.x), clamp16(position.y)),
        error);
  });
  if (!translated) {
    log_window_error(translated.error());
    return;
  }
  const auto root_x = static_cast<std::uint32_t>(static_cast<std::int32_t>((*translated)->dst_x));
  const auto root_y = static_cast<std::uint32_t>(static_cast<std::int32_t>((*translated)->dst_y));
  auto sent = send_wm_message(raw, state->root_window, shared_->x_window, state->atoms[Atom::_GTK_SHOW_WINDOW_MENU],
                              {1, root_x, root_y, 0, 0}, "X11 SendEvent to show window menu failed.");
  if (!sent) log_window_error(sent.error());
}

void X11Window::start_window_move() {
  if (auto started = start_move_resize(8); !started) log_window_error(started.error());
}

void X11Window::start_window_resize(zeph::platform::ResizeEdge edge) {
  using zeph::platform::ResizeEdge;
  std::uint32_t direction = 0;
  switch (edge) {
    case ResizeEdge::Top: direction = 1; break;
    case ResizeEdge::TopRight: direction = 2; break;
    case ResizeEdge::Right: direction = 3; break;
    case ResizeEdge::BottomRight: direction = 4; break;
    case ResizeEdge::Bottom: direction = 5; break;
    case ResizeEdge::BottomLeft: direction = 6; break;
    case ResizeEdge::Left: direction = 7; break;
    case ResizeEdge::TopLeft: direction = 0; break;
  }
  if (auto started = start_move_resize(direction); !started) log_window_error(started.error());
}

// 12.
zeph::platform::DecorationsState X11Window::decorations_state() const {
  auto state = shared_->state.borrow();
  if (!state->client_side_decorations_supported || state->decorations != zeph::platform::WindowDecorations::Client) {
    return {};
  }
  return {zeph::platform::WindowDecorations::Client, tiling_of(*state)};
}

// 13.
void X11Window::set_application_id(std::string_view id) {
  xcb_connection_t* raw = shared_->raw();
  std::string value;
  value.append(id).push_back('\0');
  value.append(id).push_back('\0');
  checked_or_logged(raw,
                    xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window, XCB_ATOM_WM_CLASS,
                                                XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(value.size()),
                                                value.data()),
                    "X11 ChangeProperty8 for WM_CLASS failed.");
}

// 14.
std::expected<void, X11Error> X11Window::map_window() {
  if (!shared_->state.borrow()->visible) return {};
  return check_request(shared_->raw(), xcb_map_window_checked(shared_->raw(), shared_->x_window), "X11 MapWindow failed.");
}

// 15.
void X11Window::set_client_inset(float inset) {
  xcb_connection_t* raw = shared_->raw();
  auto state = shared_->state.borrow_mut();
  const std::uint32_t d = truncate_unsigned(inset * state->scale_factor);
  std::array<std::uint32_t, 4> extents{};
  if (!state->fullscreen) {
    if (!state->edge_constraints) {
      const std::uint32_t horizontal = state->maximized_horizontal ? 0 : d;
      const std::uint32_t vertical = state->maximized_vertical ? 0 : d;
      extents = {horizontal, horizontal, vertical, vertical};
    } else {
      const auto& e = *state->edge_constraints;
      extents = {e.left_tiled ? 0 : d, e.right_tiled ? 0 : d, e.top_tiled ? 0 : d, e.bottom_tiled ? 0 : d};
    }
  }
  if (extents == state->insets) return;
  state->insets = extents;
  checked_or_logged(raw,
                    xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window,
                                                state->atoms[Atom::_GTK_FRAME_EXTENTS], XCB_ATOM_CARDINAL, 32, 4,
                                                extents.data()),
                    "X11 ChangeProperty for _GTK_FRAME_EXTENTS failed.");
  if (state->min_size) {
    const auto grow = [](std::int32_t base, std::uint32_t a, std::uint32_t b) {
      const std::int64_t sum = std::int64_t{base} + a + b;
      return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
    };
    const std::int32_t width = grow(device_length_ceil(state->min_size->width, state->scale_factor), extents[0], extents[1]);
    const std::int32_t height =
        grow(device_length_ceil(state->min_size->height, state->scale_factor), extents[2], extents[3]);
    const auto hints = size_hints_words(std::pair{width, height}, state->max_texture_size);
    checked_or_logged(raw,
                      xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, shared_->x_window, XCB_ATOM_WM_NORMAL_HINTS,
                                                  XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints.data()),
                      "X11 change of WM_SIZE_HINTS failed.");
  }
}

std::optional<zeph::platform::GpuSpecs> X11Window::gpu_specs() const {
  auto state = shared_->state.borrow();
  if (!state->renderer) return std::nullopt;
  const auto info = state->renderer->gpu_info();
  return zeph::platform::GpuSpecs{info.name, info.driver, info.driver_info, info.is_software_emulated};
}

// 16.
std::optional<std::any> X11Window::gpu_device_and_queue() const {
  auto state = shared_->state.borrow();
  if (!state->renderer || !state->renderer->has_resources()) foundation::fatal("GPU resources not available");
  auto description = state->renderer->device_description();
  if (!description) foundation::fatal("GPU resources not available");
  return std::any(description->device);
}

std::optional<std::any> X11Window::gpu_extra() const {
  auto state = shared_->state.borrow();
  if (!state->renderer) return std::nullopt;
  auto description = state->renderer->device_description();
  if (!description) return std::nullopt;
  return std::any(std::make_shared<zeph_gpu_renderer::renderer::GpuDeviceDescription>(std::move(*description)));
}

zeph::platform::GpuLostState X11Window::is_gpu_lost() const {
  auto state = shared_->state.borrow();
  return state->renderer && state->renderer->device_lost() ? zeph::platform::GpuLostState::Lost
                                                           : zeph::platform::GpuLostState::NotLost;
}

// There is no input method yet: nothing to move.
void X11Window::update_input_method_position(zeph::platform::Bounds) {}

void X11Window::ring_bell() { xcb_bell(shared_->raw(), 0); }

// 17: adapters come from the accessibility bridge, which is not built yet;
// until then a window has one only when it was handed one.
void X11Window::init_accessibility(zeph::platform::AccessibilityCallbacks) {}

void X11Window::update_accessibility_tree(std::shared_ptr<void>) {}

void X11Window::update_accessibility_bounds() {
  auto state = shared_->state.borrow();
  if (!state->accessibility_adapter) return;
  const double scale = state->scale_factor;
  const Bounds& b = state->bounds;
  const std::array<double, 4> outer{b.origin.x * scale, b.origin.y * scale, (b.origin.x + b.size.width) * scale,
                                    (b.origin.y + b.size.height) * scale};
  const std::array<double, 4> inner{outer[0] + state->insets[0], outer[1] + state->insets[2],
                                    outer[2] - state->insets[1], outer[3] - state->insets[3]};
  state->accessibility_adapter->set_root_window_bounds(outer, inner);
}

}  // namespace zeph_ce_linux::linux::x11
