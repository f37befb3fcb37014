#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace zeph::app {
namespace {

using context::Context;

struct Doc {
  int value = 0;
};

// Records the images whose tiles it was asked to drop.
struct AtlasWindow : window::Window {
  std::vector<std::uint64_t> dropped_images;
  void remove_image_tiles(std::uint64_t image_id) override { dropped_images.push_back(image_id); }
};

struct WindowUpdateTest : ::testing::Test {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);

  window::WindowId open_window(std::unique_ptr<window::Window> window = nullptr) {
    return cell->update([&](App& app) {
      auto made = testing::make_window(app);
      if (window) {
        window->root_view = std::move(made->root_view);
        made = std::move(window);
      }
      return app.insert_window(std::move(made));
    });
  }
  Entity<Doc> doc() {
    return cell->update([](App& app) { return app.new_entity<Doc>([](auto&) { return Doc{}; }); });
  }
  void remove_window(window::WindowId id) {
    auto removed = cell->update([&](App& app) {
      return app.update_window_id(id, [](view::AnyView, window::Window& w, App&) { w.removed = true; });
    });
    ASSERT_TRUE(removed.has_value());
  }
};

TEST_F(WindowUpdateTest, RemovingTheWindowOfADragEndsTheDragOnlyForThatWindow) {
  struct Case {
    const char* name;
    bool drag_in_removed_window;
  };
  const Case cases[] = {{"drag started in the removed window", true}, {"drag started in another window", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto removed = open_window();
    auto other = open_window();
    auto payload = std::make_shared<int>(1);
    cell->update([&](App& app) {
      app.active_drag() = ActiveDrag{payload};
      app.window_drag() = WindowDrag{c.drag_in_removed_window ? removed : other, ActiveDrag{payload}};
    });
    remove_window(removed);
    cell->update([&](App& app) {
      EXPECT_EQ(app.active_drag().has_value(), !c.drag_in_removed_window);
      EXPECT_EQ(app.window_drag().has_value(), !c.drag_in_removed_window);
      app.active_drag().reset();
      app.window_drag().reset();
    });
    EXPECT_EQ(payload.use_count(), 1);  // every drag record let go of its value
    remove_window(other);
  }
}

TEST_F(WindowUpdateTest, RemovedWindowNoLongerTracksItsEntities) {
  auto entity = doc();
  auto id = open_window();
  std::shared_ptr<window::FrameInvalidator> invalidator;
  Entity<Doc> born_here;
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window& w, App& a) {
      invalidator = w.invalidator;
      // Created while the window is updated: the window is its origin.
      born_here = a.new_entity<Doc>([](auto&) { return Doc{}; });
    });
    app.track_entity_in_window(entity.entity_id(), id);
    app.track_entity_in_window(born_here.entity_id(), id);
  });
  cell->update([&](App& app) {
    EXPECT_EQ(app.entity_origin_window(born_here.entity_id()), id);
    app.notify(entity.entity_id());
  });
  EXPECT_TRUE(invalidator->borrow()->dirty_views.contains(entity.entity_id()));

  invalidator->borrow_mut()->dirty_views.clear();
  remove_window(id);
  cell->update([&](App& app) { EXPECT_FALSE(app.entity_origin_window(born_here.entity_id()).has_value()); });
  int observed = 0;
  auto subscription = cell->update([&](App& app) { return app.observe(entity, [&](Entity<Doc>, App&) { return ++observed, true; }); });
  cell->update([&](App& app) { app.notify(entity.entity_id()); });
  EXPECT_TRUE(invalidator->borrow()->dirty_views.empty());
  EXPECT_EQ(observed, 1);  // the change now goes to the entity's observers alone
}

TEST_F(WindowUpdateTest, NotifyWhileTheWindowDrawsOnlyMarksTheViewDirty) {
  auto entity = doc();
  auto id = open_window();
  int observed = 0;
  auto subscription = cell->update([&](App& app) {
    app.track_entity_in_window(entity.entity_id(), id);
    return app.observe(entity, [&](Entity<Doc>, App&) { return ++observed, true; });
  });
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window& w, App& a) {
      w.invalidator->borrow_mut()->draw_phase = window::DrawPhase::Paint;
      a.notify(entity.entity_id());
      EXPECT_TRUE(w.invalidator->borrow()->dirty_views.contains(entity.entity_id()));
      EXPECT_FALSE(w.invalidator->borrow()->dirty);
      w.invalidator->borrow_mut()->draw_phase = window::DrawPhase::None;
    });
  });
  EXPECT_EQ(observed, 0);
  cell->update([&](App& app) { app.notify(entity.entity_id()); });  // outside a draw: both happen
  EXPECT_EQ(observed, 1);
}

TEST_F(WindowUpdateTest, EffectsOfAWindowUpdateAreFlushedOnceWithTheWindowBackInItsSlot) {
  auto entity = doc();
  auto id = open_window();
  std::vector<bool> window_found_by_observer;
  auto subscription = cell->update([&](App& app) {
    return app.observe(entity, [&](Entity<Doc>, App& a) {
      window_found_by_observer.push_back(a.update_window_id(id, [](view::AnyView, window::Window&, App&) {}).has_value());
      return true;
    });
  });
  auto cx = cell->borrow_mut()->to_async();
  auto result = cx.update_window({id, {}}, [&](view::AnyView, window::Window&, App& app) {
    app.notify(entity.entity_id());
    app.notify(entity.entity_id());
    return 3;
  });
  EXPECT_EQ(result, 3);
  EXPECT_EQ(window_found_by_observer, std::vector<bool>{true});
}

TEST_F(WindowUpdateTest, WindowUpdatesFailWhileQuittingWithoutRunningTheClosure) {
  auto id = open_window();
  auto cx = cell->borrow_mut()->to_async();
  platform->quit_requested();
  bool ran = false;
  auto result = cx.update_window({id, {}}, [&](view::AnyView, window::Window&, App&) { ran = true; });
  EXPECT_EQ(result.error().text(), "app is quitting");
  EXPECT_FALSE(ran);
  EXPECT_EQ(cell->borrow_mut()->update_depth(), 0u);
  // Updates of the application itself go on.
  EXPECT_EQ(cx.update([](App&) { return 2; }), 2);
}

TEST_F(WindowUpdateTest, ReleasedImageLeavesEveryWindowIncludingTheOneBeingUpdated) {
  auto first = std::make_unique<AtlasWindow>();
  auto second = std::make_unique<AtlasWindow>();
  auto* first_raw = first.get();
  auto* second_raw = second.get();
  auto first_id = open_window(std::move(first));
  open_window(std::move(second));
  cell->update([&](App& app) {
    (void)app.update_window_id(first_id, [](view::AnyView, window::Window& w, App& a) { a.release_image(77, &w); });
  });
  EXPECT_EQ(first_raw->dropped_images, std::vector<std::uint64_t>{77});
  EXPECT_EQ(second_raw->dropped_images, std::vector<std::uint64_t>{77});
}

TEST_F(WindowUpdateTest, FindsAPlatformWindowById) {
  auto native = std::make_shared<testing::TestNativeWindow>();
  native->id = {3, 1};
  platform->native_windows = {std::make_shared<testing::TestNativeWindow>(), native};
  cell->update([&](App& app) {
    EXPECT_EQ(app.find_platform_window({3, 1}), native);
    EXPECT_EQ(app.find_platform_window({5, 1}), nullptr);
  });
}

TEST_F(WindowUpdateTest, FlushEndAsksDirtyWindowsForAFrame) {
  auto id = open_window();
  auto native = std::make_shared<testing::TestNativeWindow>();
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window& w, App&) { w.platform_window = native; });
  });
  const int before = native->frame_requests;
  cell->update([](App& app) { app.refresh_windows(); });
  EXPECT_GT(native->frame_requests, before);
  // A clean window with nothing pending is left alone.
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [](view::AnyView, window::Window& w, App&) { w.invalidator->borrow_mut()->dirty = false; });
  });
  const int settled = native->frame_requests;
  cell->update([](App&) {});
  EXPECT_EQ(native->frame_requests, settled);
}

TEST_F(WindowUpdateTest, KeystrokeInterceptorsMayStopAKeystrokeAndObserversSeeEveryOne) {
  auto id = open_window();
  std::vector<std::string> seen;
  auto interceptor = cell->update([&](App& app) {
    return app.intercept_keystrokes([&](KeystrokeEvent event, window::Window&, App& a) {
      seen.push_back("intercept " + event.keystroke.key);
      if (event.keystroke.key == "escape") a.stop_propagation();
      return true;
    });
  });
  auto observer = cell->update([&](App& app) {
    return app.observe_keystrokes([&](KeystrokeEvent event, window::Window&, App&) {
      seen.push_back("observe " + event.keystroke.key);
      return event.keystroke.key != "q";  // stops observing after "q"
    });
  });
  std::vector<bool> went_on;
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window& w, App& a) {
      for (std::string key : {"a", "escape", "q", "b"}) {
        const KeystrokeEvent event{platform::Keystroke{key, {}, {}}, nullptr, {}};
        went_on.push_back(a.run_keystroke_interceptors(event, w));
        a.run_keystroke_observers(event, w);
      }
    });
  });
  EXPECT_EQ(went_on, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(seen, (std::vector<std::string>{"intercept a", "observe a", "intercept escape", "observe escape",
                                            "intercept q", "observe q", "intercept b"}));
}

TEST_F(WindowUpdateTest, SpawningAfterQuitWithErrorLoggingOffLogsNothingAndStillRuns) {
  std::vector<std::string> lines;
  static std::vector<std::string>* sink_lines = nullptr;
  sink_lines = &lines;
  foundation::log::set_sink([](const foundation::log::Record& record) { sink_lines->emplace_back(record.message); });
  foundation::log::set_max_level(foundation::log::Level::Off);
  platform->quit_requested();
  bool ran = false;
  cell->update([&](App& app) {
    app.spawn([&](async_context::AsyncApp) -> Async<void> {
         ran = true;
         co_return;
       }).detach();
  });
  platform->dispatcher->run_until_parked();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lines.empty());
  foundation::log::set_max_level(foundation::log::Level::Warn);
}

}  // namespace
}  // namespace zeph::app
