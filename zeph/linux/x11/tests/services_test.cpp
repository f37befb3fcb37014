// The client's services against a private Xvfb: displays, the window stack
// and focus, cursors read back from the server, the clipboard entry points,
// GPU requirements, desktop settings, and events libxcb queued while a
// request waited for its reply.

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstring>

#include "server_queries.hpp"
#include "x11_fixture.hpp"
#include "zeph_gpu_renderer/context.hpp"

namespace zeph_ce_linux::linux::x11 {
namespace {

using namespace testing;
using zeph::platform::CursorStyle;
constexpr std::string_view kTarget = "zeph_ce_linux::linux::x11::client";

std::string client_line(std::string_view level, std::string_view message) {
  return std::string(level) + "|" + std::string(kTarget) + "|" + std::string(message);
}

class X11Services : public X11Test {};

zeph::window::WindowId id(std::uint32_t index) { return zeph::window::WindowId{0, index}; }

// ---- displays

class X11TwoScreens : public X11Services {
 protected:
  display::XvfbOptions server_options() const override {
    return {.width = 1280, .height = 720, .extra_arguments = {"-screen", "1", "800x600x24"}};
  }
};

TEST_F(X11TwoScreens, EachScreenIsADisplayOfItsPixelsOverTheScale) {
  ::setenv("ZEPH_X11_SCALE_FACTOR", "2", 1);
  auto client = create_client();
  auto displays = client.displays();
  ASSERT_EQ(displays.size(), 2u);
  struct Expected {
    std::uint64_t id;
    zeph::platform::Bounds bounds;
  } expected[] = {{0, {{0, 0}, {640, 360}}}, {1, {{0, 0}, {400, 300}}}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(displays[i]->id(), expected[i].id);
    EXPECT_EQ(displays[i]->bounds(), expected[i].bounds);
    EXPECT_EQ(displays[i]->uuid(), zeph::platform::DisplayUuid{});
  }
  EXPECT_EQ(client.primary_display()->id(), 0u);
  EXPECT_EQ(displays[1]->debug_text(),
            "X11Display { x_screen_index: 1, bounds: Bounds { origin: (0, 0), size: 400 x 300 } }");
}

// ---- window stack and focus

TEST_F(X11Services, TheWindowStackListsOurWindowsTopmostFirstUnderAWindowManager) {
  auto client = create_client();
  EXPECT_EQ(client.window_stack(), std::nullopt) << "no window manager: no stacking list";

  auto openbox = display::start_openbox(xvfb());
  display::X11Client other(xvfb().display());
  const auto foreign = other.create_window(300, 300, 50, 50);
  const auto first = create_registered_window(client, std::make_shared<RecordingWindow>(), 1, 0, 0, 100, 100, true);
  const auto second = create_registered_window(client, std::make_shared<RecordingWindow>(), 2, 50, 50, 100, 100, true);
  auto stacked = [&](std::vector<std::uint32_t> expected) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::optional<std::vector<zeph::window::AnyWindowHandle>> stack;
    std::vector<zeph::window::AnyWindowHandle> wanted;
    for (auto index : expected) wanted.push_back({.id = id(index)});
    do {
      stack = client.window_stack();
      if (stack == wanted) return true;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "stack has " << (stack ? stack->size() : 0) << " windows";
    return false;
  };
  EXPECT_TRUE(stacked({2, 1}));
  // Raising the first puts it on top; the foreign window never appears.
  auto raised = display::xdotool(xvfb(), {"windowraise", std::to_string(first)});
  ASSERT_TRUE(raised.exited_with(0)) << raised.err;
  EXPECT_TRUE(stacked({1, 2}));
  (void)foreign;
  (void)second;
}

TEST_F(X11Services, TheActiveWindowFollowsTheKeyboardFocus) {
  auto client = create_client();
  const auto first = create_registered_window(client, std::make_shared<RecordingWindow>(), 1, 0, 0, 100, 100, true);
  const auto second = create_registered_window(client, std::make_shared<RecordingWindow>(), 2, 200, 0, 100, 100, true);
  LoopDriver driver(client);
  EXPECT_EQ(client.active_window(), std::nullopt);
  for (auto [window, index] : {std::pair{first, 1u}, std::pair{second, 2u}}) {
    auto focused = display::xdotool(xvfb(), {"windowfocus", "--sync", std::to_string(window)});
    ASSERT_TRUE(focused.exited_with(0)) << focused.err;
    EXPECT_TRUE(driver.turn_until([&] { return client.active_window() == zeph::window::AnyWindowHandle{.id = id(index)}; }));
    EXPECT_EQ(client.window_identifier(), window);
  }
  // Focus on a window of another program: none of ours is active.
  display::X11Client other(xvfb().display());
  const auto foreign = other.create_window(400, 0, 50, 50);
  auto focused = display::xdotool(xvfb(), {"windowfocus", "--sync", std::to_string(foreign)});
  ASSERT_TRUE(focused.exited_with(0)) << focused.err;
  EXPECT_TRUE(driver.turn_until([&] { return !client.active_window(); }));
  EXPECT_EQ(client.window_identifier(), std::nullopt);
}

// ---- cursors

// The colour of the cursor the server shows now (the middle pixel), as
// ARGB; 0 for an invisible one.
std::uint32_t current_cursor_colour(xcb_connection_t* connection) {
  auto version = xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
  std::free(version);
  auto image = xcb_xfixes_get_cursor_image_and_name_reply(
      connection, xcb_xfixes_get_cursor_image_and_name(connection), nullptr);
  if (image == nullptr) return 0xdeadbeef;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_and_name_cursor_image(image);
  const std::uint32_t colour = pixels[(image->height / 2) * image->width + image->width / 2];
  std::free(image);
  return colour;
}

class X11Cursors : public X11Services {
 protected:
  void SetUp() override {
    X11Services::SetUp();
    client_.emplace(create_client());
    link_ = std::make_shared<RecordingWindow>();
    window_ = create_registered_window(*client_, link_, 1, 0, 0, 200, 200, true);
    probe_ = std::make_unique<display::X11Client>(xvfb().display());
    driver_ = std::make_unique<LoopDriver>(*client_);
    // The pointer enters the window: the client now knows the window under it.
    probe_->fake_motion(100, 100);
    probe_->sync();
    ASSERT_TRUE(driver_->turn_until([&] {
      bool inside = false;
      client_->with_state([&](X11ClientState& state) { inside = state.mouse_focused_window == window_; });
      return inside;
    }));
  }
  void TearDown() override {
    driver_.reset();
    client_.reset();
    X11Services::TearDown();
  }
  std::uint32_t colour() { return current_cursor_colour(probe_->connection()); }

  std::optional<X11Client> client_;
  std::shared_ptr<RecordingWindow> link_;
  std::uint32_t window_ = 0;
  std::unique_ptr<display::X11Client> probe_;
  std::unique_ptr<LoopDriver> driver_;
};

TEST_F(X11Cursors, StylesShowTheirThemeCursorAndAMissingOneFallsBackOnceToLeftPtr) {
  client_->set_cursor_style(CursorStyle::PointingHand);
  EXPECT_EQ(colour(), kPointerColour);
  client_->set_cursor_style(CursorStyle::Arrow);
  EXPECT_EQ(colour(), kLeftPtrColour);

  // Neither the theme nor the server's cursor font has "context-menu":
  // left_ptr, with one logged error even when the style is asked for again.
  // (A name the cursor font knows, such as "xterm", still loads from it.)
  const std::string fallback = client_line(
      "error", "X11: error loading cursor icon, falling back on default icon 'left_ptr'\n\nCaused by:\n    did not "
               "find cursor icons [\"context-menu\"]");
  client_->set_cursor_style(CursorStyle::ContextualMenu);
  client_->set_cursor_style(CursorStyle::Arrow);
  client_->set_cursor_style(CursorStyle::ContextualMenu);
  EXPECT_EQ(colour(), kLeftPtrColour);
  EXPECT_EQ(logged_count(fallback), 1u);
  client_->with_state([&](X11ClientState& state) {
    EXPECT_EQ(state.cursor_styles.at(window_), CursorStyle::ContextualMenu);
    EXPECT_EQ(state.cursor_cache.size(), 3u);
  });
}

TEST_F(X11Cursors, AStyleSetTwiceChangesTheCursorOnceAndNoWindowMeansNothing) {
  client_->set_cursor_style(CursorStyle::PointingHand);
  // Another program changes the cursor behind our back; the same style again
  // is no change, so ours does not come back.
  const std::uint32_t values[] = {XCB_NONE};
  xcb_change_window_attributes(probe_->connection(), window_, XCB_CW_CURSOR, values);
  probe_->sync();
  client_->set_cursor_style(CursorStyle::PointingHand);
  EXPECT_NE(colour(), kPointerColour);

  client_->with_state([&](X11ClientState& state) { state.mouse_focused_window.reset(); });
  client_->set_cursor_style(CursorStyle::Arrow);
  client_->with_state([&](X11ClientState& state) {
    EXPECT_EQ(state.cursor_styles.at(window_), CursorStyle::PointingHand);
  });
}

TEST_F(X11Cursors, AWindowWithAModalChildKeepsItsCursor) {
  client_->set_cursor_style(CursorStyle::PointingHand);
  link_->modal_child = true;
  client_->set_cursor_style(CursorStyle::Arrow);
  EXPECT_EQ(colour(), kPointerColour);
  client_->with_state([&](X11ClientState& state) {
    EXPECT_EQ(state.cursor_styles.at(window_), CursorStyle::PointingHand);
  });
}

TEST_F(X11Cursors, AHiddenCursorStaysHiddenUntilThePointerMovesAndThenShowsTheLatestStyle) {
  EXPECT_TRUE(client_->is_cursor_visible());
  client_->hide_cursor();
  EXPECT_FALSE(client_->is_cursor_visible());
  EXPECT_EQ(colour(), 0u);
  client_->set_cursor_style(CursorStyle::PointingHand);
  EXPECT_EQ(colour(), 0u);
  probe_->fake_motion(110, 110);
  probe_->sync();
  ASSERT_TRUE(driver_->turn_until([&] { return client_->is_cursor_visible(); }));
  EXPECT_EQ(colour(), kPointerColour);
}

// ---- clipboard, GPU requirements, desktop settings

TEST_F(X11Services, TheClipboardKeepsTheWholeItemThisProcessWrote) {
  auto client = create_client();
  foundation::log::set_max_level(foundation::log::Level::Trace);
  EXPECT_EQ(client.read_from_clipboard(), std::nullopt);
  EXPECT_TRUE(logged_prefix(client_line("debug", "X11: Failed to read from clipboard (clipboard)")));
  EXPECT_EQ(client.read_from_primary(), std::nullopt);
  EXPECT_TRUE(logged_prefix(client_line("debug", "X11: Failed to read from clipboard (primary)")));

  zeph::platform::ClipboardItem item;
  item.entries.push_back(zeph::platform::ClipboardString{"first", std::string("{\"meta\":1}")});
  item.entries.push_back(zeph::platform::Image::from_bytes(zeph::platform::ImageFormat::Png, {1, 2, 3}));
  item.entries.push_back(zeph::platform::ClipboardString{" second", std::nullopt});
  client.write_to_clipboard(item);
  EXPECT_EQ(client.read_from_clipboard(), item);

  client.write_to_primary(item);
  EXPECT_EQ(client.read_from_primary(), zeph::platform::ClipboardItem::from_text("first second"));
  client.write_to_primary(zeph::platform::ClipboardItem::from_image(
      zeph::platform::Image::from_bytes(zeph::platform::ImageFormat::Png, {9})));
  EXPECT_EQ(client.read_from_primary(), zeph::platform::ClipboardItem::from_text(""));
}

TEST_F(X11Services, GpuRequirementsOfTheWrongTypeAreDroppedWithAWarning) {
  auto client = create_client();
  using Requirements = zeph_gpu_renderer::context::GpuDeviceRequirements;
  client.set_gpu_requirements(Requirements{.preferred_backend = zeph_gpu_renderer::context::ContextBackend::Gl});
  client.set_gpu_requirements(std::string("not requirements"));
  EXPECT_TRUE(logged(client_line(
      "warn", "set_gpu_requirements: unexpected type, expected zeph_gpu_renderer::context::GpuDeviceRequirements")));
  client.with_state([&](X11ClientState& state) {
    ASSERT_TRUE(state.gpu_requirements);
    EXPECT_EQ(state.gpu_requirements->preferred_backend, zeph_gpu_renderer::context::ContextBackend::Gl);
  });
}

TEST_F(X11Services, DesktopSettingsReachEveryWindowAndABadLayoutFallsBackToTheDefault) {
  auto client = create_client();
  auto first = std::make_shared<RecordingWindow>();
  auto second = std::make_shared<RecordingWindow>();
  create_registered_window(client, first, 1);
  create_registered_window(client, second, 2);
  auto platform = platform::LinuxPlatform<X11Client>(client);

  client.handle_portal_event(AppearanceChanged{zeph::platform::WindowAppearance::Dark});
  EXPECT_EQ(platform.window_appearance(), zeph::platform::WindowAppearance::Dark);
  for (auto* window : {first.get(), second.get()}) {
    EXPECT_EQ(window->appearances, std::vector{zeph::platform::WindowAppearance::Dark});
  }

  client.handle_portal_event(ButtonLayoutChanged{"close:minimize"});
  const auto parsed = *zeph::platform::WindowButtonLayout::parse("close:minimize");
  EXPECT_EQ(platform.button_layout(), parsed);
  client.handle_portal_event(ButtonLayoutChanged{"sparkle,glitter:"});
  EXPECT_TRUE(logged_prefix(client_line("error", "Failed to parse the button layout \"sparkle,glitter:\"")));
  EXPECT_EQ(platform.button_layout(), zeph::platform::WindowButtonLayout::linux_default());
  for (auto* window : {first.get(), second.get()}) {
    EXPECT_EQ(window->layouts, (std::vector{parsed, zeph::platform::WindowButtonLayout::linux_default()}));
  }

  // Cursor settings change nothing.
  client.handle_portal_event(CursorThemeChanged{"Adwaita"});
  client.handle_portal_event(CursorSizeChanged{48});
  EXPECT_EQ(first->appearances.size(), 1u);
  EXPECT_EQ(first->layouts.size(), 2u);
}

// ---- drag and drop

TEST_F(X11Services, XdndTakesTheFirstTextTypeInTheSourcesOrderAndAnswersTheSource) {
  auto client = create_client();
  AtomTable atoms;
  client.with_state([&](X11ClientState& state) { atoms = state.atoms; });
  display::X11Client source(xvfb().display());
  const auto source_window = source.create_window(0, 0, 10, 10, 24, false);
  auto offer = [&](const std::vector<std::string>& names) {
    std::vector<std::uint32_t> types;
    for (const auto& name : names) types.push_back(source.atom(name));
    source.set_property(source_window, "XdndTypeList", "ATOM", 32, types.data(), static_cast<std::uint32_t>(types.size()));
    source.sync();
    return xdnd_offered_type(client.connection(), atoms, source_window);
  };
  EXPECT_EQ(offer({"image/png", "text/plain", "text/uri-list"}), atoms[Atom::TextPlain]);
  EXPECT_EQ(offer({"text/uri-list", "UTF8_STRING"}), atoms[Atom::TextUriList]);
  EXPECT_EQ(offer({"image/png", "application/x-thing"}), XCB_NONE);
  EXPECT_EQ(xdnd_offered_type(client.connection(), atoms, 0x1fffffff), XCB_NONE);
  EXPECT_TRUE(logged_prefix(client_line("warn", "Failed to get XDnD supported atoms")));

  const std::uint32_t target = 0x1234;
  auto next_message = [&] {
    auto event = source.wait_for_event([](const display::Event& e) { return e.type() == XCB_CLIENT_MESSAGE; });
    xcb_client_message_event_t message{};
    if (event) std::memcpy(&message, event->bytes.data(), sizeof message);
    return message;
  };
  send_xdnd_status(client.connection(), atoms[Atom::XdndStatus], target, source_window, atoms[Atom::XdndActionCopy]);
  auto status = next_message();
  EXPECT_EQ(status.type, atoms[Atom::XdndStatus]);
  EXPECT_EQ(status.window, source_window);
  EXPECT_EQ((std::vector<std::uint32_t>(status.data.data32, status.data.data32 + 5)),
            (std::vector<std::uint32_t>{target, 1, 0, 0, atoms[Atom::XdndActionCopy]}));
  send_xdnd_finished(client.connection(), atoms[Atom::XdndFinished], atoms[Atom::XdndActionCopy], target, source_window);
  auto finished = next_message();
  EXPECT_EQ(finished.type, atoms[Atom::XdndFinished]);
  EXPECT_EQ((std::vector<std::uint32_t>(finished.data.data32, finished.data.data32 + 5)),
            (std::vector<std::uint32_t>{target, 1, atoms[Atom::XdndActionCopy], 0, 0}));
}

// ---- main-thread tasks

TEST_F(X11Services, MainThreadTasksRunInTheLoopAndTheConnectionIsDrainedBehindThem) {
  auto client = create_client();
  const auto window = create_registered_window(client, std::make_shared<RecordingWindow>(), 1);
  display::X11Client other(xvfb().display());
  auto platform = std::make_shared<platform::LinuxPlatform<X11Client>>(client);
  bool mapped_seen_by_next_task = false;
  platform->foreground_executor()
      .spawn([&]() -> zeph_scheduler::executor::Async<void> {
        // Another program maps our window; the drain after this task
        // handles the MapNotify before the next task runs.
        other.map_window(window);
        other.sync();
        xcb_get_input_focus_reply_t* focus =
            xcb_get_input_focus_reply(client.connection(), xcb_get_input_focus(client.connection()), nullptr);
        std::free(focus);
        co_return;
      })
      .detach();
  platform->foreground_executor()
      .spawn([&]() -> zeph_scheduler::executor::Async<void> {
        client.with_state([&](X11ClientState& state) { mapped_seen_by_next_task = state.windows.at(window).mapped; });
        platform->quit();
        co_return;
      })
      .detach();
  platform->run([] {});
  EXPECT_TRUE(mapped_seen_by_next_task);
}

// ---- events stranded in libxcb's queue

TEST_F(X11Services, AnEventQueuedWhileARequestWaitedIsHandledBeforeTheLoopSleeps) {
  auto client = create_client();
  const auto window = create_registered_window(client, std::make_shared<RecordingWindow>(), 1);
  display::X11Client other(xvfb().display());
  LoopDriver driver(client);
  driver.turn();  // the loop has read everything there was

  // Inside a callback of the loop, another program maps our window and then
  // we wait for a reply: libxcb reads the MapNotify into its queue while it
  // waits, and the socket has nothing left to wake the loop.
  client.loop_handle().insert_timer(std::chrono::steady_clock::now(), [&](auto) {
    other.map_window(window);
    other.sync();
    free(xcb_get_input_focus_reply(client.connection(), xcb_get_input_focus(client.connection()), nullptr));
    return event_loop::TimeoutAction::drop();
  });
  driver.turn();  // runs the timer
  bool mapped = false;
  auto is_mapped = [&] {
    client.with_state([&](X11ClientState& state) { mapped = state.windows.at(window).mapped; });
    return mapped;
  };
  ASSERT_FALSE(is_mapped()) << "the event must wait in libxcb's queue for this test to mean anything";
  // No further wake-up comes: a turn that does not wait at all handles it
  // before it would sleep.
  driver.turn(0ms);
  EXPECT_TRUE(is_mapped());
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11
