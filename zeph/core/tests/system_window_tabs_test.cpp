// The application's mirror of native tab groups: the controller's
// operations on tables of groups, the activation of neighbouring tabs, and
// the window callbacks and window removal that feed it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/window/window_open.hpp"

namespace zeph::app {
namespace {

using Controller = SystemWindowTabController;
using window::WindowId;

struct Root {};

WindowId id_of(std::uint32_t n) { return WindowId{1, n}; }

SystemWindowTab tab(std::uint32_t n, std::string title = "") {
  if (title.empty()) title = "w" + std::to_string(n);
  return SystemWindowTab{id_of(n), SharedString(title), window::AnyWindowHandle{id_of(n), type_identity<Root>()}, {}};
}

// The groups as window numbers, ordered by key.
std::map<std::uint64_t, std::vector<std::uint32_t>> groups(const Controller& c) {
  std::map<std::uint64_t, std::vector<std::uint32_t>> out;
  for (const auto& [key, group] : c.tab_groups) {
    for (const SystemWindowTab& t : group) out[key].push_back(t.id.index);
  }
  return out;
}

struct SystemWindowTabsTest : ::testing::Test {
  std::shared_ptr<testing::RecordingPlatform> platform = std::make_shared<testing::RecordingPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  int changes = 0;

  void SetUp() override {
    cell->update([&](App& app) {
      app.observe_global<Controller>([this](App&) {
           ++changes;
           return true;
         })
          .detach();
    });
  }
  void set_groups(std::map<std::uint64_t, std::vector<SystemWindowTab>> with) {
    cell->update([&](App& app) {
      auto& c = app.global_mut<Controller>();
      c.tab_groups.clear();
      for (auto& [key, group] : with) c.tab_groups.emplace(key, group);
    });
  }
  std::map<std::uint64_t, std::vector<std::uint32_t>> current() {
    return cell->update([](App& app) { return groups(app.global<Controller>()); });
  }
  template <class F>
  void run(F f) {
    changes = 0;
    cell->update(f);
  }
  window::AnyWindowHandle open() {
    auto handle = cell->update([](App& app) {
      return app.open_window({}, type_identity<Root>(), [](window::Window&, App& a) { return *testing::make_window(a)->root_view; });
    });
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }
};

TEST_F(SystemWindowTabsTest, EveryOperationWakesTheObserversOnceEvenWhenItChangesNothing) {
  const std::vector<std::pair<std::string, void (*)(App&)>> operations = {
      {"init_visible", [](App& a) { Controller::init_visible(a, true); }},
      {"set_visible", [](App& a) { Controller::set_visible(a, false); }},
      {"add_tab", [](App& a) { Controller::add_tab(a, id_of(9), {tab(1)}); }},
      {"remove_tab", [](App& a) { (void)Controller::remove_tab(a, id_of(9)); }},
      {"move_tab_to_new_window", [](App& a) { Controller::move_tab_to_new_window(a, id_of(9)); }},
      {"merge_all_windows", [](App& a) { Controller::merge_all_windows(a, id_of(9)); }},
      {"select_next_tab", [](App& a) { Controller::select_next_tab(a, id_of(9)); }},
      {"select_previous_tab", [](App& a) { Controller::select_previous_tab(a, id_of(9)); }},
      {"update_last_active", [](App& a) { Controller::update_last_active(a, id_of(9)); }},
  };
  set_groups({{0, {tab(1), tab(2)}}});
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    run(operation);
    EXPECT_EQ(changes, 1);
  }
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {1, 2}}})) << "window 9 is in no group";
}

TEST_F(SystemWindowTabsTest, TheTabBarIsSetOnceByItsFirstWindowAndAlwaysByAToggle) {
  EXPECT_EQ(cell->update([](App& a) { return a.global<Controller>().visible; }), TabBarVisibility::Unset);
  cell->update([](App& a) { Controller::init_visible(a, false); });
  cell->update([](App& a) { Controller::init_visible(a, true); });
  EXPECT_EQ(cell->update([](App& a) { return a.global<Controller>().visible; }), TabBarVisibility::Hidden);
  cell->update([](App& a) { Controller::set_visible(a, true); });
  EXPECT_EQ(cell->update([](App& a) { return a.global<Controller>().visible; }), TabBarVisibility::Shown);
}

TEST_F(SystemWindowTabsTest, AddTabJoinsTheKnownGroupOfTheSameOthersOrBringsItsWholeGroup) {
  // W = 2 with the platform list [X, W, Y] = [1, 2, 3] while {Y, X} exists.
  set_groups({{4, {tab(3), tab(1)}}});
  cell->update([](App& a) { Controller::add_tab(a, id_of(2), {tab(1), tab(2), tab(3)}); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{4, {3, 1, 2}}}));

  set_groups({{4, {tab(3)}}});
  cell->update([](App& a) { Controller::add_tab(a, id_of(2), {tab(1), tab(2), tab(3)}); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{4, {3}}, {5, {1, 2, 3}}}));

  set_groups({});
  cell->update([](App& a) { Controller::add_tab(a, id_of(7), {tab(7)}); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {7}}})) << "a group of its own";

  cell->update([](App& a) { Controller::add_tab(a, id_of(8), {tab(1), tab(2)}); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {7}}})) << "a list without it";
}

TEST_F(SystemWindowTabsTest, RemoveTabDropsEmptiedAndEmptyGroupsAndReturnsTheTab) {
  set_groups({{0, {tab(1)}}, {1, {}}, {2, {tab(2), tab(3)}}});
  auto removed = cell->update([](App& a) { return Controller::remove_tab(a, id_of(1)); });
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, id_of(1));
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{2, {2, 3}}}));
  EXPECT_FALSE(cell->update([](App& a) { return Controller::remove_tab(a, id_of(1)); }).has_value());
}

TEST_F(SystemWindowTabsTest, MoveTabToNewWindowTakesTheNextKey) {
  set_groups({{0, {tab(1), tab(2)}}, {5, {tab(3)}}});
  cell->update([](App& a) { Controller::move_tab_to_new_window(a, id_of(2)); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {1}}, {5, {3}}, {6, {2}}}));

  set_groups({{3, {tab(4)}}});
  cell->update([](App& a) { Controller::move_tab_to_new_window(a, id_of(4)); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {4}}})) << "no group left: key 0";
}

TEST_F(SystemWindowTabsTest, MergeAllWindowsPutsTheWindowsGroupFirstUnderKeyZero) {
  // {A, B} holds the window; {C, B} with the same B: [A, B, C].
  set_groups({{3, {tab(1), tab(2)}}, {8, {tab(3), tab(2)}}});
  cell->update([](App& a) { Controller::merge_all_windows(a, id_of(1)); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {1, 2, 3}}}));

  // A second B that differs (another title) stays: the window may be in
  // the merged group twice, as the rule has it.
  set_groups({{3, {tab(1), tab(2)}}, {8, {tab(3), tab(2, "other title")}}});
  cell->update([](App& a) { Controller::merge_all_windows(a, id_of(1)); });
  const auto merged = current();
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_TRUE(merged.contains(0));
  EXPECT_EQ(merged.at(0), (std::vector<std::uint32_t>{1, 2, 3, 2}));

  set_groups({{3, {tab(1)}}});
  cell->update([](App& a) { Controller::merge_all_windows(a, id_of(9)); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{3, {1}}})) << "not in a group";
}

TEST_F(SystemWindowTabsTest, NeighbouringTabsWrapAroundAndAGroupOfOneActivatesItself) {
  const auto a = open();
  const auto b = open();
  const auto c = open();
  auto tab_of = [](window::AnyWindowHandle h) {
    return SystemWindowTab{h.id, SharedString("t"), h, {}};
  };
  set_groups({{0, {tab_of(a), tab_of(b), tab_of(c)}}});
  auto activations = [&] {
    std::vector<int> counts;
    for (auto* native : platform->created) counts.push_back(native->activations);
    return counts;
  };
  cell->update([&](App& app) { Controller::select_next_tab(app, c.id); });
  EXPECT_EQ(activations(), (std::vector<int>{1, 0, 0})) << "the last tab wraps to the first";
  cell->update([&](App& app) { Controller::select_previous_tab(app, a.id); });
  EXPECT_EQ(activations(), (std::vector<int>{1, 0, 1})) << "the first wraps to the last";
  cell->update([&](App& app) { Controller::select_next_tab(app, a.id); });
  EXPECT_EQ(activations(), (std::vector<int>{1, 1, 1}));

  set_groups({{0, {tab_of(b)}}});
  cell->update([&](App& app) {
    Controller::select_next_tab(app, b.id);
    Controller::select_previous_tab(app, b.id);
  });
  EXPECT_EQ(activations(), (std::vector<int>{1, 3, 1}));
}

TEST_F(SystemWindowTabsTest, ActivatingAWindowThatIsGoneIsNoError) {
  set_groups({{0, {tab(1), tab(2)}}});
  cell->update([](App& app) { Controller::select_next_tab(app, id_of(1)); });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {1, 2}}}));
}

TEST_F(SystemWindowTabsTest, UpdateLastActiveStampsTheWindowInEveryGroup) {
  set_groups({{0, {tab(1), tab(2)}}, {1, {tab(1)}}});
  cell->update([](App& app) { Controller::update_last_active(app, id_of(1)); });
  cell->update([](App& app) {
    std::vector<SystemWindowTab> stamped;
    for (const auto& [key, group] : app.global<Controller>().tab_groups) {
      for (const auto& t : group) {
        if (t.last_active_at != std::chrono::steady_clock::time_point{}) stamped.push_back(t);
      }
    }
    ASSERT_EQ(stamped.size(), 2u);
    EXPECT_EQ(stamped[0].id, id_of(1));
    EXPECT_EQ(stamped[1].id, id_of(1));
  });
}

TEST_F(SystemWindowTabsTest, CallbacksAndRemovalFeedTheController) {
  const auto a = open();
  const auto b = open();
  set_groups({{0, {SystemWindowTab{a.id, SharedString("a"), a, {}}, SystemWindowTab{b.id, SharedString("b"), b, {}}}}});
  auto* native_b = platform->created[1];

  native_b->tab_split_callback();
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {a.id.index}}, {1, {b.id.index}}}));
  native_b->tab_merge_callback();
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {b.id.index, a.id.index}}}));

  native_b->focus_change_callback(true);
  cell->update([&](App& app) {
    for (const auto& t : app.global<Controller>().tab_groups.at(0)) {
      EXPECT_EQ(t.last_active_at != std::chrono::steady_clock::time_point{}, t.id == b.id);
    }
  });

  // Removing a window forgets its tab.
  cell->update([&](App& app) {
    (void)app.update_window_id(b.id, [](view::AnyView, window::Window& w, App&) { w.remove_window(); });
  });
  EXPECT_EQ(current(), (std::map<std::uint64_t, std::vector<std::uint32_t>>{{0, {a.id.index}}}));
}

}  // namespace
}  // namespace zeph::app
