// Quads reach the scene in device pixels: bounds snapped with halves toward
// zero, borders at least one pixel, and border-only quads split into strips
// around the interior they leave untouched.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zeph/scene/scene.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {
namespace {

using scene::Background;
using scene::Bounds;
using scene::Hsla;

const Hsla kOpaque{0.5f, 0.5f, 0.5f, 1.0f};
const Hsla kClear{0, 0, 0, 0};

struct PaintQuadTest : ::testing::Test {
  Window window;
  PaintQuadTest() { window.viewport_size = {500, 500}; }
  const std::vector<scene::Quad>& quads() { return window.next_frame().scene.quads(); }
  QuadSpec border_only(Bounds bounds, float border) {
    QuadSpec spec;
    spec.bounds = bounds;
    spec.background = Background::solid_color(kClear);
    spec.border_color = Background::solid_color(kOpaque);
    spec.border_widths = scene::Edges::all(border);
    return spec;
  }
};

TEST_F(PaintQuadTest, BoundsSnapHalvesTowardZeroAtTheScaleFactor) {
  window.scale_factor = 2;
  QuadSpec spec;
  spec.bounds = {{0.3f, 0.25f}, {10, 10}};
  spec.background = Background::solid_color(kOpaque);
  spec.corner_radii = {1, 2, 3, 4};
  spec.corner_smoothing = 3;
  spec.border_dashed_length = 2.5f;
  window.paint_quad(spec);
  ASSERT_EQ(quads().size(), 1u);
  const scene::Quad& quad = quads()[0];
  EXPECT_EQ(quad.bounds, (Bounds{{1, 0}, {20, 20}}));
  EXPECT_EQ(quad.corner_radii, (scene::Corners{2, 4, 6, 8}));
  EXPECT_EQ(quad.corner_smoothing, 1.0f);
  EXPECT_EQ(quad.border_dashed_length, 2.5f);
  EXPECT_EQ(quad.content_mask.bounds, (Bounds{{0, 0}, {1000, 1000}}));
}

TEST_F(PaintQuadTest, BorderWidthsAreZeroOrAtLeastOneDevicePixel) {
  struct Case {
    float logical, scale, device;
  };
  const Case cases[] = {{0.2f, 1, 1}, {0, 1, 0}, {-3, 1, 1}, {2.5f, 1, 2}, {1.3f, 2, 3}, {0.3f, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(device_border_width(c.logical, c.scale), c.device);
  }
}

TEST_F(PaintQuadTest, ContentMaskWidensToWholePixelsAndScalesFades) {
  const scene::ContentMask mask = device_content_mask({{{0.3f, 0.6f}, {10.1f, 5}}, {1, 2, 3, 0.25f}}, 2);
  EXPECT_EQ(mask.bounds, (Bounds{{0, 1}, {21, 11}}));
  EXPECT_EQ(mask.fade_out, (scene::Edges{2, 4, 6, 0.5f}));
}

TEST_F(PaintQuadTest, BorderOnlyQuadSplitsIntoFourStripsAroundItsHole) {
  window.paint_quad(border_only({{0, 0}, {100, 40}}, 1));
  ASSERT_EQ(quads().size(), 4u);
  const Bounds expected[] = {{{0, 0}, {100, 2}}, {{0, 38}, {100, 2}}, {{0, 2}, {2, 36}}, {{98, 2}, {2, 36}}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Every strip carries the whole quad; only its mask differs.
    EXPECT_EQ(quads()[i].bounds, (Bounds{{0, 0}, {100, 40}}));
    EXPECT_EQ(quads()[i].border_widths, scene::Edges::all(1));
    EXPECT_EQ(quads()[i].content_mask.bounds, expected[i]);
    EXPECT_EQ(quads()[i].content_mask.fade_out, scene::Edges{});
  }
}

TEST_F(PaintQuadTest, RoundedCornersPickTheLargerHole) {
  // Radii 10 reach further vertically on a wide quad: hole B (narrower, full
  // height) is larger than hole A.
  QuadSpec spec = border_only({{0, 0}, {100, 40}}, 1);
  spec.corner_radii = {10, 10, 10, 10};
  window.paint_quad(spec);
  ASSERT_EQ(quads().size(), 4u);
  EXPECT_EQ(quads()[0].content_mask.bounds, (Bounds{{0, 0}, {100, 2}}));
  EXPECT_EQ(quads()[2].content_mask.bounds, (Bounds{{0, 2}, {11, 36}}));
  EXPECT_EQ(quads()[3].content_mask.bounds, (Bounds{{89, 2}, {11, 36}}));
}

TEST_F(PaintQuadTest, OneQuadWhenTheFillShowsOrNoHoleIsLeft) {
  struct Case {
    const char* name;
    QuadSpec spec;
  };
  std::vector<Case> cases;
  {
    QuadSpec thick = border_only({{0, 0}, {10, 10}}, 4);
    cases.push_back({"borders leave no hole", thick});
    QuadSpec round = border_only({{0, 0}, {20, 20}}, 1);
    round.corner_radii = {10, 10, 10, 10};
    cases.push_back({"radii leave no hole", round});
    QuadSpec gradient = border_only({{0, 0}, {100, 40}}, 1);
    gradient.background.tag = scene::BackgroundTag::LinearGradient;
    gradient.background.colors[0].color = kClear;
    gradient.background.colors[1].color = kOpaque;
    cases.push_back({"a gradient with one opaque stop", gradient});
    QuadSpec nan = border_only({{0, 0}, {100, 40}}, 1);
    nan.background.solid.a = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"a NaN alpha", nan});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.next_frame().scene.clear();
    window.paint_quad(c.spec);
    ASSERT_EQ(quads().size(), 1u);
    EXPECT_EQ(quads()[0].content_mask.bounds, (Bounds{{0, 0}, {500, 500}}));
  }
}

TEST_F(PaintQuadTest, StripsAreClippedToTheContentMask) {
  window.draw_context.content_mask_stack.push_back({{{0, 0}, {50, 20}}, {}});
  window.paint_quad(border_only({{0, 0}, {100, 40}}, 1));
  // The bottom and right strips fall outside the mask.
  ASSERT_EQ(quads().size(), 2u);
  EXPECT_EQ(quads()[0].content_mask.bounds, (Bounds{{0, 0}, {50, 2}}));
  EXPECT_EQ(quads()[1].content_mask.bounds, (Bounds{{0, 2}, {2, 18}}));

  window.next_frame().scene.clear();
  window.draw_context.content_mask_stack.back() = {{{300, 300}, {10, 10}}, {}};
  window.paint_quad(border_only({{0, 0}, {100, 40}}, 1));
  EXPECT_TRUE(quads().empty());
}

TEST_F(PaintQuadTest, LineHeightOfTheDefaultStyleRoundsToAWholePixel) {
  EXPECT_EQ(window.current_line_height(), 26.0f);  // 16 × 1.618034 = 25.89
  window.draw_context.rem_size_stack.push_back(10);
  EXPECT_EQ(window.current_line_height(), 16.0f);  // 16.18
  style::TextStyleRefinement pixels;
  pixels.line_height = style::DefiniteLength::pixels(20.5f);
  window.draw_context.text_style_stack.push_back(pixels);
  EXPECT_EQ(window.current_line_height(), 21.0f);
}

}  // namespace
}  // namespace zeph::window
