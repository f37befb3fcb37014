#pragma once

// A private Xvfb with a temporary HOME and a cursor theme that holds only
// left_ptr and pointer, and a way to turn the client's loop by hand.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "client_state.hpp"
#include "log_capture.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/display/image.hpp"
#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"

namespace zeph_ce_linux::linux::x11::testing {

using namespace std::chrono_literals;
namespace display = foundation_testing::display;

// The colours of the theme's two cursors, so a cursor read back from the
// server tells which one it is.
inline constexpr std::uint32_t kLeftPtrColour = 0xff0000ff;  // opaque blue, as ARGB
inline constexpr std::uint32_t kPointerColour = 0xffff0000;  // opaque red

// Writes "<root>/default/cursors/<name>" with xcursorgen: an 8 x 8 square
// of one colour with its hot spot at (1, 1).
inline void make_cursor(const std::filesystem::path& root, const std::string& name, std::uint32_t argb) {
  const auto folder = root / "default" / "cursors";
  std::filesystem::create_directories(folder);
  display::Image image(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      auto* pixel = image.pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(argb >> 16);
      pixel[1] = static_cast<std::uint8_t>(argb >> 8);
      pixel[2] = static_cast<std::uint8_t>(argb);
      pixel[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  const auto png = root / (name + ".png");
  ASSERT_TRUE(display::write_png(image, png));
  const auto config = root / (name + ".cfg");
  {
    std::ofstream(config) << "8 1 1 " << png.string() << "\n";
  }
  auto made = foundation_testing::run_child({.argv = {"xcursorgen", config.string(), (folder / name).string()}});
  ASSERT_TRUE(made.exited_with(0)) << made.err;
}

// The environment every client test runs in; the variables are this test
// process's own (each case runs in a process of its own).
class X11Environment {
 public:
  explicit X11Environment(const display::XvfbServer& server) {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("XCURSOR_PATH", (home_.path() / "icons").c_str(), 1);
    ::unsetenv("XCURSOR_THEME");
    ::unsetenv("XENVIRONMENT");
    ::unsetenv("ZEPH_X11_SCALE_FACTOR");
    ::unsetenv("GDK_SCALE");
    make_cursor(home_.path() / "icons", "left_ptr", kLeftPtrColour);
    make_cursor(home_.path() / "icons", "pointer", kPointerColour);
  }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  foundation_testing::TempDir home_;
};

// Takes the loop out of the client for the test to turn; puts it back when
// it goes.
class LoopDriver {
 public:
  explicit LoopDriver(X11Client& client) : client_(client) {
    client_.with_state([&](X11ClientState& state) {
      loop_ = std::move(state.event_loop);
      state.event_loop.reset();
    });
  }
  ~LoopDriver() {
    client_.with_state([&](X11ClientState& state) { state.event_loop = std::move(loop_); });
  }
  LoopDriver(const LoopDriver&) = delete;
  LoopDriver& operator=(const LoopDriver&) = delete;

  // One iteration, waiting at most `timeout`.
  void turn(std::chrono::milliseconds timeout = 0ms) { ASSERT_TRUE(loop_->dispatch(timeout)); }
  // Turns until `done` or the deadline; true when done.
  bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 3s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (!loop_->dispatch(10ms)) return false;
    }
    return true;
  }
  event_loop::EventLoop& loop() { return *loop_; }

 private:
  X11Client& client_;
  std::optional<event_loop::EventLoop> loop_;
};

// A private Xvfb that keeps its state when the last client goes (without
// -noreset a tool that disconnects resets the keymap and the properties it
// just set), with the client's environment around it.
class X11Test : public display::XvfbTest {
 protected:
  void SetUp() override {
    display::XvfbTest::SetUp();
    environment_ = std::make_unique<X11Environment>(xvfb());
    capture_logs();
  }
  display::XvfbOptions xvfb_options() const override {
    auto options = server_options();
    options.extra_arguments.push_back("-noreset");
    return options;
  }
  virtual display::XvfbOptions server_options() const { return {}; }
  std::unique_ptr<X11Environment> environment_;
};

inline X11Client create_client() {
  auto client = X11Client::create({.exact_workers = 2});
  if (!client) throw std::runtime_error(client.error().text());
  return std::move(*client);
}

// A window of our own connection, registered as one of the client's
// windows, with the events the client follows selected.
struct RecordingWindow : X11WindowLink {
  std::vector<std::pair<std::chrono::steady_clock::time_point, bool>> frames;
  std::vector<zeph::platform::WindowAppearance> appearances;
  std::vector<zeph::platform::WindowButtonLayout> layouts;
  bool modal_child = false;
  bool has_child_windows() const override { return modal_child; }
  void request_frame(bool force) override { frames.emplace_back(std::chrono::steady_clock::now(), force); }
  void appearance_changed(zeph::platform::WindowAppearance appearance) override { appearances.push_back(appearance); }
  void button_layout_changed(const zeph::platform::WindowButtonLayout& layout) override { layouts.push_back(layout); }
};

inline std::uint32_t create_registered_window(X11Client& client, std::shared_ptr<RecordingWindow> link,
                                              std::uint32_t handle_id, int x = 0, int y = 0, int width = 100,
                                              int height = 100, bool map = false) {
  xcb_connection_t* raw = client.connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(raw)).data;
  const std::uint32_t window = xcb_generate_id(raw);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {screen->white_pixel,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE |
                                      XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_ENTER_WINDOW |
                                      XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION};
  xcb_create_window(raw, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
  WindowEntry entry;
  entry.handle.id = zeph::window::WindowId{0, handle_id};
  entry.window = std::move(link);
  client.insert_window(window, std::move(entry));
  if (map) xcb_map_window(raw, window);
  xcb_flush(raw);
  return window;
}

}  // namespace zeph_ce_linux::linux::x11::testing
