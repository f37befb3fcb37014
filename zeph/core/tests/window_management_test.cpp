// What the program asks of a window's place on the screen, the close
// request, the tasks that belong to a window, and what construction hands
// the platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/window/window_open.hpp"

namespace zeph::window {
namespace {

using app::App;
using platform::Bounds;
using platform::PlacementKind;

struct Root {};

struct WindowManagementTest : ::testing::Test {
  std::shared_ptr<testing::RecordingPlatform> platform = std::make_shared<testing::RecordingPlatform>();
  std::shared_ptr<app::AppCell> cell = App::create(platform);

  AnyWindowHandle open(WindowOpenOptions options = {}) {
    auto opened = cell->update([&](App& app) {
      return app.open_window(std::move(options), type_identity<Root>(),
                             [](Window&, App& a) { return *testing::make_window(a)->root_view; });
    });
    EXPECT_TRUE(opened.has_value());
    return *opened;
  }
  template <class F>
  auto with_window(AnyWindowHandle handle, F&& f) {
    return cell->update([&](App& app) {
      return app.update_window_id(handle.id, [&](view::AnyView, Window& w, App& a) { return f(w, a); });
    });
  }
  bool has_entry(const std::string& entry) const {
    return std::find(platform->journal->begin(), platform->journal->end(), entry) != platform->journal->end();
  }
};

TEST_F(WindowManagementTest, ConstructionHandsThePlatformKindDisplayMinimumSizeIconAndParent) {
  auto display = std::make_shared<testing::RecordingDisplay>(7, Bounds{{0, 0}, {1920, 1080}});
  platform->display_list.push_back(display);
  const AnyWindowHandle main_window = open();
  platform->active = main_window;

  struct Case {
    const char* name;
    std::uint64_t tag;
    platform::WindowKind kind;
    bool has_parent;
  };
  const Case cases[] = {
      {"a plain window", 0, platform::WindowKind::Normal, false},
      {"tag 1 is plain too", 1, platform::WindowKind::Normal, false},
      {"a popup", 2, platform::WindowKind::PopUp, true},
      {"a child window", 3, platform::WindowKind::Floating, true},
      {"a layer surface", 4, platform::WindowKind::LayerShell, false},
      {"a dialog", 5, platform::WindowKind::Dialog, true},
      {"a tag no platform knows", 99, platform::WindowKind::Normal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(WindowOpenOptions{.display = 7,
                           .window_kind = c.tag,
                           .min_size = geometry::Size<float>{320, 200},
                           .icon = platform::WindowIcon{1, 1, {1, 2, 3, 4}}});
    const platform::WindowParams& params = platform->params.back();
    EXPECT_EQ(params.kind, c.kind);
    EXPECT_EQ(params.display_id, std::optional<std::uint64_t>(7));
    EXPECT_EQ(params.min_size, (std::optional<geometry::Size<float>>(geometry::Size<float>{320, 200})));
    ASSERT_TRUE(params.icon.has_value());
    EXPECT_EQ(params.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(params.parent, c.has_parent ? std::optional<WindowId>(main_window.id) : std::nullopt);
  }

  // Nothing given: nothing passed.
  platform->active.reset();
  open(WindowOpenOptions{.window_kind = 5});
  const platform::WindowParams& bare = platform->params.back();
  EXPECT_EQ(bare.display_id, std::nullopt);
  EXPECT_EQ(bare.min_size, std::nullopt);
  EXPECT_FALSE(bare.icon.has_value());
  EXPECT_EQ(bare.parent, std::nullopt) << "no window to belong to";
}

TEST_F(WindowManagementTest, ForwardersAskTheNativeWindow) {
  const AnyWindowHandle handle = open(WindowOpenOptions{.placement = maximized({{100, 100}, {800, 600}})});
  testing::RecordingNativeWindow& native = *platform->created.back();
  native.placement_answer = maximized({{125, 125}, {800, 600}});
  native.decorations = {platform::WindowDecorations::Client, {.top = true}};
  platform->journal->clear();
  const auto answers = with_window(handle, [](Window& w, App&) {
    w.begin_interactive_move();
    w.open_window_menu({12, 34});
    w.titlebar_double_click_action();
    w.set_client_inset(8);
    return std::tuple(w.window_bounds(), w.restorable_bounds(), w.is_maximized(), w.is_fullscreen(),
                      w.decoration_mode(), w.is_resizable(), w.client_inset);
  });
  ASSERT_TRUE(answers.has_value());
  const auto& [placement, restore, is_max, is_full, decorations, resizable, inset] = *answers;
  EXPECT_EQ(placement, maximized({{125, 125}, {800, 600}}));
  EXPECT_EQ(restore, (Bounds{{125, 125}, {800, 600}}));
  EXPECT_TRUE(is_max);
  EXPECT_FALSE(is_full);
  EXPECT_EQ(decorations.decorations, platform::WindowDecorations::Client);
  EXPECT_TRUE(decorations.tiling.top);
  EXPECT_TRUE(resizable);
  EXPECT_EQ(inset, std::optional<float>(8));
  // The end of the update may ask for a frame afterwards.
  platform->journal->resize(std::min<std::size_t>(platform->journal->size(), 4));
  EXPECT_EQ(*platform->journal, (std::vector<std::string>{"start_window_move", "show_window_menu 12.000000 34.000000",
                                                           "maximize", "set_client_inset 8.000000"}));
}

TEST_F(WindowManagementTest, AWindowWithoutANativeWindowAnswersAsAPlainOne) {
  Window window;
  window.viewport_size = {640, 480};
  window.begin_interactive_move();
  window.set_client_inset(3);
  EXPECT_EQ(window.window_bounds(), windowed({{0, 0}, {640, 480}}));
  EXPECT_FALSE(window.is_maximized());
  EXPECT_EQ(window.decoration_mode(), platform::DecorationsState{});
  EXPECT_EQ(window.client_inset, std::optional<float>(3));
  window.remove_window();
  EXPECT_TRUE(window.removed);
}

TEST_F(WindowManagementTest, TheCloseRequestAsksTheHandlerUnlessNobodyIsLeftToAnswer) {
  const AnyWindowHandle handle = open();
  testing::RecordingNativeWindow& native = *platform->created.back();
  bool keep_open = true;
  int asked = 0;
  with_window(handle, [&](Window& w, App& app) {
    w.register_close_request_handler(app, [&](view::AnyView root, Window& inside, App&) {
      ++asked;
      EXPECT_EQ(root.entity.entity_type(), inside.root_view->entity.entity_type());
      return !keep_open;
    });
    return 0;
  });
  ASSERT_TRUE(native.should_close_callback);
  EXPECT_FALSE(native.should_close_callback());
  keep_open = false;
  EXPECT_TRUE(native.should_close_callback());
  EXPECT_EQ(asked, 2);

  // Quitting (which lets the native window go): close without asking.
  keep_open = true;
  platform::ShouldCloseCallback ask = native.should_close_callback;
  platform->quit_requested();
  EXPECT_TRUE(ask());
  EXPECT_EQ(asked, 2);
}

TEST_F(WindowManagementTest, TheCloseRequestOfAGoneWindowOrApplicationCloses) {
  const AnyWindowHandle handle = open();
  testing::RecordingNativeWindow& native = *platform->created.back();
  with_window(handle, [&](Window& w, App& app) {
    w.register_close_request_handler(app, [](view::AnyView, Window&, App&) { return false; });
    return 0;
  });
  platform::ShouldCloseCallback ask = native.should_close_callback;
  EXPECT_FALSE(ask());
  with_window(handle, [](Window& w, App&) {
    w.remove_window();
    return 0;
  });
  EXPECT_TRUE(ask()) << "the window is gone";
  cell.reset();
  EXPECT_TRUE(ask()) << "the application is gone";
}

TEST_F(WindowManagementTest, AWindowTaskReachesItsWindowAndAfterQuitStillStartsWithOneErrorLine) {
  const AnyWindowHandle handle = open();
  std::vector<std::string> outcomes;
  auto spawn = [&] {
    cell->update([&](App& app) {
      app.spawn_for_window(handle, [&](app::async_context::AsyncWindowContext cx) -> app::Async<void> {
           auto reached = cx.update([](view::AnyView, Window& w, App&) { return w.handle_id; });
           outcomes.push_back(reached ? "reached" : std::string(reached.error().text()));
           co_return;
         }).detach();
    });
    platform->dispatcher->run_until_parked();
  };
  testing::LogCapture logs;
  spawn();
  EXPECT_TRUE(logs.messages("zeph::app").empty());

  platform->quit_requested();
  spawn();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"reached", "app is quitting"})) << "the late task ran";
  const auto lines = logs.messages("zeph::app");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Can't spawn on main thread after on_app_quit\n")) << lines[0];
  EXPECT_EQ(logs.lines()[0].level, foundation::log::Level::Error);
}

}  // namespace
}  // namespace zeph::window
