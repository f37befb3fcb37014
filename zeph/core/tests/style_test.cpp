// The style record: refinements laid over styles, and the translation into
// the engine's device-pixel style.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zeph/layout/snap.hpp"
#include "zeph/style/engine_style.hpp"
#include "zeph/style/style.hpp"

namespace zeph::style {
namespace {

namespace engine = layout::engine;

TEST(StyleRefinement, SetFieldsWinFieldByField) {
  Style style;
  style.margin = Edges<Length>::all(Length::pixels(4));
  style.flex_grow = 2;

  StyleRefinement first;
  first.margin.top = Length::pixels(10);
  first.display = Display::Flex;
  StyleRefinement later;
  later.margin.left = Length::rems(1);
  later.display = Display::Grid;
  later.size.width = Length::of(0.5f);
  first.refine(later);

  EXPECT_EQ(first.margin.top, Length::pixels(10));  // kept: `later` left it unset
  EXPECT_EQ(first.display, Display::Grid);

  const Style result = refined(style, first);
  EXPECT_EQ(result.margin.top, Length::pixels(10));
  EXPECT_EQ(result.margin.right, Length::pixels(4));
  EXPECT_EQ(result.margin.left, Length::rems(1));
  EXPECT_EQ(result.size.width, Length::of(0.5f));
  EXPECT_EQ(result.size.height, Length::automatic());
  EXPECT_EQ(result.display, Display::Grid);
  EXPECT_EQ(result.flex_grow, 2);
  EXPECT_EQ(refined(style, StyleRefinement{}), style);
}

TEST(StyleRefinement, ABorderColourIsAbsentUntilARefinementSetsIt) {
  const scene::Background grey = scene::Background::solid_color({0, 0, 0.5f, 1});
  const scene::Background red = scene::Background::solid_color({0, 1, 0.5f, 1});
  EXPECT_EQ(Style{}.border_color, std::nullopt);
  StyleRefinement base;
  base.border_color = grey;
  StyleRefinement hover;
  hover.border_color = red;
  EXPECT_EQ(refined(Style{}, base).border_color, grey);
  EXPECT_EQ(refined(Style{}, StyleRefinement(base).refine(hover)).border_color, red);
  EXPECT_EQ(refined(Style{}, StyleRefinement(base).refine(StyleRefinement{})).border_color, grey)
      << "a refinement that leaves it unset keeps the earlier colour";
}

TEST(StyleSnapping, HalvesGoTowardZero) {
  const std::vector<std::pair<float, float>> cases = {
      {2.5f, 2}, {2.51f, 3}, {-2.5f, -2}, {2.6f, 3}, {-2.6f, -3}, {0.3f, 0}, {-0.3f, 0}, {30.6f, 31}, {10.4f, 10}};
  for (auto [value, expected] : cases) EXPECT_EQ(layout::snap_device_pixels(value), expected) << value;
}

struct ConversionCase {
  std::string name;
  float rem_size;
  float scale;
  std::function<void(Style&)> style_of;
  std::function<void(const engine::Style&)> check;
};

engine::LengthPercentage device(float v) { return engine::LengthPercentage::length(v); }

TEST(StyleConversion, EachFieldTranslates) {
  const std::vector<ConversionCase> cases = {
      {"rems at scale 1.5", 16, 1.5f,
       [](Style& s) {
         s.size = {Length::rems(1), Length::rems(2.5f)};
         s.margin.top = Length::rems(0.1f);  // 2.4 device pixels
         s.inset.left = Length::rems(-0.0625f);  // -1.5
         s.scrollbar_width = AbsoluteLength::rems(0.5f);
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.size.width, engine::Dimension::length(24));
         EXPECT_EQ(e.size.height, engine::Dimension::length(60));
         EXPECT_EQ(e.margin.top, engine::Dimension::length(2));
         EXPECT_EQ(e.inset.left, engine::Dimension::length(-1));
         EXPECT_EQ(e.scrollbar_width, 12);
       }},
      {"rem padding on a fixed width", 16, 1.5f,
       [](Style& s) {
         s.size.width = Length::pixels(100);
         s.padding.left = s.padding.right = DefiniteLength::rems(1.25f);
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.padding.left, device(30));
         EXPECT_EQ(e.padding.right, device(30));
       }},
      {"half-pixel paddings with an auto width share one pixel", 16, 1,
       [](Style& s) { s.padding.left = s.padding.right = DefiniteLength::pixels(0.5f); },
       [](const engine::Style& e) {
         EXPECT_EQ(e.padding.left, device(0.5f));
         EXPECT_EQ(e.padding.right, device(0.5f));
       }},
      {"half-pixel paddings with a fixed width vanish", 16, 1,
       [](Style& s) {
         s.size.width = Length::pixels(50);
         s.padding.left = s.padding.right = DefiniteLength::pixels(0.5f);
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.padding.left, device(0));
         EXPECT_EQ(e.padding.right, device(0));
       }},
      {"a pair splits by share", 16, 1,
       [](Style& s) {
         s.padding.top = DefiniteLength::pixels(0.7f);
         s.padding.bottom = DefiniteLength::pixels(2.1f);  // total 2.8 -> 3
       },
       [](const engine::Style& e) {
         EXPECT_NEAR(e.padding.top.value, 0.75f, 1e-5f);
         EXPECT_NEAR(e.padding.bottom.value, 2.25f, 1e-5f);
       }},
      {"a fraction or a negative side converts each alone", 16, 1,
       [](Style& s) {
         s.padding.left = DefiniteLength::of(0.1f);
         s.padding.right = DefiniteLength::pixels(0.5f);
         s.padding.top = DefiniteLength::pixels(-0.5f);
         s.padding.bottom = DefiniteLength::pixels(1.6f);
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.padding.left, engine::LengthPercentage::percent(0.1f));
         EXPECT_EQ(e.padding.right, device(0));
         EXPECT_EQ(e.padding.top, device(-0.0f));
         EXPECT_EQ(e.padding.bottom, device(2));
       }},
      {"hairline borders", 16, 1,
       [](Style& s) {
         s.border_widths = {AbsoluteLength::pixels(0.2f), AbsoluteLength::pixels(0), AbsoluteLength::pixels(-3),
                            AbsoluteLength::pixels(2.5f)};
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.border.top, device(1));
         EXPECT_EQ(e.border.right, device(0));
         EXPECT_EQ(e.border.bottom, device(1));
         EXPECT_EQ(e.border.left, device(2));
       }},
      {"fractions pass unchanged, auto stays auto", 16, 2,
       [](Style& s) {
         s.size.width = Length::of(0.5f);
         s.max_size.height = Length::of(1);
         s.gap = {DefiniteLength::of(0.25f), DefiniteLength::pixels(3)};
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.size.width, engine::Dimension::percent(0.5f));
         EXPECT_EQ(e.size.height, engine::Dimension::automatic());
         EXPECT_EQ(e.max_size.height, engine::Dimension::percent(1));
         EXPECT_EQ(e.gap.width, engine::LengthPercentage::percent(0.25f));
         EXPECT_EQ(e.gap.height, device(6));
       }},
      {"inline is block, inline-flex is flex", 16, 1, [](Style& s) { s.display = Display::Inline; },
       [](const engine::Style& e) { EXPECT_EQ(e.display, engine::Display::Block); }},
      {"inline-flex", 16, 1, [](Style& s) { s.display = Display::InlineFlex; },
       [](const engine::Style& e) { EXPECT_EQ(e.display, engine::Display::Flex); }},
      {"keywords and flex factors", 16, 1,
       [](Style& s) {
         s.overflow = {Overflow::Scroll, Overflow::Clip};
         s.position = Position::Absolute;
         s.align_items = AlignItems::Baseline;
         s.justify_content = AlignContent::SpaceEvenly;
         s.flex_direction = FlexDirection::ColumnReverse;
         s.flex_wrap = FlexWrap::WrapReverse;
         s.flex_grow = 3;
         s.flex_shrink = 0;
         s.aspect_ratio = 1.5f;
         s.direction = Direction::Rtl;
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.overflow_x, engine::Overflow::Scroll);
         EXPECT_EQ(e.overflow_y, engine::Overflow::Clip);
         EXPECT_EQ(e.position, engine::Position::Absolute);
         EXPECT_EQ(e.align_items, engine::AlignItems::Baseline);
         EXPECT_EQ(e.align_self, std::nullopt);
         EXPECT_EQ(e.justify_content, engine::AlignContent::SpaceEvenly);
         EXPECT_EQ(e.justify_items, std::nullopt);
         EXPECT_EQ(e.justify_self, std::nullopt);
         EXPECT_EQ(e.flex_direction, engine::FlexDirection::ColumnReverse);
         EXPECT_EQ(e.flex_wrap, engine::FlexWrap::WrapReverse);
         EXPECT_EQ(e.flex_grow, 3);
         EXPECT_EQ(e.flex_shrink, 0);
         EXPECT_EQ(e.aspect_ratio, 1.5f);
         // The engine's direction comes from the direction pass, not the style.
         EXPECT_EQ(e.direction, engine::Direction::Ltr);
       }},
      {"grid templates and placement", 16, 1,
       [](Style& s) {
         s.grid_cols = GridTemplate{3, GridTrackKind::Fill};
         s.grid_rows = GridTemplate{2, GridTrackKind::ContentMax};
         s.grid_location = GridLocation{GridPlacement::at_line(2), GridPlacement::spanning(3), GridPlacement::automatic(),
                                        GridPlacement::at_line(-1)};
       },
       [](const engine::Style& e) {
         EXPECT_EQ(e.grid_template_columns, (engine::TrackRepeat{3, engine::TrackMin::Zero, engine::TrackMax::OneFraction}));
         EXPECT_EQ(e.grid_template_rows, (engine::TrackRepeat{2, engine::TrackMin::Zero, engine::TrackMax::MaxContent}));
         EXPECT_EQ(e.grid_row.start, (engine::GridPlacement{engine::GridPlacement::Kind::Line, 2}));
         EXPECT_EQ(e.grid_row.end, (engine::GridPlacement{engine::GridPlacement::Kind::Span, 3}));
         EXPECT_EQ(e.grid_column.start, engine::GridPlacement{});
         EXPECT_EQ(e.grid_column.end, (engine::GridPlacement{engine::GridPlacement::Kind::Line, -1}));
       }},
      {"content-min tracks", 16, 1, [](Style& s) { s.grid_cols = GridTemplate{4, GridTrackKind::ContentMin}; },
       [](const engine::Style& e) {
         EXPECT_EQ(e.grid_template_columns,
                   (engine::TrackRepeat{4, engine::TrackMin::MinContent, engine::TrackMax::OneFraction}));
         EXPECT_EQ(e.grid_template_rows, std::nullopt);
       }},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Style style;
    c.style_of(style);
    c.check(to_engine_style(style, c.rem_size, c.scale));
  }
}

TEST(StyleConversion, DefaultsAreTheInitialValues) {
  const engine::Style converted = to_engine_style(Style{}, 16, 2);
  EXPECT_EQ(converted, engine::Style{});
}

}  // namespace
}  // namespace zeph::style
