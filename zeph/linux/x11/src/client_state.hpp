#pragma once

// The X11 client's state record, seen only by the client's own sources and
// its tests.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zeph/borrow_cell.hpp"
#include "zeph_ce_linux/linux/compose.hpp"
#include "zeph_ce_linux/linux/gpu_hint.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"
#include "zeph_gpu_renderer/context.hpp"

struct xcb_xrm_database_t;
struct xcb_cursor_context_t;
struct xkb_context;
struct xkb_state;

namespace zeph_ce_linux::linux::x11 {

// The connection, shared with the windows; disconnects when the last one
// goes.
struct XConnection {
  xcb_connection_t* raw = nullptr;
  explicit XConnection(xcb_connection_t* connection) : raw(connection) {}
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();
};

struct ReleaseResourceDatabase {
  void operator()(xcb_xrm_database_t* database) const;
};
struct ReleaseCursorContext {
  void operator()(xcb_cursor_context_t* context) const;
};
struct ReleaseXkbContext {
  void operator()(xkb_context* context) const;
};
struct ReleaseXkbState {
  void operator()(xkb_state* state) const;
};

enum class SelectionKind : std::uint8_t { Clipboard, Primary };

// The clipboard until the selection engine comes: what this process writes
// is kept and read back while it counts as the owner; another program's
// selection cannot be read yet.
class X11Clipboard {
 public:
  std::expected<void, X11Error> write(SelectionKind kind, std::string text);
  std::expected<std::optional<std::string>, X11Error> read(SelectionKind kind) const;
  std::expected<bool, X11Error> is_owner(SelectionKind kind) const;

 private:
  std::optional<std::string> clipboard_;
  std::optional<std::string> primary_;
};

// A request's check, which tests may turn into a failure by its context
// text (a window's setup steps).
using RequestFault = std::function<bool(std::string_view context)>;

using GpuContextCell = zeph::BorrowCell<std::optional<zeph_gpu_renderer::context::GpuContext>>;

struct X11ClientState {
  platform::LinuxCommon common;
  std::optional<event_loop::EventLoop> event_loop;
  event_loop::LoopHandle loop_handle;
  std::shared_ptr<XConnection> connection;
  std::size_t x_root_index = 0;
  AtomTable atoms;
  std::unique_ptr<xcb_xrm_database_t, ReleaseResourceDatabase> resource_database;
  float scale_factor = 1.0f;
  bool client_side_decorations_supported = false;
  bool xinput_gestures_supported = false;
  std::optional<GpuIds> compositor_gpu;
  std::optional<zeph_gpu_renderer::context::GpuDeviceRequirements> gpu_requirements;
  std::shared_ptr<GpuContextCell> gpu_context = std::make_shared<GpuContextCell>();
  std::map<std::uint32_t, WindowEntry> windows;
  std::optional<std::uint32_t> mouse_focused_window;
  std::optional<std::uint32_t> keyboard_focused_window;
  std::optional<std::uint32_t> hidden_cursor_window;
  std::unique_ptr<xcb_cursor_context_t, ReleaseCursorContext> cursor_handle;
  std::map<std::uint32_t, zeph::platform::CursorStyle> cursor_styles;
  std::map<zeph::platform::CursorStyle, std::optional<std::uint32_t>> cursor_cache;
  std::optional<std::uint32_t> invisible_cursor;
  X11Clipboard clipboard;
  std::optional<zeph::platform::ClipboardItem> clipboard_item;
  PointerDevices pointer_devices;
  float pinch_scale = 1.0f;
  std::chrono::steady_clock::time_point last_click_time = std::chrono::steady_clock::now();
  std::unique_ptr<::xkb_context, ReleaseXkbContext> xkb_context;
  std::unique_ptr<xkb_state, ReleaseXkbState> keyboard_state;
  std::int32_t xkb_device_id = 0;
  ComposeState compose_state;
  std::shared_ptr<const std::string> keyboard_layout_name = std::make_shared<const std::string>();
  zeph::platform::Modifiers modifiers;
  bool capslock = false;
  // Xft.rgba says the screen's subpixels run blue, green, red.
  bool blue_green_red_subpixels = false;
  // The compositor's GPU goes to the first window only.
  bool compositor_gpu_handed_out = false;
  // Tests: fails a window setup step by its context text.
  RequestFault window_fault;

  xcb_connection_t* raw() const { return connection->raw; }
};

// The client's private door for its own callbacks, which hold the state
// weakly and make a client of it for the call.
struct ClientAccess {
  static X11Client make(std::shared_ptr<zeph::BorrowCell<X11ClientState>> cell) { return X11Client(std::move(cell)); }
  static std::weak_ptr<zeph::BorrowCell<X11ClientState>> weak(const X11Client& client) { return client.state_; }
};

// Functions of the client's own sources that work on a borrowed state.
std::optional<std::uint32_t> cursor_icon_in(X11ClientState& state, zeph::platform::CursorStyle style);

}  // namespace zeph_ce_linux::linux::x11
