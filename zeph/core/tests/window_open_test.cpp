#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "test_platform.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/app.hpp"
#include "zeph/window/window_open.hpp"

namespace zeph::window {
namespace {

using app::App;
using platform::Bounds;
using platform::PlacementKind;

struct Root {};

struct WindowOpenTest : ::testing::Test {
  std::shared_ptr<testing::RecordingPlatform> platform = std::make_shared<testing::RecordingPlatform>();
  std::shared_ptr<app::AppCell> cell = App::create(platform);

  platform::PlatformResult<AnyWindowHandle> open(WindowOpenOptions options = {}) {
    return cell->update([&](App& app) {
      return app.open_window(std::move(options), type_identity<Root>(), [](Window&, App& a) { return *testing::make_window(a)->root_view; });
    });
  }
  void add_display(std::uint64_t id, Bounds bounds, bool main = true) {
    auto display = std::make_shared<testing::RecordingDisplay>(id, bounds);
    platform->display_list.push_back(display);
    if (main) platform->main = display;
  }
  // Opens a window whose native window answers `placement`, and makes it the
  // active one.
  void open_active(platform::WindowPlacement placement) {
    platform->prepare_window = [placement](testing::RecordingNativeWindow& w) { w.placement_answer = placement; };
    auto handle = open(WindowOpenOptions{.placement = placement});
    ASSERT_TRUE(handle.has_value());
    platform->active = *handle;
    platform->prepare_window = nullptr;
  }
  platform::WindowParams last_params() const { return platform->params.back(); }
};

TEST_F(WindowOpenTest, DefaultPlacementCascadesFromTheActiveWindowOrTheDisplay) {
  struct Case {
    const char* name;
    std::optional<Bounds> display;
    std::optional<platform::WindowPlacement> active;
    platform::WindowPlacement expected;
  };
  const Bounds screen{{0, 0}, {1920, 1080}};
  const Case cases[] = {
      {"no active window, no display", std::nullopt, std::nullopt, {PlacementKind::Windowed, {{0, 0}, {1536, 1095}}}},
      {"active window maximized",
       screen,
       platform::WindowPlacement{PlacementKind::Maximized, {{100, 100}, {800, 600}}},
       {PlacementKind::Maximized, {{125, 125}, {800, 600}}}},
      {"cascade passes the display in x only",
       screen,
       platform::WindowPlacement{PlacementKind::Windowed, {{1200, 100}, {800, 600}}},
       {PlacementKind::Windowed, {{0, 100}, {800, 600}}}},
      {"cascade passes the display in y only",
       screen,
       platform::WindowPlacement{PlacementKind::Windowed, {{100, 500}, {800, 600}}},
       {PlacementKind::Windowed, {{100, 0}, {800, 600}}}},
      {"far corner exactly on the display's is not beyond it",
       screen,
       platform::WindowPlacement{PlacementKind::Windowed, {{1095, 455}, {800, 600}}},
       {PlacementKind::Windowed, {{1120, 480}, {800, 600}}}},
      {"a display and no active window: its default bounds, cascaded, pass it in y",
       screen,
       std::nullopt,
       {PlacementKind::Windowed, {{192, 0}, {1536, 1080}}}},
      {"a large display and no active window: its default bounds moved by 25",
       Bounds{{0, 0}, {2560, 1440}},
       std::nullopt,
       {PlacementKind::Windowed, {{537, 197.5f}, {1536, 1095}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform = std::make_shared<testing::RecordingPlatform>();
    cell = App::create(platform);
    if (c.display) add_display(7, *c.display);
    if (c.active) open_active(*c.active);
    const auto placement = cell->update([](App& app) { return default_window_placement(std::nullopt, app); });
    EXPECT_EQ(placement, c.expected);
  }
}

TEST_F(WindowOpenTest, ADisplayIdNamingNoDisplayFallsBackToNoDisplayAtAll) {
  add_display(7, {{0, 0}, {1920, 1080}});
  const auto placement = cell->update([](App& app) { return default_window_placement(99, app); });
  EXPECT_EQ(placement, (platform::WindowPlacement{PlacementKind::Windowed, {{0, 0}, {1536, 1095}}}));
}

TEST_F(WindowOpenTest, CenteredBoundsUseTheNamedOrMainDisplay) {
  EXPECT_EQ(cell->update([](App& app) { return centered_bounds(std::nullopt, {100, 50}, app); }),
            (Bounds{{0, 0}, {100, 50}}));
  add_display(1, {{0, 0}, {1000, 800}});
  add_display(2, {{1000, 0}, {400, 300}}, false);
  EXPECT_EQ(cell->update([](App& app) { return centered_bounds(std::nullopt, {100, 50}, app); }),
            (Bounds{{450, 375}, {100, 50}}));
  EXPECT_EQ(cell->update([](App& app) { return centered_bounds(2, {100, 50}, app); }),
            (Bounds{{1150, 125}, {100, 50}}));
  EXPECT_EQ(cell->update([](App& app) { return centered_bounds(99, {100, 50}, app); }),
            (Bounds{{450, 375}, {100, 50}}))
      << "an unknown id centres on the main display";
  EXPECT_EQ(cell->update([](App& app) { return centered_bounds(2, {600, 500}, app); }),
            (Bounds{{900, -100}, {600, 500}}))
      << "a larger window reaches outside a small display";
}

TEST_F(WindowOpenTest, ConstructionTalksToTheNativeWindowInOrder) {
  platform->prepare_window = [](testing::RecordingNativeWindow& w) { w.frame_hook = [journal = w.journal] { journal->push_back("frame hook"); }; };
  auto handle = open(WindowOpenOptions{
      .app_id = std::string("app.example"),
      .placement = platform::WindowPlacement{PlacementKind::Maximized, {{10, 20}, {300, 200}}},
  });
  ASSERT_TRUE(handle.has_value());
  const std::vector<std::string> expected{
      "create_window 10 20 300 200",
      "native_tab_bar_shown",
      "native_tabs",
      "current_display",
      "texture_atlas",
      "pointer_position",
      "held_modifiers",
      "caps_lock_on",
      "drawable_size",
      "device_scale",
      "theme_appearance",
      "has_focus",
      "has_pointer",
      "set_decoration_mode 1",
      "set_background_mode 0",
      "maximize",
      "on_close",
      "on_frame",
      "frame_request_hook",
      "frame hook",
      "on_resize",
      "on_move",
      "on_appearance",
      "on_button_layout",
      "on_focus_change",
      "on_pointer_presence",
      "on_input",
      "on_control_hit_test",
      "on_tab_split",
      "on_tab_merge",
      "on_tab_next",
      "on_tab_previous",
      "on_tab_bar",
      "set_application_id app.example",
      "finish_showing true",
  };
  // What the application does with the stored window comes after.
  std::vector<std::string> construction = *platform->journal;
  construction.resize(std::min(construction.size(), expected.size()));
  EXPECT_EQ(construction, expected);
  EXPECT_EQ(last_params().app_id, std::optional<std::string>("app.example"));
}

TEST_F(WindowOpenTest, AppIdAndTitleArePassedOnlyWhenGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> app_id;
    std::optional<TitleBarSpec> title_bar;
    std::optional<std::string> expected_title;
    std::size_t set_app_id_calls;
  };
  const Case cases[] = {
      {"nothing given", std::nullopt, std::nullopt, std::nullopt, 0},
      {"an empty app id is passed and set", std::string(), std::nullopt, std::nullopt, 1},
      {"a title bar without a title", std::nullopt, TitleBarSpec{}, std::nullopt, 0},
      {"a title", std::nullopt, TitleBarSpec{.title = std::string("Quarn")}, std::string("Quarn"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform->journal->clear();
    ASSERT_TRUE(open(WindowOpenOptions{.app_id = c.app_id, .title_bar = c.title_bar}).has_value());
    EXPECT_EQ(last_params().app_id, c.app_id);
    EXPECT_EQ(last_params().title, c.expected_title);
    std::size_t set_calls = 0;
    for (const auto& entry : *platform->journal) set_calls += entry.starts_with("set_application_id") ? 1 : 0;
    EXPECT_EQ(set_calls, c.set_app_id_calls);
  }
}

TEST_F(WindowOpenTest, ACreationErrorComesBackUnchangedAndTheNextWindowOpens) {
  platform->next_create_error = "popups are not supported on this platform";
  auto failed = open(WindowOpenOptions{.window_kind = 2});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "popups are not supported on this platform");
  EXPECT_EQ(platform->journal->size(), 1u) << "nothing was asked of a window that does not exist";
  EXPECT_TRUE(cell->update([](App& app) { return app.window_ids(); }).empty()) << "the reserved slot is free again";

  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(cell->update([](App& app) { return app.window_ids(); }), std::vector<WindowId>{opened->id});
}

TEST_F(WindowOpenTest, TheNewWindowStartsFromTheNativeWindowsState) {
  auto display = std::make_shared<testing::RecordingDisplay>(42, Bounds{{0, 0}, {1920, 1080}});
  platform->prepare_window = [display](testing::RecordingNativeWindow& w) {
    w.display = display;
    w.content_size = {640, 480};
    w.scale = 2.0f;
    w.focused = true;
    w.pointer_over = true;
  };
  auto handle = open(WindowOpenOptions{.creation_flags = {{1, 0, 1, 0, 0, 1}}});
  ASSERT_TRUE(handle.has_value());
  EXPECT_NE(std::find(platform->journal->begin(), platform->journal->end(), "finish_showing false"),
            platform->journal->end());
  auto state = cell->update([&](App& app) {
    return app.update_window_id(handle->id, [](view::AnyView, Window& w, App&) {
      return std::tuple(w.display_id, w.viewport_size, w.scale_factor, *w.active->borrow(), *w.pointer_present->borrow(),
                        w.resizable, w.invalidator->is_dirty(), *w.accessibility_active->borrow());
    });
  });
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, std::tuple(std::optional<std::uint64_t>(42), geometry::Size<float>{640, 480}, 2.0f, true, true,
                               false, true, false));
}

TEST_F(WindowOpenTest, TheFrameCallbackDrawsTheNewWindow) {
  auto handle = open();
  ASSERT_TRUE(handle.has_value());
  testing::RecordingNativeWindow& native = *platform->created.back();
  ASSERT_TRUE(native.frame_callback);
  native.frame_callback(false, false);
  EXPECT_EQ(native.count("draw_scene"), 1u);
}

// ---- The callbacks the platform calls

struct WindowCallbackTest : WindowOpenTest {
  AnyWindowHandle handle;
  testing::RecordingNativeWindow* native = nullptr;
  void SetUp() override {
    auto opened = open();
    ASSERT_TRUE(opened.has_value());
    handle = *opened;
    native = platform->created.back();
  }
  template <class F>
  auto with_window(F&& f) {
    return cell->update([&](App& app) {
      return app.update_window_id(handle.id, [&](view::AnyView, Window& w, App&) { return f(w); });
    });
  }
  // Clears the dirty flag as a finished draw would.
  void settle() {
    with_window([](Window& w) {
      w.invalidator->set_dirty(false);
      w.refreshing = false;
      return 0;
    });
  }
  bool dirty() { return *with_window([](Window& w) { return w.invalidator->is_dirty(); }); }
  int count_calls(subscription::SubscriberSet<subscription::Unit, WindowListener> Window::*set,
                  std::vector<subscription::Subscription>& keep, std::shared_ptr<int> counter) {
    with_window([&](Window& w) {
      auto [subscription, activate] = (w.*set).insert(subscription::Unit{}, [counter](Window&, App&) {
        ++*counter;
        return true;
      });
      activate();
      keep.push_back(std::move(subscription));
      return 0;
    });
    return *counter;
  }
};

TEST_F(WindowCallbackTest, AfterRemovalTheInputCallbackAnswersNothingAndLogsWhereItWasCalled) {
  // The platform may still hold the callback when the window is gone (the
  // native window itself went with the window).
  platform::InputCallback input = native->input_callback;
  cell->update([&](App& app) {
    (void)app.update_window_id(handle.id, [](view::AnyView, Window& w, App&) { w.removed = true; });
  });
  testing::LogCapture logs;
  const platform::DispatchOutcome outcome = input(interactive::PointerMoveEvent{{1, 1}, std::nullopt, {}});
  EXPECT_TRUE(outcome.still_propagating);
  EXPECT_FALSE(outcome.prevented_default);
  const auto lines = logs.messages("zeph::window::platform_callbacks");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "window not found");
  ASSERT_EQ(logs.places().size(), 1u);
  EXPECT_EQ(logs.places()[0].module_path, "zeph/core/src/window/platform_callbacks.cpp");
  EXPECT_GT(logs.places()[0].line, 0u);
}

TEST_F(WindowCallbackTest, ResizeRereadsSizeAndScaleAndRedrawsAnIdleWindow) {
  settle();
  auto counter = std::make_shared<int>(0);
  std::vector<subscription::Subscription> keep;
  count_calls(&Window::bounds_observers, keep, counter);
  native->content_size = {1024, 768};
  native->scale = 1.5f;
  native->resize_callback({1, 1}, 9.0f);
  EXPECT_EQ(*with_window([](Window& w) { return std::pair(w.viewport_size, w.scale_factor); }),
            std::pair(geometry::Size<float>{1024, 768}, 1.5f));
  EXPECT_TRUE(dirty());
  EXPECT_EQ(*counter, 1);
  native->move_callback();
  EXPECT_EQ(*counter, 2) << "a move refreshes the geometry too";
}

TEST_F(WindowCallbackTest, CloseRunsOnceAndItsTaskRemovesTheWindow) {
  std::vector<WindowId> closed;
  auto subscription = cell->update([&](App& app) {
    return app.on_window_closed([&](WindowId id, App&) { closed.push_back(id); });
  });
  native->close_callback();
  native->close_callback();
  EXPECT_EQ(cell->update([](App& app) { return app.window_ids(); }).size(), 1u) << "the removal waits for its task";
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(closed, std::vector<WindowId>{handle.id});
  EXPECT_TRUE(cell->update([](App& app) { return app.window_ids(); }).empty());
}

TEST_F(WindowCallbackTest, AppearanceRunsInATaskAndMarksNothingDirty) {
  settle();
  auto counter = std::make_shared<int>(0);
  std::vector<subscription::Subscription> keep;
  count_calls(&Window::appearance_observers, keep, counter);
  native->appearance_callback();
  EXPECT_EQ(*counter, 0);
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(*counter, 1);
  EXPECT_FALSE(dirty());
}

TEST_F(WindowCallbackTest, ActivationRunsTheObserversRefreshesTheGeometryAndRedraws) {
  settle();
  auto activations = std::make_shared<int>(0);
  auto bounds = std::make_shared<int>(0);
  std::vector<subscription::Subscription> keep;
  count_calls(&Window::activation_observers, keep, activations);
  count_calls(&Window::bounds_observers, keep, bounds);
  native->focus_change_callback(true);
  EXPECT_EQ(*activations, 1);
  EXPECT_EQ(*bounds, 1);
  EXPECT_TRUE(*with_window([](Window& w) { return *w.active->borrow(); }));
  EXPECT_TRUE(dirty());
}

TEST_F(WindowCallbackTest, PointerPresenceIsStoredAndRedraws) {
  settle();
  native->pointer_presence_callback(false);
  EXPECT_EQ(*with_window([](Window& w) { return std::pair(*w.pointer_present->borrow(), w.pointer_inside); }),
            std::pair(false, false));
  EXPECT_TRUE(dirty());
}

TEST_F(WindowCallbackTest, TheControlHitTestAnswersTheFirstHoveredControlRegion) {
  EXPECT_EQ(native->control_hit_test_callback(), std::nullopt);
  with_window([](Window& w) {
    w.rendered_frame().window_control_regions = {{{.id = 1}, 3}, {{.id = 2}, 5}, {{.id = 4}, 7}};
    w.mouse_hit_test.hit_ids = {4, 2};
    w.mouse_hit_test.hover_count = 2;
    return 0;
  });
  EXPECT_EQ(native->control_hit_test_callback(), std::optional<std::uint8_t>(5));
}

TEST_F(WindowCallbackTest, TheTabBarCallbackCopiesTheNativeAnswer) {
  native->tab_bar_shown = true;
  native->tab_bar_callback();
  EXPECT_EQ(cell->update([](App& app) { return app.global<app::SystemWindowTabController>().visible; }),
            app::TabBarVisibility::Shown);
}

}  // namespace
}  // namespace zeph::window
