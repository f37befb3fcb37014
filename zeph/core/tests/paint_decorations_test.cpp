// Shadows and text decorations in device pixels, and the one hue conversion
// the decorations and glyphs share.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zeph/scene/scene.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {
namespace {

using scene::Bounds;

struct PaintDecorationsTest : ::testing::Test {
  Window window;
  PaintDecorationsTest() { window.viewport_size = {500, 500}; }
  const scene::Scene& scene() { return window.next_frame().scene; }
};

TEST_F(PaintDecorationsTest, HuesWrapIntoOneTurn) {
  struct Case {
    float degrees, turns;
  };
  const Case cases[] = {{-30, 330.0f / 360.0f}, {720, 0}, {390, 30.0f / 360.0f}, {0, 0}, {359.5f, 359.5f / 360.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_FLOAT_EQ(hue_to_turns(c.degrees), c.turns);
  }
  EXPECT_EQ(hue_to_turns(1e-40f), 0.0f);
}

TEST_F(PaintDecorationsTest, UnderlineThicknessIsWholeDevicePixels) {
  window.scale_factor = 2;
  window.paint_text_underline({1.25f, 10}, 50, {std::nullopt, 0.3f, true});
  window.paint_text_underline({0, 0}, 50, {scene::Hsla{-30, 0.5f, 0.5f, 1}, 0, false});
  window.paint_text_strikethrough({0, 0}, 0.2f, {std::nullopt, 2});
  const auto& lines = scene().underlines();
  ASSERT_EQ(lines.size(), 2u);  // the zero-height underline has no area and is dropped by the scene
  EXPECT_EQ(lines[0].bounds, (Bounds{{2, 20}, {100, 3}}));
  EXPECT_EQ(lines[0].thickness, 1.0f);
  EXPECT_EQ(lines[0].wavy, 1u);
  EXPECT_EQ(lines[0].color, (scene::Hsla{0, 0, 0, 1}));
  EXPECT_EQ(lines[1].bounds, (Bounds{{0, 0}, {1, 4}}));
  EXPECT_EQ(lines[1].wavy, 0u);
}

TEST_F(PaintDecorationsTest, ShadowsGrowOutsideAndShrinkInside) {
  std::vector<style::BoxShadow> shadows(3);
  shadows[0].spread_radius = 4;
  shadows[0].blur_radius = 1.5f;
  shadows[0].offset = {1, 2};
  shadows[1].spread_radius = 4;
  shadows[1].inset = true;
  shadows[2].spread_radius = 1;
  const scene::Corners radii{3, 3, 3, 3};
  const Bounds box{{10, 10}, {40, 20}};

  window.paint_shadows(box, radii, shadows, false, 2);
  ASSERT_EQ(scene().shadows().size(), 2u);
  const scene::Shadow& outer = scene().shadows()[0];
  EXPECT_EQ(outer.bounds, (Bounds{{7, 8}, {48, 28}}));
  EXPECT_EQ(outer.corner_radii, radii);
  EXPECT_EQ(outer.element_bounds, box);
  EXPECT_EQ(outer.blur_radius, 1.5f);
  EXPECT_EQ(outer.inset, 0u);
  EXPECT_EQ(outer.corner_smoothing, 1.0f);

  window.next_frame().scene.clear();
  window.paint_shadows(box, radii, shadows, true, 0);
  ASSERT_EQ(scene().shadows().size(), 1u);
  const scene::Shadow& inner = scene().shadows()[0];
  EXPECT_EQ(inner.bounds, (Bounds{{14, 14}, {32, 12}}));
  EXPECT_EQ(inner.corner_radii, (scene::Corners{}));
  EXPECT_EQ(inner.element_corner_radii, radii);
  EXPECT_EQ(inner.inset, 1u);
}

}  // namespace
}  // namespace zeph::window
