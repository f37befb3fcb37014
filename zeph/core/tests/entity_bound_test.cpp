// Listeners, observers and tasks bound to an entity: none of them keeps its
// entity alive, each reaches it only while it lives, and each closure is
// released exactly once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/death.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace zeph::app {
namespace {

using async_context::AsyncApp;
using context::Context;

struct Model {
  int value = 0;
  std::vector<std::string> seen;
};

struct Probe {
  std::shared_ptr<int> count;
  explicit Probe(std::shared_ptr<int> c) : count(std::move(c)) {}
  Probe(Probe&& other) noexcept : count(std::move(other.count)) {}
  Probe(const Probe&) = delete;
  ~Probe() {
    if (count) ++*count;
  }
};

struct EntityBoundTest : ::testing::Test {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  std::shared_ptr<int> releases = std::make_shared<int>(0);

  Entity<Model> model() {
    return cell->update([](App& app) { return app.new_entity<Model>([](auto&) { return Model{}; }); });
  }
  std::uint64_t handle_count(const Entity<Model>& entity) {
    return cell->update([&](App& app) { return app.entity_map().table()->count(entity.entity_id()); });
  }
  // Drops the last handle and lets the flush release the entity.
  void release(Entity<Model>& entity) {
    entity = Entity<Model>();
    cell->update([](App&) {});
  }
};

TEST_F(EntityBoundTest, ListenersLeaveTheHandleCountAloneAndReleaseTheirCapturesOnce) {
  auto entity = model();
  const std::uint64_t before = handle_count(entity);
  struct Clicked {};
  struct Click {
    Probe probe;
    void operator()(Model& m, const Clicked&, window::Window&, Context<Model>&) { ++m.value; }
  };
  std::vector<context::Listener<Model, Click>> listeners;
  cell->update([&](App& app) {
    entity.update(app, [&](Model&, Context<Model>& cx) {
      for (int i = 0; i < 1000; ++i) listeners.push_back(cx.listener(Click{Probe(releases)}));
    });
  });
  // The records hold weak handles only.
  EXPECT_EQ(handle_count(entity), before);
  EXPECT_EQ(*releases, 0);

  window::Window window;
  cell->update([&](App& app) { listeners[3](Clicked{}, window, app); });
  cell->update([&](App& app) { listeners[3](Clicked{}, window, app); });
  EXPECT_EQ(cell->update([&](App& app) { return entity.read(app).value; }), 2) << "invoked by reference, twice";

  release(entity);
  // A listener of a released entity runs nothing and stays releasable.
  cell->update([&](App& app) { listeners[4](Clicked{}, window, app); });
  listeners.clear();
  EXPECT_EQ(*releases, 1000);
}

TEST_F(EntityBoundTest, AListenerWithoutCapturesIsTheWeakHandleAlone) {
  auto entity = model();
  auto built = cell->update([&](App& app) {
    return entity.update(app, [](Model&, Context<Model>& cx) {
      return cx.listener([](Model&, const int&, window::Window&, Context<Model>&) {});
    });
  });
  static_assert(sizeof(built) == sizeof(WeakEntity<Model>));
  EXPECT_EQ(built.entity.entity_id(), entity.entity_id());
}

TEST_F(EntityBoundTest, BuildingAListenerForADeadEntityStops) {
  EXPECT_DEATH(
      {
        auto entity = model();
        const WeakEntity<Model> weak = entity.downgrade();
        release(entity);
        cell->update([&](App& app) {
          Context<Model> cx(app, weak);
          (void)cx.listener([](Model&, const int&, window::Window&, Context<Model>&) {});
        });
      },
      testing::exact_message("The entity must be alive if we have a entity context"));
}

TEST_F(EntityBoundTest, ListenersMadeAndDroppedOnManyThreadsKeepTheCountsRight) {
  auto entity = model();
  const std::uint64_t before = handle_count(entity);
  auto weak = cell->update([&](App& app) {
    return entity.update(app, [](Model&, Context<Model>& cx) { return cx.weak_entity(); });
  });
  // Weak handles travel to other threads and are upgraded and dropped there.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([weak] {
      for (int i = 0; i < 250; ++i) {
        auto copy = weak;
        auto strong = copy.upgrade();
        EXPECT_TRUE(strong.has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(handle_count(entity), before);
}

TEST_F(EntityBoundTest, AReleaseObserverFiresOnceUnlessItsOwnerWentFirst) {
  struct Case {
    const char* name;
    bool owner_goes_first;
    int expected_runs;
  };
  const Case cases[] = {{"the watched entity goes", false, 1}, {"the watcher went first", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *releases = 0;
    auto watcher = model();
    auto watched = model();
    cell->update([&](App& app) { watched.update(app, [](Model& m, Context<Model>&) { m.value = 7; }); });
    int runs = 0;
    cell->update([&](App& app) {
      watcher.update(app, [&](Model&, Context<Model>& cx) {
        cx.observe_release(watched, [&runs, p = Probe(releases)](Model& self, Model& gone, Context<Model>&) {
            ++runs;
            self.value = gone.value;
          }).detach();
      });
    });
    if (c.owner_goes_first) release(watcher);
    release(watched);
    EXPECT_EQ(runs, c.expected_runs);
    EXPECT_EQ(*releases, 1) << "the closure goes once, run or not";
    if (!c.owner_goes_first) {
      EXPECT_EQ(cell->update([&](App& app) { return watcher.read(app).value; }), 7);
    }
    cell->update([](App&) {});
  }
}

TEST_F(EntityBoundTest, WindowObserversRunWhileTheirEntityLivesAndGoAfterIt) {
  auto entity = model();
  window::Window window;
  cell->update([&](App& app) {
    entity.update(app, [&](Model&, Context<Model>& cx) {
      cx.observe_window_bounds(window, [p = Probe(releases)](Model& m, window::Window&, Context<Model>&) {
          m.seen.push_back("bounds");
        }).detach();
      cx.observe_window_appearance(window, [p = Probe(releases)](Model& m, window::Window&, Context<Model>&) {
          m.seen.push_back("appearance");
        }).detach();
      cx.observe_window_activation(window, [p = Probe(releases)](Model& m, window::Window& w, Context<Model>&) {
          m.seen.push_back(*w.active->borrow() ? "active" : "inactive");
        }).detach();
    });
    // Active on return: a change in the same update reaches them.
    window.refresh_appearance(app);
  });
  // Activation also refreshes the geometry, which runs the bounds observers.
  cell->update([&](App& app) { window.set_active(true, app); });
  EXPECT_EQ(cell->update([&](App& app) { return entity.read(app).seen; }),
            (std::vector<std::string>{"appearance", "active", "bounds"}));

  release(entity);
  EXPECT_EQ(*releases, 0) << "kept until the next change finds the entity gone";
  cell->update([&](App& app) {
    window.refresh_geometry(app);
    window.refresh_appearance(app);
    window.set_active(false, app);
  });
  EXPECT_EQ(*releases, 3);
  // Removed: a later change finds nothing to call.
  cell->update([&](App& app) { window.set_active(true, app); });
  EXPECT_EQ(*releases, 3);
}

TEST_F(EntityBoundTest, ATaskOfAViewClosedBeforeItsFirstStepFindsTheEntityGone) {
  auto entity = model();
  std::vector<std::string> outcome;
  cell->update([&](App& app) {
    entity.update(app, [&](Model&, Context<Model>& cx) {
      cx.spawn([&outcome, p = Probe(releases)](WeakEntity<Model> self, AsyncApp async) -> Async<void> {
          auto updated = async.update_entity(self, [](Model& m, Context<Model>&) { ++m.value; });
          outcome.push_back(updated ? "updated" : std::string(updated.error().text()));
          co_return;
        }).detach();
    });
  });
  release(entity);
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(outcome, std::vector<std::string>{"entity released"});
  EXPECT_EQ(*releases, 1);
}

}  // namespace
}  // namespace zeph::app
