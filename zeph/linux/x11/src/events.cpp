// Draining the connection. The events handled here are the few the client's
// own services follow (mapping, visibility, focus, the pointer's window,
// destruction); the rest of event dispatch builds on this.

#include "events.hpp"

#include <xcb/xcb.h>

#include "client_state.hpp"
#include "window_state.hpp"
#include "foundation/log.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

using Event = std::unique_ptr<xcb_generic_event_t, FreeWithFree>;

std::expected<void, X11Error> connection_state(xcb_connection_t* connection) {
  if (xcb_connection_has_error(connection) != 0) return std::unexpected(connection_failure(connection));
  return {};
}

}  // namespace

std::expected<void, X11Error> X11Client::drain_events() {
  xcb_connection_t* raw = connection();
  while (Event event{xcb_poll_for_event(raw)}) handle_event(*this, *event);
  return connection_state(raw);
}

std::expected<void, X11Error> drain_queued_events(X11Client& client) {
  xcb_connection_t* raw = client.connection();
  while (Event event{xcb_poll_for_queued_event(raw)}) handle_event(client, *event);
  return connection_state(raw);
}

void handle_event(X11Client& client, const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  std::optional<std::uint32_t> refresh;
  bool restore_cursor = false;
  switch (type) {
    case 0: {
      const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
      foundation::log::error(kClientLogTarget, protocol_error_text(error));
      return;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
      const xcb_window_t window = type == XCB_MAP_NOTIFY ? reinterpret_cast<const xcb_map_notify_event_t&>(event).window
                                                         : reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window;
      client.with_state([&](X11ClientState& state) {
        auto found = state.windows.find(window);
        if (found == state.windows.end()) return;
        found->second.mapped = type == XCB_MAP_NOTIFY;
        refresh = window;
      });
      break;
    }
    case XCB_VISIBILITY_NOTIFY: {
      const auto& visibility = reinterpret_cast<const xcb_visibility_notify_event_t&>(event);
      client.with_state([&](X11ClientState& state) {
        auto found = state.windows.find(visibility.window);
        if (found == state.windows.end()) return;
        found->second.fully_obscured = visibility.state == XCB_VISIBILITY_FULLY_OBSCURED;
        refresh = visibility.window;
      });
      break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
      if (focus.detail == XCB_NOTIFY_DETAIL_POINTER) return;
      client.with_state([&](X11ClientState& state) {
        if (type == XCB_FOCUS_IN) {
          if (state.windows.contains(focus.event)) state.keyboard_focused_window = focus.event;
        } else if (state.keyboard_focused_window == focus.event) {
          state.keyboard_focused_window.reset();
        }
      });
      break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      const auto& crossing = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
      client.with_state([&](X11ClientState& state) {
        if (type == XCB_ENTER_NOTIFY) {
          if (state.windows.contains(crossing.event)) state.mouse_focused_window = crossing.event;
        } else if (state.mouse_focused_window == crossing.event) {
          state.mouse_focused_window.reset();
        }
      });
      restore_cursor = type == XCB_ENTER_NOTIFY;
      break;
    }
    case XCB_MOTION_NOTIFY:
      restore_cursor = true;
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (configure.window != configure.event) break;
      if (auto window = client.window_by_id(configure.window)) {
        auto configured = window->configure(configure.x, configure.y, configure.width, configure.height);
        if (!configured) log_error(configured.error());
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (auto window = client.window_by_id(property.window)) {
        auto changed = window->property_changed(property.atom);
        if (!changed) log_error(changed.error());
      }
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
      AtomTable atoms;
      client.with_state([&](X11ClientState& state) { atoms = state.atoms; });
      if (message.type != atoms[Atom::WM_PROTOCOLS] || message.format != 32) break;
      auto window = client.window_by_id(message.window);
      if (!window) break;
      const std::uint32_t protocol = message.data.data32[0];
      if (protocol == atoms[Atom::WM_DELETE_WINDOW]) {
        if (window->should_close()) window->close();
      } else if (protocol == atoms[Atom::_NET_WM_SYNC_REQUEST]) {
        window->set_pending_sync_value(
            SyncValue{static_cast<std::int32_t>(message.data.data32[3]), message.data.data32[2]});
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      client.remove_window(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    default:
      break;
  }
  if (refresh) client.update_refresh_timer(*refresh);
  if (restore_cursor) client.restore_cursor_after_hide();
}

}  // namespace zeph_ce_linux::linux::x11
