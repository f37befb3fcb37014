#pragma once

// Checked requests and replies as error values: every failure becomes an
// error chain whose outer text names the request that failed.

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "zeph_ce_linux/linux/x11/values.hpp"

namespace zeph_ce_linux::linux::x11 {

struct FreeWithFree {
  void operator()(void* pointer) const { std::free(pointer); }
};
// A reply or error that libxcb allocated.
template <class T>
using XOwned = std::unique_ptr<T, FreeWithFree>;

// "X11 error 3 (BadWindow) on request 20.0, resource 0x400001".
[[nodiscard]] std::string protocol_error_text(const xcb_generic_error_t& error);
[[nodiscard]] X11Error protocol_error(const xcb_generic_error_t& error);

// The connection's own error (a broken or refused connection), or a missing
// reply when the connection is still fine.
[[nodiscard]] X11Error connection_failure(xcb_connection_t* connection);

// Waits for the reply `fetch` asks libxcb for; `fetch` gets the error slot.
template <class Fetch>
auto take_reply(xcb_connection_t* connection, std::string_view context, Fetch&& fetch)
    -> std::expected<XOwned<std::remove_pointer_t<std::invoke_result_t<Fetch, xcb_generic_error_t**>>>, X11Error> {
  using Reply = std::remove_pointer_t<std::invoke_result_t<Fetch, xcb_generic_error_t**>>;
  xcb_generic_error_t* raw_error = nullptr;
  XOwned<Reply> reply(fetch(&raw_error));
  XOwned<xcb_generic_error_t> error(raw_error);
  if (error) return std::unexpected(protocol_error(*error).context(std::string(context)));
  if (!reply) return std::unexpected(connection_failure(connection).context(std::string(context)));
  return reply;
}

// Waits until the server has handled a checked request.
[[nodiscard]] std::expected<void, X11Error> check_request(xcb_connection_t* connection, xcb_void_cookie_t cookie,
                                                          std::string_view context);

// Flushes; a failure is logged as the connection's error under "X11 flush
// failed".
void x11_flush(xcb_connection_t* connection);

// Logs an error chain at error level on the client's target.
void log_error(const X11Error& error);

}  // namespace zeph_ce_linux::linux::x11
