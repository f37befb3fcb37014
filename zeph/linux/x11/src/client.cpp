// Creating the X11 client, running its loop and draining its events.

#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>
#include <xcb/xcb_xrm.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "client_state.hpp"
#include "xcb_xkb.hpp"
#include "events.hpp"
#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "platform_impl.hpp"
#include "server_queries.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

XConnection::~XConnection() {
  if (raw != nullptr) xcb_disconnect(raw);
}
void ReleaseResourceDatabase::operator()(xcb_xrm_database_t* database) const { xcb_xrm_database_free(database); }
void ReleaseCursorContext::operator()(xcb_cursor_context_t* context) const { xcb_cursor_context_free(context); }
void ReleaseXkbContext::operator()(xkb_context* context) const { xkb_context_unref(context); }
void ReleaseXkbState::operator()(xkb_state* state) const { xkb_state_unref(state); }

using Cell = zeph::BorrowCell<X11ClientState>;

namespace {

using WeakCell = std::shared_ptr<std::weak_ptr<Cell>>;

std::optional<X11Client> client_of(const WeakCell& slot) {
  if (auto strong = slot->lock()) return ClientAccess::make(std::move(strong));
  return std::nullopt;
}

X11Error loop_error(const event_loop::LoopError& error, std::string context) {
  return X11Error(X11ErrorKind::System, error.text()).context(std::move(context));
}

void log_drain_failure(const std::expected<void, X11Error>& drained) {
  if (!drained) log_error(drained.error().context("X11 event handler failed"));
}

// XKB: the extension at version 1.0, its keyboard events, and the keymap,
// state and layout name of the core keyboard.
struct Keyboard {
  std::unique_ptr<xkb_context, ReleaseXkbContext> context;
  std::unique_ptr<xkb_state, ReleaseXkbState> state;
  std::int32_t device_id = 0;
  ComposeState compose;
  std::string layout_name;
};

std::expected<Keyboard, X11Error> set_up_keyboard(xcb_connection_t* connection) {
  auto use = take_reply(connection, "X11 XkbUseExtension failed.", [&](xcb_generic_error_t** error) {
    return xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), error);
  });
  if (!use) return std::unexpected(use.error());
  if (!(*use)->supported) foundation::panic("assertion failed: xkb.supported");

  constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                    XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  auto selected = check_request(
      connection,
      xcb_xkb_select_events_checked(connection, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, kEvents, 0xff, 0xff, nullptr),
      "X11 XkbSelectEvents failed.");
  if (!selected) return std::unexpected(selected.error());

  Keyboard keyboard;
  keyboard.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!keyboard.context) {
    return std::unexpected(X11Error(X11ErrorKind::Other, "libxkbcommon failed to create an XKB context"));
  }
  keyboard.device_id = xkb_x11_get_core_keyboard_device_id(connection);
  if (keyboard.device_id < 0) {
    return std::unexpected(X11Error(X11ErrorKind::Reply, "libxkbcommon found no core keyboard"));
  }
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(keyboard.context.get(), connection, keyboard.device_id, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    return std::unexpected(X11Error(X11ErrorKind::Reply, "libxkbcommon failed to read the keymap of the core keyboard"));
  }
  keyboard.state.reset(xkb_x11_state_new_from_device(keymap, connection, keyboard.device_id));
  if (!keyboard.state) {
    xkb_keymap_unref(keymap);
    return std::unexpected(X11Error(X11ErrorKind::Reply, "libxkbcommon failed to read the keyboard state"));
  }
  keyboard.compose = create_compose_state(keyboard.context.get());
  const xkb_layout_index_t layout = xkb_state_serialize_layout(keyboard.state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  if (const char* name = xkb_keymap_layout_get_name(keymap, layout)) keyboard.layout_name = name;
  xkb_keymap_unref(keymap);
  return keyboard;
}

std::string version_flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::expected<X11Client, X11Error> X11Client::create(dispatcher::LinuxDispatcher::Options options) {
  // 1, 2: the loop and the shared state, with the main-thread queue and the
  // system-wake channel as sources. Their callbacks reach the client
  // through a slot filled once the client exists.
  auto loop = event_loop::EventLoop::create();
  if (!loop) return std::unexpected(loop_error(loop.error(), "Failed to create the event loop"));
  auto handle = loop->handle();
  auto created = platform::LinuxCommon::create(loop->signal(), options);
  auto slot = std::make_shared<std::weak_ptr<Cell>>();

  auto on_runnable = [slot, handle](dispatcher::Runnable runnable) {
    // Each task runs as an idle callback, after the events of this
    // iteration, and the X queue is drained behind it.
    auto shared = std::make_shared<dispatcher::Runnable>(std::move(runnable));
    handle.insert_idle([slot, shared] {
      shared->run();
      if (auto client = client_of(slot)) log_drain_failure(client->drain_events());
    });
  };
  if (auto registered = dispatcher::PriorityQueueLoopReceiver::register_in(std::move(created.main_receiver), handle,
                                                                           std::move(on_runnable));
      !registered) {
    return std::unexpected(loop_error(registered.error(), "Failed to register the main-thread task source"));
  }
  platform::register_system_wake(std::move(created.system_wake), handle,
                                 [slot](const std::function<void(platform::LinuxCommon&)>& f) {
                                   if (auto client = client_of(slot)) client->with_common(f);
                                 });

  // 3: the connection.
  int default_screen = 0;
  xcb_connection_t* raw = xcb_connect(nullptr, &default_screen);
  auto connection = std::make_shared<XConnection>(raw);
  if (const int code = xcb_connection_has_error(raw); code != 0) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(x11_connection_error(connection_error_kind(code),
                                                std::string("could not connect to the X server at ") +
                                                    (name != nullptr ? name : "the default display")));
  }

  // 4, 5: the extensions, and XInput 2.
  for (xcb_extension_t* extension : {&xcb_xkb_id, &xcb_randr_id, &xcb_render_id, &xcb_input_id}) {
    xcb_prefetch_extension_data(raw, extension);
  }
  if (xcb_connection_has_error(raw) != 0) return std::unexpected(connection_failure(raw));
  const auto* xinput = xcb_get_extension_data(raw, &xcb_input_id);
  if (xinput == nullptr || !xinput->present) {
    return std::unexpected(x11_connection_error(ConnectionErrorKind::UnsupportedExtension)
                               .context("X11 XIQueryVersion failed."));
  }
  auto version = take_reply(raw, "X11 XIQueryVersion failed.", [&](xcb_generic_error_t** error) {
    return xcb_input_xi_query_version_reply(raw, xcb_input_xi_query_version(raw, 2, 4), error);
  });
  if (!version) return std::unexpected(version.error());
  const auto major = (*version)->major_version;
  const auto minor = (*version)->minor_version;
  if (major < 2) foundation::panic("XInput version >= 2 required.");
  const bool gestures = major != 2 || minor >= 4;
  foundation::log::info(kClientLogTarget, "XInput version: " + std::to_string(major) + "." + std::to_string(minor) +
                                              ", gesture support: " + version_flag(gestures));

  // 6, 7: pointer devices and atoms.
  auto pointer_devices = query_pointer_devices(raw, nullptr).value_or(PointerDevices{});
  auto atoms = intern_atom_table(raw);
  if (!atoms) return std::unexpected(atoms.error());

  // 8: the compositor, on the first screen.
  const xcb_screen_t* first_screen = screen_at(raw, 0);
  const xcb_window_t first_root = first_screen != nullptr ? first_screen->root : XCB_NONE;
  const bool compositor = detect_compositor(raw, first_root);
  const bool frame_extents = root_supports_atom(raw, (*atoms)[Atom::_NET_SUPPORTED],
                                                (*atoms)[Atom::_GTK_FRAME_EXTENTS], first_root);
  foundation::log::info(kClientLogTarget, "x11: compositor present: " + version_flag(compositor) +
                                              ", gtk_frame_extents_supported: " + version_flag(frame_extents));

  // 9 to 11: the keyboard.
  auto keyboard = set_up_keyboard(raw);
  if (!keyboard) return std::unexpected(keyboard.error());

  // 12, 13: the resource database and the scale factor.
  std::unique_ptr<xcb_xrm_database_t, ReleaseResourceDatabase> database(xcb_xrm_database_from_default(raw));
  if (!database) {
    return std::unexpected(X11Error(X11ErrorKind::Reply, "xcb-xrm could not read the resource database")
                               .context("Failed to create resource database"));
  }
  const auto root_index = static_cast<std::size_t>(default_screen);
  const float scale_factor = compute_scale_factor(raw, database.get(), root_index);

  // 14, 15: cursors and the clipboard.
  const xcb_screen_t* screen = screen_at(raw, root_index);
  xcb_cursor_context_t* cursor_context = nullptr;
  if (screen == nullptr ||
      xcb_cursor_context_new(raw, const_cast<xcb_screen_t*>(screen), &cursor_context) < 0) {
    return std::unexpected(X11Error(X11ErrorKind::Other, "xcb-cursor could not make a cursor context")
                               .context("Failed to initialize cursor theme handler"));
  }
  std::unique_ptr<xcb_cursor_context_t, ReleaseCursorContext> cursors(cursor_context);

  // 16: the GPU the server draws with.
  auto compositor_gpu = compositor_gpu_from_dri3(raw, screen->root);

  // 18: no input method yet; the client runs without one.

  // 19: the connection's descriptor, and the before-sleep check for events
  // libxcb already read into its queue.
  if (auto registered = handle.insert_fd(xcb_get_file_descriptor(raw), event_loop::Interest{.read = true},
                                         [slot](event_loop::Readiness) {
                                           if (auto client = client_of(slot)) log_drain_failure(client->drain_events());
                                           return event_loop::PostAction::Continue;
                                         });
      !registered) {
    return std::unexpected(loop_error(registered.error(), "Failed to register the X connection"));
  }
  handle.set_before_sleep([slot] {
    if (auto client = client_of(slot)) log_drain_failure(drain_queued_events(*client));
  });

  // 20: desktop settings.
  auto portal = portal_settings_source();
  if (!portal) return std::unexpected(loop_error(portal.error(), "Failed to create the desktop settings source"));
  if (auto registered = handle.insert_channel<PortalEvent>(std::move(*portal),
                                                           [slot](std::optional<PortalEvent> event) {
                                                             if (!event) return;
                                                             if (auto client = client_of(slot)) {
                                                               client->handle_portal_event(*event);
                                                             }
                                                           });
      !registered) {
    return std::unexpected(loop_error(registered.error(), "Failed to register the desktop settings source"));
  }

  // 21, 22.
  x11_flush(raw);
  auto cell = std::make_shared<Cell>(X11ClientState{
      .common = std::move(created.common),
      .event_loop = std::move(*loop),
      .loop_handle = handle,
      .connection = std::move(connection),
      .x_root_index = root_index,
      .atoms = *atoms,
      .resource_database = std::move(database),
      .scale_factor = scale_factor,
      .client_side_decorations_supported = compositor && frame_extents,
      .xinput_gestures_supported = gestures,
      .compositor_gpu = compositor_gpu,
      .cursor_handle = std::move(cursors),
      .pointer_devices = std::move(pointer_devices),
      .xkb_context = std::move(keyboard->context),
      .keyboard_state = std::move(keyboard->state),
      .xkb_device_id = keyboard->device_id,
      .compose_state = std::move(keyboard->compose),
      .keyboard_layout_name = std::make_shared<const std::string>(keyboard->layout_name),
  });
  *slot = cell;
  return X11Client(std::move(cell));
}

void X11Client::with_common_erased(zeph::FunctionRef<void(platform::LinuxCommon&)> f) {
  auto state = state_->borrow_mut(std::source_location::current());
  f(state->common);
}

void X11Client::with_state(zeph::FunctionRef<void(X11ClientState&)> f) {
  auto state = state_->borrow_mut(std::source_location::current());
  f(*state);
}

xcb_connection_t* X11Client::connection() { return state_->borrow(std::source_location::current())->raw(); }

event_loop::LoopHandle X11Client::loop_handle() {
  return state_->borrow(std::source_location::current())->loop_handle;
}

void X11Client::run() {
  std::optional<event_loop::EventLoop> loop;
  {
    auto state = state_->borrow_mut(std::source_location::current());
    if (!state->event_loop) {
      foundation::log::error(kClientLogTarget, "X11Client::run called but it's already running");
      return;
    }
    loop = std::move(state->event_loop);
    state->event_loop.reset();
  }
  // Every callback borrows the state again, so none is held while it runs;
  // this reference keeps the client alive for them.
  X11Client keep = *this;
  if (auto ran = loop->run(); !ran) foundation::log::error(kClientLogTarget, ran.error().text());
}

}  // namespace zeph_ce_linux::linux::x11

namespace zeph_ce_linux::linux::platform {
template class LinuxPlatform<x11::X11Client>;
}  // namespace zeph_ce_linux::linux::platform
