// The div drawn in real frames: its content size and listeners, the scopes
// it opens around its children (overflow mask, scroll offset, opacity group,
// tab group, container bounds), hidden and display-none divs, and what its
// builder steps keep.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/elements/div/div.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window/element_state.hpp"

namespace zeph::testing::probes {

// Records whether it requested its layout inside an inline context.
struct InlineProbe {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  std::shared_ptr<std::vector<bool>> seen;
  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId*, window::Window& w, app::App& a) {
    seen->push_back(w.inline_context);
    return {w.request_layout_node(fixed_size(1, 1), {}, a), {}};
  }
  PrepaintState prepaint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, window::Window&, app::App&) {
    return {};
  }
  void paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&, window::Window&, app::App&) {}
};

}  // namespace zeph::testing::probes

template class zeph::element::PhasedElement<zeph::testing::probes::InlineProbe>;

namespace zeph::testing {
namespace {

using elements::div::Div;
using probes::InlineProbe;
using elements::div::div;
using element::ElementDrawPhase;
using style::Length;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

scene::Background fill(float lightness) { return scene::Background::solid_color({0, 0, lightness, 1}); }

// A leaf placed absolutely inside its parent.
FakeLeaf placed(std::shared_ptr<Journal> journal, std::string name, float x, float y, float w, float h) {
  style::Style s = fixed_size(w, h);
  s.position = style::Position::Absolute;
  s.inset.left = Length::pixels(x);
  s.inset.top = Length::pixels(y);
  return FakeLeaf{std::move(name), std::nullopt, s, std::move(journal), FailIn::Nowhere, nullptr, nullptr, nullptr};
}

struct DivTest : FrameDrawFixture {
  std::function<Div()> build;

  void SetUp() override {
    FrameDrawFixture::SetUp();
    content = [this](Window&, App&) { return AnyElement::make(build()); };
  }
  const window::FrameState& shown() {
    return *with_window([](Window& w, App&) { return &w.rendered_frame(); }).value();
  }
  std::vector<std::string> prepainted() const {
    std::vector<std::string> names;
    for (const PhaseView& view : journal->views)
      if (view.phase == ElementDrawPhase::Prepainted) names.push_back(view.element);
    return names;
  }
  const PhaseView* seen(const std::string& name, ElementDrawPhase phase) const { return journal->find(name, phase); }
  void expect_stacks_empty() {
    with_window([](Window& w, App&) {
      EXPECT_TRUE(w.draw_context.content_mask_stack.empty());
      EXPECT_TRUE(w.draw_context.element_offset_stack.empty());
      EXPECT_TRUE(w.draw_context.text_style_stack.empty());
      EXPECT_TRUE(w.draw_context.image_cache_stack.empty());
      EXPECT_FALSE(w.container_bounds.has_value());
      EXPECT_FALSE(w.inline_context);
    });
  }
};

TEST_F(DivTest, ContentSizeFromTheChildrenGoesToTheBoundsListenersOnceInOrder) {
  struct Case {
    std::string name;
    std::vector<std::array<float, 4>> children;
    geometry::Size<float> content;
  };
  const std::vector<Case> cases{
      {"no children: the div's own size", {}, {200, 100}},
      {"the span of two children", {{10, 10, 20, 20}, {50, 0, 10, 100}}, {50, 100}},
      {"the far corner starts at the origin", {{-30, 0, 20, 20}}, {30, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    build = [&] {
      Div d = div().size(Length::pixels(200), Length::pixels(100));
      for (const auto& r : c.children) d = std::move(d).child(placed(journal, "child", r[0], r[1], r[2], r[3]));
      return std::move(d)
          .on_bounds([&](geometry::Bounds<float>, geometry::Size<float> size, Window&, App&) {
            calls.push_back("first " + std::to_string(size.width) + "x" + std::to_string(size.height));
          })
          .on_bounds([&](geometry::Bounds<float> bounds, geometry::Size<float>, Window&, App&) {
            calls.push_back("second " + std::to_string(bounds.size.width));
          });
    };
    draw();
    const std::string size = std::to_string(c.content.width) + "x" + std::to_string(c.content.height);
    EXPECT_EQ(calls, (std::vector<std::string>{"first " + size, "second " + std::to_string(200.0f)}));
  }
}

TEST_F(DivTest, AChildOrderPrepaintsTheListedChildrenOnly) {
  build = [&] {
    return div()
        .child_order([](Window&, App&) { return elements::div::ChildIndices{2, 0, 7}; })
        .child(leaf("zero"))
        .child(leaf("one"))
        .child(leaf("two"));
  };
  draw();
  EXPECT_EQ(prepainted(), (std::vector<std::string>{"two", "zero"}));
  // Only what prepainted paints, in child order.
  std::vector<std::string> painted;
  for (const PhaseView& view : journal->views)
    if (view.phase == ElementDrawPhase::Painted) painted.push_back(view.element);
  EXPECT_EQ(painted, (std::vector<std::string>{"zero", "two"}));
}

TEST_F(DivTest, AScrollOffsetMovesTheChildrenAndNestedContainersSeeTheirOwnBounds) {
  auto outer_offset = std::make_shared<elements::div::ScrollOffsetCell>(geometry::Point<float>{0, -120});
  auto inner_offset = std::make_shared<elements::div::ScrollOffsetCell>(geometry::Point<float>{0, -30});
  std::vector<std::optional<geometry::Bounds<float>>> containers;
  auto record_container = [&](Window& w, App&) { containers.push_back(w.container_bounds); };
  build = [&] {
    FakeLeaf deep = placed(journal, "deep", 0, 0, 50, 500);
    deep.during_prepaint = record_container;
    Div inner = div().id("inner").size(Length::pixels(50), Length::pixels(100)).overflow_y_scroll().child(std::move(deep));
    inner.interactivity.scroll_offset = inner_offset;
    FakeLeaf after = placed(journal, "after", 0, 400, 10, 10);
    after.during_prepaint = record_container;
    Div outer = div()
                    .id("outer")
                    .size(Length::pixels(100), Length::pixels(100))
                    .overflow_y_scroll()
                    .child(std::move(inner))
                    .child(std::move(after));
    outer.interactivity.scroll_offset = outer_offset;
    return outer;
  };
  draw();
  ASSERT_NE(seen("deep", ElementDrawPhase::Prepainted), nullptr);
  EXPECT_EQ(seen("deep", ElementDrawPhase::Prepainted)->offset, (geometry::Point<float>{0, -150}));
  EXPECT_EQ(seen("after", ElementDrawPhase::Prepainted)->offset, (geometry::Point<float>{0, -120}));
  EXPECT_EQ(seen("after", ElementDrawPhase::Prepainted)->bounds.origin.y, 280);
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0], (geometry::Bounds<float>{{0, -120}, {50, 100}}));
  EXPECT_EQ(containers[1], (geometry::Bounds<float>{{0, 0}, {100, 100}}));
  expect_stacks_empty();
}

TEST_F(DivTest, TheClampHoldsTheOffsetWithinTheContent) {
  auto offset = std::make_shared<elements::div::ScrollOffsetCell>(geometry::Point<float>{0, -500});
  build = [&] {
    Div d = div().id("list").size(Length::pixels(100), Length::pixels(100)).overflow_y_scroll().child(
        placed(journal, "tall", 0, 0, 100, 300));
    d.interactivity.scroll_offset = offset;
    return d;
  };
  draw();
  EXPECT_EQ(*offset->borrow(), (geometry::Point<float>{0, -200}));
  EXPECT_EQ(seen("tall", ElementDrawPhase::Prepainted)->bounds.origin.y, -200);
}

TEST_F(DivTest, AScrollingDivKeepsItsOffsetOnlyWithAnId) {
  for (bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "with an id" : "without an id");
    std::shared_ptr<elements::div::ScrollOffsetCell> kept;
    build = [&] {
      Div d = div().size(Length::pixels(100), Length::pixels(100)).overflow_y_scroll();
      if (with_id) d = std::move(d).id("scroller");
      return std::move(d).on_bounds([&](geometry::Bounds<float>, geometry::Size<float>, Window&, App&) {});
    };
    draw();
    const bool has_state = with_window([](Window& w, App&) {
                             for (const auto& key : w.element_states.rendered_frame().accessed)
                               if (key.type == type_identity<std::optional<elements::div::InteractiveElementState>>())
                                 return true;
                             return false;
                           }).value();
    EXPECT_EQ(has_state, with_id);
  }
}

TEST_F(DivTest, AFocusableDivGetsAHandleAndATabStopOnlyWithAnId) {
  for (bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "with an id" : "without an id");
    build = [&] {
      Div d = div().size(Length::pixels(10), Length::pixels(10)).tab_index(0);
      return with_id ? std::move(d).id("field") : std::move(d);
    };
    draw();
    draw();
    EXPECT_EQ(shown().tab_stops.by_id().size(), with_id ? 1u : 0u);
  }
}

TEST_F(DivTest, DisplayNoneLaysOutButPrepaintsAndPaintsNoChild) {
  build = [&] { return div().hidden().child(leaf("inside")); };
  draw();
  EXPECT_NE(seen("inside", ElementDrawPhase::LayoutRequested), nullptr);
  EXPECT_EQ(seen("inside", ElementDrawPhase::Prepainted), nullptr);
  EXPECT_EQ(seen("inside", ElementDrawPhase::Painted), nullptr);
}

TEST_F(DivTest, NestedStyledDivsPaintTheirBoxesInOrderInsideTheirMasks) {
  build = [&] {
    style::StyleRefinement outer;
    outer.background = fill(0.1f);
    style::StyleRefinement middle;
    middle.background = fill(0.2f);
    style::StyleRefinement inner;
    inner.background = fill(0.3f);
    return div()
        .flex()
        .size(Length::pixels(200), Length::pixels(100))
        .style(outer)
        .child(div()
                   .flex_col()
                   .size(Length::pixels(100), Length::pixels(50))
                   .overflow_hidden()
                   .style(middle)
                   .child(div().size(Length::pixels(300), Length::pixels(20)).style(inner)));
  };
  draw();
  const auto& quads = shown().scene.quads();
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(quads[0].bounds, (scene::Bounds{{0, 0}, {200, 100}}));
  EXPECT_EQ(quads[1].bounds, (scene::Bounds{{0, 0}, {100, 50}}));
  EXPECT_EQ(quads[2].bounds, (scene::Bounds{{0, 0}, {300, 20}}));
  // The inner box is clipped to its clipping parent.
  EXPECT_EQ(quads[2].content_mask.bounds, (scene::Bounds{{0, 0}, {100, 50}}));
  EXPECT_LT(quads[0].order, quads[1].order);
  EXPECT_LT(quads[1].order, quads[2].order);
  expect_stacks_empty();
}

TEST_F(DivTest, ScopesAroundTheInnermostPaintOpenAndCloseInOrder) {
  std::vector<std::string> steps;
  with_window([&](Window& w, App&) {
    style::Style s;
    s.overflow = {style::Overflow::Hidden, style::Overflow::Hidden};
    elements::div::Interactivity::paint_in_scopes(s, {{0, 0}, {50, 50}}, 3, w, [&](Window& inner) {
      steps.push_back("masks " + std::to_string(inner.draw_context.content_mask_stack.size()));
      const auto& history = inner.next_frame().tab_stops.insertion_history();
      steps.push_back(std::holds_alternative<tab_stop::Group>(history.back()) ? "group open" : "no group");
    });
    const auto& history = w.next_frame().tab_stops.insertion_history();
    steps.push_back(std::holds_alternative<tab_stop::GroupEnd>(history.back()) ? "group closed" : "open");
    steps.push_back("masks " + std::to_string(w.draw_context.content_mask_stack.size()));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"masks 1", "group open", "group closed", "masks 0"}));
}

TEST_F(DivTest, OpacityGroupsWrapTheBodyBelowFullOpacityOnly) {
  struct Case {
    std::string name;
    std::optional<float> opacity;
    std::optional<float> group;  // none: no boundaries
  };
  const std::vector<Case> cases{
      {"absent", std::nullopt, std::nullopt}, {"one", 1.0f, std::nullopt},     {"above one", 1.5f, std::nullopt},
      {"half", 0.5f, 0.5f},                   {"negative", -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_window([&](Window& w, App&) {
      w.scale_factor = 2;
      w.viewport_size = {800.3f, 600};
      scene::Scene& scene = w.next_frame().scene;
      scene.clear();
      w.with_opacity_group(c.opacity, [](Window& inner) { inner.next_frame().scene.insert_primitive(quad_at({{1, 1}, {2, 2}})); });
      const auto& operations = scene.paint_operations();
      if (!c.group) {
        EXPECT_EQ(operations.size(), 1u);
        return;
      }
      ASSERT_EQ(operations.size(), 3u);
      const auto& begin = std::get<scene::FilterBoundary>(std::get<scene::Primitive>(operations[0]));
      const auto& end = std::get<scene::FilterBoundary>(std::get<scene::Primitive>(operations[2]));
      EXPECT_TRUE(std::holds_alternative<scene::Quad>(std::get<scene::Primitive>(operations[1])));
      EXPECT_TRUE(begin.begin);
      EXPECT_FALSE(end.begin);
      EXPECT_EQ(begin.opacity, *c.group);
      EXPECT_EQ(end.opacity, *c.group);
      EXPECT_EQ(begin.bounds, (scene::Bounds{{0, 0}, {1601, 1200}}));
      EXPECT_EQ(begin.content_mask.bounds, begin.bounds);
      scene.clear();
    });
  }
}

TEST_F(DivTest, APanicFromAChildInsideTheScopesLeavesEveryStackAsBefore) {
  bool fail = true;
  auto offset = std::make_shared<elements::div::ScrollOffsetCell>(geometry::Point<float>{0, -10});
  build = [&] {
    FakeLeaf child = leaf("child", 100, 300);
    child.fail = fail ? FailIn::Prepaint : FailIn::Nowhere;
    style::StyleRefinement faded;
    faded.opacity = 0.5f;
    Div d = div()
                .id("scroller")
                .size(Length::pixels(100), Length::pixels(100))
                .overflow_y_scroll()
                .style(faded)
                .child(div().overflow_hidden().child(std::move(child)));
    d.interactivity.scroll_offset = offset;
    return d;
  };
  EXPECT_THROW(draw(), foundation::PanicError);
  expect_stacks_empty();
  fail = false;
  draw();
  expect_stacks_empty();
  EXPECT_EQ(seen("child", ElementDrawPhase::Painted)->bounds.origin.y, -10);
  EXPECT_EQ(shown().scene.filter_boundaries().size(), 2u);
}

TEST_F(DivTest, AHiddenDivKeepsItsStateButPaintsNothing) {
  build = [&] {
    style::StyleRefinement hidden;
    hidden.visibility = style::Visibility::Hidden;
    hidden.background = fill(0.5f);
    return div().id("ghost").size(Length::pixels(10), Length::pixels(10)).style(hidden).child(leaf("inside"));
  };
  draw();
  EXPECT_NE(seen("inside", ElementDrawPhase::Prepainted), nullptr);
  EXPECT_EQ(seen("inside", ElementDrawPhase::Painted), nullptr);
  EXPECT_TRUE(shown().scene.quads().empty());
}

// ---- Builder steps

TEST_F(DivTest, ChildrenStayInlineUpToTwoAndKeepTheirOrder) {
  with_window([&](Window&, App&) {
    Div d = div();
    EXPECT_FALSE(d.children.spilled());
    d = std::move(d).child(leaf("a")).child(leaf("b"));
    EXPECT_FALSE(d.children.spilled());
    d = std::move(d).child(leaf("c"));
    EXPECT_TRUE(d.children.spilled());
    EXPECT_EQ(d.children.capacity(), 4u);
    d = std::move(d).child(leaf("d")).child(leaf("e"));
    EXPECT_EQ(d.children.capacity(), 8u);
    std::vector<std::string> names;
    for (const AnyElement& child : d.children) names.push_back(child.downcast<FakeLeaf>()->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  });
}

TEST_F(DivTest, AnIteratorEndingEarlyAttachesWhatItGave) {
  with_window([&](Window&, App&) {
    std::vector<FakeLeaf> leaves{leaf("x"), leaf("y")};
    Div d = div().children_of(leaves);
    EXPECT_EQ(d.children.size(), 2u);
    Div none = div().children_from({});
    EXPECT_TRUE(none.children.empty());
  });
}

TEST_F(DivTest, KeyContextStepsReplaceEvenWithABlankText) {
  Div d = div().key_context("Editor mode=full").key_context("  ");
  ASSERT_TRUE(d.interactivity.key_context.has_value());
  EXPECT_TRUE(d.interactivity.key_context->entries.empty());
}

TEST_F(DivTest, TrackFocusTwiceKeepsOneReferenceOfTheSecondHandleOnly) {
  cell->update([&](App& app) {
    window::FocusHandle first = window::FocusHandle::create(app.focus_table());
    window::FocusHandle second = window::FocusHandle::create(app.focus_table());
    {
      Div d = div().track_focus(first).track_focus(second);
      EXPECT_EQ(app.focus_table()->count(first.id()), 1u);
      EXPECT_EQ(app.focus_table()->count(second.id()), 2u);
    }
    EXPECT_EQ(app.focus_table()->count(second.id()), 1u);
  });
}

TEST_F(DivTest, AnIdReplacedKeepsTheLastAndStaticNamesAreNotCopied) {
  static constexpr const char* kName = "a static name that is long enough";
  Div d = div().id("first").id(window::ElementId(window::ElementId::Name{SharedString::from_static(kName)}));
  ASSERT_TRUE(d.interactivity.element_id.has_value());
  const auto& name = std::get<window::ElementId::Name>(d.interactivity.element_id->value()).name;
  EXPECT_EQ(name.view().data(), kName);
}

TEST_F(DivTest, ShadowLgLeavesExactlyItsTwoShadows) {
  style::StyleRefinement one_shadow;
  one_shadow.box_shadows = std::vector<style::BoxShadow>{{fill(0.5f), {1, 1}, 1, 1, true}};
  Div d = div().style(one_shadow).shadow_lg();
  ASSERT_TRUE(d.interactivity.base_style->box_shadows.has_value());
  const auto& shadows = *d.interactivity.base_style->box_shadows;
  ASSERT_EQ(shadows.size(), 2u);
  EXPECT_EQ(shadows[0].offset, (geometry::Point<float>{0, 10}));
  EXPECT_EQ(shadows[0].blur_radius, 15);
  EXPECT_EQ(shadows[0].spread_radius, -3);
  EXPECT_EQ(shadows[1].offset, (geometry::Point<float>{0, 4}));
  EXPECT_EQ(shadows[1].spread_radius, -4);
  EXPECT_EQ(shadows[1].color.solid.a, 0.1f);
  EXPECT_FALSE(shadows[0].inset || shadows[1].inset);
}

TEST_F(DivTest, BlockAndInlineDivsOpenAnInlineContextForTheirChildrenOnly) {
  auto seen = std::make_shared<std::vector<bool>>();
  build = [&] {
    style::StyleRefinement inline_kind;
    inline_kind.display = style::Display::Inline;
    return div()  // block: its children are inside an inline context
        .child(InlineProbe{seen})
        .child(div().flex().child(InlineProbe{seen}))           // a flex child's children are not
        .child(div().style(inline_kind).child(InlineProbe{seen}));  // an inline one's are
  };
  draw();
  EXPECT_EQ(*seen, (std::vector<bool>{true, false, true}));
  expect_stacks_empty();
}

TEST_F(DivTest, HoverTwiceKeepsTheSecondRefinement) {
  Div d = div()
              .hover([](style::StyleRefinement s) {
                s.background = fill(0.1f);
                return s;
              })
              .hover([](style::StyleRefinement s) { return s; });
  ASSERT_NE(d.interactivity.hover_style, nullptr);
  EXPECT_EQ(*d.interactivity.hover_style, style::StyleRefinement{});
}

using DivDeathTest = DivTest;

TEST_F(DivDeathTest, AChildFromAClearedArenaStopsBeforeItIsAttached) {
  EXPECT_DEATH(
      {
        arena::Arena arena(1024 * 1024);
        AnyElement stale(arena::ArenaRef<void>(arena.emplace<element::PhasedElement<FakeLeaf>>(leaf("stale"))),
                         &element::element_object<FakeLeaf>);
        arena.clear();
        Div d = div().child(stale);
      },
      exact_message("attempted to dereference an ArenaRef after its Arena was cleared"));
}

}  // namespace
}  // namespace zeph::testing
