#pragma once

// What the client reads from the server at start-up: the scale factor, the
// compositor, the GPU hint and the pointer devices.

#include <xcb/xcb.h>

#include <optional>

#include "zeph_ce_linux/linux/gpu_hint.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"

struct xcb_xrm_database_t;

namespace zeph_ce_linux::linux::x11 {

[[nodiscard]] float compute_scale_factor(xcb_connection_t* connection, xcb_xrm_database_t* database,
                                         std::size_t screen_index);
[[nodiscard]] std::optional<float> randr_scale_factor(xcb_connection_t* connection, std::size_t screen_index);

[[nodiscard]] bool detect_compositor(xcb_connection_t* connection, xcb_window_t root);
[[nodiscard]] bool root_supports_atom(xcb_connection_t* connection, xcb_atom_t net_supported, xcb_atom_t wanted,
                                      xcb_window_t root);
[[nodiscard]] std::optional<GpuIds> compositor_gpu_from_dri3(xcb_connection_t* connection, xcb_window_t root);

[[nodiscard]] std::optional<PointerDevices> query_pointer_devices(xcb_connection_t* connection,
                                                                  const PointerDevices* previous);

// The 46 interned atoms in one batch, with the predefined ATOM first.
[[nodiscard]] std::expected<AtomTable, X11Error> intern_atom_table(xcb_connection_t* connection);

// The screen of the setup at `index`, none past the last.
[[nodiscard]] const xcb_screen_t* screen_at(xcb_connection_t* connection, std::size_t index);

// The XDND helpers event dispatch uses.
[[nodiscard]] xcb_atom_t xdnd_offered_type(xcb_connection_t* connection, const AtomTable& atoms, xcb_window_t source);
void send_xdnd_status(xcb_connection_t* connection, xcb_atom_t xdnd_status, xcb_window_t target, xcb_window_t source,
                      xcb_atom_t action);
void send_xdnd_finished(xcb_connection_t* connection, xcb_atom_t xdnd_finished, xcb_atom_t action_copy,
                        xcb_window_t target, xcb_window_t source);

}  // namespace zeph_ce_linux::linux::x11
