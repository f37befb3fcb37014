#pragma once

#include <xcb/xcb.h>

#include <expected>

#include "zeph_ce_linux/linux/x11/client.hpp"


namespace zeph_ce_linux::linux::x11 {

// Handles what libxcb has already queued, without reading the socket: run
// before the loop blocks, so that an event a reply wait pulled in never
// waits for a wake-up that will not come.
std::expected<void, X11Error> drain_queued_events(X11Client& client);

// One event of the connection.
void handle_event(X11Client& client, const xcb_generic_event_t& event);

}  // namespace zeph_ce_linux::linux::x11
