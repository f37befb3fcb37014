// One operation per listed state type through the generic entry point of its
// table, on a headless application. The main window's state is made only by
// its construction: its rows are in window_state_tables_test.cpp.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "quarn_zeph/entity_tables.hpp"
#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/app.hpp"
#include "zeph/window/element_state.hpp"

namespace quarn_zeph::entity_tables {
namespace {

using zeph::app::App;
using zeph::app::context::Context;
using zeph::app::entity_map::Entity;

// Calls `f` for each listed type but the main window's state.
template <class... T, class F>
void for_each_type(TypeList<T...>, F&& f) {
  auto one = [&]<class U>() {
    if constexpr (!std::is_same_v<U, QuarnWindow>) f.template operator()<U>();
  };
  (one.template operator()<T>(), ...);
}

// A value of each state type; keyed states start from their initial value.
template <class T>
T sample_state(App& app) {
  if constexpr (std::is_same_v<T, WatchedFocus>) {
    return WatchedFocus{FocusHandle::create(app.focus_table()), zeph::subscription::Subscription()};
  } else {
    return initial_state<T>(app);
  }
}

template <class T>
int& step_calls() {
  static int calls = 0;
  return calls;
}
template <class T>
UpdateStep<T> counting_step() {
  return [](T&, Context<T>& cx) {
    ++step_calls<T>();
    cx.notify();
  };
}

struct EntityTables : zeph::testing::FrameDrawFixture {
  template <class T>
  Entity<T> make(App& app) {
    return app.new_entity<T>([](Context<T>& cx) { return sample_state<T>(cx.app()); });
  }
};

TEST_F(EntityTables, UpdatedStatesUpdateAndReadStatesRead) {
  for_each_type(UpdatedStates{}, [&]<class T>() {
    SCOPED_TRACE(std::string(zeph::type_name<T>()));
    const int before = step_calls<T>();
    cell->update([&](App& app) {
      Entity<T> entity = make<T>(app);
      app.update_entity(entity, counting_step<T>());
      entity.update(app, counting_step<T>());
    });
    EXPECT_EQ(step_calls<T>(), before + 2);
  });
  for_each_type(ReadStates{}, [&]<class T>() {
    SCOPED_TRACE(std::string(zeph::type_name<T>()));
    cell->update([&](App& app) {
      Entity<T> entity = make<T>(app);
      const T* through_map = &app.entity_map().read<T>(entity.entity_id());
      EXPECT_EQ(through_map, &entity.read(app));
      EXPECT_TRUE(app.entity_map().accessed().contains(entity.entity_id().as_u64()));
    });
  });
}

TEST_F(EntityTables, InsertedStatesTakeTheirReservedSlot) {
  for_each_type(InsertedStates{}, [&]<class T>() {
    SCOPED_TRACE(std::string(zeph::type_name<T>()));
    cell->update([&](App& app) {
      auto& map = app.entity_map();
      Entity<T> slot = map.reserve<T>();
      const auto reserved = slot.entity_id();
      Entity<T> inserted = map.insert(std::move(slot), sample_state<T>(app));
      EXPECT_EQ(inserted.entity_id(), reserved);
      EXPECT_EQ(inserted.entity_type(), zeph::type_identity<T>());
      (void)map.read<T>(reserved);
    });
  });
}

TEST_F(EntityTables, TaskUpdatedStatesUpdateWhileTheEntityLivesAndAreReleasedAfter) {
  for_each_type(TaskUpdatedStates{}, [&]<class T>() {
    SCOPED_TRACE(std::string(zeph::type_name<T>()));
    std::optional<Entity<T>> entity;
    auto async = cell->update([&](App& app) {
      entity = make<T>(app);
      return app.to_async();
    });
    const auto weak = entity->downgrade();
    const int before = step_calls<T>();
    EXPECT_TRUE(async.update_entity(weak, counting_step<T>()).has_value());
    EXPECT_EQ(step_calls<T>(), before + 1);
    entity.reset();
    cell->update([](App&) {});  // the flush releases the dropped entity
    auto released = async.update_entity(weak, counting_step<T>());
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().text(), "entity released");
    EXPECT_EQ(step_calls<T>(), before + 1);
  });
}

TEST_F(EntityTables, KeyedStatesStartFromTheirInitialValueOncePerElement) {
  for_each_type(KeyedStates{}, [&]<class T>() {
    SCOPED_TRACE(std::string(zeph::type_name<T>()));
    with_window([&](zeph::window::Window& window, App& app) {
      window.draw_context.rendered_view_stack.push_back(root_view);
      auto build = +[](Context<T>& cx) { return initial_state<T>(cx.app()); };
      Entity<T> first = window.keyed_entity_state<T>(app, "keyed-state", build);
      Entity<T> again = window.keyed_entity_state<T>(app, "keyed-state", build);
      EXPECT_EQ(first.entity_id(), again.entity_id());
      const T& state = first.read(app);
      if constexpr (std::is_same_v<T, FocusHandle>) {
        EXPECT_FALSE(state.tab_stop());
      } else if constexpr (std::is_same_v<T, MountedFocusRows>) {
        EXPECT_TRUE(state.empty());
      } else {
        EXPECT_EQ(state, T{});
      }
      window.draw_context.rendered_view_stack.pop_back();
      return 0;
    });
  });
}

TEST_F(EntityTables, EveryStateTypeHasAnIdentityOfItsOwn) {
  std::set<zeph::TypeIdentity> seen;
  std::size_t listed = 0;
  [&]<class... T>(TypeList<T...>) { ((++listed, seen.insert(zeph::type_identity<T>())), ...); }(IdentifiedStates{});
  EXPECT_EQ(seen.size(), listed);
  for_each_type(IdentifiedStates{}, [&]<class T>() {
    cell->update([&](App& app) {
      const zeph::app::entity_map::State<T> boxed(sample_state<T>(app));
      EXPECT_EQ(boxed.type(), zeph::type_identity<T>());
      EXPECT_EQ(boxed.name(), zeph::type_name<T>());
    });
  });
}

TEST_F(EntityTables, ReadingThroughAHandleOfAnotherStateTypeStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cell->update([&](App& app) {
    Entity<bool> flag = make<bool>(app);
    (void)app.entity_map().read<SmallCounter>(flag.entity_id());
  }),
               zeph::testing::exact_message("cannot read unsigned char while it is already being updated"));
}

}  // namespace
}  // namespace quarn_zeph::entity_tables
