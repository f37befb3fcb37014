// The window's layout engine: conversion on request, snapping of bounds,
// measure scaling, root spaces and the direction pass.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"

namespace zeph::layout {
namespace {

using style::Length;
using style::Style;

class TestHost : public MeasureHost {
 public:
  std::uint8_t direction = 0;
  std::uint8_t bidi = 0;
  std::uint8_t& layout_direction() override { return direction; }
  std::uint8_t& unicode_bidi() override { return bidi; }
  window::Window& window() override { std::abort(); }
  app::App& app() override { std::abort(); }
};

engine::Size<AvailableSpace> definite(float w, float h) {
  return {AvailableSpace::definite(w), AvailableSpace::definite(h)};
}

Style sized(float width, float ratio) {
  Style s;
  s.size.width = Length::pixels(width);
  s.aspect_ratio = ratio;
  return s;
}

TEST(LayoutGlueBounds, BothEdgesSnapSoNeighboursTouch) {
  struct Case {
    const char* name;
    std::vector<Style> boxes;  // stacked in a block
    std::size_t probe;
    Bounds expected;
  };
  Style pulled_up = sized(81, 4);
  pulled_up.margin.top = Length::pixels(-5);
  const std::vector<Case> cases = {
      // 10.5 tall, then 20.25 tall: top 10.5 snaps to 10, bottom 30.75 to 31.
      {"origin 10.5, size 20.25", {sized(84, 8), sized(81, 4)}, 1, {0, 10, 81, 21}},
      {"origin -2.5 snaps toward zero", {sized(20, 8), pulled_up}, 1, {0, -2, 81, 20}},
      // 10.4 then 20.2: far edge 30.6 snaps to 31 and the next box starts there.
      {"adjacent boxes: first", {sized(52, 5), sized(101, 5), sized(10, 1)}, 1, {0, 10, 101, 21}},
      {"adjacent boxes: second", {sized(52, 5), sized(101, 5), sized(10, 1)}, 2, {0, 31, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutEngine engine;
    TestHost host;
    std::vector<LayoutId> children;
    for (const Style& s : c.boxes) children.push_back(engine.request_layout(s, 16, 1, {}));
    LayoutId root = engine.request_layout(Style{}, 16, 1, children);
    engine.compute_layout(root, definite(200, 200), 0, host, 1);
    EXPECT_EQ(engine.layout_bounds(children[c.probe], 1), c.expected);
    // Cached: a second query answers the same without the engine.
    EXPECT_EQ(engine.layout_bounds(children[c.probe], 1), c.expected);
  }
}

TEST(LayoutGlueBounds, ScaleDividesAndBoundsInParentSnapLocally) {
  LayoutEngine engine;
  TestHost host;
  Style child;
  child.size = {Length::pixels(10.2f), Length::pixels(5)};  // 20.4 -> 20 device pixels at scale 2
  child.margin.left = Length::pixels(3);
  LayoutId leaf = engine.request_layout(child, 16, 2, {});
  Style outer;
  outer.padding.top = style::DefiniteLength::pixels(2);
  LayoutId root = engine.request_layout(outer, 16, 2, std::vector{leaf});
  engine.compute_layout(root, definite(100, 100), 0, host, 2);
  EXPECT_EQ(engine.tree().layout(root).size.width, 200);
  EXPECT_EQ(engine.layout_bounds(leaf, 2), (Bounds{3, 2, 10, 5}));
  EXPECT_EQ(engine.layout_bounds_in_parent(leaf, 2), (Bounds{3, 2, 10, 5}));
}

TEST(LayoutGlueMeasure, ResultsBecomeWholeDevicePixels) {
  struct Case {
    const char* name;
    float scale;
    engine::Size<float> returned;
    engine::Size<float> device;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"NaN and negative give 0", 1, {nan, -3}, {0, 0}},
      {"10.2 logical at scale 2 is 21 device pixels", 2, {10.2f, 4}, {21, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutEngine engine;
    TestHost host;
    std::vector<engine::Size<AvailableSpace>> seen_spaces;
    LayoutId leaf = engine.request_measured_layout(
        Style{}, 16, c.scale,
        [&](engine::Size<std::optional<float>>, engine::Size<AvailableSpace> space, MeasureHost&) {
          seen_spaces.push_back(space);
          return c.returned;
        });
    LayoutId root = engine.request_layout(Style{}, 16, c.scale, std::vector{leaf});
    engine.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::definite(50)}, 0, host, c.scale);
    EXPECT_EQ(engine.tree().layout(leaf).size, c.device);
    // Sized once at max-content for the root's width, then at the width it got.
    ASSERT_FALSE(seen_spaces.empty());
    EXPECT_EQ(seen_spaces.front().width, AvailableSpace::max_content());
    EXPECT_EQ(seen_spaces.back().height, AvailableSpace::definite(50));  // back in logical pixels
  }
}

TEST(LayoutGlueMeasure, TheWindowShowsTheLeafsDirectionWhileItMeasures) {
  LayoutEngine engine;
  TestHost host;
  host.direction = 0;
  host.bidi = 4;
  std::pair<std::uint8_t, std::uint8_t> seen{9, 9};
  Style rtl;
  rtl.direction = style::Direction::Rtl;
  LayoutId leaf = engine.request_measured_layout(
      rtl, 16, 1, [&](engine::Size<std::optional<float>>, engine::Size<AvailableSpace>, MeasureHost& h) {
        seen = {h.layout_direction(), h.unicode_bidi()};
        return engine::Size<float>{1, 1};
      });
  engine.compute_layout(leaf, definite(10, 10), 0, host, 1);
  EXPECT_EQ(seen, (std::pair<std::uint8_t, std::uint8_t>{1, 2}));
  EXPECT_EQ(host.direction, 0);
  EXPECT_EQ(host.bidi, 4);
}

TEST(LayoutGlueRoots, TheSameRootTwiceReportsTheSecondSpace) {
  LayoutEngine engine;
  TestHost host;
  LayoutId child = engine.request_layout(sized(10, 1), 16, 1, {});
  Style centred;
  centred.margin.left = centred.margin.right = Length::automatic();
  centred.size = {Length::pixels(10), Length::pixels(10)};
  LayoutId middle = engine.request_layout(centred, 16, 1, {});
  LayoutId root = engine.request_layout(Style{}, 16, 1, std::vector{child, middle});
  engine.compute_layout(root, definite(100, 100), 0, host, 1);
  EXPECT_EQ(engine.layout_bounds(middle, 1), (Bounds{45, 10, 10, 10}));
  engine.compute_layout(root, definite(60, 100), 0, host, 1);
  EXPECT_EQ(engine.layout_bounds(middle, 1), (Bounds{25, 10, 10, 10}));
}

TEST(LayoutGlueRoots, PlacedBoundsStandAndPlaceTheirChildren) {
  LayoutEngine engine;
  TestHost host;
  Style inner = sized(4, 1);
  inner.margin.left = Length::pixels(2);
  LayoutId child = engine.request_layout(inner, 16, 1, {});
  LayoutId placed = engine.request_layout(Style{}, 16, 1, std::vector{child});
  engine.compute_layout(placed, definite(50, 50), 0, host, 1);
  engine.place(placed, {100.5f, 7, 20, 4}, 1, std::vector<Bounds>{{100.5f, 7, 5, 4}});
  EXPECT_EQ(engine.layout_bounds(placed, 1), (Bounds{100.5f, 7, 20, 4}));
  EXPECT_EQ(engine.layout_bounds(child, 1), (Bounds{102, 7, 4, 4}));  // 102.5 snaps to 102
  ASSERT_TRUE(engine.fragments().contains(placed));
  EXPECT_EQ(engine.fragments().at(placed)->size(), 1u);
}

// What the element style says of flex and grid reaches the engine node the
// glue makes, value for value.
TEST(LayoutGlueStyles, FlexAndGridValuesReachTheEngine) {
  using style::AlignContent;
  using style::AlignItems;
  using style::GridPlacement;
  using EI = engine::AlignItems;
  using EC = engine::AlignContent;
  const std::pair<AlignItems, EI> items[] = {
      {AlignItems::Start, EI::Start},     {AlignItems::End, EI::End},       {AlignItems::FlexStart, EI::FlexStart},
      {AlignItems::FlexEnd, EI::FlexEnd}, {AlignItems::Center, EI::Center}, {AlignItems::Baseline, EI::Baseline},
      {AlignItems::Stretch, EI::Stretch}};
  const std::pair<AlignContent, EC> contents[] = {{AlignContent::Start, EC::Start},
                                                  {AlignContent::End, EC::End},
                                                  {AlignContent::FlexStart, EC::FlexStart},
                                                  {AlignContent::FlexEnd, EC::FlexEnd},
                                                  {AlignContent::Center, EC::Center},
                                                  {AlignContent::Stretch, EC::Stretch},
                                                  {AlignContent::SpaceBetween, EC::SpaceBetween},
                                                  {AlignContent::SpaceEvenly, EC::SpaceEvenly},
                                                  {AlignContent::SpaceAround, EC::SpaceAround}};
  struct Case {
    std::string name;
    std::function<void(Style&)> style_of;
    std::function<void(const engine::Style&)> check;
  };
  std::vector<Case> cases = {
      {"inline-flex is flex", [](Style& s) { s.display = style::Display::InlineFlex; },
       [](const engine::Style& e) { EXPECT_EQ(e.display, engine::Display::Flex); }},
      {"grid_location by line",
       [](Style& s) {
         s.grid_location = style::GridLocation{GridPlacement::at_line(2), GridPlacement::at_line(-1),
                                               GridPlacement::at_line(4), GridPlacement::at_line(5)};
       },
       [](const engine::Style& e) {
         using K = engine::GridPlacement::Kind;
         EXPECT_EQ(e.grid_row, (engine::GridLine{{K::Line, 2}, {K::Line, -1}}));
         EXPECT_EQ(e.grid_column, (engine::GridLine{{K::Line, 4}, {K::Line, 5}}));
       }},
      {"grid_location by span",
       [](Style& s) {
         s.grid_location = style::GridLocation{GridPlacement::spanning(2), GridPlacement::automatic(),
                                               GridPlacement::automatic(), GridPlacement::spanning(3)};
       },
       [](const engine::Style& e) {
         using K = engine::GridPlacement::Kind;
         EXPECT_EQ(e.grid_row, (engine::GridLine{{K::Span, 2}, {}}));
         EXPECT_EQ(e.grid_column, (engine::GridLine{{}, {K::Span, 3}}));
       }},
      {"grid_location auto",
       [](Style& s) {
         s.grid_location = style::GridLocation{GridPlacement::automatic(), GridPlacement::automatic(),
                                               GridPlacement::automatic(), GridPlacement::automatic()};
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.grid_row, engine::GridLine{});
         EXPECT_EQ(e.grid_column, engine::GridLine{});
       }},
  };
  for (const auto& [value, expected] : items) {
    cases.push_back({"align_items " + std::to_string(static_cast<int>(value)),
                     [value](Style& s) { s.align_items = value; },
                     [expected](const engine::Style& e) { EXPECT_EQ(e.align_items, expected); }});
    cases.push_back({"align_self " + std::to_string(static_cast<int>(value)),
                     [value](Style& s) { s.align_self = value; },
                     [expected](const engine::Style& e) { EXPECT_EQ(e.align_self, expected); }});
  }
  for (const auto& [value, expected] : contents) {
    cases.push_back({"align_content " + std::to_string(static_cast<int>(value)),
                     [value](Style& s) { s.align_content = value; },
                     [expected](const engine::Style& e) { EXPECT_EQ(e.align_content, expected); }});
    cases.push_back({"justify_content " + std::to_string(static_cast<int>(value)),
                     [value](Style& s) { s.justify_content = value; },
                     [expected](const engine::Style& e) { EXPECT_EQ(e.justify_content, expected); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutEngine engine;
    Style s;
    c.style_of(s);
    const LayoutId id = engine.request_layout(s, 16, 1, {});
    c.check(engine.tree().style(id));
  }
}

TEST(LayoutGlueRecords, DirectionSourcesEqualToTheChildrenStoreNothing) {
  LayoutEngine engine;
  LayoutId a = engine.request_layout(Style{}, 16, 1, {});
  LayoutId b = engine.request_layout(Style{}, 16, 1, {});
  LayoutId parent = engine.request_layout(Style{}, 16, 1, std::vector{a, b});
  engine.set_direction_sources(parent, std::vector{a, b});
  EXPECT_FALSE(engine.record(parent)->direction_sources.has_value());
  engine.set_direction_sources(parent, std::vector{b, a});
  ASSERT_TRUE(engine.record(parent)->direction_sources.has_value());
  EXPECT_EQ(*engine.record(parent)->direction_sources, (std::vector{b, a}));
}

TEST(LayoutGlueRecords, BidiModeAndKindsComeFromTheStyle) {
  struct Case {
    const char* name;
    style::Direction direction;
    std::optional<style::UnicodeBidi> bidi;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"rtl without unicode-bidi isolates", style::Direction::Rtl, std::nullopt, 2},
      {"plaintext stays plaintext", style::Direction::Rtl, style::UnicodeBidi::Plaintext, 5},
      {"inherit without unicode-bidi is normal", style::Direction::Inherit, std::nullopt, 0},
      {"an explicit mode wins", style::Direction::Inherit, style::UnicodeBidi::Embed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutEngine engine;
    Style s;
    s.direction = c.direction;
    s.unicode_bidi = c.bidi;
    s.display = style::Display::InlineFlex;
    s.position = style::Position::Absolute;
    s.inline_box_align = c.bidi ? 3 : 0;
    LayoutId id = engine.request_layout(s, 16, 1, {});
    EXPECT_EQ(engine.node_direction(id).second, c.expected);
    EXPECT_EQ(engine.node_kinds().at(id), (NodeKind{4, true}));
    EXPECT_EQ(engine.inline_box_alignment().contains(id), c.bidi.has_value());
    LayoutId measured =
        engine.request_measured_layout(s, 16, 1, [](auto, auto, MeasureHost&) { return engine::Size<float>{}; });
    EXPECT_EQ(engine.node_direction(measured).second, c.expected);
  }
}

std::shared_ptr<const std::string> text(const char* s) {
  return std::make_shared<const std::string>(s);
}

Style with_dir(style::Direction d) {
  Style s;
  s.direction = d;
  return s;
}

TEST(LayoutGlueDirections, ThePassResolvesEachNode) {
  // Hebrew alef is strong right-to-left, Latin letters left-to-right, digits neither.
  const char* hebrew_after_digits = "123 \xD7\x90\xD7\x91";
  const char* latin = "abc";

  struct Built {
    LayoutEngine engine;
    std::vector<LayoutId> ids;
  };
  struct Case {
    const char* name;
    std::function<void(Built&)> build;   // the last id is the root
    std::vector<std::uint8_t> expected;  // resolved direction per id
  };
  const std::vector<Case> cases = {
      {"auto: digits then Hebrew is rtl",
       [&](Built& b) {
         LayoutId t = b.engine.request_layout(Style{}, 16, 1, {});
         b.engine.set_text_direction(t, text(hebrew_after_digits));
         b.ids = {t, b.engine.request_layout(with_dir(style::Direction::Auto), 16, 1, std::vector{t})};
       },
       {1, 1}},
      {"auto: a child with its own dir is skipped",
       [&](Built& b) {
         LayoutId own = b.engine.request_layout(with_dir(style::Direction::Ltr), 16, 1, {});
         b.engine.set_text_direction(own, text(latin));
         LayoutId next = b.engine.request_layout(Style{}, 16, 1, {});
         b.engine.set_text_direction(next, text(hebrew_after_digits));
         b.ids = {own, next, b.engine.request_layout(with_dir(style::Direction::Auto), 16, 1, std::vector{own, next})};
       },
       {0, 1, 1}},
      {"auto: the node's own rtl text decides before its children",
       [&](Built& b) {
         LayoutId child = b.engine.request_layout(Style{}, 16, 1, {});
         b.engine.set_text_direction(child, text(latin));
         LayoutId root = b.engine.request_layout(with_dir(style::Direction::Auto), 16, 1, std::vector{child});
         b.engine.set_text_direction(root, text(hebrew_after_digits));
         b.ids = {child, root};
       },
       {1, 1}},
      {"auto without any strong character is ltr",
       [&](Built& b) {
         LayoutId child = b.engine.request_layout(Style{}, 16, 1, {});
         b.engine.set_text_direction(child, text("42 ..."));
         b.ids = {child, b.engine.request_layout(with_dir(style::Direction::Auto), 16, 1, std::vector{child})};
       },
       {0, 0}},
      {"rtl reaches descendants without dir, not those with one",
       [&](Built& b) {
         LayoutId deep = b.engine.request_layout(Style{}, 16, 1, {});
         LayoutId plain = b.engine.request_layout(Style{}, 16, 1, std::vector{deep});
         LayoutId ltr = b.engine.request_layout(with_dir(style::Direction::Ltr), 16, 1, {});
         b.ids = {deep, plain, ltr,
                  b.engine.request_layout(with_dir(style::Direction::Rtl), 16, 1, std::vector{plain, ltr})};
       },
       {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built;
    TestHost host;
    c.build(built);
    built.engine.compute_layout(built.ids.back(), definite(100, 100), 0, host, 1);
    for (std::size_t i = 0; i < built.ids.size(); ++i) {
      EXPECT_EQ(built.engine.node_direction(built.ids[i]).first, c.expected[i]) << "node " << i;
      EXPECT_EQ(built.engine.tree().style(built.ids[i]).direction,
                c.expected[i] == 1 ? engine::Direction::Rtl : engine::Direction::Ltr)
          << "node " << i;
    }
  }
}

TEST(LayoutGlueDirections, ANestedRootWhoseDirectionChangesIsLaidOutAgain) {
  LayoutEngine engine;
  TestHost host;
  Style narrow;
  narrow.size = {Length::pixels(10), Length::pixels(10)};
  LayoutId leaf = engine.request_layout(narrow, 16, 1, {});
  LayoutId nested = engine.request_layout(Style{}, 16, 1, std::vector{leaf});
  LayoutId root = engine.request_layout(with_dir(style::Direction::Rtl), 16, 1, std::vector{nested});

  // The nested root first, in the window's left-to-right direction.
  engine.compute_layout(nested, definite(40, 40), 0, host, 1);
  EXPECT_EQ(engine.tree().layout(leaf).location.x, 0);
  const std::uint64_t before = engine.engine_computations();
  DirectionCell cell = engine.direction_cell(nested);
  EXPECT_EQ(cell.get(), 0);

  engine.compute_layout(root, definite(100, 100), 0, host, 1);
  EXPECT_EQ(engine.engine_computations() - before, 2u);  // the nested root again, then the outer one
  EXPECT_EQ(cell.get(), 1);                              // the inline code's reference sees the new direction
  EXPECT_EQ(engine.tree().layout(leaf).location.x, 90);
}

TEST(LayoutGlueDeathTest, LookupsWithoutARecordAndLostOriginsAreFatal) {
  EXPECT_DEATH(
      {
        LayoutEngine engine;
        (void)engine.node_direction(LayoutId{0x1234});
      },
      "no entry found for key");
  EXPECT_DEATH(
      {
        LayoutEngine engine;
        (void)engine.direction_cell(LayoutId{0x1234});
      },
      "no entry found for key");
  EXPECT_DEATH(
      {
        LayoutEngine engine;
        TestHost host;
        LayoutId child = engine.request_layout(Style{}, 16, 1, {});
        LayoutId root = engine.request_layout(Style{}, 16, 1, std::vector{child});
        engine.compute_layout(root, definite(10, 10), 0, host, 1);
        (void)engine.layout_bounds(root, 1);
        engine.forget_absolute_origin_for_testing(root);
        (void)engine.layout_bounds(child, 1);
      },
      "parent absolute outer origin should be cached");
  EXPECT_DEATH(
      {
        LayoutEngine engine;
        LayoutId kept = engine.request_layout(Style{}, 16, 1, {});
        engine.clear();
        (void)engine.request_layout(Style{}, 16, 1, {});
        engine.invalidate_subtree(kept);
      },
      "the id is stale");
}

}  // namespace
}  // namespace zeph::layout
