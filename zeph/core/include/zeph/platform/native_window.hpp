#pragma once

// The platform window: 92 operations in a fixed order (numbered from 0 in
// the comments), through which the window core drives a window of the X11,
// Wayland or headless platform. Each operation's default here is the answer
// a window gives when it has nothing better: nothing done, false, none, a
// dropped callback. Positions the window core never names carry their
// number (`op_13`).

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/platform/display.hpp"
#include "zeph/interactive.hpp"
#include "zeph/platform/values.hpp"
#include "zeph/window.hpp"

namespace zeph::scene {
class Scene;
class SpriteAtlas;
}  // namespace zeph::scene

namespace zeph::platform {

enum class PlacementKind : std::uint8_t { Windowed, Maximized, Fullscreen };
struct WindowPlacement {
  PlacementKind kind = PlacementKind::Windowed;
  Bounds bounds;
  bool operator==(const WindowPlacement&) const = default;
};

enum class WindowBackgroundAppearance : std::uint8_t { Opaque = 0, Transparent = 1, Blurred = 2 };
enum class WindowDecorations : std::uint8_t { Server = 0, Client = 1 };

struct Tiling {
  bool top = false, left = false, right = false, bottom = false;
  bool operator==(const Tiling&) const = default;
};
// Server-side decorations, or client-side ones with the window's tiling.
struct DecorationsState {
  WindowDecorations decorations = WindowDecorations::Server;
  Tiling tiling;
  bool operator==(const DecorationsState&) const = default;
};

struct WindowControls {
  bool fullscreen = true, maximize = true, minimize = true, window_menu = true;
  bool operator==(const WindowControls&) const = default;
};

enum class ResizeEdge : std::uint8_t { Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, TopLeft };

// Answered by `is_gpu_lost`; the headless window is never lost.
enum class GpuLostState : std::uint8_t { Lost = 0, Recovering = 1, NotLost = 2 };

struct GpuSpecs {
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
  bool is_software_emulated = false;
};

// Operation 81's record, all zero on Linux.
struct InputRateSample {
  std::uint64_t events = 0;
  std::uint64_t window_ns = 0;
  bool operator==(const InputRateSample&) const = default;
};

// The element that accepts text input this frame; the window core fills it.
class TextInputHandler {
 public:
  virtual ~TextInputHandler() = default;
  virtual bool wants_text_input() const { return true; }
  // Replaces the text in `range` (UTF-16 offsets; none: the selection or
  // the marked text) with `text`.
  virtual void replace_text_in_range(std::optional<std::pair<std::size_t, std::size_t>> /*range*/,
                                     std::string_view /*text*/, window::Window& /*window*/, app::App& /*app*/) {}
  // Four bytes for the input method; the first is 0 or 1.
  virtual std::array<std::uint8_t, 4> input_method_state() const { return {}; }
};

// The input events and their outcome belong to the window core.
using DispatchOutcome = window::DispatchOutcome;

// What kind of window to open; a layer-shell window exists only on
// compositors that offer the layer shell.
enum class WindowKind : std::uint8_t { Normal, PopUp, LayerShell, Floating, Dialog };

// A window icon: straight RGBA rows, top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowParams {
  Bounds bounds;
  std::optional<std::string> title;
  bool focus = true;
  bool show = true;
  std::optional<std::string> app_id;
  WindowKind kind = WindowKind::Normal;
  // The display (screen) to open on; none for the default one.
  std::optional<std::uint64_t> display_id;
  std::optional<Size> min_size;
  std::optional<WindowIcon> icon;
  // The window a dialog or floating window belongs to.
  std::optional<window::WindowId> parent;
};

using Callback = std::function<void()>;
using FrameCallback = std::function<void(bool require_presentation, bool force_render)>;
using InputCallback = std::function<DispatchOutcome(const interactive::WindowInput&)>;
using BoolCallback = std::function<void(bool)>;
using ShouldCloseCallback = std::function<bool()>;
using AccessibilityCallbacks = std::vector<std::function<void()>>;

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  // The application's id of the window this platform window belongs to.
  virtual window::WindowId window_id() const = 0;

  /* 0 */ virtual Bounds bounds() const = 0;
  /* 1 */ virtual bool is_maximized() const { return false; }
  /* 2 */ virtual WindowPlacement placement() const { return {PlacementKind::Windowed, bounds()}; }
  /* 3 */ virtual Size drawable_size() const { return bounds().size; }
  /* 4 */ virtual void request_size(Size) {}
  /* 5 */ virtual float device_scale() const { return 1.0f; }
  /* 6 */ virtual WindowAppearance theme_appearance() const { return WindowAppearance::Light; }
  /* 7 */ virtual std::shared_ptr<PlatformDisplay> current_display() const { return nullptr; }
  /* 8 */ virtual Point pointer_position() const { return {}; }
  /* 9 */ virtual Modifiers held_modifiers() const { return {}; }
  /* 10 */ virtual bool caps_lock_on() const { return false; }
  /* 11 */ virtual void set_text_input_handler(std::unique_ptr<TextInputHandler>) {}
  /* 12 */ virtual std::unique_ptr<TextInputHandler> take_text_input_handler() { return nullptr; }
  /* 13 */ virtual void op_13() {}
  /* 14 */ virtual bool native_tab_bar_shown() const { return false; }
  /* 15 */ virtual void activate(std::optional<std::string> /*token*/) {}
  /* 16 */ virtual void op_16() {}
  /* 17 */ virtual bool has_focus() const { return false; }
  /* 18 */ virtual bool has_pointer() const { return false; }
  /* 19 */ virtual WindowBackgroundAppearance background_appearance() const { return WindowBackgroundAppearance::Opaque; }
  /* 20 */ virtual void set_title(std::string_view) {}
  /* 21 */ virtual void set_background_mode(WindowBackgroundAppearance) {}
  /* 22 */ virtual void finish_showing(bool /*visible*/) {}
  /* 23 */ virtual void minimize() {}
  /* 24 */ virtual void maximize() {}
  /* 25 */ virtual void make_fullscreen() {}
  /* 26 */ virtual bool is_fullscreen() const { return false; }
  /* 27 */ virtual bool op_27() const { return false; }
  /* 28 */ virtual void set_frame_callback(FrameCallback) {}
  /* 29 */ virtual void set_input_callback(InputCallback) {}
  /* 30 */ virtual void set_focus_change_callback(BoolCallback) {}
  /* 31 */ virtual void set_pointer_presence_callback(BoolCallback) {}
  /* 32 */ virtual void set_resize_callback(std::function<void(Size, float)>) {}
  /* 33 */ virtual void set_move_callback(Callback) {}
  /* 34 */ virtual void set_should_close_callback(ShouldCloseCallback) {}
  /* 35 */ virtual void set_control_hit_test_callback(std::function<std::optional<std::uint8_t>()>) {}
  /* 36 */ virtual void set_close_callback(Callback) {}
  /* 37 */ virtual void set_appearance_callback(Callback) {}
  /* 38 */ virtual void set_button_layout_callback(Callback) {}
  /* 39 */ virtual void draw_scene(const scene::Scene&) {}
  /* 40 */ virtual void request_redraw() {}
  /* 41 */ virtual std::shared_ptr<scene::SpriteAtlas> texture_atlas() = 0;
  /* 42 */ virtual bool supports_dual_source_blending() const { return false; }
  /* 43 */ virtual std::string title() const { return {}; }
  /* 44 */ virtual std::optional<std::vector<std::string>> native_tabs() const { return std::nullopt; }
  /* 45 */ virtual bool op_45() const { return false; }
  /* 46 */ virtual void op_46() {}
  /* 47 */ virtual void op_47() {}
  /* 48 */ virtual void op_48() {}
  /* 49 */ virtual bool op_49() const { return false; }
  /* 50 */ virtual void show_character_palette();
  /* 51 */ virtual void op_51() {}
  /* 52 */ virtual void set_tab_bar_callback(Callback) {}
  /* 53 */ virtual void set_tab_next_callback(Callback) {}
  /* 54 */ virtual void set_tab_previous_callback(Callback) {}
  /* 55 */ virtual void set_tab_merge_callback(Callback) {}
  /* 56 */ virtual void set_tab_split_callback(Callback) {}
  /* 57 */ virtual void op_57() {}
  /* 58 */ virtual void op_58() {}
  /* 59 */ virtual void op_59() {}
  /* 60 */ virtual void op_60(std::shared_ptr<void>) {}
  /* 61 */ virtual WindowPlacement inner_placement() const { return placement(); }
  /* 62 */ virtual void set_decoration_mode(WindowDecorations) {}
  /* 63 */ virtual void show_window_menu(Point) {}
  /* 64 */ virtual void start_window_move() {}
  /* 65 */ virtual bool can_start_external_drag() const { return false; }
  /* 66 */ virtual bool start_external_drag(std::vector<std::filesystem::path>) { return false; }
  /* 67 */ virtual void start_window_resize(ResizeEdge) {}
  /* 68 */ virtual void set_exclusive_zone(float) {}
  /* 69 */ virtual void set_exclusive_edge(std::uint8_t) {}
  /* 70 */ virtual void set_input_region(std::optional<std::vector<Bounds>>) {}
  /* 71 */ virtual DecorationsState decorations_state() const { return {}; }
  /* 72 */ virtual void set_application_id(std::string_view) {}
  /* 73 */ virtual bool op_73() const { return false; }
  /* 74 */ virtual WindowControls window_controls() const { return {}; }
  /* 75 */ virtual void set_client_inset(float) {}
  /* 76 */ virtual std::optional<GpuSpecs> gpu_specs() const { return std::nullopt; }
  /* 77 */ virtual std::optional<std::any> gpu_device_and_queue() const { return std::nullopt; }
  /* 78 */ virtual std::optional<std::any> gpu_extra() const { return std::nullopt; }
  /* 79 */ virtual GpuLostState is_gpu_lost() const { return GpuLostState::NotLost; }
  /* 80 */ virtual void update_input_method_position(Bounds) {}
  /* 81 */ virtual InputRateSample op_81() const { return {}; }
  /* 82 */ virtual void op_82(Callback) {}
  /* 83 */ virtual void op_83(Callback) {}
  /* 84 */ virtual void op_84() {}
  /* 85 */ virtual void op_85() {}
  /* 86 */ virtual void op_86() {}
  /* 87 */ virtual void op_87() {}
  /* 88 */ virtual void ring_bell() {}
  /* 89 */ virtual void init_accessibility(AccessibilityCallbacks) {}
  /* 90 */ virtual void update_accessibility_tree(std::shared_ptr<void>) {}
  /* 91 */ virtual void op_91() {}

  // What the frame cycle tells the platform of text input after each draw:
  // the text input handler's input-method bytes and whether text input is
  // blocked (no element wants it).
  virtual void update_input_method_state(std::array<std::uint8_t, 4> /*state*/) {}
  virtual void set_text_input_blocked(bool /*blocked*/) {}
  // How the window core asks the platform for a frame while the window is
  // dirty; none where the platform drives frames on its own.
  virtual std::function<void()> frame_request_hook() { return {}; }
};

}  // namespace zeph::platform
