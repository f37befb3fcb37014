#pragma once

// The window's shared state and callback table, seen only by the client's
// sources and its tests.

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "client_state.hpp"
#include "zeph/borrow_cell.hpp"
#include "zeph_ce_linux/linux/x11/window.hpp"
#include "zeph_gpu_renderer/renderer/renderer.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph_ce_linux::linux::x11 {

struct X11WindowState {
  std::unique_ptr<zeph_gpu_renderer::renderer::GpuRenderer> renderer;
  std::optional<EdgeConstraints> edge_constraints;
  std::set<std::uint32_t> children;
  std::weak_ptr<zeph::BorrowCell<X11ClientState>> client;
  std::optional<zeph_scheduler::executor::ForegroundExecutor> executor;
  std::shared_ptr<X11Display> display;
  zeph::window::AnyWindowHandle handle;
  std::optional<X11Window> parent;
  std::size_t screen_index = 0;
  zeph::platform::Bounds bounds;
  std::unique_ptr<zeph::platform::TextInputHandler> input_handler;
  // left, right, top, bottom, in device pixels
  std::array<std::uint32_t, 4> insets{};
  std::shared_ptr<AccessibilityAdapter> accessibility_adapter;
  std::optional<SyncValue> pending_sync_value;
  std::optional<zeph::platform::Size> min_size;
  AtomTable atoms;
  std::uint32_t root_window = 0;
  std::uint32_t visual_id = 0;
  std::uint32_t sync_counter = 0;
  // The colormap created for the window's visual; 0 when it uses the
  // screen's default one.
  std::uint32_t colormap = 0;
  float scale_factor = 1.0f;
  std::uint32_t max_texture_size = 0;
  bool destroyed = false;
  bool maximized_vertical = false;
  bool maximized_horizontal = false;
  bool visible = false;
  bool hidden = false;
  bool focused = false;
  bool hovered = false;
  bool needs_redraw = false;
  bool fullscreen = false;
  bool client_side_decorations_supported = false;
  zeph::platform::WindowDecorations decorations = zeph::platform::WindowDecorations::Server;
  zeph::platform::WindowAppearance appearance = zeph::platform::WindowAppearance::Light;
  zeph::platform::WindowBackgroundAppearance background_appearance = zeph::platform::WindowBackgroundAppearance::Opaque;
  std::string title;
  // The window id drawn with when the GPU recovers; the X window's own
  // except in tests of a zero id.
  std::optional<std::uint32_t> recovery_window_override;
};

struct X11WindowCallbacks {
  zeph::platform::FrameCallback request_frame;
  zeph::platform::InputCallback input;
  zeph::platform::BoolCallback active_status_change;
  zeph::platform::BoolCallback hover_status_change;
  std::function<void(zeph::platform::Size, float)> resize;
  zeph::platform::Callback moved;
  zeph::platform::ShouldCloseCallback should_close;
  zeph::platform::Callback close;
  zeph::platform::Callback appearance_changed;
  zeph::platform::Callback button_layout_changed;
};

struct X11WindowShared {
  zeph::BorrowCell<X11WindowState> state;
  zeph::BorrowCell<X11WindowCallbacks> callbacks;
  std::shared_ptr<XConnection> connection;
  std::uint32_t x_window = 0;

  xcb_connection_t* raw() const { return connection->raw; }
};

// Everything the client hands a new window.
struct X11WindowCreation {
  zeph::window::AnyWindowHandle handle;
  std::weak_ptr<zeph::BorrowCell<X11ClientState>> client;
  zeph_scheduler::executor::ForegroundExecutor executor;
  std::shared_ptr<GpuContextCell> gpu_context;
  std::optional<GpuIds> compositor_gpu;
  std::optional<zeph_gpu_renderer::context::GpuDeviceRequirements> gpu_requirements;
  float scale_factor = 1.0f;
  zeph::platform::WindowParams params;
  std::shared_ptr<XConnection> connection;
  bool client_side_decorations_supported = false;
  std::size_t default_screen = 0;
  std::uint32_t x_window = 0;
  AtomTable atoms;
  zeph::platform::WindowAppearance appearance = zeph::platform::WindowAppearance::Light;
  std::optional<X11Window> parent;
  bool pinch_supported = false;
  bool blue_green_red_subpixels = false;
  RequestFault fault;
};

// The client's link to one of its X11 windows: a plain copy of the window.
class X11WindowEntryLink final : public X11WindowLink {
 public:
  explicit X11WindowEntryLink(X11Window window) : window_(std::move(window)) {}
  void request_frame(bool force) override;
  void appearance_changed(zeph::platform::WindowAppearance appearance) override;
  void button_layout_changed(const zeph::platform::WindowButtonLayout& layout) override;
  bool has_child_windows() const override;
  const X11Window& window() const { return window_; }

 private:
  X11Window window_;
};

struct X11WindowAccess {
  static X11WindowShared& shared(const X11Window& window) { return *window.shared_; }
};

// The window's current size in device pixels (GetGeometry).
std::expected<std::pair<std::uint32_t, std::uint32_t>, X11Error> window_geometry_size(xcb_connection_t* connection,
                                                                                     std::uint32_t window);

// A message to the window manager: a 32-bit ClientMessage about `window`
// sent to the root with the substructure masks, its answer awaited.
std::expected<void, X11Error> send_wm_message(xcb_connection_t* connection, std::uint32_t root, std::uint32_t window,
                                              std::uint32_t type, std::array<std::uint32_t, 5> data,
                                              std::string_view context);

// The GPU's handle of a window.
zeph::gpu::WindowHandle gpu_window_handle(xcb_connection_t* connection, std::size_t screen, std::uint32_t window,
                                          std::uint32_t visual);

// Reads _NET_WM_STATE into the state's flags (the state borrowed by the
// caller); clears urgency when the window just became focused.
std::expected<void, X11Error> read_net_wm_state(X11WindowShared& shared, X11WindowState& state, bool& became_focused);

}  // namespace zeph_ce_linux::linux::x11
