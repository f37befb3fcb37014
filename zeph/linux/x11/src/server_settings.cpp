#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/dri3.h>
#include <xcb/xinput.h>

#include <cstring>
#include <vector>

#include "foundation/log.hpp"
#include "server_queries.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

std::optional<xcb_atom_t> intern(xcb_connection_t* connection, std::string_view name) {
  auto reply = take_reply(connection, "X11 InternAtom failed.", [&](xcb_generic_error_t** error) {
    return xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), error);
  });
  if (!reply) {
    foundation::log::debug(kClientLogTarget, reply.error().text());
    return std::nullopt;
  }
  return (*reply)->atom;
}

// Whether the root carries `property` as a window id.
bool root_has_window_property(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t property) {
  auto reply = take_reply(connection, "X11 GetProperty failed.", [&](xcb_generic_error_t** error) {
    return xcb_get_property_reply(connection,
                                  xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 1), error);
  });
  if (!reply) {
    foundation::log::debug(kClientLogTarget, reply.error().text());
    return false;
  }
  return xcb_get_property_value_length(reply->get()) > 0;
}

const char* yes(bool value) { return value ? "true" : "false"; }

}  // namespace

std::expected<AtomTable, X11Error> intern_atom_table(xcb_connection_t* connection) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(kAtomCount - 1);
  for (std::size_t i = 1; i < kAtomCount; ++i) {
    const auto name = kAtomNames[i];
    cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  AtomTable table;
  table.values[0] = XCB_ATOM_ATOM;
  std::optional<X11Error> first_failure;
  for (std::size_t i = 1; i < kAtomCount; ++i) {
    // Every reply is read, so none is left behind in the connection.
    auto reply = take_reply(connection, "X11 InternAtom failed.", [&](xcb_generic_error_t** error) {
      return xcb_intern_atom_reply(connection, cookies[i - 1], error);
    });
    if (!reply) {
      if (!first_failure) first_failure = reply.error();
      continue;
    }
    table.values[i] = (*reply)->atom;
  }
  if (first_failure) return std::unexpected(first_failure->context("Failed to get XCB atoms"));
  return table;
}

bool detect_compositor(xcb_connection_t* connection, xcb_window_t root) {
  bool selection_owned = false;
  if (auto selection = intern(connection, "_NET_WM_CM_S0"); selection && *selection != XCB_NONE) {
    auto owner = take_reply(connection, "X11 GetSelectionOwner failed.", [&](xcb_generic_error_t** error) {
      return xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, *selection), error);
    });
    if (owner) selection_owned = (*owner)->owner != XCB_NONE;
    else foundation::log::debug(kClientLogTarget, owner.error().text());
  }
  const auto owner_atom = intern(connection, "_NET_WM_CM_OWNER");
  if (!owner_atom) return false;
  const bool owner_property = root_has_window_property(connection, root, *owner_atom);
  const auto check_atom = intern(connection, "_NET_SUPPORTING_WM_CHECK");
  if (!check_atom) return false;
  const bool check_property = root_has_window_property(connection, root, *check_atom);
  foundation::log::debug(kClientLogTarget, std::string("Compositor detection: _NET_WM_CM_S?=") + yes(selection_owned) +
                                               ", _NET_WM_CM_OWNER=" + yes(owner_property) +
                                               ", _NET_SUPPORTING_WM_CHECK=" + yes(check_property));
  return selection_owned || owner_property || check_property;
}

bool root_supports_atom(xcb_connection_t* connection, xcb_atom_t net_supported, xcb_atom_t wanted, xcb_window_t root) {
  auto reply = take_reply(connection, "Failed to get _NET_SUPPORTED", [&](xcb_generic_error_t** error) {
    return xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, net_supported, XCB_ATOM_ATOM, 0, 1024), error);
  });
  if (!reply) {
    foundation::log::debug(kClientLogTarget, reply.error().text());
    return false;
  }
  if ((*reply)->format != 32) return false;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply->get()));
  const int count = xcb_get_property_value_length(reply->get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (values[i] == wanted) return true;
  }
  return false;
}

std::optional<GpuIds> compositor_gpu_from_dri3(xcb_connection_t* connection, xcb_window_t root) {
  const auto* extension = xcb_get_extension_data(connection, &xcb_dri3_id);
  if (extension == nullptr || !extension->present) return std::nullopt;
  auto reply = take_reply(connection, "X11 DRI3Open failed.", [&](xcb_generic_error_t** error) {
    return xcb_dri3_open_reply(connection, xcb_dri3_open(connection, root, 0), error);
  });
  if (!reply || (*reply)->nfd < 1) return std::nullopt;
  const int fd = xcb_dri3_open_reply_fds(connection, reply->get())[0];
  std::optional<GpuIds> hint;
  struct stat target {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::stat(link.c_str(), &target) == 0) hint = compositor_gpu_hint(target.st_rdev);
  ::close(fd);
  return hint;
}

std::optional<PointerDevices> query_pointer_devices(xcb_connection_t* connection, const PointerDevices* previous) {
  auto reply = take_reply(connection, "Failed to query XInput devices", [&](xcb_generic_error_t** error) {
    return xcb_input_xi_query_device_reply(connection, xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL),
                                           error);
  });
  if (!reply) {
    foundation::log::error(kClientLogTarget, reply.error().text());
    return std::nullopt;
  }
  std::vector<InputDeviceDescription> devices;
  for (auto info = xcb_input_xi_query_device_infos_iterator(reply->get()); info.rem > 0;
       xcb_input_xi_device_info_next(&info)) {
    InputDeviceDescription device{.id = info.data->deviceid, .type = info.data->type, .scroll_classes = {}};
    for (auto klass = xcb_input_xi_device_info_classes_iterator(info.data); klass.rem > 0;
         xcb_input_device_class_next(&klass)) {
      if (klass.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
      const auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(klass.data);
      device.scroll_classes.push_back(
          {scroll->number, scroll->scroll_type, Fp3232{scroll->increment.integral, scroll->increment.frac}});
    }
    devices.push_back(std::move(device));
  }
  return pointer_devices_from(devices, previous);
}

xcb_atom_t xdnd_offered_type(xcb_connection_t* connection, const AtomTable& atoms, xcb_window_t source) {
  auto reply = take_reply(connection, "Failed to get XDnD supported atoms", [&](xcb_generic_error_t** error) {
    return xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, source, atoms[Atom::XdndTypeList], XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), error);
  });
  if (!reply) {
    foundation::log::warn(kClientLogTarget, reply.error().text());
    return XCB_NONE;
  }
  if ((*reply)->format != 32) return XCB_NONE;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply->get()));
  const int count = xcb_get_property_value_length(reply->get()) / 4;
  const xcb_atom_t accepted[] = {atoms[Atom::TextUriList], atoms[Atom::UTF8_STRING], atoms[Atom::TEXT],
                                 atoms[Atom::STRING],      atoms[Atom::TextPlainUtf8], atoms[Atom::TextPlain]};
  for (int i = 0; i < count; ++i) {
    for (auto atom : accepted) {
      if (values[i] == atom) return atom;
    }
  }
  return XCB_NONE;
}

namespace {
void send_xdnd_message(xcb_connection_t* connection, xcb_window_t source, xcb_atom_t type,
                       const std::array<std::uint32_t, 5>& data, std::string_view context) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = source;
  event.type = type;
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  // Fire and forget: a protocol error comes back as an event, a broken
  // connection is logged here.
  xcb_send_event(connection, 0, source, 0, reinterpret_cast<const char*>(&event));
  if (xcb_connection_has_error(connection) != 0) log_error(connection_failure(connection).context(std::string(context)));
  x11_flush(connection);
}
}  // namespace

void send_xdnd_status(xcb_connection_t* connection, xcb_atom_t xdnd_status, xcb_window_t target, xcb_window_t source,
                      xcb_atom_t action) {
  send_xdnd_message(connection, source, xdnd_status, {target, 1, 0, 0, action}, "X11 SendEvent of XdndStatus failed.");
}

void send_xdnd_finished(xcb_connection_t* connection, xcb_atom_t xdnd_finished, xcb_atom_t action_copy,
                        xcb_window_t target, xcb_window_t source) {
  send_xdnd_message(connection, source, xdnd_finished, {target, 1, action_copy, 0, 0},
                    "X11 SendEvent of XdndFinished failed.");
}

}  // namespace zeph_ce_linux::linux::x11
