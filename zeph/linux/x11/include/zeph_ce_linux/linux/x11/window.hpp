#pragma once

// An X11 window of this process: the X window with the properties, visual
// and sync counter a window manager expects, its GPU renderer, the state the
// window manager's events keep current, and the platform window operations.
//
// `X11Window` is a value with one owning copy (the one `create` returns,
// which the window core keeps as its platform window); only the owner's
// release tears the X window down. Every other copy (the client's map
// entry, a dialog's parent, the close task's copy) releases only its
// reference.

#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zeph/platform/native_window.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"

namespace zeph_ce_linux::linux::x11 {

inline constexpr std::string_view kWindowLogTarget = "zeph_ce_linux::linux::x11::window";

struct X11WindowShared;
struct X11WindowCreation;

// The accessibility adapter of a window: told of focus changes and of the
// window's outer and inner bounds (device pixels). Only an accessibility
// bridge creates one.
class AccessibilityAdapter {
 public:
  virtual ~AccessibilityAdapter() = default;
  virtual void update_window_focus_state(bool focused) = 0;
  virtual void set_root_window_bounds(const std::array<double, 4>& outer, const std::array<double, 4>& inner) = 0;
};

// The sides the window manager reports through _GTK_EDGE_CONSTRAINTS.
struct EdgeConstraints {
  bool top_tiled = false, top_resizable = false;
  bool right_tiled = false, right_resizable = false;
  bool bottom_tiled = false, bottom_resizable = false;
  bool left_tiled = false, left_resizable = false;
  bool operator==(const EdgeConstraints&) const = default;
};
// The eight flags from bit 0 (top tiled) to bit 7 (left resizable).
[[nodiscard]] EdgeConstraints edge_constraints_from_byte(std::uint8_t bits);

// An XSync value: signed high word, unsigned low word.
struct SyncValue {
  std::int32_t high = 0;
  std::uint32_t low = 0;
  bool operator==(const SyncValue&) const = default;
};

// A logical length times the scale, rounded half away from zero and
// saturated into 32 bits (NaN gives 0).
[[nodiscard]] std::int32_t device_length(float logical, float scale);
// The same rounded up.
[[nodiscard]] std::int32_t device_length_ceil(float logical, float scale);

// The 18 words of an ICCCM WM_SIZE_HINTS with only the maximum size and,
// when given, the minimum size set.
[[nodiscard]] std::array<std::uint32_t, 18> size_hints_words(std::optional<std::pair<std::int32_t, std::int32_t>> minimum,
                                                            std::uint32_t maximum_side);
// The _NET_WM_ICON value: width, height, then A·2^24 + R·2^16 + G·2^8 + B
// for each pixel.
[[nodiscard]] std::vector<std::uint32_t> icon_words(const zeph::platform::WindowIcon& icon);

class X11Window final : public zeph::platform::NativeWindow {
 public:
  // Opens the window (see X11WindowCreation, built by the client).
  static std::expected<X11Window, X11Error> create(X11WindowCreation creation);

  // A plain copy: it shares the window but never tears it down.
  X11Window(const X11Window& other) : shared_(other.shared_), owner_(false) {}
  X11Window& operator=(const X11Window& other);
  X11Window(X11Window&& other) noexcept;
  X11Window& operator=(X11Window&& other) noexcept;
  ~X11Window() override;

  std::uint32_t x_window() const;
  bool is_owner() const { return owner_; }
  bool same_window(const X11Window& other) const { return shared_ == other.shared_; }

  // ---- the window's side of events (called by event dispatch and the client)

  // A ConfigureNotify with bounds in device pixels.
  std::expected<void, X11Error> configure(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  void request_frame(bool require_presentation, bool force_render);
  void set_active(bool focused);
  void set_hovered(bool hovered);
  bool should_close();
  void close();
  void set_appearance(zeph::platform::WindowAppearance appearance);
  void notify_button_layout_changed();
  std::expected<void, X11Error> property_changed(std::uint32_t atom);
  void set_urgency(bool urgent);
  std::expected<void, X11Error> start_move_resize(std::uint32_t direction);
  // A _NET_WM_SYNC_REQUEST's value, acknowledged by the next configure.
  void set_pending_sync_value(SyncValue value);
  // Whether the next frame must be drawn even if nothing changed; clears it.
  bool take_needs_redraw();
  bool destroyed() const;
  bool has_children() const;

  // ---- state for tests and the client
  std::optional<SyncValue> pending_sync_value() const;
  std::uint32_t sync_counter() const;
  std::uint32_t colormap() const;
  std::uint32_t root_window() const;
  std::uint32_t max_texture_size() const;
  std::optional<EdgeConstraints> edge_constraints() const;
  bool maximized_vertical() const;
  bool maximized_horizontal() const;
  bool focused() const;
  bool hidden() const;
  bool needs_redraw() const;
  std::set<std::uint32_t> children() const;
  std::array<std::uint32_t, 4> insets() const;
  std::shared_ptr<AccessibilityAdapter> accessibility_adapter() const;
  // The accessibility bridge creates adapters; until it exists, tests set one.
  void set_accessibility_adapter(std::shared_ptr<AccessibilityAdapter> adapter);
  void update_accessibility_bounds();
  // Draws with the GPU as if the device had been lost (tests).
  void simulate_device_loss();
  // Draws as if the window id were `id` (tests of the zero-id path).
  void set_x_window_for_tests(std::uint32_t id);

  // ---- platform window operations

  zeph::window::WindowId window_id() const override;
  zeph::platform::Bounds bounds() const override;
  bool is_maximized() const override;
  zeph::platform::WindowPlacement placement() const override;
  zeph::platform::Size drawable_size() const override;
  void request_size(zeph::platform::Size size) override;
  float device_scale() const override;
  zeph::platform::WindowAppearance theme_appearance() const override;
  std::shared_ptr<zeph::platform::PlatformDisplay> current_display() const override;
  zeph::platform::Point pointer_position() const override;
  zeph::platform::Modifiers held_modifiers() const override;
  bool caps_lock_on() const override;
  void set_text_input_handler(std::unique_ptr<zeph::platform::TextInputHandler> handler) override;
  std::unique_ptr<zeph::platform::TextInputHandler> take_text_input_handler() override;
  void activate(std::optional<std::string> token) override;
  // The answer of `activate`: true when the request went to the window manager.
  bool activate_window(std::optional<std::string> token);
  void request_attention();
  bool has_focus() const override;
  bool has_pointer() const override;
  zeph::platform::WindowBackgroundAppearance background_appearance() const override;
  void set_title(std::string_view title) override;
  void set_background_mode(zeph::platform::WindowBackgroundAppearance appearance) override;
  void finish_showing(bool visible) override;
  void minimize() override;
  void maximize() override;
  void make_fullscreen() override;
  bool is_fullscreen() const override;
  void set_frame_callback(zeph::platform::FrameCallback callback) override;
  void set_input_callback(zeph::platform::InputCallback callback) override;
  void set_focus_change_callback(zeph::platform::BoolCallback callback) override;
  void set_pointer_presence_callback(zeph::platform::BoolCallback callback) override;
  void set_resize_callback(std::function<void(zeph::platform::Size, float)> callback) override;
  void set_move_callback(zeph::platform::Callback callback) override;
  void set_should_close_callback(zeph::platform::ShouldCloseCallback callback) override;
  void set_close_callback(zeph::platform::Callback callback) override;
  void set_appearance_callback(zeph::platform::Callback callback) override;
  void set_button_layout_callback(zeph::platform::Callback callback) override;
  void draw_scene(const zeph::scene::Scene& scene) override;
  std::shared_ptr<zeph::scene::SpriteAtlas> texture_atlas() override;
  bool supports_dual_source_blending() const override;
  void show_character_palette() override;
  zeph::platform::WindowPlacement inner_placement() const override;
  void set_decoration_mode(zeph::platform::WindowDecorations decorations) override;
  void show_window_menu(zeph::platform::Point position) override;
  void start_window_move() override;
  void start_window_resize(zeph::platform::ResizeEdge edge) override;
  zeph::platform::DecorationsState decorations_state() const override;
  void set_application_id(std::string_view id) override;
  // Maps the window when it is meant to be visible.
  std::expected<void, X11Error> map_window();
  void set_client_inset(float inset) override;
  std::optional<zeph::platform::GpuSpecs> gpu_specs() const override;
  std::optional<std::any> gpu_device_and_queue() const override;
  std::optional<std::any> gpu_extra() const override;
  zeph::platform::GpuLostState is_gpu_lost() const override;
  void update_input_method_position(zeph::platform::Bounds caret) override;
  void ring_bell() override;
  void init_accessibility(zeph::platform::AccessibilityCallbacks handlers) override;
  void update_accessibility_tree(std::shared_ptr<void> update) override;

 private:
  X11Window(std::shared_ptr<X11WindowShared> shared, bool owner) : shared_(std::move(shared)), owner_(owner) {}
  void tear_down();
  friend struct X11WindowAccess;

  std::shared_ptr<X11WindowShared> shared_;
  bool owner_ = false;
};

}  // namespace zeph_ce_linux::linux::x11
