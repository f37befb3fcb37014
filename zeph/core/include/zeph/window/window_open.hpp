#pragma once

// How a window comes into being: the options it is opened with, where it
// goes when the caller names no place, and the construction that asks the
// platform for the native window and reads its first state.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zeph/platform.hpp"

namespace zeph::app {
class App;
}

namespace zeph::window {

class Window;

// The title bar the window asks for. An absent title bar passes no title.
struct TitleBarSpec {
  std::optional<std::string> title;
  // Where the platform may put its traffic lights, logical pixels.
  std::optional<geometry::Point<float>> light_position;
  bool transparent = false;
};

using WindowMode = platform::PlacementKind;

// A placement of each mode; a maximized or full-screen one keeps the
// restore bounds.
platform::WindowPlacement windowed(geometry::Bounds<float> bounds);
platform::WindowPlacement maximized(geometry::Bounds<float> bounds);
platform::WindowPlacement fullscreen(geometry::Bounds<float> bounds);

// The six bytes handed to the platform; `show` decides whether the window
// becomes visible at the end of construction and `resizable` whether the
// drawing code may start an edge resize.
struct CreationFlags {
  std::array<std::uint8_t, 6> bytes{1, 1, 1, 0, 1, 1};
  bool focus() const { return bytes[0] != 0; }
  bool show() const { return bytes[1] != 0; }
  bool resizable() const { return bytes[4] != 0; }
};

struct WindowOpenOptions {
  std::optional<std::uint64_t> display;
  // 0 is the ordinary top-level window, 2 a popup; the platform decides.
  std::uint64_t window_kind = 0;
  std::optional<std::string> app_id;
  // Accepted and let go: the Linux platforms have no window groups.
  std::optional<std::string> group_name;
  std::optional<TitleBarSpec> title_bar;
  std::optional<std::chrono::nanoseconds> min_frame_interval;
  std::uint64_t platform_word = 0;
  std::optional<geometry::Size<float>> min_size;
  std::optional<platform::WindowIcon> icon;
  // None lets construction choose (`default_window_placement`).
  std::optional<platform::WindowPlacement> placement;
  CreationFlags creation_flags;
  platform::WindowBackgroundAppearance background = platform::WindowBackgroundAppearance::Opaque;
  platform::WindowDecorations decorations = platform::WindowDecorations::Client;
};

// The platform's kind for a `window_kind` tag: 0 and 1 plain top-level
// windows, 2 a popup, 3 a child top-level window, 4 a layer surface, 5 a
// modal dialog; a tag no platform knows opens a plain window.
platform::WindowKind window_kind_of_tag(std::uint64_t tag);

// Where a window opened without a placement goes: the active window's
// placement, else the display's default bounds (1536 x 1095 at (0, 0)
// without a display), moved down and right by 25 pixels; an axis whose far
// edge would pass the display's falls back to the display's origin.
platform::WindowPlacement default_window_placement(std::optional<std::uint64_t> display, app::App& app);

// A rectangle of `size` centred on the display with that id, else on the
// main display; at (0, 0) without any display.
geometry::Bounds<float> centered_bounds(std::optional<std::uint64_t> display, geometry::Size<float> size,
                                        app::App& app);

// Builds the window for the handle the application reserved: asks the
// platform for the native window, reads its first state, registers the
// window's callbacks and shows it. A platform error comes back unchanged and
// nothing stays registered anywhere. The caller stores the window and sets
// its root view.
platform::PlatformResult<std::unique_ptr<Window>> construct_window(AnyWindowHandle handle, WindowOpenOptions options,
                                                                   app::App& app);

}  // namespace zeph::window
