// The window's side of events on a real server: configure and frame sync,
// the window manager's state properties, closing, urgency and the callback
// disciplines.

#include <xcb/sync.h>

#include "window_fixture.hpp"

namespace zeph_ce_linux::linux::x11::testing {
namespace {

class X11WindowEvents : public X11WindowTest {
 protected:
  void configure_from_outside(std::uint32_t window, std::optional<std::pair<int, int>> position,
                              std::optional<std::pair<int, int>> size) {
    std::uint16_t mask = 0;
    std::vector<std::uint32_t> values;
    if (position) {
      mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
      values.push_back(static_cast<std::uint32_t>(position->first));
      values.push_back(static_cast<std::uint32_t>(position->second));
    }
    if (size) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      values.push_back(static_cast<std::uint32_t>(size->first));
      values.push_back(static_cast<std::uint32_t>(size->second));
    }
    xcb_configure_window(other->connection(), window, mask, values.data());
    other->sync();
  }

  void send_protocol(std::uint32_t window, std::string_view protocol, std::uint32_t d2 = 0, std::uint32_t d3 = 0) {
    display::ClientMessage message;
    message.window = window;
    message.type = other->atom("WM_PROTOCOLS");
    message.data = {other->atom(protocol), 0, d2, d3, 0};
    other->send_client_message(window, message, 0);
    other->sync();
  }

  void set_atoms(std::uint32_t window, std::string_view property, const std::vector<std::string_view>& names) {
    std::vector<std::uint32_t> atoms;
    for (auto name : names) atoms.push_back(other->atom(name));
    other->set_property(window, property, "ATOM", 32, atoms.data(), static_cast<std::uint32_t>(atoms.size()));
  }
};

TEST_F(X11WindowEvents, AMoveGivesResizeThenMovedAndAResizeOnlyResize) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  std::vector<std::string> calls;
  window->set_resize_callback([&](zeph::platform::Size size, float scale) {
    calls.push_back("resize " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) + " @" +
                    std::to_string(int(scale)));
  });
  window->set_move_callback([&] { calls.push_back("moved"); });

  configure_from_outside(window->x_window(), std::pair{50, 60}, std::nullopt);
  ASSERT_TRUE(loop.turn_until([&] { return calls.size() >= 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"resize 200x100 @1", "moved"}));
  EXPECT_EQ(window->bounds().origin, (zeph::platform::Point{50, 60}));

  calls.clear();
  configure_from_outside(window->x_window(), std::nullopt, std::pair{300, 150});
  ASSERT_TRUE(loop.turn_until([&] { return !calls.empty(); }));
  loop.turn(20ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"resize 300x150 @1"}));
  EXPECT_EQ(window->bounds(), (zeph::platform::Bounds{{50, 60}, {300, 150}}));
}

TEST_F(X11WindowEvents, ASyncRequestIsAcknowledgedByTheNextConfigureOnly) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  const auto counter = window->sync_counter();
  send_protocol(window->x_window(), "_NET_WM_SYNC_REQUEST", 5, 0);
  ASSERT_TRUE(loop.turn_until([&] { return window->pending_sync_value().has_value(); }));
  EXPECT_EQ(window->pending_sync_value(), (SyncValue{0, 5}));
  EXPECT_EQ(other->query_counter(counter), 0);

  int resizes = 0;
  window->set_resize_callback([&](zeph::platform::Size, float) { ++resizes; });
  configure_from_outside(window->x_window(), std::nullopt, std::pair{320, 200});
  ASSERT_TRUE(loop.turn_until([&] { return resizes == 1; }));
  EXPECT_EQ(other->query_counter(counter), 5);
  EXPECT_FALSE(window->pending_sync_value());

  other->set_counter(counter, 1);
  configure_from_outside(window->x_window(), std::nullopt, std::pair{330, 210});
  ASSERT_TRUE(loop.turn_until([&] { return resizes == 2; }));
  EXPECT_EQ(other->query_counter(counter), 1);
}

TEST_F(X11ScaledWindowTest, AConfigureStoresLogicalPixels) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  std::optional<float> scale;
  window->set_resize_callback([&](zeph::platform::Size, float s) { scale = s; });
  xcb_connection_t* raw = other->connection();
  const std::uint32_t values[] = {1601, 1200};
  xcb_configure_window(raw, window->x_window(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  other->sync();
  ASSERT_TRUE(loop.turn_until([&] { return scale.has_value(); }));
  EXPECT_EQ(window->bounds().size, (zeph::platform::Size{800.5f, 600}));
  EXPECT_EQ(*scale, 2.0f);
}

TEST_F(X11WindowEvents, NetWmStateSetsTheFlagsAsAWhole) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  set_atoms(window->x_window(), "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"});
  ASSERT_TRUE(loop.turn_until([&] { return window->is_fullscreen(); }));
  EXPECT_TRUE(window->hidden());

  set_atoms(window->x_window(), "_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  ASSERT_TRUE(loop.turn_until([&] { return window->maximized_horizontal(); }));
  EXPECT_TRUE(window->maximized_vertical());
  EXPECT_FALSE(window->is_fullscreen());
  EXPECT_FALSE(window->hidden());
  EXPECT_FALSE(window->focused());
  EXPECT_TRUE(window->is_maximized());
  EXPECT_EQ(window->placement().kind, zeph::platform::PlacementKind::Maximized);
}

TEST_F(X11WindowEvents, EdgeConstraints) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  struct Case {
    std::uint32_t value;
    bool tiled;
    bool resizable;
  };
  for (const Case c : {Case{0x55, true, false}, Case{0xaa, false, true}}) {
    SCOPED_TRACE(c.value);
    other->set_property(window->x_window(), "_GTK_EDGE_CONSTRAINTS", "CARDINAL", 32, &c.value, 1);
    ASSERT_TRUE(loop.turn_until([&] {
      return window->edge_constraints() && window->edge_constraints()->top_tiled == c.tiled;
    }));
    const auto e = *window->edge_constraints();
    EXPECT_EQ(e, (EdgeConstraints{c.tiled, c.resizable, c.tiled, c.resizable, c.tiled, c.resizable, c.tiled,
                                  c.resizable}));
  }
}

TEST_F(X11WindowEvents, ClosingAsksShouldCloseAndClosesDialogsBeforeTheirParent) {
  auto client = create_client();
  LoopDriver loop(client);
  auto parent = open(client, params(), 1);
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->should_close());  // no callback: yes

  auto p = params();
  p.kind = zeph::platform::WindowKind::Dialog;
  p.parent = zeph::window::WindowId{0, 1};
  auto first = open(client, p, 2);
  auto second = open(client, p, 3);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(parent->has_children());
  std::vector<std::string> closed;
  parent->set_close_callback([&] { closed.push_back("parent"); });
  first->set_close_callback([&] { closed.push_back("dialog"); });
  second->set_close_callback([&] { closed.push_back("dialog"); });

  bool asked = false;
  parent->set_should_close_callback([&] {
    asked = true;
    return false;
  });
  send_protocol(parent->x_window(), "WM_DELETE_WINDOW");
  ASSERT_TRUE(loop.turn_until([&] { return asked; }));
  EXPECT_TRUE(closed.empty());

  parent->set_should_close_callback([] { return true; });
  send_protocol(parent->x_window(), "WM_DELETE_WINDOW");
  ASSERT_TRUE(loop.turn_until([&] { return closed.size() == 3; }));
  EXPECT_EQ(closed, (std::vector<std::string>{"dialog", "dialog", "parent"}));
  // Each close callback runs once.
  parent->close();
  EXPECT_EQ(closed.size(), 3u);
}

TEST_F(X11WindowEvents, UrgencyWithoutHintsWritesOnlyTheUrgencyBit) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  window->set_urgency(false);
  EXPECT_FALSE(other->get_property(window->x_window(), "WM_HINTS"));
  window->request_attention();
  EXPECT_EQ(words(window->x_window(), "WM_HINTS"), (std::vector<std::uint32_t>{1u << 8, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Hints of another writer are kept; only the bit changes.
  const std::uint32_t hints[9] = {1 | (1u << 8), 1, 0, 0, 0, 0, 0, 0, 0};
  other->set_property(window->x_window(), "WM_HINTS", "WM_HINTS", 32, hints, 9);
  window->set_urgency(false);
  EXPECT_EQ(words(window->x_window(), "WM_HINTS"), (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(X11WindowEvents, GainingFocusClearsUrgency) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  window->set_urgency(true);
  set_atoms(window->x_window(), "_NET_WM_STATE", {"_NET_WM_STATE_FOCUSED"});
  ASSERT_TRUE(loop.turn_until([&] { return window->focused(); }));
  EXPECT_EQ(words(window->x_window(), "WM_HINTS")[0], 0u);
}

TEST_F(X11WindowEvents, AFrameCallbackThatInstallsAnotherKeepsTheFirst) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  int first = 0;
  int second = 0;
  X11Window* raw = window.get();
  window->set_frame_callback([&](bool, bool force) {
    ++first;
    EXPECT_TRUE(force);
    raw->set_frame_callback([&](bool, bool) { ++second; });
  });
  window->request_frame(false, true);
  window->request_frame(false, true);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

struct FakeAdapter : AccessibilityAdapter {
  std::vector<bool> focus;
  std::vector<std::array<double, 8>> bounds;
  void update_window_focus_state(bool focused) override { focus.push_back(focused); }
  void set_root_window_bounds(const std::array<double, 4>& outer, const std::array<double, 4>& inner) override {
    bounds.push_back({outer[0], outer[1], outer[2], outer[3], inner[0], inner[1], inner[2], inner[3]});
  }
};

TEST_F(X11WindowEvents, AnAccessibilityAdapterHearsOfFocusAndBounds) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  window->update_accessibility_bounds();  // no adapter: nothing
  auto adapter = std::make_shared<FakeAdapter>();
  window->set_accessibility_adapter(adapter);
  window->set_active(true);
  EXPECT_EQ(adapter->focus, std::vector<bool>{true});
  window->set_client_inset(3);
  window->update_accessibility_bounds();
  const auto b = window->bounds();
  ASSERT_EQ(adapter->bounds.size(), 1u);
  EXPECT_EQ(adapter->bounds[0], (std::array<double, 8>{b.origin.x, b.origin.y, b.origin.x + b.size.width,
                                                       b.origin.y + b.size.height, b.origin.x + 3, b.origin.y + 3,
                                                       b.origin.x + b.size.width - 3, b.origin.y + b.size.height - 3}));
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11::testing
