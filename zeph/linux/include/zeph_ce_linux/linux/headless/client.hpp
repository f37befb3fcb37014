#pragma once

// The client without a display server: tasks, timers and the main-thread
// queue run as usual, windows are in-memory records, and clipboard, cursor
// and URL requests are accepted and do nothing.

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/platform.hpp"
#include "zeph_ce_linux/linux/event_loop.hpp"
#include "zeph_ce_linux/linux/platform.hpp"

namespace zeph_ce_linux::linux::headless {

// One display of 1920 x 1080 at the origin.
class HeadlessDisplay : public zeph::platform::PlatformDisplay {
 public:
  explicit HeadlessDisplay(zeph::platform::Bounds bounds) : bounds_(bounds) {}
  std::string debug_text() const override;
  std::uint64_t id() const override { return 0; }
  std::expected<zeph::platform::DisplayUuid, std::string> uuid() const override { return zeph::platform::DisplayUuid{}; }
  zeph::platform::Bounds bounds() const override { return bounds_; }

 private:
  zeph::platform::Bounds bounds_;
};

struct HeadlessKeyboardLayout : zeph::platform::PlatformKeyboardLayout {
  std::string id() const override { return "unknown"; }
  std::string name() const override { return "unknown"; }
};

struct HeadlessClientState {
  platform::LinuxCommon common;
  std::optional<event_loop::EventLoop> loop;  // until `run` takes it
  event_loop::LoopHandle handle;
  std::shared_ptr<HeadlessDisplay> display;
};

class HeadlessClient {
 public:
  // Stops the program when the event loop cannot be made.
  static HeadlessClient create(dispatcher::LinuxDispatcher::Options options = {});

  std::string_view compositor_name() const { return "headless"; }
  // Runs `f` on the common record with the state borrowed for writing; a
  // nested borrow stops the program with the borrow message and the
  // location of this accessor.
  template <class F>
  decltype(auto) with_common(F&& f) {
    auto state = state_->borrow_mut(std::source_location::current());
    return std::forward<F>(f)(state->common);
  }

  std::shared_ptr<zeph::platform::PlatformKeyboardLayout> keyboard_layout() const;
  std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> displays() const;
  std::shared_ptr<zeph::platform::PlatformDisplay> primary_display() const;
  std::optional<zeph::window::AnyWindowHandle> active_window() const { return std::nullopt; }
  std::optional<std::vector<zeph::window::AnyWindowHandle>> window_stack() const { return std::nullopt; }
  zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> open_window(
      zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params);
  void set_cursor_style(zeph::platform::CursorStyle) {}
  void hide_cursor() {}
  bool is_cursor_visible() const { return true; }
  void open_uri(std::string_view) {}
  void reveal_path(const std::filesystem::path&) {}
  std::optional<zeph::platform::ClipboardItem> read_from_clipboard() { return std::nullopt; }
  std::optional<zeph::platform::ClipboardItem> read_from_primary() { return std::nullopt; }
  void write_to_clipboard(zeph::platform::ClipboardItem) {}
  void write_to_primary(zeph::platform::ClipboardItem) {}
  void set_gpu_requirements(std::any) {}
  // Runs the event loop until the stop flag is set; a second call stops the
  // program with "App is already running".
  void run();

  // The loop's registration side, for sources added later.
  event_loop::LoopHandle loop_handle() const;

 private:
  explicit HeadlessClient(std::shared_ptr<zeph::BorrowCell<HeadlessClientState>> state) : state_(std::move(state)) {}
  std::shared_ptr<zeph::BorrowCell<HeadlessClientState>> state_;
};

}  // namespace zeph_ce_linux::linux::headless

namespace zeph_ce_linux::linux::platform {
extern template class LinuxPlatform<headless::HeadlessClient>;

enum class ClientKind : std::uint8_t { Headless, Wayland, X11 };
// Which client the platform object is built over: headless when asked or
// when "KORU_HEADLESS" is set, else Wayland when "WAYLAND_DISPLAY" is set
// and not empty, else X11 when "DISPLAY" is, else headless. The platform
// object itself (`current_platform`) is made where every client is known.
ClientKind choose_client(bool headless);
}  // namespace zeph_ce_linux::linux::platform
