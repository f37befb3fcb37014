#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/log.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph_scheduler/dedicated.hpp"

namespace zeph::app {
namespace {

using async_context::AsyncApp;
using context::Context;
using namespace std::chrono_literals;

struct Model {
  int value = 0;
};
struct Act : action::UnitAction<Act> {
  static constexpr std::string_view action_name = "test::Act";
};

std::mutex log_mutex;
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(const foundation::log::Record& record) {
  std::lock_guard lock(log_mutex);
  logged().push_back(std::string(record.target) + ": " + std::string(record.message));
}

struct AppTest : ::testing::Test {
  AppTest() {
    logged().clear();
    foundation::log::set_sink(&capture);
    foundation::log::set_max_level(foundation::log::Level::Debug);
  }
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  testing::TestDispatcher& dispatcher = *platform->dispatcher;

  Entity<Model> model(int value = 0) {
    return cell->update([&](App& app) { return app.new_entity<Model>([&](auto&) { return Model{value}; }); });
  }
  window::WindowId open_window() {
    return cell->update([](App& app) { return app.insert_window(testing::make_window(app)); });
  }
};

TEST_F(AppTest, ConstructionOffTheMainThreadStops) {
  EXPECT_DEATH(std::thread([&] { (void)App::create(platform); }).join(), "must construct App on main thread");
}

TEST_F(AppTest, NotificationsWaitForTheOutermostUpdateAndAreDeduplicated) {
  auto entity = model();
  std::vector<int> seen;
  auto subscription = cell->update([&](App& app) {
    return app.observe(entity, [&](Entity<Model> e, App& a) {
      seen.push_back(e.read(a).value);
      if (seen.size() == 1) a.notify(e.entity_id());  // queued anew, handled later in the same flush
      return true;
    });
  });
  cell->update([&](App& app) {
    entity.update(app, [&](Model& m, Context<Model>& cx) {
      m.value = 1;
      cx.notify();
      cx.notify();
    });
    app.update([&](App& inner) { inner.notify(entity.entity_id()); });
    EXPECT_TRUE(seen.empty());
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 1}));
}

TEST_F(AppTest, ObserverRegisteredDuringAnUpdateMissesChangesQueuedAheadOfIt) {
  auto entity = model();
  int calls = 0;
  Subscription subscription;
  cell->update([&](App& app) {
    app.notify(entity.entity_id());
    subscription = app.observe(entity, [&](Entity<Model>, App&) { return ++calls, true; });
  });
  EXPECT_EQ(calls, 0);
  cell->update([&](App& app) { app.notify(entity.entity_id()); });
  EXPECT_EQ(calls, 1);
}

TEST_F(AppTest, UpdateStartedByAnObserverDoesNotStartASecondFlush) {
  auto a = model();
  auto b = model();
  std::vector<std::string> order;
  auto sa = cell->update([&](App& app) {
    return app.observe(a, [&](Entity<Model>, App& x) {
      order.push_back("a");
      x.update([&](App& y) { b.update(y, [](Model&, Context<Model>& cx) { cx.notify(); }); });
      order.push_back("a done");
      return true;
    });
  });
  auto sb = cell->update([&](App& app) { return app.observe(b, [&](Entity<Model>, App&) { return order.push_back("b"), true; }); });
  cell->update([&](App& app) { app.notify(a.entity_id()); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a done", "b"}));
}

TEST_F(AppTest, GlobalsAndRefreshes) {
  struct Settings {
    int level = 3;
  };
  int global_calls = 0;
  auto id = open_window();
  auto subscription = cell->update([&](App& app) { return app.observe_global<Settings>([&](App&) { return ++global_calls, true; }); });
  cell->update([&](App& app) {
    EXPECT_EQ(app.global_mut_or_default<Settings>().level, 3);
    app.global_mut_or_default<Settings>().level = 4;
  });
  EXPECT_EQ(global_calls, 1);
  cell->update([&](App& app) {
    app.refresh_windows();
    app.refresh_windows();
    auto result = app.update_window_id(id, [](view::AnyView, window::Window& w, App&) { return w.refreshing; });
    EXPECT_EQ(result, false);
  });
  cell->update([&](App& app) {
    auto result = app.update_window_id(id, [](view::AnyView, window::Window& w, App&) { return w.refreshing && w.invalidator->borrow()->dirty; });
    EXPECT_EQ(result, true);
  });
}

TEST_F(AppTest, EventsReachOnlyListenersOfTheirType) {
  struct Saved {
    int revision;
  };
  struct Other {};
  auto entity = model();
  std::vector<int> revisions;
  int other_calls = 0;
  auto s1 = cell->update([&](App& app) {
    return app.subscribe_event<Saved>(entity.entity_id(), [&](const Saved& e, App&) { return revisions.push_back(e.revision), true; });
  });
  auto s2 = cell->update([&](App& app) {
    return app.subscribe_event<Other>(entity.entity_id(), [&](const Other&, App&) { return ++other_calls, true; });
  });
  cell->update([&](App& app) { entity.update(app, [](Model&, Context<Model>& cx) { cx.emit(Saved{7}); }); });
  cell->update([&](App& app) { entity.update(app, [](Model&, Context<Model>& cx) { cx.emit(Saved{8}); }); });
  EXPECT_EQ(revisions, (std::vector<int>{7, 8}));
  EXPECT_EQ(other_calls, 0);
}

TEST_F(AppTest, ReleaseRunsReleaseListenersOnceAndSilencesObservers) {
  int observed = 0;
  std::vector<int> released;
  auto entity = model(4);
  auto id = entity.entity_id();
  cell->update([&](App& app) {
    app.observe(entity, [&](Entity<Model>, App&) { return ++observed, true; }).detach();
    app.on_release(entity, [&](Model& m, App&) { released.push_back(m.value); }).detach();
    app.notify(id);
  });
  EXPECT_EQ(observed, 1);
  entity = Entity<Model>();
  cell->update([&](App& app) { app.notify(id); });
  cell->update([](App&) {});
  EXPECT_EQ(released, std::vector<int>{4});
  EXPECT_EQ(observed, 1);
}

TEST_F(AppTest, NewEntityObserversSeeEveryEntityWithItsOriginWindow) {
  auto id = open_window();
  std::vector<bool> with_window;
  auto subscription = cell->update([&](App& app) {
    return app.observe_new_entities<Model>([&](Entity<Model>, window::Window* window, App&) { with_window.push_back(window != nullptr); });
  });
  auto outside = model();
  Entity<Model> inside;
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window&, App& a) {
      inside = a.new_entity<Model>([](auto&) { return Model{}; });
    });
  });
  EXPECT_EQ(with_window, (std::vector<bool>{false, true}));
  auto origin = cell->borrow_mut()->entity_origin_window(inside.entity_id());
  ASSERT_TRUE(origin);
  EXPECT_EQ(*origin, id);
  inside = Entity<Model>();
  cell->update([](App&) {});
  EXPECT_FALSE(cell->borrow_mut()->entity_origin_window(inside.entity_id()));
}

TEST_F(AppTest, WindowUpdates) {
  auto id = open_window();
  auto handle = window::AnyWindowHandle{id, {}};
  auto cx = cell->borrow_mut()->to_async();
  // Nested update of the same window.
  auto nested = cx.update_window(handle, [&](view::AnyView, window::Window&, App& app) {
    return app.update_window_id(id, [](view::AnyView, window::Window&, App&) { return 1; }).error().text();
  });
  EXPECT_EQ(nested, std::string_view("window not found"));
  // Stale generation.
  auto stale = cx.update_window({{id.generation + 2, id.index}, {}}, [](view::AnyView, window::Window&, App&) { return 1; });
  EXPECT_EQ(stale.error().text(), "window not found");
  // Removal: the result still comes back; closed observers ran once.
  std::vector<window::WindowId> closed;
  cell->update([&](App& app) { app.on_window_closed([&](window::WindowId w, App&) { closed.push_back(w); }).detach(); });
  auto removed = cx.update_window(handle, [](view::AnyView, window::Window& w, App&) {
    w.removed = true;
    return 5;
  });
  EXPECT_EQ(removed, 5);
  EXPECT_EQ(closed, std::vector<window::WindowId>{id});
  EXPECT_EQ(cx.update_window(handle, [](view::AnyView, window::Window&, App&) { return 1; }).error().text(), "window not found");
  EXPECT_EQ(platform->quit_requests, 1);  // last window closed, quit mode not explicit
}

TEST_F(AppTest, ExplicitQuitModeKeepsRunningWhenTheLastWindowCloses) {
  cell->update([](App& app) { app.set_quit_mode(QuitMode::Explicit); });
  auto id = open_window();
  (void)cell->borrow_mut()->to_async().update_window({id, {}}, [](view::AnyView, window::Window& w, App&) { w.removed = true; });
  EXPECT_EQ(platform->quit_requests, 0);
}

TEST_F(AppTest, AsyncContextAfterTheAppIsGoneFailsInsteadOfStopping) {
  auto entity = model();
  auto weak = entity.downgrade();
  auto cx = cell->borrow_mut()->to_async();
  platform->quit_requested = nullptr;
  cell.reset();
  EXPECT_EQ(cx.update([](App&) { return 1; }).error().text(), "app was released");
  EXPECT_EQ(cx.update_window({}, [](view::AnyView, window::Window&, App&) {}).error().text(), "app was released");
  // The entity handle outlived the app: its update fails like the app's.
  EXPECT_FALSE(cx.update_entity(weak, [](Model&, Context<Model>&) {}));
}

TEST_F(AppTest, AsyncContextUsedInsideAnUpdateStops) {
  auto cx = cell->borrow_mut()->to_async();
  EXPECT_DEATH(cell->update([&](App&) { (void)cx.update([](App&) {}); }), "already being updated");
  auto borrowed = cell->update([&](App&) {
    return cx.update_window({}, [](view::AnyView, window::Window&, App&) {}).error().kind;
  });
  EXPECT_EQ(borrowed, AppErrorKind::AlreadyBorrowed);
}

TEST_F(AppTest, TaskSpawnedFromAnEntityLearnsThatItsEntityWasReleased) {
  auto entity = model();
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  std::optional<std::string> outcome;
  cell->update([&](App& app) {
    entity.update(app, [&](Model&, Context<Model>& cx) {
      cx.spawn([&, rx = std::move(rx)](WeakEntity<Model> self, AsyncApp async) mutable -> Async<void> {
          (void)co_await rx.recv();
          auto result = async.update_entity(self, [](Model& m, Context<Model>&) { return m.value; });
          outcome = result ? "updated" : std::string(result.error().text());
        }).detach();
    });
  });
  dispatcher.run_until_parked();
  entity = Entity<Model>();
  cell->update([](App&) {});
  tx.send(1);
  EXPECT_TRUE(dispatcher.run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome, "entity released");
}

TEST_F(AppTest, ContextHandlesAndListeners) {
  struct Clicked {};
  auto entity = model();
  auto listener = cell->update([&](App& app) {
    return entity.update(app, [&](Model&, Context<Model>& cx) {
      auto count = app.entity_map().table()->count(entity.entity_id());
      auto weak = cx.weak_entity();
      EXPECT_EQ(app.entity_map().table()->count(entity.entity_id()), count);
      return cx.listener([](Model& m, const Clicked&, window::Window&, Context<Model>&) { ++m.value; });
    });
  });
  window::Window window;
  cell->update([&](App& app) { listener(Clicked{}, window, app); });
  EXPECT_EQ(cell->update([&](App& app) { return entity.read(app).value; }), 1);
  entity = Entity<Model>();
  cell->update([](App&) {});
  cell->update([&](App& app) { listener(Clicked{}, window, app); });  // ignored, nothing reported
}

TEST_F(AppTest, ReleaseObserverOfAContextIsActiveAtOnce) {
  auto watcher = model();
  auto watched = model(9);
  cell->update([&](App& app) {
    watcher.update(app, [&](Model&, Context<Model>& cx) {
      cx.observe_release(watched, [](Model& self, Model& gone, Context<Model>&) { self.value = gone.value; }).detach();
    });
  });
  watched = Entity<Model>();
  cell->update([](App&) {});
  EXPECT_EQ(cell->update([&](App& app) { return watcher.read(app).value; }), 9);
}

TEST_F(AppTest, KeyboardLayoutChangeReplacesLayoutBeforeObserversRun) {
  std::string seen;
  auto subscription = cell->update([&](App& app) {
    return app.observe_keyboard_layout([&](App& a) { return seen = a.keyboard_layout()->id(), true; });
  });
  platform->layout_name = "de";
  platform->layout_changed();
  EXPECT_EQ(seen, "de");
}

TEST_F(AppTest, MenuActionsWithoutAWindowGoToGlobalListeners) {
  std::vector<std::string> calls;
  platform->menu_action(Act{});  // nobody listens: nothing happens
  cell->update([&](App& app) {
    app.on_action<Act>([&](const action::Action&, DispatchPhase phase, App& a) {
      calls.push_back(phase == DispatchPhase::Capture ? "first capture" : "first bubble");
      if (calls.size() == 1) {
        a.on_action<Act>([&](const action::Action&, DispatchPhase p, App&) {
          calls.push_back(p == DispatchPhase::Capture ? "late capture" : "late bubble");
        });
      }
    });
  });
  platform->menu_action(Act{});
  EXPECT_EQ(calls, (std::vector<std::string>{"first capture", "late bubble", "first bubble"}));
  EXPECT_TRUE(platform->validate_menu(Act{}));

  calls.clear();
  cell->update([&](App& app) {
    app.on_action<Act>([&](const action::Action&, DispatchPhase, App& a) { a.stop_propagation(); });
  });
  platform->menu_action(Act{});
  EXPECT_EQ(calls, (std::vector<std::string>{"first capture", "late capture"}));
}

TEST_F(AppTest, QuitWaitsAtMostTheGivenTimeAndLogsTheTimeOut) {
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  cell->update([&](App& app) {
    app.on_app_quit([rx = std::move(rx)](App&) mutable -> Async<void> { (void)co_await rx.recv(); }).detach();
  });
  auto start = std::chrono::steady_clock::now();
  platform->quit_requested();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s);  // it did not wait for ever; a loaded machine is slow
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(std::count(logged().begin(), logged().end(), "zeph::app: timed out waiting on app_will_quit"), 1);
  EXPECT_TRUE(cell->borrow_mut()->quit_started());
}

TEST_F(AppTest, QuitHandlerThatCallsBackIntoTheAppDuringTheWaitIsFine) {
  auto entity = model();
  bool finished = false;
  auto weak = entity.downgrade();
  auto id = open_window();
  cell->update([&](App& app) {
    app.on_app_quit([&, weak](App& a) -> Async<void> {
         auto cx = a.to_async();
         co_await a.background_executor().timer(10ms);
         (void)cx.update_entity(weak, [](Model& m, Context<Model>&) { m.value = 42; });
         auto window = cx.update_window({id, {}}, [](view::AnyView, window::Window&, App&) {});
         EXPECT_EQ(window.error().text(), "app is quitting");
         finished = true;
       }).detach();
  });
  // The wait is generous: the handler's timer fires on another thread, and a
  // loaded machine may take far longer than the program's 200 ms to run it.
  App::quit_sequence(cell, 20s);
  EXPECT_TRUE(finished);
  EXPECT_EQ(cell->update([&](App& app) { return entity.read(app).value; }), 42);
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(std::count(logged().begin(), logged().end(), "zeph::app: timed out waiting on app_will_quit"), 0);
}

TEST_F(AppTest, QuitWaitsForDedicatedSessionsAndRefusesLaterOnes) {
  auto scheduler = cell->borrow_mut()->foreground_executor().scheduler();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  zeph_scheduler::scheduler::spawn_dedicated(scheduler, [finished](ForegroundExecutor) -> Async<zeph_scheduler::executor::AnyValue> {
    std::this_thread::sleep_for(50ms);
    *finished = true;
    co_return zeph_scheduler::executor::AnyValue::of(0);
  }).detach();
  App::quit_sequence(cell, 2s);
  EXPECT_TRUE(finished->load());
  auto started = std::make_shared<std::atomic<bool>>(false);
  zeph_scheduler::scheduler::spawn_dedicated(scheduler, [started](ForegroundExecutor) -> Async<zeph_scheduler::executor::AnyValue> {
    *started = true;
    co_return zeph_scheduler::executor::AnyValue::of(0);
  }).detach();
  EXPECT_FALSE(started->load());
  EXPECT_EQ(scheduler->dedicated_sessions()->running(), 0u);
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(std::count(logged().begin(), logged().end(), "zeph_scheduler: failed to spawn dedicated thread"), 1);
}

TEST_F(AppTest, SpawningAfterQuitLogsAndStillRuns) {
  platform->quit_requested();
  bool ran = false;
  cell->update([&](App& app) {
    app.spawn([&](AsyncApp) -> Async<void> {
         ran = true;
         co_return;
       }).detach();
  });
  dispatcher.run_until_parked();
  EXPECT_TRUE(ran);
  std::lock_guard lock(log_mutex);
  auto found = std::find_if(logged().begin(), logged().end(), [](const std::string& line) {
    return line.starts_with("zeph::app: Can't spawn on main thread after on_app_quit\n");
  });
  EXPECT_NE(found, logged().end());
}

TEST_F(AppTest, FocusReleaseDoesNotDeadlockWhenWindowsTouchFocusHandles) {
  struct FocusWindow : window::Window {
    std::shared_ptr<window::FocusTable> table;
    int released = 0;
    void release_focus_id(window::FocusId id) override {
      // A window update that takes and drops focus handles of its own.
      auto other = table->allocate();
      table->retain(other);
      table->release(other);
      table->release(other);
      ++released;
      Window::release_focus_id(id);
    }
  };
  auto id = cell->update([&](App& app) {
    auto window = std::make_unique<FocusWindow>();
    window->table = app.focus_table();
    window->root_view = testing::make_window(app)->root_view;
    return app.insert_window(std::move(window));
  });
  auto table = cell->borrow_mut()->focus_table();
  auto focus = table->allocate();
  cell->update([&](App& app) {
    (void)app.update_window_id(id, [&](view::AnyView, window::Window& w, App&) { w.focused = focus; });
  });
  table->release(focus);
  cell->update([](App&) {});
  auto cleared = cell->update([&](App& app) {
    return app.update_window_id(id, [](view::AnyView, window::Window& w, App&) { return !w.focused.has_value(); });
  });
  EXPECT_EQ(cleared, true);
}

}  // namespace
}  // namespace zeph::app
