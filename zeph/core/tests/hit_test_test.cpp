// Hit regions under a point, the hovered part of a frame's hit test, the
// overlap of content masks, hit-region registration and the hovered test.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "zeph/elements/div/interactivity.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/hit_test.hpp"

namespace zeph::window {
namespace {

using geometry::Bounds;
using geometry::Point;

scene::ContentMask mask_of(Bounds<float> bounds) { return scene::ContentMask{bounds, {}}; }

HitRegion region(HitRegionId id, Bounds<float> bounds, std::uint8_t behavior = 0) {
  HitRegion r;
  r.id = id;
  r.bounds = bounds;
  r.content_mask = mask_of({{0, 0}, {100, 100}});
  r.behavior = behavior;
  return r;
}

TEST(HitRegionContains, NearEdgesBelongToTheRegionFarEdgesDoNot) {
  const HitRegion r = region(1, {{0, 0}, {10, 10}});
  struct Case {
    Point<float> point;
    bool inside;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0, 0}, true},       {{10, 5}, false},    {{9.999f, 9.999f}, true}, {{5, 10}, false},
      {{-0.0f, 5}, false},  {{5, -0.0f}, false}, {{nan, 5}, false},        {{-nan, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x << ", " << c.point.y);
    EXPECT_EQ(r.contains(c.point), c.inside);
  }
}

TEST(HitRegionContains, TheMaskAndTheFragmentsDecideBeforeTheBounds) {
  HitRegion masked = region(1, {{0, 0}, {10, 10}});
  masked.content_mask = mask_of({{0, 0}, {5, 5}});
  EXPECT_FALSE(masked.contains({7, 7})) << "inside the bounds, outside the mask";

  HitRegion fragmented = region(2, {{0, 0}, {10, 10}});
  fragmented.fragments = std::make_shared<const std::vector<Bounds<float>>>(
      std::vector<Bounds<float>>{{{0, 0}, {3, 3}}, {{6, 6}, {3, 3}}});
  EXPECT_FALSE(fragmented.contains({4, 4})) << "between the fragments";
  EXPECT_TRUE(fragmented.contains({7, 7}));
  fragmented.fragments = std::make_shared<const std::vector<Bounds<float>>>();
  EXPECT_FALSE(fragmented.contains({1, 1})) << "an empty fragment list is never hit";
}

TEST(FrameHitTest, OpaqueAndHoverBlockingRegionsLimitHitsAndHover) {
  struct Case {
    const char* name;
    std::uint8_t middle_behavior;
    std::vector<HitRegionId> hits;
    std::size_t hover_count;
  };
  const Case cases[] = {
      {"all normal", 0, {3, 2, 1}, 3},
      {"an opaque middle hides the back", 1, {3, 2}, 2},
      {"a blocking middle stops hover only", 2, {3, 2, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<HitRegion> regions = {region(1, {{0, 0}, {50, 50}}), region(2, {{0, 0}, {50, 50}}, c.middle_behavior),
                                            region(3, {{0, 0}, {50, 50}})};
    const HoverHitTest result = hit_test(regions, {10, 10});
    EXPECT_EQ(std::vector<HitRegionId>(result.hit_ids.begin(), result.hit_ids.end()), c.hits);
    EXPECT_EQ(result.hover_count, c.hover_count);
    ASSERT_EQ(result.regions.size(), 3u);
    EXPECT_EQ(result.regions.at(3).rank, 0u);
    EXPECT_EQ(result.regions.at(1).rank, 2u);
  }
}

TEST(FrameHitTest, AMissLeavesEveryRegionInTheMap) {
  std::vector<HitRegion> regions = {region(1, {{0, 0}, {5, 5}}), region(2, {{10, 10}, {5, 5}})};
  regions[1].attached = {SharedString("minimize")};
  const HoverHitTest result = hit_test(regions, {50, 50});
  EXPECT_EQ(result.hit_ids.size(), 0u);
  EXPECT_EQ(result.hover_count, 0u);
  ASSERT_EQ(result.regions.size(), 2u);
  EXPECT_EQ(result.regions.at(2).attached, std::vector<SharedString>{SharedString("minimize")});
  EXPECT_FALSE(result.is_hovered(1));
  EXPECT_FALSE(result.is_hit(1));
}

TEST(FrameHitTest, AnIdRegisteredTwiceKeepsTheEntryOfTheEarlierRegistration) {
  // The walk goes from the front to the back, so the back entry is written last.
  const std::vector<HitRegion> regions = {region(7, {{0, 0}, {5, 5}}), region(7, {{0, 0}, {5, 5}})};
  EXPECT_EQ(hit_test(regions, {100, 100}).regions.at(7).rank, 1u);
}

TEST(ContentMaskIntersection, DisjointMasksMeetAtTheLargerOriginWithNoSize) {
  const scene::ContentMask result =
      intersect_content_masks(mask_of({{0, 0}, {10, 10}}), mask_of({{20, 20}, {5, 5}}));
  EXPECT_EQ(result.bounds, (Bounds<float>{{20, 20}, {0, 0}}));
  EXPECT_FALSE(std::signbit(result.bounds.size.width));
}

TEST(ContentMaskIntersection, EachFadeComesFromTheInnerEdgeAndEqualEdgesTakeTheLarger) {
  scene::ContentMask a{{{0, 0}, {100, 100}}, {1, 2, 3, 3}};   // top, right, bottom, left
  scene::ContentMask b{{{0, 10}, {50, 100}}, {7, 8, 9, 5}};
  const scene::ContentMask result = intersect_content_masks(a, b);
  EXPECT_EQ(result.bounds, (Bounds<float>{{0, 10}, {50, 90}}));
  EXPECT_EQ(result.fade_out.left, 5) << "same left edge: the larger fade";
  EXPECT_EQ(result.fade_out.top, 7) << "b's top is inner";
  EXPECT_EQ(result.fade_out.right, 8) << "b's right is inner";
  EXPECT_EQ(result.fade_out.bottom, 3) << "a's bottom is inner";
  EXPECT_EQ(intersect_content_masks(b, a), result) << "the order of the masks does not matter";
}

TEST(HitRegionRegistration, RegionsTakeTheMaskAndFragmentsInForceAndIdsNeverRepeat) {
  Window window;
  window.viewport_size = {200, 100};
  const HitRegion first = window.register_hit_region({{1, 2}, {3, 4}}, 0);
  EXPECT_EQ(first.content_mask, mask_of({{0, 0}, {200, 100}})) << "no mask pushed: the whole window";
  window.draw_context.content_mask_stack.push_back(mask_of({{5, 5}, {10, 10}}));
  window.draw_context.fragments =
      std::make_shared<const std::vector<Bounds<float>>>(std::vector<Bounds<float>>{{{0, 0}, {1, 1}}});
  const HitRegion second = window.register_hit_region({{0, 0}, {1, 1}}, 2);
  EXPECT_EQ(second.content_mask, mask_of({{5, 5}, {10, 10}}));
  EXPECT_EQ(second.fragments, window.draw_context.fragments);
  EXPECT_EQ(second.id, first.id + 1);
  ASSERT_EQ(window.next_frame().hit_regions.size(), 2u);
  EXPECT_EQ(window.next_frame().hit_regions[1].behavior, 2);
  window.next_frame().reset();
  EXPECT_EQ(window.register_hit_region({}, 0).id, second.id + 1) << "the counter outlives the frame";
}

TEST(HitRegionHovered, KeyboardInputHidesHoverExceptForTheCapturedRegion) {
  Window window;
  const HitRegion under = region(1, {{0, 0}, {10, 10}});
  const HitRegion captured = region(2, {{50, 50}, {10, 10}});
  const HitRegion behind = region(3, {{0, 0}, {10, 10}});
  window.mouse_hit_test.hit_ids = {1, 3};
  window.mouse_hit_test.hover_count = 1;
  window.captured_hit_region = 2;
  EXPECT_TRUE(under.is_hovered(window));
  EXPECT_FALSE(behind.is_hovered(window)) << "past the hover count";
  EXPECT_TRUE(behind.is_hit(window)) << "hit, although not hovered";
  EXPECT_TRUE(captured.is_hovered(window)) << "captured, though the pointer is elsewhere";
  window.input_modality = InputModality::Keyboard;
  EXPECT_FALSE(under.is_hovered(window));
  EXPECT_TRUE(captured.is_hovered(window));
  window.mouse_hit_test.hover_count = 0;
  window.input_modality = InputModality::Pointer;
  EXPECT_FALSE(under.is_hovered(window)) << "a hover count of 0 hovers nothing";
}

TEST(NeedsHitRegion, OnlyAnElementWithoutAnyPointerConcernGoesWithout) {
  elements::div::Interactivity plain;
  EXPECT_FALSE(plain.needs_hit_region(std::nullopt));
  EXPECT_TRUE(plain.needs_hit_region(0)) << "a given setting counts by presence, whatever its value";
  elements::div::Interactivity focusable;
  focusable.focusable = true;
  EXPECT_TRUE(focusable.needs_hit_region(std::nullopt));
  elements::div::Interactivity hovered;
  hovered.hover_style = std::make_unique<style::StyleRefinement>();
  EXPECT_TRUE(hovered.needs_hit_region(std::nullopt));
}

}  // namespace
}  // namespace zeph::window
