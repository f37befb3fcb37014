// Shadows and underlines on llvmpipe in both instance variants, against the
// CPU reference.
#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::scene::Background;
using zeph::scene::Hsla;
using zeph::scene::Shadow;
using zeph::scene::Underline;

const Hsla black{0.0f, 0.0f, 0.0f, 1.0f};
const Hsla orange{0.08f, 1.0f, 0.5f, 0.8f};

Shadow shadow_of(zeph::scene::Bounds bounds, float sigma, zeph::scene::Corners radii = {}) {
  Shadow shadow;
  shadow.blur_radius = sigma;
  shadow.bounds = bounds;
  shadow.corner_radii = radii;
  shadow.content_mask.bounds = {{0, 0}, {1000, 1000}};
  shadow.color = Background::solid_color(black);
  return shadow;
}

class ShadowProgram : public ProgramTest {
 protected:
  void expect_matches_reference(const Shadow& shadow, std::uint32_t width, std::uint32_t height) {
    auto image = render(width, height, {records_draw(pipelines.shadows, std::vector{shadow})});
    int failures = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        auto shaded = reference::shadow(shadow, {x + 0.5, y + 0.5});
        auto result = near_reference(at(image, width, x, y), reference::drawn_over_transparent(shaded.color, shaded.factor));
        if (!result && ++failures <= 5) ADD_FAILURE() << "at (" << x << ", " << y << "): " << result.message();
      }
    EXPECT_EQ(failures, 0);
  }
};

TEST_P(ShadowProgram, SharpShadowIsTheRoundedRectangleCoverage) {
  auto shadow = shadow_of({{4.5f, 6}, {30, 20}}, 0, {8, 2, 0, 5});
  shadow.color = Background::solid_color(orange);
  expect_matches_reference(shadow, 40, 32);
}

TEST_P(ShadowProgram, BlurredShadowsMatchTheFourSampleIntegration) {
  struct Case {
    const char* name;
    float sigma;
    zeph::scene::Corners radii;
  };
  const Case cases[] = {{"square, sigma 3", 3, {}}, {"rounded, sigma 4", 4, {10, 6, 0, 2}}, {"sigma 1", 1, {3, 3, 3, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shadow = shadow_of({{14, 14}, {28, 20}}, c.sigma, c.radii);
    shadow.color = Background::solid_color(orange);
    expect_matches_reference(shadow, 56, 48);
  }
}

TEST_P(ShadowProgram, SigmaTenReachesExactlyThirtyPixelsBeyondEverySide) {
  // The tail three deviations out is below one 8-bit step, so the drawn
  // rectangle is seen through the shadow's own vertex stage paired with a
  // fragment stage that paints every fragment white.
  auto white = device->create_shader_module(
      {"shadow_extent",
       {{"vertex_shadow", zeph::gpu::ShaderStageKind::Vertex, std::string(embedded_entry_point("vertex_shadow"))},
        {"fragment_white", zeph::gpu::ShaderStageKind::Fragment,
         zeph::gpu::test::glsl("layout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n")}},
       {}});
  auto extent = device->create_render_pipeline({"shadow_extent",
                                                pipelines.layouts.instance,
                                                {white, "vertex_shadow"},
                                                {white, "fragment_white"},
                                                {{zeph::gpu::TextureFormat::Rgba8Unorm}},
                                                zeph::gpu::PrimitiveTopology::TriangleStrip,
                                                1});
  auto shadow = shadow_of({{40, 40}, {20, 20}}, 10);
  auto image = render(100, 100, {records_draw(extent, std::vector{shadow})});
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      bool inside = x >= 10 && x < 90 && y >= 10 && y < 90;
      ASSERT_EQ(at(image, 100, x, y).a, inside ? 255 : 0) << x << ", " << y;
    }
  // And the shadow itself is drawn only there.
  auto drawn = render(100, 100, {records_draw(pipelines.shadows, std::vector{shadow})});
  EXPECT_GT(at(drawn, 100, 22, 50).a, 0);
  EXPECT_EQ(at(drawn, 100, 9, 50).a, 0);
}

TEST_P(ShadowProgram, InsetShadowDarkensInsideTheElementOnly) {
  auto shadow = shadow_of({{10, 10}, {20, 16}}, 2, {4, 4, 4, 4});
  shadow.inset = 1;
  shadow.element_bounds = {{6, 6}, {28, 24}};
  shadow.element_corner_radii = {6, 6, 6, 6};
  expect_matches_reference(shadow, 40, 36);
  auto image = render(40, 36, {records_draw(pipelines.shadows, std::vector{shadow})});
  EXPECT_EQ(at(image, 40, 20, 18).a, 0) << "the middle of the shadow's own bounds is clear";
  EXPECT_EQ(at(image, 40, 3, 18).a, 0) << "outside the element nothing is drawn";
  EXPECT_GT(at(image, 40, 7, 18).a, 200) << "between the element's edge and the bounds";
}

INSTANTIATE_TEST_SUITE_P(Variants, ShadowProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

class UnderlineProgram : public ProgramTest {};

TEST_P(UnderlineProgram, StraightAndWavyMatchTheReference) {
  struct Case {
    const char* name;
    float thickness;
    bool wavy;
    float height;
  };
  const Case cases[] = {{"straight", 2, false, 2}, {"wavy, 1 px", 1, true, 6}, {"wavy, 2 px", 2, true, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Underline line;
    line.bounds = {{2, 3}, {60, c.height}};
    line.content_mask.bounds = {{0, 0}, {50, 100}};
    line.content_mask.fade_out.right = 10;
    line.color = orange;
    line.thickness = c.thickness;
    line.wavy = c.wavy ? 1 : 0;
    auto image = render(64, 16, {records_draw(pipelines.underlines, std::vector{line})});
    int failures = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        auto shaded = reference::underline(line, {x + 0.5, y + 0.5});
        auto result = near_reference(at(image, 64, x, y), reference::drawn_over_transparent(shaded.color, shaded.factor));
        if (!result && ++failures <= 5) ADD_FAILURE() << "at (" << x << ", " << y << "): " << result.message();
      }
    EXPECT_EQ(failures, 0);
  }
}

TEST_P(UnderlineProgram, WaveAmplitudeAndLengthFollowTheThickness) {
  // The wave's crest sits 0.8 × thickness off the centre line, and a
  // thicker line has a proportionally longer wave.
  for (float thickness : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "thickness " << thickness);
    Underline line;
    line.bounds = {{0, 0}, {64, 12}};
    line.content_mask.bounds = {{0, 0}, {64, 12}};
    line.color = Hsla{0, 0, 0, 1};
    line.thickness = thickness;
    line.wavy = 1;
    double h = 12;
    double omega = 2 * 3.141592653589793 * thickness / h;
    // The first crest (wave most negative in y-down terms comes at 3/4 of a
    // period; the shader's wave is A sin(x ω) below the centre line).
    double period_pixels = 2 * 3.141592653589793 / omega * h;
    auto crest_x = std::uint32_t(period_pixels / 4);
    auto image = render(64, 12, {records_draw(pipelines.underlines, std::vector{line})});
    std::uint32_t darkest_row = 0;
    int darkest = -1;
    for (std::uint32_t y = 0; y < 12; ++y)
      if (at(image, 64, crest_x, y).a > darkest) darkest = at(image, 64, crest_x, y).a, darkest_row = y;
    double expected_centre = h / 2 + 0.8 * thickness * std::sin(crest_x / h * omega);
    EXPECT_NEAR(darkest_row + 0.5, expected_centre, 0.75);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, UnderlineProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
