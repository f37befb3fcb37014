// The CPU reference checked against known values before the GPU is probed
// against it.
#include <gtest/gtest.h>

#include <cmath>

#include "reference.hpp"

namespace {

using zeph::scene::Background;
using zeph::scene::BackgroundTag;
using zeph::scene::Hsla;

TEST(Reference, ErrorFunctionApproximationStaysWithinItsBound) {
  // The four-coefficient approximation is good to about 5e-4 everywhere.
  for (double x : {0.0, 0.1, 0.5, 1.0, 1.5, 2.0, 3.0, -0.7, -2.5}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(reference::erf_approximation(x), std::erf(x), 5e-4);
  }
  EXPECT_EQ(reference::erf_approximation(0), 0);
}

TEST(Reference, GaussianHoldsNearlyAllItsWeightWithinThreeDeviations) {
  for (double sigma : {1.0, 4.0, 10.0}) {
    double total = 0;
    const int steps = 6000;
    double dx = 6 * sigma / steps;
    for (int i = 0; i < steps; ++i) total += reference::gaussian(-3 * sigma + (i + 0.5) * dx, sigma) * dx;
    EXPECT_NEAR(total, 0.9973, 1e-4) << sigma;
  }
}

TEST(Reference, HslaPrimariesAndGrey) {
  struct Case {
    Hsla color;
    double r, g, b;
  };
  const Case cases[] = {{{0, 1, 0.5f, 1}, 1, 0, 0},
                        {{1.0f / 3.0f, 1, 0.5f, 1}, 0, 1, 0},
                        {{2.0f / 3.0f, 1, 0.5f, 1}, 0, 0, 1},
                        {{0.3f, 0, 0.25f, 1}, 0.25, 0.25, 0.25}};
  for (const auto& c : cases) {
    auto rgba = reference::from_hsla(c.color);
    EXPECT_NEAR(rgba.r, c.r, 1e-6);
    EXPECT_NEAR(rgba.g, c.g, 1e-6);
    EXPECT_NEAR(rgba.b, c.b, 1e-6);
  }
}

TEST(Reference, GradientDirectionsAndStops) {
  Background paint;
  paint.tag = BackgroundTag::LinearGradient;
  paint.colors[0].percentage = 0.25f;
  paint.colors[1].percentage = 0.75f;
  zeph::scene::Bounds box{{0, 0}, {100, 100}};
  struct Case {
    float angle;
    reference::Vec2 start, end;
  };
  // 90 degrees runs left to right, 0 bottom to top, 180 top to bottom.
  const Case cases[] = {{90, {0, 50}, {100, 50}}, {0, {50, 100}, {50, 0}}, {180, {50, 0}, {50, 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    paint.gradient_angle_or_pattern_height = c.angle;
    EXPECT_NEAR(reference::gradient_ratio(paint, c.start, box), 0, 1e-9);
    EXPECT_NEAR(reference::gradient_ratio(paint, c.end, box), 1, 1e-9);
    // The first quarter keeps the first colour; the middle is halfway.
    reference::Vec2 quarter{c.start.x + (c.end.x - c.start.x) * 0.25, c.start.y + (c.end.y - c.start.y) * 0.25};
    reference::Vec2 middle{50, 50};
    EXPECT_NEAR(reference::gradient_ratio(paint, quarter, box), 0, 1e-9);
    EXPECT_NEAR(reference::gradient_ratio(paint, middle, box), 0.5, 1e-9);
  }
}

TEST(Reference, TextCorrectionAtGammaOneIsTheContrastCurveOnly) {
  const std::array<float, 4> flat = {0, 0, 0, 0};
  // Black text (brightness 0) with contrast 1: k = 1 × saturate(3) = 1.
  EXPECT_NEAR(reference::text_coverage(0.5, 0, 1, flat), 0.5 * 2 / 1.5, 1e-12);
  // White text: k = 0, the coverage is kept.
  EXPECT_NEAR(reference::text_coverage(0.5, 1, 1, flat), 0.5, 1e-12);
  EXPECT_NEAR(reference::text_coverage(0, 0, 1, flat), 0, 1e-12);
  EXPECT_NEAR(reference::text_coverage(1, 0, 1, flat), 1, 1e-12);
}

}  // namespace
