#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/tab_stop.hpp"
#include "zeph/window.hpp"

namespace zeph::window {
namespace {

TEST(FocusTable, HandlesCountTheirIdAndADeadIdIsNeverRevived) {
  auto table = std::make_shared<FocusTable>();
  std::optional<FocusHandle> first = FocusHandle::create(table);
  FocusId id = first->id();
  EXPECT_EQ(table->count(id), 1u);
  {
    FocusHandle clone = *first;
    FocusHandle another = FocusHandle::from_id(id, table);
    EXPECT_EQ(table->count(id), 3u);
    FocusHandle moved = std::move(clone);
    EXPECT_EQ(table->count(id), 3u);
  }
  EXPECT_EQ(table->count(id), 1u);
  first.reset();
  // Dead but not yet freed: no handle can be made from it.
  EXPECT_FALSE(FocusHandle::for_live_id(id, table).has_value());
  EXPECT_EQ(table->size(), 1u);
  EXPECT_EQ(table->take_unreferenced(), std::vector<FocusId>{id});
  EXPECT_EQ(table->size(), 0u);
  // The slot comes back under another generation; the old id stays dead.
  FocusHandle reuse = FocusHandle::create(table);
  EXPECT_EQ(reuse.id().index, id.index);
  EXPECT_NE(reuse.id().generation, id.generation);
  EXPECT_FALSE(FocusHandle::for_live_id(id, table).has_value());
  EXPECT_FALSE(FocusHandle::for_live_id(FocusId{}, table).has_value());
  EXPECT_DEATH((void)FocusHandle::from_id(id, table), "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_TRUE(table->take_unreferenced().empty());
}

TEST(FocusTable, AFullTableStops) {
  auto table = std::make_shared<FocusTable>(2);
  FocusHandle a = FocusHandle::create(table);
  FocusHandle b = FocusHandle::create(table);
  EXPECT_DEATH((void)FocusHandle::create(table), "SlotMap is full");
}

TEST(FocusTable, TabSettingsAreWrittenToTheSlotAndCopiedIntoLaterHandles) {
  auto table = std::make_shared<FocusTable>();
  FocusHandle handle = FocusHandle::create(table);
  EXPECT_EQ(handle.tab_index(), 0);
  EXPECT_FALSE(handle.tab_stop());
  FocusHandle early = handle;
  handle.tab_index(-3).tab_stop(true);
  FocusHandle late = FocusHandle::from_id(handle.id(), table);
  EXPECT_EQ(late.tab_index(), -3);
  EXPECT_TRUE(late.tab_stop());
  EXPECT_EQ(early.tab_index(), 0);  // a copy taken before keeps its settings
}

TEST(FocusTable, ClonesAndDropsOnFourThreadsReturnToTheBaseline) {
  auto table = std::make_shared<FocusTable>();
  std::vector<FocusHandle> shared;
  for (int i = 0; i < 8; ++i) shared.push_back(FocusHandle::create(table));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 25'000; ++i) {
        const FocusHandle& source = shared[static_cast<std::size_t>((i + t) % 8)];
        FocusHandle clone = source;
        FocusHandle again = FocusHandle::from_id(clone.id(), table);
      }
    });
  }
  // Meanwhile the main thread makes, focuses and drops handles of its own.
  auto platform = std::make_shared<zeph::testing::TestPlatform>();
  auto cell = app::App::create(platform);
  Window window;
  go = true;
  for (int i = 0; i < 2'000; ++i) {
    FocusHandle mine = FocusHandle::create(table);
    cell->update([&](app::App& app) { window.focus(mine, app); });
    if (i % 100 == 0) (void)table->take_unreferenced();
  }
  for (auto& thread : threads) thread.join();
  for (const FocusHandle& handle : shared) EXPECT_EQ(table->count(handle.id()), 1u);
  (void)table->take_unreferenced();
  EXPECT_EQ(table->size(), shared.size());
  FocusId dead = *window.focused;
  EXPECT_FALSE(FocusHandle::for_live_id(dead, table).has_value());
  EXPECT_DEATH((void)FocusHandle::from_id(dead, table), "on a `None` value");
}

struct WindowFocusTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  std::shared_ptr<FocusTable> table = std::make_shared<FocusTable>();
  Window window;

  void with_app(auto body) {
    cell->update([&](app::App& app) { body(app); });
  }
  void give_pending_input() {
    window.pending_keystrokes = PendingKeystrokes{};
    window.pending_keystrokes->keystrokes.push_back(*platform::Keystroke::parse("ctrl-k"));
  }
  void settle() {
    window.invalidator->borrow_mut()->dirty = false;
    window.refreshing = false;
  }
};

TEST_F(WindowFocusTest, FocusingChangesCounterPendingInputAndRedrawByTheWindowState) {
  FocusHandle a = FocusHandle::create(table);
  FocusHandle b = FocusHandle::create(table);
  struct Case {
    const char* name;
    bool already_focused;  // focus `a` while `a` is focused
    DrawPhase phase;
    bool enabled;
    bool changes;
    bool redraws;
  };
  const Case cases[] = {
      {"another handle while idle", false, DrawPhase::None, true, true, true},
      {"the focused handle", true, DrawPhase::None, true, false, false},
      {"another handle during a draw", false, DrawPhase::Prepaint, true, true, false},
      {"with focus changes disabled", false, DrawPhase::None, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.focused = c.already_focused ? a.id() : b.id();
    window.focus_enabled = c.enabled;
    window.invalidator->borrow_mut()->draw_phase = c.phase;
    give_pending_input();
    settle();
    std::uint64_t counter = window.focus_change_counter;
    with_app([&](app::App& app) { window.focus(a, app); });
    EXPECT_EQ(window.focused, c.changes || c.already_focused ? std::optional(a.id()) : std::optional(b.id()));
    EXPECT_EQ(window.focus_change_counter, counter + (c.changes ? 1 : 0));
    EXPECT_EQ(window.pending_keystrokes.has_value(), !c.changes);
    EXPECT_EQ(window.invalidator->borrow()->dirty, c.redraws);
    EXPECT_EQ(window.refreshing, c.redraws);
  }
}

TEST_F(WindowFocusTest, BlurClearsTheFocusOnlyWhenEnabled) {
  FocusHandle a = FocusHandle::create(table);
  window.focused = a.id();
  window.focus_enabled = false;
  with_app([&](app::App& app) { window.blur(app); });
  EXPECT_EQ(window.focused, std::optional(a.id()));
  window.focus_enabled = true;
  give_pending_input();
  with_app([&](app::App& app) { window.blur(app); });
  EXPECT_FALSE(window.focused.has_value());
  EXPECT_EQ(window.focus_change_counter, 1u);
  EXPECT_FALSE(window.pending_keystrokes.has_value());
  EXPECT_TRUE(window.invalidator->borrow()->dirty);
  settle();
  with_app([&](app::App& app) { window.blur(app); });
  EXPECT_EQ(window.focus_change_counter, 1u);  // nothing was focused
}

TEST_F(WindowFocusTest, TabAndShiftTabFollowTheShownFrameAndWrap) {
  std::vector<FocusHandle> handles;
  // With an empty order nothing happens.
  with_app([&](app::App& app) { window.focus_next(app); });
  EXPECT_FALSE(window.focused.has_value());
  with_app([&](app::App& app) { window.focus_prev(app); });
  EXPECT_FALSE(window.focused.has_value());
  EXPECT_EQ(window.focus_change_counter, 0u);

  for (std::int64_t index : {2, 0, 1}) {
    handles.push_back(FocusHandle::create(table));
    handles.back().tab_index(index).tab_stop(true);
    window.rendered_frame().tab_stops.insert(handles.back());
  }
  std::vector<FocusId> forward;
  for (int i = 0; i < 4; ++i) {
    with_app([&](app::App& app) { window.focus_next(app); });
    forward.push_back(*window.focused);
  }
  EXPECT_EQ(forward, (std::vector<FocusId>{handles[1].id(), handles[2].id(), handles[0].id(), handles[1].id()}));
  window.focused.reset();
  with_app([&](app::App& app) { window.focus_prev(app); });
  EXPECT_EQ(window.focused, std::optional(handles[0].id()));
  with_app([&](app::App& app) { window.focus_prev(app); });
  EXPECT_EQ(window.focused, std::optional(handles[2].id()));
  window.focus_enabled = false;
  with_app([&](app::App& app) { window.focus_prev(app); });
  EXPECT_EQ(window.focused, std::optional(handles[2].id()));
}

TEST_F(WindowFocusTest, ContainsFocusedLooksInsideTheShownDispatchTree) {
  FocusHandle outer = FocusHandle::create(table);
  FocusHandle inner = FocusHandle::create(table);
  FocusHandle other = FocusHandle::create(table);
  EXPECT_FALSE(outer.contains_focused(window));
  window.focused = inner.id();
  EXPECT_TRUE(inner.contains_focused(window));
  EXPECT_FALSE(outer.contains_focused(window));  // no shown tree yet: only the element itself
  key_dispatch::DispatchTree* tree = &window.rendered_frame().dispatch_tree;
  tree->push_node();
  tree->set_focus_id(outer.id());
  tree->push_node();
  tree->set_focus_id(inner.id());
  tree->pop_node();
  tree->pop_node();
  tree->push_node();
  tree->set_focus_id(other.id());
  tree->pop_node();
  EXPECT_TRUE(outer.contains_focused(window));
  EXPECT_TRUE(inner.contains_focused(window));
  EXPECT_FALSE(other.contains_focused(window));
}

}  // namespace
}  // namespace zeph::window
