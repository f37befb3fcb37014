// The platform window operations of an X11 window, with the kit's stand-in
// window manager recording what reaches it.

#include <thread>

#include "window_fixture.hpp"
#include "zeph/gpu/gles.hpp"
#include "zeph/scene/scene.hpp"

namespace zeph_ce_linux::linux::x11::testing {
namespace {

class X11WindowOperations : public X11WindowTest {
 protected:
  void SetUp() override {
    X11WindowTest::SetUp();
    wm = std::make_unique<display::FakeWindowManager>(xvfb().display());
  }
  void TearDown() override {
    wm.reset();
    X11WindowTest::TearDown();
  }
  std::unique_ptr<display::FakeWindowManager> wm;
};

TEST_F(X11WindowOperations, WindowManagerMessages) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  const auto id = window->x_window();
  auto& kit = wm->client();
  const auto max_vert = kit.atom("_NET_WM_STATE_MAXIMIZED_VERT");
  const auto max_horz = kit.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  const auto fullscreen = kit.atom("_NET_WM_STATE_FULLSCREEN");
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::string type;
    std::array<std::uint32_t, 5> data;
  };
  const Case cases[] = {
      {"minimize", [&] { window->minimize(); }, "WM_CHANGE_STATE", {3, 0, 0, 0, 0}},
      {"toggle_maximized", [&] { window->maximize(); }, "_NET_WM_STATE", {2, max_vert, max_horz, 1, 0}},
      {"toggle_fullscreen", [&] { window->make_fullscreen(); }, "_NET_WM_STATE", {2, fullscreen, 0, 1, 0}},
      {"activate", [&] { EXPECT_TRUE(window->activate_window(std::nullopt)); }, "_NET_ACTIVE_WINDOW", {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.operation();
    auto message = wm->wait_for_client_message(kit.atom(c.type));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->window, id);
    EXPECT_EQ(message->data, c.data);
  }
  // An activation token is not X11's: nothing is sent.
  const auto before = wm->client_messages().size();
  EXPECT_FALSE(window->activate_window(std::string("token")));
  wm->pump(50ms);
  EXPECT_EQ(wm->client_messages().size(), before);
}

TEST_F(X11WindowOperations, MoveAndResizeDirectionsWithRootCoordinates) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  wm->client().fake_motion(37, 41);
  wm->client().sync();
  const auto type = wm->client().atom("_NET_WM_MOVERESIZE");
  using zeph::platform::ResizeEdge;
  const std::pair<ResizeEdge, std::uint32_t> edges[] = {
      {ResizeEdge::Top, 1},    {ResizeEdge::TopRight, 2},   {ResizeEdge::Right, 3}, {ResizeEdge::BottomRight, 4},
      {ResizeEdge::Bottom, 5}, {ResizeEdge::BottomLeft, 6}, {ResizeEdge::Left, 7},  {ResizeEdge::TopLeft, 0}};
  for (auto [edge, direction] : edges) {
    window->start_window_resize(edge);
    auto message = wm->wait_for_client_message(type);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->data, (std::array<std::uint32_t, 5>{37, 41, direction, 0, 0}));
  }
  window->start_window_move();
  auto message = wm->wait_for_client_message(type);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, (std::array<std::uint32_t, 5>{37, 41, 8, 0, 0}));
}

TEST_F(X11WindowOperations, WindowMenuAtRootCoordinatesClampedTo16Bits) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  const auto type = wm->client().atom("_GTK_SHOW_WINDOW_MENU");
  const auto origin = geometry(window->x_window());
  window->show_window_menu({5, 7});
  auto message = wm->wait_for_client_message(type);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->data, (std::array<std::uint32_t, 5>{1, static_cast<std::uint32_t>(origin[0] + 5),
                                                         static_cast<std::uint32_t>(origin[1] + 7), 0, 0}));
  window->show_window_menu({100000, -100000});
  message = wm->wait_for_client_message(type);
  ASSERT_TRUE(message);
  // The server answers in 16 bits too.
  EXPECT_EQ(static_cast<std::int32_t>(message->data[1]), static_cast<std::int16_t>(origin[0] + 32767));
  EXPECT_EQ(static_cast<std::int32_t>(message->data[2]), origin[1] - 32768);
}

TEST_F(X11WindowOperations, DecorationsWithoutACompositorFallBackToTheServer) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  int appearance_calls = 0;
  window->set_appearance_callback([&] { ++appearance_calls; });
  window->set_decoration_mode(zeph::platform::WindowDecorations::Server);
  EXPECT_EQ(words(window->x_window(), "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 1, 0, 0}));
  window->set_decoration_mode(zeph::platform::WindowDecorations::Client);
  EXPECT_TRUE(logged("info|zeph_ce_linux::linux::x11::window|x11: no compositor present, falling back to server-side "
                     "window decorations"));
  EXPECT_EQ(words(window->x_window(), "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 1, 0, 0}));
  EXPECT_EQ(window->decorations_state().decorations, zeph::platform::WindowDecorations::Server);
  EXPECT_EQ(appearance_calls, 2);
}

TEST_F(X11WindowOperations, ClientDecorationsUnderACompositorThatKnowsFrameExtents) {
  // Another program owns the compositor selection, and the window manager
  // lists _GTK_FRAME_EXTENTS: the client may draw its own decorations.
  auto& kit = wm->client();
  const auto owner = kit.create_window(0, 0, 1, 1, 24, false);
  xcb_set_selection_owner(kit.connection(), owner, kit.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
  const std::uint32_t supported[] = {kit.atom("_GTK_FRAME_EXTENTS")};
  kit.set_property(kit.root(), "_NET_SUPPORTED", "ATOM", 32, supported, 1);
  kit.sync();
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  using zeph::platform::WindowDecorations;
  window->set_decoration_mode(WindowDecorations::Client);
  EXPECT_EQ(words(window->x_window(), "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
  EXPECT_FALSE(logged_prefix("info|zeph_ce_linux::linux::x11::window|x11: no compositor present"));
  auto state = window->decorations_state();
  EXPECT_EQ(state.decorations, WindowDecorations::Client);
  EXPECT_EQ(state.tiling, zeph::platform::Tiling{});

  // Maximized without edge constraints: every edge is tiled.
  const std::uint32_t maximized[] = {kit.atom("_NET_WM_STATE_MAXIMIZED_VERT"), kit.atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
  kit.set_property(window->x_window(), "_NET_WM_STATE", "ATOM", 32, maximized, 2);
  kit.sync();
  ASSERT_TRUE(loop.turn_until([&] { return window->is_maximized(); }));
  EXPECT_EQ(window->decorations_state().tiling, (zeph::platform::Tiling{true, true, true, true}));

  window->set_decoration_mode(WindowDecorations::Server);
  EXPECT_EQ(words(window->x_window(), "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 1, 0, 0}));
  EXPECT_EQ(window->decorations_state().decorations, WindowDecorations::Server);
}

TEST_F(X11WindowOperations, FrameExtentsAreWrittenOnceAndWidenTheMinimumSize) {
  auto client = create_client();
  auto p = params();
  p.min_size = zeph::platform::Size{100, 50};
  auto window = open(client, p);
  ASSERT_TRUE(window);
  window->set_client_inset(12);
  EXPECT_EQ(words(window->x_window(), "_GTK_FRAME_EXTENTS"), (std::vector<std::uint32_t>{12, 12, 12, 12}));
  const auto hints = words(window->x_window(), "WM_NORMAL_HINTS");
  ASSERT_EQ(hints.size(), 18u);
  EXPECT_EQ(hints[5], 124u);
  EXPECT_EQ(hints[6], 74u);
  other->delete_property(window->x_window(), "_GTK_FRAME_EXTENTS");
  window->set_client_inset(12);
  EXPECT_FALSE(other->get_property(window->x_window(), "_GTK_FRAME_EXTENTS"));
  const auto b = window->bounds();
  const auto inner = window->inner_placement();
  EXPECT_EQ(inner.kind, zeph::platform::PlacementKind::Windowed);
  EXPECT_EQ(inner.bounds, (zeph::platform::Bounds{{b.origin.x + 12, b.origin.y + 12},
                                                  {b.size.width - 24, b.size.height - 24}}));
}

TEST_F(X11ScaledWindowTest, InsetsAreDevicePixelsShownInLogicalOnes) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->configure(0, 0, 1600, 1200));
  ASSERT_TRUE(window->configure(0, 0, 1600, 1200));  // same size: a move to the origin
  window->set_client_inset(5);                       // 10 device pixels
  EXPECT_EQ(window->insets(), (std::array<std::uint32_t, 4>{10, 10, 10, 10}));
  EXPECT_EQ(window->inner_placement().bounds, (zeph::platform::Bounds{{5, 5}, {790, 590}}));
}

TEST_F(X11WindowOperations, SizeTitleClassAndVisibility) {
  auto client = create_client();
  LoopDriver loop(client);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  const auto id = window->x_window();
  window->request_size({100.5f, 50.25f});
  // The window manager answers the configure request when it gets to it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (geometry(id)[2] != 101 && std::chrono::steady_clock::now() < until) wm->pump(50ms);
  EXPECT_EQ(geometry(id)[2], 101);
  EXPECT_EQ(geometry(id)[3], 50);

  window->set_title("renamed");
  EXPECT_EQ(other->get_property(id, "WM_NAME")->text(), "renamed");
  EXPECT_EQ(other->get_property(id, "_NET_WM_NAME")->text(), "renamed");

  window->set_application_id("quarn");
  EXPECT_EQ(other->get_property(id, "WM_CLASS")->text(), std::string("quarn\0quarn\0", 12));

  EXPECT_TRUE(window->map_window());  // not meant to be visible: nothing sent
  wm->pump(50ms);
  EXPECT_FALSE(other->viewable(id));
  window->finish_showing(true);
  window->finish_showing(true);
  const auto mapped_until = std::chrono::steady_clock::now() + 10s;
  while (!other->viewable(id) && std::chrono::steady_clock::now() < mapped_until) wm->pump(50ms);
  EXPECT_TRUE(other->viewable(id));
}

TEST_F(X11WindowOperations, GpuAnswersOnLlvmpipe) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  auto specs = window->gpu_specs();
  ASSERT_TRUE(specs);
  EXPECT_TRUE(specs->is_software_emulated);
  EXPECT_NE(specs->device_name.find("llvmpipe"), std::string::npos) << specs->device_name;
  EXPECT_TRUE(window->gpu_device_and_queue().has_value());
  EXPECT_EQ(window->is_gpu_lost(), zeph::platform::GpuLostState::NotLost);
  EXPECT_TRUE(window->texture_atlas());
}

TEST_F(X11WindowOperations, DualSourceBlendingFollowsTheSharedContext) {
  {
    auto client = create_client();
    auto window = open(client, params());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->supports_dual_source_blending());  // llvmpipe offers it
  }
  // The shared context made on a driver without dual-source blending: the
  // window's text loses subpixel rendering.
  auto client = create_client();
  std::shared_ptr<GpuContextCell> cell;
  client.with_state([&](X11ClientState& state) { cell = state.gpu_context; });
  xcb_connection_t* raw = client.connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(raw)).data;
  const auto probe = other->create_window(0, 0, 10, 10, 24, false);
  namespace context = zeph_gpu_renderer::context;
  auto made = context::create_context(
      "test", context::ContextBackend::Gl, gpu_window_handle(raw, 0, probe, screen->root_visual), std::nullopt, false,
      std::nullopt, [](context::ContextBackend) {
        return zeph::gpu::gles::create_instance({.overrides = {.no_dual_source = true}});
      });
  ASSERT_TRUE(made) << made.error().text();
  made->surface.reset();
  *cell->borrow_mut() = std::move(*made);
  auto window = open(client, params());
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->supports_dual_source_blending());
}

TEST_F(X11WindowOperations, ALostDeviceWithAZeroWindowIdIsRetriedOnTheNextFrame) {
  auto client = create_client();
  auto window = open(client, params());
  ASSERT_TRUE(window);
  zeph::scene::Scene scene;
  scene.finish();
  window->draw_scene(scene);
  EXPECT_FALSE(window->needs_redraw());
  window->simulate_device_loss();
  window->set_x_window_for_tests(0);
  window->draw_scene(scene);
  EXPECT_TRUE(logged("error|zeph_ce_linux::linux::x11::window|RawWindow.window_id zero when getting window handle."));
  EXPECT_TRUE(logged("warn|zeph_ce_linux::linux::x11::window|GPU recovery failed, will retry on next frame: "
                     "RawWindow.window_id zero when getting window handle."));
  EXPECT_TRUE(window->take_needs_redraw());
  EXPECT_EQ(window->is_gpu_lost(), zeph::platform::GpuLostState::Lost);

  // With the real id the next frames rebuild the context once the driver
  // had its time to settle, and drawing goes on.
  window->set_x_window_for_tests(window->x_window());
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (window->is_gpu_lost() == zeph::platform::GpuLostState::Lost && std::chrono::steady_clock::now() < until) {
    window->draw_scene(scene);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(window->is_gpu_lost(), zeph::platform::GpuLostState::NotLost);
  EXPECT_TRUE(logged("warn|zeph_gpu_renderer::renderer::platform|GPU device lost, recreating context..."));
  window->take_needs_redraw();
  window->draw_scene(scene);
  EXPECT_FALSE(window->take_needs_redraw());
  EXPECT_TRUE(window->gpu_device_and_queue().has_value());
}

class X11WindowOperationsDeathTest : public X11WindowOperations {};

TEST_F(X11WindowOperationsDeathTest, DeviceHandlesWithoutGpuResourcesStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto client = create_client();
        auto window = open(client, params());
        zeph::scene::Scene scene;
        scene.finish();
        // A lost device rebuilt for a window that does not exist: the
        // renderer lets its resources go and gets no new ones.
        window->simulate_device_loss();
        window->set_x_window_for_tests(0x7fffff);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (!logged_prefix("warn|zeph_gpu_renderer::renderer::platform|GPU device lost, recreating context") &&
               std::chrono::steady_clock::now() < until) {
          window->draw_scene(scene);
          std::this_thread::sleep_for(20ms);
        }
        (void)window->gpu_device_and_queue();
      },
      "^GPU resources not available\n");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11::testing

namespace zeph_ce_linux::linux::x11::testing {
namespace {

TEST_F(X11WindowTest, ToggleMaximizedUnderOpenboxEndsMaximizedAtTheNewSize) {
  auto openbox = display::start_openbox(xvfb());
  auto client = create_client();
  LoopDriver loop(client);
  auto p = params();
  p.show = true;
  auto window = open(client, p);
  ASSERT_TRUE(window);
  ASSERT_TRUE(loop.turn_until([&] { return other->viewable(window->x_window()); }, 15s));
  std::optional<zeph::platform::Size> resized;
  window->set_resize_callback([&](zeph::platform::Size size, float) { resized = size; });
  window->maximize();
  ASSERT_TRUE(loop.turn_until([&] { return window->is_maximized() && resized && resized->width > 200; }, 15s));
  EXPECT_EQ(window->placement().kind, zeph::platform::PlacementKind::Maximized);
  EXPECT_GT(window->bounds().size.height, 100);
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11::testing
