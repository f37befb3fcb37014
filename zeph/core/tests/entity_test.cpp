#include <gtest/gtest.h>

#include <thread>

#include "foundation/panic.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace zeph::app {
namespace {

struct Counter {
  int value = 0;
};
struct Other {
  std::string text;
};

struct EntityTest : ::testing::Test {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
};

TEST_F(EntityTest, UpdateRunsWithTheStateAndTheResultComesBack) {
  cell->update([](App& app) {
    auto counter = app.new_entity<Counter>([](auto&) { return Counter{1}; });
    int result = counter.update(app, [](Counter& c, context::Context<Counter>&) { return ++c.value; });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(counter.read(app).value, 2);
  });
}

TEST_F(EntityTest, NestedLeaseOfTheSameEntityStopsWithTheOperationAndTypeName) {
  struct Case {
    const char* word;
    std::function<void(App&, const Entity<Counter>&)> inner;
  };
  const Case cases[] = {
      {"update", [](App& app, const Entity<Counter>& e) { e.update(app, [](Counter&, auto&) {}); }},
      {"read", [](App& app, const Entity<Counter>& e) { (void)e.read(app); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_DEATH(cell->update([&](App& app) {
      auto counter = app.new_entity<Counter>([](auto&) { return Counter{}; });
      counter.update(app, [&](Counter&, context::Context<Counter>&) { c.inner(app, counter); });
    }),
                 std::string("cannot ") + c.word + " zeph::app::\\{anonymous\\}::Counter while it is already being updated");
  }
}

TEST_F(EntityTest, LastHandleDropReleasesAtTheNextFlushAfterReleaseListeners) {
  std::vector<std::string> order;
  std::optional<Subscription> subscription;
  auto weak = cell->update([&](App& app) {
    auto counter = app.new_entity<Counter>([](auto&) { return Counter{5}; });
    subscription = app.on_release(counter, [&](Counter& c, App&) { order.push_back("release " + std::to_string(c.value)); });
    return counter.downgrade();
  });
  // The handle went at the end of the update, and that update's flush
  // released the entity.
  EXPECT_EQ(order, std::vector<std::string>{"release 5"});
  EXPECT_FALSE(weak.upgrade());
}

TEST_F(EntityTest, WeakHandleFailsToUpgradeOnceTheCountIsZeroEvenBeforeTheFlush) {
  auto counter = cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  cell->update([&](App& app) {
    auto weak = counter.downgrade();
    EXPECT_TRUE(weak.upgrade());
    counter = Entity<Counter>();
    EXPECT_FALSE(weak.upgrade());
    EXPECT_EQ(app.entity_map().occupied(), 1u);  // released only by this update's flush
  });
  EXPECT_EQ(cell->borrow_mut()->entity_map().occupied(), 0u);
}

TEST_F(EntityTest, ReusedSlotGetsANewGenerationAndOldWeakHandlesStayDead) {
  EntityId first;
  WeakEntity<Counter> old;
  cell->update([&](App& app) {
    auto counter = app.new_entity<Counter>([](auto&) { return Counter{}; });
    first = counter.entity_id();
    old = counter.downgrade();
  });
  cell->update([&](App& app) {
    auto again = app.new_entity<Counter>([](auto&) { return Counter{}; });
    EXPECT_EQ(again.entity_id().index, first.index);
    EXPECT_NE(again.entity_id().generation, first.generation);
    EXPECT_EQ(again.entity_id().generation % 2, 1u);
    EXPECT_FALSE(old.upgrade());
    auto result = old.update(app, [](Counter&, auto&) { return 1; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "entity released");
  });
}

TEST(EntityMapTest, ReservedIdThatNeverGotAStateIsReleasedWithoutOne) {
  entity_map::EntityMap map;
  auto slot = map.reserve<Counter>();
  const EntityId id = slot.entity_id();
  EXPECT_EQ(id.generation % 2, 1u);
  slot = Entity<Counter>();
  EXPECT_TRUE(map.take_dropped().empty());
  // The release made the slot's version even; the next reservation makes it
  // odd again, different from every earlier id of the slot.
  auto again = map.reserve<Counter>();
  EXPECT_EQ(again.entity_id().index, id.index);
  EXPECT_EQ(again.entity_id().generation, id.generation + 2);
  EXPECT_EQ(map.table()->count(id), 0u);
}

TEST_F(EntityTest, HandlesCopiedAndDroppedAfterTheAppIsGoneCountNothing) {
  auto counter = cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  cell.reset();
  auto copy = counter;
  copy = Entity<Counter>();
  counter = Entity<Counter>();
  SUCCEED();
}

TEST_F(EntityTest, HandlesMayBeCopiedAndDroppedOnOtherThreads) {
  auto counter = cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([counter] {
      for (int i = 0; i < 1000; ++i) {
        auto copy = counter;
        auto weak = copy.downgrade();
        (void)weak.upgrade();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto table = cell->borrow_mut()->entity_map().table();
  EXPECT_EQ(table->count(counter.entity_id()), 1u);
}

TEST_F(EntityTest, FailingClosureDestroysTheLeasedStateAndLaterUseStops) {
  auto counter = cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  EXPECT_THROW(cell->update([&](App& app) {
    counter.update(app, [](Counter&, auto&) { throw foundation::PanicError("closure failed"); });
  }),
               foundation::PanicError);
  EXPECT_EQ(cell->borrow_mut()->update_depth(), 0u);
  EXPECT_DEATH(cell->update([&](App& app) { (void)counter.read(app); }), "cannot read .*Counter while it is already being updated");
}

TEST_F(EntityTest, LeaseDroppedWithoutEndingStops) {
  EXPECT_DEATH(cell->update([](App& app) {
    auto counter = app.new_entity<Counter>([](auto&) { return Counter{}; });
    auto lease = app.entity_map().lease<Counter>(counter.entity_id());
  }),
               "Leases must be ended with EntityMap::end_lease");
}

TEST_F(EntityTest, OverReleaseStops) {
  auto counter = cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  EXPECT_DEATH(cell->update([&](App& app) {
    app.entity_map().table()->decrement(counter.entity_id());
    auto copy = counter;
  }),
               "Detected over-release of a entity.");
}

}  // namespace
}  // namespace zeph::app
