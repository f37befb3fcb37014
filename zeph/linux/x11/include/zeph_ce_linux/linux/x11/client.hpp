#pragma once

// The X11 client: one per process, the display-server side of the Linux
// platform when the desktop runs on an X server. It owns the connection,
// the atom table, the settings read at start-up (scale factor, keyboard,
// cursor theme, compositor, pointer devices) and the windows' entries, all
// in one single-thread cell that every operation borrows for its duration.

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/function_ref.hpp"
#include "zeph/platform.hpp"
#include "zeph_ce_linux/linux/event_loop.hpp"
#include "zeph_ce_linux/linux/platform.hpp"
#include "zeph_ce_linux/linux/portal_settings.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"
#include "zeph_ce_linux/linux/x11/window.hpp"

struct xcb_connection_t;

namespace zeph_ce_linux::linux::x11 {

struct X11ClientState;

// What the client asks of one of its windows. The X11 window implements it;
// every call is made with the client's state released.
class X11WindowLink {
 public:
  virtual ~X11WindowLink() = default;
  // A frame, forced when the window asked for a redraw.
  virtual void request_frame(bool force) = 0;
  virtual void appearance_changed(zeph::platform::WindowAppearance appearance) = 0;
  virtual void button_layout_changed(const zeph::platform::WindowButtonLayout& layout) = 0;
  // A modal child blocks the window's input, its cursor included.
  virtual bool has_child_windows() const { return false; }
};

// A window's refresh timer: never started, paused with its interval, or
// running in the event loop.
struct RefreshNeverStarted {};
struct RefreshPaused {
  std::chrono::nanoseconds interval{};
};
struct RefreshRunning {
  event_loop::TimerToken token;
  std::chrono::nanoseconds interval{};
};
using RefreshRegistration = std::variant<RefreshNeverStarted, RefreshPaused, RefreshRunning>;

// One window of this process, by X window id.
struct WindowEntry {
  zeph::window::AnyWindowHandle handle{};
  std::shared_ptr<X11WindowLink> window;
  bool destroyed = false;
  bool mapped = false;
  bool fully_obscured = false;  // the last VisibilityNotify said so
  bool needs_redraw = false;
  RefreshRegistration refresh = RefreshNeverStarted{};
};

// One X screen as a display: its pixels over the scale factor, at the
// origin, with a zero uuid.
class X11Display : public zeph::platform::PlatformDisplay {
 public:
  X11Display(std::size_t screen_index, zeph::platform::Bounds bounds) : screen_index_(screen_index), bounds_(bounds) {}
  std::string debug_text() const override;
  std::uint64_t id() const override { return screen_index_; }
  std::expected<zeph::platform::DisplayUuid, std::string> uuid() const override { return zeph::platform::DisplayUuid{}; }
  zeph::platform::Bounds bounds() const override { return bounds_; }
  std::size_t screen_index() const { return screen_index_; }

 private:
  std::size_t screen_index_;
  zeph::platform::Bounds bounds_;
};

struct X11KeyboardLayout : zeph::platform::PlatformKeyboardLayout {
  explicit X11KeyboardLayout(std::string layout_name) : name_(std::move(layout_name)) {}
  std::string id() const override { return name_; }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

class X11Client {
 public:
  // Connects to the server DISPLAY names and sets everything up. A server
  // without XInput 2 or XKB raises an application panic; an invalid
  // ZEPH_X11_SCALE_FACTOR stops the program.
  static std::expected<X11Client, X11Error> create(dispatcher::LinuxDispatcher::Options options = {});

  std::string_view compositor_name() const { return "X11"; }
  // Runs `f` on the common record with the state borrowed for writing; a
  // nested borrow stops the program with the borrow message.
  template <class F>
  std::invoke_result_t<F&, platform::LinuxCommon&> with_common(F&& f) {
    using Result = std::invoke_result_t<F&, platform::LinuxCommon&>;
    if constexpr (std::is_void_v<Result>) {
      with_common_erased([&](platform::LinuxCommon& common) { f(common); });
    } else {
      std::optional<Result> result;
      with_common_erased([&](platform::LinuxCommon& common) { result.emplace(f(common)); });
      return std::move(*result);
    }
  }

  std::shared_ptr<zeph::platform::PlatformKeyboardLayout> keyboard_layout();
  std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> displays();
  std::shared_ptr<zeph::platform::PlatformDisplay> primary_display();
  std::optional<zeph::window::AnyWindowHandle> active_window();
  std::optional<std::vector<zeph::window::AnyWindowHandle>> window_stack();
  zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> open_window(
      zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params);
  // The keyboard-focused window's X id, for dialogs of the desktop portal.
  std::optional<std::uint32_t> window_identifier();
  void set_cursor_style(zeph::platform::CursorStyle style);
  void hide_cursor();
  bool is_cursor_visible();
  void open_uri(std::string_view uri);
  void reveal_path(const std::filesystem::path& path);
  std::optional<zeph::platform::ClipboardItem> read_from_clipboard();
  std::optional<zeph::platform::ClipboardItem> read_from_primary();
  void write_to_clipboard(zeph::platform::ClipboardItem item);
  void write_to_primary(zeph::platform::ClipboardItem item);
  void set_gpu_requirements(std::any value);
  // Runs the event loop until the platform quits; a second call only logs.
  void run();

  // ---- called by event dispatch and windows

  // Handles every event the connection holds, those libxcb already queued
  // included.
  std::expected<void, X11Error> drain_events();
  // Starts, pauses or resumes a window's refresh timer after its mapping or
  // visibility changed.
  void update_refresh_timer(std::uint32_t window);
  void restore_cursor_after_hide();
  std::optional<std::uint32_t> cursor_icon(zeph::platform::CursorStyle style);
  void handle_portal_event(const PortalEvent& event);
  // Adds a window of this process (its refresh registration never started).
  void insert_window(std::uint32_t window, WindowEntry entry);
  void remove_window(std::uint32_t window);
  // A plain copy of one of this client's X11 windows; none for an id that
  // names none or a window already destroyed.
  std::optional<X11Window> window_by_id(std::uint32_t window);

  // ---- for tests and the windows

  xcb_connection_t* connection();
  event_loop::LoopHandle loop_handle();
  void with_state(zeph::FunctionRef<void(X11ClientState&)> f);

 private:
  explicit X11Client(std::shared_ptr<zeph::BorrowCell<X11ClientState>> state) : state_(std::move(state)) {}
  void with_common_erased(zeph::FunctionRef<void(platform::LinuxCommon&)> f);

  friend struct ClientAccess;
  std::shared_ptr<zeph::BorrowCell<X11ClientState>> state_;
};

}  // namespace zeph_ce_linux::linux::x11

namespace zeph_ce_linux::linux::platform {
extern template class LinuxPlatform<x11::X11Client>;
}  // namespace zeph_ce_linux::linux::platform
