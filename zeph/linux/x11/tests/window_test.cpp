// Opening and tearing down real X11 windows: what the window manager reads,
// the window kinds, visuals, geometry, setup failures and teardown.

#include <xcb/sync.h>
#include <xcb/xinput.h>
#include <unistd.h>

#include "window_fixture.hpp"

namespace zeph_ce_linux::linux::x11::testing {
namespace {

using zeph::platform::WindowKind;

TEST_F(X11WindowTest, CreationWritesWhatTheWindowManagerReads) {
  auto client = create_client();
  auto p = params();
  p.min_size = zeph::platform::Size{100.5f, 50};
  p.icon = zeph::platform::WindowIcon{2, 1, {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40}};
  auto window = open(client, p);
  ASSERT_TRUE(window);
  const auto id = window->x_window();

  EXPECT_EQ(words(id, "_NET_WM_PID"), std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
  EXPECT_EQ(words(id, "WM_PROTOCOLS"),
            (std::vector<std::uint32_t>{other->atom("WM_DELETE_WINDOW"), other->atom("_NET_WM_SYNC_REQUEST")}));
  const auto counter = words(id, "_NET_WM_SYNC_REQUEST_COUNTER");
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(counter[0], window->sync_counter());
  EXPECT_EQ(other->query_counter(counter[0]), 0);

  const auto hints = words(id, "WM_NORMAL_HINTS");
  ASSERT_EQ(hints.size(), 18u);
  EXPECT_EQ(hints[0], (1u << 4) | (1u << 5));
  EXPECT_EQ(hints[5], 101u);  // 100.5 rounded up
  EXPECT_EQ(hints[6], 50u);
  EXPECT_GT(window->max_texture_size(), 0u);
  EXPECT_EQ(hints[7], window->max_texture_size());
  EXPECT_EQ(hints[8], window->max_texture_size());

  EXPECT_EQ(words(id, "_NET_WM_ICON"), (std::vector<std::uint32_t>{2, 1, 0x04010203, 0x40102030}));
  ASSERT_TRUE(other->get_property(id, "WM_NAME"));
  EXPECT_EQ(other->get_property(id, "WM_NAME")->text(), "zeph-test");
  EXPECT_EQ(other->get_property(id, "_NET_WM_NAME")->text(), "zeph-test");
  EXPECT_EQ(other->get_property(id, "_NET_WM_NAME")->type, other->atom("UTF8_STRING"));
  EXPECT_TRUE(logged_prefix("info|zeph_ce_linux::linux::x11::window|Using Visual {"));
  bool depth32 = false;
  for (const auto& line : logs()) depth32 |= line.starts_with("info|zeph_ce_linux::linux::x11::window|Using Visual") &&
                                             line.ends_with("depth: 32 }");
  EXPECT_TRUE(depth32);
  EXPECT_NE(window->colormap(), 0u);
}

TEST_F(X11WindowTest, AWindowWithoutATitleHasNoNameProperties) {
  auto client = create_client();
  auto p = params();
  p.title.reset();
  auto window = open(client, p);
  ASSERT_TRUE(window);
  EXPECT_FALSE(other->get_property(window->x_window(), "WM_NAME"));
  EXPECT_FALSE(other->get_property(window->x_window(), "_NET_WM_NAME"));
}

TEST_F(X11ScaledWindowTest, MinimumSizeHintsAreInDevicePixels) {
  auto client = create_client();
  auto p = params();
  p.min_size = zeph::platform::Size{100.5f, 50};
  auto window = open(client, p);
  ASSERT_TRUE(window);
  const auto hints = words(window->x_window(), "WM_NORMAL_HINTS");
  ASSERT_EQ(hints.size(), 18u);
  EXPECT_EQ(hints[5], 201u);
  EXPECT_EQ(hints[6], 100u);
  EXPECT_EQ(geometry(window->x_window()), (std::array<int, 4>{22, 40, 400, 200}));
  EXPECT_EQ(window->bounds(), (zeph::platform::Bounds{{10, 20}, {200, 100}}));
}

TEST_F(X11WindowTest, WindowKinds) {
  auto client = create_client();
  auto parent = open(client, params(), 1);
  ASSERT_TRUE(parent);
  const auto parent_id = parent->x_window();
  const auto dialog_type = other->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const auto modal = other->atom("_NET_WM_STATE_MODAL");
  const auto notification = other->atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
  struct Case {
    const char* name;
    WindowKind kind;
    bool with_parent;
    std::vector<std::uint32_t> transient_for;
    std::vector<std::uint32_t> type;
    std::vector<std::uint32_t> state;
    bool listed_as_child;
    bool override_redirect;
  };
  const Case cases[] = {
      {"dialog with parent", WindowKind::Dialog, true, {parent_id}, {dialog_type}, {modal}, true, false},
      {"dialog without parent", WindowKind::Dialog, false, {}, {dialog_type}, {modal}, false, false},
      {"pop-up", WindowKind::PopUp, false, {}, {notification}, {}, false, true},
      {"floating with parent", WindowKind::Floating, true, {parent_id}, {}, {}, false, false},
      {"normal", WindowKind::Normal, true, {}, {}, {}, false, false},
  };
  std::uint32_t index = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params();
    p.kind = c.kind;
    if (c.with_parent) p.parent = zeph::window::WindowId{0, 1};
    auto window = open(client, p, index++);
    ASSERT_TRUE(window);
    const auto id = window->x_window();
    EXPECT_EQ(words(id, "WM_TRANSIENT_FOR"), c.transient_for);
    EXPECT_EQ(words(id, "_NET_WM_WINDOW_TYPE"), c.type);
    EXPECT_EQ(words(id, "_NET_WM_STATE"), c.state);
    EXPECT_EQ(parent->children().contains(id), c.listed_as_child);
    auto* raw = other->connection();
    XOwned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(raw, xcb_get_window_attributes(raw, id), nullptr));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->override_redirect != 0, c.override_redirect);
    window.reset();
    EXPECT_FALSE(parent->children().contains(id));
  }
}

// Xvfb offers its depth-32 visual only with the Composite extension.
class X11WindowWithoutComposite : public X11WindowTest {
 protected:
  display::XvfbOptions server_options() const override {
    display::XvfbOptions options;
    options.extra_arguments = {"-extension", "Composite"};
    return options;
  }
};

TEST_F(X11WindowWithoutComposite, TheRootVisualIsUsedWithTheDefaultColormap) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  EXPECT_TRUE(logged("warn|zeph_ce_linux::linux::x11::window|Unable to find a transparent visual"));
  EXPECT_FALSE(logged_prefix("info|zeph_ce_linux::linux::x11::window|Creating colormap"));
  EXPECT_EQ(window->colormap(), 0u);
  auto* raw = other->connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(raw)).data;
  XOwned<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(raw, xcb_get_window_attributes(raw, window->x_window()), nullptr));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->visual, screen->root_visual);
  EXPECT_EQ(attributes->colormap, screen->default_colormap);
  EXPECT_EQ(other->window_depth(window->x_window()), screen->root_depth);
  // Tearing down frees nothing of the screen's: no error comes back.
  window.reset();
  EXPECT_FALSE(logged_prefix("error|zeph_ce_linux::linux::x11::client|X11 error"));
  EXPECT_FALSE(logged_prefix("error|zeph_ce_linux::linux::x11::window|"));
}

TEST_F(X11WindowTest, ALayerShellWindowIsRefusedBeforeAnyRequest) {
  auto client = create_client();
  auto p = params();
  p.kind = WindowKind::LayerShell;
  const std::uint32_t next = xcb_generate_id(client.connection());
  auto opened = client.open_window({zeph::window::WindowId{0, 1}, {}}, p);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "LayerShellNotSupportedError");
  // Nothing was made on the server: not even the colormap.
  EXPECT_FALSE(logged_prefix("info|zeph_ce_linux::linux::x11::window|Creating colormap"));
  EXPECT_FALSE(exists(next + 1));
}

TEST_F(X11WindowTest, ZeroBoundsFallBackTo800By600AndTheWindowStartsTwoPixelsRight) {
  auto client = create_client();
  auto p = params(0, 0);
  auto window = open(client, p);
  ASSERT_TRUE(window);
  EXPECT_EQ(geometry(window->x_window()), (std::array<int, 4>{12, 20, 800, 600}));
  EXPECT_TRUE(logged("warn|zeph_ce_linux::linux::x11::window|Window bounds contain a zero value. height=0, width=0. "
                     "Falling back to defaults."));
}

TEST_F(X11WindowTest, AWindowTheServerPlacesAtTheOriginIsMovedTwoPixelsMore) {
  auto client = create_client();
  auto p = params();
  p.bounds.origin = {-2, 0};  // created at x 0, y 0
  auto window = open(client, p);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->bounds().origin, (zeph::platform::Point{0, 0}));
  EXPECT_EQ(geometry(window->x_window())[0], 0);
}

TEST_F(X11WindowTest, PointerMasksWithAndWithoutPinchGestures) {
  // The server's XInput 2 version decides; read the selected masks back.
  auto client = create_client();
  bool pinch = false;
  client.with_state([&](X11ClientState& state) { pinch = state.xinput_gestures_supported; });
  auto window = open(client, params());
  ASSERT_TRUE(window);
  // Selections are per client: ask on the client's own connection.
  XOwned<xcb_input_xi_get_selected_events_reply_t> reply(xcb_input_xi_get_selected_events_reply(
      client.connection(), xcb_input_xi_get_selected_events(client.connection(), window->x_window()), nullptr));
  ASSERT_TRUE(reply);
  std::map<std::uint16_t, std::uint32_t> masks;
  for (auto it = xcb_input_xi_get_selected_events_masks_iterator(reply.get()); it.rem; xcb_input_event_mask_next(&it)) {
    masks[it.data->deviceid] = *xcb_input_event_mask_mask(it.data);
  }
  EXPECT_EQ(masks[1], pinch ? 0x380001f0u : 0x1f0u);
  EXPECT_EQ(masks[0], 0x802u);
}

TEST_F(X11WindowTest, ShowingTwiceSendsOneMapWindow) {
  // This connection redirects maps as a window manager does and never maps:
  // every MapWindow of the client reaches it as a MapRequest.
  other->select_input(other->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  other->sync();
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  window->finish_showing(true);
  window->finish_showing(true);
  int requests = 0;
  const auto map_request = [](const display::Event& event) { return event.type() == XCB_MAP_REQUEST; };
  while (other->wait_for_event(map_request, 300ms)) ++requests;
  EXPECT_EQ(requests, 1);
}

// ---- setup failures

struct FailureCase {
  const char* name;
  const char* step;
};

class X11WindowSetupFailure : public X11WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(X11WindowSetupFailure, DestroysTheWindowItsCounterAndItsColormap) {
  auto client = create_client();
  const std::string step = GetParam().step;
  client.with_state([&](X11ClientState& state) {
    state.window_fault = [step](std::string_view context) { return context.starts_with(step); };
  });
  std::uint32_t id = 0;
  client.with_state([&](X11ClientState& state) { id = xcb_generate_id(state.raw()); });
  auto opened = client.open_window({zeph::window::WindowId{0, 1}, {}}, params());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find(step), std::string::npos) << opened.error();
  sync_client(client);
  // The window took the id after the probe's; its colormap the one before.
  const std::uint32_t window = id + 2;
  const std::uint32_t colormap = id + 1;
  EXPECT_FALSE(exists(window));
  auto* raw = other->connection();
  XOwned<xcb_generic_error_t> freed(xcb_request_check(raw, xcb_free_colormap_checked(raw, colormap)));
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->error_code, XCB_COLORMAP);  // BadColor
  // No counter is left: the ids after the window's name nothing.
  for (std::uint32_t candidate = window + 1; candidate < window + 4; ++candidate) {
    EXPECT_THROW(other->query_counter(candidate), std::runtime_error);
  }
  client.with_state([](X11ClientState& state) { EXPECT_TRUE(state.windows.empty()); });
}

INSTANTIATE_TEST_SUITE_P(Steps, X11WindowSetupFailure,
                         ::testing::Values(FailureCase{"Pid", "X11 ChangeProperty for _NET_WM_PID failed."},
                                           FailureCase{"Protocols", "X11 ChangeProperty32 setting protocols failed."},
                                           FailureCase{"Counter", "X11 sync CreateCounter failed."},
                                           FailureCase{"PointerEvents", "X11 XiSelectEvents failed."},
                                           FailureCase{"SizeHints", "X11 change of WM_SIZE_HINTS failed."},
                                           FailureCase{"NetWmState", "X11 GetProperty for _NET_WM_STATE failed."}),
                         [](const ::testing::TestParamInfo<FailureCase>& step) { return std::string(step.param.name); });

// ---- teardown

TEST_F(X11WindowTest, ReleasingTheOwnerDestroysTheWindowOnceAndRunsCloseOnce) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  const auto id = window->x_window();
  const auto counter = window->sync_counter();
  const auto colormap = window->colormap();
  int closes = 0;
  window->set_close_callback([&] { ++closes; });

  // Plain copies release nothing.
  {
    X11Window copy = *window;
    EXPECT_FALSE(copy.is_owner());
    auto found = client.window_by_id(id);
    ASSERT_TRUE(found);
  }
  EXPECT_TRUE(exists(id));

  X11Window plain = *window;
  window.reset();
  sync_client(client);
  EXPECT_FALSE(exists(id));
  EXPECT_TRUE(plain.destroyed());
  EXPECT_FALSE(client.window_by_id(id));
  EXPECT_THROW(other->query_counter(counter), std::runtime_error);
  auto* raw = other->connection();
  XOwned<xcb_generic_error_t> freed(xcb_request_check(raw, xcb_free_colormap_checked(raw, colormap)));
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->error_code, XCB_COLORMAP);

  bool removed = false;
  ASSERT_TRUE(loop.turn_until([&] {
    client.with_state([&](X11ClientState& state) { removed = !state.windows.contains(id); });
    return removed;
  }));
  EXPECT_EQ(closes, 1);
  // The surface went before its window: no protocol error arrived.
  loop.turn(50ms);
  EXPECT_FALSE(logged_prefix("error|zeph_ce_linux::linux::x11::client|X11 error"));
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11::testing
