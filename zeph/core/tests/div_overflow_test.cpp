// The overflow mask a clipping element pushes and the clamp that keeps its
// scroll offset within its content.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/elements/div/overflow.hpp"

namespace zeph::elements::div {
namespace {

using style::AbsoluteLength;
using style::DefiniteLength;
using style::Overflow;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

scene::Background colour(float alpha) { return scene::Background::solid_color({0, 0, 0, alpha}); }

style::Style bordered(Overflow x, Overflow y, std::optional<scene::Background> border) {
  style::Style s;
  s.overflow = {x, y};
  s.border_widths = geometry::Edges<AbsoluteLength>::all(AbsoluteLength::pixels(2));
  s.border_color = border;
  s.corner_radii = {AbsoluteLength::pixels(1), AbsoluteLength::pixels(2), AbsoluteLength::pixels(3),
                    AbsoluteLength::rems(0.25f)};
  return s;
}

struct MaskCase {
  std::string name;
  style::Style style;
  std::optional<scene::Bounds> mask;
  geometry::Corners<float> radii;
};

TEST(OverflowMaskTest, MasksOfEachOverflowAndBorder) {
  scene::Background gradient = colour(0);
  gradient.tag = scene::BackgroundTag::LinearGradient;
  gradient.colors[1].color.a = 0.5f;
  const std::vector<MaskCase> cases{
      {"visible on both axes: no mask, border or not", bordered(Overflow::Visible, Overflow::Visible, colour(1)),
       std::nullopt, {}},
      {"both clip inside a visible border", bordered(Overflow::Hidden, Overflow::Hidden, colour(1)),
       scene::Bounds{{2, 2}, {96, 46}}, {1, 2, 3, 4}},
      {"a transparent border does not shrink it", bordered(Overflow::Hidden, Overflow::Hidden, colour(0)),
       scene::Bounds{{0, 0}, {100, 50}}, {1, 2, 3, 4}},
      {"no border colour", bordered(Overflow::Scroll, Overflow::Clip, std::nullopt), scene::Bounds{{0, 0}, {100, 50}},
       {1, 2, 3, 4}},
      {"one visible gradient stop counts", bordered(Overflow::Hidden, Overflow::Hidden, gradient),
       scene::Bounds{{2, 2}, {96, 46}}, {1, 2, 3, 4}},
      {"only x clips: inner horizontally, whole height", bordered(Overflow::Hidden, Overflow::Visible, colour(1)),
       scene::Bounds{{2, 0}, {96, 50}}, {0, 2, 0, 4}},
      {"only y clips: whole width, inner vertically", bordered(Overflow::Visible, Overflow::Scroll, colour(1)),
       scene::Bounds{{0, 2}, {100, 46}}, {1, 0, 3, 0}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OverflowMask> mask = overflow_mask(c.style, {{0, 0}, {100, 50}}, 16);
    ASSERT_EQ(mask.has_value(), c.mask.has_value());
    if (!mask) continue;
    EXPECT_EQ(mask->mask.bounds, *c.mask);
    EXPECT_EQ(mask->mask.fade_out, scene::Edges{});
    EXPECT_EQ(mask->corner_radii, c.radii);
  }
}

TEST(OverflowMaskTest, AVerticalScrollMaskAlwaysClipsVertically) {
  const OverflowMask mask = vertical_scroll_mask(bordered(Overflow::Visible, Overflow::Visible, colour(1)),
                                                 {{10, 10}, {100, 50}}, 16);
  EXPECT_EQ(mask.mask.bounds, (scene::Bounds{{10, 12}, {100, 46}}));
}

struct ClampCase {
  std::string name;
  geometry::Point<float> stored;
  float content_height;
  bool to_bottom;
  geometry::Point<float> offset;
  float max_y;
};

TEST(ScrollClampTest, OffsetsStayWithinTheContent) {
  style::Style s;
  s.padding.top = DefiniteLength::pixels(10);
  s.padding.bottom = DefiniteLength::pixels(10);
  const std::vector<ClampCase> cases{
      {"past the end", {0, -500}, 300, false, {0, -220}, 220},
      {"above the start", {0, 5}, 300, false, {0, 0}, 220},
      {"within range stays", {0, -100}, 300, false, {0, -100}, 220},
      {"to the bottom whatever it was", {0, 0}, 300, true, {0, -220}, 220},
      {"content smaller than the element holds 0", {0, -40}, 50, false, {0, 0}, 0},
      {"a NaN below zero goes to the far end", {0, -kNaN}, 300, false, {0, -220}, 220},
      {"a NaN above zero goes to the start", {0, kNaN}, 300, false, {0, 0}, 220},
      {"a negative zero stays within range", {-0.0f, -0.0f}, 300, false, {-0.0f, -0.0f}, 220},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = std::make_shared<ScrollOffsetCell>(c.stored);
    const ClampedScroll result = clamp_scroll_offset(cell, {100, c.content_height}, {{0, 0}, {100, 100}}, s, 16, 1,
                                                     c.to_bottom);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(result.max_offset, (geometry::Point<float>{0, c.max_y}));
    EXPECT_EQ(*cell->borrow(), c.offset);
  }
}

TEST(ScrollClampTest, PaddingsResolveAgainstTheElementAndSnapToDevicePixels) {
  style::Style s;
  s.padding.top = DefiniteLength::of(0.1f);                  // 10 of a 100 px element
  s.padding.bottom = DefiniteLength::rems(0.5f);             // 8 at a rem of 16
  s.padding.left = DefiniteLength::pixels(0.25f);            // 0.5 device px: toward zero, 0
  s.padding.right = DefiniteLength::pixels(0.75f);           // 1.5 device px: toward zero, 1 → 0.5
  auto cell = std::make_shared<ScrollOffsetCell>(geometry::Point<float>{-1000, -1000});
  const ClampedScroll result = clamp_scroll_offset(cell, {200.004f, 300}, {{0, 0}, {100, 100}}, s, 16, 2);
  EXPECT_EQ(result.max_offset, (geometry::Point<float>{100.5f, 218}));
  EXPECT_EQ(result.offset, (geometry::Point<float>{-100.5f, -218}));
}

TEST(ScrollClampTest, WithoutACellNothingScrolls) {
  EXPECT_EQ(clamp_scroll_offset(nullptr, {500, 500}, {{0, 0}, {10, 10}}, style::Style{}, 16, 1), ClampedScroll{});
}

}  // namespace
}  // namespace zeph::elements::div
