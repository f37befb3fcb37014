// The draw-phase machine carried by fake elements through the real layout
// engine: phase order, measure caching, offset snapping, what each phase
// leaves of the window's stacks, fragment lists, and panics that unwind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/fake_elements.hpp"
#include "support/log_capture.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/element.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/window/element_arena.hpp"

namespace zeph::element {
namespace {

using testing::exact_message;
using testing::FailIn;
using testing::FakeComponent;
using testing::FakeContainer;
using testing::FakeLeaf;
using testing::fixed_size;
using testing::Journal;
using window::ElementId;

AvailableSize definite(float width, float height) {
  return {AvailableSpace::definite(width), AvailableSpace::definite(height)};
}

struct ElementPhasesTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  window::Window window;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();

  ElementPhasesTest() { window.layout_engine = std::make_unique<layout::LayoutEngine>(); }

  template <class F>
  void with_app(F&& f) {
    cell->update([&](app::App& app) { f(app); });
  }
  FakeLeaf leaf(std::string name, std::optional<ElementId> id = std::nullopt, float width = 30, float height = 20) {
    return FakeLeaf{std::move(name), std::move(id), fixed_size(width, height), journal};
  }
  arena::ArenaRef<PhasedElement<FakeLeaf>> place(FakeLeaf element) { return arena::alloc_element(std::move(element)); }
  std::uint64_t computations() const { return window.layout_engine->engine_computations(); }
};

// What a phase must leave as it found it.
struct StackSnapshot {
  std::vector<std::string> ids;
  std::vector<geometry::Point<float>> offsets;
  window::FragmentList fragments;
  std::uint8_t direction;
  std::uint8_t bidi;
  std::vector<window::DispatchNodeId> dispatch_path;
  std::size_t rem_sizes;

  static StackSnapshot of(const window::Window& w) {
    StackSnapshot s{{}, w.draw_context.element_offset_stack, w.draw_context.fragments, w.draw_context.layout_direction,
                    w.draw_context.unicode_bidi, {w.next_frame().dispatch_tree.node_stack().begin(), w.next_frame().dispatch_tree.node_stack().end()},
                    w.draw_context.rem_size_stack.size()};
    for (const ElementId& id : w.draw_context.element_id_stack) s.ids.push_back(id.to_string());
    return s;
  }
  friend bool operator==(const StackSnapshot&, const StackSnapshot&) = default;
};

TEST_F(ElementPhasesTest, PhasesMoveForwardAndEachStepLeavesTheWindowAsItFoundIt) {
  struct Case {
    const char* name;
    std::optional<ElementId> id;
  };
  const Case cases[] = {{"with an id", ElementId("leaf")}, {"without an id", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_app([&](app::App& app) {
      // Something the element must not disturb: an enclosing id, offset,
      // fragment list, direction and dispatch node.
      window.draw_context.element_id_stack.push_back(ElementId("outer"));
      window.draw_context.element_offset_stack.push_back({4, 6});
      window.draw_context.fragments = std::make_shared<std::vector<Bounds>>(std::vector<Bounds>{{{1, 1}, {2, 2}}});
      window.draw_context.layout_direction = 1;
      window.draw_context.unicode_bidi = 3;
      (void)window.next_frame().dispatch_tree.push_node();
      const StackSnapshot before = StackSnapshot::of(window);

      auto record = place(leaf("leaf", c.id));
      EXPECT_EQ(record->phase(), ElementDrawPhase::Fresh);
      record->request_layout(window, app);
      EXPECT_EQ(record->phase(), ElementDrawPhase::LayoutRequested);
      EXPECT_EQ(StackSnapshot::of(window), before);
      record->measure(definite(100, 100), window, app);
      EXPECT_EQ(record->phase(), ElementDrawPhase::LayoutComputed);
      EXPECT_EQ(StackSnapshot::of(window), before);
      record->prepaint(window, app);
      EXPECT_EQ(record->phase(), ElementDrawPhase::Prepainted);
      EXPECT_EQ(StackSnapshot::of(window), before);
      record->paint(window, app);
      EXPECT_EQ(record->phase(), ElementDrawPhase::Painted);
      EXPECT_EQ(StackSnapshot::of(window), before);

      // During its own steps the element saw its id on top of the stack and
      // the path from the root, or neither.
      for (ElementDrawPhase phase :
           {ElementDrawPhase::LayoutRequested, ElementDrawPhase::Prepainted, ElementDrawPhase::Painted}) {
        const auto* seen = journal->find("leaf", phase);
        ASSERT_NE(seen, nullptr);
        if (c.id) {
          EXPECT_EQ(seen->id_stack, (std::vector<std::string>{"outer", "leaf"}));
          EXPECT_EQ(seen->global_id, "outer/leaf");
        } else {
          EXPECT_EQ(seen->id_stack, std::vector<std::string>{"outer"});
          EXPECT_EQ(seen->global_id, std::nullopt);
        }
      }
      journal->views.clear();
      window.draw_context = window::DrawContext{};
    });
  }
}

TEST_F(ElementPhasesTest, StepsOutOfOrderStopWithTheirMessages) {
  struct Case {
    const char* name;
    void (*misuse)(PhasedElement<FakeLeaf>&, window::Window&, app::App&);
    std::string message;
  };
  const Case cases[] = {
      {"request layout twice",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         e.request_layout(w, a);
       },
       "must call request_layout only once"},
      {"request layout after measuring",
       [](auto& e, auto& w, auto& a) {
         e.measure(definite(10, 10), w, a);
         e.request_layout(w, a);
       },
       "must call request_layout only once"},
      {"prepaint of a fresh element", [](auto& e, auto& w, auto& a) { e.prepaint(w, a); },
       "must call request_layout before prepaint"},
      {"prepaint twice",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         e.prepaint(w, a);
         e.prepaint(w, a);
       },
       "must call request_layout before prepaint"},
      {"measure after prepaint",
       [](auto& e, auto& w, auto& a) {
         e.measure(definite(10, 10), w, a);
         e.prepaint(w, a);
         e.measure(definite(10, 10), w, a);
       },
       "cannot measure after painting"},
      {"measure after paint",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         e.prepaint(w, a);
         e.paint(w, a);
         e.measure(definite(10, 10), w, a);
       },
       "cannot measure after painting"},
      {"paint without prepaint",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         e.paint(w, a);
       },
       "must call prepaint before paint"},
      {"paint twice",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         e.prepaint(w, a);
         e.paint(w, a);
         e.paint(w, a);
       },
       "must call prepaint before paint"},
      {"measure while the engine is out of its slot",
       [](auto& e, auto& w, auto& a) {
         e.request_layout(w, a);
         auto engine = std::move(w.layout_engine);
         e.measure(definite(10, 10), w, a);
       },
       "called `Option::unwrap()` on a `None` value"},
      {"prepaint of a node without a direction record",
       [](auto& e, auto& w, auto& a) {
         const LayoutId node = e.request_layout(w, a);
         w.compute_layout(node, definite(10, 10), a);
         w.layout_engine->forget_record_for_testing(node);
         e.prepaint(w, a);
       },
       "no entry found for key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(with_app([&](app::App& app) {
                   auto record = place(leaf("leaf"));
                   c.misuse(*record, window, app);
                 }),
                 exact_message(c.message));
  }
}

TEST_F(ElementPhasesTest, AHandleKeptPastTheArenaClearStops) {
  EXPECT_DEATH(with_app([&](app::App& app) {
                 auto scope = window::ElementArenaScope::enter(app.element_arena());
                 AnyElement element = AnyElement::make(leaf("leaf"));
                 std::move(std::move(scope).exit(app.element_arena())).clear(app);
                 element.request_layout(window, app);
               }),
               exact_message("attempted to dereference an ArenaRef after its Arena was cleared"));
}

TEST_F(ElementPhasesTest, MeasuringComputesTheLayoutOnlyForANewAvailableSpace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    AvailableSize first;
    AvailableSize second;
    std::uint64_t computations;
  };
  const Case cases[] = {
      {"the same definite space", definite(100, 50), definite(100, 50), 1},
      {"a changed definite width", definite(100, 50), definite(120, 50), 2},
      {"definite to min-content on one axis", definite(100, 50),
       {AvailableSpace::min_content(), AvailableSpace::definite(50)}, 2},
      {"min-content to max-content", {AvailableSpace::min_content(), AvailableSpace::definite(50)},
       {AvailableSpace::max_content(), AvailableSpace::definite(50)}, 2},
      {"a NaN width, every time", {AvailableSpace::definite(nan), AvailableSpace::definite(50)},
       {AvailableSpace::definite(nan), AvailableSpace::definite(50)}, 2},
      {"content kinds with other stored lengths",
       {{AvailableSpace::Kind::MinContent, 3}, {AvailableSpace::Kind::MaxContent, 4}},
       {{AvailableSpace::Kind::MinContent, 9}, {AvailableSpace::Kind::MaxContent, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_app([&](app::App& app) {
      journal->request_layout_calls = 0;
      auto record = place(leaf("leaf", std::nullopt, 30, 20));
      const std::uint64_t start = computations();
      // Measuring a fresh element requests its layout first, once.
      const auto size = record->measure(c.first, window, app);
      EXPECT_EQ(journal->request_layout_calls, 1);
      EXPECT_EQ(size, (geometry::Size<float>{30, 20}));
      EXPECT_EQ(record->measure(c.second, window, app), size);
      EXPECT_EQ(computations() - start, c.computations);
      EXPECT_EQ(journal->request_layout_calls, 1);
      // Prepaint computes nothing and sees the measured size.
      record->prepaint(window, app);
      EXPECT_EQ(computations() - start, c.computations);
      EXPECT_EQ(journal->find("leaf", ElementDrawPhase::Prepainted)->bounds.size, size);
      journal->views.clear();
    });
  }
}

TEST_F(ElementPhasesTest, TheElementOffsetIsSnappedToDevicePixelsWithHalvesTowardZero) {
  struct Case {
    float scale;
    geometry::Point<float> offset;
    geometry::Point<float> shift;
  };
  const Case cases[] = {
      {1, {10.5f, 0}, {10, 0}},        {2, {10.5f, 0}, {10.5f, 0}},        {1, {-10.5f, 0}, {-10, 0}},
      {2, {10.3f, 0}, {10.5f, 0}},     {2, {10.25f, -10.25f}, {10, -10}}, {2, {10.25f, 10.3f}, {10, 10.5f}},
      {1, {0.4f, -0.6f}, {0, -1}},     {2, {0.3f, 0.7f}, {0.5f, 0.5f}},   {2, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << ", offset " << c.offset.x << ", " << c.offset.y);
    with_app([&](app::App& app) {
      window.scale_factor = c.scale;
      auto record = place(leaf("leaf", std::nullopt, 30, 20));
      record->measure(definite(100, 100), window, app);
      window.draw_context.element_offset_stack.push_back(c.offset);
      record->prepaint(window, app);
      window.draw_context.element_offset_stack.clear();
      const Bounds bounds = journal->find("leaf", ElementDrawPhase::Prepainted)->bounds;
      EXPECT_EQ(bounds.origin, c.shift);
      EXPECT_EQ(bounds.size, (geometry::Size<float>{30, 20}));
      journal->views.clear();
    });
  }
}

TEST_F(ElementPhasesTest, ChildrenSeeTheirOwnFragmentListOrNoneAndNeverTheirParents) {
  with_app([&](app::App& app) {
    auto with_list = place(leaf("with list"));
    auto without_list = place(leaf("without list"));
    FakeContainer parent{"parent", std::nullopt, fixed_size(200, 100), journal, {}};
    parent.children.emplace_back(with_list, &element_object<FakeLeaf>);
    parent.children.emplace_back(without_list, &element_object<FakeLeaf>);
    auto root = arena::alloc_element(std::move(parent));
    const LayoutId root_node = root->request_layout(window, app);
    window.compute_layout(root_node, definite(200, 100), app);
    auto& engine = *window.layout_engine;
    const auto& layout_children = std::get<PhasedElement<FakeContainer>::LayoutRequested>(root->phase_record()).state.children;
    const std::vector<Bounds> parent_list{{{0, 0}, {50, 10}}};
    const std::vector<Bounds> child_list{{{0, 0}, {5, 5}}, {{5, 0}, {5, 5}}};
    engine.place(root_node, engine.layout_bounds(root_node, 1), 1, parent_list);
    engine.place(layout_children[0], engine.layout_bounds(layout_children[0], 1), 1, child_list);
    const window::FragmentList engine_list = engine.fragments().at(layout_children[0]);

    root->prepaint(window, app);
    ASSERT_NE(journal->find("parent", ElementDrawPhase::Prepainted)->fragments, nullptr);
    EXPECT_EQ(*journal->find("parent", ElementDrawPhase::Prepainted)->fragments, parent_list);
    // With a zero offset the element holds the engine's own list.
    EXPECT_EQ(journal->find("with list", ElementDrawPhase::Prepainted)->fragments, engine_list);
    EXPECT_EQ(journal->find("without list", ElementDrawPhase::Prepainted)->fragments, nullptr);
    EXPECT_EQ(window.draw_context.fragments, nullptr);
    root->paint(window, app);
    EXPECT_EQ(journal->find("with list", ElementDrawPhase::Painted)->fragments, engine_list);
    EXPECT_EQ(journal->find("without list", ElementDrawPhase::Painted)->fragments, nullptr);
    EXPECT_EQ(window.draw_context.fragments, nullptr);
  });
}

TEST_F(ElementPhasesTest, AnOffsetElementGetsAMovedCopyOfItsFragmentsAndTheEnginesListStays) {
  with_app([&](app::App& app) {
    auto record = place(leaf("leaf"));
    const LayoutId node = record->request_layout(window, app);
    window.compute_layout(node, definite(100, 100), app);
    const std::vector<Bounds> list{{{1, 2}, {3, 4}}};
    window.layout_engine->place(node, window.layout_engine->layout_bounds(node, 1), 1, list);
    window.draw_context.element_offset_stack.push_back({10, 20});
    record->prepaint(window, app);
    const auto& seen = journal->find("leaf", ElementDrawPhase::Prepainted)->fragments;
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, (std::vector<Bounds>{{{11, 22}, {3, 4}}}));
    EXPECT_EQ(*window.layout_engine->fragments().at(node), list);
  });
}

TEST_F(ElementPhasesTest, DirectionBytesAreTheNodesDuringPrepaintOnly) {
  with_app([&](app::App& app) {
    style::Style rtl = fixed_size(10, 10);
    rtl.direction = style::Direction::Rtl;
    auto record = place(FakeLeaf{"leaf", std::nullopt, rtl, journal});
    record->measure(definite(100, 100), window, app);
    window.draw_context.layout_direction = 0;
    window.draw_context.unicode_bidi = 0;
    record->prepaint(window, app);
    const auto* seen = journal->find("leaf", ElementDrawPhase::Prepainted);
    EXPECT_EQ(seen->layout_direction, layout::kRightToLeft);
    EXPECT_EQ(seen->unicode_bidi, static_cast<std::uint8_t>(style::UnicodeBidi::Isolate));
    EXPECT_EQ(window.draw_context.layout_direction, 0);
    EXPECT_EQ(window.draw_context.unicode_bidi, 0);
  });
}

TEST_F(ElementPhasesTest, SiblingsOpenSiblingDispatchNodesAndPaintReentersEach) {
  with_app([&](app::App& app) {
    FakeContainer parent{"parent", ElementId("parent"), fixed_size(200, 100), journal, {}};
    parent.children.push_back(AnyElement::make(leaf("first", ElementId("first"))));
    parent.children.push_back(AnyElement::make(leaf("second")));
    AnyElement root = AnyElement::make(std::move(parent));
    root.prepaint_as_root({0, 0}, definite(200, 100), window, app);
    root.paint(window, app);
    const auto* parent_seen = journal->find("parent", ElementDrawPhase::Prepainted);
    const auto* first = journal->find("first", ElementDrawPhase::Prepainted);
    const auto* second = journal->find("second", ElementDrawPhase::Prepainted);
    ASSERT_EQ(first->dispatch_path.size(), 2u);
    ASSERT_EQ(second->dispatch_path.size(), 2u);
    EXPECT_EQ(first->dispatch_path.front(), parent_seen->dispatch_path.back());
    EXPECT_EQ(second->dispatch_path.front(), parent_seen->dispatch_path.back());
    EXPECT_NE(first->dispatch_path.back(), second->dispatch_path.back());
    for (const char* name : {"parent", "first", "second"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(journal->find(name, ElementDrawPhase::Painted)->dispatch_path,
                journal->find(name, ElementDrawPhase::Prepainted)->dispatch_path);
    }
    EXPECT_EQ(journal->find("first", ElementDrawPhase::Painted)->id_stack, (std::vector<std::string>{"parent", "first"}));
    EXPECT_TRUE(window.next_frame().dispatch_tree.node_stack().empty());
  });
}

TEST_F(ElementPhasesTest, PrepaintAsRootPushesTheOriginUnchangedAndPopsIt) {
  with_app([&](app::App& app) {
    window.draw_context.element_offset_stack.push_back({5, 5});
    AnyElement root = AnyElement::make(leaf("leaf"));
    root.prepaint_as_root({10, 20}, definite(100, 100), window, app);
    const auto* seen = journal->find("leaf", ElementDrawPhase::Prepainted);
    EXPECT_EQ(seen->offset, (geometry::Point<float>{10, 20}));
    EXPECT_EQ(seen->bounds.origin, (geometry::Point<float>{10, 20}));
    EXPECT_EQ(window.draw_context.element_offset_stack, (std::vector<geometry::Point<float>>{{5, 5}}));
  });
}

TEST_F(ElementPhasesTest, AComponentsViewIdIsUnderItsChildrensIdsAndItRendersOnceWhenMeasuredFresh) {
  with_app([&](app::App& app) {
    int renders = 0;
    FakeComponent component{"component", ElementId::view({1, 5}), journal, [&] {
                              ++renders;
                              return AnyElement::make(leaf("inner", ElementId("inner")));
                            }};
    auto record = arena::alloc_element(std::move(component));
    record->measure(definite(100, 100), window, app);
    EXPECT_EQ(renders, 1);
    record->prepaint(window, app);
    record->paint(window, app);
    EXPECT_EQ(journal->find("inner", ElementDrawPhase::Prepainted)->id_stack,
              (std::vector<std::string>{"view-4294967301", "inner"}));
    EXPECT_EQ(journal->find("inner", ElementDrawPhase::Prepainted)->global_id, "view-4294967301/inner");
    EXPECT_TRUE(window.draw_context.element_id_stack.empty());
    // The accessibility node opens before the dispatch node and closes after it.
    EXPECT_EQ(journal->accessibility, (std::vector<std::string>{"open component dispatch depth 0",
                                                                "close component dispatch depth 0"}));
  });
}

TEST_F(ElementPhasesTest, NestingDeeperThanThirtyTwoIdsKeepsWorking) {
  with_app([&](app::App& app) {
    AnyElement innermost = AnyElement::make(leaf("leaf", ElementId(std::uint64_t{40})));
    for (std::uint64_t depth = 40; depth-- > 0;) {
      FakeContainer level{"level", ElementId(depth), style::Style{}, nullptr, {}};
      level.children.push_back(innermost);
      innermost = AnyElement::make(std::move(level));
    }
    innermost.prepaint_as_root({0, 0}, definite(100, 100), window, app);
    innermost.paint(window, app);
    const auto* seen = journal->find("leaf", ElementDrawPhase::Painted);
    ASSERT_EQ(seen->id_stack.size(), 41u);
    ASSERT_TRUE(seen->global_id.has_value());
    EXPECT_EQ(seen->global_id->substr(0, 6), "0/1/2/");
    EXPECT_EQ(std::count(seen->global_id->begin(), seen->global_id->end(), '/'), 40);
    EXPECT_EQ(seen->id_stack.front(), "0");
    EXPECT_EQ(seen->id_stack.back(), "40");
    EXPECT_TRUE(window.draw_context.element_id_stack.empty());
  });
}

TEST_F(ElementPhasesTest, TheStatesAreReleasedByPaintAndByAStepThatPanics) {
  struct Case {
    const char* name;
    FailIn fail;
    ElementDrawPhase after;
  };
  const Case cases[] = {{"paint", FailIn::Nowhere, ElementDrawPhase::Painted},
                        {"a panicking prepaint", FailIn::Prepaint, ElementDrawPhase::Fresh},
                        {"a panicking paint", FailIn::Paint, ElementDrawPhase::Fresh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_app([&](app::App& app) {
      auto token = std::make_shared<int>(0);
      FakeLeaf probe = leaf("leaf");
      probe.token = token;
      probe.fail = c.fail;
      auto record = place(std::move(probe));
      record->measure(definite(100, 100), window, app);
      EXPECT_EQ(token.use_count(), 3) << "the leaf and its request-layout state hold it";
      try {
        record->prepaint(window, app);
        record->paint(window, app);
      } catch (const foundation::PanicError&) {
      }
      EXPECT_EQ(record->phase(), c.after);
      EXPECT_EQ(token.use_count(), 2) << "only the leaf itself still holds it";
    });
  }
}

TEST_F(ElementPhasesTest, APanicInPrepaintOrPaintUnwindsToTheGuardAndTheNextDrawRunsNormally) {
  zeph::testing::LogCapture log;
  struct Case {
    const char* name;
    FailIn fail;
  };
  const Case cases[] = {{"prepaint", FailIn::Prepaint}, {"paint", FailIn::Paint}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_app([&](app::App& app) {
      arena::ArenaCell& frame_arena = app.element_arena();
      window.draw_context.element_offset_stack.push_back({3, 3});
      const StackSnapshot before = StackSnapshot::of(window);
      arena::ArenaRef<PhasedElement<FakeLeaf>>* failing = nullptr;
      std::optional<arena::ArenaRef<PhasedElement<FakeLeaf>>> kept;

      // The draw: a scope on the application's arena, a container with an
      // id around a leaf that fails.
      auto draw = [&] {
        auto scope = window::ElementArenaScope::enter(frame_arena);
        FakeLeaf bad = leaf("bad", ElementId("bad"));
        bad.fail = c.fail;
        kept = arena::alloc_element(std::move(bad));
        failing = &*kept;
        FakeContainer parent{"parent", ElementId("parent"), fixed_size(100, 100), journal, {}};
        parent.children.emplace_back(*kept, &element_object<FakeLeaf>);
        AnyElement root = AnyElement::make(std::move(parent));
        root.prepaint_as_root({0, 0}, definite(100, 100), window, app);
        root.paint(window, app);
        return std::move(scope).exit(frame_arena);
      };
      EXPECT_THROW((void)draw(), foundation::PanicError);
      EXPECT_EQ(StackSnapshot::of(window), before);
      EXPECT_EQ((*failing)->phase(), ElementDrawPhase::Fresh);
      EXPECT_EQ(arena::current_arena(), nullptr);
      EXPECT_FALSE(frame_arena.is_borrowed());
      EXPECT_EQ(frame_arena.borrow()->scope_count(), 0u);
      EXPECT_TRUE(log.messages("zeph::window").empty()) << "the unwinding scope stays quiet";

      // The next draw runs normally.
      auto next = window::ElementArenaScope::enter(frame_arena);
      AnyElement good = AnyElement::make(leaf("good", ElementId("good")));
      good.prepaint_as_root({0, 0}, definite(100, 100), window, app);
      good.paint(window, app);
      EXPECT_NE(journal->find("good", ElementDrawPhase::Painted), nullptr);
      std::move(std::move(next).exit(frame_arena)).clear(app);
      EXPECT_EQ(frame_arena.borrow()->value_count(), 0u);
      kept.reset();
      journal->views.clear();
      window.draw_context = window::DrawContext{};
    });
  }
}

}  // namespace
}  // namespace zeph::element
