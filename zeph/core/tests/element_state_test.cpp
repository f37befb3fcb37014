// Per-element state between frames: lending, carrying, dropping, nested
// uses, the optional-id form, keyed entity state and the cached view's
// direction record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/view/direction_state.hpp"
#include "zeph/window/element_state.hpp"

namespace zeph::testing {

// Named outside an anonymous namespace: the mismatch message quotes it.
struct HoverState {
  int value = 0;
};

}  // namespace zeph::testing

namespace zeph::window {
namespace {

using testing::exact_message;
using testing::HoverState;

// A state that writes its value into a shared journal when it is dropped.
struct Probe {
  int value = 0;
  std::shared_ptr<std::vector<int>> dropped;
  Probe(int v, std::shared_ptr<std::vector<int>> d) : value(v), dropped(std::move(d)) {}
  Probe(Probe&& other) noexcept : value(other.value), dropped(std::move(other.dropped)) {}
  Probe& operator=(Probe&& other) noexcept {
    std::swap(value, other.value);
    std::swap(dropped, other.dropped);
    return *this;
  }
  ~Probe() {
    if (dropped) dropped->push_back(value);
  }
};

struct Counter {
  int value = 0;
};

// Adds one to the state kept under `path` (starting from 0) and returns the
// value it was handed, or -1 when none.
int bump(Window& window, const GlobalElementId& path) {
  return window.with_element_state<int>(path, [](std::optional<int> kept, Window&) {
    return std::pair(kept.value_or(-1), kept.value_or(0) + 1);
  });
}

TEST(ElementState, UsesInAFrameAndTheNextSeeTheLastValue) {
  Window window;
  const GlobalElementId path{"root", "row"};
  // Layout, prepaint and paint of one frame.
  EXPECT_EQ(bump(window, path), -1);
  EXPECT_EQ(bump(window, path), 1);
  EXPECT_EQ(bump(window, path), 2);
  EXPECT_EQ(window.element_states.next_frame().accessed.size(), 3u);
  window.element_states.finish_frame();
  EXPECT_EQ(bump(window, path), 3) << "the first use of the next frame finds the shown frame's state";
  // An equal path made apart finds the same state.
  EXPECT_EQ(bump(window, GlobalElementId{"root", "row"}), 4);
}

TEST(ElementState, KeysAreTheWholePathAndTheType) {
  struct Case {
    const char* name;
    GlobalElementId other;
  };
  const Case cases[] = {
      {"the same id under another parent", GlobalElementId{"elsewhere", "row"}},
      {"the same ids in another order", GlobalElementId{"row", "root"}},
      {"a shorter path", GlobalElementId{"row"}},
      {"a longer path", GlobalElementId{"root", "row", "row"}},
      {"a name against an integer", GlobalElementId{"root", ElementId(std::uint64_t{7})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    const GlobalElementId path{"root", "row"};
    (void)bump(window, path);
    (void)bump(window, path);
    EXPECT_EQ(bump(window, c.other), -1);
  }
  Window window;
  const GlobalElementId path{"root", "row"};
  (void)bump(window, path);
  const int other_type = window.with_element_state<Counter>(path, [](std::optional<Counter> kept, Window&) {
    return std::pair(kept ? kept->value : -1, Counter{100});
  });
  EXPECT_EQ(other_type, -1);
  EXPECT_EQ(bump(window, path), 1);
}

TEST(ElementState, AKeyUnusedForAFrameIsDroppedAtItsEndUnlessAReusedRangeReplaysIt) {
  auto dropped = std::make_shared<std::vector<int>>();
  auto use = [&](Window& window, const GlobalElementId& path, int value) {
    return window.with_element_state<Probe>(path, [&](std::optional<Probe> kept, Window&) {
      const int seen = kept ? kept->value : -1;
      if (kept) kept->dropped = nullptr;  // the old value is replaced, not dropped as a state
      return std::pair(seen, Probe(value, dropped));
    });
  };
  Window window;
  const GlobalElementId kept_path{"kept"};
  const GlobalElementId replayed_path{"replayed"};
  const GlobalElementId forgotten_path{"forgotten"};
  (void)use(window, kept_path, 1);
  (void)use(window, replayed_path, 2);
  (void)use(window, forgotten_path, 3);
  window.element_states.finish_frame();
  EXPECT_TRUE(dropped->empty());

  // The next frame uses one key itself and replays the shown frame's
  // accessed key of another (a cached view reused without drawing).
  EXPECT_EQ(use(window, kept_path, 10), 1);
  const auto& shown = window.element_states.rendered_frame().accessed;
  ASSERT_EQ(shown.size(), 3u);
  window.element_states.reuse_accessed_range(1, 2);
  // A replayed key without a state in the shown frame changes nothing.
  const ElementStateKey stray{GlobalElementId{"stray"}, type_identity<std::optional<Probe>>()};
  window.element_states.append_accessed(std::span(&stray, 1));
  window.element_states.finish_frame();
  EXPECT_EQ(*dropped, std::vector<int>{3}) << "only the state nobody used or replayed is dropped, with its clean-up";

  EXPECT_EQ(use(window, replayed_path, 20), 2);
  EXPECT_EQ(use(window, forgotten_path, 30), -1) << "a dropped state starts again with nothing";
  dropped->clear();
  window.element_states.finish_frame();
  window.element_states.finish_frame();
  std::sort(dropped->begin(), dropped->end());
  EXPECT_EQ(*dropped, (std::vector<int>{10, 20, 30})) << "two frames without use drop everything";
}

TEST(ElementState, ANestedUseGetsNoStateAndItsCellIsDroppedWhenTheOuterUseStores) {
  auto dropped = std::make_shared<std::vector<int>>();
  Window window;
  const GlobalElementId path{"row"};
  window.with_element_state<Probe>(path, [&](std::optional<Probe>, Window&) { return std::pair(0, Probe(1, dropped)); });
  const int outer_saw = window.with_element_state<Probe>(path, [&](std::optional<Probe> outer, Window& w) {
    const int inner_saw = w.with_element_state<Probe>(path, [&](std::optional<Probe> inner, Window&) {
      return std::pair(inner ? inner->value : -1, Probe(50, dropped));
    });
    EXPECT_EQ(inner_saw, -1);
    outer->dropped = nullptr;
    return std::pair(outer->value, Probe(2, dropped));
  });
  EXPECT_EQ(outer_saw, 1);
  EXPECT_EQ(*dropped, std::vector<int>{50});
  EXPECT_EQ(window.element_states.next_frame().accessed.size(), 3u) << "the nested use's entry stays";
  const int last = window.with_element_state<Probe>(path, [&](std::optional<Probe> kept, Window&) {
    kept->dropped = nullptr;
    return std::pair(kept->value, Probe(3, nullptr));
  });
  EXPECT_EQ(last, 2);
}

TEST(ElementState, TheOptionalFormWithoutAnIdRecordsAndKeepsNothing) {
  auto dropped = std::make_shared<std::vector<int>>();
  Window window;
  using Given = std::optional<std::optional<Probe>>;
  const char* seen = window.with_element_state_if_id<Probe>(nullptr, [&](Given given, Window&) {
    return std::pair(given ? "id" : "no id", std::optional<Probe>(Probe(7, dropped)));
  });
  EXPECT_STREQ(seen, "no id");
  EXPECT_EQ(*dropped, std::vector<int>{7}) << "dropped at once";
  EXPECT_TRUE(window.element_states.next_frame().accessed.empty());
  EXPECT_TRUE(window.element_states.next_frame().states.empty());

  const GlobalElementId path{"img"};
  auto describe = [&](Given given, Window&) {
    std::string what = !given ? "no id" : !*given ? "id, nothing kept" : "kept " + std::to_string((**given).value);
    if (given && *given) (**given).dropped = nullptr;
    return std::pair(what, std::optional<Probe>(Probe(8, nullptr)));
  };
  EXPECT_EQ(window.with_element_state_if_id<Probe>(&path, describe), "id, nothing kept");
  EXPECT_EQ(window.with_element_state_if_id<Probe>(&path, describe), "kept 8");
}

TEST(ElementState, EntityReadersListTheViewForEveryEntityButItself) {
  using app::entity_map::EntityId;
  Window window;
  const EntityId view{1, 1};
  const EntityId model{1, 2};
  const EntityId settings{1, 3};
  window.element_states.record_entity_readers(view, std::vector{view});
  EXPECT_TRUE(window.element_states.next_frame().entity_readers.empty()) << "a view does not read itself";
  window.element_states.record_entity_readers(view, std::vector{model, settings});
  window.element_states.record_entity_readers(view, std::vector{model});
  const auto& readers = window.element_states.next_frame().entity_readers;
  EXPECT_EQ(readers.at(model), (SmallVec<EntityId, 2>{view, view})) << "repeats are kept";
  EXPECT_EQ(readers.at(settings), (SmallVec<EntityId, 2>{view}));
  window.element_states.finish_frame();
  EXPECT_EQ(window.element_states.rendered_frame().entity_readers.size(), 2u) << "the shown frame keeps them";
  EXPECT_TRUE(window.element_states.next_frame().entity_readers.empty());
}

TEST(ElementState, ProgrammingErrorsStopWithTheirMessages) {
  struct Case {
    const char* name;
    void (*misuse)();
    std::string message;
  };
  const Case cases[] = {
      {"the optional form given an id returns no state",
       [] {
         Window window;
         const GlobalElementId path{"img"};
         window.with_element_state_if_id<int>(&path, [](std::optional<std::optional<int>>, Window&) {
           return std::pair(0, std::optional<int>());
         });
       },
       "you must return some state when you pass some element id"},
      {"a cell of another type under the key",
       [] {
         Window window;
         const GlobalElementId path{"row"};
         window.element_states.store(ElementStateKey{path, type_identity<std::optional<HoverState>>()},
                                     std::make_unique<ElementStateCell<int>>(1));
         window.with_element_state<HoverState>(path, [](std::optional<HoverState>, Window&) {
           return std::pair(0, HoverState{});
         });
       },
       "called `Result::unwrap()` on an `Err` value: invalid element state type for id, requested "
       "\"zeph::testing::HoverState\""},
      {"an empty cell under the key",
       [] {
         Window window;
         const GlobalElementId path{"row"};
         window.element_states.store(ElementStateKey{path, type_identity<std::optional<int>>()},
                                     std::make_unique<ElementStateCell<int>>(std::nullopt));
         (void)bump(window, path);
       },
       "reentrant call to with_element_state for the same state type and element id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), exact_message(c.message));
  }
}

TEST(ElementState, TheCachedViewsDirectionIsReadWithADefaultAndRecorded) {
  Window window;
  const GlobalElementId view{ElementId::view({1, 5})};
  EXPECT_EQ(view::read_view_direction_state(window, view), (view::ViewDirectionState{false, 2}));
  EXPECT_EQ(window.element_states.next_frame().states.size(), 1u) << "the default is kept";
  view::record_view_direction(window, view, 2);
  window.element_states.finish_frame();
  EXPECT_EQ(view::read_view_direction_state(window, view), (view::ViewDirectionState{true, 2}));
  view::record_view_direction(window, view, 1);
  EXPECT_EQ(view::read_view_direction_state(window, view), (view::ViewDirectionState{true, 1}));
}

struct KeyedEntityStateTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  Window window;
  int initializer_runs = 0;

  app::Entity<Counter> keyed(app::App& app, ElementId key) {
    return window.keyed_entity_state<Counter>(app, std::move(key), [this](auto&) {
      ++initializer_runs;
      return Counter{initializer_runs};
    });
  }
};

TEST_F(KeyedEntityStateTest, OneEntityPerKeyAndTypeBeneathTheElementsBeingDrawn) {
  cell->update([&](app::App& app) {
    auto view = app.new_entity<Counter>([](auto&) { return Counter{}; });
    window.draw_context.rendered_view_stack.push_back(view.entity_id());
    window.draw_context.element_id_stack.push_back("list");
    auto first = keyed(app, "select-nav");
    auto second = keyed(app, "select-nav");
    EXPECT_EQ(first.entity_id(), second.entity_id());
    EXPECT_EQ(initializer_runs, 1);
    EXPECT_EQ(window.draw_context.element_id_stack.size(), 1u) << "the key is popped again";

    // Under another parent, and as another type: independent.
    window.draw_context.element_id_stack.back() = "other-list";
    auto elsewhere = keyed(app, "select-nav");
    EXPECT_NE(elsewhere.entity_id(), first.entity_id());
    auto as_flag = window.keyed_entity_state<bool>(app, "select-nav", [](auto&) { return false; });
    EXPECT_NE(as_flag.entity_id(), elsewhere.entity_id());
    EXPECT_EQ(initializer_runs, 2);

    // A frame that draws the key keeps it; one that does not drops it, and
    // the initializer runs again afterwards.
    window.draw_context.element_id_stack.back() = "list";
    window.element_states.finish_frame();
    EXPECT_EQ(keyed(app, "select-nav").entity_id(), first.entity_id());
    window.element_states.finish_frame();
    window.element_states.finish_frame();
    auto fresh = keyed(app, "select-nav");
    EXPECT_EQ(initializer_runs, 3);
    EXPECT_EQ(app.read_entity(fresh).value, 3);
  });
}

TEST_F(KeyedEntityStateTest, NotifyingTheEntityMarksTheViewRenderedWhenItWasMade) {
  int view_notified = 0;
  int other_notified = 0;
  app::Entity<Counter> state;
  app::Entity<Counter> view;
  app::Entity<Counter> later_view;
  std::vector<app::Subscription> subscriptions;
  cell->update([&](app::App& app) {
    view = app.new_entity<Counter>([](auto&) { return Counter{}; });
    later_view = app.new_entity<Counter>([](auto&) { return Counter{}; });
    subscriptions.push_back(app.observe(view, [&](auto, app::App&) { return ++view_notified, true; }));
    subscriptions.push_back(app.observe(later_view, [&](auto, app::App&) { return ++other_notified, true; }));
    window.draw_context.rendered_view_stack.push_back(view.entity_id());
    state = keyed(app, "menu-nav");
    window.draw_context.rendered_view_stack.back() = later_view.entity_id();
    (void)keyed(app, "menu-nav");
  });
  cell->update([&](app::App& app) { app.update_entity(state, [](Counter& c, auto& cx) { ++c.value, cx.notify(); }); });
  EXPECT_EQ(view_notified, 1);
  EXPECT_EQ(other_notified, 0);
}

TEST_F(KeyedEntityStateTest, OutsideAViewsRenderItStops) {
  EXPECT_DEATH(cell->update([&](app::App& app) { (void)keyed(app, "menu-nav"); }),
               exact_message("called `Option::unwrap()` on a `None` value"));
}

}  // namespace
}  // namespace zeph::window
