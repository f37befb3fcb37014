// Deferred elements, their priorities and passes, the overlay drawn over a
// frame (prompt, dragged item, tooltip), and copying a cached range of paint
// output from the shown frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "support/log_capture.hpp"
#include "zeph/elements/deferred.hpp"

namespace zeph::window {
namespace {

using app::App;
using element::AnyElement;
using element::AvailableSpace;
using element::ElementDrawPhase;
using testing::FakeLeaf;

constexpr element::AvailableSize kMinContent{AvailableSpace::min_content(), AvailableSpace::min_content()};

struct DeferredDrawTest : zeph::testing::FrameDrawFixture {
  // A laid-out leaf, deferred from the element prepainting now.
  void defer(Window& window, App& app, FakeLeaf deferred, std::optional<std::uint32_t> priority,
             geometry::Point<float> offset = {}) {
    AnyElement element = AnyElement::make(std::move(deferred));
    element.measure(kMinContent, window, app);
    window.defer_draw(element, offset, priority ? *priority : elements::deferred::next_priority(app));
  }
  std::vector<std::string> order_of(ElementDrawPhase phase, const std::string& prefix = "d") const {
    std::vector<std::string> names;
    for (const auto& view : journal->views)
      if (view.phase == phase && view.element.starts_with(prefix)) names.push_back(view.element);
    return names;
  }
};

TEST_F(DeferredDrawTest, DeferredElementsPaintByPriorityThenInRegistrationOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> priorities;
  };
  std::vector<std::uint32_t> many;
  for (std::uint32_t i = 0; i < 25; ++i) many.push_back(i % 3 == 0 ? 2 : 1);
  const Case cases[] = {
      {"three priorities", {3, 1, 2}},
      {"equal priorities", {4, 4, 4, 4}},
      {"more than twenty entries", many},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    journal->views.clear();
    content = [&](Window&, App&) {
      FakeLeaf root = leaf("root");
      root.during_prepaint = [&](Window& window, App& app) {
        for (std::size_t i = 0; i < test_case.priorities.size(); ++i)
          defer(window, app, leaf("d" + std::to_string(i)), test_case.priorities[i]);
      };
      return AnyElement::make(std::move(root));
    };
    draw();
    std::vector<std::size_t> expected(test_case.priorities.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t a, std::size_t b) { return test_case.priorities[a] < test_case.priorities[b]; });
    std::vector<std::string> expected_names;
    for (std::size_t i : expected) expected_names.push_back("d" + std::to_string(i));
    EXPECT_EQ(order_of(ElementDrawPhase::Painted), expected_names);
    EXPECT_EQ(order_of(ElementDrawPhase::Prepainted), expected_names);
  }
}

TEST_F(DeferredDrawTest, AnElementDeferredDuringAPassIsPrepaintedInTheNextAndPaintedInPriorityOrder) {
  content = [this](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_prepaint = [this](Window& window, App& app) {
      FakeLeaf low = leaf("d-low");
      low.during_prepaint = [this](Window& w, App& a) { defer(w, a, leaf("d-nested"), 0); };
      defer(window, app, std::move(low), 1);
      defer(window, app, leaf("d-high"), 5);
    };
    return AnyElement::make(std::move(root));
  };
  draw();
  EXPECT_EQ(order_of(ElementDrawPhase::Prepainted), (std::vector<std::string>{"d-low", "d-high", "d-nested"}));
  EXPECT_EQ(order_of(ElementDrawPhase::Painted), (std::vector<std::string>{"d-nested", "d-low", "d-high"}));
}

TEST_F(DeferredDrawTest, ANestedDeferredElementWithoutAPriorityDrawsAboveItsParent) {
  std::vector<std::uint32_t> given;
  content = [&](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_prepaint = [&](Window& window, App& app) {
      given.push_back(elements::deferred::next_priority(app));
      FakeLeaf outer = leaf("d-outer");
      outer.during_prepaint = [&](Window& w, App& a) {
        given.push_back(elements::deferred::next_priority(a));
        defer(w, a, leaf("d-inner"), std::nullopt);
      };
      defer(window, app, std::move(outer), 7);
    };
    return AnyElement::make(std::move(root));
  };
  draw();
  EXPECT_EQ(given, (std::vector<std::uint32_t>{1, 8}));
  cell->update([](App& app) {
    EXPECT_TRUE(app.global_mut_or_default<elements::deferred::DeferredPriorityStack>().priorities.empty());
  });
}

// Each level defers the next until `levels` elements are deferred.
void defer_levels(DeferredDrawTest& test, Window& window, App& app, int level, int levels) {
  if (level > levels) return;
  FakeLeaf next = test.leaf("d" + std::to_string(level));
  next.during_prepaint = [&test, level, levels](Window& w, App& a) { defer_levels(test, w, a, level + 1, levels); };
  test.defer(window, app, std::move(next), 1);
}

TEST_F(DeferredDrawTest, TenNestedLevelsDraw) {
  content = [this](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_prepaint = [this](Window& window, App& app) { defer_levels(*this, window, app, 1, 10); };
    return AnyElement::make(std::move(root));
  };
  draw();
  EXPECT_EQ(order_of(ElementDrawPhase::Painted).size(), 10u);
}

using DeferredDrawDeathTest = DeferredDrawTest;

TEST_F(DeferredDrawDeathTest, TheEleventhNestedLevelStopsTheProgram) {
  content = [this](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_prepaint = [this](Window& window, App& app) { defer_levels(*this, window, app, 1, 11); };
    return AnyElement::make(std::move(root));
  };
  EXPECT_DEATH(draw(), zeph::testing::exact_message("Exceeded maximum (10) deferred depth"));
}

TEST_F(DeferredDrawTest, RegistrationRecordsTheDrawingContext) {
  std::vector<DeferredElement> seen;
  content = [&](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.element_id = ElementId("root");
    root.during_prepaint = [&](Window& window, App& app) {
      defer(window, app, leaf("d-plain"), 2, {30, 40});
      window.with_rem_size(20.0f, [&](Window& w) {
        defer(w, app, leaf("d-large"), 3);
        return 0;
      });
      for (const DeferredElement& entry : window.next_frame().deferred_elements) {
        DeferredElement copy;
        copy.priority = entry.priority;
        copy.rem_size = entry.rem_size;
        copy.rendered_view = entry.rendered_view;
        copy.parent_node = entry.parent_node;
        copy.element_id_path = entry.element_id_path;
        copy.absolute_offset = entry.absolute_offset;
        seen.push_back(std::move(copy));
      }
    };
    return AnyElement::make(std::move(root));
  };
  draw();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rem_size, 16.0f) << "an empty rem stack gives the base rem size";
  EXPECT_EQ(seen[1].rem_size, 20.0f);
  EXPECT_EQ(seen[0].rendered_view, std::optional(root_view));
  EXPECT_EQ(seen[0].absolute_offset, (geometry::Point<float>{30, 40}));
  ASSERT_EQ(seen[0].element_id_path.size(), 2u);
  EXPECT_EQ(seen[0].element_id_path.back().to_string(), "root");
  EXPECT_EQ(seen[0].parent_node, seen[1].parent_node);
  const auto* painted = journal->find("d-plain", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(painted->id_stack.size(), 2u) << "the id path is restored for its paint";
  EXPECT_EQ(journal->find("d-plain", ElementDrawPhase::Prepainted)->bounds.origin, (geometry::Point<float>{30, 40}));
}

TEST_F(DeferredDrawTest, DeferredPrimitivesDrawAboveTheWholeMainTree) {
  content = [this](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_paint = [](element::Bounds, Window& window, App&) {
      for (int i = 0; i < 3; ++i) window.next_frame().scene.insert_primitive(zeph::testing::quad_at({{0, 0}, {10, 10}}));
    };
    root.during_prepaint = [this](Window& window, App& app) {
      FakeLeaf apart = leaf("d-apart");
      apart.during_paint = [](element::Bounds, Window& w, App&) {
        w.next_frame().scene.insert_primitive(zeph::testing::quad_at({{500, 500}, {10, 10}}));
      };
      defer(window, app, std::move(apart), 1);
    };
    return AnyElement::make(std::move(root));
  };
  draw();
  with_window([](Window& window, App&) {
    const auto& quads = window.rendered_frame().scene.quads();
    ASSERT_EQ(quads.size(), 4u);
    scene::DrawOrder main_top = 0;
    for (std::size_t i = 0; i + 1 < quads.size(); ++i) main_top = std::max(main_top, quads[i].order);
    EXPECT_GT(quads.back().order, main_top) << "it overlaps nothing and still draws on top";
  });
}

TEST_F(DeferredDrawTest, APanicInADeferredElementLeavesTheWindowReadyForTheNextFrame) {
  bool fail = true;
  content = [&](Window&, App&) {
    FakeLeaf root = leaf("root");
    root.during_prepaint = [&](Window& window, App& app) {
      FakeLeaf fragile = leaf("d-fragile");
      if (fail) fragile.fail = testing::FailIn::Prepaint;
      defer(window, app, std::move(fragile), 1);
    };
    return AnyElement::make(std::move(root));
  };
  EXPECT_THROW(draw(), foundation::PanicError);
  with_window([](Window& window, App& app) {
    EXPECT_FALSE(window.is_drawing());
    EXPECT_TRUE(window.next_frame().deferred_elements.empty());
    EXPECT_TRUE(window.draw_context.element_offset_stack.empty());
    EXPECT_TRUE(window.draw_context.rem_size_stack.empty());
    EXPECT_TRUE(app.global_mut_or_default<elements::deferred::DeferredPriorityStack>().priorities.empty());
  });
  fail = false;
  journal->views.clear();
  handle_frame_request(*handler, false, false);
  EXPECT_EQ(order_of(ElementDrawPhase::Painted), (std::vector<std::string>{"d-fragile"}));
}

TEST(TooltipPlacement, EachAxisFitsAfterThePointerThenBeforeItThenAgainstAnEdge) {
  struct Case {
    const char* name;
    float pointer, size, viewport, expected;
  };
  const Case cases[] = {
      {"fits after the pointer", 10, 20, 100, 11},
      {"fits exactly after the pointer", 79, 20, 100, 80},
      {"fits before the pointer", 90, 20, 100, 69},
      {"fits on neither side", 10, 95, 100, 5},
      {"wider than the viewport", 10, 120, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_tooltip_axis(c.pointer, c.size, c.viewport), c.expected);
  }
}

struct OverlayTest : DeferredDrawTest {
  struct Named {};
  std::vector<app::Entity<Named>> entities;
  view::AnyView view_of(const std::string& name) {
    view::AnyView view;
    cell->update([&](App& app) {
      entities.push_back(app.new_entity<Named>([](auto&) { return Named{}; }));
      view = view::AnyView{entities.back(), [this, name](Window&, App&) { return AnyElement::make(leaf(name)); }};
    });
    return view;
  }
  struct Prompt : WindowPrompt {
    view::AnyView shown;
    explicit Prompt(view::AnyView v) : shown(std::move(v)) {}
    view::AnyView view() override { return shown; }
  };
  std::vector<std::string> overlays() const {
    std::vector<std::string> names;
    for (const auto& view : journal->views)
      if (view.phase == ElementDrawPhase::Painted && view.element != "root") names.push_back(view.element);
    return names;
  }
  // The root registers tooltip requests; each check records the bounds it
  // was asked about and answers as told.
  std::vector<std::pair<std::string, element::Bounds>> checked;
  void request_tooltips(std::vector<std::pair<std::string, bool>> tooltips, geometry::Point<float> pointer) {
    std::vector<view::AnyView> views;
    for (const auto& tooltip : tooltips) views.push_back(view_of(tooltip.first));
    content = [this, tooltips, views, pointer](Window&, App&) {
      FakeLeaf root = leaf("root");
      root.during_prepaint = [this, tooltips, views, pointer](Window& window, App&) {
        for (std::size_t i = 0; i < tooltips.size(); ++i) {
          const std::string name = tooltips[i].first;
          const bool answer = tooltips[i].second;
          window.next_frame().tooltip_requests.push_back(TooltipRequest{
              view::AnyWeakView::of(views[i]), pointer,
              std::make_shared<const std::function<bool(Window&, const element::Bounds&, App&)>>(
                  [this, name, answer](Window&, const element::Bounds& bounds, App&) {
                    checked.emplace_back(name, bounds);
                    return answer;
                  }),
              100 + i});
        }
      };
      return AnyElement::make(std::move(root));
    };
  }
};

TEST_F(OverlayTest, ARefusedTooltipGivesWayToTheOneRequestedBefore) {
  request_tooltips({{"t-first", true}, {"t-second", false}}, {790, 20});
  draw();
  EXPECT_EQ(overlays(), (std::vector<std::string>{"t-first"}));
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].first, "t-second") << "the last request is asked first";
  const element::Bounds placed{{749, 21}, {40, 30}};  // left of the pointer, below it
  EXPECT_EQ(checked[1], std::pair(std::string("t-first"), placed));
  EXPECT_EQ(journal->find("t-first", ElementDrawPhase::Prepainted)->bounds, placed);
  with_window([&](Window& window, App&) {
    ASSERT_TRUE(window.tooltip_bounds.has_value());
    EXPECT_EQ(*window.tooltip_bounds, std::pair(placed, std::uint64_t{100}));
  });

  checked.clear();
  journal->views.clear();
  request_tooltips({{"t-refused", false}}, {10, 10});
  draw();
  EXPECT_TRUE(overlays().empty());
  with_window([](Window& window, App&) { EXPECT_FALSE(window.tooltip_bounds.has_value()); });
}

TEST_F(OverlayTest, AnAbsentTooltipRequestIsLoggedAndSkipped) {
  zeph::testing::LogCapture logs;
  request_tooltips({{"t-kept", true}}, {10, 10});
  // An empty slot after the real request.
  auto inner = content;
  content = [this, inner](Window& window, App& app) {
    FakeLeaf gap = leaf("root");
    gap.during_prepaint = [](Window& w, App&) { w.next_frame().tooltip_requests.emplace_back(); };
    testing::FakeContainer both{"root", std::nullopt, style::Style{}, nullptr, {}};
    both.children.push_back(inner(window, app));
    both.children.push_back(AnyElement::make(std::move(gap)));
    return AnyElement::make(std::move(both));
  };
  draw();
  EXPECT_EQ(overlays(), (std::vector<std::string>{"t-kept"}));
  EXPECT_EQ(logs.messages("zeph::window"), (std::vector<std::string>{"Unexpectedly absent TooltipRequest"}));
}

TEST_F(OverlayTest, APromptHidesTheDragAndTheTooltipAndADragHidesTheTooltip) {
  struct Case {
    const char* name;
    bool prompt;
    bool drag;
    std::string shown;
  };
  const Case cases[] = {
      {"prompt, drag and tooltip", true, true, "prompt"},
      {"drag and tooltip", false, true, "drag"},
      {"tooltip alone", false, false, "t-tip"},
  };
  request_tooltips({{"t-tip", true}}, {10, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal->views.clear();
    const view::AnyView prompt = view_of("prompt");
    const view::AnyView dragged = view_of("drag");
    with_window([&](Window& window, App& app) {
      window.mouse_position = {100, 100};
      if (c.prompt) window.prompt = std::make_unique<Prompt>(prompt);
      if (c.drag) app.active_drag() = app::ActiveDrag{nullptr, dragged, {5, 5}};
    });
    draw();
    EXPECT_EQ(overlays(), (std::vector<std::string>{c.shown}));
    if (c.shown == "drag") {
      EXPECT_EQ(journal->find("drag", ElementDrawPhase::Prepainted)->bounds.origin, (geometry::Point<float>{95, 95}));
    }
    with_window([&](Window& window, App& app) {
      EXPECT_EQ(window.prompt != nullptr, c.prompt) << "the prompt is put back";
      EXPECT_EQ(app.active_drag().has_value(), c.drag) << "the drag is put back";
      window.prompt.reset();
      app.active_drag().reset();
    });
  }
}

TEST_F(DeferredDrawTest, ReusingAnEmptyRangeOnlyStopsSharingThePositionListeners) {
  with_window([](Window& window, App&) {
    const PositionListeners shared = window.next_frame().position_listeners;
    shared->push_back(std::make_shared<const std::function<void(const PointerPositionRecord&, Window&, App&)>>(
        [](const PointerPositionRecord&, Window&, App&) {}));
    window.reuse_paint(PaintMark{}, PaintMark{});
    EXPECT_NE(window.next_frame().position_listeners, shared);
    EXPECT_EQ(window.next_frame().position_listeners->size(), 1u);
    EXPECT_EQ(window.next_frame().scene.paint_operations().size(), 0u);
    EXPECT_TRUE(window.next_frame().text_input_handlers.empty());
    EXPECT_EQ(window.paint_mark().position_listeners, 1u);
  });
}

TEST_F(DeferredDrawTest, ReusingARangeCopiesTheShownOutputAndMovesItsHandlersOut) {
  struct Handler : platform::TextInputHandler {};
  with_window([](Window& window, App&) {
    FrameState& shown = window.rendered_frame();
    shown.scene.insert_primitive(zeph::testing::quad_at({{0, 0}, {5, 5}}));
    shown.scene.insert_primitive(zeph::testing::quad_at({{10, 0}, {5, 5}}));
    shown.text_input_handlers.push_back(std::make_unique<Handler>());
    shown.text_input_handlers.push_back(std::make_unique<Handler>());
    shown.cursor_requests.push_back(std::make_shared<const CursorRequest>());
    PaintMark start;
    start.scene_operations = 1;
    start.text_input_handlers = 1;
    PaintMark end = start;
    end.scene_operations = 2;
    end.text_input_handlers = 2;
    end.cursor_requests = 1;
    window.reuse_paint(start, end);
    const FrameState& next = window.next_frame();
    EXPECT_EQ(next.scene.paint_operations().size(), 1u);
    EXPECT_EQ(next.text_input_handlers.size(), 1u);
    EXPECT_NE(next.text_input_handlers[0], nullptr);
    EXPECT_NE(shown.text_input_handlers[0], nullptr) << "outside the range";
    EXPECT_EQ(shown.text_input_handlers[1], nullptr) << "moved: a range is reused once";
    EXPECT_EQ(next.cursor_requests.size(), 1u);
    EXPECT_EQ(next.cursor_requests[0], shown.cursor_requests[0]) << "shared, not copied";
  });
}

using ReusePaintDeathTest = DeferredDrawTest;

TEST_F(ReusePaintDeathTest, ARangeBeyondAListStopsTheProgram) {
  PaintMark end;
  end.mouse_listeners = 3;
  EXPECT_DEATH(with_window([&](Window& window, App&) { window.reuse_paint(PaintMark{}, end); }),
               zeph::testing::exact_message("range end index 3 out of range for slice of length 0"));
}

}  // namespace
}  // namespace zeph::window
