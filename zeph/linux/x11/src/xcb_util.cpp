#include "xcb_util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/log.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {
std::string_view error_name(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {
      "",         "BadRequest", "BadValue",    "BadWindow",         "BadPixmap",  "BadAtom",
      "BadCursor", "BadFont",   "BadMatch",    "BadDrawable",       "BadAccess",  "BadAlloc",
      "BadColor", "BadGC",      "BadIDChoice", "BadName",           "BadLength",  "BadImplementation"};
  return code < std::size(kNames) ? kNames[code] : std::string_view{};
}
}  // namespace

std::string protocol_error_text(const xcb_generic_error_t& error) {
  char resource[32];
  std::snprintf(resource, sizeof resource, "%#x", error.resource_id);
  std::string text = "X11 error " + std::to_string(error.error_code);
  if (const auto name = error_name(error.error_code); !name.empty()) text += " (" + std::string(name) + ")";
  return text + " on request " + std::to_string(error.major_code) + "." + std::to_string(error.minor_code) +
         ", resource " + resource;
}

X11Error protocol_error(const xcb_generic_error_t& error) { return X11Error(X11ErrorKind::Protocol, protocol_error_text(error)); }

X11Error connection_failure(xcb_connection_t* connection) {
  const int code = xcb_connection_has_error(connection);
  if (code == 0) return X11Error(X11ErrorKind::Reply, "the X server sent no reply");
  std::string source;
  if (code == XCB_CONN_ERROR) source = "the connection to the X server broke";
  return x11_connection_error(connection_error_kind(code), source);
}

std::expected<void, X11Error> check_request(xcb_connection_t* connection, xcb_void_cookie_t cookie,
                                            std::string_view context) {
  XOwned<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  if (error) return std::unexpected(protocol_error(*error).context(std::string(context)));
  if (xcb_connection_has_error(connection) != 0) {
    return std::unexpected(connection_failure(connection).context(std::string(context)));
  }
  return {};
}

void x11_flush(xcb_connection_t* connection) {
  if (xcb_flush(connection) > 0) return;
  log_error(connection_failure(connection).context("X11 flush failed"));
}

void log_error(const X11Error& error) { foundation::log::error(kClientLogTarget, error.text()); }

}  // namespace zeph_ce_linux::linux::x11
