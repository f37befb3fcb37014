// The window's side of events: configure and frame sync, frame requests,
// focus and hover, closing, appearance, the window manager's state
// properties, urgency and interactive move or resize.

#include <xcb/sync.h>

#include "foundation/log.hpp"
#include "window_state.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

using Callbacks = zeph::BorrowCell<X11WindowCallbacks>;

// Take-call-restore: the callback runs with the table released, so it may
// call back into the window; one installed meanwhile is dropped and the
// taken one goes back.
template <class Slot, class... Args>
void take_call_restore(Callbacks& cell, Slot X11WindowCallbacks::*slot, Args&&... args) {
  Slot taken;
  {
    auto callbacks = cell.borrow_mut();
    taken = std::move((*callbacks).*slot);
    (*callbacks).*slot = nullptr;
  }
  if (!taken) return;
  taken(std::forward<Args>(args)...);
  auto callbacks = cell.borrow_mut();
  (*callbacks).*slot = std::move(taken);
}

void log_window_error(const X11Error& error) { foundation::log::error(kWindowLogTarget, error.text()); }

}  // namespace

std::expected<void, X11Error> X11Window::configure(std::int32_t x, std::int32_t y, std::int32_t width,
                                                    std::int32_t height) {
  X11WindowShared& shared = *shared_;
  bool moved = false;
  zeph::platform::Size size;
  float scale = 1.0f;
  {
    auto state = shared.state.borrow_mut();
    scale = state->scale_factor;
    size = {static_cast<float>(width) / scale, static_cast<float>(height) / scale};
    if (size == state->bounds.size) {
      moved = true;
      state->bounds.origin = {static_cast<float>(x) / scale, static_cast<float>(y) / scale};
    }
    state->bounds.size = size;
    auto drawable = window_geometry_size(shared.raw(), shared.x_window);
    if (!drawable) return std::unexpected(drawable.error());
    if (state->renderer) state->renderer->update_drawable_size(drawable->first, drawable->second);
    if (auto pending = std::exchange(state->pending_sync_value, std::nullopt)) {
      auto set = check_request(shared.raw(),
                               xcb_sync_set_counter_checked(shared.raw(), state->sync_counter,
                                                            xcb_sync_int64_t{pending->high, pending->low}),
                               "X11 sync SetCounter failed.");
      if (!set) return std::unexpected(set.error());
    }
  }
  auto callbacks = shared.callbacks.borrow_mut();
  if (callbacks->resize) callbacks->resize(size, scale);
  if (moved && callbacks->moved) callbacks->moved();
  return {};
}

void X11Window::request_frame(bool require_presentation, bool force_render) {
  take_call_restore(shared_->callbacks, &X11WindowCallbacks::request_frame, require_presentation, force_render);
}

void X11Window::set_active(bool focused) {
  take_call_restore(shared_->callbacks, &X11WindowCallbacks::active_status_change, focused);
  auto state = shared_->state.borrow_mut();
  if (state->accessibility_adapter) state->accessibility_adapter->update_window_focus_state(focused);
}

void X11Window::set_hovered(bool hovered) {
  take_call_restore(shared_->callbacks, &X11WindowCallbacks::hover_status_change, hovered);
}

bool X11Window::should_close() {
  auto callbacks = shared_->callbacks.borrow_mut();
  auto taken = std::exchange(callbacks->should_close, nullptr);
  if (!taken) return true;
  const bool answer = taken();
  callbacks->should_close = std::move(taken);
  return answer;
}

void X11Window::close() {
  std::set<std::uint32_t> children;
  std::weak_ptr<zeph::BorrowCell<X11ClientState>> client;
  {
    auto state = shared_->state.borrow();
    children = state->children;
    client = state->client;
  }
  if (auto strong = client.lock()) {
    X11Client owner = ClientAccess::make(std::move(strong));
    for (std::uint32_t child : children) {
      if (auto window = owner.window_by_id(child)) window->close();
    }
  }
  zeph::platform::Callback close;
  {
    auto callbacks = shared_->callbacks.borrow_mut();
    close = std::exchange(callbacks->close, nullptr);
  }
  if (close) close();
}

void X11Window::set_appearance(zeph::platform::WindowAppearance appearance) {
  {
    auto state = shared_->state.borrow_mut();
    state->appearance = appearance;
    if (state->renderer) {
      state->renderer->update_transparency(state->background_appearance !=
                                           zeph::platform::WindowBackgroundAppearance::Opaque);
    }
  }
  take_call_restore(shared_->callbacks, &X11WindowCallbacks::appearance_changed);
}

void X11Window::notify_button_layout_changed() {
  take_call_restore(shared_->callbacks, &X11WindowCallbacks::button_layout_changed);
}

std::expected<void, X11Error> read_net_wm_state(X11WindowShared& shared, X11WindowState& state, bool& became_focused) {
  xcb_connection_t* raw = shared.raw();
  auto reply = take_reply(raw, "X11 GetProperty for _NET_WM_STATE failed.", [&](xcb_generic_error_t** error) {
    return xcb_get_property_reply(
        raw, xcb_get_property(raw, 0, shared.x_window, state.atoms[Atom::_NET_WM_STATE], XCB_ATOM_ATOM, 0, 0xffffffffu),
        error);
  });
  if (!reply) return std::unexpected(reply.error());
  const bool was_focused = state.focused;
  state.focused = state.fullscreen = state.maximized_vertical = state.maximized_horizontal = state.hidden = false;
  if ((*reply)->format == 32) {
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply->get()));
    const int count = xcb_get_property_value_length(reply->get()) / 4;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t atom = atoms[i];
      if (atom == state.atoms[Atom::_NET_WM_STATE_FOCUSED]) state.focused = true;
      if (atom == state.atoms[Atom::_NET_WM_STATE_FULLSCREEN]) state.fullscreen = true;
      if (atom == state.atoms[Atom::_NET_WM_STATE_MAXIMIZED_VERT]) state.maximized_vertical = true;
      if (atom == state.atoms[Atom::_NET_WM_STATE_MAXIMIZED_HORZ]) state.maximized_horizontal = true;
      if (atom == state.atoms[Atom::_NET_WM_STATE_HIDDEN]) state.hidden = true;
    }
  }
  became_focused = state.focused && !was_focused;
  return {};
}

std::expected<void, X11Error> X11Window::property_changed(std::uint32_t atom) {
  bool became_focused = false;
  {
    auto state = shared_->state.borrow_mut();
    xcb_connection_t* raw = shared_->raw();
    if (atom == state->atoms[Atom::_NET_WM_STATE]) {
      if (auto read = read_net_wm_state(*shared_, *state, became_focused); !read) return read;
    } else if (atom == state->atoms[Atom::_GTK_EDGE_CONSTRAINTS]) {
      auto reply = take_reply(raw, "X11 GetProperty for _GTK_EDGE_CONSTRAINTS failed.", [&](xcb_generic_error_t** e) {
        return xcb_get_property_reply(
            raw, xcb_get_property(raw, 0, shared_->x_window, atom, XCB_ATOM_CARDINAL, 0, 4), e);
      });
      if (!reply) return std::unexpected(reply.error());
      const int bytes = xcb_get_property_value_length(reply->get());
      if ((*reply)->value_len >= 1 && bytes >= 4) {
        state->edge_constraints =
            edge_constraints_from_byte(*static_cast<const std::uint8_t*>(xcb_get_property_value(reply->get())));
      }
    }
  }
  // Urgency reads and writes WM_HINTS; a window that gained focus no longer
  // asks for attention.
  if (became_focused) set_urgency(false);
  return {};
}

void X11Window::set_urgency(bool urgent) {
  constexpr std::uint32_t kUrgency = 1u << 8;
  xcb_connection_t* raw = shared_->raw();
  const std::uint32_t window = shared_->x_window;
  std::array<std::uint32_t, 9> hints{};
  bool have_hints = false;
  xcb_generic_error_t* error = nullptr;
  XOwned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      raw, xcb_get_property(raw, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), &error));
  XOwned<xcb_generic_error_t> owned_error(error);
  if (owned_error) {
    foundation::log::debug(kWindowLogTarget,
                           "failed to request X11 WM_HINTS before setting urgency: " + protocol_error_text(*owned_error));
  } else if (!reply) {
    foundation::log::debug(kWindowLogTarget, "failed to request X11 WM_HINTS before setting urgency: " +
                                                 connection_failure(raw).text());
  } else if (reply->type != XCB_NONE) {
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->format != 32 || length < 4) {
      foundation::log::debug(kWindowLogTarget,
                             "failed to read X11 WM_HINTS before setting urgency: the property holds no hints");
    } else {
      const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      const int count = std::min(length / 4, 9);
      for (int i = 0; i < count; ++i) hints[static_cast<std::size_t>(i)] = words[i];
      have_hints = true;
    }
  }
  if (have_hints) {
    if (!urgent && (hints[0] & kUrgency) == 0) return;
  } else if (!urgent) {
    return;
  }
  hints[0] = urgent ? (hints[0] | kUrgency) : (hints[0] & ~kUrgency);
  // Without earlier hints only the flags word matters; write the whole
  // record so readers find the full layout.
  auto written = check_request(
      raw,
      xcb_change_property_checked(raw, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                                  hints.data()),
      "X11 ChangeProperty for WM_HINTS urgency failed.");
  if (!written) log_window_error(written.error());
  x11_flush(raw);
}

std::expected<void, X11Error> X11Window::start_move_resize(std::uint32_t direction) {
  xcb_connection_t* raw = shared_->raw();
  const std::uint32_t window = shared_->x_window;
  std::uint32_t root = 0;
  std::uint32_t type = 0;
  {
    auto state = shared_->state.borrow();
    root = state->root_window;
    type = state->atoms[Atom::_NET_WM_MOVERESIZE];
  }
  if (auto ungrab = check_request(raw, xcb_ungrab_pointer_checked(raw, XCB_CURRENT_TIME),
                                  "X11 UngrabPointer before move/resize of window failed.");
      !ungrab) {
    return std::unexpected(ungrab.error());
  }
  auto pointer = take_reply(raw, "X11 QueryPointer before move/resize of window failed.", [&](xcb_generic_error_t** e) {
    return xcb_query_pointer_reply(raw, xcb_query_pointer(raw, window), e);
  });
  if (!pointer) return std::unexpected(pointer.error());
  const auto root_x = static_cast<std::uint32_t>(static_cast<std::int32_t>((*pointer)->root_x));
  const auto root_y = static_cast<std::uint32_t>(static_cast<std::int32_t>((*pointer)->root_y));
  if (auto sent = send_wm_message(raw, root, window, type, {root_x, root_y, direction, 0, 0},
                                  "X11 SendEvent to move/resize window failed.");
      !sent) {
    return sent;
  }
  x11_flush(raw);
  return {};
}

std::expected<void, X11Error> send_wm_message(xcb_connection_t* connection, std::uint32_t root, std::uint32_t window,
                                              std::uint32_t type, std::array<std::uint32_t, 5> data,
                                              std::string_view context) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (std::size_t i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  return check_request(connection,
                       xcb_send_event_checked(connection, 0, root,
                                              XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                              reinterpret_cast<const char*>(&event)),
                       context);
}

void X11Window::set_pending_sync_value(SyncValue value) { shared_->state.borrow_mut()->pending_sync_value = value; }

bool X11Window::take_needs_redraw() { return std::exchange(shared_->state.borrow_mut()->needs_redraw, false); }

bool X11Window::destroyed() const { return shared_->state.borrow()->destroyed; }
bool X11Window::has_children() const { return !shared_->state.borrow()->children.empty(); }

std::optional<SyncValue> X11Window::pending_sync_value() const { return shared_->state.borrow()->pending_sync_value; }
std::uint32_t X11Window::sync_counter() const { return shared_->state.borrow()->sync_counter; }
std::uint32_t X11Window::colormap() const { return shared_->state.borrow()->colormap; }
std::uint32_t X11Window::root_window() const { return shared_->state.borrow()->root_window; }
std::uint32_t X11Window::max_texture_size() const { return shared_->state.borrow()->max_texture_size; }
std::optional<EdgeConstraints> X11Window::edge_constraints() const { return shared_->state.borrow()->edge_constraints; }
bool X11Window::maximized_vertical() const { return shared_->state.borrow()->maximized_vertical; }
bool X11Window::maximized_horizontal() const { return shared_->state.borrow()->maximized_horizontal; }
bool X11Window::focused() const { return shared_->state.borrow()->focused; }
bool X11Window::hidden() const { return shared_->state.borrow()->hidden; }
bool X11Window::needs_redraw() const { return shared_->state.borrow()->needs_redraw; }
std::set<std::uint32_t> X11Window::children() const { return shared_->state.borrow()->children; }
std::array<std::uint32_t, 4> X11Window::insets() const { return shared_->state.borrow()->insets; }
std::shared_ptr<AccessibilityAdapter> X11Window::accessibility_adapter() const {
  return shared_->state.borrow()->accessibility_adapter;
}
void X11Window::set_accessibility_adapter(std::shared_ptr<AccessibilityAdapter> adapter) {
  shared_->state.borrow_mut()->accessibility_adapter = std::move(adapter);
}
void X11Window::set_x_window_for_tests(std::uint32_t id) { shared_->state.borrow_mut()->recovery_window_override = id; }
void X11Window::simulate_device_loss() {
  auto state = shared_->state.borrow_mut();
  if (state->renderer && state->renderer->resources()) state->renderer->resources()->device->simulate_device_loss();
}

}  // namespace zeph_ce_linux::linux::x11
