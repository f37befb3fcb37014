#pragma once

// The X11 client's small pure pieces: connection errors, the atom table's
// names, the display scale from a monitor's size, modifier masks, scroll
// valuators and dropped URI lists. Nothing here talks to a server.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeph/platform/native_window.hpp"
#include "zeph_ce_linux/linux/error_chain.hpp"

namespace zeph_ce_linux::linux::x11 {

inline constexpr std::string_view kClientLogTarget = "zeph_ce_linux::linux::x11::client";

// ---- errors

enum class X11ErrorKind : std::uint8_t {
  Connection,  // the connection broke or was refused
  Protocol,    // the server answered a request with an error
  Reply,       // a reply could not be read or made no sense
  Unsupported, // the server lacks something the client needs
  System,      // the operating system refused (a descriptor, a file)
  Other,
};

struct X11Error {
  X11ErrorKind kind = X11ErrorKind::Other;
  ErrorChain chain;

  X11Error() = default;
  X11Error(X11ErrorKind k, std::string message) : kind(k), chain(std::move(message)) {}
  X11Error(X11ErrorKind k, ErrorChain c) : kind(k), chain(std::move(c)) {}
  [[nodiscard]] X11Error context(std::string outer) const { return X11Error(kind, chain.context(std::move(outer))); }
  [[nodiscard]] std::string text() const { return chain.text(); }
};

// What a libxcb connection error code means.
enum class ConnectionErrorKind : std::uint8_t {
  Unknown,
  IoError,
  UnsupportedExtension,
  InsufficientMemory,
  MaximumRequestLengthExceeded,
  FdPassingFailed,
  ParseError,
};

// 1 I/O, 2 unsupported extension, 3 memory, 4 request length, 7 descriptor
// passing; any other code is unknown.
[[nodiscard]] ConnectionErrorKind connection_error_kind(int code);

// The error value of a connection error. Running out of memory and failing
// to pass a descriptor leave nothing to recover: they stop the program.
// `source` is the underlying cause of an I/O or parse error.
[[nodiscard]] X11Error x11_connection_error(ConnectionErrorKind kind, std::string source = {});

// ---- atoms

inline constexpr std::size_t kAtomCount = 47;
// Entry 0 is the predefined ATOM; the others are interned by name.
inline constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "ATOM",
    "XdndAware",
    "XdndStatus",
    "XdndEnter",
    "XdndLeave",
    "XdndPosition",
    "XdndSelection",
    "XdndDrop",
    "XdndFinished",
    "XdndTypeList",
    "XdndActionCopy",
    "text/uri-list",
    "UTF8_STRING",
    "TEXT",
    "STRING",
    "text/plain;charset=utf-8",
    "text/plain",
    "XDND_DATA",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_CHANGE_STATE",
    "WM_TRANSIENT_FOR",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FOCUSED",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_SYNC_REQUEST",
    "_NET_WM_SYNC_REQUEST_COUNTER",
    "_NET_WM_BYPASS_COMPOSITOR",
    "_NET_WM_MOVERESIZE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_STATE_MODAL",
    "_NET_WM_SYNC",
    "_NET_SUPPORTED",
    "_MOTIF_WM_HINTS",
    "_GTK_SHOW_WINDOW_MENU",
    "_GTK_FRAME_EXTENTS",
    "_GTK_EDGE_CONSTRAINTS",
    "_NET_CLIENT_LIST_STACKING",
};

enum class Atom : std::uint8_t {
  ATOM, XdndAware, XdndStatus, XdndEnter, XdndLeave, XdndPosition, XdndSelection, XdndDrop, XdndFinished,
  XdndTypeList, XdndActionCopy, TextUriList, UTF8_STRING, TEXT, STRING, TextPlainUtf8, TextPlain, XDND_DATA,
  WM_PROTOCOLS, WM_DELETE_WINDOW, WM_CHANGE_STATE, WM_TRANSIENT_FOR, _NET_WM_PID, _NET_WM_NAME, _NET_WM_ICON,
  _NET_WM_STATE, _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_FULLSCREEN,
  _NET_WM_STATE_HIDDEN, _NET_WM_STATE_FOCUSED, _NET_ACTIVE_WINDOW, _NET_WM_SYNC_REQUEST,
  _NET_WM_SYNC_REQUEST_COUNTER, _NET_WM_BYPASS_COMPOSITOR, _NET_WM_MOVERESIZE, _NET_WM_WINDOW_TYPE,
  _NET_WM_WINDOW_TYPE_NOTIFICATION, _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_STATE_MODAL, _NET_WM_SYNC,
  _NET_SUPPORTED, _MOTIF_WM_HINTS, _GTK_SHOW_WINDOW_MENU, _GTK_FRAME_EXTENTS, _GTK_EDGE_CONSTRAINTS,
  _NET_CLIENT_LIST_STACKING,
};

// The 47 atoms in the order above; windows keep a copy.
struct AtomTable {
  std::array<std::uint32_t, kAtomCount> values{};
  [[nodiscard]] std::uint32_t operator[](Atom atom) const { return values[static_cast<std::size_t>(atom)]; }
  bool operator==(const AtomTable&) const = default;
};

// ---- scale

// Device pixels per logical pixel from a monitor's pixel and millimetre
// sizes, in steps of 1/12, at least 1; an absurd answer (above 20) is 1.
[[nodiscard]] float dpi_factor(std::uint32_t width_px, std::uint32_t height_px, std::uint32_t width_mm,
                               std::uint32_t height_mm);

// A number the way the scale settings are written: an optional sign, digits
// with an optional fraction and exponent, or inf, infinity and nan in any
// case. No blanks.
[[nodiscard]] std::optional<float> parse_float(std::string_view text);

// The scale factor given by ZEPH_X11_SCALE_FACTOR when it is a number: the
// value, or the message that stops start-up for a value that is not a
// positive normal number.
[[nodiscard]] std::expected<float, std::string> explicit_scale_factor(std::string_view name, std::string_view value);

// GDK_SCALE: blanks trimmed, an optional "+", decimal digits within 32
// bits; zero and anything else give none.
[[nodiscard]] std::optional<std::uint32_t> parse_gdk_scale(std::string_view text);

// ---- modifiers and scrolling

// Shift bit 0, Control bit 2, Mod1 (alt) bit 3, Mod4 (platform) bit 6.
[[nodiscard]] zeph::platform::Modifiers modifiers_from_state(std::uint16_t state);

// An XInput fixed-point number: integral part and fraction / 2^32.
struct Fp3232 {
  std::int32_t integral = 0;
  std::uint32_t fraction = 0;
};
[[nodiscard]] float fp3232_value(Fp3232 value);

struct ScrollAxis {
  std::optional<std::uint16_t> valuator;
  float multiplier = 0.0f;
  std::optional<float> last_value;
  bool operator==(const ScrollAxis&) const = default;
};

// The scroll valuators of one XInput slave pointer.
struct PointerDeviceScroll {
  ScrollAxis horizontal;
  ScrollAxis vertical;
  bool operator==(const PointerDeviceScroll&) const = default;
};

using PointerDevices = std::map<std::uint16_t, PointerDeviceScroll>;

// One input device as XIQueryDevice describes it, with its scroll classes
// in reply order (scroll type 1 vertical, 2 horizontal).
struct ScrollClassDescription {
  std::uint16_t number = 0;
  std::uint16_t scroll_type = 0;
  Fp3232 increment;
};
struct InputDeviceDescription {
  std::uint16_t id = 0;
  std::uint16_t type = 0;  // 3: a slave pointer
  std::vector<ScrollClassDescription> scroll_classes;
};

// The scroll state of every slave pointer with a scroll class: the first
// horizontal and first vertical class give each axis its valuator and 3 /
// increment; last values carry over from `previous` for the same device.
// Logs when no pointer qualifies.
[[nodiscard]] PointerDevices pointer_devices_from(std::span<const InputDeviceDescription> devices,
                                                  const PointerDevices* previous);

// The scroll of one motion event: (horizontal, vertical) in lines, or none
// when no axis moved since its last value. Records the new values.
[[nodiscard]] std::optional<std::pair<float, float>> pointer_scroll_delta(PointerDeviceScroll& device,
                                                                          std::span<const std::uint32_t> valuator_mask,
                                                                          std::span<const Fp3232> axis_values);

// ---- dropped files

// The local paths of a text/uri-list; lines that are not URLs are logged and
// skipped, as are URLs of other schemes and hosts.
[[nodiscard]] std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text);

}  // namespace zeph_ce_linux::linux::x11

namespace zeph_ce_linux::linux::x11 {

// ---- refresh

// The refresh interval of a display mode: 16 ms when the rate rounds to
// zero or a total is zero, nothing between frames above 10^9 mHz, else one
// frame's microseconds.
[[nodiscard]] std::chrono::nanoseconds refresh_interval(std::uint32_t dot_clock, std::uint32_t htotal,
                                                        std::uint32_t vtotal);
// When no display mode is known: 60 Hz.
inline constexpr std::chrono::nanoseconds kDefaultRefreshInterval{16'666'000};

struct ModeTiming {
  std::uint32_t id = 0;
  std::uint32_t dot_clock = 0;
  std::uint32_t htotal = 0;
  std::uint32_t vtotal = 0;
};
// The interval of the first CRTC (in order, none for one whose query
// failed) whose mode is among `modes`; the 60 Hz default, logged, when none
// is.
[[nodiscard]] std::chrono::nanoseconds refresh_interval_of(std::span<const std::optional<std::uint32_t>> crtc_modes,
                                                           std::span<const ModeTiming> modes);

// The deadline after `previous` at which a timer of `interval` fires next:
// missed periods are skipped, never fired in a burst.
[[nodiscard]] std::chrono::steady_clock::time_point next_refresh_deadline(
    std::chrono::steady_clock::time_point previous, std::chrono::nanoseconds interval,
    std::chrono::steady_clock::time_point now);

}  // namespace zeph_ce_linux::linux::x11
