#pragma once

// Real X11 windows of the client on a private Xvfb, drawn by Mesa's software
// rasterizer; another connection of the test kit reads them back.

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "window_state.hpp"
#include "xcb_util.hpp"
#include "x11_fixture.hpp"

namespace zeph_ce_linux::linux::x11::testing {

class X11WindowTest : public X11Test {
 protected:
  void SetUp() override {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("LP_NUM_THREADS", "2", 1);
    ::unsetenv("QIV_DEVICE_ID");
    X11Test::SetUp();
    other = std::make_unique<display::X11Client>(xvfb().display());
  }
  void TearDown() override {
    other.reset();
    X11Test::TearDown();
  }

  // Opens a window through the client; fails the test when it cannot.
  static std::unique_ptr<X11Window> open(X11Client& client, zeph::platform::WindowParams params,
                                         std::uint32_t handle_index = 1) {
    auto opened = client.open_window({zeph::window::WindowId{0, handle_index}, {}}, std::move(params));
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return nullptr;
    }
    return std::unique_ptr<X11Window>(static_cast<X11Window*>(opened->release()));
  }

  static zeph::platform::WindowParams params(float width = 200, float height = 100) {
    zeph::platform::WindowParams p;
    p.bounds = {{10, 20}, {width, height}};
    p.title = "zeph-test";
    p.show = false;
    return p;
  }

  // The window's position and size as the server has them.
  std::array<int, 4> geometry(std::uint32_t window) {
    auto* raw = other->connection();
    XOwned<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(raw, xcb_get_geometry(raw, window), nullptr));
    if (!reply) return {-1, -1, -1, -1};
    return {reply->x, reply->y, reply->width, reply->height};
  }
  bool exists(std::uint32_t window) { return geometry(window)[0] != -1; }

  std::vector<std::uint32_t> words(std::uint32_t window, std::string_view name) {
    auto property = other->get_property(window, name);
    return property ? property->items32() : std::vector<std::uint32_t>{};
  }

  // Waits until the server has handled every request the client sent:
  // requests without an answer (freeing a counter, say) may otherwise still
  // be queued when another connection looks.
  static void sync_client(X11Client& client) {
    xcb_connection_t* raw = client.connection();
    std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
  }

  std::unique_ptr<display::X11Client> other;
};

class X11ScaledWindowTest : public X11WindowTest {
 protected:
  void SetUp() override {
    X11WindowTest::SetUp();
    ::setenv("ZEPH_X11_SCALE_FACTOR", "2", 1);
  }
};

}  // namespace zeph_ce_linux::linux::x11::testing
