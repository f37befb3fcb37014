// Quads, borders and dashes, paints and the output step, drawn on llvmpipe in
// both instance variants and probed against the CPU reference.
#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::scene::Background;
using zeph::scene::BackgroundTag;
using zeph::scene::BorderStyle;
using zeph::scene::ColorSpace;
using zeph::scene::Hsla;
using zeph::scene::Quad;

const Hsla red{0.0f, 1.0f, 0.5f, 1.0f};
const Hsla blue{2.0f / 3.0f, 1.0f, 0.5f, 1.0f};
const Hsla half_green{1.0f / 3.0f, 1.0f, 0.5f, 0.5f};
const Hsla white{0.0f, 0.0f, 1.0f, 1.0f};

Quad quad_at(float x, float y, float w, float h, Hsla fill) {
  Quad quad;
  quad.bounds = {{x, y}, {w, h}};
  quad.content_mask.bounds = {{0, 0}, {1000, 1000}};
  quad.background = Background::solid_color(fill);
  return quad;
}

class QuadProgram : public ProgramTest {
 protected:
  std::vector<Pixel> draw_quads(std::uint32_t width, std::uint32_t height, const std::vector<Quad>& quads,
                                bool premultiplied = false) {
    return render(width, height, {records_draw(pipelines.quads, quads)}, premultiplied);
  }

  // Every pixel of the target against the reference of one quad over transparent black.
  void expect_matches_reference(const Quad& quad, std::uint32_t width, std::uint32_t height, int tolerance = 1) {
    auto image = draw_quads(width, height, {quad});
    int failures = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        auto shaded = reference::quad(quad, {x + 0.5, y + 0.5});
        auto expected = reference::drawn_over_transparent(shaded.color, shaded.factor);
        auto result = near_reference(at(image, width, x, y), expected, tolerance);
        if (!result && ++failures <= 5) ADD_FAILURE() << "at (" << x << ", " << y << "): " << result.message();
      }
    EXPECT_EQ(failures, 0);
  }
};

TEST_P(QuadProgram, PlainQuadIsFillTimesFadeWithHardMaskEdges) {
  auto quad = quad_at(4, 4, 24, 24, half_green);
  // The mask cuts the quad at x = 20.5 without a fade there; the top edge fades over 8 px.
  quad.content_mask.bounds = {{0, 6}, {20.5f, 100}};
  quad.content_mask.fade_out.top = 8;
  auto image = draw_quads(32, 32, {quad});
  EXPECT_EQ(at(image, 32, 20, 20), (Pixel{0, 128, 0, 128})) << "last column inside the mask";
  EXPECT_EQ(at(image, 32, 21, 20), (Pixel{0, 0, 0, 0})) << "first column outside";
  EXPECT_EQ(at(image, 32, 10, 5), (Pixel{0, 0, 0, 0})) << "above the mask";
  // Inside the fade: 0.5 px into the mask is 1/16, 4.5 px is 9/16, linearly.
  for (std::uint32_t row : {6u, 8u, 10u, 13u}) {
    double fade = (row + 0.5 - 6.0) / 8.0;
    EXPECT_TRUE(near_reference(at(image, 32, 10, row), {0, 0.5 * fade, 0, 0.5 * fade})) << "row " << row;
  }
  expect_matches_reference(quad, 32, 32);
}

TEST_P(QuadProgram, BorderWithRadiusLeavesOnlyTheFillBeyondHalfAPixelInside) {
  auto quad = quad_at(2, 2, 28, 28, blue);
  quad.border_color = Background::solid_color(red);
  quad.border_widths = zeph::scene::Edges::all(1);
  quad.corner_radii = {4, 4, 4, 4};
  auto image = draw_quads(32, 32, {quad});
  // Pixels more than half a pixel inside the inner edge of the 1 px border are pure fill.
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      double inner = -reference::rounded_distance({x + 0.5, y + 0.5}, {{3, 3}, {26, 26}}, {3, 3, 3, 3});
      if (inner > 0.5 + 0.75) {
        EXPECT_EQ(at(image, 32, x, y), (Pixel{0, 0, 255, 255})) << x << ", " << y;
      }
    }
  EXPECT_EQ(at(image, 32, 16, 2), (Pixel{255, 0, 0, 255})) << "top border";
  expect_matches_reference(quad, 32, 32);
}

TEST_P(QuadProgram, BordersMatchTheReference) {
  struct Case {
    const char* name;
    zeph::scene::Edges widths;
    zeph::scene::Corners radii;
  };
  const Case cases[] = {
      {"uneven widths, square", {2, 5, 3, 0}, {0, 0, 0, 0}},
      {"uneven widths, round", {2, 5, 3, 1}, {10, 3, 0, 7}},
      {"radius only", {0, 0, 0, 0}, {12, 12, 12, 12}},
      {"thick even border", {6, 6, 6, 6}, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quad = quad_at(3.25f, 2.5f, 40, 30, half_green);
    quad.border_color = Background::solid_color(Hsla{0.1f, 0.8f, 0.4f, 0.75f});
    quad.border_widths = c.widths;
    quad.corner_radii = c.radii;
    expect_matches_reference(quad, 48, 36);
  }
}

TEST_P(QuadProgram, DashedBordersMatchTheReference) {
  struct Case {
    const char* name;
    float dash, gap;
    zeph::scene::Corners radii;
    zeph::scene::Edges widths;
    float width, height;
  };
  const Case cases[] = {
      {"square, stretched period", 3, 2, {0, 0, 0, 0}, {2, 2, 2, 2}, 50, 30},
      {"rounded, clockwise", 2, 2, {6, 10, 0, 4}, {2, 3, 2, 1}, 50, 40},
      {"perimeter under one period", 5, 6, {0, 0, 0, 0}, {1, 1, 1, 1}, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quad = quad_at(2, 2, c.width, c.height, Hsla{0, 0, 0, 0});
    quad.border_style = BorderStyle::Dashed;
    quad.border_dashed_length = c.dash;
    quad.border_dashed_gap = c.gap;
    quad.border_color = Background::solid_color(white);
    quad.border_widths = c.widths;
    quad.corner_radii = c.radii;
    expect_matches_reference(quad, std::uint32_t(c.width + 4), std::uint32_t(c.height + 4));
  }
}

TEST_P(QuadProgram, DashGeometryFollowsThePeriodRules) {
  auto dashed = [](float dash, float gap, float width) {
    auto quad = quad_at(0, 0, width, 10, Hsla{0, 0, 0, 0});
    quad.border_style = BorderStyle::Dashed;
    quad.border_dashed_length = dash;
    quad.border_dashed_gap = gap;
    quad.border_color = Background::solid_color(white);
    quad.border_widths = zeph::scene::Edges::all(1);
    return quad;
  };
  auto top_row = [&](const Quad& quad) {
    auto image = draw_quads(std::uint32_t(quad.bounds.size.width), 10, {quad});
    std::string row;
    for (std::uint32_t x = 0; x < std::uint32_t(quad.bounds.size.width); ++x)
      row += at(image, std::uint32_t(quad.bounds.size.width), x, 0).a > 127 ? '#' : '.';
    return row;
  };
  // Dash and gap of 0: solid.
  EXPECT_EQ(top_row(dashed(0, 0, 20)), std::string(20, '#'));
  // 4 px dashes and gaps along 36 px: (36 - 4) / 8 = 4 periods exactly, so
  // five dashes with both ends covered.
  EXPECT_EQ(top_row(dashed(4, 4, 36)), "####....####....####....####....####");
  // Along 38 px the 4.25 periods shrink to 4, each 8.5 px long: still five
  // dashes, the last one ending at the far edge.
  auto stretched = top_row(dashed(4, 4, 38));
  EXPECT_EQ(stretched.substr(0, 4), "####");
  EXPECT_EQ(stretched.substr(34), "####");
  EXPECT_EQ(std::count(stretched.begin(), stretched.end(), '#') >= 20, true) << stretched;
  // A side of 10 px with a period of 11 and a 4 px dash: (10 - 4) / 11 of a
  // period, above one dash, becomes the period: dashes at both ends.
  EXPECT_EQ(top_row(dashed(4, 7, 10)), "####..####");
}

TEST_P(QuadProgram, PaintsMatchTheReference) {
  auto gradient = [](float angle, ColorSpace space) {
    Background paint;
    paint.tag = BackgroundTag::LinearGradient;
    paint.color_space = space;
    paint.gradient_angle_or_pattern_height = angle;
    paint.colors[0] = {red, 0.25f};
    paint.colors[1] = {blue, 0.75f};
    return paint;
  };
  for (float angle : {0.0f, 90.0f, 180.0f, 45.0f})
    for (auto space : {ColorSpace::Srgb, ColorSpace::Oklab}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << (space == ColorSpace::Oklab ? " oklab" : " srgb"));
      auto quad = quad_at(0, 0, 40, 24, red);
      quad.background = gradient(angle, space);
      auto image = draw_quads(40, 24, {quad});
      for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
          auto expected = reference::paint_at(quad.background, {x + 0.5, y + 0.5}, quad.bounds);
          auto pixel = at(image, 40, x, y);
          // The dither moves rgb by at most 2/255 and alpha by at most 3/255
          // before the blend multiplies them; allow half a step of rounding
          // on either side.
          double low_alpha = std::max(expected.a - 3 / 255.0, 0.0);
          double high_alpha = std::min(expected.a + 3 / 255.0, 1.0);
          ASSERT_GE(pixel.a, low_alpha * 255 - 0.75) << x << ", " << y;
          ASSERT_LE(pixel.a, high_alpha * 255 + 0.75) << x << ", " << y;
          const double wanted[3] = {expected.r, expected.g, expected.b};
          const int got[3] = {pixel.r, pixel.g, pixel.b};
          for (int c = 0; c < 3; ++c) {
            ASSERT_GE(got[c], std::max(wanted[c] - 2 / 255.0, 0.0) * low_alpha * 255 - 0.75) << x << ", " << y;
            ASSERT_LE(got[c], std::min(wanted[c] + 2 / 255.0, 1.0) * high_alpha * 255 + 0.75) << x << ", " << y;
          }
        }
    }
}

TEST_P(QuadProgram, GradientDirectionsAndStops) {
  Background paint;
  paint.tag = BackgroundTag::LinearGradient;
  paint.colors[0] = {red, 0.25f};
  paint.colors[1] = {blue, 0.75f};
  struct Case {
    float angle;
    // Where the first colour still holds, and where the last one does.
    std::uint32_t first_x, first_y, last_x, last_y;
  };
  // 90 degrees runs left to right; 0 from bottom to top; 180 from top to bottom.
  const Case cases[] = {{90, 9, 20, 31, 20}, {0, 20, 31, 20, 8}, {180, 20, 8, 20, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    paint.gradient_angle_or_pattern_height = c.angle;
    auto quad = quad_at(0, 0, 40, 40, red);
    quad.background = paint;
    auto image = draw_quads(40, 40, {quad});
    // Within the dither: 2/255 on colour and 3/255 on alpha, compounded by the blend.
    EXPECT_TRUE(zeph::gpu::test::near(at(image, 40, c.first_x, c.first_y), {255, 0, 0, 255}, 5));
    EXPECT_TRUE(zeph::gpu::test::near(at(image, 40, c.last_x, c.last_y), {0, 0, 255, 255}, 5));
  }
}

TEST_P(QuadProgram, PatternSlashAndCheckerboard) {
  auto quad = quad_at(0, 0, 40, 40, white);
  quad.background.tag = BackgroundTag::PatternSlash;
  // Stripe width 4 and interval 3, packed.
  quad.background.gradient_angle_or_pattern_height = 4.0f * 255.0f * 65535.0f + 3.0f * 255.0f;
  expect_matches_reference(quad, 40, 40);

  quad.background.tag = BackgroundTag::Checkerboard;
  quad.background.gradient_angle_or_pattern_height = 8;
  auto image = draw_quads(40, 40, {quad});
  EXPECT_EQ(at(image, 40, 3, 3).a, 0) << "square (0, 0)";
  EXPECT_EQ(at(image, 40, 11, 3).a, 255) << "square (1, 0)";
  EXPECT_EQ(at(image, 40, 11, 11).a, 0) << "square (1, 1)";
  EXPECT_EQ(at(image, 40, 3, 19).a, 0) << "square (0, 2)";
  EXPECT_EQ(at(image, 40, 35, 27).a, 255) << "square (4, 3)";
  expect_matches_reference(quad, 40, 40);
}

TEST_P(QuadProgram, PremultipliedOutputWithOneBlendEqualsStraightOutputWithAlphaBlend) {
  auto quad = quad_at(1.5f, 2, 20, 14, half_green);
  quad.corner_radii = {5, 0, 3, 0};
  quad.border_widths = {1, 0, 2, 0};
  quad.border_color = Background::solid_color(Hsla{0.6f, 0.5f, 0.5f, 0.4f});
  auto straight = draw_quads(24, 20, {quad, quad}, false);
  pipelines = make_pipelines(zeph::gpu::CompositeAlphaMode::PreMultiplied);
  auto premultiplied = draw_quads(24, 20, {quad, quad}, true);
  // llvmpipe blends 8-bit targets in fixed point, so a product formed by the
  // blend unit and the same product formed in the shader may round apart by
  // one step per layer.
  for (std::uint32_t i = 0; i < straight.size(); ++i)
    ASSERT_TRUE(zeph::gpu::test::near(premultiplied[i], straight[i], 2)) << "pixel " << i;
  // Two layers of the half-transparent fill: alpha 0.5 + 0.5 × 0.5, rgb by the blend formula.
  EXPECT_TRUE(zeph::gpu::test::near(at(straight, 24, 11, 9), {0, 191, 0, 191}, 1));
}

INSTANTIATE_TEST_SUITE_P(Variants, QuadProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
